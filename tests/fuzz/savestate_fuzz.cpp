// Fuzz target for the save-state container. The first byte picks the form:
//  - even: the rest is a container as a file would hold it; with bit 1 set
//    its trailing CRC-32 is recomputed first, so that the frame checks
//    behind the checksum are reached;
//  - odd: the rest is a list of edits (section, offset, length, bytes) laid
//    over a valid capture of this machine, whose CRC-32 is then made good,
//    so that every section reader the container dispatches to (CPU, clock,
//    RAM, memory control, caches, scheduler, timers, interrupts, DMA, MDEC,
//    GPU, VRAM, SIO with pads and cards, SPU) sees damaged payloads.
// A refused state leaves the machine as it was; an accepted one is undone
// by restoring the capture, so every input starts from the same machine.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "base/byte_order.h"
#include "core/checksum.h"
#include "fuzz_support.h"
#include "state/savestate.h"

namespace {

constexpr size_t kHeaderBytes = 16;
constexpr size_t kSectionHeadBytes = 16;

struct Machine {
    CPUState cpu{};
    std::vector<uint8_t> capture;
    // Offset and length of each section's payload in the capture.
    std::vector<std::pair<size_t, size_t>> payloads;
};

Machine& machine() {
    static Machine m;
    static const bool ready = [] {
        m.cpu = kxfuzz::booted_cpu();
        memory_attach_cpu(&m.cpu);
        std::string error;
        if (!savestate_capture(&m.cpu, &m.capture, &error)) __builtin_trap();
        size_t pos = kHeaderBytes;
        const uint32_t count = le32(m.capture.data() + 8);
        for (uint32_t i = 0; i < count; ++i) {
            const size_t len = le32(m.capture.data() + pos + 8);
            pos += kSectionHeadBytes;
            m.payloads.emplace_back(pos, len);
            pos += len;
        }
        return true;
    }();
    (void)ready;
    return m;
}

void seal(std::vector<uint8_t>& state) {
    if (state.size() < 4) return;
    put_le32(state.data() + state.size() - 4, crc32_compute(state.data(), state.size() - 4));
}

// Edits: section index, 24-bit offset into its payload, length, bytes.
void apply_edits(const Machine& m, const uint8_t* p, size_t n, std::vector<uint8_t>& state) {
    size_t i = 0;
    while (i + 5 <= n) {
        const auto& [at, len] = m.payloads[p[i] % m.payloads.size()];
        const size_t offset = (size_t(p[i + 1]) | size_t(p[i + 2]) << 8 | size_t(p[i + 3]) << 16) % (len ? len : 1);
        const size_t count = p[i + 4];
        i += 5;
        for (size_t k = 0; k < count && i < n && offset + k < len; ++k, ++i) state[at + offset + k] = p[i];
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Machine& m = machine();
    const kxfuzz::Split in = kxfuzz::split(data, size);
    // Kept between inputs, so that a copy of the capture costs no page faults.
    static std::vector<uint8_t> state;
    if (in.selector & 1) {
        state.assign(m.capture.begin(), m.capture.end());
        apply_edits(m, in.rest, in.size, state);
        seal(state);
    } else {
        state.assign(in.rest, in.rest + in.size);
        if (in.selector & 2) seal(state);
    }
    std::string error;
    const bool checked = savestate_check(&m.cpu, state.data(), state.size(), &error);
    if (!checked && error.empty()) __builtin_trap();
    if (!checked) return 0;
    CPUState cpu = m.cpu;
    if (!savestate_restore(&cpu, state.data(), state.size(), &error)) {
        // Refused on apply: the machine must be the one captured.
        static std::vector<uint8_t> now;
        if (!savestate_capture(&m.cpu, &now, &error) || now != m.capture) __builtin_trap();
        return 0;
    }
    CPUState back = m.cpu;
    if (!savestate_restore(&back, m.capture.data(), m.capture.size(), &error)) __builtin_trap();
    return 0;
}
