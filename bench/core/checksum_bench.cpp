// CRC-32 and SHA-256 throughput over a 2 MiB buffer (one guest RAM image).
#include <benchmark/benchmark.h>

#include <vector>

#include "core/checksum.h"

namespace {

const std::vector<uint8_t>& buffer() {
    static std::vector<uint8_t> b = [] {
        std::vector<uint8_t> v(2u << 20);
        for (size_t i = 0; i < v.size(); ++i) v[i] = uint8_t(i * 7 + (i >> 11));
        return v;
    }();
    return b;
}

void BM_Crc32_2MiB(benchmark::State& st) {
    const auto& b = buffer();
    for (auto _ : st) benchmark::DoNotOptimize(crc32_compute(b.data(), b.size()));
    st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(b.size()));
}
BENCHMARK(BM_Crc32_2MiB);

void BM_Sha256_2MiB(benchmark::State& st) {
    const auto& b = buffer();
    uint8_t out[32];
    for (auto _ : st) {
        psx_sha256_compute(b.data(), b.size(), out);
        benchmark::DoNotOptimize(out);
    }
    st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(b.size()));
}
BENCHMARK(BM_Sha256_2MiB);

}  // namespace
