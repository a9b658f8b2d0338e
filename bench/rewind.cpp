// Rewind and replays on the frame_bench guest program (drawing, GTE, DMA,
// SPU and MDEC every frame), run in-process. Read:
//  - BM_RewindCapture: one snapshot of the whole machine at the default
//    interval (15 frames run untimed between two); "frame_share" is that
//    cost spread over the interval, as a share of a 60 Hz frame.
//  - BM_RewindRestore: going back one snapshot (15 frames), the restore path
//    a confirmed rewind takes.
//  - "ring_MiB" (on BM_RewindCapture): what the ring holds at the default
//    depth of 50 snapshots.
//  - BM_ReplayBoundary/record and /play: one frame's boundary of a replay.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "bench_machine.h"
#include "core/state_services.h"
#include "state/boot_services.h"
#include "state/replay_session.h"
#include "state/rewind_ring.h"
#include "state/session_services.h"

namespace {

constexpr uint32_t kDepth = 50, kInterval = 15;
constexpr double kFrameNs = 1e9 / 60.0;

CPUState s_cpu;

bool machine() {
    static const bool ready = [] {
        if (!kx_bench_guest_boot(KX_FRAME_BENCH_EXE, &s_cpu)) return false;
        for (int i = 0; i < 60; ++i)
            if (!kx_bench_guest_frame(&s_cpu)) return false;
        return true;
    }();
    return ready;
}

// Runs the interval's frames, noting each to the ring as the host does.
bool run_interval() {
    for (uint32_t i = 0; i < kInterval; ++i) {
        if (!kx_bench_guest_frame(&s_cpu)) return false;
        psx_rewind_note_frame();
    }
    return true;
}

void BM_RewindCapture(benchmark::State& state) {
    if (!machine()) return state.SkipWithError("frame_bench.exe or the interpreting module is missing");
    psx_rewind_set_enabled(1);
    psx_rewind_configure(kDepth, kInterval, 0);
    double spent_ns = 0;
    for (auto _ : state) {
        state.PauseTiming();
        if (!run_interval()) return state.SkipWithError("the guest stopped");
        state.ResumeTiming();
        const auto t0 = std::chrono::steady_clock::now();
        psx_rewind_poll(&s_cpu, s_cpu.pc);
        spent_ns += double(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0).count());
    }
    state.counters["frame_share_pct"] = 100.0 * spent_ns / double(state.iterations()) / kInterval / kFrameNs;
    // The ring at its depth.
    while (psx_rewind_snap_count() < kDepth && run_interval()) psx_rewind_poll(&s_cpu, s_cpu.pc);
    state.counters["ring_MiB"] = double(rewind_ring_held_bytes()) / (1 << 20);
    state.counters["snapshots"] = psx_rewind_snap_count();
}
BENCHMARK(BM_RewindCapture)->Unit(benchmark::kMicrosecond)->Iterations(100);

void BM_RewindRestore(benchmark::State& state) {
    if (!machine()) return state.SkipWithError("frame_bench.exe or the interpreting module is missing");
    psx_rewind_set_enabled(1);
    psx_rewind_configure(kDepth, kInterval, 0);
    for (int i = 0; i < 2; ++i) {
        run_interval();
        psx_rewind_poll(&s_cpu, s_cpu.pc);
    }
    for (auto _ : state) {
        state.PauseTiming();
        if (!run_interval()) return state.SkipWithError("the guest stopped");
        psx_rewind_poll(&s_cpu, s_cpu.pc);
        rewind_ring_request_apply(rewind_ring_count() - 2);
        state.ResumeTiming();
        psx_rewind_poll(&s_cpu, s_cpu.pc);
    }
    psx_rewind_shutdown();
}
BENCHMARK(BM_RewindRestore)->Unit(benchmark::kMicrosecond)->Iterations(100);

void BM_ReplayBoundary(benchmark::State& state) {
    if (!machine()) return state.SkipWithError("frame_bench.exe or the interpreting module is missing");
    const bool play = state.range(0) != 0;
    const std::string path = "/tmp/kx-bench-replay-" + std::to_string(::getpid()) + ".psxrpl";
    const uint8_t centred[4] = {0x80, 0x80, 0x80, 0x80};
    uint16_t word = 0;
    uint8_t analog[4];
    const int64_t frames = state.max_iterations;
    if (play) {
        // A recording of as many frames as will be played, made untimed.
        replay_session_record_power_on(path.c_str());
        for (int64_t i = 0; i < frames; ++i) replay_session_boundary(uint16_t(i), centred, &word, analog);
        replay_session_toggle_record();
        replay_session_play_file(path.c_str());
    } else {
        replay_session_record_power_on(path.c_str());
    }
    for (auto _ : state) {
        const int got = replay_session_boundary(uint16_t(word + 1), centred, &word, analog);
        benchmark::DoNotOptimize(got);
    }
    if (play && replay_session_last_result() != 1) state.SkipWithError("the playback did not match");
    replay_session_shutdown();
    std::remove(path.c_str());
    std::remove((path.substr(0, path.size() - 7) + ".partial.psxrpl").c_str());
}
BENCHMARK(BM_ReplayBoundary)->Arg(0)->Arg(1)->ArgNames({"play"})->Iterations(200000);

}  // namespace
