// Widescreen policy costs: the margin and the native 4:3 decision, which run
// at every widened instruction and several times per primitive (target under
// 20 ns a call), and interpreted guest instructions per second with every
// culling site list full (256 sites that never match) against none.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench_machine.h"
#include "core/memory.h"
#include "core/scheduler.h"
#include "exec/abi/psx_abi.h"
#include "exec/interpreter.h"
#include "exec/ws_sites.h"
#include "gpu/gpu.h"
#include "gpu/gpu_state.h"
#include "gpu/gpu_ws.h"
#include "gpu/ws_title_config.h"

namespace ws_policy_bench {

namespace {

constexpr uint32_t kBase = 0x80010000u;
constexpr uint32_t kGate = 0x80008000u;

void boot_once() {
    static bool done = false;
    if (done) return;
    kx_bench_boot_blank_bios("ws-policy");
    psx_scheduler_set_test_device([]() -> uint32_t { return 2048; }, [](uint32_t) {});
    gpu_init();
    done = true;
}

// A 320-pixel display in gameplay (the title's gate word accepts), target
// 16:9 in the given mode; the native 4:3 decision runs its 3D detector.
void configure(int mode) {
    boot_once();
    g_gpu.hres1 = 1;
    g_gpu.h_display_x1 = 0x200;
    g_gpu.h_display_x2 = 0xC00;
    g_gpu.display_disabled = 0;
    static const uint32_t kAccept = 1;
    psx_write_word(kGate, kAccept);
    gpu_ws_set_gameplay_state_gate(kGate, &kAccept, 1);
    gpu_ws_configure(16, 9, 0, 0, mode);
}

// Argument: widescreen mode (1 widen, 2 native-wide).
void BM_WsXMargin(benchmark::State& state) {
    configure(int(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(psx_ws_x_margin());
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WsXMargin)->Arg(1)->Arg(2);

void BM_WsPresentNative43(benchmark::State& state) {
    configure(int(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(gpu_ws_present_native_43());
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WsPresentNative43)->Arg(1)->Arg(2);

constexpr uint32_t R(uint32_t fn, uint32_t rs, uint32_t rt, uint32_t rd) {
    return (rs << 21) | (rt << 16) | (rd << 11) | fn;
}
constexpr uint32_t I(uint32_t op, uint32_t rs, uint32_t rt, int32_t imm) {
    return (op << 26) | (rs << 21) | (rt << 16) | ((uint32_t)imm & 0xFFFFu);
}

// Every list holds 256 addresses elsewhere in RAM (argument 1), or is empty.
void fill_lists(bool full) {
    std::vector<uint32_t> pcs, words, masks(256, 1);
    std::vector<int32_t> ints(256, 1);
    for (uint32_t i = 0; i < 256 && full; ++i) {
        pcs.push_back(0x80100000u + 8 * i);
        words.push_back(i);
    }
    const int n = int(pcs.size());
    const uint32_t* p = pcs.data();
    gpu_ws_set_cull_screen_x_sites(p, n);
    gpu_ws_set_explicit_cull_sites(p, n, p, n, p, n);
    gpu_ws_set_bias_lower_cull_sites(p, n);
    gpu_ws_set_slti_lower_cull_sites(p, n);
    gpu_ws_set_negsub_cull_sites(p, n);
    gpu_ws_set_vxrange_cull_sites(p, n);
    gpu_ws_set_depth_cull_sites(p, n);
    gpu_ws_set_plane_nx_sites(p, n);
    gpu_ws_set_xclip_load_sites(p, n);
    gpu_ws_set_branch_cull_sites(p, n, p, n, p, n);
    gpu_ws_set_clip_edge_x_load_sites(p, n, 320);
    gpu_ws_set_masked_reject_sites(p, words.data(), masks.data(), n);
    gpu_ws_set_packed_x_sites(p, words.data(), n);
    gpu_ws_set_cull_keep_sites(p, words.data(), ints.data(), n);
    gpu_ws_set_cull_scale_sites(p, words.data(), ints.data(), ints.data(), n);
    gpu_ws_set_signed_x_bound_sites(p, words.data(), n < 64 ? n : 64);
    gpu_ws_set_angle_sites(p, words.data(), n);
    interp_refresh_extras();
}

// Argument: 1 every list full, 0 none. Items: guest instructions.
void BM_WsInterpSites(benchmark::State& state) {
    configure(2);
    const std::vector<uint32_t> code = {
        I(9, 2, 2, 1),      // addiu v0, v0, 1
        R(42, 2, 3, 4),     // slt   a0, v0, v1
        I(10, 2, 5, 320),   // slti  a1, v0, 320
        I(11, 2, 6, 320),   // sltiu a2, v0, 320
        R(43, 2, 3, 7),     // sltu  a3, v0, v1
        I(35, 8, 9, 0),     // lw    t1, 0(t0)
        I(15, 0, 10, 320),  // lui   t2, 320
        I(1, 2, 0, 2),      // bltz  v0, +2 (not taken)
        0,
        I(4, 0, 0, -10),    // beq   zero, zero, start
        R(35, 0, 2, 11),    // subu  t3, zero, v0 (delay slot)
    };
    for (size_t i = 0; i < code.size(); ++i) psx_write_word(kBase + 4 * (uint32_t)i, code[i]);
    fill_lists(state.range(0) != 0);
    CPUState cpu{};
    cpu.ld_which = 32;
    cpu.read_fudge = 32;
    memory_attach_cpu(&cpu);
    cpu.gpr[8] = 0x80020000u;
    interp_refresh_extras();
    uint32_t pc = kBase;
    constexpr int kSteps = 4096;
    for (auto _ : state) {
        for (int i = 0; i < kSteps; ++i) {
            uint32_t next;
            pc = exec_one(&cpu, pc, &next) ? cpu.pc : next;
        }
    }
    benchmark::DoNotOptimize(cpu.gpr[3]);
    fill_lists(false);
    // Two branches with their delay slots: 11 instructions in 9 steps.
    state.SetItemsProcessed(state.iterations() * kSteps * 11 / 9);
}
BENCHMARK(BM_WsInterpSites)->Arg(0)->Arg(1);

}  // namespace

}  // namespace ws_policy_bench
