// SPU render block: 24 voices with reverb, and the silent fast path.
// Real time is 44,100 frames per second; see the items_per_second counter.
#include "devices/spu.h"

#include <benchmark/benchmark.h>

#include <cstdint>

namespace {

void w(uint32_t off, uint16_t v) { spu_write(0x1F801C00 + off, v); }

// Fills a looping sample region per voice with varied ADPCM blocks and keys
// on all 24 voices with reverb on.
void setup_busy_spu() {
    spu_init();
    uint8_t* ram = spu_get_ram();
    uint32_t seed = 12345;
    for (int v = 0; v < 24; ++v) {
        const uint32_t start = 0x20000 + uint32_t(v) * 0x1000;
        for (uint32_t b = 0; b < 0x1000; b += 16) {
            uint8_t* blk = ram + start + b;
            seed = seed * 1103515245u + 12345u;
            blk[0] = uint8_t(((seed >> 8) % 5) << 4 | ((seed >> 16) % 10 + 2));
            blk[1] = (b == 0) ? 0x04 : (b + 16 == 0x1000 ? 0x03 : 0x00);
            for (int i = 2; i < 16; ++i) {
                seed = seed * 1103515245u + 12345u;
                blk[i] = uint8_t(seed >> 24);
            }
        }
        const uint32_t base = uint32_t(v) * 16;
        w(base + 0x0, 0x3000);
        w(base + 0x2, 0x2800);
        w(base + 0x4, uint16_t(0x0800 + v * 0x90));
        w(base + 0x6, uint16_t(start / 8));
        w(base + 0x8, 0x00FF);
        w(base + 0xA, 0x1FC0);
        w(base + 0xE, uint16_t(start / 8));
    }
    // A hall-like reverb layout in the top 64 KiB.
    const uint16_t rev[32] = {0x007D, 0x005B, 0x6D80, 0x54B8, 0xBED0, 0x0000, 0x0000, 0xBA80,
                              0x5800, 0x5300, 0x04D6, 0x0333, 0x03F0, 0x0227, 0x0374, 0x01EF,
                              0x0334, 0x01B5, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000,
                              0x0000, 0x0000, 0x01B4, 0x0136, 0x00B8, 0x005C, 0x8000, 0x8000};
    for (int i = 0; i < 32; ++i) w(0x1C0 + uint32_t(i) * 2, rev[i]);
    w(0x1A2, 0xE000);
    w(0x184, 0x3000);
    w(0x186, 0x3000);
    w(0x180, 0x3FFF);
    w(0x182, 0x3FFF);
    w(0x198, 0xFFFF);
    w(0x19A, 0x00FF);
    w(0x1AA, 0xC080);
    w(0x188, 0xFFFF);
    w(0x18A, 0x00FF);
}

void BM_SpuMix24VoicesReverb(benchmark::State& state) {
    setup_busy_spu();
    for (auto _ : state) {
        spu_render_block(2048);
        benchmark::DoNotOptimize(spu_block_buffer()[0]);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 2048);
}
BENCHMARK(BM_SpuMix24VoicesReverb);

void BM_SpuMixSilent(benchmark::State& state) {
    spu_init();
    w(0x1AA, 0xC080);
    for (auto _ : state) {
        spu_render_block(2048);
        benchmark::DoNotOptimize(spu_block_buffer()[0]);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 2048);
}
BENCHMARK(BM_SpuMixSilent);

}  // namespace
