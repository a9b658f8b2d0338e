// Whole-file SHA-256 throughput (disc images are hashed at launch), with the
// cache cleared so every iteration reads the file.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "cdrom/file_digest.h"

namespace {

// Removes the sample at exit; a plain atexit handler would run after the
// path's own destructor and remove nothing.
struct SampleFile {
    std::string path;
    ~SampleFile() { std::remove(path.c_str()); }
};

const std::string& sample_file() {
    static const SampleFile sample{[] {
        const std::string p =
            (std::filesystem::temp_directory_path() / ("kx-digest-bench-" + std::to_string(::getpid()) + ".bin"))
                .string();
        std::vector<uint8_t> v(32u << 20);
        for (size_t i = 0; i < v.size(); ++i) v[i] = uint8_t(i * 7 + (i >> 11));
        if (FILE* f = std::fopen(p.c_str(), "wb")) {
            std::fwrite(v.data(), 1, v.size(), f);
            std::fclose(f);
        }
        return p;
    }()};
    return sample.path;
}

void run(benchmark::State& st, bool fallback) {
    const std::string& path = sample_file();
    psx_sha256_file_force_fallback(fallback);
    uint8_t out[32];
    for (auto _ : st) {
        psx_file_digest_cache_clear();
        if (psx_sha256_file(path, out) != 0) st.SkipWithError("cannot digest the sample file");
        benchmark::DoNotOptimize(out);
    }
    psx_sha256_file_force_fallback(false);
    st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(32u << 20));
}

void BM_Sha256File_OpenSsl_32MiB(benchmark::State& st) { run(st, false); }
BENCHMARK(BM_Sha256File_OpenSsl_32MiB)->Unit(benchmark::kMillisecond);

void BM_Sha256File_Own_32MiB(benchmark::State& st) { run(st, true); }
BENCHMARK(BM_Sha256File_Own_32MiB)->Unit(benchmark::kMillisecond);

// A cached digest: what every later check of the same image costs.
void BM_Sha256File_Cached(benchmark::State& st) {
    const std::string& path = sample_file();
    uint8_t out[32];
    psx_sha256_file(path, out);
    for (auto _ : st) {
        psx_sha256_file(path, out);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_Sha256File_Cached);

}  // namespace
