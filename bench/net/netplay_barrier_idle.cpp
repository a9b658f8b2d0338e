// What every pump of a running match pays for the coordinated save and load
// and for the content agreement when neither has anything to do: no request,
// cards agreed, the content agreed and every peer past the announcements'
// last tick. Read the time per step; allocs_per_step must be 0, since the
// pump runs on the emulation thread several times a frame.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>

#include "alloc_count.h"
#include "net/bench_net_session.h"
#include "net/session/netplay_internal.h"
#include "net/transport/rnet_input.h"
#include "net/transport/rnet_session.h"


namespace bench_netplay_barrier_idle {


// A running two-seat match as the host, at tick 200 with the peer's inputs
// up to tick 205, with its content and cards agreed.
class IdleMatch {
public:
    IdleMatch() {
        session_ = bench_net::two_seat_session(0, 2, 1);
        session_->link_state = RNET_LINK_RUNNING;
        session_->sim_tick = 200;
        for (uint32_t t = 190; t <= 205; ++t) {
            rnet_input_frame f{};
            f.tick = t;
            f.valid = 1;
            rnet_ring_store(&session_->rings[2], &f);
        }
        g_np = PsxNetplayMatch{};
        g_np.session = session_;
        g_np.active = 1;
        g_np.seat_count = 2;
        g_np.barrier.cards_agreed = 1;
        g_np.barrier.guest_card_settled = 1;
        g_np_side = NetplaySideState{};
        NetplayContentAgreement& ca = g_np_side.content;
        ca.on = 1;
        ca.own_seat = 0;
        ca.expected_mask = 3;
        ca.agreed_mask = 3;
        ca.complete_mask = 2;
    }
    ~IdleMatch() {
        g_np = PsxNetplayMatch{};
        g_np_side = NetplaySideState{};
        rnet_session_destroy(session_);
    }
    IdleMatch(const IdleMatch&) = delete;
    IdleMatch& operator=(const IdleMatch&) = delete;

private:
    rnet_session* session_;
};

// Runs step in the timed loop, counting the allocations it makes.
template <typename Step>
void run_counted(benchmark::State& state, Step step) {
    for (int i = 0; i < 1000; ++i) step();
    const int64_t before = bench_alloc_count();
    for (auto _ : state) step();
    const int64_t allocs = bench_alloc_count() - before;
    state.counters["allocs_per_step"] =
        before >= 0 ? benchmark::Counter(double(allocs), benchmark::Counter::kAvgIterations) : benchmark::Counter(-1);
}

void BM_BarrierIdleStep(benchmark::State& state) {
    const IdleMatch match;
    run_counted(state, [] { np_pump_barrier(); });
    if (g_np.barrier.state != kNpBarrierNone) state.SkipWithError("the barrier left its idle state");
}
BENCHMARK(BM_BarrierIdleStep);

void BM_ContentAgreedStep(benchmark::State& state) {
    const IdleMatch match;
    if (!np_content_agreed()) state.SkipWithError("the content does not agree");
    run_counted(state, [] { np_content_exchange(); });
    if (g_np_side.last_announce_ms != 0) state.SkipWithError("a settled agreement still announced");
}
BENCHMARK(BM_ContentAgreedStep);

}  // namespace bench_netplay_barrier_idle
