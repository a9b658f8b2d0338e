// Fuzz target for the MDEC snapshot section. The first byte picks whether the
// payload replaces a section or is XORed over a valid one mid-command with
// output pending. An accepted section is used: parameters are completed, the
// status read, the output drained, so a field that passed validation but
// reaches outside the buffers shows up under AddressSanitizer.
#include "devices/mdec.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

std::vector<uint8_t> valid_section() {
    mdec_init();
    mdec_write(0x1F801820u, 0x38000006u);
    for (int i = 0; i < 6; ++i) mdec_write(0x1F801820u, 0xFE000000u);
    (void)mdec_read(0x1F801820u);
    mdec_write(0x1F801820u, 0x30000010u);  // partly fed: parameters pending too
    mdec_write(0x1F801820u, 0x000001F4u);
    std::vector<uint8_t> s(mdec_snapshot_bytes());
    mdec_snapshot_write(s.data());
    return s;
}

void exercise() {
    (void)mdec_read(0x1F801824u);
    uint32_t out[64];
    for (int i = 0; i < 400 && mdec_dma_read_ready(); ++i) (void)mdec_dma_read_words(out, 64);
    for (int i = 0; i < 40; ++i) mdec_write(0x1F801820u, 0x01F40000u | uint32_t(i));
    for (int i = 0; i < 400 && mdec_dma_read_ready(); ++i) (void)mdec_dma_read_words(out, 64);
    std::vector<uint8_t> s(mdec_snapshot_bytes());
    mdec_snapshot_write(s.data());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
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
    mdec_init();
    const bool valid = mdec_snapshot_validate(section.data(), section.size());
    const bool read = mdec_snapshot_read(section.data(), section.size());
    if (valid != read) __builtin_trap();
    if (read) exercise();
    return 0;
}
