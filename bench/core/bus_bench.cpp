// Guest bus hot paths: RAM loads and stores with hooks off and with the code
// bookkeeping armed, scratchpad loads and a device register read.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench_machine.h"
#include "core/memory.h"
#include "core/scheduler.h"
#include "core/exec_services.h"

namespace {

void boot_once() {
    static bool done = false;
    if (done) return;
    kx_bench_boot_bios("bus", true);
    done = true;
}

void BM_RamReadWord(benchmark::State& st) {
    boot_once();
    uint32_t a = 0;
    for (auto _ : st) {
        benchmark::DoNotOptimize(psx_read_word(0x80010000u + (a & 0xFFFCu)));
        a += 4;
    }
}
BENCHMARK(BM_RamReadWord);

void BM_RamWriteWord(benchmark::State& st) {
    boot_once();
    uint32_t a = 0;
    for (auto _ : st) {
        psx_write_word(0x80010000u + (a & 0xFFFCu), a);
        a += 4;
    }
}
BENCHMARK(BM_RamWriteWord);

void BM_RamWriteWordBookkeepingArmed(benchmark::State& st) {
    boot_once();
    static std::vector<uint8_t> image(0x10000, 0);
    dirty_ram_register_text_image(0x10000, image.data(), 0x10000);
    for (uint32_t page = 0x100; page < 0x140; ++page) {
        g_dirty_ram_exec_page_bitmap[page >> 5] |= 1u << (page & 31);
        g_overlay_code_page_bitmap[page >> 5] |= 1u << (page & 31);
    }
    psx_full_store_pages_refresh();
    uint32_t a = 0;
    for (auto _ : st) {
        psx_write_word(0x80010000u + (a & 0xFFFCu), a);
        a += 4;
    }
    dirty_ram_unregister_text_image();
}
BENCHMARK(BM_RamWriteWordBookkeepingArmed);

// Stores into text-image pages that still match the image: each one is
// compared with the image's bytes.
void BM_RamWriteWordTextPageUnchanged(benchmark::State& st) {
    boot_once();
    static std::vector<uint8_t> image(0x10000, 0);
    std::memset(memory_get_ram_ptr() + 0x10000, 0, 0x10000);
    dirty_ram_register_text_image(0x10000, image.data(), 0x10000);
    uint32_t a = 0;
    for (auto _ : st) {
        psx_write_word(0x80010000u + (a & 0xFFFCu), 0);
        a += 4;
    }
    dirty_ram_unregister_text_image();
}
BENCHMARK(BM_RamWriteWordTextPageUnchanged);

// Loads and stores while a data shard records one call; items/s is the
// recording throughput in accesses a second.
void shard_recording(benchmark::State& st, bool store) {
    boot_once();
    CPUState cpu{};
    cpu.gpr[29] = 0x801FFF00u;
    cpu.gpr[31] = 0x80031000u;
    ds_set_enabled(1);
    psx_datashard_enter(&cpu, 0x80030000u);
    uint32_t a = 0;
    for (auto _ : st) {
        uint32_t addr = 0x80010000u + (a & 0xFFFCu);
        if (store) psx_write_word(addr, a);
        else benchmark::DoNotOptimize(psx_read_word(addr));
        a += 4;
    }
    st.SetItemsProcessed(st.iterations());
    psx_datashard_ret(&cpu);
    ds_reset();
}
void BM_RamReadWordShardRecording(benchmark::State& st) { shard_recording(st, false); }
void BM_RamWriteWordShardRecording(benchmark::State& st) { shard_recording(st, true); }
BENCHMARK(BM_RamReadWordShardRecording);
BENCHMARK(BM_RamWriteWordShardRecording);

void BM_ScratchpadReadWord(benchmark::State& st) {
    boot_once();
    uint32_t a = 0;
    for (auto _ : st) {
        benchmark::DoNotOptimize(psx_read_word(0x1F800000u + (a & 0x3FCu)));
        a += 4;
    }
}
BENCHMARK(BM_ScratchpadReadWord);

// I_MASK (changes only at events) and root counter 0 (moves with the
// cycle), read every four cycles as a polling loop reads them.
void BM_DeviceRegisterRead(benchmark::State& st) {
    boot_once();
    const uint32_t addr = uint32_t(st.range(0));
    st.SetLabel(addr == 0x1F801074u ? "I_MASK" : "root counter 0");
    for (auto _ : st) {
        psx_cyc_batch_charge(4);
        benchmark::DoNotOptimize(psx_read_word(addr));
    }
}
BENCHMARK(BM_DeviceRegisterRead)->Arg(0x1F801074)->Arg(0x1F801100);

}  // namespace
