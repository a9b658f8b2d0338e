// The pacing scheduler's per-tick work in a rollback match: one
// pre-admission and, for a remote input that is late, the miss decision
// (first a wait within the grace, then, 10 ms later, the invention), then the
// post-admission. The clock moves 16 ms a tick, so the periodic lines print
// at their real rate (into /dev/null here). Read the time per tick;
// allocs_per_tick must be 0: the scheduler runs on the emulation thread
// between frames and must never reach the allocator.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "alloc_count.h"
#include "net/bench_net_session.h"
#include "net/transport/rnet_sched.h"
#include "net/transport/rnet_session.h"

namespace bench_pacing_scheduler {

uint32_t s_now = 100000;


using bench_net::QuietStderr;

void BM_SchedulerPerTick(benchmark::State& state) {
    rnet_session* session = bench_net::two_seat_session(0, 3, 1);
    int32_t delay = 3, window = 8, slot = 0;
    rnet_sched_binding b{};
    b.session = &session;
    b.input_delay = &delay;
    b.prediction_window = &window;
    b.local_slot = &slot;
    b.gates.now_ms = [](void*) { return s_now; };
    b.gates.rtt_ms = [](void*) { return uint32_t(10); };
    rnet_sched_bind(&b);

    const QuietStderr quiet;
    uint32_t sim = 100;
    const int late_every = int(state.range(0));
    auto tick = [&](int i) {
        s_now += 16;
        rnet_session_stats st{};
        const bool late = late_every && i % late_every == 0;
        st.remote_tip = late ? sim - 1 : sim + 2;
        st.remote_lead = int32_t(st.remote_tip - sim);
        int held = rnet_sched_pre_admit(sim, sim, &st);
        int invented = 0;
        if (!held && late) {
            const char* why = nullptr;
            if (rnet_sched_on_remote_miss(1, sim, sim, &st, window, &why)) {
                s_now += 10;
                invented = rnet_sched_on_remote_miss(1, sim, sim, &st, window, &why) == 0;
            }
        } else if (!held) {
            rnet_sched_note_remote_hit();
        }
        rnet_sched_post_admit(invented);
        ++sim;
    };
    // Warm-up: the switches, the first lines and stdio's buffers.
    for (int i = 0; i < 4000; ++i) tick(i);
    const int64_t before = bench_alloc_count();
    int i = 0;
    for (auto _ : state) tick(++i);
    const int64_t allocs = bench_alloc_count() - before;
    state.counters["allocs_per_tick"] =
        before >= 0 ? benchmark::Counter(double(allocs), benchmark::Counter::kAvgIterations) : benchmark::Counter(-1);
    rnet_sched_bind(nullptr);
    rnet_session_destroy(session);
}
// 0: every input on time; 4: every fourth tick's remote input is late.
BENCHMARK(BM_SchedulerPerTick)->Arg(0)->Arg(4);

}  // namespace bench_pacing_scheduler
