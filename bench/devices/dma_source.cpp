// The reference DMA machine's serving cost: guest time run through the
// 128-cycle grid with no model, with each model alone (a slot kept armed)
// and with all of them, reported as guest seconds per host second.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "bench_machine.h"
#include "core/device_regs.h"
#include "devices/dma.h"
#include "devices/mdec.h"
#include "devices/spu.h"
#include "exec/abi/cpu_state.h"
#include "exec/dma_source.h"

namespace {

constexpr double kCpuHz = 33868800.0;
constexpr uint32_t kChcr = 0x1F801088u, kMadr = 0x1F801080u, kBcr = 0x1F801084u, kDpcr = 0x1F8010F0u;

enum Models : int { kNone = 0, kCd = 1, kOtc = 2, kSpu = 4, kMdec = 8, kAll = 15 };

void start(int ch, uint32_t madr, uint32_t bcr, uint32_t chcr) {
    dma_write(kMadr + 0x10u * ch, madr);
    dma_write(kBcr + 0x10u * ch, bcr);
    dma_write(kChcr + 0x10u * ch, chcr);
}

void select(int models) {
    static bool booted = false;
    if (!booted) booted = kx_bench_boot_blank_bios("dma-source");
    for (const char* v : {"PSX_GPU_DMA_MODEL", "PSX_CD_DMA_MODEL", "PSX_INPUT_ROUTE_DMA_MODEL",
                          "PSX_MDEC_SOURCE_MODEL", "PSX_INPUT_ROUTE_FILE"})
        unsetenv(v);
    if (models) setenv("PSX_INPUT_ROUTE_FILE", "/tmp/route", 1);
    if (models & kCd) setenv("PSX_CD_DMA_MODEL", "octoshock-2.2.2", 1);
    if (models & kOtc) setenv("PSX_INPUT_ROUTE_DMA_MODEL", "octoshock-2.2.2-otc", 1);
    if (models & kSpu) setenv("PSX_GPU_DMA_MODEL", "octoshock-2.2.2-vram-upload", 1);
    if (models & kMdec) setenv("PSX_MDEC_SOURCE_MODEL", "octoshock-2.3", 1);
    mdec_init();
    spu_init();
    dma_init();
    dma_write(kDpcr, 0x0FEDCBA9u);
    mdec_write(0x1F801824u, 0x60000000u);
}

// Keeps one slot per model armed: long CD and SPU transfers that never hold
// the CPU, an ordering-table clear waiting for its trigger, MDEC output
// waiting for data.
void arm(int models) {
    const uint32_t busy = dma_channels_busy_mask();
    if ((models & kCd) && !(busy & 8u)) start(3, 0x10000, 0xFFFF, 0x01000100u);
    if ((models & kSpu) && !(busy & 16u)) start(4, 0x20000, 0xFFFF, 0x01000101u);
    if ((models & kOtc) && !(busy & 64u)) start(6, 0x30000, 0x100, 0x01000002u);
    if ((models & kMdec) && !(busy & 2u)) start(1, 0x40000, (16u << 16) | 32u, 0x01000200u);
}

void BM_ServeGrid(benchmark::State& st) {
    const int models = int(st.range(0));
    select(models);
    uint64_t cycles = 0;
    for (auto _ : st) {
        for (int i = 0; i < 1024; ++i) {
            arm(models);
            psx_cycle_count += 128;
            dma_advance(128);
            dma_source_gpu_service_at(psx_cycle_count);
        }
        cycles += 1024 * 128;
    }
    st.counters["guest_s_per_host_s"] = benchmark::Counter(double(cycles) / kCpuHz, benchmark::Counter::kIsRate);
    select(kNone);
}

BENCHMARK(BM_ServeGrid)->ArgName("models")->Arg(kNone)->Arg(kCd)->Arg(kOtc)->Arg(kSpu)->Arg(kMdec)->Arg(kAll);

}  // namespace
