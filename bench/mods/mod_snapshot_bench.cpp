// The rewind capture's mod part: readiness and the blob of 64 providers with
// 64-byte payloads, every package in the committed plan, blob freed each
// time. Read us per capture (time column). Target: under 20 us.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "exec/abi/psx_mod_snapshot.h"
#include "mods/runtime/mod_runtime_state.h"

namespace mod_snapshot_bench {

using KestrixV4::ModPackage;
using KestrixV4::RuntimeMods;
using KestrixV4::runtime_mods;

constexpr uint32_t kProviders = 64;
constexpr uint32_t kPayload = 64;

uint32_t payload_size() { return kPayload; }
int write_payload(uint8_t* dst, uint32_t size) {
    std::memset(dst, 0x5A, size);
    return 1;
}
int accept_payload(const uint8_t*, uint32_t) { return 1; }
int always_ready() { return 1; }

void providers_of_64() {
    static bool done = false;
    if (done) return;
    done = true;
    RuntimeMods& mods = runtime_mods();
    mods.initialized = mods.plan_committed = true;
    mods.committed_plan.ok = true;
    const PsxModSnapshotProvider p = {1, payload_size, write_payload, accept_payload, accept_payload, always_ready};
    for (uint32_t i = 0; i < kProviders; ++i) {
        auto package = std::make_shared<ModPackage>();
        package->id = "bench.snapshot.package-" + std::to_string(i);
        mods.committed_plan.packages.push_back(package);
        psx_mod_register_snapshot_provider(package->id.c_str(), &p);
    }
}

void BM_ModSnapshotCapture(benchmark::State& state) {
    providers_of_64();
    for (auto _ : state) {
        uint8_t* blob = nullptr;
        uint32_t size = 0;
        if (!psx_mod_snapshot_ready() || !psx_mod_snapshot_capture(&blob, &size) || !blob) {
            state.SkipWithError("capture failed");
            break;
        }
        benchmark::DoNotOptimize(blob);
        std::free(blob);
    }
    state.SetItemsProcessed(state.iterations() * kProviders);
}
BENCHMARK(BM_ModSnapshotCapture)->Unit(benchmark::kMicrosecond);

}  // namespace mod_snapshot_bench
