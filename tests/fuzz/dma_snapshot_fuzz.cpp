// Fuzz target for the DMA sections 12 and 30. The first byte picks the reader
// and whether the payload replaces a section or is XORed over a valid one
// (saved with transfers in flight). An accepted section 12 is run for a while
// so a record that passed validation but points outside RAM shows up under
// AddressSanitizer.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/memory.h"
#include "core/scheduler.h"
#include "core/device_regs.h"
#include "devices/dma.h"
#include "devices/dma_snapshot.h"

namespace {

void boot_once() {
    static bool done = false;
    if (done) return;
    const std::string path = "/tmp/kx-fuzz-dma-bios-" + std::to_string(::getpid()) + ".bin";
    std::vector<uint8_t> img(PSX_BIOS_SIZE, 0);
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) __builtin_trap();
    std::fwrite(img.data(), 1, img.size(), f);
    std::fclose(f);
    memory_init(path.c_str());
    std::remove(path.c_str());
    psx_cycles_reset_for_boot();
    done = true;
}

std::vector<uint8_t> valid_section() {
    dma_init();
    dma_write(0x1F8010F0u, 0x0FEDCBA9u);
    dma_write(0x1F8010B0u, 0x1000);  // CD-ROM to RAM, waiting for the drive
    dma_write(0x1F8010B4u, 16);
    dma_write(0x1F8010B8u, 0x11000000u);
    dma_write(0x1F801080u, 0x2000);  // MDEC input
    dma_write(0x1F801084u, 8);
    dma_write(0x1F801088u, 0x01000201u);
    std::vector<uint8_t> s(dma_snapshot_bytes());
    dma_snapshot_write(s.data(), s.size());
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    boot_once();
    static const std::vector<uint8_t> base = valid_section();
    if (size < 1) return 0;
    const uint8_t* payload = data + 1;
    const size_t n = size - 1;
    std::vector<uint8_t> section;
    if (data[0] & 1) {
        section = base;
        if (n >= 2) {
            const size_t at = (size_t(payload[0]) | size_t(payload[1]) << 8) % section.size();
            for (size_t i = 2; i < n && at + i - 2 < section.size(); ++i) section[at + i - 2] ^= payload[i];
        }
    } else {
        section.assign(payload, payload + n);
    }
    dma_init();
    if (data[0] & 2) {
        if (dma_src_wire_read(section.data(), section.size()) && section.size() != dma_src_wire_bytes())
            __builtin_trap();
        return 0;
    }
    const bool valid = dma_snapshot_validate(section.data(), section.size());
    const bool read = dma_snapshot_read(section.data(), section.size());
    if (valid != read) __builtin_trap();
    if (read) {
        // 1,280 cycles in few steps: a record with banked credit moves up to
        // a scheduler span of words in each, whatever the step's length.
        for (int i = 0; i < 8; ++i) dma_advance(160);
        (void)dma_read(0x1F8010F4u);
    }
    dma_init();
    return 0;
}
