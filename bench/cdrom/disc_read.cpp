// Sector reads from BIN and CHD images, sequential and random, and the CHD
// hunk cache's hit rate on a streaming pattern.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_chdman.h"
#include "cdrom/chd_image.h"
#include "cdrom/iso_reader.h"

namespace disc_read_bench {

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kSectors = 4000;

struct Images {
    fs::path dir;
    std::string cue;
    std::string chd;  // empty when chdman is missing

    Images() {
        dir = fs::temp_directory_path() / ("kx-bench-disc-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        std::ofstream bin(dir / "d.bin", std::ios::binary);
        std::vector<uint8_t> s(2352);
        for (uint32_t i = 0; i < kSectors; ++i) {
            std::memset(s.data(), 0, s.size());
            std::memset(s.data() + 1, 0xFF, 10);
            s[15] = 2;
            for (std::size_t j = 24; j < s.size(); ++j) s[j] = static_cast<uint8_t>(i * 31 + j * 7);
            bin.write(reinterpret_cast<const char*>(s.data()), static_cast<std::streamsize>(s.size()));
        }
        bin.close();
        cue = (dir / "d.cue").string();
        std::ofstream(cue) << "FILE d.bin BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n";
        const std::string out = (dir / "d.chd").string();
        if (kx_bench_run_chdman({"createcd", "-i", cue, "-o", out, "-f"})) chd = out;
    }
    ~Images() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

Images& images() {
    static Images im;
    return im;
}

std::vector<uint32_t> random_lbas() {
    std::vector<uint32_t> v(4096);
    uint32_t x = 12345;
    for (uint32_t& l : v) {
        x = x * 1664525u + 1013904223u;
        l = (x >> 8) % kSectors;
    }
    return v;
}

bool open_image(benchmark::State& state, PS1::ISOReader& r, bool chd) {
    const std::string& path = chd ? images().chd : images().cue;
    if (path.empty()) {
        state.SkipWithError("chdman (Debian mame-tools) is not installed");
        return false;
    }
    if (!r.Open(path)) {
        state.SkipWithError("image did not open");
        return false;
    }
    return true;
}

void BM_SequentialRead(benchmark::State& state) {
    PS1::ISOReader r;
    if (!open_image(state, r, state.range(0) != 0)) return;
    uint8_t buf[2048];
    uint32_t lba = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(r.ReadSector(lba, buf));
        lba = lba + 1 == kSectors ? 0 : lba + 1;
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 2048);
}

void BM_RandomRead(benchmark::State& state) {
    PS1::ISOReader r;
    if (!open_image(state, r, state.range(0) != 0)) return;
    const std::vector<uint32_t> lbas = random_lbas();
    uint8_t buf[2048];
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(r.ReadSector(lbas[i], buf));
        i = (i + 1) % lbas.size();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 2048);
}

// The drive streams sectors in order but re-reads a few around each seek:
// read 16 forward, step back 2, continue.
void BM_CHDStreamingHitRate(benchmark::State& state) {
    PS1::ISOReader r;
    if (!open_image(state, r, true)) return;
    const PS1::CHDState* chd = r.GetCHDState();
    const uint64_t reads0 = chd->frame_reads, loads0 = chd->hunk_loads;
    uint8_t buf[2352];
    uint32_t lba = 0, run = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(r.ReadRawSector(lba, buf));
        if (++run == 16) {
            run = 0;
            lba = lba >= 2 ? lba - 2 : 0;
        } else {
            lba = lba + 1 >= kSectors ? 0 : lba + 1;
        }
    }
    const double reads = static_cast<double>(chd->frame_reads - reads0);
    const double loads = static_cast<double>(chd->hunk_loads - loads0);
    state.counters["hunk_hit_rate"] = reads > 0 ? 1.0 - loads / reads : 0.0;
}

BENCHMARK(BM_SequentialRead)->ArgName("chd")->Arg(0)->Arg(1);
BENCHMARK(BM_RandomRead)->ArgName("chd")->Arg(0)->Arg(1);
BENCHMARK(BM_CHDStreamingHitRate);

}  // namespace

}  // namespace disc_read_bench
