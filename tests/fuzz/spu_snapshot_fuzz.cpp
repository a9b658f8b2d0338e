// Fuzz target for the SPU snapshot section and the CD audio ring section.
// The first byte picks the reader and whether the payload replaces a section
// or is XORed over a valid one (which reaches the deeper checks). Every
// section that is accepted is applied and rendered, so a value that passed
// validation but indexes outside SPU RAM or a voice's samples shows up under
// AddressSanitizer.
#include "devices/spu.h"
#include "devices/spu_snapshot.h"
#include "devices/spu_internal.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

void render_some() {
    g_spu.regs[SPU_R_CTRL] = 0xC0C5;
    spu_render_block(96);
}

std::vector<uint8_t> valid_spu_section(bool with_private) {
    spu_init();
    uint8_t* ram = spu_get_ram();
    for (uint32_t a = 0; a < 0x2000; ++a) ram[a] = uint8_t(a * 37 + (a >> 4));
    for (int v = 0; v < SPU_HW_VOICES; ++v) {
        g_spu.regs[v * 8 + SPU_V_PITCH] = uint16_t(0x400 + v * 0x1A0);
        g_spu.regs[v * 8 + SPU_V_START] = uint16_t(v * 0x20);
        g_spu.regs[v * 8 + SPU_V_VOL_L] = 0x3FFF;
        g_spu.regs[v * 8 + SPU_V_VOL_R] = 0x8045;
    }
    g_spu.regs[SPU_R_KON_L] = 0xFFFF;
    spu_write(0x1F801D88, 0xFFFF);
    spu_write(0x1F801D8A, 0x00FF);
    render_some();
    g_spu.private_in_use = with_private ? 1 : 0;
    std::vector<uint8_t> s(spu_snapshot_bytes());
    spu_snapshot_write(s.data());
    g_spu.private_in_use = 0;
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::vector<uint8_t> base = valid_spu_section(false);
    static const std::vector<uint8_t> with_private = valid_spu_section(true);
    if (size < 1) return 0;
    const uint8_t mode = data[0];
    const uint8_t* payload = data + 1;
    const size_t n = size - 1;
    std::vector<uint8_t> section;
    switch (mode & 3) {
    case 0:
    case 2:
        section.assign(payload, payload + n);
        break;
    case 1: {
        section = (mode & 4) ? with_private : base;
        if (n >= 2) {
            const size_t at = (size_t(payload[0]) | size_t(payload[1]) << 8) % section.size();
            for (size_t i = 2; i < n && at + i - 2 < section.size(); ++i) section[at + i - 2] ^= payload[i];
        }
        break;
    }
    case 3: {
        // A CD section whose count matches the payload, give or take one.
        const uint32_t frames = uint32_t(n / 4) + ((mode & 4) ? 1 : 0);
        section.resize(4);
        std::memcpy(section.data(), &frames, 4);
        section.insert(section.end(), payload, payload + n);
        break;
    }
    }
    if ((mode & 3) < 2) {
        const bool valid = spu_snapshot_validate(section.data(), section.size());
        const bool read = spu_snapshot_read(section.data(), section.size());
        if (valid != read) __builtin_trap();
        if (read) render_some();
    } else {
        const bool valid = spu_cd_snapshot_validate(section.data(), section.size());
        const bool read = spu_cd_snapshot_read(section.data(), section.size());
        if (valid != read) __builtin_trap();
        if (read) render_some();
    }
    return 0;
}
