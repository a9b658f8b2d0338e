// Fuzz target for the save-state container. The first byte picks the form:
//  - even: the rest is a container as a file would hold it; with bit 1 set
//    its trailing CRC-32 is recomputed first, so that the frame checks
//    behind the checksum are reached;
//  - odd: the rest is a list of edits (section, offset, length, bytes) laid
//    over a valid capture of this machine, so that every section reader the
//    container dispatches to (CPU, clock, RAM, memory control, caches,
//    scheduler, timers, interrupts, DMA, MDEC, GPU, VRAM, SIO with pads and
//    cards, SPU) sees damaged payloads. These go through the restore the
//    rewind ring uses, which reads no checksum: the checksum is the even
//    form's business, and sealing and checking a 3.6 MB container twice per
//    input cost most of the target's time.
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
    // The capture without its checksum, as an unsealed capture writes it;
    // the machine after a refused restore must equal it byte for byte.
    std::vector<uint8_t> plain;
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
        if (!savestate_capture_unsealed(&m.cpu, &m.plain, &error)) __builtin_trap();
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

// Edits: section index, 24-bit offset into its payload, length, bytes. The
// bytes they replace are noted, so that the edited copy is put back to the
// capture in the time the edits took, not by copying megabytes.
struct Undo {
    size_t at;
    uint8_t was;
};
void apply_edits(const Machine& m, const uint8_t* p, size_t n, std::vector<uint8_t>& state, std::vector<Undo>& undo) {
    size_t i = 0;
    while (i + 5 <= n) {
        const auto& [at, len] = m.payloads[p[i] % m.payloads.size()];
        const size_t offset = (size_t(p[i + 1]) | size_t(p[i + 2]) << 8 | size_t(p[i + 3]) << 16) % (len ? len : 1);
        const size_t count = p[i + 4];
        i += 5;
        for (size_t k = 0; k < count && i < n && offset + k < len; ++k, ++i) {
            undo.push_back({at + offset + k, state[at + offset + k]});
            state[at + offset + k] = p[i];
        }
    }
}

bool s_applying = false;
void note_apply() { s_applying = true; }

// The edited capture through the unsealed restore. A refusal from a
// section's reader (after the machine was kept) must leave the machine as
// captured; an accepted state is undone.
void restore_edited(Machine& m, const std::vector<uint8_t>& state) {
    std::string error;
    CPUState cpu = m.cpu;
    s_applying = false;
    if (savestate_restore_unsealed(&cpu, state.data(), state.size(), &error)) {
        CPUState back = m.cpu;
        if (!savestate_restore_unsealed(&back, m.plain.data(), m.plain.size(), &error)) __builtin_trap();
        return;
    }
    if (error.empty()) __builtin_trap();
    if (!s_applying) return;  // refused by a check: nothing was touched
    static std::vector<uint8_t> now;
    if (!savestate_capture_unsealed(&m.cpu, &now, &error) || now != m.plain) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Machine& m = machine();
    const kxfuzz::Split in = kxfuzz::split(data, size);
    if (in.selector & 1) {
        // One edited copy of the capture lives across inputs; each input's
        // edits are taken back afterwards.
        static std::vector<uint8_t> edited = [&] {
            savestate_test_set_apply_hook(note_apply);
            return m.plain;
        }();
        static std::vector<Undo> undo;
        undo.clear();
        apply_edits(m, in.rest, in.size, edited, undo);
        restore_edited(m, edited);
        for (size_t k = undo.size(); k-- > 0;) edited[undo[k].at] = undo[k].was;
        return 0;
    }
    static std::vector<uint8_t> state;
    state.assign(in.rest, in.rest + in.size);
    if (in.selector & 2) seal(state);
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
    if (!savestate_restore_unsealed(&back, m.plain.data(), m.plain.size(), &error)) __builtin_trap();
    return 0;
}
