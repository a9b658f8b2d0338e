// The interpreting BIOS module: guest instructions a second through its
// dispatch loop on an ALU/branch loop, on a load/store loop and on a busy
// wait of two dependent loads (items per second = guest instructions, delay
// slots included), and the cost of one native-to-interpreter call round
// trip (psx_dispatch_call of a function that returns at once).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

#include "core/exceptions.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/scheduler.h"
#include "exec/abi/psx_abi.h"
#include "exec/bios_interp.h"

namespace {

constexpr uint32_t kLoop = 0x80010000u;
constexpr uint32_t kLoadStore = 0x80010800u;
constexpr uint32_t kSpin = 0x80010C00u;
constexpr uint32_t kData = 0x80030000u;
constexpr uint32_t kLeaf = 0x80011000u;
constexpr uint32_t kReturn = 0x80020000u;
constexpr uint32_t kIterations = 4096;

CPUState s_cpu;

bool machine() {
    static int ready = -1;
    if (ready >= 0) return ready == 1;
    ready = 0;
    std::vector<uint8_t> rom(PSX_BIOS_SIZE, 0);
    char path[] = "/tmp/kx-bench-rom-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0 || write(fd, rom.data(), rom.size()) != ssize_t(rom.size())) return false;
    close(fd);
    psx_mod_set_main_ram_8mb(0);
    memory_init(path);
    unlink(path);
    psx_cycles_reset_for_boot();
    interrupts_init();
    psx_exceptions_reset();
    psx_bios_interp_set_image(rom.data(), rom.size());
    char error[256] = "";
    const PsxBiosBackend* b = psx_bios_catchall_backend(error, sizeof error);
    if (!b || !psx_bios_activate(b)) {
        std::fprintf(stderr, "no interpreting module: %s\n", error);
        return false;
    }
    // loop: five instructions an iteration, t0 counts down.
    const uint32_t loop[] = {
        0x24080000u | kIterations,  // addiu t0, zero, N
        0x01284821u,                // addu  t1, t1, t0
        0x01285026u,                // xor   t2, t1, t0
        0x2508FFFFu,                // addiu t0, t0, -1
        0x1500FFFCu,                // bne   t0, zero, -4
        0x01495821u,                // addu  t3, t2, t1 (delay slot)
        0x03E00008u,                // jr    ra
        0x00000000u,
    };
    for (uint32_t i = 0; i < sizeof loop / 4; ++i) psx_write_word(kLoop + 4 * i, loop[i]);
    // load/store loop: ten instructions an iteration, t1 counts down.
    const uint32_t mix[] = {
        0x24090000u | kIterations,  // addiu t1, zero, N
        0x8D020000u,                // lw    v0, 0(t0)
        0x24630001u,                // addiu v1, v1, 1
        0x00432021u,                // addu  a0, v0, v1
        0xAD040004u,                // sw    a0, 4(t0)
        0x91050005u,                // lbu   a1, 5(t0)
        0xA5050008u,                // sh    a1, 8(t0)
        0x85060008u,                // lh    a2, 8(t0)
        0x2529FFFFu,                // addiu t1, t1, -1
        0x1520FFF7u,                // bne   t1, zero, -9
        0xA106000Cu,                // sb    a2, 12(t0) (delay slot)
        0x03E00008u,                // jr    ra
        0x00000000u,
    };
    for (uint32_t i = 0; i < sizeof mix / 4; ++i) psx_write_word(kLoadStore + 4 * i, mix[i]);
    // busy wait: six instructions an iteration, as a wait for a flag an
    // interrupt handler sets reads a pointer and then the flag through it;
    // kData + 0x40 holds its own address.
    const uint32_t spin[] = {
        0x24090000u | kIterations,  // addiu t1, zero, N
        0x8D020040u,                // lw    v0, 64(t0)
        0x2529FFFFu,                // addiu t1, t1, -1
        0x8C420000u,                // lw    v0, 0(v0)
        0x00000000u,
        0x1520FFFBu,                // bne   t1, zero, -5
        0x00000000u,
        0x03E00008u,                // jr    ra
        0x00000000u,
    };
    for (uint32_t i = 0; i < sizeof spin / 4; ++i) psx_write_word(kSpin + 4 * i, spin[i]);
    psx_write_word(kData + 0x40, kData + 0x40);
    psx_write_word(kLeaf, 0x03E00008u);
    psx_write_word(kLeaf + 4, 0);
    s_cpu = CPUState{};
    s_cpu.ld_which = 32;
    s_cpu.read_fudge = 32;
    memory_attach_cpu(&s_cpu);
    s_cpu.gpr[29] = 0x801FFF00u;
    ready = 1;
    return true;
}

// One dispatch of the loop at entry a benchmark iteration; insns guest
// instructions each, result_reg kept live.
void run_loop(benchmark::State& state, uint32_t entry, int64_t insns, int result_reg) {
    if (!machine()) {
        state.SkipWithError("interpreting module unavailable");
        return;
    }
    for (auto _ : state) {
        s_cpu.gpr[8] = kData;  // the load/store loop's base; the ALU loop sets t0 first
        s_cpu.gpr[31] = kReturn;
        psx_dispatch_call(&s_cpu, entry, kReturn);
        benchmark::DoNotOptimize(s_cpu.gpr[result_reg]);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * insns);
}

void BM_ModuleAluBranchLoop(benchmark::State& state) { run_loop(state, kLoop, 5 * kIterations + 3, 11); }
BENCHMARK(BM_ModuleAluBranchLoop);

// Argument: the load-delay model off (0) or on (1); the difference over the
// loop's three loads an iteration is the model's cost per load.
void BM_ModuleLoadStoreLoop(benchmark::State& state) {
    const int saved = g_psx_load_delay;
    g_psx_load_delay = int(state.range(0));
    run_loop(state, kLoadStore, 10 * kIterations + 3, 6);
    g_psx_load_delay = saved;
}
BENCHMARK(BM_ModuleLoadStoreLoop)->Arg(0)->Arg(1);

void BM_ModuleLoadSpin(benchmark::State& state) { run_loop(state, kSpin, 6 * kIterations + 3, 2); }
BENCHMARK(BM_ModuleLoadSpin);

void BM_ModuleCallRoundTrip(benchmark::State& state) {
    if (!machine()) {
        state.SkipWithError("interpreting module unavailable");
        return;
    }
    for (auto _ : state) {
        s_cpu.gpr[31] = kReturn;
        psx_dispatch_call(&s_cpu, kLeaf, kReturn);
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_ModuleCallRoundTrip);

}  // namespace
