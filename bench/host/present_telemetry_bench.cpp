// Per-frame costs of the present diagnostics: a swap report, a cadence
// request over a full interval history, one traced attempt, a GPU timeline
// note, a thumbnail of a 640x480 frame and a 320x240 screenshot file.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <vector>

#include "exec/abi/psx_frame_trace.h"
#include "core/gpu_timeline.h"
#include "host/present_shot.h"
#include "host/present_telemetry.h"

static void BM_SwapReport(benchmark::State& state) {
    uint64_t now = 1;
    for (auto _ : state) psx_video_telemetry_present_at(1, now += 16667);
}
BENCHMARK(BM_SwapReport);

static void BM_CadenceFullHistory(benchmark::State& state) {
    uint64_t now = 1;
    for (int i = 0; i < 5000; ++i) psx_video_telemetry_present_at(1, now += 16000 + uint64_t(i % 7) * 100);
    PsxVideoCadenceReport r;
    for (auto _ : state) benchmark::DoNotOptimize(psx_video_telemetry_cadence(0, 0, &r));
}
BENCHMARK(BM_CadenceFullHistory);

static void BM_FrameTraceAttempt(benchmark::State& state) {
    psx_frame_trace_set_enabled(1);
    for (auto _ : state) {
        psx_frame_trace_open();
        psx_frame_trace_add(0, 100);
        psx_frame_trace_add(1, 200);
        psx_frame_trace_draw(0, 300, 100);
        psx_frame_trace_result(1, 1, -1, nullptr);
        psx_frame_trace_commit();
    }
    psx_frame_trace_set_enabled(0);
}
BENCHMARK(BM_FrameTraceAttempt);

static void BM_GpuTimelineNote(benchmark::State& state) {
    uint32_t i = 0;
    for (auto _ : state) gpu_timeline_note(3, ++i, 0);
}
BENCHMARK(BM_GpuTimelineNote);

static void BM_ThumbnailArgb640x480(benchmark::State& state) {
    std::vector<uint32_t> frame(640 * 480, 0xFF336699u);
    if (!present_image_ring_accepting()) {
        state.SkipWithError("thumbnail storage unavailable");
        return;
    }
    uint32_t f = 0;
    for (auto _ : state) present_image_ring_push_argb(++f, frame.data(), 640, 480, 640);
}
BENCHMARK(BM_ThumbnailArgb640x480);

static void BM_ScreenshotPng320x240(benchmark::State& state) {
    std::vector<uint8_t> rgb(320 * 240 * 3, 0x40);
    const auto path = std::filesystem::temp_directory_path() / "kx_bench_shot.png";
    for (auto _ : state) benchmark::DoNotOptimize(present_shot_write_png(path.c_str(), rgb.data(), 320, 240));
    std::remove(path.c_str());
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(rgb.size()));
}
BENCHMARK(BM_ScreenshotPng320x240);
