// The rollback pump's intake, which runs on every pump pass of a rollback
// match. Read the time per pump:
//  - netplay_rb_intake_idle: every control queue empty, an episode
//    verifying: the cost every pass pays.
//  - netplay_rb_intake_burst/N: N queued copies of each message the peer
//    sends while an episode verifies (RESOLVED, SYNC commits and resent
//    aborts, SEAL_ROWS and BASELINEs of the next episode, resent POSTs of an
//    older tip) taken in one pump; "msgs" is per pump (16 copies fill the
//    32-entry sync queue). The queues are refilled each iteration: subtract
//    netplay_rb_intake_fill/N for the intake alone.
// allocs_per_pump must be 0: the intake never allocates. Measured here
// (taskset -c 2, medians of three): idle 38 ns; burst/16 12.3 us against a
// fill of 10.8 us, so about 1.5 us for 96 messages.
#include <benchmark/benchmark.h>

#include <vector>

#include "alloc_count.h"
#include "bench_net_session.h"
#include "net/session/netplay_internal.h"
#include "net/session/rollback/netplay_rb.h"
#include "net/transport/rnet_session_internal.h"
#include "net/transport/rnet_session_rb.h"

namespace bench_netplay_rb_intake {

constexpr uint32_t kSessionId = 0x1B7A;
constexpr uint32_t kEpoch = 4u << 3;
constexpr uint32_t kLive = 300;

struct Match {
    rnet_session* session = nullptr;
    CPUState cpu{};
    CPUState* cpu_ptr = &cpu;
    uint32_t words[2] = {0x1234u, 0x80010000u};
    PsxNetplayRbBinding binding{};
    std::vector<rnet_msg> burst;  // one of each kind the peer sends

    Match() {
        session = bench_net::two_seat_session(0, 0, kSessionId);
        session->link_state = RNET_LINK_RUNNING;
        g_np = PsxNetplayMatch{};
        g_np.session = session;
        g_np.active = 1;
        g_np.rollback = 1;
        g_np.seat_count = 2;
        g_np.cpu = cpu_ptr;
        g_np_side.peer_seat_mask = 0x2;
        rnet_hc_reset(&g_np.hc);
        rnet_ih_reset(&g_np.history, 2);
        binding.match = &g_np;
        binding.cpu = &g_np.cpu;
        binding.history = &g_np.history;
        binding.hc = &g_np.hc;
        binding.integrity = words;
        binding.seat_count = &g_np.seat_count;
        binding.local_slot = &g_np.local_slot;
        binding.input_delay = &g_np.input_delay;
        bench_net::QuietStderr quiet;
        psx_netplay_rb_bind(&binding);
        psx_netplay_rb_start();
        rnet_session_set_sim_tick(session, kLive);
        rnet_rb_episode_desc d{};
        d.epoch_id = kEpoch;
        d.mismatch_tick = 281;
        d.load_tick = 280;
        d.target_tick = 290;
        d.corrected_slot = 1;
        d.locally_initiated = 1;
        PsxNetplayRb* r = psx_netplay_rb_mut();
        rnet_rb_begin_episode(r->rb, &d);
        rnet_rb_set_phase(r->rb, RNET_RB_VERIFYING);
        r->post.post_sent = true;
        r->post.post_core = 0xC0DE;
        r->aborts.last_peer_abort_epoch = kEpoch - 8;

        uint8_t f[kRnetMaxDatagram];
        rnet_ih_entry rows[kRnetMaxSealRows] = {};
        auto add = [&](int n) {
            rnet_msg m{};
            if (n > 0 && rnet_proto_decode(f, size_t(n), kRnetMagic, &m) == 0) burst.push_back(m);
        };
        add(rnet_proto_encode_rb_resolved(f, sizeof f, kRnetMagic, kSessionId, 1, 288));
        const uint64_t commit = uint64_t(0) | uint64_t(3) << 40;
        add(rnet_proto_encode_rb_sync(f, sizeof f, kRnetMagic, kSessionId, 1, kEpoch - 8, 0, 270, commit));
        const uint64_t abort = uint64_t(0) | uint64_t(2) << 40;
        add(rnet_proto_encode_rb_sync(f, sizeof f, kRnetMagic, kSessionId, 1, kEpoch - 8, 1, 0, abort));
        add(rnet_proto_encode_rb_seal_rows(f, sizeof f, kRnetMagic, kSessionId, 1, kEpoch + 8, 291, 299, 1, rows,
                                           kRnetMaxSealRows));
        add(rnet_proto_encode_rb_baseline(f, sizeof f, kRnetMagic, kSessionId, 1, kEpoch + 8, 291, 0xC0DE, 1,
                                          0xE7));
        add(rnet_proto_encode_rb_post(f, sizeof f, kRnetMagic, kSessionId, 1, kEpoch, 286, 0xC0DE,
                                      uint64_t(1) << 32));
        // Take the first arrivals' log lines outside the timing.
        fill(1);
        psx_netplay_rb_pump();
    }
    ~Match() {
        psx_netplay_rb_shutdown();
        psx_netplay_rb_bind(nullptr);
        g_np = PsxNetplayMatch{};
        g_np_side.peer_seat_mask = 0;
        rnet_session_destroy(session);
    }
    // n copies of each message; the ticks vary so that the session's queues
    // keep each copy rather than folding resends together.
    void fill(int n) {
        for (int i = 0; i < n; ++i)
            for (rnet_msg m : burst) {
                m.arg3 += uint32_t(i);
                m.first_row = uint32_t(i);
                m.tip_tick -= uint32_t(i);
                m.resolved_tick += uint32_t(i);
                rnet_session_impl::rb_receive(session, m);
            }
    }
};

void intake_idle(benchmark::State& st) {
    Match match;
    bench_net::QuietStderr quiet;
    const int64_t warm = bench_alloc_count();
    for (auto _ : st) psx_netplay_rb_pump();
    const double allocs = warm >= 0 ? double(bench_alloc_count() - warm) : -double(st.iterations());
    st.counters["allocs_per_pump"] = benchmark::Counter(allocs, benchmark::Counter::kAvgIterations);
}
BENCHMARK(intake_idle)->Name("netplay_rb_intake_idle");

void intake_burst(benchmark::State& st) {
    Match match;
    bench_net::QuietStderr quiet;
    const int n = int(st.range(0));
    const int64_t warm = bench_alloc_count();
    for (auto _ : st) {
        match.fill(n);
        psx_netplay_rb_pump();
    }
    const double allocs = warm >= 0 ? double(bench_alloc_count() - warm) : -double(st.iterations());
    st.counters["allocs_per_pump"] = benchmark::Counter(allocs, benchmark::Counter::kAvgIterations);
    st.counters["msgs"] = double(n) * double(match.burst.size());
    st.SetItemsProcessed(int64_t(st.iterations()) * n * int64_t(match.burst.size()));
}
BENCHMARK(intake_burst)->Name("netplay_rb_intake_burst")->Arg(1)->Arg(4)->Arg(16);

// The refill alone, to subtract from the burst.
void intake_fill(benchmark::State& st) {
    Match match;
    bench_net::QuietStderr quiet;
    const int n = int(st.range(0));
    for (auto _ : st) {
        match.fill(n);
        rnet_session_impl::rb_queues_reset(match.session);
    }
}
BENCHMARK(intake_fill)->Name("netplay_rb_intake_fill")->Arg(1)->Arg(4)->Arg(16);

}  // namespace bench_netplay_rb_intake
