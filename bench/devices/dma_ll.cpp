// DMA hot paths: the GPU linked-list walk over a 100,000-word ordering table
// with a GPU that drops every word (the walker alone, and the DMA's own
// callbacks reading guest RAM), and the device-service cost while DMA is idle.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench_machine.h"
#include "core/memory.h"
#include "core/scheduler.h"
#include "core/device_regs.h"
#include "devices/dma.h"

namespace {

constexpr uint32_t kListWords = 100000;
constexpr uint32_t kNodePayload = 15;  // 16 words a node with its header
constexpr uint32_t kListBase = 0x10000;

void boot_once() {
    static bool done = false;
    if (done) return;
    kx_bench_boot_blank_bios("dma");
    done = true;
}

// Lays the list out in guest RAM: nodes of 15 payload words, back to back.
void lay_out_list() {
    uint8_t* ram = memory_get_ram_ptr();
    const uint32_t nodes = kListWords / (kNodePayload + 1);
    for (uint32_t n = 0; n < nodes; ++n) {
        const uint32_t a = kListBase + n * (kNodePayload + 1) * 4;
        const uint32_t next = n + 1 == nodes ? 0xFFFFFFu : a + (kNodePayload + 1) * 4;
        const uint32_t header = (kNodePayload << 24) | next;
        std::memcpy(ram + a, &header, 4);
        for (uint32_t i = 0; i < kNodePayload; ++i) {
            const uint32_t w = 0xE1000000u | i;
            std::memcpy(ram + a + 4 + 4 * i, &w, 4);
        }
    }
}

uint32_t ram_read(void*, uint32_t a) {
    uint32_t v;
    std::memcpy(&v, memory_get_ram_ptr() + (a & 0x1FFFFCu), 4);
    return v;
}
void sink(void* ctx, uint32_t, uint32_t w) { *static_cast<uint32_t*>(ctx) ^= w; }

// The walker machine alone, reading RAM directly.
void BM_WalkerOrderingTable100k(benchmark::State& st) {
    boot_once();
    lay_out_list();
    const GpuLinkedListOps ops = {nullptr, ram_read, nullptr, nullptr, sink, nullptr};
    uint32_t acc = 0;
    for (auto _ : st) {
        GpuLinkedListWalker w;
        dma_gpu_ll_start(&w, kListBase, 0x40000);
        while (w.active) dma_gpu_ll_advance(&w, 0xFFFFFFFFu, &ops, &acc);
    }
    benchmark::DoNotOptimize(acc);
    st.SetItemsProcessed(int64_t(st.iterations()) * kListWords);
}
BENCHMARK(BM_WalkerOrderingTable100k);

void null_source(uint32_t) {}
void null_gp0(uint32_t) {}
int always_space() { return 1; }
uint32_t no_event() { return 0xFFFFFFFFu; }

// The DMA's callbacks (address resolve, guest reads, GPU node notes) with a
// GPU that drops the words, one cycle step at a time as the scheduler drives it.
void BM_DmaLinkedListOrderingTable100k(benchmark::State& st) {
    boot_once();
    lay_out_list();
    DmaDeviceEnds ends = *dma_default_device_ends();
    ends.gpu_set_gp0_source = null_source;
    ends.gpu_write_gp0 = null_gp0;
    ends.gpu_queue_has_space = always_space;
    ends.gpu_queue_cycles_to_event = no_event;
    dma_set_device_ends(&ends);
    for (auto _ : st) {
        GpuLinkedListWalker w;
        dma_gpu_ll_start(&w, kListBase, 0x40000);
        while (w.active) dma_gpu_ll_advance(&w, dma_gpu_ll_cycles_to_event(&w), &gpu_ll_ops, nullptr);
    }
    dma_set_device_ends(nullptr);
    st.SetItemsProcessed(int64_t(st.iterations()) * kListWords);
}
BENCHMARK(BM_DmaLinkedListOrderingTable100k);

// DMA's share of one frame of device services with nothing in flight: an
// NTSC frame at the longest service span is 35 services.
void BM_DmaIdleServicePerFrame(benchmark::State& st) {
    boot_once();
    dma_init();
    uint32_t acc = 0;
    for (auto _ : st) {
        for (int i = 0; i < 35; ++i) {
            dma_advance(16384);
            acc += dma_cycles_to_internal_event();
            acc += dma_cycles_to_irq(0xFFFFFFFFu);
        }
    }
    benchmark::DoNotOptimize(acc);
}
BENCHMARK(BM_DmaIdleServicePerFrame);

}  // namespace
