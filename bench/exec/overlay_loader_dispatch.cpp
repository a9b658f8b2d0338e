// Overlay dispatch as the dirty-RAM dispatcher pays for it. Read the time per
// iteration: CachedMiss (a target no library covers, answered from the miss
// cache) should stay under 25 ns; ValidNoop (a valid candidate whose pages
// were not written, running a native function that does nothing) under
// 100 ns; Revalidate adds a store into the candidate's 4 KiB range before
// each dispatch, so every call recomputes the CRC and the delay-slot scan.
// Rescan1000 times a rescan of a cache of 1,000 fixture libraries.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench_machine.h"
#include "core/checksum.h"
#include "core/code_pages.h"
#include "core/exec_services.h"
#include "exec/abi/psx_abi.h"
#include "exec/overlay_dispatch.h"
#include "exec/overlay_loader.h"

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kNoop = 0x80100200u;
constexpr uint32_t kNoopLen = 0x1000u;  // one page: jr ra, nop, then nops
constexpr uint32_t kMissPc = 0x80180000u;
constexpr uint32_t kConfigHash = 0x12345678u;

struct Cache {
    fs::path root;
    ~Cache() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

fs::path tier_folder(const fs::path& root) {
    char last[64];
    std::snprintf(last, sizeof last, "cg19_68ad6057_gc%08x_f0", kConfigHash);
    return root / "BENCH" / "gcc" / overlay_loader_arch_abi() / last;
}

std::string fixture() { return std::string(KX_OVERLAY_FIXTURE_DIR) + "/overlay_ok.so"; }

// The fixture library is built with the tests; without it nothing runs.
bool skip_without_fixture(benchmark::State& state) {
    if (fs::exists(fixture())) return false;
    state.SkipWithError("the overlay fixture library is not built (KX_BUILD_TESTS off)");
    return true;
}

void add_library(const fs::path& folder, const std::string& name, const std::string& manifest) {
    fs::copy_file(fixture(), folder / name,
                  fs::copy_options::overwrite_existing);
    std::ofstream(folder / fs::path(name).replace_extension(".ranges")) << manifest;
}

std::string noop_manifest() {
    char m[96];
    const uint32_t crc = crc32_compute(g_psx_ram + (kNoop & g_psx_ram_mask), kNoopLen);
    std::snprintf(m, sizeof m, "F %08X %08X\nR %08X %X\n", kNoop, crc, kNoop, kNoopLen);
    return m;
}

// A booted machine, the no-op function in RAM and a cache with its library
// plus `extra` more libraries; the loader initialised over it.
CPUState& machine(Cache& cache, int extra) {
    static CPUState cpu{};
    if (!kx_bench_boot_blank_bios("overlay")) std::abort();
    dirty_ram_reset_for_boot();
    memory_attach_cpu(&cpu);
    overlay_loader_reset_for_tests();
    psx_write_word(kNoop, 0x03E00008u);  // jr ra
    for (uint32_t a = kNoop + 4; a < kNoop + kNoopLen; a += 4) psx_write_word(a, 0);
    cache.root = fs::temp_directory_path() / ("kx-bench-overlay-" + std::to_string(::getpid()));
    const fs::path folder = tier_folder(cache.root);
    fs::create_directories(folder);
    add_library(folder, "80100000_00000001.so", noop_manifest());
    for (int i = 0; i < extra; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "80200000_%08X.so", i + 2);
        add_library(folder, name, noop_manifest());
    }
    overlay_loader_init(cache.root.c_str(), "BENCH", kConfigHash);
    return cpu;
}

void BM_CachedMiss(benchmark::State& state) {
    if (skip_without_fixture(state)) return;
    Cache cache;
    CPUState& cpu = machine(cache, 0);
    overlay_loader_dispatch(&cpu, kMissPc);
    for (auto _ : state) benchmark::DoNotOptimize(overlay_loader_dispatch(&cpu, kMissPc));
}
BENCHMARK(BM_CachedMiss);

// The machine with the no-op function's library loaded by a first dispatch;
// null (the benchmark skipped) when that fails.
CPUState* loaded_noop(benchmark::State& state, Cache& cache) {
    if (skip_without_fixture(state)) return nullptr;
    CPUState& cpu = machine(cache, 0);
    if (overlay_loader_dispatch(&cpu, kNoop)) return &cpu;
    state.SkipWithError("the fixture library did not load");
    return nullptr;
}

void BM_ValidNoop(benchmark::State& state) {
    Cache cache;
    CPUState* cpu = loaded_noop(state, cache);
    if (!cpu) return;
    for (auto _ : state) benchmark::DoNotOptimize(overlay_loader_dispatch(cpu, kNoop));
}
BENCHMARK(BM_ValidNoop);

void BM_Revalidate(benchmark::State& state) {
    Cache cache;
    CPUState* cpu = loaded_noop(state, cache);
    if (!cpu) return;
    for (auto _ : state) {
        psx_write_word(kNoop + 0x800, 0);  // same value: the CRC still matches
        benchmark::DoNotOptimize(overlay_loader_dispatch(cpu, kNoop));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kNoopLen);
}
BENCHMARK(BM_Revalidate);

void BM_Rescan1000(benchmark::State& state) {
    if (skip_without_fixture(state)) return;
    Cache cache;
    machine(cache, 999);
    for (auto _ : state) overlay_loader_rescan();
    state.SetItemsProcessed(int64_t(state.iterations()) * 1000);
}
BENCHMARK(BM_Rescan1000)->Unit(benchmark::kMillisecond);

}  // namespace
