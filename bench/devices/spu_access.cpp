// SPU register access: every write pays the render clock's check and an
// audio trace event; every 768 cycles one frame is rendered and queued.
#include "devices/spu.h"
#include "exec/abi/cpu_state.h"

#include <benchmark/benchmark.h>

#include <cstdint>

namespace {

// Below one frame's worth of cycles: the check alone.
void BM_SpuCatchUpIdle(benchmark::State& state) {
    psx_cycle_count = 1000;
    spu_init();
    for (auto _ : state) {
        spu_catch_up();
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_SpuCatchUpIdle);

// A register write that renders nothing: catch-up check, trace event, store.
void BM_SpuWritePitch(benchmark::State& state) {
    psx_cycle_count = 1000;
    spu_init();
    uint16_t v = 0;
    for (auto _ : state) spu_write(0x1F801C04, v++);
}
BENCHMARK(BM_SpuWritePitch);

// Writes spaced like a busy sound driver: one frame rendered and queued every
// 16 writes (48 cycles apart).
void BM_SpuWriteWithRendering(benchmark::State& state) {
    psx_cycle_count = 1000;
    spu_init();
    spu_write(0x1F801DAA, 0xC000);
    uint16_t v = 0;
    for (auto _ : state) {
        psx_cycle_count += 48;
        spu_write(0x1F801C04, v++);
        if (spu_output_available() > 8192) spu_output_flush();
    }
}
BENCHMARK(BM_SpuWriteWithRendering);

}  // namespace
