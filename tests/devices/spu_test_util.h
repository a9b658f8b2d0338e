// Helpers for driving the SPU through its register window in tests.
#pragma once

#include "core/interrupts.h"
#include "devices/spu.h"
#include "devices/spu_clock.h"
#include "devices/spu_internal.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>

namespace spu_test {

constexpr uint32_t kBase = 0x1F801C00;
constexpr uint32_t kSpuCtrl = 0x1AA;
constexpr uint16_t kEnable = 0x8000;
constexpr uint16_t kIrqEnable = 0x0040;

inline void wr(uint32_t off, uint16_t v) { spu_write(kBase + off, v); }
inline uint16_t rd(uint32_t off) { return uint16_t(spu_read(kBase + off)); }
inline void vwr(int v, uint32_t reg, uint16_t value) { wr(uint32_t(v) * 16 + reg, value); }

// Writes one 16-byte ADPCM block: header, flags and 14 data bytes.
inline void put_block(uint32_t addr, uint8_t header, uint8_t flags, const std::array<uint8_t, 14>& data) {
    uint8_t* ram = spu_get_ram();
    ram[addr] = header;
    ram[addr + 1] = flags;
    std::memcpy(ram + addr + 2, data.data(), 14);
}

inline void put_block_fill(uint32_t addr, uint8_t header, uint8_t flags, uint8_t fill) {
    std::array<uint8_t, 14> d;
    d.fill(fill);
    put_block(addr, header, flags, d);
}

inline int16_t ram16(uint32_t addr) {
    const uint8_t* ram = spu_get_ram();
    return int16_t(uint16_t(ram[addr] | (ram[addr + 1] << 8)));
}

inline void put16(uint32_t addr, int16_t v) {
    uint8_t* ram = spu_get_ram();
    ram[addr] = uint8_t(v);
    ram[addr + 1] = uint8_t(uint16_t(v) >> 8);
}

// Capture buffers: 0 CD left, 1 CD right, 2 voice 1, 3 voice 3.
inline int16_t captured(int buffer, uint32_t frame) {
    return ram16(uint32_t(buffer) * 0x400 + ((frame * 2) & 0x3FF));
}

// ADSR that reaches full level in three frames and then holds it:
// linear attack rate 0, decay shift 15 with sustain level 15 (straight into
// sustain), sustain increasing at rate 0x7F (frozen), release shift 0.
constexpr uint16_t kAdsrHoldLo = 0x00FF;
constexpr uint16_t kAdsrHoldHi = 0x1FC0;

// Sets up a voice's registers (volumes, pitch, start/repeat in bytes, ADSR).
inline void setup_voice(int v, uint16_t pitch, uint32_t start, uint32_t repeat, uint16_t lo = kAdsrHoldLo,
                        uint16_t hi = kAdsrHoldHi, uint16_t vol_l = 0x3FFF, uint16_t vol_r = 0x3FFF) {
    vwr(v, 0x0, vol_l);
    vwr(v, 0x2, vol_r);
    vwr(v, 0x4, pitch);
    vwr(v, 0x6, uint16_t(start / 8));
    vwr(v, 0x8, lo);
    vwr(v, 0xA, hi);
    vwr(v, 0xE, uint16_t(repeat / 8));
}

inline void key_on_voice(int v) {
    if (v < 16)
        wr(0x188, uint16_t(1u << v));
    else
        wr(0x18A, uint16_t(1u << (v - 16)));
}

inline void key_off_voice(int v) {
    if (v < 16)
        wr(0x18C, uint16_t(1u << v));
    else
        wr(0x18E, uint16_t(1u << (v - 16)));
}

inline const SpuVoice& voice(int v) { return g_spu.voices[v]; }

// Samples walked since key-on, in 1/4096 steps: blocks fetched after the
// first, plus the index, plus the fraction.
inline uint64_t walked(int v, uint32_t start) {
    const SpuVoice& vc = voice(v);
    const uint64_t fetched = (vc.cur_addr - start) / 16;
    return ((fetched - 1) * 28 + uint64_t(vc.sample_index)) * 4096 + vc.pitch_counter;
}

class SpuTest : public ::testing::Test {
protected:
    void SetUp() override {
        spu_init();
        i_stat = 0;
    }
};

}  // namespace spu_test
