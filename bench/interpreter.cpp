// Interpreted guest instructions per second on an ALU/branch loop and on a
// load/store loop (items per second = guest instructions).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/memory.h"
#include "core/scheduler.h"
#include "exec/abi/psx_abi.h"
#include "exec/interpreter.h"

namespace {

constexpr uint32_t kBase = 0x80010000u;

void boot_once() {
    static bool done = false;
    if (done) return;
    std::string path = "/tmp/kx-bench-interp-bios-" + std::to_string(::getpid()) + ".bin";
    std::vector<uint8_t> img(PSX_BIOS_SIZE, 0);
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(img.data(), 1, img.size(), f);
    std::fclose(f);
    memory_init(path.c_str());
    std::remove(path.c_str());
    psx_cycles_reset_for_boot();
    done = true;
}

constexpr uint32_t R(uint32_t fn, uint32_t rs, uint32_t rt, uint32_t rd) {
    return (rs << 21) | (rt << 16) | (rd << 11) | fn;
}
constexpr uint32_t I(uint32_t op, uint32_t rs, uint32_t rt, int32_t imm) {
    return (op << 26) | (rs << 21) | (rt << 16) | ((uint32_t)imm & 0xFFFFu);
}

CPUState make_cpu() {
    CPUState cpu{};
    cpu.ld_which = 32;
    cpu.read_fudge = 32;
    cpu.read_word = psx_read_word;
    cpu.write_word = psx_write_word;
    cpu.read_half = psx_read_half;
    cpu.write_half = psx_write_half;
    cpu.read_byte = psx_read_byte;
    cpu.write_byte = psx_write_byte;
    return cpu;
}

// Runs the endless loop at kBase for the benchmark's duration.
void run_loop(benchmark::State& state, const std::vector<uint32_t>& code) {
    boot_once();
    for (size_t i = 0; i < code.size(); ++i) psx_write_word(kBase + 4 * (uint32_t)i, code[i]);
    CPUState cpu = make_cpu();
    cpu.gpr[8] = 0x80020000u;
    uint32_t pc = kBase;
    constexpr int kSteps = 4096;
    for (auto _ : state) {
        for (int i = 0; i < kSteps; ++i) {
            uint32_t next;
            pc = exec_one(&cpu, pc, &next) ? cpu.pc : next;
        }
    }
    benchmark::DoNotOptimize(cpu.gpr[3]);
    // A branch and its delay slot are one step but two instructions.
    state.SetItemsProcessed(state.iterations() * kSteps * (int64_t)code.size() / (int64_t)(code.size() - 1));
}

void BM_InterpAluBranch(benchmark::State& state) {
    run_loop(state, {
                        I(9, 2, 2, 1),     // addiu v0, v0, 1
                        R(33, 3, 2, 3),    // addu  v1, v1, v0
                        R(38, 4, 3, 4),    // xor   a0, a0, v1
                        R(42, 4, 3, 5),    // slt   a1, a0, v1
                        I(12, 4, 6, 0xFF), // andi  a2, a0, 0xff
                        R(0, 0, 6, 7) | (3 << 6),  // sll a3, a2, 3
                        I(5, 0, 0, -7),    // bne   zero, zero... never taken
                        0,
                        I(4, 0, 0, -9),    // beq   zero, zero, start
                        R(37, 6, 7, 9),    // or    t1, a2, a3 (delay slot)
                    });
}
BENCHMARK(BM_InterpAluBranch);

void BM_InterpLoadStore(benchmark::State& state) {
    run_loop(state, {
                        I(35, 8, 2, 0),    // lw    v0, 0(t0)
                        I(9, 3, 3, 1),     // addiu v1, v1, 1
                        R(33, 2, 3, 4),    // addu  a0, v0, v1
                        I(43, 8, 4, 4),    // sw    a0, 4(t0)
                        I(36, 8, 5, 5),    // lbu   a1, 5(t0)
                        I(41, 8, 5, 8),    // sh    a1, 8(t0)
                        I(33, 8, 6, 8),    // lh    a2, 8(t0)
                        I(4, 0, 0, -8),    // beq   zero, zero, start
                        I(40, 8, 6, 12),   // sb    a2, 12(t0) (delay slot)
                    });
}
BENCHMARK(BM_InterpLoadStore);

}  // namespace
