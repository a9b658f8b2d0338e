// Rewind and replays on the frame_bench guest program (drawing, GTE, DMA,
// SPU and MDEC every frame), run in-process; the ring is noted and polled
// after each frame as the host and the interrupt checks do. Times are the
// thread's CPU time. Read (each a run of its own, so take the median of the
// repetitions):
//  - BM_RewindCapture: "capture_us", the mean time of one whole-machine
//    snapshot at the default interval of 15 frames (40 of them, after the
//    ring is full), on the emulation thread; "capture_total_us", the same
//    with the worker thread's comparing and compressing (CPU time of the
//    whole process); "frame_share_pct", the emulation thread's cost spread
//    over the interval
//    as a share of a 60 Hz frame; "ring_MiB", what the ring holds at the
//    default depth of 50 snapshots.
//  - BM_RewindRestore: "restore_us", the mean time of going back one
//    snapshot (15 frames), as a confirmed rewind does, resume included.
//  - BM_ReplayBoundary/play:0 and /play:1: one frame's boundary of a
//    replay while recording and while playing.
#include <benchmark/benchmark.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench_machine.h"
#include "core/state_services.h"
#include "state/boot_services.h"
#include "state/replay_session.h"
#include "state/rewind_ring.h"
#include "state/session_services.h"

namespace {

constexpr uint32_t kDepth = 50, kInterval = 15, kMeasured = 40;
constexpr uint64_t kWarmFrames = 60;
constexpr double kFrameNs = 1e9 / 60.0;

// The emulation thread's own CPU time: on a shared machine the wall clock
// also counts other programs' turns on the core.
struct Clock {
    using time_point = uint64_t;
    static time_point now(clockid_t which = CLOCK_THREAD_CPUTIME_ID) {
        timespec ts{};
        clock_gettime(which, &ts);
        return uint64_t(ts.tv_sec) * 1000000000ull + uint64_t(ts.tv_nsec);
    }
};

struct Probe {
    uint64_t frames = 0;
    bool restore = false;
    std::vector<double> capture_ns, capture_total_ns, restore_ns;
    Clock::time_point restore_start;
    bool restoring = false;
};
Probe s_probe;
CPUState s_cpu;

double since_ns(Clock::time_point t0) { return double(Clock::now() - t0); }

int frame_hook(CPUState* cpu, uint32_t pc) {
    Probe& p = s_probe;
    if (++p.frames <= kWarmFrames) return 0;
    if (p.restoring) {
        // The first safe block entry after the restore resumed the guest.
        p.restoring = false;
        p.restore_ns.push_back(since_ns(p.restore_start));
        return 0;
    }
    psx_rewind_note_frame();
    const uint32_t held = psx_rewind_snap_count();
    const Clock::time_point all0 = Clock::now(CLOCK_PROCESS_CPUTIME_ID);
    const Clock::time_point t0 = Clock::now();
    psx_rewind_poll(cpu, pc);
    const double ns = since_ns(t0);
    // Reading the ring waits for the worker to finish the snapshot.
    RewindSnapInfo newest;
    if (!rewind_ring_info(rewind_ring_count() - 1, &newest) || newest.frame != rewind_ring_frame_now()) return 0;
    const double all_ns = double(Clock::now(CLOCK_PROCESS_CPUTIME_ID) - all0);
    if (held == kDepth) {
        p.capture_ns.push_back(ns);
        p.capture_total_ns.push_back(all_ns);
    }
    if (!p.restore || held < kDepth) return 0;
    // One snapshot back, then on from there: the ring keeps its size.
    rewind_ring_request_apply(rewind_ring_count() - 2);
    p.restoring = true;
    // The hook runs again at the first block entry, not after the next VBlank.
    kx_bench_guest_detail::s_vblank = true;
    psx_interp_set_watch_blocks(1);
    p.restore_start = Clock::now();
    psx_rewind_poll(cpu, pc);  // resumes the run loop at the restored pc
    return 1;
}

double mean(const std::vector<double>& v) {
    double sum = 0;
    for (double x : v) sum += x;
    return v.empty() ? 0 : sum / double(v.size());
}

bool run_rewind(benchmark::State& state, bool restore) {
    if (!kx_bench_guest_boot(KX_FRAME_BENCH_EXE, &s_cpu)) {
        state.SkipWithError("frame_bench.exe or the interpreting module is missing");
        return false;
    }
    psx_rewind_set_enabled(1);
    // frame_bench decodes with the MDEC every frame, which the ring takes for
    // a movie: the movie interval is set to the default one.
    psx_rewind_configure(kDepth, kInterval, kInterval);
    s_probe = Probe{};
    s_probe.restore = restore;
    const uint64_t frames = kWarmFrames + uint64_t(kDepth + kMeasured + 1) * kInterval;
    if (!kx_bench_guest_run(&s_cpu, frames, frame_hook)) {
        state.SkipWithError("the guest stopped");
        return false;
    }
    return true;
}

void BM_RewindCapture(benchmark::State& state) {
    for (auto _ : state) {
        if (!run_rewind(state, false)) return;
        state.SetIterationTime(mean(s_probe.capture_ns) / 1e9);
    }
    state.counters["capture_us"] = mean(s_probe.capture_ns) / 1e3;
    state.counters["capture_total_us"] = mean(s_probe.capture_total_ns) / 1e3;
    state.counters["frame_share_pct"] = 100.0 * mean(s_probe.capture_ns) / kInterval / kFrameNs;
    state.counters["ring_MiB"] = double(rewind_ring_held_bytes()) / (1 << 20);
    state.counters["snapshots"] = psx_rewind_snap_count();
    psx_rewind_shutdown();
}
BENCHMARK(BM_RewindCapture)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(1);

void BM_RewindRestore(benchmark::State& state) {
    for (auto _ : state) {
        if (!run_rewind(state, true)) return;
        state.SetIterationTime(mean(s_probe.restore_ns) / 1e9);
    }
    state.counters["restore_us"] = mean(s_probe.restore_ns) / 1e3;
    state.counters["restores"] = double(s_probe.restore_ns.size());
    psx_rewind_shutdown();
}
BENCHMARK(BM_RewindRestore)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(1);

void BM_ReplayBoundary(benchmark::State& state) {
    if (!kx_bench_guest_boot(KX_FRAME_BENCH_EXE, &s_cpu) || !kx_bench_guest_run(&s_cpu, kWarmFrames, nullptr))
        return state.SkipWithError("frame_bench.exe or the interpreting module is missing");
    const bool play = state.range(0) != 0;
    const std::string path = "/tmp/kx-bench-replay-" + std::to_string(::getpid()) + ".psxrpl";
    const uint8_t centred[4] = {0x80, 0x80, 0x80, 0x80};
    uint16_t word = 0;
    uint8_t analog[4];
    replay_session_record_power_on(path.c_str());
    if (play) {
        // A recording of as many frames as will be played, made untimed.
        for (int64_t i = 0; i < int64_t(state.max_iterations); ++i)
            replay_session_boundary(uint16_t(i), centred, &word, analog);
        replay_session_toggle_record();
        replay_session_play_file(path.c_str());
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
