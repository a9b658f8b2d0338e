// MDEC decode: a 300-macroblock movie frame (320x240) at 24 and 15 bits, fed
// through the DMA word-run entry, and the snapshot section writer that runs
// every frame under rewind and rollback.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "devices/mdec.h"

namespace {

constexpr int kMacroblocks = 300;

// Each block: a DC term and a handful of AC terms, as a typical movie frame.
std::vector<uint32_t> frame_words(uint32_t depth_bits) {
    std::vector<uint16_t> h;
    for (int m = 0; m < kMacroblocks; ++m)
        for (int b = 0; b < 6; ++b) {
            h.push_back(uint16_t((2 << 10) | ((m * 7 + b * 13) & 0x1FF)));
            for (int k = 0; k < 8; ++k) h.push_back(uint16_t(((k & 3) << 10) | ((m + k * 29) & 0x3FF)));
            h.push_back(0xFE00);
        }
    if (h.size() & 1) h.push_back(0xFE00);
    std::vector<uint32_t> w = {0x60000000u};
    const int16_t row[8] = {0x5A82, 0x7D8A, 0x7642, 0x6A6D, 0x5A82, 0x471C, 0x30FB, 0x18F8};
    for (int i = 0; i < 32; ++i) w.push_back(uint16_t(row[(2 * i) & 7]) | uint32_t(uint16_t(row[(2 * i + 1) & 7])) << 16);
    w.push_back(0x20000000u | depth_bits | uint32_t(h.size() / 2));
    for (size_t i = 0; i < h.size(); i += 2) w.push_back(h[i] | uint32_t(h[i + 1]) << 16);
    return w;
}

void decode_frame(benchmark::State& state, uint32_t depth_bits, uint32_t out_words) {
    mdec_init();
    const std::vector<uint32_t> w = frame_words(depth_bits);
    std::vector<uint32_t> out(out_words);
    for (auto _ : state) {
        const uint32_t took = mdec_dma_write_words(w.data(), uint32_t(w.size()));
        const uint32_t got = mdec_dma_read_words(out.data(), uint32_t(out.size()));
        benchmark::DoNotOptimize(took);
        benchmark::DoNotOptimize(got);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["macroblocks/s"] =
        benchmark::Counter(double(state.iterations()) * kMacroblocks, benchmark::Counter::kIsRate);
    mdec_shutdown();
}

void BM_MdecFrame24(benchmark::State& state) { decode_frame(state, 2u << 27, kMacroblocks * 192); }
void BM_MdecFrame15(benchmark::State& state) { decode_frame(state, 3u << 27, kMacroblocks * 128); }

void BM_MdecSnapshotWrite(benchmark::State& state) {
    mdec_init();
    std::vector<uint8_t> buf(mdec_snapshot_bytes());
    for (auto _ : state) {
        mdec_snapshot_write(buf.data());
        benchmark::DoNotOptimize(buf.data());
    }
    mdec_shutdown();
}

}  // namespace

BENCHMARK(BM_MdecFrame24);
BENCHMARK(BM_MdecFrame15);
BENCHMARK(BM_MdecSnapshotWrite);
