// Rollback play's per-frame reconciliation and per-tick frame commit. Read:
//  - netplay_reconcile_scan/0: one reconciliation pass over a full history
//    (65 ticks of the remote slot, every entry predicted) while the peer's
//    inputs have not arrived: the steady cost of every frame (target under
//    50 us).
//  - netplay_reconcile_scan/1: the same with every input arrived and equal
//    to its prediction, so each entry goes through the input contract and is
//    promoted; the history is restored before each pass (a 64 KiB copy).
//  - netplay_frame_commit: one frame commit (core digest, hash confirmation,
//    the datagram) on the frame_bench guest; every 32nd tick adds the wide
//    digests.
// allocs_per_pass / allocs_per_tick must be 0.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "alloc_count.h"
#include "bench_machine.h"
#include "net/bench_net_session.h"
#include "net/session/netplay_internal.h"
#include "net/session/rollback/netplay_digest.h"

namespace bench_netplay_reconcile {

constexpr uint32_t kSim = 200;
constexpr uint32_t kScan = 65;

using bench_net::QuietStderr;

rnet_session* rollback_match() {
    rnet_session* s = bench_net::two_seat_session(0, 0, 0x172);
    if (!s) return nullptr;
    s->link_state = RNET_LINK_RUNNING;
    s->sim_tick = kSim;
    g_np = PsxNetplayMatch{};
    g_np.session = s;
    g_np.active = 1;
    g_np.rollback = 1;
    g_np.seat_count = 2;
    g_np.local_slot = 0;
    rnet_hc_reset(&g_np.hc);
    rnet_ih_reset(&g_np.history, 2);
    return s;
}

void end_match(rnet_session* s) {
    g_np = PsxNetplayMatch{};
    rnet_session_destroy(s);
}

void reconcile_scan(benchmark::State& st) {
    rnet_session* s = rollback_match();
    if (!s) {
        st.SkipWithError("no session");
        return;
    }
    const bool arrived = st.range(0) == 1;
    PsxNetPad pad{};
    pad.buttons = 0xFFEF;
    pad.present = 1;
    for (uint32_t t = kSim - kScan + 1; t <= kSim; ++t) {
        rnet_ih_entry e{};
        netplay_ih_pad_to_frame(&pad, t, 1, &e);
        rnet_ih_put(&g_np.history, 1, &e);
        if (arrived) {
            rnet_input_frame f{};
            f.tick = t;
            f.valid = 1;
            f.length = sizeof pad;
            std::memcpy(f.payload, &pad, sizeof pad);
            rnet_ring_store(&s->rings[2], &f);
        }
    }
    static rnet_ih saved;
    saved = g_np.history;
    np_reconcile_reset();
    const QuietStderr quiet;
    np_rollback_reconcile_wire();  // the switch's first reading prints once
    g_np.history = saved;
    const int64_t before = bench_alloc_count();
    int64_t passes = 0;
    for (auto _ : st) {
        if (arrived) g_np.history = saved;
        np_rollback_reconcile_wire();
        ++passes;
    }
    const int64_t after = bench_alloc_count();
    st.counters["allocs_per_pass"] = before < 0 ? -1.0 : double(after - before) / double(passes ? passes : 1);
    end_match(s);
}
BENCHMARK(reconcile_scan)->Name("netplay_reconcile_scan")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void frame_commit(benchmark::State& st) {
    if (!KX_FRAME_BENCH_EXE[0]) {
        st.SkipWithError("frame_bench.exe was not built (no MIPS cross compiler)");
        return;
    }
    static CPUState cpu{};
    if (!kx_bench_guest_boot(KX_FRAME_BENCH_EXE, &cpu) || !kx_bench_guest_run(&cpu, 30, nullptr)) {
        st.SkipWithError("frame_bench did not run");
        return;
    }
    rnet_session* s = rollback_match();
    if (!s) {
        st.SkipWithError("no session");
        return;
    }
    g_np.cpu = &cpu;
    np_frame_commit_reset();
    const QuietStderr quiet;
    uint32_t tick = 1;
    np_emit_frame_commit(tick++);
    const int64_t before = bench_alloc_count();
    for (auto _ : st) {
        s->sim_tick = tick;
        np_emit_frame_commit(tick++);
    }
    const int64_t after = bench_alloc_count();
    st.counters["allocs_per_tick"] = before < 0 ? -1.0 : double(after - before) / double(tick - 2 ? tick - 2 : 1);
    end_match(s);
}
BENCHMARK(frame_commit)->Name("netplay_frame_commit")->Unit(benchmark::kMillisecond);

}  // namespace bench_netplay_reconcile
