// Enhanced mix: a 2,048-frame block with 48 voices playing (24 hardware,
// 24 private) with the mix on and off, and one verifier window analysis.
// Real time is 44,100 frames per second; see the items_per_second counter.
#include "devices/spu.h"
#include "devices/spu_banks.h"
#include "devices/spu_shadow.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace {

void w(uint32_t off, uint16_t v) { spu_write(0x1F801C00 + off, v); }

// One looping region of varied ADPCM blocks.
void fill_blocks(uint8_t* out, uint32_t bytes, uint32_t& seed) {
    for (uint32_t b = 0; b < bytes; b += 16) {
        seed = seed * 1103515245u + 12345u;
        out[b] = uint8_t(((seed >> 8) % 5) << 4 | ((seed >> 16) % 10 + 2));
        out[b + 1] = (b == 0) ? 0x04 : (b + 16 == bytes ? 0x03 : 0x00);
        for (int i = 2; i < 16; ++i) {
            seed = seed * 1103515245u + 12345u;
            out[b + i] = uint8_t(seed >> 24);
        }
    }
}

void setup_48_voices(int shadow) {
    spu_shadow_set_enabled(shadow);
    spu_init();
    uint32_t seed = 12345;
    for (int v = 0; v < 24; ++v) {
        const uint32_t start = 0x20000 + uint32_t(v) * 0x1000;
        fill_blocks(spu_get_ram() + start, 0x1000, seed);
        const uint32_t base = uint32_t(v) * 16;
        w(base + 0x0, 0x3000);
        w(base + 0x2, 0x2800);
        w(base + 0x4, uint16_t(0x0800 + v * 0x90));
        w(base + 0x6, uint16_t(start / 8));
        w(base + 0x8, 0x00FF);
        w(base + 0xA, 0x1FC0);
        w(base + 0xE, uint16_t(start / 8));
    }
    std::vector<uint8_t> bank(0x4000);
    fill_blocks(bank.data(), uint32_t(bank.size()), seed);
    spu_register_sample_bank(1, bank.data(), uint32_t(bank.size()));
    w(0x180, 0x3FFF);
    w(0x182, 0x3FFF);
    w(0x1AA, 0xC000);
    w(0x188, 0xFFFF);
    w(0x18A, 0x00FF);
    for (uint32_t p = 0; p < 24; ++p) {
        const SpuVoiceRegisterBlock regs{0x2000, 0x2000, uint16_t(0x0700 + p * 0x60), uint16_t(p * 0x40),
                                         0x00FF, 0x1FC0, 0, uint16_t(p * 0x40)};
        spu_private_voice_play(p, 1, &regs, 0);
    }
}

void render_48(benchmark::State& state, int shadow) {
    setup_48_voices(shadow);
    for (auto _ : state) {
        spu_render_block(2048);
        benchmark::DoNotOptimize(spu_block_buffer()[0]);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 2048);
    spu_shadow_set_enabled(0);
}

void BM_SpuBlock48VoicesMixOn(benchmark::State& state) { render_48(state, 1); }
BENCHMARK(BM_SpuBlock48VoicesMixOn);

void BM_SpuBlock48VoicesMixOff(benchmark::State& state) { render_48(state, 0); }
BENCHMARK(BM_SpuBlock48VoicesMixOff);

// The frame that completes a window: 29 lags x 968 entries x 2 channels.
void BM_ShadowWindowAnalysis(benchmark::State& state) {
    static ShadowVerifier v;
    shadow_verifier_init(&v);
    uint32_t seed = 777;
    for (auto& e : v.canon_hist)
        for (float& x : e) {
            seed = seed * 1103515245u + 12345u;
            x = 0.01f + float(seed >> 8) / float(1u << 24) * 0.3f;
        }
    for (int i = 0; i < 1024; ++i)
        for (int c = 0; c < 2; ++c) v.shadow_hist[i][c] = v.canon_hist[(i + 3) % 1024][c];
    for (auto _ : state) {
        v.hist_count = 1023;
        v.block_count = 63;
        v.calibrated = 1;
        benchmark::DoNotOptimize(shadow_verifier_judge(&v, 0.1f, 0.1f, 0.1f, 0.1f));
    }
}
BENCHMARK(BM_ShadowWindowAnalysis);

}  // namespace
