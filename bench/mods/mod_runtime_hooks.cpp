// The mod runtime's per-call hooks: the dispatch note every guest function
// call makes (no plan, and after the entry point), and the plan laid over each
// disc sector read with 0, 1 and 10,000 indexed writes.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cdrom/mod_disc_view.h"
#include "mods/mod_machine_hooks.h"
#include "mods/mod_machine_hooks.h"
#include "mods/mod_runtime.h"
#include "mods/mod_session.h"
#include "mods/runtime/mod_runtime_state.h"

namespace {

using namespace KestrixV4;
constexpr uint32_t kEntry = 0x80010000u;

// Opens the runtime on a scratch catalogue and commits `plan`.
struct Runtime {
    explicit Runtime(ModResolution plan) {
        char tmpl[] = "/tmp/kx-modbench-XXXXXX";
        if (mkdtemp(tmpl)) dir = tmpl;
        std::filesystem::create_directories(dir / "mods");
        std::string error;
        mod_runtime_initialize(dir / "mods", "BENCH", kEntry, "", &error);
        plan.ok = true;
        plan.fingerprint = std::string(64, 'b');
        install_plan(std::move(plan), false, false, &error);
    }
    ~Runtime() {
        std::string ignored;
        mod_runtime_initialize(dir / "gone", "", 0, "", &ignored);
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    std::filesystem::path dir;
};

void BM_DispatchNoPlan(benchmark::State& state) {
    uint32_t pc = 0x80020000u;
    for (auto _ : state) {
        mod_runtime_on_dispatch(pc);
        pc += 4;
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_DispatchNoPlan);

void BM_DispatchAfterEntry(benchmark::State& state) {
    Runtime runtime{ModResolution{}};
    mod_runtime_on_dispatch(kEntry);
    uint32_t pc = kEntry;
    for (auto _ : state) {
        mod_runtime_on_dispatch(pc);
        pc ^= 4;
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_DispatchAfterEntry);

void BM_PatchSector(benchmark::State& state) {
    const uint32_t writes = uint32_t(state.range(0));
    ModResolution plan;
    for (uint32_t i = 0; i < writes; ++i) {
        ModResolution::Write w;
        w.target = ModPatchTarget::disc_raw;
        w.address = uint64_t(i) * 2352 + 100;
        w.expected = {0, 0, 0, 0};
        w.replace = {0, 0, 0, 0};
        plan.writes.push_back(std::move(w));
    }
    Runtime runtime{std::move(plan)};
    mod_runtime_enable_disc_patches();
    std::vector<uint8_t> sector(2352, 0);
    sector[15] = 2;
    uint32_t lba = 0;
    const uint32_t span = writes ? writes : 1;
    for (auto _ : state) {
        mod_runtime_patch_disc_sector(lba, 1, sector.data(), 2352);
        benchmark::DoNotOptimize(sector.data());
        if (++lba == span) lba = 0;
    }
    state.counters["sectors/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PatchSector)->Arg(0)->Arg(1)->Arg(10000);

}  // namespace
