// What the pad traces cost the per-tick pad and frame paths: apply_pad_slot
// (one seat's pad into its port) and psx_netplay_finish_frame (an admitted
// lockstep tick), on a session record set up by hand, with every trace off
// (trace:0) and with PSX_RB_PAD_TRACE=1 (trace:1). The pad holds steady, so
// no edge is logged: read the time per call; a trace that is off must cost
// one flag test. Figures here (default build type, core 2, median of three):
// apply_pad_slot 70 ns off, 78 ns with the pad trace on (the serial-port
// memory is kept); finish_frame 20 ns off, 19 ns on.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>

#include "devices/sio.h"
#include "net/netplay_services.h"
#include "net/session/netplay_internal.h"
#include "net/session/netplay_traces.h"

namespace bench_netplay_pad_trace {

struct Match {
    std::unique_ptr<rnet_session> session = std::make_unique<rnet_session>();
    CPUState* saved_cpu = g_np.cpu;

    explicit Match(bool trace) {
        if (trace)
            setenv("PSX_RB_PAD_TRACE", "1", 1);
        else
            unsetenv("PSX_RB_PAD_TRACE");
        np_traces_test_reset();
        np_pad_diag_enabled();
        sio_init();
        session->link_state = RNET_LINK_RUNNING;
        session->sim_tick = 100;
        g_np = PsxNetplayMatch{};
        g_np.session = session.get();
        g_np.active = 1;
        g_np.seat_count = 2;
        g_np_side = NetplaySideState{};
        for (int& p : g_np_side.port_map) p = -1;
    }
    ~Match() {
        g_np = PsxNetplayMatch{};
        g_np.cpu = saved_cpu;
        g_np_side = NetplaySideState{};
        unsetenv("PSX_RB_PAD_TRACE");
        np_traces_test_reset();
    }
};

void BM_ApplyPadSlot(benchmark::State& state) {
    Match m(state.range(0) != 0);
    PsxNetPad pad{};
    pad.present = 1;
    pad.buttons = 0xFFF7;
    for (auto _ : state) {
        apply_pad_slot(1, &pad);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ApplyPadSlot)->ArgName("trace")->Arg(0)->Arg(1);

void BM_FinishFrame(benchmark::State& state) {
    Match m(state.range(0) != 0);
    for (auto _ : state) {
        g_np.admitted = 1;
        psx_netplay_finish_frame();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FinishFrame)->ArgName("trace")->Arg(0)->Arg(1);

}  // namespace bench_netplay_pad_trace
