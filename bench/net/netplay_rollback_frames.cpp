// A rollback's resimulation on the whole-machine programs (frame_bench,
// irq_frame_bench, and pad_game, gpu_wait, cd_wait and timer_wait, which
// wait by polling a device register): a snapshot from the ring put back,
// then seven frames run again, as a peer's late input makes a match do
// within one 60 Hz frame. Read "rollback_ms",
// the median of 20 rollbacks (the emulation thread's CPU time from the load
// to the seventh frame's end; target under 8 ms), and "load_ms", the
// snapshot's load alone; "steady_ms" times seven frames run on without a
// load, and "first_ms" the same seven frames' first run after the snapshot,
// so that what a rollback adds to the frames shows. Idle skipping is
// off (/idle:0) as it is while netplay runs; /idle:1 shows what it would
// give.
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bench_machine.h"
#include "cdrom/cdrom_load_accel.h"
#include "core/irq_state_sections.h"
#include "core/scheduler.h"
#include "net/session/rollback/netplay_digest.h"

namespace bench_netplay_rollback_frames {

constexpr uint64_t kWarmFrames = 30;
constexpr uint32_t kRollbackFrames = 7, kRollbacks = 20;
const char* const kPrograms[] = {"frame_bench", "irq_frame_bench", "pad_game", "gpu_wait", "cd_wait", "timer_wait"};

uint64_t thread_ns() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return uint64_t(ts.tv_sec) * 1000000000ull + uint64_t(ts.tv_nsec);
}

struct Probe {
    rbe_snap_ring* ring = nullptr;
    uint64_t frames = 0;
    uint64_t since_load = 0;  // frames run since the last load; 0: none yet
    uint64_t t0 = 0;
    uint64_t steady_t0 = 0;
    double first_ns = 0;
    std::vector<double> rollback_ns, load_ns, steady_ns;
};
Probe s_probe;

// After each frame: once warm, seven-frame windows timed without a load,
// then the snapshot, then every seven frames a load of it, timed until the
// seventh frame after it ends.
int frame_hook(CPUState* cpu, uint32_t) {
    Probe& p = s_probe;
    if (++p.frames < kWarmFrames) return 0;
    const uint64_t steady_end = kWarmFrames + uint64_t(kRollbacks) * kRollbackFrames;
    if (p.frames < steady_end) {
        if ((p.frames - kWarmFrames) % kRollbackFrames) return 0;
        const uint64_t now = thread_ns();
        if (p.steady_t0) p.steady_ns.push_back(double(now - p.steady_t0));
        p.steady_t0 = now;
        return 0;
    }
    if (p.frames == steady_end) {
        p.steady_ns.push_back(double(thread_ns() - p.steady_t0));
        netplay_snap_ring_save(p.ring, 1, cpu, 0, 0);
        p.since_load = 1;
        p.t0 = thread_ns();
        return 0;
    }
    if (++p.since_load <= kRollbackFrames) return 0;
    if (p.t0 && p.first_ns == 0) p.first_ns = double(thread_ns() - p.t0);
    else if (p.t0) p.rollback_ns.push_back(double(thread_ns() - p.t0));
    if (p.rollback_ns.size() == kRollbacks) {
        p.t0 = 0;
        return 0;
    }
    p.t0 = thread_ns();
    if (!netplay_snap_ring_load(p.ring, 1, cpu, 0, 0)) return 0;
    // What the rollback's own resynchronisation adds after the load.
    psx_cycles_resync_after_restore();
    interrupts_resync_after_restore();
    cdrom_resync_deadlines_after_restore();
    p.load_ns.push_back(double(thread_ns() - p.t0));
    p.since_load = 1;
    return 1;
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void rollback_frames(benchmark::State& st) {
    const std::string exe = std::string(KX_GUEST_EXE_DIR) + "/" + kPrograms[st.range(0)] + ".exe";
    if (!KX_GUEST_EXE_DIR[0]) return st.SkipWithError("the guest programs were not built (no MIPS cross compiler)");
    for (auto _ : st) {
        CPUState cpu{};
        if (!kx_bench_guest_boot(exe.c_str(), &cpu)) return st.SkipWithError("the guest program did not boot");
        g_idle_skip_enabled = int(st.range(1));
        s_probe = Probe{};
        s_probe.ring = rbe_snap_ring_create(kRbeSnapRingDefaultDepth);
        const uint64_t frames = kWarmFrames + uint64_t(2 * kRollbacks + 1) * kRollbackFrames + 1;
        const bool ran = kx_bench_guest_run(&cpu, frames, frame_hook);
        rbe_snap_ring_destroy(s_probe.ring);
        if (!ran || s_probe.rollback_ns.size() < kRollbacks) return st.SkipWithError("the guest stopped");
        st.SetIterationTime(median(s_probe.rollback_ns) / 1e9);
    }
    st.SetLabel(kPrograms[st.range(0)]);
    st.counters["rollback_ms"] = median(s_probe.rollback_ns) / 1e6;
    st.counters["load_ms"] = median(s_probe.load_ns) / 1e6;
    st.counters["steady_ms"] = median(s_probe.steady_ns) / 1e6;
    st.counters["first_ms"] = s_probe.first_ns / 1e6;
}
BENCHMARK(rollback_frames)
    ->Name("netplay_rollback_7_frames")
    ->ArgsProduct({{0, 1, 2, 3, 4, 5}, {0, 1}})
    ->ArgNames({"program", "idle"})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace bench_netplay_rollback_frames
