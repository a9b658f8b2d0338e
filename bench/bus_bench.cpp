// Guest bus hot paths: RAM loads and stores with hooks off and with the code
// bookkeeping armed, scratchpad loads and a device register read.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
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
    uint32_t a = 0;
    for (auto _ : st) {
        psx_write_word(0x80010000u + (a & 0xFFFCu), a);
        a += 4;
    }
    dirty_ram_unregister_text_image();
}
BENCHMARK(BM_RamWriteWordBookkeepingArmed);

void BM_ScratchpadReadWord(benchmark::State& st) {
    boot_once();
    uint32_t a = 0;
    for (auto _ : st) {
        benchmark::DoNotOptimize(psx_read_word(0x1F800000u + (a & 0x3FCu)));
        a += 4;
    }
}
BENCHMARK(BM_ScratchpadReadWord);

void BM_DeviceRegisterRead(benchmark::State& st) {
    boot_once();
    for (auto _ : st) benchmark::DoNotOptimize(psx_read_word(0x1F801074u));
}
BENCHMARK(BM_DeviceRegisterRead);

}  // namespace
