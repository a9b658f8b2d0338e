// Bus hooks and the lockstep verifier. Read the Off rows against
// bench_bus's BM_RamReadWord and BM_RamWriteWord: with the verifiers
// configured but nothing recording, a RAM access pays one mode test.
// The Recording rows give the recording throughput in accesses a second
// (items/s), a fresh recording every 65,536 accesses as the trace holds.
#include <benchmark/benchmark.h>

#include "bench_machine.h"
#include "core/exec_services.h"
#include "core/memory.h"
#include "exec/lockstep.h"

namespace lockstep_bench {

namespace {

constexpr uint32_t kTraceEntries = 65536;

void boot_once() {
    static bool done = false;
    if (done) return;
    kx_bench_boot_bios("lockstep", true);
    done = true;
}

void access(benchmark::State& st, bool store, bool recording) {
    boot_once();
    ls_reset();
    ls_set_window(0, 0xFFFFFFFFu);
    ls_func_set_window(0, 0xFFFFFFFFu);
    if (recording) ls_shadow_record_begin();
    uint32_t a = 0, n = 0;
    for (auto _ : st) {
        const uint32_t addr = 0x80010000u + (a & 0xFFFCu);
        if (store) psx_write_word(addr, a);
        else benchmark::DoNotOptimize(psx_read_word(addr));
        a += 4;
        if (recording && ++n == kTraceEntries) {
            n = 0;
            ls_shadow_record_end(nullptr, nullptr);
            ls_shadow_record_begin();
        }
    }
    st.SetItemsProcessed(st.iterations());
    ls_reset();
}

void BM_RamReadWordLockstepOff(benchmark::State& st) { access(st, false, false); }
void BM_RamWriteWordLockstepOff(benchmark::State& st) { access(st, true, false); }
void BM_RamReadWordLockstepRecording(benchmark::State& st) { access(st, false, true); }
void BM_RamWriteWordLockstepRecording(benchmark::State& st) { access(st, true, true); }
BENCHMARK(BM_RamReadWordLockstepOff);
BENCHMARK(BM_RamWriteWordLockstepOff);
BENCHMARK(BM_RamReadWordLockstepRecording);
BENCHMARK(BM_RamWriteWordLockstepRecording);

}  // namespace

}  // namespace lockstep_bench
