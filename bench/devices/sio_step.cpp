// Serial-port cost per scheduler step: the deadline query and the advance
// with the port idle (must return at once), and during a pad-poll burst.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "devices/sio.h"

namespace {

constexpr uint32_t kData = 0x1F801040u, kCtrl = 0x1F80104Au;

void fresh() {
    for (const char* v : {"PSX_INPUT_ROUTE_PAD_COMMAND_MODEL", "PSX_INPUT_ROUTE_MODE_MODEL",
                          "PSX_INPUT_ROUTE_CARD_MODEL", "PSX_INPUT_ROUTE_PAD_ACK_MODEL", "PSX_SIO_PAD_SYNC_RX"})
        unsetenv(v);
    sio_init();
    sio_set_pad_connected(0, 1);
}

void BM_StepIdle(benchmark::State& st) {
    fresh();
    for (auto _ : st) {
        benchmark::DoNotOptimize(sio_cycles_to_irq(0xFFFFFFFFu));
        sio_advance(64);
    }
}
BENCHMARK(BM_StepIdle);

// A whole analog-pad poll driven the way the scheduler does: step to each
// deadline, acknowledge, send the next byte.
void BM_PadPollBurst(benchmark::State& st) {
    fresh();
    sio_set_pad_analog(0, 1, 0x80, 0x80, 0x80, 0x80);
    static const uint8_t tx[9] = {0x01, 0x42, 0, 0, 0, 0, 0, 0, 0};
    uint64_t steps = 0;
    for (auto _ : st) {
        sio_write(kCtrl, 0x1003);
        for (uint8_t b : tx) {
            sio_write(kData, b);
            for (uint32_t d; (d = sio_cycles_to_irq(0xFFFFFFFFu)) != 0xFFFFFFFFu; ++steps) sio_advance(d);
            benchmark::DoNotOptimize(sio_read(kData));
            sio_write(kCtrl, 0x1013);
        }
        sio_write(kCtrl, 0);
    }
    st.counters["steps/poll"] = benchmark::Counter(double(steps), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_PadPollBurst);

}  // namespace
