// HD movie lookups on a generated pack. Read: BM_FullPassMiss is a 24-bit
// frame that matches nothing on a 16-movie, 5,000-frame pack with 16 x 16
// fingerprints (the full pass the presenting thread pays; target under 4 ms);
// BM_TrackingPass is a frame of the tracked movie (about 20 candidates);
// BM_DecodeRate decodes 640 x 480 PNG frames on the six workers (items/s is
// images per second).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "../tools/fmv_hd_pack.h"
#include "base/host_clock.h"
#include "render/gl/present/fmv_hd.h"

namespace {

namespace fs = std::filesystem;
constexpr int kW = 320, kH = 240;

struct Pack {
    fs::path dir;
    explicit Pack(const std::string& tag) {
        dir = fs::temp_directory_path() / ("kx_fmv_bench_" + tag + "_" + std::to_string(::getpid()));
        fs::create_directories(dir);
        ::setenv("PSX_FMV_HD_DIR", (dir / "fmv_hd").c_str(), 1);
    }
    ~Pack() {
        gpu_fmv_hd_shutdown();
        ::unsetenv("PSX_FMV_HD_DIR");
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    std::string pack() const { return (dir / "fmv_hd").string(); }
};

bool big_pack(const Pack& p) {
    fmvpack::IndexSpec s;
    s.version = 2;
    s.frames = 5000;
    std::string list;
    for (uint32_t m = 0; m < 16; ++m) {
        const std::string name = "m" + std::to_string(m);
        if (!fmvpack::write_movie(p.pack(), name, s, m)) return false;
        list += name + "\n";
    }
    ::setenv("PSX_FMV_HD_LEGACY", "1", 1);
    return fmvpack::write_list(p.pack(), list);
}

void BM_FullPassMiss(benchmark::State& state) {
    Pack p("miss");
    if (!big_pack(p)) return state.SkipWithError("cannot write the pack");
    const std::vector<uint8_t> px = fmvpack::synthetic_frame(kW, kH, 16, 16, 99, 1);
    FmvHdFrame out{};
    FmvHdQuery q{};
    for (auto _ : state) {
        ++q.guest_cycle;
        benchmark::DoNotOptimize(gpu_fmv_hd_lookup(reinterpret_cast<const uint32_t*>(px.data()), kW, kH, 0, &q, &out));
    }
    if (gpu_fmv_hd_movie_count() != 16) state.SkipWithError("the pack did not load");
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_FullPassMiss)->Unit(benchmark::kMillisecond);

void BM_TrackingPass(benchmark::State& state) {
    Pack p("track");
    if (!big_pack(p)) return state.SkipWithError("cannot write the pack");
    const std::vector<uint8_t> px = fmvpack::synthetic_frame(kW, kH, 16, 16, 7, 2500);
    FmvHdFrame out{};
    FmvHdQuery q{};
    gpu_fmv_hd_lookup(reinterpret_cast<const uint32_t*>(px.data()), kW, kH, 0, &q, &out);
    for (auto _ : state) {
        ++q.guest_cycle;
        benchmark::DoNotOptimize(gpu_fmv_hd_lookup(reinterpret_cast<const uint32_t*>(px.data()), kW, kH, 0, &q, &out));
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_TrackingPass)->Unit(benchmark::kMicrosecond);

void BM_DecodeRate(benchmark::State& state) {
    Pack p("decode");
    fmvpack::IndexSpec s;
    s.frames = 28 * 4;
    if (!fmvpack::write_movie(p.pack(), "m", s, 0, 640, 480) || !fmvpack::write_list(p.pack(), "m\n"))
        return state.SkipWithError("cannot write the pack");
    int64_t images = 0;
    uint32_t frame = 0;
    for (auto _ : state) {
        state.PauseTiming();
        gpu_fmv_hd_shutdown();
        const std::vector<uint8_t> px = fmvpack::synthetic_frame(kW, kH, 16, 16, 0, frame);
        FmvHdQuery q{};
        q.delivered_lba = int32_t(10 * frame);
        FmvHdFrame out{};
        state.ResumeTiming();
        // Starting the pack is paid here too; the 28 images ahead are decoded.
        gpu_fmv_hd_lookup(reinterpret_cast<const uint32_t*>(px.data()), kW, kH, 0, &q, &out);
        gpu_fmv_hd_wait_idle_for_test(60000);
        images += 28;
        frame = (frame + 28) % (28 * 3);
    }
    state.SetItemsProcessed(images);
}
BENCHMARK(BM_DecodeRate)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
