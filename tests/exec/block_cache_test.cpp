// The interpreter's block cache against plain stepping: the same programs,
// run once with cached blocks and once stepping every instruction, through
// the dirty-RAM dispatcher and through the interpreting BIOS module, must
// leave the same registers, COP0 state, load-delay and load-timing state,
// RAM and scratchpad, executed-PC maps, cycle count, store count and
// instruction count.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "config/ps1_exe.h"
#include "core/debug_hooks.h"
#include "core/exceptions.h"
#include "core/icache.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/mmio.h"
#include "core/scheduler.h"
#include "core/timers.h"
#include "devices/dma.h"
#include "devices/sio_internal.h"
#include "exec/abi/bios_interp_abi.h"
#include "exec/abi/cpu_timing.h"
#include "exec/abi/psx_abi.h"
#include "core/code_pages.h"
#include "core/dirty_ram.h"
#include "exec/bios_backend.h"
#include "exec/bios_interp.h"
#include "exec/interp_internal.h"
#include "exec/interpreter.h"
#include "support/elf_symbols.h"
#include "support/guest_exec.h"
#include "support/synthetic_bios.h"
#include "exec/mips_encode.h"
#include "exec/overlay_capture.h"
#include "exec/pgxp.h"
#include "gpu/source_gpu.h"

namespace block_cache_test {
namespace {

using namespace kxtest::mips;

constexpr uint32_t COP2(uint32_t rs, uint32_t t, uint32_t d) { return (18u << 26) | (rs << 21) | (t << 16) | (d << 11); }
constexpr uint32_t MFC2(uint32_t t, uint32_t d) { return COP2(0, t, d); }
constexpr uint32_t MTC2(uint32_t t, uint32_t d) { return COP2(4, t, d); }
constexpr uint32_t CFC2(uint32_t t, uint32_t d) { return COP2(2, t, d); }
constexpr uint32_t CTC2(uint32_t t, uint32_t d) { return COP2(6, t, d); }
constexpr uint32_t NCLIP = 0x4B400006u;
constexpr uint32_t MFC0(uint32_t t, uint32_t d) { return (16u << 26) | (t << 16) | (d << 11); }

constexpr uint32_t kCode = 0x80030000u;   // executable page the cases run from
constexpr uint32_t kData = 0x80040000u;
constexpr uint32_t kClean = 0x80050000u;  // never written: the dispatcher leaves there
constexpr uint32_t kFlag = 0x80040100u;   // set by the test device's service (see boot)

struct Outcome {
    uint32_t gpr[32], hi, lo, sr, cause, epc, badvaddr, pc;
    uint32_t load_delay_reg, load_delay_value, load_delay_armed;
    uint32_t ld_which, ld_absorb, read_absorb_which, read_fudge;
    uint8_t read_absorb[33];
    uint64_t cycles, insns, stores, ram_digest, scratch_digest, exec_digest, gte_digest, gte_ready, muldiv_ready;
    uint64_t pgxp_sxy_digest;                 // precision tracking's SXY0-SXYP notes (0 with it off)
    uint32_t last_store_pc;
    uint64_t mmio_accesses;                   // device register reads and writes: every turn's read counts
    uint64_t quiet_checks[3], maintenance;  // the interrupt check's path counters
    bool finished;
};

uint64_t fnv(const void* data, size_t size, uint64_t h = 0xCBF29CE484222325ull) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < size; ++i) h = (h ^ p[i]) * 0x100000001B3ull;
    return h;
}

void expect_same(const Outcome& a, const Outcome& b) {
    for (int i = 0; i < 32; ++i) EXPECT_EQ(a.gpr[i], b.gpr[i]) << "r" << i;
    EXPECT_EQ(a.hi, b.hi);
    EXPECT_EQ(a.lo, b.lo);
    EXPECT_EQ(a.sr, b.sr);
    EXPECT_EQ(a.cause, b.cause);
    EXPECT_EQ(a.epc, b.epc);
    EXPECT_EQ(a.badvaddr, b.badvaddr);
    EXPECT_EQ(a.pc, b.pc);
    EXPECT_EQ(a.load_delay_reg, b.load_delay_reg);
    EXPECT_EQ(a.load_delay_value, b.load_delay_value);
    EXPECT_EQ(a.load_delay_armed, b.load_delay_armed);
    EXPECT_EQ(a.ld_which, b.ld_which);
    EXPECT_EQ(a.ld_absorb, b.ld_absorb);
    EXPECT_EQ(a.read_absorb_which, b.read_absorb_which);
    EXPECT_EQ(a.read_fudge, b.read_fudge);
    for (int i = 0; i < 33; ++i) EXPECT_EQ(a.read_absorb[i], b.read_absorb[i]) << "absorb " << i;
    EXPECT_EQ(a.cycles, b.cycles);
    EXPECT_EQ(a.insns, b.insns);
    EXPECT_EQ(a.stores, b.stores);
    EXPECT_EQ(a.last_store_pc, b.last_store_pc);
    EXPECT_EQ(a.mmio_accesses, b.mmio_accesses);
    EXPECT_EQ(a.ram_digest, b.ram_digest);
    EXPECT_EQ(a.scratch_digest, b.scratch_digest);
    EXPECT_EQ(a.exec_digest, b.exec_digest);
    EXPECT_EQ(a.gte_digest, b.gte_digest);
    EXPECT_EQ(a.pgxp_sxy_digest, b.pgxp_sxy_digest);
    EXPECT_EQ(a.gte_ready, b.gte_ready);
    EXPECT_EQ(a.muldiv_ready, b.muldiv_ready);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(a.quiet_checks[i], b.quiet_checks[i]) << "check path " << i;
    EXPECT_EQ(a.maintenance, b.maintenance);
    EXPECT_EQ(a.finished, b.finished);
}

// Where the module's run stops: the watch ends the dispatch there.
uint32_t s_module_exit = 0;
uint32_t s_module_stop = 0;
int stop_at_exit(CPUState* cpu, uint32_t pc, int reason) {
    if (reason != PSX_INTERP_WATCH_PC || pc != s_module_exit) return 0;
    s_module_stop = pc;
    cpu->pc = 0;
    return 1;
}

class BlockCacheTest : public ::testing::Test {
protected:
    void TearDown() override {
        interp_block_cache_set_enabled(1);
        memory_set_sr_ptr(nullptr);
        psx_interp_set_watch(nullptr);
        psx_interp_set_watch_pc(0);
        psx_bios_registry_reset_for_tests();
        psx_bios_catchall_reset_for_tests();
        if (pgxp_enabled()) pgxp_test_reset();  // a tracked case that stopped early
    }

    // A fresh machine with a device due every `service` cycles, so batches
    // fold at deadlines inside blocks as well as at interrupt checks. From
    // cycle flag_at (when non-zero) its service sets the word at kFlag; at
    // its first service from cycle clear_at on (when non-zero) it clears the
    // executed-code marks as a capture clears them.
    void boot(uint32_t service, uint32_t flag_at = 0, uint32_t clear_at = 0) {
        static const std::string bios = kx_write_temp_image(kx_synthetic_bios(3), "kx-block-bios");
        psx_mod_set_main_ram_8mb(0);
        ASSERT_EQ(memory_init(bios.c_str()), 0);
        psx_cycles_reset_for_boot();
        dma_init();
        interrupts_init();
        timers_init();
        psx_exceptions_reset();
        psx_icache_reset();
        static uint32_t s_service, s_flag_at, s_clear_at;
        s_service = service;
        s_flag_at = flag_at;
        s_clear_at = clear_at;
        psx_scheduler_set_test_device([]() -> uint32_t { return s_service; },
                                      [](uint32_t) {
                                          if (s_flag_at && psx_get_cycle_count() >= s_flag_at)
                                              memory_get_ram_ptr()[kFlag & 0x1FFFFFu] = 1;
                                          if (s_clear_at && psx_get_cycle_count() >= s_clear_at) {
                                              s_clear_at = 0;
                                              overlay_capture_clear_all_coverage();
                                          }
                                      });
        dirty_ram_reset_for_boot();
        dirty_ram_reset_state_for_test();
        dirty_ram_reset_settings_for_test();
        interp_clear_unsupported();
        g_psx_dispatch_depth = 0;
        g_psx_call_bail = 0;
        g_debug_last_store_pc = 0;
        stores_at_boot_ = g_guest_store_count;
        mmio_at_boot_ = g_mmio_access_count;
    }
    uint64_t stores_at_boot_ = 0;
    uint64_t mmio_at_boot_ = 0;

    // Runs from pc through the dispatcher (stepping where it declines) until
    // exit_pc, a zero PC or the dispatch limit.
    static bool drive(CPUState& cpu, uint32_t pc, uint32_t exit_pc, int dispatches) {
        interp_refresh_extras();
        for (int k = 0; k < dispatches; ++k) {
            if (pc == exit_pc) return true;
            if (pc == 0 || interp_unsupported().set) return false;
            if (dirty_ram_dispatch(&cpu, pc, exit_pc)) {
                pc = cpu.pc;
            } else {
                uint32_t next = 0;
                pc = exec_one(&cpu, pc, &next) ? cpu.pc : next;
            }
        }
        return pc == exit_pc;
    }

    // Runs from pc as one dispatch of the interpreting BIOS module until
    // exit_pc; leaves cpu.pc at the PC where it stopped (0 when the
    // dispatch ended elsewhere). A watch of the test's own must end the
    // dispatch through stop_at_exit.
    static bool drive_module(CPUState& cpu, uint32_t pc, uint32_t exit_pc, PsxInterpWatchFn watch = stop_at_exit) {
        std::string error;
        EXPECT_TRUE(kx_guest_use_interpreter_backend(error)) << error;
        s_module_exit = exit_pc;
        s_module_stop = 0;
        psx_interp_set_watch(watch);
        psx_interp_set_watch_pc(exit_pc);
        cpu.gpr[31] = 0xFFFFFFF0u;  // no return address the program reaches
        psx_dispatch_call(&cpu, pc, 0xFFFFFFF0u);
        psx_interp_set_watch(nullptr);
        psx_interp_set_watch_pc(0);
        cpu.pc = s_module_stop;
        return s_module_stop == exit_pc;
    }

    Outcome collect(const CPUState& cpu, bool finished) {
        Outcome o{};
        std::memcpy(o.gpr, cpu.gpr, sizeof o.gpr);
        o.hi = cpu.hi;
        o.lo = cpu.lo;
        o.sr = cpu.cop0[PSX_COP0_SR];
        o.cause = cpu.cop0[PSX_COP0_CAUSE];
        o.epc = cpu.cop0[PSX_COP0_EPC];
        o.badvaddr = cpu.cop0[PSX_COP0_BADVADDR];
        o.pc = cpu.pc;
        o.load_delay_reg = cpu.load_delay_reg;
        o.load_delay_value = cpu.load_delay_value;
        o.load_delay_armed = cpu.load_delay_armed;
        o.ld_which = cpu.ld_which;
        o.ld_absorb = cpu.ld_absorb;
        o.read_absorb_which = cpu.read_absorb_which;
        o.read_fudge = cpu.read_fudge;
        std::memcpy(o.read_absorb, cpu.read_absorb, sizeof o.read_absorb);
        o.cycles = psx_get_cycle_count();
        o.insns = g_dirty_ram_insns_run;
        o.stores = g_guest_store_count - stores_at_boot_;
        o.last_store_pc = g_debug_last_store_pc;
        o.mmio_accesses = g_mmio_access_count - mmio_at_boot_;
        o.ram_digest = fnv(memory_get_ram_ptr(), g_psx_ram_size);
        o.scratch_digest = fnv(memory_get_scratchpad_ptr(), PSX_SCRATCHPAD_SIZE);
        o.exec_digest = fnv(g_dirty_ram_exec_pc_bitmap, sizeof g_dirty_ram_exec_pc_bitmap,
                            fnv(g_dirty_ram_exec_page_bitmap, sizeof g_dirty_ram_exec_page_bitmap));
        // The dispatch's maps, which a store into a page whose code ran clears.
        const std::pair<const uint32_t*, size_t> maps[] = {
            {g_dirty_ram_dispatch_pc_bitmap, sizeof g_dirty_ram_dispatch_pc_bitmap},
            {g_dirty_ram_dispatch_seg_bitmap, sizeof g_dirty_ram_dispatch_seg_bitmap},
            {g_dirty_ram_entry_pc_bitmap, sizeof g_dirty_ram_entry_pc_bitmap},
            {g_dirty_ram_verified_pc_bitmap, sizeof g_dirty_ram_verified_pc_bitmap},
            {g_dirty_ram_marked_page_bitmap, sizeof g_dirty_ram_marked_page_bitmap}};
        for (const auto& [m, bytes] : maps) o.exec_digest = fnv(m, bytes, o.exec_digest);
        o.gte_digest = fnv(cpu.gte_data, sizeof cpu.gte_data, fnv(cpu.gte_ctrl, sizeof cpu.gte_ctrl));
        if (pgxp_active()) {
            o.pgxp_sxy_digest = fnv(nullptr, 0);
            for (int i = 0; i < 4; ++i) {
                uint32_t raw = 0, z = 0;
                int32_t x = 0, y = 0;
                int live = 0;
                pgxp_test_get_gte_sxy(i, &raw, &x, &y, &z, &live);
                const uint32_t note[] = {raw, uint32_t(x), uint32_t(y), z, uint32_t(live)};
                o.pgxp_sxy_digest = fnv(note, sizeof note, o.pgxp_sxy_digest);
            }
        }
        o.gte_ready = cpu.gte_ready_cycle;
        o.muldiv_ready = cpu.muldiv_ready_cycle;
        psx_interrupt_check_path_diag(&o.quiet_checks[0], &o.quiet_checks[1], &o.quiet_checks[2], nullptr, nullptr,
                                      nullptr);
        o.maintenance = psx_interrupt_fast_maintenance();
        o.finished = finished;
        return o;
    }

    // Runs the same set-up twice, with and without the block cache.
    void compare(const std::function<Outcome()>& once, uint64_t min_blocks, uint64_t max_blocks = ~0ull) {
        interp_block_cache_set_enabled(0);
        const uint64_t plain_before = interp_block_runs();
        const Outcome plain = once();
        EXPECT_EQ(interp_block_runs(), plain_before) << "no block runs while switched off";
        interp_block_cache_set_enabled(1);
        const uint64_t before = interp_block_runs();
        const Outcome cached = once();
        EXPECT_GE(interp_block_runs() - before, min_blocks) << "the cache was exercised";
        EXPECT_LE(interp_block_runs() - before, max_blocks) << "no block run the start test refuses";
        expect_same(plain, cached);
    }
};

struct CodeCase {
    const char* name;
    std::vector<uint32_t> code;  // at kCode; ends by jumping to kClean
    uint32_t service;            // device interval in cycles
    uint64_t min_blocks;
    bool to_vector = false;      // ends at the exception vector instead
    uint32_t flag_at = 0;        // the device sets kFlag from this cycle on
    int serial_countdown = 0;    // I_STAT reads left before the serial port's IRQ7 (0: none due)
    bool pgxp = false;           // precision tracking on, its notes compared too
    uint32_t clear_at = 0;       // the device clears the executed-code marks once from this cycle on
    uint64_t max_blocks = ~0ull; // at most this many block runs
};

// Loop that counts t0 down with every plain instruction kind in its body.
std::vector<uint32_t> alu_loop() {
    return {
        ADDIU(8, 0, 300),          // t0 = 300
        I(15, 0, 9, 0x1234),       // lui t1
        I(13, 9, 9, 0x5678),       // ori t1
        ADDIU(2, 2, 7),            // loop: addiu v0, v0, 7
        R(33, 2, 9, 3),            // addu v1
        R(35, 3, 8, 4),            // subu a0
        R(36, 4, 9, 5),            // and a1
        R(37, 5, 2, 6),            // or a2
        R(38, 6, 3, 7),            // xor a3
        R(39, 7, 4, 10),           // nor t2
        R(42, 10, 3, 11),          // slt t3
        R(43, 10, 3, 12),          // sltu t4
        R(0, 0, 3, 13, 5),         // sll t5
        R(2, 0, 10, 14, 3),        // srl t6
        R(3, 0, 10, 15, 7),        // sra t7
        R(4, 8, 3, 16),            // sllv s0
        R(6, 8, 10, 17),           // srlv s1
        R(7, 8, 10, 18),           // srav s2
        I(10, 10, 19, -5),         // slti s3
        I(11, 10, 20, -5),         // sltiu s4
        I(12, 10, 21, 0xF0F0),     // andi s5
        I(14, 21, 22, 0x0FF0),     // xori s6
        R(17, 22, 0, 0),           // mthi s6
        R(19, 21, 0, 0),           // mtlo s5
        R(32, 2, 3, 23),           // add s7 (wraps)
        R(34, 2, 3, 24),           // sub t8
        I(8, 24, 25, 0x7FFF),      // addi t9
        R(1, 2, 3, 0),             // SPECIAL 1: nothing
        ADDIU(8, 8, -1),
        BNE(8, 0, -27),            // back to loop
        R(33, 2, 8, 2),            // delay slot: addu v0, v0, t0
        ADDIU(31, 0, 0), I(15, 0, 31, 0x8005),  // ra = kClean
        JR(31), NOP,
    };
}

// Every branch kind, taken and not, the links included.
std::vector<uint32_t> branches() {
    return {
        ADDIU(8, 0, 40),           // t0 = 40
        ADDIU(9, 0, -1),           // t1 = -1
        ADDIU(2, 2, 1),            // top
        I(1, 9, 0, 2), ADDIU(3, 3, 1),    // bltz t1 (taken) +2
        ADDIU(4, 4, 1),
        I(1, 8, 1, 2), ADDIU(3, 3, 2),    // bgez t0 (taken)
        ADDIU(4, 4, 2),
        I(1, 8, 16, 2), R(33, 31, 3, 5),  // bltzal t0 (not taken, links; slot reads ra)
        ADDIU(4, 4, 4),
        I(1, 8, 17, 2), R(33, 31, 5, 5),  // bgezal t0 (taken)
        ADDIU(4, 4, 8),
        I(6, 9, 0, 2), ADDIU(3, 3, 3),    // blez t1 (taken)
        ADDIU(4, 4, 16),
        I(7, 9, 0, 2), ADDIU(3, 3, 4),    // bgtz t1 (not taken)
        ADDIU(4, 4, 32),
        I(4, 8, 8, 2), ADDIU(3, 3, 5),    // beq (taken)
        ADDIU(4, 4, 64),
        J(kCode + 4 * 27), ADDIU(6, 6, 1),
        ADDIU(4, 4, 128),                 // skipped by the jump
        ADDIU(8, 8, -1),                  // 27
        BNE(8, 0, -27),                   // to top
        NOP,
        I(15, 0, 31, 0x8005),
        JR(31), NOP,
    };
}

// A store in the loop rewrites an instruction of the loop's own block.
std::vector<uint32_t> self_modifying() {
    return {
        ADDIU(8, 0, 20),                   // t0 = 20
        I(15, 0, 9, 0x8003),               // t1 = kCode
        I(15, 0, 10, 0x2442),              // t2 = upper half of addiu v0, v0, imm
        ADDIU(2, 2, 1),                    // 3: loop; rewritten to addiu v0, v0, t0
        ADDIU(3, 3, 1),
        R(37, 10, 8, 11),                  // t3 = t2 | t0
        I(43, 9, 11, 12),                  // sw t3, 12(t1): rewrites word 3
        ADDIU(8, 8, -1),
        BNE(8, 0, -6),
        ADDIU(4, 4, 1),
        I(15, 0, 31, 0x8005),
        JR(31), NOP,
    };
}

// The same, with the rewritten word the delay slot of a five-word block, so
// that only the block check's last, overlapping group of four sees it.
std::vector<uint32_t> self_modifying_slot() {
    return {
        ADDIU(8, 0, 20),
        I(15, 0, 9, 0x8003),               // t1 = kCode
        I(15, 0, 10, 0x2442),              // t2 = upper half of addiu v0, v0, imm
        ADDIU(3, 3, 1),                    // 3: loop
        R(37, 10, 8, 11),                  // t3 = t2 | t0
        I(43, 9, 11, 40),                  // sw t3, 40(t1): rewrites word 10
        ADDIU(8, 8, -1),                   // 6: the five-word block
        ADDIU(4, 4, 1),
        ADDIU(5, 5, 1),
        BNE(8, 0, -7),
        ADDIU(2, 2, 1),                    // 10: rewritten to addiu v0, v0, t0
        I(15, 0, 31, 0x8005),
        JR(31), NOP,
    };
}

// The same, with the rewritten word at index `at` of an n-word block, so
// that a group of four in the middle of a long block's check is the one that
// sees it.
std::vector<uint32_t> self_modifying_in(uint32_t n, uint32_t at) {
    std::vector<uint32_t> c = {
        ADDIU(8, 0, 20),
        I(15, 0, 9, 0x8003),               // t1 = kCode
        I(15, 0, 10, 0x2442),              // t2 = upper half of addiu v0, v0, imm
        ADDIU(3, 3, 1),                    // 3: loop
        R(37, 10, 8, 11),                  // t3 = t2 | t0
        I(43, 9, 11, 4 * (6 + at)),        // sw t3: rewrites word 6 + at
        ADDIU(8, 8, -1),                   // 6: the n-word block
    };
    while (c.size() < 6 + n - 2) c.push_back(ADDIU(2, 2, 1));
    c.push_back(BNE(8, 0, -int32_t(n + 2)));  // to loop
    c.push_back(ADDIU(2, 2, 1));
    for (uint32_t w : {I(15, 0, 31, 0x8005), JR(31), NOP}) c.push_back(w);
    return c;
}

// Loads in the loop: the blocks after each load wait for its delay to pass.
std::vector<uint32_t> loads_between() {
    return {
        ADDIU(8, 0, 50),
        I(15, 0, 9, 0x8004),               // t1 = kData
        I(43, 9, 8, 0),                    // loop: sw t0, 0(t1)
        I(35, 9, 2, 0),                    // lw v0, 0(t1)
        R(33, 2, 3, 3),                    // addu v1 (old v0)
        R(33, 2, 3, 3),                    // addu v1 (loaded v0)
        ADDIU(4, 4, 3), ADDIU(5, 5, 4), ADDIU(6, 6, 5), ADDIU(7, 7, 6), ADDIU(10, 10, 7),
        R(24, 2, 3, 0),                    // mult
        R(18, 0, 0, 11),                   // mflo t3 (stalls)
        ADDIU(8, 8, -1),
        BNE(8, 0, -13),
        NOP,
        I(15, 0, 31, 0x8005),
        JR(31), NOP,
    };
}

// The multiply/divide unit in a loop: each operation, moves from HI and LO
// that wait for it, that find it one cycle from ready, into r0, over a
// pending load of their register and in the branch's delay slot; divides by
// zero and of the most negative number by -1. With a device due often the
// blocks stop before a wait that could reach it and stepping takes over.
std::vector<uint32_t> muldiv() {
    return {
        LUI(9, 0x8004),                    // t1 = kData
        ADDIU(8, 0, 40),                   // t0 = 40
        LUI(10, 0x8000),                   // t2 = 0x80000000
        ADDIU(11, 0, -1),                  // t3 = -1
        SW(8, 0, 9),                       // 4: loop
        R(24, 8, 8, 0),                    // mult t0, t0
        R(16, 0, 0, 2),                    // mfhi v0: waits
        R(18, 0, 0, 3),                    // mflo v1
        R(25, 10, 8, 0),                   // multu t2, t0: the longest multiply
        ADDIU(4, 4, 1),
        R(18, 0, 0, 0),                    // mflo r0: waits, writes nothing
        R(26, 10, 11, 0),                  // div t2, t3: the quotient overflows
        LW(5, 0, 9),
        R(16, 0, 0, 5),                    // mfhi a1 over the pending load of a1
        R(27, 8, 0, 0),                    // divu t0, r0
        R(18, 0, 0, 12),                   // mflo t4
        R(26, 10, 0, 0),                   // div t2, r0: negative by zero
        ADDU(6, 6, 5),
        R(16, 0, 0, 7),                    // mfhi a3
        R(24, 11, 8, 0),                   // mult t3, t0: the shortest
        ADDU(13, 13, 7), ADDU(14, 14, 13), ADDU(15, 15, 14), ADDU(16, 16, 15), ADDU(17, 17, 16),
        R(18, 0, 0, 18),                   // mflo s2: ready in one cycle
        R(26, 3, 8, 0),                    // div v1, t0
        ADDIU(8, 8, -1),
        BNE(8, 0, -25),                    // to loop
        R(16, 0, 0, 19),                   // slot: mfhi s3 waits for the divide
        ADDU(20, 19, 18),
        LUI(31, 0x8005), JR(31), NOP,
    };
}

// A loop of two planned blocks whose charges each pass a batch's limit (a
// divide's wait): the first fills kBlockMax and falls through into the
// second, which branches back to it.
std::vector<uint32_t> long_plans() {
    std::vector<uint32_t> c = {
        LUI(10, 0x8000),   // t2 = 0x80000000
        ADDIU(8, 0, 30),   // t0 = 30
        R(26, 10, 8, 0),   // 2: loop: div t2, t0
        R(18, 0, 0, 12),   // mflo t4: waits for the divide
    };
    for (uint32_t i = 0; i < interp_internal::kBlockMax - 2; ++i) c.push_back(ADDU(13 + i % 4, 13 + i % 4, 12));
    const int32_t branch_at = int32_t(c.size()) + 5;
    c.insert(c.end(), {
        R(27, 12, 8, 0),   // divu t4, t0
        R(16, 0, 0, 17),   // mfhi s1: waits
        R(26, 17, 8, 0),   // div s1, t0
        R(18, 0, 0, 18),   // mflo s2: waits
        ADDIU(8, 8, -1),
        BNE(8, 0, 2 - (branch_at + 1)),  // to loop
        ADDU(19, 19, 18),
        LUI(31, 0x8005), JR(31), NOP,
    });
    return c;
}

// JR to a misaligned address raises an address error at the jump.
std::vector<uint32_t> misaligned_jump() {
    return {
        ADDIU(2, 2, 5), ADDIU(3, 3, 6),
        I(15, 0, 9, 0x8005), ADDIU(9, 9, 0x102),  // t1 = kClean + 0x102
        JR(9), ADDIU(4, 4, 1),
        NOP,
    };
}

// Loads whose values the next instructions read early and late, overwrite,
// reload and store again, in every width, with a load in the delay slot.
std::vector<uint32_t> load_delay() {
    return {
        LUI(9, 0x8004),                    // t1 = kData
        ADDIU(8, 0, 60),                   // t0 = 60
        LUI(11, 0x7FFF), I(13, 11, 11, 0xFFFF),  // t3 = 0x7FFFFFFF
        SW(8, 0, 9),                       // 4: loop
        LW(2, 0, 9), ADDU(3, 3, 2),        // reads the old v0
        ADDU(3, 3, 2),                     // reads the loaded v0
        LW(4, 0, 9), LW(4, 4, 9),          // the second load replaces the first
        ADDU(5, 5, 4),
        LW(6, 0, 9), ADDIU(6, 0, 5),       // the write cancels the load
        ADDU(7, 7, 6),
        LW(10, 0, 9), R(32, 11, 11, 10),   // add overflows: the load still lands
        ADDU(12, 12, 10),
        LH(13, 2, 9), LHU(14, 0, 9), LB(15, 1, 9), LBU(16, 3, 9),
        SB(8, 8, 9), SH(8, 10, 9),
        LW(17, 8, 9), LW(0, 8, 9),         // a load into r0 is timing only
        ADDU(19, 17, 16),
        ADDIU(8, 8, -1),
        BNE(8, 0, -24),                    // to loop
        LW(18, 8, 9),                      // the slot loads
        ADDU(20, 18, 18), ADDU(21, 18, 18),
        LUI(31, 0x8005), JR(31), NOP,
    };
}

// Word loads whose next instruction leaves their register alone (their plan
// lands them at once), beside ones whose next instruction reads or writes it
// or is a check, whose landing comes next to a store, a load or the branch,
// and a turn that stops at a scratchpad store after such a landing.
std::vector<uint32_t> load_landings() {
    return {
        LUI(9, 0x8004),                    // t1 = kData
        LUI(22, 0x1F80),                   // s6 = the scratchpad
        ADDIU(8, 0, 50),                   // t0 = 50
        SW(8, 0, 9),                       // 3: loop
        LW(2, 0, 9), ADDIU(3, 3, 1),       // lands at once
        ADDU(4, 4, 2),
        LW(5, 0, 9), NOP, ADDU(6, 6, 5),   // past a NOP too
        LW(7, 0, 9), ADDU(10, 10, 7),      // the next reads the old a3
        ADDU(10, 10, 7),
        LW(11, 0, 9), ADDIU(12, 12, 1),    // lands next to a store
        SW(11, 4, 9),
        LW(13, 0, 9), SW(13, 8, 9),        // a store before it lands
        ADDU(14, 14, 13),
        LW(15, 4, 9), ADDIU(16, 16, 1),    // lands next to a load
        LW(17, 8, 9), ADDU(18, 18, 15),
        ADDU(18, 18, 17),
        I(12, 8, 19, 7),                   // andi s3, t0, 7
        BNE(19, 0, 6),                     // seven turns of eight on
        ADDIU(20, 20, 1),                  // the slot
        ADDIU(3, 3, 2),
        LW(21, 0, 9), ADDIU(16, 16, 3),    // lands at once, then
        ADDU(4, 4, 21), SW(21, 0, 22),     // a scratchpad store stops the run
        ADDIU(8, 8, -1),                   // 32
        LW(23, 4, 9), ADDIU(24, 24, 1),    // lands at the branch's slot
        BNE(8, 0, -33),                    // to loop
        ADDU(24, 24, 23),
        LUI(31, 0x8005), JR(31), NOP,
    };
}

// Blocks entered with the load of the block before's slot still in flight,
// each read before and after it lands, replaced, cancelled, stored.
std::vector<uint32_t> pending_entries() {
    return {
        LUI(9, 0x8004),                    // t1 = kData
        ADDIU(8, 0, 40),                   // t0 = 40
        SW(8, 0, 9),                       // 2: loop
        ADDIU(8, 8, -1),
        BEQ(0, 0, 1), LW(2, 0, 9),         // v0 in flight at 6
        ADDU(3, 3, 2),                     // reads the old v0
        ADDU(3, 3, 2),                     // reads the loaded v0
        BEQ(0, 0, 1), LW(4, 0, 9),         // a0 in flight at 10
        LW(4, 4, 9),                       // replaces it
        ADDU(5, 5, 4),
        BEQ(0, 0, 1), LW(6, 0, 9),         // a2 in flight at 14
        ADDIU(6, 0, 5),                    // the write cancels it
        ADDU(7, 7, 6),
        BEQ(0, 0, 1), LW(10, 0, 9),        // t2 in flight at 18
        SW(10, 4, 9),                      // stores the old t2
        ADDU(11, 11, 10),
        BNE(8, 0, -19),                    // to loop
        NOP,
        LUI(31, 0x8005), JR(31), NOP,
    };
}

// A load or store whose address turns unaligned in the loop's last turns,
// in the body or in the branch's delay slot.
std::vector<uint32_t> unaligned(uint32_t op, bool in_slot) {
    const uint32_t access = I(op, 10, 4, 0);
    return {
        LUI(9, 0x8004),
        ADDIU(8, 0, 12),
        I(10, 8, 11, 3),                   // 2: loop: t3 = t0 < 3
        ADDU(10, 9, 11),                   // t2 = kData + t3
        LW(2, 0, 9), ADDIU(3, 3, 1),
        in_slot ? NOP : access,
        ADDIU(8, 8, -1),
        BNE(8, 0, -7),
        in_slot ? access : NOP,
        LUI(31, 0x8005), JR(31), NOP,
    };
}

// Device registers read and written between RAM accesses.
std::vector<uint32_t> device_registers() {
    return {
        LUI(9, 0x8004),
        LUI(12, 0x1F80),                   // t4 = 0x1F800000
        ADDIU(8, 0, 40),
        LW(2, 0, 9),                       // 3: loop
        SW(8, 0x1074, 12),                 // interrupt mask
        LW(3, 0x1070, 12),                 // interrupt status
        ADDU(4, 4, 3),
        SW(2, 4, 9),
        LHU(5, 0x1074, 12),
        ADDIU(8, 8, -1),
        BNE(8, 0, -8),
        NOP,
        SW(0, 0x1074, 12),
        LUI(31, 0x8005), JR(31), NOP,
    };
}

// Stores to device registers and the scratchpad that runs take through the
// bus: in the branch's slot (a word copied to a register, as an upload loop
// does), in a block's middle followed by a load of the same register, a
// scratchpad half in the middle, and one that starts a block. With irq, a
// root counter raises its interrupt from the first turns and the slot's
// store unmasks it at the loop's 21st turn: from the branch's target on the
// checks find it pending (the CPU takes none: the harness has no handler).
std::vector<uint32_t> port_stores(bool irq) {
    return {
        LUI(9, 0x8004),                    // t1 = kData
        LUI(12, 0x1F80),                   // t4 = 0x1F800000
        ADDIU(8, 0, 40),                   // t0 = 40
        SW(8, 0, 9),
        ADDIU(10, 0, 30), SW(10, 0x1108, 12),                 // counter 0's target
        ADDIU(10, 0, irq ? 0x58 : 0), SW(10, 0x1104, 12),     // its mode: an interrupt at each target
        ADDIU(10, 0, irq ? 0x400 : 0), MTC0(10, 12),          // the line unmasked at the CPU
        LW(2, 0, 9),                       // 10: loop
        ADDIU(3, 3, 1),
        SW(3, 0x1110, 12),                 // counter 1's count
        LW(4, 0x1110, 12),                 // read back
        ADDU(5, 5, 4),
        SH(8, 0x10, 12),                   // the scratchpad
        I(10, 8, 11, 20),                  // t3 = t0 < 20
        R(0, 0, 11, 11, 4),                // t3 <<= 4: counter 0's interrupt
        ADDIU(8, 8, -1),
        BNE(8, 0, -10),                    // to loop
        SW(11, 0x1074, 12),                // slot: the interrupt mask
        SW(0, 0x1074, 12),                 // a block's first
        ADDU(6, 5, 3),
        LUI(31, 0x8005), JR(31), NOP,
    };
}

// Scratchpad loads and stores between RAM ones, one in a delay slot.
std::vector<uint32_t> scratchpad() {
    return {
        LUI(9, 0x8004),
        LUI(12, 0x1F80),
        ADDIU(8, 0, 40),
        SW(8, 0, 12),                      // 3: loop
        LW(2, 0, 12), ADDU(3, 3, 2),
        SW(3, 4, 9), LW(4, 4, 9),
        SB(4, 9, 12), LBU(5, 9, 12),
        ADDU(6, 6, 5),
        ADDIU(8, 8, -1),
        BNE(8, 0, -10),
        SH(6, 6, 12),
        LUI(31, 0x8005), JR(31), NOP,
    };
}

// Stores with the cache isolated go to the cache model, not to RAM.
std::vector<uint32_t> cache_isolation() {
    return {
        LUI(9, 0x8004),
        LUI(13, 0x0001),                   // t5 = the isolate bit
        ADDIU(8, 0, 30),
        SW(8, 0, 9),                       // 3: loop
        LW(2, 0, 9), ADDU(3, 3, 2),
        MTC0(13, 12),
        SW(8, 0x100, 9), SW(3, 0x104, 9),
        LW(4, 0x100, 9), ADDU(5, 5, 4),
        MTC0(0, 12),
        SW(5, 0x108, 9),
        ADDIU(8, 8, -1),
        BNE(8, 0, -12),
        NOP,
        LUI(31, 0x8005), JR(31), NOP,
    };
}

// code at kCode, and the function fn at kCode + 0x1000 (the next page).
std::vector<uint32_t> with_function(std::vector<uint32_t> code, std::initializer_list<uint32_t> fn) {
    code.resize(0x400, NOP);
    code.insert(code.end(), fn);
    return code;
}

// Stores into a page whose code has run clear its executed-PC marks.
std::vector<uint32_t> code_page_store() {
    return with_function({
        LUI(9, 0x8004),
        LUI(14, 0x8003), I(13, 14, 14, 0x1000),  // t6 = the function's page
        ADDIU(8, 0, 20),
        JAL(kCode + 0x1000),               // 4: loop
        ADDIU(3, 3, 1),
        LW(2, 0, 9),
        SW(8, 0x100, 14),                  // into the function's page
        SW(2, 4, 9),
        ADDIU(8, 8, -1),
        BNE(8, 0, -7),
        NOP,
        LUI(31, 0x8005), JR(31), NOP,
    }, {ADDIU(2, 2, 1), LW(4, 0x100, 14), JR(31), ADDU(5, 5, 4)});
}

// A block entered by a call's return (an entry's run, not a loop's turn)
// storing into its own page part-way, twice, and then into the called
// function's page: each of the first two clears the page's marks whatever
// the block noted before it, the last only the function's page's. The
// function, entered with its page cleared so, stores into that page too.
// first: the first store into the own page (each width writes only its
// bytes there; the unaligned pairs write their merged word).
std::vector<uint32_t> entry_own_page_stores(uint32_t first = SW(4, 0x800, 9)) {
    return with_function({
        LUI(9, 0x8003),                    // t1 = kCode
        ADDIU(8, 0, 20),
        JAL(kCode + 0x1000),               // 2: loop
        NOP,
        ADDIU(3, 3, 1),                    // 4: the return's block
        ADDU(4, 3, 8),
        first,                             // its own page
        SH(3, 0x806, 9),                   // and again
        ADDIU(4, 4, 5),
        SW(4, 0x1100, 9),                  // the function's page
        ADDIU(8, 8, -1),
        BNE(8, 0, -10),
        NOP,
        LUI(31, 0x8005), JR(31), NOP,
    }, {ADDIU(2, 2, 1), SW(2, 0x1104, 9), JR(31), ADDU(5, 5, 2)});
}

// Loads and stores in delay slots: one through a register whose load is
// still pending at the branch, one storing the branch's link.
std::vector<uint32_t> slot_memory() {
    return {
        LUI(9, 0x8004),
        ADDIU(10, 9, 0x40),
        SW(10, 0, 9),                      // kData holds kData + 0x40
        ADDIU(8, 0, 40),
        LW(11, 0, 9),                      // 4: loop
        ADDIU(8, 8, -1),
        I(1, 8, 17, 2),                    // bgezal t0: taken but on the last turn
        SW(31, 8, 9),                      // the slot stores the link
        ADDIU(3, 3, 1),
        LW(12, 0, 9),                      // 9
        BNE(8, 0, -7),
        LW(2, 4, 12),                      // through the pending t4
        ADDU(4, 4, 2),
        LUI(31, 0x8005), JR(31),
        SW(4, 12, 9),
    };
}

// On the last turn the register a delay-slot load goes through is loaded,
// just before the branch, with an odd address: the slot raises.
std::vector<uint32_t> slot_load_through_pending() {
    return {
        LUI(9, 0x8004),
        SW(9, 0, 9),                       // kData holds kData
        ADDIU(8, 0, 20),
        ADDIU(13, 9, 1),                   // t5 = kData + 1
        ADDIU(14, 9, 0x10),                // t6 = kData + 0x10
        ADDIU(8, 8, -1),                   // 5: loop
        I(11, 8, 11, 1),                   // t3 = t0 == 0
        R(0, 0, 11, 11, 4),                // t3 <<= 4
        R(35, 14, 11, 10),                 // t2 = kData on the last turn, else kData + 0x10
        SW(13, 0, 10),
        LW(12, 0, 9),                      // t4 = the pointer, pending at the branch
        BNE(8, 0, -7),
        LW(2, 0, 12),
        LUI(31, 0x8005), JR(31), NOP,
    };
}

// Two stores in a row into the running code's own page: the first clears
// the page's executed-PC marks, the second, starting a block, finds them
// clear but marks the page again by its own step.
std::vector<uint32_t> own_page_stores() {
    return {
        LUI(9, 0x8003),                    // t1 = kCode
        ADDIU(8, 0, 20),
        SW(8, 0x800, 9),                   // 2: loop
        SW(3, 0x804, 9),
        ADDIU(3, 3, 1),
        ADDIU(8, 8, -1),
        BNE(8, 0, -5),
        NOP,
        LUI(31, 0x8005), JR(31), NOP,
    };
}

// A store into the running code's page clears its executed-PC marks at the
// top of each outer turn; the inner loop's block, which only a jump enters
// and whose marks were all seen set on the turn before, must set them again.
std::vector<uint32_t> marks_cleared_between_runs() {
    return {
        LUI(9, 0x8003),                    // t1 = kCode
        ADDIU(8, 0, 10),
        SW(8, 0x800, 9),                   // 2: outer loop
        ADDIU(10, 0, 3),
        J(kCode + 4 * 6), NOP,
        ADDIU(3, 3, 1),                    // 6: inner loop
        ADDIU(10, 10, -1),
        BNE(10, 0, -3),
        NOP,
        ADDIU(8, 8, -1),
        BNE(8, 0, -10),
        NOP,
        LUI(31, 0x8005), JR(31), NOP,
    };
}

// A loop body of ten loads among stores and sums: its worst case passes the
// 64-cycle batch, and it runs whole while the next service is further away.
std::vector<uint32_t> long_load_run() {
    return {
        LUI(9, 0x8004),
        ADDIU(8, 0, 30),
        LW(2, 0, 9),                       // 2: loop
        LH(3, 4, 9), LBU(4, 5, 9), ADDU(5, 5, 2),
        LW(6, 8, 9), LHU(7, 10, 9), ADDU(5, 5, 6),
        LB(10, 12, 9), LW(11, 16, 9), SW(5, 0, 9),
        LW(12, 0, 9), ADDU(13, 12, 11), SH(13, 4, 9),
        LW(14, 4, 9), SB(14, 8, 9), LBU(15, 8, 9),
        ADDU(5, 5, 15), ADDIU(8, 8, -1),
        BNE(8, 0, -19),
        SW(10, 16, 9),
        LUI(31, 0x8005), JR(31), NOP,
    };
}

// A loop whose branch goes back to its own entry: the module runs its
// turns again without their entry checks. The slot loads, so each turn but
// the first starts with that load pending.
std::vector<uint32_t> spin_loads() {
    return {
        LUI(9, 0x8004),
        ADDIU(8, 0, 200),
        LW(2, 0, 9), NOP,                  // 2: spin
        LBU(3, 5, 9), LH(4, 2, 9),
        ADDU(5, 5, 3),
        ADDIU(8, 8, -1),
        BNE(8, 0, -7),                     // to spin
        LW(6, 8, 9),
        ADDU(7, 6, 6),
        LUI(31, 0x8005), JR(31), NOP,
    };
}

// The same with stores: a fill whose turns write the data page.
std::vector<uint32_t> fill_loop() {
    return {
        LUI(9, 0x8004),
        ADDIU(8, 0, 120),
        SW(8, 0, 9), LW(2, 0, 9),          // 2: fill
        ADDIU(9, 9, 4), SB(2, 1, 9),
        ADDIU(8, 8, -1),
        BNE(8, 0, -6),                     // to fill
        SH(8, 2, 9),
        LUI(31, 0x8005), JR(31), NOP,
    };
}

// A loop branching back to its own entry, with nothing in flight when a
// turn starts, so its turns follow the block's plan: loaded values read one
// step on (old) and two (new), a load through a register landing at its own
// step, loads replacing and cancelled, a load into r0, a store of a value
// still in flight, and a slot storing one in flight at the branch. Each
// turn moves the pointer the loop loads through.
std::vector<uint32_t> plan_delays() {
    return {
        LUI(9, 0x8004),
        SW(9, 0x20, 9),                    // kData + 0x20 holds kData
        ADDIU(8, 0, 90),
        LW(2, 0x20, 9),                    // 3: loop
        ADDU(3, 3, 2),                     // the old v0
        LW(4, 0, 2),                       // through v0, landing here
        LW(4, 4, 9),                       // replaces a0
        ADDU(16, 16, 4),                   // the a0 from before both loads
        LW(5, 8, 9),                       // a0 lands here
        ADDIU(5, 0, 3),                    // cancels a1
        SW(4, 12, 9),
        LW(6, 16, 9), SW(6, 16, 9),        // stores the old a2
        LW(0, 0, 9), ADDU(7, 7, 4),
        LH(10, 2, 9), LBU(11, 3, 9), ADDU(12, 10, 11),
        SB(8, 1, 9), SH(3, 6, 9),
        ADDIU(8, 8, -1),
        I(12, 8, 17, 7), R(0, 0, 17, 17, 2), ADDU(17, 17, 9),
        SW(17, 0x20, 9),                   // kData + 4 * (t0 & 7)
        SW(8, 0x28, 9), LW(13, 0x28, 9),
        NOP,
        LW(14, 0x28, 9),                   // t5 lands here
        BNE(13, 0, -27),                   // to loop until t0 is 0
        SW(14, 4, 9),                      // t6 still in flight at the branch
        LUI(31, 0x8005), JR(31), NOP,
    };
}

// A loop whose plan stops part-way on its second-last turn, with a load in
// flight: at a store into the running code's page (stepping takes it) or at
// a load turned unaligned (stepping raises).
std::vector<uint32_t> plan_stops(bool unaligned_load) {
    const bool u = unaligned_load;
    return {
        LUI(9, 0x8004),
        LUI(12, 0x8003), ADDIU(12, 12, 0x800),
        R(35, 12, 9, 12),                  // t4 = the code page, past the code, less kData
        ADDIU(8, 0, 30),
        ADDU(10, 9, 0),
        LW(2, 0x40, 9),                    // 6: loop
        u ? LW(3, 0, 10) : SW(2, 0, 10),   // v0 in flight here
        ADDU(4, 4, 2),
        ADDIU(8, 8, -1),
        SW(8, 0x40, 9),                    // the next turn loads a new v0
        I(11, 8, 11, 2),                   // t3 = t0 < 2
        u ? ADDU(10, 9, 11) : R(35, 0, 11, 11),  // kData + 1; or a mask
        u ? NOP : R(36, 11, 12, 11),
        u ? NOP : ADDU(10, 9, 11),         // kData, or the code page
        BNE(8, 0, -10),
        NOP,
        LW(3, 0, 10), ADDU(5, 3, 3),
        LUI(31, 0x8005), JR(31), NOP,
    };
}

// Loops with a load, closed by each kind of conditional branch, whose
// counters pass through zero: a turn's plan takes the branch as stepping
// does at the edge.
std::vector<uint32_t> closing_branches() {
    std::vector<uint32_t> code = {LUI(9, 0x8004), ADDIU(2, 0, 7), SW(2, 0, 9)};
    // t0 from `from`, by `step` a turn, while branch op (rt: its kind) on t0
    // goes; each turn adds the load to register sum.
    auto loop = [&](int32_t from, int32_t step, uint32_t op, uint32_t rt, uint32_t sum) {
        for (uint32_t w : {ADDIU(8, 0, from), LW(2, 0, 9), ADDU(sum, sum, 2), ADDIU(8, 8, step), I(op, 8, rt, -4), NOP})
            code.push_back(w);
    };
    loop(12, -1, 1, 1, 3);   // bgez: until t0 is -1
    loop(-12, 1, 6, 0, 4);   // blez: until t0 is 1
    loop(12, -1, 7, 0, 5);   // bgtz: until t0 is 0
    loop(-12, 1, 1, 0, 6);   // bltz: until t0 is 0
    for (uint32_t w : {ADDIU(10, 0, 1),
                       LW(2, 0, 9), ADDU(7, 7, 2),  // until t0 is 12
                       ADDIU(8, 8, 1),
                       I(10, 8, 11, 12),            // t3 = t0 < 12
                       BEQ(11, 10, -5), NOP,
                       LUI(31, 0x8005), JR(31), NOP})
        code.push_back(w);
    return code;
}

// A function called from a loop stores words, halves and bytes through a
// pointer that turns from RAM to the scratchpad for the last calls: its run,
// entered once each time through its plan, stops at the first store there
// and stepping takes it.
std::vector<uint32_t> called_stores() {
    constexpr uint32_t kF = kCode + 0x200;
    std::vector<uint32_t> code = {
        LUI(9, 0x8004),
        LUI(12, 0x1F80),
        R(35, 12, 9, 12),                  // t4 = the scratchpad less kData
        ADDIU(8, 0, 30),
        I(11, 8, 11, 4),                   // 4: loop; t3 = t0 < 4
        R(35, 0, 11, 11),                  // a mask
        R(36, 11, 12, 11),
        JAL(kF),
        ADDU(10, 9, 11),                   // kData, or the scratchpad
        ADDIU(8, 8, -1),
        BNE(8, 0, -7),
        NOP,
        LUI(31, 0x8005), JR(31), NOP,
    };
    code.resize((kF - kCode) / 4, NOP);
    for (uint32_t w : {ADDIU(3, 3, 0x123), SW(3, 0, 10), SH(3, 4, 10), SB(3, 7, 10), ADDU(4, 4, 3), JR(31),
                       SW(4, 8, 9)})
        code.push_back(w);
    return code;
}

// A function called from a loop loads a pointer and then, once its delay
// passed, a word, byte or half through it while it is still in flight,
// each kind in turn. The pointer walks RAM and turns to the scratchpad for
// the last calls: the run, entered once each time, stops at a load through
// it and stepping takes that one.
std::vector<uint32_t> loads_through_loaded_bases() {
    constexpr uint32_t kF = kCode + 0x200;
    std::vector<uint32_t> code = {
        LUI(9, 0x8004),
        LUI(14, 0x1F80),
        R(35, 14, 9, 14),                  // t6 = the scratchpad less kData
        ADDIU(8, 0, 30),
        LUI(24, 0x5A6B),
        I(13, 24, 24, 0x7C8D),             // t8 = 0x5A6B7C8D: no zero byte
        I(11, 8, 11, 2),                   // 6: loop; t3 = t0 < 2
        R(35, 0, 11, 11),                  // a mask
        R(36, 11, 14, 11),
        I(12, 8, 13, 3),                   // t5 = kData + 8 * (t0 & 3)
        R(0, 0, 13, 13, 3),
        ADDU(13, 13, 9),
        ADDU(13, 13, 11),                  // or the scratchpad's word there
        SW(13, 0x100, 9),                  // the pointer
        SW(24, 0, 13),                     // what the loads read through it
        SW(24, 4, 13),
        JAL(kF),
        ADDIU(4, 9, 0x100),
        ADDIU(8, 8, -1),
        BNE(8, 0, -14),
        NOP,
        LUI(31, 0x8005), JR(31), NOP,
    };
    code.resize((kF - kCode) / 4, NOP);
    // Before each reload the old pointer moves on, so that a load reading
    // its base from the registers instead of the value in flight reads
    // other words than the pattern the loop stored.
    for (uint32_t w : {LW(2, 0, 4), ADDIU(3, 3, 1), LW(5, 0, 2),
                       ADDIU(2, 2, 0x80), LW(2, 0, 4), ADDIU(3, 3, 1), LB(6, 1, 2),
                       ADDIU(2, 2, 0x80), LW(2, 0, 4), ADDIU(3, 3, 1), LBU(7, 3, 2),
                       ADDIU(2, 2, 0x80), LW(2, 0, 4), ADDIU(3, 3, 1), LH(10, 2, 2),
                       ADDIU(2, 2, 0x80), LW(2, 0, 4), ADDIU(3, 3, 1), LHU(12, 6, 2),
                       ADDIU(15, 15, 1),           // lands the half
                       ADDU(15, 15, 5), ADDU(15, 15, 6), ADDU(15, 15, 7), ADDU(15, 15, 10), ADDU(15, 15, 12),
                       SW(3, 0, 2),                // the next call's words
                       JR(31), SW(15, 4, 2)})
        code.push_back(w);
    return code;
}

// A loop that jumps back to itself through a register landing at the
// jump, until the target turns odd: stepping raises there. The slot leaves
// an aligned value behind in that register.
std::vector<uint32_t> plan_jump_stops() {
    return {
        LUI(9, 0x8004),
        LUI(10, 0x8003), ADDIU(10, 10, 4 * 6),  // t2 = loop
        ADDIU(8, 0, 30),
        SW(10, 0x30, 9),
        NOP,
        ADDIU(8, 8, -1),                   // 6: loop
        SW(8, 0x40, 9),
        I(11, 8, 11, 2),                   // t3 = t0 < 2
        ADDU(12, 10, 11),
        SW(12, 0x30, 9),
        LW(2, 0x40, 9),
        LW(13, 0x30, 9),                   // v0 lands here
        ADDU(4, 4, 2),
        JR(13),                            // t5 lands here
        ADDIU(13, 0, 0x100),
    };
}

// An ADD that overflows where it would cancel a pending load: the load
// lands, so the block's run depends on more than its code.
std::vector<uint32_t> overflow_over_load() {
    return {
        LUI(9, 0x8004),
        LUI(19, 0x7FFF), I(13, 19, 19, 0xFFFF),
        ADDIU(8, 0, 40),
        SW(8, 0, 9),                       // 4: loop
        LW(18, 0, 9),
        R(32, 19, 19, 18),                 // add s2 = t9 + t9 overflows
        ADDU(20, 20, 18),
        ADDIU(8, 8, -1),
        BNE(8, 0, -6),
        NOP,
        LUI(31, 0x8005), JR(31), NOP,
    };
}

// A wait for the word the device's service sets: the turn that first sees
// it follows the service, as stepping runs it, wherever the turns run.
std::vector<uint32_t> flag_wait() {
    return {
        LUI(9, 0x8004),
        LW(2, 0x100, 9), NOP,              // 1: wait
        BEQ(2, 0, -3),                     // to wait
        ADDIU(8, 8, 1),                    // turns
        ADDU(3, 2, 2),
        LUI(31, 0x8005), JR(31), NOP,
    };
}

// The same wait with nothing but the load in its turns: every turn after the
// first ends as the one before it did.
std::vector<uint32_t> pure_flag_wait() {
    return {
        LUI(9, 0x8004),
        LW(2, 0x100, 9), NOP,              // 1: wait
        BEQ(2, 0, -3),                     // to wait
        NOP,
        ADDU(3, 2, 2),
        LUI(31, 0x8005), JR(31), NOP,
    };
}

// The same wait with a spin count beside it. Unread in the turn, the count
// is all that differs between turns; read (summed into a3), a3 differs too.
std::vector<uint32_t> counting_flag_wait(bool read) {
    return {
        LUI(9, 0x8004),
        ADDIU(8, 0, 7),
        LW(2, 0x100, 9),                   // 2: wait
        ADDIU(8, 8, -3),
        read ? ADDU(7, 7, 8) : NOP,
        BEQ(2, 0, -4),                     // to wait
        NOP,
        ADDU(3, 2, 8),
        LUI(31, 0x8005), JR(31), NOP,
    };
}

// Busy polls of a DMA channel's busy bit while an SPU transfer's completion
// is due: one with a spin counter, whose turn is two blocks (the counter's
// test, then the load of the register), and one that loads it at its own
// top. Each block starts with the register's load. spins: the counter's
// start, which may run out before the transfer ends. use: an instruction
// each turn adds that reads the counter (0: none), so that the turns differ
// by more than a step.
std::vector<uint32_t> dma_poll(int32_t spins, uint32_t use = 0) {
    constexpr uint32_t OR = 37, AND = 36;
    const int32_t extra = use ? 1 : 0;
    std::vector<uint32_t> code = {
        LUI(9, 0x8004),                    // 0
        LUI(12, 0x1F80),                   // t4 = 0x1F800000
        LW(8, 0x10F0, 12), NOP,            // DPCR
        LUI(10, 0x0008),
        R(OR, 8, 10, 8),                   // SPU channel on
        SW(8, 0x10F0, 12),
        LUI(13, 0x0002), ADDIU(13, 13, 0x10),  // 2 blocks of 16 words
        LUI(14, 0x0100), ADDIU(14, 14, 0x201), // start, blocks, from RAM
        LUI(4, 0x0100),                    // a0 = busy bit
        SW(9, 0x10C0, 12),                 // 12: from kData
        SW(13, 0x10C4, 12),
        SW(14, 0x10C8, 12),
        ADDIU(3, 0, spins),                // v1 = spins left
        BEQ(0, 0, 3), NOP,                 // to poll
        BEQ(3, 0, 6 + extra),              // 18: out of spins
        NOP,
        LW(2, 0x10C8, 12),                 // 20: poll
        NOP,
        R(AND, 2, 4, 2),
    };
    if (use) code.push_back(use);
    const std::vector<uint32_t> rest = {
        BNE(2, 0, -6 - extra),             // to 18
        ADDIU(3, 3, -1),
        SW(9, 0x10C0, 12),                 // again, polled at the loop's top
        SW(13, 0x10C4, 12),
        SW(14, 0x10C8, 12),
        LW(2, 0x10C8, 12),                 // wait
        NOP,
        R(AND, 2, 4, 2),
        BNE(2, 0, -4),                     // to wait
        ADDIU(5, 5, 1),
        LUI(31, 0x8005), JR(31), NOP,
    };
    code.insert(code.end(), rest.begin(), rest.end());
    return code;
}

// A wait on I_STAT's bit of root counter 2 with nothing else in its turns,
// as a program with interrupts off waits for an interrupt's source: the
// counter raises it at its target (mode: 0x018, reset and interrupt there,
// with kSourceEighth its clock's eighth). Each turn reads the register;
// slot: the branch's slot, which may count the turns.
std::vector<uint32_t> istat_wait(uint32_t target = 3000, uint32_t mode = 0x018, uint32_t slot = NOP) {
    constexpr uint32_t ANDI = 12, ORI = 13;
    return {
        LUI(12, 0x1F80),
        I(ORI, 0, 8, int32_t(target)),
        SW(8, 0x1128, 12),                 // counter 2's target
        ADDIU(8, 0, int32_t(mode)),
        SW(8, 0x1124, 12),
        LW(2, 0x1070, 12),                 // 5: wait
        NOP,
        I(ANDI, 2, 2, 0x40),
        BEQ(2, 0, -4),                     // to wait
        slot,
        LW(3, 0x1070, 12),
        LUI(31, 0x8005), JR(31), NOP,
    };
}

// istat_wait's wait as a two-block poll with a spin count (v1), as
// dma_poll's: the turns' reads of I_STAT are counted at once.
std::vector<uint32_t> istat_spin_wait(uint32_t target) {
    constexpr uint32_t AND = 36, ORI = 13;
    return {
        LUI(12, 0x1F80),
        I(ORI, 0, 8, int32_t(target)),
        SW(8, 0x1128, 12),                 // counter 2's target
        ADDIU(8, 0, 0x018),
        SW(8, 0x1124, 12),                 // reset and interrupt at the target
        ADDIU(4, 0, 0x40),                 // a0 = counter 2's bit
        ADDIU(3, 0, 30000),                // v1 = spins left
        BEQ(0, 0, 3), NOP,                 // to poll
        BEQ(3, 0, 6),                      // 9: out of spins
        NOP,
        LW(2, 0x1070, 12),                 // 11: poll
        NOP,
        R(AND, 2, 4, 2),
        BEQ(2, 0, -6),                     // to 9
        ADDIU(3, 3, -1),
        LW(6, 0x1070, 12),
        LUI(31, 0x8005), JR(31), NOP,
    };
}

// The same two-block poll, but the spin test compares the counter with
// another register (v1 == t0, at 29950) rather than with zero.
std::vector<uint32_t> dma_poll_compared_spins() {
    constexpr uint32_t AND = 36;
    std::vector<uint32_t> code = dma_poll(30000);
    code.resize(16);                       // the transfer started, v1 set
    const std::vector<uint32_t> rest = {
        ADDIU(8, 0, 29950),                // 16: t0
        BEQ(0, 0, 3), NOP,                 // to poll
        BEQ(3, 8, 6),                      // 19: spins down to t0
        NOP,
        LW(2, 0x10C8, 12),                 // 21: poll
        NOP,
        R(AND, 2, 4, 2),
        BNE(2, 0, -6),                     // to 19
        ADDIU(3, 3, -1),
        LUI(31, 0x8005), JR(31), NOP,      // 26
    };
    code.insert(code.end(), rest.begin(), rest.end());
    return code;
}

// The same two-block poll, but its turns end once a value derived from the
// counter (t7 = v1 < 29900) says so: the counter is read by more than its
// step and its zero test, so the turns must not be counted past that point.
std::vector<uint32_t> dma_poll_derived_exit() {
    std::vector<uint32_t> code = dma_poll(30000);
    code.resize(17);                       // the transfer started, v1 set, the jump to the poll
    const std::vector<uint32_t> rest = {
        NOP,
        BEQ(3, 0, 6),                      // 18: out of spins
        NOP,
        LW(2, 0x10C8, 12),                 // 20: poll
        NOP,
        I(11, 3, 15, 29900),               // sltiu t7, v1, 29900
        BEQ(15, 0, -6),                    // to 18 while t7 is 0
        ADDIU(3, 3, -1),
        LUI(31, 0x8005), JR(31), NOP,      // 25
    };
    code.insert(code.end(), rest.begin(), rest.end());
    return code;
}

// dma_poll's two-block poll twice, its spin test first against zero, then
// against t0 (at 29950, as dma_poll_compared_spins's): the second wait's
// test reads the counter, so its turns must not be counted past it. moved:
// the second wait is a copy 16 KB on, whose blocks take the first one's
// slots; otherwise the program rewrites the test in place between the waits.
std::vector<uint32_t> dma_poll_reshaped(bool moved) {
    constexpr uint32_t AND = 36, ORI = 13;
    constexpr uint32_t kCompared = BEQ(3, 8, 6);
    constexpr uint32_t kSecond = 12 + 0x4004 / 4;
    std::vector<uint32_t> code = dma_poll(30000);
    code.resize(12);                       // the transfer set up, a0 the busy bit
    auto wait = [&](uint32_t spin_test) {
        const std::vector<uint32_t> words = {
            SW(9, 0x10C0, 12),             // start the transfer
            SW(13, 0x10C4, 12),
            SW(14, 0x10C8, 12),
            ADDIU(3, 0, 30000),            // v1 = spins left
            BEQ(0, 0, 3), NOP,             // to poll
            spin_test,                     // +6: out of spins, to +13
            NOP,
            LW(2, 0x10C8, 12),             // +8: poll
            NOP,
            R(AND, 2, 4, 2),
            BNE(2, 0, -6),                 // to +6
            ADDIU(3, 3, -1),
        };
        code.insert(code.end(), words.begin(), words.end());
    };
    wait(BEQ(3, 0, 6));                    // 12
    if (moved) {
        code.insert(code.end(), {ADDIU(8, 0, 29950), J(kCode + 4 * kSecond), NOP});
        code.resize(kSecond, NOP);
        wait(kCompared);
    } else {
        const std::vector<uint32_t> again = {
            BNE(16, 0, 9),                 // 25: the second wait done, to the end
            NOP,
            ADDIU(16, 0, 1),
            LUI(15, kCompared >> 16),
            I(ORI, 15, 15, int32_t(kCompared & 0xFFFFu)),
            ADDIU(8, 0, 29950),
            LUI(11, kCode >> 16),
            SW(15, 4 * 18, 11),            // the spin test now against t0
            BEQ(0, 0, -22),                // to 12
            NOP,
        };
        code.insert(code.end(), again.begin(), again.end());
    }
    code.insert(code.end(), {LUI(31, 0x8005), JR(31), NOP});
    return code;
}

// Polls of root counter i (its mode written as given, then its target),
// each led by the load of one of its registers (a register whose value
// moves with time), three passes in a row. flag: wait on the mode register
// until that flag (cleared by each read) shows; 0: wait on the counter's
// value until it reaches three quarters of the target, then until it is
// back under a quarter, past its target and reset. Then the counter's
// value, which shows the exact cycle. Counter 2 on the system clock holds 0
// for two cycles after each target, so some reads fall where the counters
// cannot be read ahead; an interrupt mode raises its line at each target
// or wrap (interrupts off: only I_STAT sees it). slot: the flag wait's
// branch slot (by default it counts the turns).
std::vector<uint32_t> counter_poll(uint32_t i, uint32_t mode, uint32_t target, uint32_t flag,
                                   uint32_t slot = ADDIU(3, 3, 1)) {
    constexpr uint32_t AND = 36, SLTIU = 11;
    const int32_t at = int32_t(0x1100 + 16 * i);
    std::vector<uint32_t> code = {
        LUI(12, 0x1F80),                   // 0
        ADDIU(8, 0, int32_t(target)),
        SW(8, at + 8, 12),                 // the target
        ADDIU(8, 0, int32_t(mode)),
        SW(8, at + 4, 12),                 // the mode
        ADDIU(4, 0, int32_t(flag)),        // a0 = the flag
        ADDIU(5, 0, 3),                    // a1 = passes
    };
    const std::vector<uint32_t> on_flag = {
        LW(2, at + 4, 12),                 // 7: wait
        NOP,
        R(AND, 2, 4, 2),
        BEQ(2, 0, -4),                     // to wait
        slot,
        ADDIU(5, 5, -1),
        BNE(5, 0, -7),                     // to wait
        NOP,
    };
    const std::vector<uint32_t> on_value = {
        LW(2, at, 12),                     // 7: rise
        NOP,
        I(SLTIU, 2, 2, int32_t(target * 3 / 4)),
        BNE(2, 0, -4),                     // to rise
        ADDIU(3, 3, 1),                    // turns
        LW(2, at, 12),                     // 12: fall
        NOP,
        I(SLTIU, 2, 2, int32_t(target / 4)),
        BEQ(2, 0, -4),                     // to fall
        ADDIU(7, 7, 1),                    // turns
        ADDIU(5, 5, -1),
        BNE(5, 0, -12),                    // to rise
        NOP,
    };
    const std::vector<uint32_t>& wait = flag ? on_flag : on_value;
    code.insert(code.end(), wait.begin(), wait.end());
    const std::vector<uint32_t> end = {
        LW(6, at, 12),                     // the counter's value
        LUI(31, 0x8005), JR(31), NOP,
    };
    code.insert(code.end(), end.begin(), end.end());
    return code;
}

// Root counter modes: reset at the target; interrupt at the target or at
// the wrap, repeated; the clock sources (counter 0's dot clock, counter 1's
// HBlank, counter 2's eighth).
constexpr uint32_t kResetAtTarget = 0x008, kIrqAtTarget = 0x050, kIrqAtWrap = 0x060, kSourceA = 0x100,
                   kSourceEighth = 0x200;
constexpr uint32_t kReachedTarget = 0x800, kReachedWrap = 0x1000;

// A wait whose turns store the same word each time: the registers end alike,
// but every store is still counted.
std::vector<uint32_t> storing_flag_wait() {
    return {
        LUI(9, 0x8004),
        LW(2, 0x100, 9), NOP,              // 1: wait
        SW(0, 0x20, 9),
        BEQ(2, 0, -4),                     // to wait
        NOP,
        LUI(31, 0x8005), JR(31), NOP,
    };
}

// Moves to the GTE's registers inside a loop: of a value still in flight
// (the old one) and landed, of control registers, one in the branch's slot;
// stepping reads them back at the end. Busy: each turn starts with a GTE
// command, so the moves after it wait for the GTE as stepping waits.
std::vector<uint32_t> gte_moves(bool busy) {
    return {
        LUI(9, 0x8004),
        ADDIU(8, 0, 30),
        SW(8, 0, 9),
        busy ? NCLIP : NOP,                // 3: loop
        MTC2(8, 2),                        // waits for the command
        LW(2, 0, 9),
        MTC2(2, 0),                        // the old r2
        MTC2(2, 1),                        // the loaded one
        ADDU(3, 2, 8),
        CTC2(3, 0),
        MTC2(3, 9),                        // IR1, also read through IRGB
        ADDIU(8, 8, -1),
        SW(8, 0, 9),
        BNE(8, 0, -11),                    // to loop
        MTC2(8, 12),                       // SXY0
        MFC2(4, 0), MFC2(5, 1), MFC2(6, 9), MFC2(7, 12), MFC2(10, 28),
        LUI(31, 0x8005), JR(31), NOP,
    };
}

// Moves of a changing word into sixteen data registers from first, each
// turn after a command: the plan writes each register's form (whole words,
// halves sign- or zero-extended, SXY0-SXY2 with SXYP, IR1-IR3 with IRGB,
// IRGB, ORGB, LZCS and LZCR) inline on a canonical file or through the
// file's call, and reads two back. Both blocks hold a command or a read:
// they follow their plans only with COP2 usable (cu2), else the timed run.
// Through the dispatcher each dispatch begins with an unsettled file, so
// its first moves take the file's call; in the module the file stays
// canonical from the first move on.
std::vector<uint32_t> gte_move_forms(uint32_t first, bool cu2) {
    std::vector<uint32_t> c = {
        LUI(11, cu2 ? 0x4000 : 0), MTC0(11, 12),
        LUI(9, 0x8001), I(13, 9, 9, 0x8003),  // t1: both halves' sign bits flip as it adds up
        ADDIU(10, 0, 30),
        NCLIP,                                // 5: loop
        ADDU(8, 8, 9),
    };
    for (uint32_t i = 0; i < 8; ++i) c.push_back(MTC2(8, first + i));
    c.insert(c.end(), {J(kCode + 4 * 17), NCLIP});  // 15; the next block is entered while it runs
    for (uint32_t i = 8; i < 16; ++i) c.push_back(MTC2(8, first + i));  // 17
    c.insert(c.end(), {
        MFC2(4, first + 15),
        ADDU(5, 5, 4),
        ADDIU(10, 10, -1),
        BNE(10, 0, -24),                      // 28: to loop
        NOP,                                  // no plan holds a read in the slot
        MFC2(6, first),
        MFC2(7, first + 7), NOP,
        LUI(31, 0x8005), JR(31), NOP,
    });
    return c;
}

// Reads of the GTE's registers inside a loop, the first right after a
// command. With COP2 usable (cu2) a read
// lands after the next instruction as a load's value does: read early, into
// a register just written, replacing a pending load, and in the slot;
// without, it writes at once and a pending load of its register lands over it.
std::vector<uint32_t> gte_reads(bool cu2) {
    return {
        LUI(10, cu2 ? 0x4000 : 0), MTC0(10, 12),
        LUI(9, 0x8004),
        ADDIU(8, 0, 30),
        MTC2(8, 9),                        // 4: loop. IR1
        NCLIP,
        MFC2(2, 9),                        // waits for the command
        ADDU(3, 2, 8),                     // the old r2 with COP2 usable
        MFC2(3, 28),                       // IRGB, into the register just written
        LW(4, 0, 9),
        MFC2(4, 9),                        // the same register as the load
        ADDU(5, 5, 4),
        LW(11, 0, 9),
        MFC2(12, 9),                       // another: the load lands here
        ADDU(13, 11, 12),
        SW(5, 0, 9),
        ADDIU(8, 8, -1),
        BNE(8, 0, -14),                    // to loop
        MFC2(6, 9),                        // slot
        ADDU(7, 6, 6),
        LUI(31, 0x8005), JR(31), NOP,
    };
}

// GTE commands inside a loop's block: one right after another (it waits
// for the first), moves from the GTE right after a command (they wait), and
// a command in the branch's slot, so that each turn's block and the block
// after the loop are entered with the GTE busy; the last one holds only
// moves to the GTE. With COP2 usable (cu2) a read lands as a load's value.
std::vector<uint32_t> gte_commands(bool cu2) {
    constexpr uint32_t RTPS = 0x4A180001u, AVSZ3 = 0x4B58002Du, NCDS = 0x4AE80413u;
    return {
        LUI(10, cu2 ? 0x4000 : 0), MTC0(10, 12),
        LUI(9, 0x8004),
        ADDIU(8, 0, 20),
        MTC2(8, 0),                        // 4: loop. VXY0, waits for the slot's command
        MTC2(8, 1),
        RTPS,
        NCLIP,                             // waits for RTPS
        MFC2(2, 24),                       // MAC0, waits for NCLIP
        ADDU(3, 3, 2),                     // the old r2 with COP2 usable
        AVSZ3,
        MFC2(4, 7),                        // OTZ
        CFC2(5, 31),                       // FLAG
        ADDU(6, 4, 5),
        SW(6, 0, 9),
        ADDIU(8, 8, -1),
        BNE(8, 0, -13),                    // to loop
        NCDS,                              // slot
        J(kCode + 4 * 20), NOP,
        MTC2(8, 0), MTC2(6, 9),            // 20: the GTE still busy
        LUI(31, 0x8005), JR(31), NOP,
    };
}

// A loop of GTE commands whose block follows its plan: the first turn enters
// with the GTE idle, the later ones while the slot's command runs, so the
// waits differ from turn to turn; a command right after another, moves from
// the GTE right after one (landing as a load's value: read early, replacing a
// load in flight, landing another). Nothing after the loop waits for the
// GTE, so a wait missing from a turn's charge stays missing from the cycles.
// Without COP2 usable (cu2) a read writes at once, a value that changes from
// turn to turn among them.
std::vector<uint32_t> gte_plan_turns(bool cu2) {
    constexpr uint32_t RTPS = 0x4A180001u, NCCT = 0x4B18043Fu;
    return {
        LUI(10, cu2 ? 0x4000 : 0), MTC0(10, 12),
        LUI(9, 0x8004),
        ADDIU(8, 0, 40),
        SW(8, 0, 9),
        MTC2(8, 0),                        // 5: loop. VXY0, waits for the slot's command
        RTPS,
        NCLIP,                             // waits for RTPS
        MFC2(2, 24),                       // MAC0, waits for NCLIP
        ADDU(3, 3, 2),                     // the old r2 with COP2 usable
        LW(4, 0, 9),
        MFC2(4, 14),                       // SXY2, over the load in flight
        MTC2(8, 9),                        // IR1: the count
        LW(11, 0, 9),
        MFC2(12, 9),                       // the load of r11 lands here
        ADDU(13, 13, 12),                  // the old r12 with COP2 usable
        ADDU(5, 5, 4),
        ADDIU(8, 8, -1),
        BNE(8, 0, -14),                    // to loop
        NCCT,                              // slot: still running at the next turn
        ADDU(14, 3, 5),
        LUI(31, 0x8005), JR(31), NOP,
    };
}

// A loop over two blocks, each entered while the other's last command (in
// its slot) still runs, so each entry's plan begins with a wait.
std::vector<uint32_t> gte_plan_entries() {
    constexpr uint32_t RTPT = 0x4A280030u, AVSZ3 = 0x4B58002Du;
    return {
        LUI(10, 0x4000), MTC0(10, 12),     // COP2 usable
        ADDIU(8, 0, 30),
        RTPT,                              // 3: loop. Waits for the slot's AVSZ3
        MFC2(2, 12),                       // SXY0, waits for RTPT
        ADDU(3, 3, 2),
        J(kCode + 4 * 8),
        RTPT,                              // slot: still running at the next block
        NCLIP,                             // 8: waits for it
        MFC2(4, 24),
        ADDU(5, 5, 4),
        ADDIU(8, 8, -1),
        BNE(8, 0, -10),                    // to loop
        AVSZ3,
        LUI(31, 0x8005), JR(31), NOP,
    };
}

// A block of moves to the GTE (no command) entered from two paths, on odd
// turns with a command still running: those entries wait for it, so they
// may not follow the plan the idle entries laid out.
std::vector<uint32_t> gte_busy_entries() {
    return {
        LUI(9, 0x8004),
        ADDIU(8, 0, 30),
        SW(8, 0, 9),
        I(12, 8, 11, 1),                   // 3: loop: t3 = t0 & 1
        BEQ(11, 0, 4),                     // even turns to 9, the GTE idle
        NOP,
        NCLIP,                             // odd turns: still running at 9
        J(kCode + 4 * 9),
        NOP,
        MTC2(8, 2),                        // 9: the block
        LW(2, 0, 9),
        MTC2(2, 1),
        ADDIU(8, 8, -1),
        SW(8, 0, 9),
        BNE(8, 0, -12),                    // to loop
        NOP,
        MFC2(4, 1), MFC2(5, 2),
        LUI(31, 0x8005), JR(31), NOP,
    };
}

// A block entered by turns from three paths, with a load of one register
// in flight, of another and none, so that it begins from three timing fields in turns and follows
// the memo of each (unit: with a multiply, whose memo the entry checks; else
// the run's end does).
std::vector<uint32_t> alternate_entries(bool unit) {
    return {
        LUI(9, 0x8004),                    // t1 = kData
        ADDIU(8, 0, 40),                   // t0 = 40
        SW(8, 0, 9), SW(8, 4, 9),
        I(12, 8, 11, 1),                   // 4: loop: t3 = t0 & 1
        BNE(11, 0, 6),                     // odd turns to 12
        I(12, 8, 11, 2),                   // t3 = t0 & 2
        BEQ(11, 0, 7),                     // to 15
        NOP,
        ADDU(2, 2, 8),
        J(kCode + 4 * 18),
        LW(10, 4, 9),                      // slot: in flight at the block
        LW(2, 0, 9),                       // 12
        J(kCode + 4 * 18),
        LW(3, 4, 9),
        ADDU(2, 2, 8),                     // 15
        J(kCode + 4 * 18),
        ADDIU(3, 3, 1),
        ADDU(5, 5, 8),                     // 18: the block
        LW(4, 0, 9),
        unit ? R(24, 5, 8, 0) : ADDU(6, 5, 5),  // mult a1, t0
        LW(6, 4, 9),
        unit ? R(18, 0, 0, 7) : ADDU(7, 6, 6),  // mflo a3
        ADDU(13, 13, 7),
        SW(13, 8, 9),
        ADDIU(8, 8, -1),
        BNE(8, 0, -23),                    // to loop
        NOP,
        LUI(31, 0x8005), JR(31), NOP,
    };
}

constexpr uint32_t JALR(uint32_t d, uint32_t s) { return R(9, s, 0, d); }
constexpr uint32_t LWL(uint32_t t, int32_t off, uint32_t s) { return I(34, s, t, off); }
constexpr uint32_t LWR(uint32_t t, int32_t off, uint32_t s) { return I(38, s, t, off); }
constexpr uint32_t SWL(uint32_t t, int32_t off, uint32_t s) { return I(42, s, t, off); }
constexpr uint32_t SWR(uint32_t t, int32_t off, uint32_t s) { return I(46, s, t, off); }

// Calls in a loop, to functions on a page no store has made code (the
// module nests a dispatch for each): by JAL over a load of ra still in
// flight, which the link overrides; by JALR into ra with the slot reading a
// load that lands there; by JALR linking another register, which the callee
// returns through; and a JALR that links nothing. Each slot reads the link.
std::vector<uint32_t> calls() {
    constexpr uint32_t kF = kCode + 0x200, kG = kCode + 0x210;
    std::vector<uint32_t> code = {
        LUI(9, 0x8004),                    // t1 = kData
        ADDIU(8, 0, 40),                   // t0 = 40
        LUI(12, 0x8003), ADDIU(12, 12, 0x200),  // t4 = f
        ADDIU(13, 12, 0x10),               // t5 = g
        ADDIU(15, 12, -0x200 + 4 * 19),    // t7 = the word after the plain JALR's slot
        SW(8, 0, 9),                       // 6: loop
        LW(31, 0, 9),                      // in flight at the call: the link wins
        JAL(kF),
        ADDU(3, 3, 31),                    // the slot reads the link
        LW(2, 0, 9),
        JALR(31, 12),                      // f again
        ADDU(4, 4, 2),                     // the slot reads the load landing there
        JALR(5, 13),                       // g, which returns through a1
        ADDU(6, 6, 5),
        ADDIU(8, 8, -1),
        JALR(0, 15),                       // links nothing
        ADDU(7, 7, 8),
        ADDIU(24, 24, 1),                  // skipped
        BNE(8, 0, -14),                    // 19: to loop
        NOP,
        LUI(31, 0x8005), JR(31), NOP,
    };
    code.resize((kF - kCode) / 4, NOP);
    for (uint32_t w : {ADDIU(10, 10, 1), JR(31), ADDU(11, 11, 10)}) code.push_back(w);
    code.resize((kG - kCode) / 4, NOP);
    for (uint32_t w : {ADDIU(14, 14, 3), JR(5), ADDU(16, 16, 14)}) code.push_back(w);
    return code;
}

// Calls by JAL from blocks that load and store, which the module runs
// through their plans: over a load of ra still in flight (the link cancels
// it) or landing at the jump (the link overrides it), with a store, a load
// into r0 or a reader of the link in the slot, with the unit's result moved
// before the jump, and one whose slot stores the link (no plan: the slot's
// address check would come before the link).
std::vector<uint32_t> planned_calls() {
    constexpr uint32_t kF = kCode + 0x200;
    std::vector<uint32_t> code = {
        LUI(9, 0x8004),                    // t1 = kData
        ADDIU(8, 0, 30),                   // t0 = 30
        SW(8, 0, 9),                       // 2: loop
        LW(31, 0, 9),                      // in flight at the jump
        JAL(kF),
        SW(8, 8, 9),                       // the slot stores
        LW(31, 0, 9),
        SW(8, 4, 9),                       // the load lands at the jump
        JAL(kF),
        ADDU(3, 3, 31),                    // the slot reads the link
        LW(2, 4, 9),
        JAL(kF),
        LW(0, 8, 9),                       // a load into r0; a0 lands here
        ADDU(4, 4, 2),
        SW(2, 12, 9),
        JAL(kF),
        SW(31, 16, 9),                     // the slot stores the link
        LW(5, 16, 9),
        R(24, 8, 8, 0),                    // mult t0, t0
        SW(5, 20, 9),
        R(18, 0, 0, 7),                    // mflo a3: waits for the unit
        JAL(kF),
        ADDU(12, 12, 7),
        ADDIU(8, 8, -1),
        BNE(8, 0, -23),                    // 24: to loop
        ADDU(6, 6, 5),
        LUI(31, 0x8005), JR(31), NOP,
    };
    code.resize((kF - kCode) / 4, NOP);
    for (uint32_t w : {ADDIU(10, 10, 1), JR(31), ADDU(11, 11, 31)}) code.push_back(w);
    return code;
}

// A move to the GTE right after a command, in a block closed by a call:
// the move waits for the command whether or not the caller takes the call
// (the dispatcher does not: its run stops before the call).
std::vector<uint32_t> gte_busy_call() {
    constexpr uint32_t kF = kCode + 0x200;
    std::vector<uint32_t> code = {
        LUI(10, 0x4000), MTC0(10, 12),     // COP2 usable
        ADDIU(8, 0, 20),                   // t0 = 20
        NCLIP,                             // 3: loop: the GTE busy a while
        MTC2(8, 9),                        // a block from here
        JAL(kF),
        ADDU(3, 3, 8),
        ADDIU(8, 8, -1),
        BNE(8, 0, -6),                     // to loop
        NOP,
        LUI(31, 0x8005), JR(31), NOP,
    };
    code.resize((kF - kCode) / 4, NOP);
    for (uint32_t w : {JR(31), ADDIU(11, 11, 1)}) code.push_back(w);
    return code;
}

// A call by JALR whose target turns misaligned at the loop's last turn
// raises an address error at the jump: its link register keeps the load
// still in flight there, which lands, and no link is written.
std::vector<uint32_t> misaligned_call(uint32_t rd) {
    std::vector<uint32_t> code = {
        LUI(9, 0x8004),
        ADDIU(8, 0, 10),                   // t0 = 10
        LUI(25, 0x8003), ADDIU(25, 25, 0x200),  // t9 = the function
        ADDIU(2, 0, 5), SW(2, 0, 9),
        I(11, 8, 11, 2),                   // 6: loop: t3 = t0 < 2
        R(0, 0, 11, 11, 1),                // t3 <<= 1
        ADDU(10, 25, 11),                  // t2 = the function, + 2 at the last turn
        LW(rd, 0, 9),
        JALR(rd, 10), ADDIU(4, 4, 1),
        ADDIU(8, 8, -1),
        BNE(8, 0, -8),                     // to loop
        NOP,
        LUI(31, 0x8005), JR(31), NOP,
    };
    code.resize(0x200 / 4, NOP);
    for (uint32_t w : {ADDIU(3, 3, 1), JR(rd), NOP}) code.push_back(w);
    return code;
}

// The unaligned word pairs at each alignment, in RAM (or, base_hi 0x1F80, in
// the scratchpad, which stepping reads): loads merging into a value still in
// flight from the pair's other half or from a word load, single halves,
// stores of each half, and a load in the branch's slot (slot_load; else an
// ALU slot, so that the loop's turns follow its plan).
std::vector<uint32_t> unaligned_pairs(uint32_t base_hi, bool slot_load = true) {
    return {
        LUI(9, base_hi),                   // t1 = the data
        LUI(10, 0x1122), I(13, 10, 10, 0x3344), SW(10, 0, 9),
        LUI(10, 0x5566), I(13, 10, 10, 0x7788), SW(10, 4, 9),
        SW(10, 8, 9),
        ADDIU(8, 0, 24),                   // t0 = 24
        I(12, 8, 11, 3),                   // 9: loop: t3 = t0 & 3
        ADDU(12, 9, 11),                   // t4 = the data + t3
        LWL(2, 3, 12), LWR(2, 0, 12),      // the usual pair: LWR merges into LWL's value in flight
        ADDU(3, 3, 2),
        LW(4, 8, 9), LWL(4, 1, 12),        // merges into the word load's value in flight
        ADDU(5, 5, 4),
        LWR(17, 5, 12), ADDU(18, 18, 17),  // alone, read early
        SWL(2, 0x13, 12), SWR(2, 0x10, 12),
        SWR(3, 0x21, 12), SWL(5, 0x2A, 12),
        LW(6, 0x10, 9), ADDU(7, 7, 6),
        ADDIU(8, 8, -1),
        BNE(8, 0, -18),                    // to loop
        slot_load ? LWR(13, 2, 12) : ADDU(13, 2, 2),  // the slot
        ADDU(14, 13, 13),
        LUI(31, 0x8005), JR(31), NOP,
    };
}

// A loop whose body runs over the end of the code's first page: the page's
// last word (a load, still in flight at the next page's first) ends a block
// there, and the next block starts on the next page.
std::vector<uint32_t> page_end() {
    std::vector<uint32_t> code = {
        LUI(9, 0x8004),                    // t1 = the data
        ADDIU(8, 0, 40),                   // t0 = 40
        J(kCode + 0xFE8), NOP,
    };
    code.resize(0xFE8 / 4, NOP);
    for (uint32_t w : {
             ADDIU(2, 2, 3),               // 0xFE8: loop
             ADDU(3, 3, 2),
             SW(3, 0, 9),
             ADDU(4, 4, 3),
             ADDU(4, 4, 2),                // 0xFF8
             LW(5, 0, 9),                  // 0xFFC: the page's last word
             ADDU(6, 6, 5),                // 0x1000: the load's old value
             ADDU(7, 7, 5),
             ADDIU(8, 8, -1),
             BNE(8, 0, -10),               // to loop
             NOP,
             LUI(31, 0x8005), JR(31), NOP,
         })
        code.push_back(w);
    return code;
}

// A loop over the end of the code's first page whose second block, on the
// next page, is led by an access through t2 entered with a load of t2 one
// step from landing (pending; a NOP otherwise): the access goes to the
// landed value, not to base, and that address decides whether the block may
// start and whether its plan may run (main RAM, a device register, the BIOS
// ROM). The load lands early in the first 21 turns, late in the others, so
// the block is known (and planned) before the late address comes.
std::vector<uint32_t> pending_base(uint32_t lead, uint32_t base, uint32_t early, uint32_t late, bool pending = true) {
    std::vector<uint32_t> code = {
        LUI(9, 0x8004),                                    // t1 = kData
        ADDIU(8, 0, 40),                                   // t0 = 40
        LUI(12, base >> 16), I(13, 12, 12, int32_t(base & 0xFFFFu)),        // t4 = base
        LUI(13, early >> 16), I(13, 13, 13, int32_t(early & 0xFFFFu)),
        SW(13, 0x10, 9),
        LUI(13, late >> 16), I(13, 13, 13, int32_t(late & 0xFFFFu)),
        SW(13, 0x14, 9),
        J(kCode + 0xFE4), NOP,
    };
    code.resize(0xFE4 / 4, NOP);
    for (uint32_t w : {
             ADDU(10, 12, 0),              // 0xFE4: loop: t2 = base
             I(10, 8, 11, 20),             // slti t3, t0, 20
             R(0, 0, 11, 11, 2),           // sll t3, t3, 2
             ADDU(15, 9, 11),              // t7 = kData + 4 * (t0 < 20)
             ADDIU(2, 2, 3),
             pending ? LW(10, 0x10, 15) : NOP,  // t2 = early or late from 0x1000's read on
             ADDU(3, 3, 2),                // 0xFFC: the page's last word
             lead,                         // 0x1000: through t2
             MFC0(14, 12),                 // no block holds it: the lead's block is the lead alone
             ADDU(4, 4, 5),
             ADDIU(8, 8, -1),
             BNE(8, 0, -12),               // to loop
             NOP,
             LUI(14, 0x1F80), SW(0, 0x1074, 14),  // the interrupt mask back to 0
             LUI(31, 0x8005), JR(31), NOP,
         })
        code.push_back(w);
    return code;
}

// A pending_base case with about that many block runs: in each of the 19 or
// 21 turns of one address the lead's block runs (after the page's last word's
// block, before the COP0 move's step) or, where the start test refuses the
// lead, stepping takes it. The state is stepping's either way, so only the
// count shows the start test's choice (the module's first entries in a
// process add a few).
CodeCase pending_base_case(const char* name, std::vector<uint32_t> code, uint64_t runs) {
    CodeCase c{name, std::move(code), 2048, runs};
    c.max_blocks = runs + 9;
    return c;
}

// A loop that goes on at two entries `apart` bytes apart, chosen by the low
// bits of the count (`mask`): the first where they are zero (first_on_zero)
// or where they are not. Each entry runs one turn and goes back to the top.
std::vector<uint32_t> two_entry_loop(uint32_t mask, bool first_on_zero, uint32_t apart) {
    const uint32_t second = 0x104u + apart;
    std::vector<uint32_t> code = {
        LUI(9, 0x8003),
        ADDIU(8, 0, 40),
        I(12, 8, 10, int32_t(mask)),       // 2: loop: t2 = t0 & mask
        first_on_zero ? BEQ(10, 0, 3) : BNE(10, 0, 3),  // to the first entry
        NOP,
        J(kCode + second),                 // the second entry
        NOP,
        J(kCode + 0x100u),                 // the first entry
        NOP,
    };
    const auto at = [&](uint32_t index, std::initializer_list<uint32_t> words) {
        if (code.size() < index) code.resize(index, NOP);
        for (uint32_t w : words) code.push_back(w);
    };
    at(0x100 / 4, {ADDIU(2, 2, 1), ADDIU(8, 8, -1), BNE(8, 0, 2 - 0x43), NOP, LUI(31, 0x8005), JR(31), NOP});
    at(second / 4, {ADDIU(3, 3, 1), ADDIU(8, 8, -1), BNE(8, 0, int32_t(2 - (second + 12) / 4)), NOP, LUI(31, 0x8005),
                    JR(31), NOP});
    return code;
}

// Entries 16 KB apart share a block slot: each finds the slot rebuilt for
// the other one.
std::vector<uint32_t> shared_slot_entries() { return two_entry_loop(1, true, 0x4000); }

// Entries 4 KB apart, in slots of their own but on one line of the cache
// model: the first runs three turns of four, held in the cache from its
// second on, until the second's fetch puts its words out, so that the block
// the cache held at its last run misses again.
std::vector<uint32_t> cache_line_rivals() { return two_entry_loop(3, false, 0x1000); }

// Straight-line code longer than the cache model's 4 KB, run twice: no block
// finds its words held, so each is refused and its words are stepped. The
// second pass enters one word later, so its blocks are new ones.
constexpr uint32_t kColdWords = 1536;
std::vector<uint32_t> cold_straight_line() {
    std::vector<uint32_t> code = {ADDIU(8, 0, 2)};  // t0 = 2 passes
    for (uint32_t i = 0; i < kColdWords; ++i) code.push_back(i % 3 ? ADDIU(2, 2, int32_t(i & 7)) : ADDU(3, 3, 2));
    for (uint32_t w : {ADDIU(8, 8, -1), BNE(8, 0, -int32_t(kColdWords) - 2), NOP, LUI(31, 0x8005), JR(31), NOP})
        code.push_back(w);
    return code;
}

void PrintTo(const CodeCase& c, std::ostream* os) { *os << c.name; }

class BlockCacheCodeTest : public BlockCacheTest, public ::testing::WithParamInterface<CodeCase> {
protected:
    // The case's code at kCode on a fresh machine, run through the
    // dispatcher or as one dispatch of the interpreting module.
    // block_watch off: the module calls no watch at block entries (as a tool
    // that only counts frames runs it), so a loop's turns may skip its step.
    void compare_code(bool in_module, bool block_watch = true) {
        const CodeCase& c = GetParam();
        compare(
            [&] {
                boot(c.service, c.flag_at, c.clear_at);
                if (c.pgxp) {
                    pgxp_test_reset();
                    pgxp_set_enabled(1);
                }
                if (c.serial_countdown) {
                    sio_init();
                    g_sio.xfer.legacy_pending = 1;
                    g_sio.xfer.legacy_countdown = c.serial_countdown;
                }
                if (!in_module) dirty_ram_mark_executable_range(kCode, 0x2000);
                for (size_t i = 0; i < c.code.size(); ++i) psx_write_word(kCode + 4 * uint32_t(i), c.code[i]);
                CPUState cpu = kx_guest_cpu();
                cpu.cop0[PSX_COP0_SR] = 0;
                memory_set_sr_ptr(&cpu.cop0[PSX_COP0_SR]);  // the bus sees the isolate bit
                const uint32_t exit_pc = c.to_vector ? 0x80000080u : kClean;
                psx_interp_set_watch_blocks(block_watch);
                const bool done =
                    in_module ? drive_module(cpu, kCode, exit_pc) : drive(cpu, kCode, exit_pc, 10000);
                psx_interp_set_watch_blocks(1);
                const Outcome o = collect(cpu, done);
                if (c.pgxp) pgxp_test_reset();
                return o;
            },
            c.min_blocks, c.max_blocks);
    }
};

TEST_P(BlockCacheCodeTest, SameStateAsStepping) { compare_code(false); }

TEST_P(BlockCacheCodeTest, SameStateAsSteppingInTheModule) { compare_code(true); }

TEST_P(BlockCacheCodeTest, SameStateAsSteppingInTheModuleWithoutABlockWatch) { compare_code(true, false); }

INSTANTIATE_TEST_SUITE_P(
    Programs, BlockCacheCodeTest,
    ::testing::Values(CodeCase{"AluLoop", alu_loop(), 2048, 250}, CodeCase{"AluLoopTightDevice", alu_loop(), 37, 10},
                      CodeCase{"Branches", branches(), 2048, 200}, CodeCase{"BranchesTightDevice", branches(), 5, 1},
                      CodeCase{"SelfModifying", self_modifying(), 2048, 10},
                      CodeCase{"SelfModifyingSlot", self_modifying_slot(), 2048, 10},
                      CodeCase{"SelfModifyingSecondGroup", self_modifying_in(14, 5), 2048, 10},
                      CodeCase{"SelfModifyingSecondLastGroup", self_modifying_in(14, 8), 2048, 10},
                      CodeCase{"SelfModifyingMiddleGroups", self_modifying_in(24, 10), 2048, 10},
                      CodeCase{"SelfModifyingLastMiddleGroup", self_modifying_in(24, 14), 2048, 10},
                      CodeCase{"LoadsBetween", loads_between(), 2048, 40},
                      CodeCase{"MulDiv", muldiv(), 2048, 40}, CodeCase{"MulDivDevice37", muldiv(), 37, 40},
                      CodeCase{"MulDivTightDevice", muldiv(), 5, 1},
                      CodeCase{"LongPlans", long_plans(), 2048, 40},
                      CodeCase{"LongPlansDevice101", long_plans(), 101, 20},
                      CodeCase{"MisalignedJump", misaligned_jump(), 2048, 0, true},
                      CodeCase{"ClosingBranches", closing_branches(), 2048, 40},
                      CodeCase{"Calls", calls(), 2048, 100}, CodeCase{"CallsDevice37", calls(), 37, 60},
                      CodeCase{"PlannedCalls", planned_calls(), 2048, 100},
                      CodeCase{"PlannedCallsDevice37", planned_calls(), 37, 100},
                      CodeCase{"CalledStores", called_stores(), 2048, 40},
                      CodeCase{"LoadsThroughLoadedBases", loads_through_loaded_bases(), 2048, 40},
                      CodeCase{"GteBusyCall", gte_busy_call(), 2048, 10},
                      CodeCase{"MisalignedCall", misaligned_call(31), 2048, 5, true},
                      CodeCase{"MisalignedCallLinkingA1", misaligned_call(5), 2048, 5, true},
                      CodeCase{"UnalignedPairs", unaligned_pairs(0x8004), 2048, 20},
                      CodeCase{"UnalignedPairsDevice37", unaligned_pairs(0x8004), 37, 40},
                      CodeCase{"UnalignedPairsInTheScratchpad", unaligned_pairs(0x1F80), 2048, 20},
                      CodeCase{"UnalignedPairsPlanned", unaligned_pairs(0x8004, false), 2048, 20},
                      CodeCase{"PageEnd", page_end(), 2048, 80}, CodeCase{"PageEndDevice37", page_end(), 37, 80},
                      // Word loads and stores through t2 at 0x70 and 0x74:
                      // the interrupt status and mask at the device base.
                      // The lead may start its block where it is of main
                      // RAM, or a load of a device register.
                      pending_base_case("PendingBaseRamToDeviceLoad",
                                        pending_base(LW(5, 0x70, 10), kData, kData + 0x20, 0x1F801000u), 120),
                      pending_base_case("PendingBaseRamToDeviceStore",
                                        pending_base(SW(8, 0x74, 10), kData, kData + 0x20, 0x1F801000u), 101),
                      pending_base_case("PendingBaseDeviceToRamStore",
                                        pending_base(SW(8, 0x74, 10), 0x1F801000u, 0x1F801000u, kData), 100),
                      pending_base_case("PendingBaseRomToRamLoad",
                                        pending_base(LW(5, 0x70, 10), 0xBFC00000u, 0xBFC00000u, kData), 100),
                      pending_base_case("PendingBaseRamToRamLoad",
                                        pending_base(LW(5, 0x70, 10), kData, kData + 0x20, kData + 0x40), 120),
                      pending_base_case("PendingBaseRamToRamStore",
                                        pending_base(SW(8, 0x74, 10), kData, kData + 0x20, kData + 0x40), 120),
                      pending_base_case("UnpendingBaseRamLoad", pending_base(LW(5, 0x70, 10), kData, 0, 0, false), 120),
                      pending_base_case("UnpendingBaseDeviceStore",
                                        pending_base(SW(8, 0x74, 10), 0x1F801000u, 0, 0, false), 81),
                      CodeCase{"LoadDelay", load_delay(), 2048, 60}, CodeCase{"LoadDelayTightDevice", load_delay(), 5, 1},
                      CodeCase{"LoadDelayDevice37", load_delay(), 37, 60},
                      CodeCase{"LoadLandings", load_landings(), 2048, 100},
                      CodeCase{"LoadLandingsDevice37", load_landings(), 37, 100},
                      CodeCase{"PendingEntries", pending_entries(), 2048, 100},
                      CodeCase{"PendingEntriesDevice37", pending_entries(), 37, 100},
                      CodeCase{"SharedSlotEntries", shared_slot_entries(), 2048, 40},
                      CodeCase{"CacheLineRivals", cache_line_rivals(), 2048, 40},
                      CodeCase{"ColdStraightLine", cold_straight_line(), 2048, 0},
                      CodeCase{"ColdStraightLineDevice37", cold_straight_line(), 37, 0},
                      CodeCase{"UnalignedLoad", unaligned(35, false), 2048, 10, true},
                      CodeCase{"UnalignedHalfLoad", unaligned(33, false), 2048, 10, true},
                      CodeCase{"UnalignedStore", unaligned(43, false), 2048, 10, true},
                      CodeCase{"UnalignedHalfStoreInSlot", unaligned(41, true), 2048, 10, true},
                      CodeCase{"DeviceRegisters", device_registers(), 2048, 40},
                      CodeCase{"DeviceRegistersDevice37", device_registers(), 37, 40},
                      CodeCase{"PortStores", port_stores(false), 2048, 60},
                      CodeCase{"PortStoresDevice37", port_stores(false), 37, 60},
                      CodeCase{"PortStoresTightDevice", port_stores(false), 5, 1},
                      CodeCase{"PortStoreRaisesAnInterrupt", port_stores(true), 2048, 60},
                      CodeCase{"PortStoreRaisesAnInterruptDevice37", port_stores(true), 37, 60},
                      CodeCase{"Scratchpad", scratchpad(), 2048, 40},
                      CodeCase{"ScratchpadDevice37", scratchpad(), 37, 40},
                      CodeCase{"CacheIsolation", cache_isolation(), 2048, 30},
                      CodeCase{"CodePageStore", code_page_store(), 2048, 20},
                      CodeCase{"EntryRunOwnPageStores", entry_own_page_stores(), 2048, 20},
                      CodeCase{"EntryRunOwnPageByteStore", entry_own_page_stores(SB(4, 0x803, 9)), 2048, 20},
                      CodeCase{"EntryRunOwnPageHalfStore", entry_own_page_stores(SH(4, 0x802, 9)), 2048, 20},
                      CodeCase{"EntryRunOwnPageLeftStore", entry_own_page_stores(I(42, 9, 4, 0x801)), 2048, 20},
                      CodeCase{"EntryRunOwnPageRightStore", entry_own_page_stores(I(46, 9, 4, 0x803)), 2048, 20},
                      CodeCase{"SlotMemory", slot_memory(), 2048, 40},
                      CodeCase{"SlotLoadThroughPending", slot_load_through_pending(), 2048, 10, true},
                      CodeCase{"OwnPageStores", own_page_stores(), 2048, 10},
                      CodeCase{"MarksClearedBetweenRuns", marks_cleared_between_runs(), 2048, 40},
                      CodeCase{"LongLoadRun", long_load_run(), 2048, 20},
                      CodeCase{"SpinLoads", spin_loads(), 2048, 150},
                      CodeCase{"SpinLoadsDevice37", spin_loads(), 37, 100},
                      CodeCase{"SpinLoadsTightDevice", spin_loads(), 5, 1},
                      CodeCase{"FillLoop", fill_loop(), 2048, 100},
                      CodeCase{"FillLoopDevice37", fill_loop(), 37, 60},
                      CodeCase{"PlanDelays", plan_delays(), 2048, 80},
                      CodeCase{"PlanDelaysDevice37", plan_delays(), 37, 60},
                      CodeCase{"PlanStopsAtACodePageStore", plan_stops(false), 2048, 25},
                      CodeCase{"PlanStopsAtAnUnalignedLoad", plan_stops(true), 2048, 25, true},
                      CodeCase{"PlanStopsAtAnUnalignedJump", plan_jump_stops(), 2048, 25, true},
                      CodeCase{"OverflowOverLoad", overflow_over_load(), 2048, 35},
                      CodeCase{"FlagWait", flag_wait(), 2048, 200, false, 3000},
                      CodeCase{"GteMoves", gte_moves(false), 2048, 25},
                      CodeCase{"GteMovesDevice37", gte_moves(false), 37, 20},
                      CodeCase{"GteMovesAfterACommand", gte_moves(true), 2048, 25},
                      CodeCase{"GteMoveFormsLow", gte_move_forms(0, false), 2048, 25},
                      CodeCase{"GteMoveFormsHigh", gte_move_forms(16, false), 2048, 25},
                      CodeCase{"GteMoveFormsLowInPlan", gte_move_forms(0, true), 2048, 25},
                      CodeCase{"GteMoveFormsHighInPlan", gte_move_forms(16, true), 2048, 25},
                      // Blocks decline while precision tracking is on: its
                      // SXY notes must still be stepping's.
                      CodeCase{"GteMoveFormsLowInPlanTracked", gte_move_forms(0, true), 2048, 0, false, 0, 0, true},
                      CodeCase{"GteReads", gte_reads(true), 2048, 25},
                      CodeCase{"GteReadsDevice37", gte_reads(true), 37, 20},
                      CodeCase{"GteReadsWithoutCop2", gte_reads(false), 2048, 25},
                      CodeCase{"GteCommands", gte_commands(true), 2048, 20},
                      CodeCase{"GteCommandsDevice37", gte_commands(true), 37, 15},
                      CodeCase{"GteCommandsWithoutCop2", gte_commands(false), 2048, 20},
                      CodeCase{"GtePlanTurns", gte_plan_turns(true), 2048, 30},
                      CodeCase{"GtePlanTurnsDevice37", gte_plan_turns(true), 37, 15},
                      CodeCase{"GtePlanTurnsWithoutCop2", gte_plan_turns(false), 2048, 30},
                      CodeCase{"GtePlanEntries", gte_plan_entries(), 2048, 50},
                      CodeCase{"GteBusyEntries", gte_busy_entries(), 2048, 40},
                      CodeCase{"AlternateEntries", alternate_entries(false), 2048, 60},
                      CodeCase{"AlternateEntriesWithTheUnit", alternate_entries(true), 2048, 60},
                      CodeCase{"FlagWaitDevice37", flag_wait(), 37, 200, false, 3000},
                      CodeCase{"PureFlagWait", pure_flag_wait(), 2048, 200, false, 5000},
                      CodeCase{"PureFlagWaitDevice37", pure_flag_wait(), 37, 200, false, 3000},
                      CodeCase{"CountingFlagWait", counting_flag_wait(false), 2048, 200, false, 5000},
                      CodeCase{"CountingFlagWaitDevice37", counting_flag_wait(false), 37, 200, false, 3000},
                      CodeCase{"CountingFlagWaitReadCount", counting_flag_wait(true), 2048, 200, false, 5000},
                      CodeCase{"StoringFlagWait", storing_flag_wait(), 2048, 200, false, 5000},
                      CodeCase{"DmaPoll", dma_poll(30000), 2048, 200},
                      CodeCase{"DmaPollDevice37", dma_poll(30000), 37, 200},
                      CodeCase{"DmaPollSpinsRunOut", dma_poll(40), 2048, 100},
                      CodeCase{"DmaPollNegativeSpins", dma_poll(-30000), 2048, 100},
                      CodeCase{"DmaPollSummingSpins", dma_poll(30000, ADDU(15, 15, 3)), 2048, 200},
                      CodeCase{"DmaPollDerivedExit", dma_poll_derived_exit(), 2048, 100},
                      CodeCase{"DmaPollComparedSpins", dma_poll_compared_spins(), 2048, 60},
                      // The blocks rebuilt for a changed spin test: what the
                      // counting found of the old code must not hold for them.
                      CodeCase{"DmaPollRewrittenToComparedSpins", dma_poll_reshaped(false), 2048, 100},
                      CodeCase{"DmaPollComparedSpinsInSharedSlots", dma_poll_reshaped(true), 2048, 100},
                      CodeCase{"IstatWait", istat_wait(), 2048, 100},
                      CodeCase{"IstatWaitDevice37", istat_wait(), 37, 100},
                      CodeCase{"IstatWaitCountingTurns", istat_wait(3000, 0x018, ADDIU(4, 4, 1)), 2048, 100},
                      CodeCase{"IstatWaitCountingTurnsDevice37", istat_wait(3000, 0x018, ADDIU(4, 4, 1)), 37, 100},
                      CodeCase{"IstatLongWait", istat_wait(0xFFFF, 0x018 | kSourceEighth), 2048, 100},
                      CodeCase{"IstatLongWaitCountingTurns",
                               istat_wait(0xFFFF, 0x018 | kSourceEighth, ADDIU(4, 4, 1)), 2048, 100},
                      CodeCase{"IstatLongWaitRareDevice", istat_wait(0xFFFF, 0x018 | kSourceEighth), 200000, 100},
                      CodeCase{"IstatLongWaitRareDeviceCountingTurns",
                               istat_wait(0xFFFF, 0x018 | kSourceEighth, ADDIU(4, 4, -2)), 200000, 100},
                      CodeCase{"IstatSpinWait", istat_spin_wait(3000), 2048, 100},
                      CodeCase{"IstatLongSpinWait", istat_spin_wait(0xFFFF), 2048, 100},
                      CodeCase{"IstatSpinWaitSerialCountdown", istat_spin_wait(3000), 2048, 100, false, 0, 40},
                      CodeCase{"IstatWaitSerialCountdown", istat_wait(), 2048, 100, false, 0, 40},
                      CodeCase{"IstatWaitSerialCountdownCountingTurns", istat_wait(3000, 0x018, ADDIU(4, 4, 1)),
                               2048, 100, false, 0, 40},
                      CodeCase{"TimerPoll", counter_poll(2, kResetAtTarget, 300, kReachedTarget), 2048, 60},
                      CodeCase{"TimerPollDevice37", counter_poll(2, kResetAtTarget, 300, kReachedTarget), 37, 60},
                      CodeCase{"TimerPollIrq", counter_poll(2, kResetAtTarget | kIrqAtTarget, 300, kReachedTarget),
                               2048, 60},
                      CodeCase{"TimerPollEighth", counter_poll(2, kResetAtTarget | kSourceEighth, 100, kReachedTarget),
                               2048, 60},
                      CodeCase{"TimerPollDotClock", counter_poll(0, kResetAtTarget | kSourceA, 200, kReachedTarget),
                               2048, 60},
                      CodeCase{"TimerPollHblankIrq",
                               counter_poll(1, kResetAtTarget | kIrqAtTarget | kSourceA, 3, kReachedTarget), 2048, 60},
                      CodeCase{"TimerPollWrapIrq", counter_poll(0, kIrqAtWrap, 0, kReachedWrap), 2048, 60},
                      // Long flag waits, whose held turns are taken at once.
                      CodeCase{"TimerLongPoll",
                               counter_poll(2, kResetAtTarget | kSourceEighth, 20000, kReachedTarget), 2048, 60},
                      CodeCase{"TimerLongPollUncounted",
                               counter_poll(2, kResetAtTarget | kSourceEighth, 20000, kReachedTarget, NOP), 2048, 60},
                      CodeCase{"TimerLongPollDevice37",
                               counter_poll(2, kResetAtTarget | kSourceEighth, 20000, kReachedTarget), 37, 60},
                      CodeCase{"TimerLongPollRareDevice",
                               counter_poll(2, kResetAtTarget | kSourceEighth, 20000, kReachedTarget,
                                            ADDIU(3, 3, -2)),
                               200000, 60},
                      CodeCase{"TimerLongPollRareDeviceUncounted",
                               counter_poll(2, kResetAtTarget | kSourceEighth, 20000, kReachedTarget, NOP), 200000,
                               60},
                      // The target's flag and interrupt come mid-wait for the wrap.
                      CodeCase{"TimerWrapPollPastTargetIrq", counter_poll(2, kIrqAtTarget, 20000, kReachedWrap),
                               200000, 60},
                      CodeCase{"TimerWrapPollPastTargetIrqUncounted",
                               counter_poll(2, kIrqAtTarget, 20000, kReachedWrap, NOP), 2048, 60},
                      CodeCase{"TimerValuePoll", counter_poll(2, kResetAtTarget, 3000, 0), 2048, 60},
                      CodeCase{"TimerValuePollDevice37", counter_poll(2, kResetAtTarget, 3000, 0), 37, 60},
                      CodeCase{"TimerValuePollIrq", counter_poll(2, kResetAtTarget | kIrqAtTarget, 3000, 0), 2048, 60},
                      CodeCase{"TimerValuePollEighth", counter_poll(2, kResetAtTarget | kSourceEighth, 800, 0), 2048,
                               60},
                      CodeCase{"TimerValuePollDotClockIrq",
                               counter_poll(0, kResetAtTarget | kIrqAtTarget | kSourceA, 600, 0), 2048, 60},
                      CodeCase{"TimerValuePollHblank", counter_poll(1, kResetAtTarget | kSourceA, 8, 0), 2048, 60},
                      // A capture clears the marks once, inside a loop's run
                      // or between its turns: what runs after must mark again.
                      CodeCase{"AluLoopCaptureClears", alu_loop(), 2048, 250, false, 0, 0, false, 4000},
                      CodeCase{"SpinLoadsDevice37CaptureClears", spin_loads(), 37, 100, false, 0, 0, false, 1500},
                      CodeCase{"FlagWaitCaptureClears", flag_wait(), 2048, 200, false, 5000, 0, false, 2500},
                      CodeCase{"PureFlagWaitDevice37CaptureClears", pure_flag_wait(), 37, 200, false, 3000, 0, false,
                               1500},
                      CodeCase{"StoringFlagWaitCaptureClears", storing_flag_wait(), 2048, 200, false, 5000, 0, false,
                               2500},
                      CodeCase{"IstatWaitCaptureClears", istat_wait(), 2048, 100, false, 0, 0, false, 1500}),
    [](const ::testing::TestParamInfo<CodeCase>& info) { return std::string(info.param.name); });

// With the load-delay model off, a byte load's step reads no timing switch,
// so the poll-proof switch may still be undecided when blocks run: byte
// loads must still run inside them (the same state as stepping, and no more
// block runs than with the model on).
TEST_F(BlockCacheTest, ByteLoadsRunInBlocksWithTheModelOff) {
    const std::vector<uint32_t> code = long_load_run();
    auto run = [&](int model, uint64_t* runs) {
        boot(2048);
        psx_load_timing_env_reset();  // every switch undecided, as at start-up
        g_psx_load_delay = model;
        dirty_ram_mark_executable_range(kCode, 0x2000);
        for (size_t i = 0; i < code.size(); ++i) psx_write_word(kCode + 4 * uint32_t(i), code[i]);
        CPUState cpu = kx_guest_cpu();
        const uint64_t before = interp_block_runs();
        const bool done = drive(cpu, kCode, kClean, 10000);
        *runs = interp_block_runs() - before;
        return collect(cpu, done);
    };
    uint64_t on = 0, off = 0;
    run(1, &on);
    compare([&] { return run(0, &off); }, 20);
    EXPECT_LE(off, on);
    psx_load_timing_env_reset();
}

// Cold straight-line code costs steps, not a block build per word: a block
// the cache model refuses has its words stepped without a lookup at each,
// so only blocks at the boundaries the flow enters are built: at most
// kColdWords / 32 a pass and the exit's (a page's end closes a block early,
// and the passes then share the page's blocks).
TEST_F(BlockCacheTest, ColdStraightLineBuildsOnlyTheBlocksItEnters) {
    const std::vector<uint32_t> code = cold_straight_line();
    const auto in_code = [&](uint32_t pc) { return pc >= kCode && pc < kCode + 4 * uint32_t(code.size()); };
    for (const bool in_module : {false, true}) {
        SCOPED_TRACE(in_module ? "module" : "dispatcher");
        boot(2048);
        if (!in_module) dirty_ram_mark_executable_range(kCode, 0x2000);
        for (size_t i = 0; i < code.size(); ++i) psx_write_word(kCode + 4 * uint32_t(i), code[i]);
        // Earlier cases' blocks in the range emptied: only this run's count.
        for (interp_internal::Block& b : interp_internal::g_blocks)
            if (in_code(b.pc)) b.pc = 0;
        CPUState cpu = kx_guest_cpu();
        const bool done = in_module ? drive_module(cpu, kCode, kClean) : drive(cpu, kCode, kClean, 10000);
        EXPECT_TRUE(done);
        uint32_t built = 0;
        for (const interp_internal::Block& b : interp_internal::g_blocks) built += in_code(b.pc);
        EXPECT_GE(built, kColdWords / 32);
        EXPECT_LE(built, 2 * kColdWords / 32 + 8);
    }
}

// Each CPU bus function a block's plan would bypass, hooked by the host once
// the blocks have their plans: the hook sees every access of the block
// entered by a jump (led by its access: the module's loop tests the lead
// before the plan), through the dispatcher and the module alike, as
// stepping's: one call a turn for a plain store. An unaligned pair's store
// reads its word through read_word.
uint64_t s_hooked_calls = 0;
void counting_write_word(uint32_t address, uint32_t value) {
    ++s_hooked_calls;
    psx_write_word(address, value);
}
void counting_write_half(uint32_t address, uint32_t value) {
    ++s_hooked_calls;
    psx_write_half(address, value);
}
void counting_write_byte(uint32_t address, uint32_t value) {
    ++s_hooked_calls;
    psx_write_byte(address, value);
}
uint32_t counting_read_word(uint32_t address) {
    ++s_hooked_calls;
    return psx_read_word(address);
}

TEST_F(BlockCacheTest, AHookedBusFunctionSeesEveryAccessOfAPlannedBlock) {
    struct Case {
        const char* name;
        uint32_t access;  // the block's first instruction, of t0 at t1
        void (*hook)(CPUState&);
        bool exact;  // one call a turn, no more
    };
    const Case cases[] = {
        {"SW, write_word", SW(8, 0, 9), [](CPUState& c) { c.write_word = counting_write_word; }, true},
        {"SH, write_half", SH(8, 2, 9), [](CPUState& c) { c.write_half = counting_write_half; }},
        {"SB, write_byte", SB(8, 3, 9), [](CPUState& c) { c.write_byte = counting_write_byte; }},
        {"SWL, read_word", SWL(8, 1, 9), [](CPUState& c) { c.read_word = counting_read_word; }},
    };
    for (const Case& c : cases) {
        for (const bool in_module : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (in_module ? ", module" : ", dispatcher"));
            const std::vector<uint32_t> code = {
                LUI(9, 0x8004),
                ADDIU(8, 0, 40),
                ADDIU(2, 2, 3),            // 2: loop
                J(kCode + 4 * 5),
                NOP,
                c.access,                  // 5: the block, entered by the jump
                ADDU(3, 3, 8),
                ADDIU(8, 8, -1),
                BNE(8, 0, -7),             // to loop
                NOP,
                LUI(31, 0x8005), JR(31), NOP,
            };
            std::vector<uint64_t> hooked;
            auto run = [&](CPUState& cpu) {
                return in_module ? drive_module(cpu, kCode, kClean) : drive(cpu, kCode, kClean, 10000);
            };
            compare(
                [&] {
                    boot(2048);
                    if (!in_module) dirty_ram_mark_executable_range(kCode, 0x2000);
                    for (size_t i = 0; i < code.size(); ++i) psx_write_word(kCode + 4 * uint32_t(i), code[i]);
                    CPUState first = kx_guest_cpu();
                    EXPECT_TRUE(run(first));
                    CPUState cpu = kx_guest_cpu();
                    c.hook(cpu);
                    s_hooked_calls = 0;
                    const bool done = run(cpu);
                    hooked.push_back(s_hooked_calls);
                    return collect(cpu, done);
                },
                20);
            ASSERT_EQ(hooked.size(), 2u);
            if (c.exact) EXPECT_EQ(hooked[0], 40u);
            EXPECT_GE(hooked[0], 40u);  // each turn's access at least
            EXPECT_EQ(hooked[1], hooked[0]);
        }
    }
}

// Reference mode: a byte load from RAM, stepped, takes the reference bus's
// steps, and inside a block the fast path's; a DMA channel's word, stepped,
// is read by the reference bus at its access, and a block or a poll's
// counted turns read it once for a quiet span. Each run must end as stepping
// does. Once on, reference mode stays on in its process, so each run has a
// child process of its own, which hands its outcome back through a pipe.
TEST_F(BlockCacheTest, ReferenceModeBlocksEqualStepping) {
    struct Case {
        const char* name;
        std::vector<uint32_t> code;
        uint32_t service;
        uint64_t min_blocks;
    };
    const Case cases[] = {
        {"long load run", long_load_run(), 2048, 20},
        {"long load run, device every 37 cycles", long_load_run(), 37, 5},
        {"spin loads", spin_loads(), 2048, 150},
        {"spin loads, device every 37 cycles", spin_loads(), 37, 100},
        {"plan delays", plan_delays(), 2048, 80},
        {"DMA poll", dma_poll(30000), 2048, 100},
        {"DMA poll, device every 37 cycles", dma_poll(30000), 37, 100},
        {"DMA poll whose spins run out", dma_poll(40), 2048, 50},
        {"DMA poll whose exit reads the spins", dma_poll_derived_exit(), 2048, 50},
        // Blocks that also run here in reference mode: calls, the unaligned
        // pairs and root-counter polls must time as the reference steps do.
        {"calls", calls(), 2048, 100},
        {"calls, device every 37 cycles", calls(), 37, 0},
        {"unaligned pairs", unaligned_pairs(0x8004), 2048, 10},
        {"unaligned pairs in the scratchpad", unaligned_pairs(0x1F80), 2048, 0},
        {"counter flag poll", counter_poll(2, kResetAtTarget, 300, kReachedTarget), 2048, 50},
        {"counter value poll with its interrupt", counter_poll(2, kResetAtTarget | kIrqAtTarget, 3000, 0), 2048, 300},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto run = [&](bool blocks, uint64_t* runs) {
            Outcome o{};
            int fds[2];
            if (pipe(fds) != 0) {
                ADD_FAILURE() << "no pipe";
                return o;
            }
            const pid_t pid = fork();
            if (pid == 0) {
                close(fds[0]);
                alarm(120);
                interp_block_cache_set_enabled(blocks);
                boot(c.service);
                source_gpu_runtime_init();
                for (size_t i = 0; i < c.code.size(); ++i) psx_write_word(kCode + 4 * uint32_t(i), c.code[i]);
                CPUState cpu = kx_guest_cpu();
                cpu.cop0[PSX_COP0_SR] = 0;
                memory_set_sr_ptr(&cpu.cop0[PSX_COP0_SR]);
                const uint64_t before = interp_block_runs();
                const bool done = drive_module(cpu, kCode, kClean);
                const Outcome r = collect(cpu, done);
                const uint64_t n = interp_block_runs() - before;
                const bool sent = write(fds[1], &r, sizeof r) == ssize_t(sizeof r) &&
                                  write(fds[1], &n, sizeof n) == ssize_t(sizeof n);
                _exit(sent ? 0 : 1);
            }
            close(fds[1]);
            uint8_t buf[sizeof(Outcome) + sizeof(uint64_t)];
            size_t got = 0;
            ssize_t k;
            while (got < sizeof buf && (k = read(fds[0], buf + got, sizeof buf - got)) > 0) got += size_t(k);
            close(fds[0]);
            int st = 0;
            waitpid(pid, &st, 0);
            EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "the child ended with status " << st;
            EXPECT_EQ(got, sizeof buf);
            if (got == sizeof buf) {
                std::memcpy(&o, buf, sizeof o);
                std::memcpy(runs, buf + sizeof o, sizeof *runs);
            }
            return o;
        };
        uint64_t stepped = 1, cached = 0;
        const Outcome plain = run(false, &stepped);
        const Outcome blocks = run(true, &cached);
        EXPECT_EQ(stepped, 0u) << "no block runs while switched off";
        EXPECT_GE(cached, c.min_blocks) << "the cache was exercised";
        EXPECT_TRUE(plain.finished);
        expect_same(plain, blocks);
    }
}

// A watch that acts at a loop's entry (here: rewrites the loop) is seen by
// the next turn: the turn after it is not run again from the cached block.
int s_spin_entries = 0;
int rewrite_on_tenth_entry(CPUState* cpu, uint32_t pc, int reason) {
    if (reason == PSX_INTERP_WATCH_BLOCK && pc == kCode + 8 && ++s_spin_entries == 10) {
        psx_write_word(kCode + 12, ADDIU(3, 3, 100));
        return 1;
    }
    return stop_at_exit(cpu, pc, reason);
}

TEST_F(BlockCacheTest, AWatchActingAtALoopEntryIsSeenByTheNextTurn) {
    boot(2048);
    const std::vector<uint32_t> code = {
        LUI(9, 0x8004),
        ADDIU(8, 0, 50),
        LW(2, 0, 9),                       // 2: loop
        ADDIU(3, 3, 1),                    // rewritten to add 100
        ADDIU(8, 8, -1),
        BNE(8, 0, -4),                     // to loop
        NOP,
        LUI(31, 0x8005), JR(31), NOP,
    };
    for (size_t i = 0; i < code.size(); ++i) psx_write_word(kCode + 4 * uint32_t(i), code[i]);
    CPUState cpu = kx_guest_cpu();
    cpu.cop0[PSX_COP0_SR] = 0;
    s_spin_entries = 0;
    ASSERT_TRUE(drive_module(cpu, kCode, kClean, rewrite_on_tenth_entry));
    // The first turn runs from the top; the watch acts before the eleventh.
    EXPECT_EQ(s_spin_entries, 49);
    EXPECT_EQ(cpu.gpr[3], 10u * 1 + 40u * 100);
}

// Raw words in the GTE's register file (as compiled code or a tool leaves
// them) are brought into canonical form by the next move to the GTE, even
// though earlier block runs left the file canonical: when a watch wrote
// them at a loop's entry, and when they were there before the run began
// (with the knowledge of an earlier run's file still standing).
struct RawGteWord {
    const char* name;
    bool ctrl;
    uint32_t index, raw, canonical;
};
RawGteWord s_raw_word;
int s_gte_entries = 0;
int write_raw_gte_on_tenth_entry(CPUState* cpu, uint32_t pc, int reason) {
    if (reason == PSX_INTERP_WATCH_BLOCK && pc == kCode + 4 && ++s_gte_entries == 10) {
        (s_raw_word.ctrl ? cpu->gte_ctrl : cpu->gte_data)[s_raw_word.index] = s_raw_word.raw;
        return 1;
    }
    return stop_at_exit(cpu, pc, reason);
}

TEST_F(BlockCacheTest, RawGteWordsAreSettledByTheNextMove) {
    const RawGteWord kWords[] = {
        {"VZ0's high half", false, 1, 0x12348001u, 0xFFFF8001u},
        {"SXYP apart from SXY2", false, 15, 0xDEADBEEFu, 0u},
        {"IRGB apart from IR1-IR3", false, 28, 0x7FFFu, 0u},
        {"LZCR apart from LZCS", false, 31, 5u, 32u},
        {"RT33's high half", true, 4, 0x00018000u, 0xFFFF8000u},
        {"FLAG's low bits and summary", true, 31, 0x00801FFFu, 0x80801000u},
    };
    const std::vector<uint32_t> code = {
        ADDIU(8, 0, 30),
        MTC2(8, 0),                        // 1: loop. VXY0
        ADDIU(8, 8, -1),
        BNE(8, 0, -3),                     // to loop
        NOP,
        LUI(31, 0x8005), JR(31), NOP,
    };
    for (const RawGteWord& w : kWords) {
        for (const bool before_run : {false, true}) {
            SCOPED_TRACE(::testing::Message() << w.name << (before_run ? ", before the run" : ", by the watch"));
            boot(2048);
            for (size_t i = 0; i < code.size(); ++i) psx_write_word(kCode + 4 * uint32_t(i), code[i]);
            CPUState cpu = kx_guest_cpu();
            cpu.cop0[PSX_COP0_SR] = 0;
            s_raw_word = w;
            s_gte_entries = before_run ? 10 : 0;
            if (before_run) {
                (w.ctrl ? cpu.gte_ctrl : cpu.gte_data)[w.index] = w.raw;
                g_interp_gte_canonical = true;
            }
            ASSERT_TRUE(drive_module(cpu, kCode, kClean, write_raw_gte_on_tenth_entry));
            EXPECT_EQ((w.ctrl ? cpu.gte_ctrl : cpu.gte_data)[w.index], w.canonical);
            EXPECT_EQ(cpu.gte_data[0], 1u) << "the last move";
        }
    }
}

// A watched PC at a loop's entry is seen before every turn, and the watch
// at each block entry as often as when every instruction is stepped: turns
// that follow one another inside the interpreter still pass the module's
// own step between them.
int s_entry_visits = 0, s_block_watches = 0;
int stop_at_fiftieth_visit(CPUState* cpu, uint32_t pc, int reason) {
    if (reason == PSX_INTERP_WATCH_BLOCK) ++s_block_watches;
    if (reason != PSX_INTERP_WATCH_PC || pc != kCode + 4 || ++s_entry_visits < 50) return 0;
    s_module_stop = pc;
    cpu->pc = 0;
    return 1;
}

TEST_F(BlockCacheTest, AWatchedLoopEntrySeesEveryTurn) {
    const std::vector<uint32_t> code = flag_wait();  // the flag is never set
    int watches[2] = {0, 0}, run = 0;
    compare(
        [&] {
            boot(2048);
            for (size_t i = 0; i < code.size(); ++i) psx_write_word(kCode + 4 * uint32_t(i), code[i]);
            CPUState cpu = kx_guest_cpu();
            cpu.cop0[PSX_COP0_SR] = 0;
            cpu.gpr[8] = 0;
            s_entry_visits = s_block_watches = 0;
            const bool done = drive_module(cpu, kCode, kCode + 4, stop_at_fiftieth_visit);
            EXPECT_EQ(cpu.gpr[8], 49u) << "turns before the fiftieth visit";
            watches[run++] = s_block_watches;
            return collect(cpu, done);
        },
        40);
    EXPECT_EQ(watches[0], watches[1]);
}

TEST_F(BlockCacheTest, MisalignedJumpRaisesAtTheJump) {
    boot(2048);
    dirty_ram_mark_executable_range(kCode, 0x1000);
    const std::vector<uint32_t> code = misaligned_jump();
    for (size_t i = 0; i < code.size(); ++i) psx_write_word(kCode + 4 * uint32_t(i), code[i]);
    CPUState cpu = kx_guest_cpu();
    // An aligned pass first, so the block's words are held by the cache model.
    psx_write_word(kCode + 12, ADDIU(9, 9, 0));
    ASSERT_TRUE(drive(cpu, kCode, kClean, 1));
    psx_write_word(kCode + 12, code[3]);
    cpu = kx_guest_cpu();
    const uint64_t before = interp_block_runs();
    drive(cpu, kCode, 0x80000080u, 1);
    EXPECT_EQ(interp_block_runs() - before, 1u);
    EXPECT_EQ(cpu.pc, 0x80000080u);
    EXPECT_EQ(cpu.cop0[PSX_COP0_EPC], kCode + 16);
    EXPECT_EQ(cpu.cop0[PSX_COP0_BADVADDR], kClean + 0x102);
    EXPECT_EQ((cpu.cop0[PSX_COP0_CAUSE] >> 2) & 31, 4u);
    EXPECT_EQ(cpu.gpr[4], 0u) << "the slot does not run";
}

TEST_F(BlockCacheTest, ReturnAddressInsideABlockEndsTheDispatchThere) {
    boot(2048);
    dirty_ram_mark_executable_range(kCode, 0x1000);
    const std::vector<uint32_t> code = {ADDIU(2, 2, 1), ADDIU(3, 3, 1), ADDIU(4, 4, 1), ADDIU(5, 5, 1), J(kClean), NOP};
    for (size_t i = 0; i < code.size(); ++i) psx_write_word(kCode + 4 * uint32_t(i), code[i]);
    CPUState cpu = kx_guest_cpu();
    // A first pass notes the words as executed, so later ones may use blocks.
    ASSERT_EQ(dirty_ram_dispatch(&cpu, kCode, 0), 1);
    ASSERT_EQ(cpu.pc, kClean);
    const uint64_t before = interp_block_runs();
    ASSERT_EQ(dirty_ram_dispatch(&cpu, kCode, kCode + 8), 1);
    EXPECT_EQ(cpu.pc, kCode + 8);
    EXPECT_EQ(cpu.gpr[2], 2u);
    EXPECT_EQ(cpu.gpr[3], 2u);
    EXPECT_EQ(cpu.gpr[4], 1u);
    EXPECT_EQ(interp_block_runs(), before) << "the block would pass the return address";
    ASSERT_EQ(dirty_ram_dispatch(&cpu, kCode + 8, 0), 1);
    EXPECT_EQ(cpu.pc, kClean);
    EXPECT_EQ(cpu.gpr[4], 2u);
    EXPECT_EQ(cpu.gpr[5], 2u);
    EXPECT_EQ(interp_block_runs(), before + 1);
}

// The guest test programs, driven through the dispatcher until their
// closing break.
class BlockCacheGuestTest : public BlockCacheTest, public ::testing::WithParamInterface<const char*> {
protected:
    // Loads the program on a fresh machine and runs it with `run` (cpu,
    // exe path, entry, exit PC; true when it reached its exit), with cached
    // blocks and stepping.
    template <class Run>
    void compare_guest(Run run) {
        const std::string name = GetParam();
        const std::string exe_path = std::string(KX_GUEST_DIR) + "/" + name + ".exe";
        const auto syms = kx_elf_symbols(std::string(KX_GUEST_DIR) + "/" + name + ".elf");
        const auto exit_it = syms.find("_guest_exit");
        ASSERT_NE(exit_it, syms.end());
        const uint32_t exit_pc = exit_it->second;
        compare(
            [&] {
                boot(2048);
                CPUState cpu = kx_guest_cpu();
                uint32_t entry = 0;
                std::string error;
                EXPECT_TRUE(kx_guest_load_exe(exe_path, cpu, entry, error)) << error;
                const bool done = run(cpu, exe_path, entry, exit_pc);
                return collect(cpu, done);
            },
            1);
    }
};

TEST_P(BlockCacheGuestTest, SameStateAsStepping) {
    compare_guest([&](CPUState& cpu, const std::string& exe_path, uint32_t entry, uint32_t exit_pc) {
        // Code loaded into RAM at run time: the dispatcher's to run.
        std::string error;
        auto exe = Kestrix::PS1ExeParser::parse_file(exe_path, error);
        EXPECT_TRUE(exe) << error;
        if (exe) dirty_ram_mark_executable_range(exe->header.load_address(), uint32_t(exe->text.size()));
        EXPECT_TRUE(kx_guest_use_interpreter_backend(error)) << error;
        const bool done = drive(cpu, entry, exit_pc, 200000);
        EXPECT_TRUE(done) << GetParam() << " stopped at " << std::hex << cpu.pc;
        cpu.pc = 0;
        return done;
    });
}

TEST_P(BlockCacheGuestTest, SameStateAsSteppingInTheModule) {
    compare_guest([&](CPUState& cpu, const std::string&, uint32_t entry, uint32_t exit_pc) {
        const bool done = drive_module(cpu, entry, exit_pc);
        EXPECT_TRUE(done) << GetParam() << " did not reach its exit";
        return done;
    });
}

INSTANTIATE_TEST_SUITE_P(Programs, BlockCacheGuestTest, ::testing::Values("hello", "gte_ops"));

// Which of a plan's GTE moves skip their wait: one after another move with
// no command (or GTE step that may start one) between them finds the GTE
// idle; the first after a command, or in the plan, waits.
// The plan of code, then JR ra and its slot, as a block at kCode (null: none).
const interp_internal::PlanOp* plan_of(std::vector<uint32_t> words) {
    static interp_internal::Block b;
    static interp_internal::PlanOp plan[interp_internal::kPlanMax];
    words.insert(words.end(), {JR_RA, NOP});
    interp_internal::build_block(b, kCode, reinterpret_cast<const uint8_t*>(words.data()));
    EXPECT_EQ(b.n, words.size());
    return interp_internal::build_plan(b, plan) ? plan : nullptr;
}

TEST(PlanGteIdleTest, MovesAfterAMoveWaitForNothing) {
    struct Case {
        const char* name;
        std::vector<uint32_t> code;  // before JR ra and its slot
        const char* idle;            // per GTE move and read step, in order
    };
    const Case cases[] = {
        {"moves and reads round a command", {MTC2(8, 0), MTC2(9, 1), NCLIP, MTC2(8, 2), MFC2(4, 24), CTC2(9, 3)}, "01011"},
        {"reads alone", {MFC2(4, 24), MFC2(5, 25), CFC2(6, 31)}, "011"},
        {"plain steps between moves", {MTC2(8, 0), ADDIU(8, 8, 1), LUI(9, 4), MTC2(8, 1), MFC2(4, 24)}, "011"},
        {"two commands", {MTC2(8, 0), NCLIP, NCLIP, MTC2(8, 1), MTC2(8, 2)}, "001"},
        {"a read into r0 between moves", {MTC2(8, 0), MFC2(0, 24), MTC2(8, 1)}, "00"},
        {"no command and no read: moves are plain", {MTC2(8, 0), MTC2(8, 1)}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const interp_internal::PlanOp* plan = plan_of(c.code);
        ASSERT_NE(plan, nullptr);
        std::string idle;
        for (const interp_internal::PlanOp* p = plan; p->op != interp_internal::P_END; ++p)
            if (p->op == interp_internal::P_GTE_MOVE || p->op == interp_internal::P_GTE_READ)
                idle += p->gte_idle ? '1' : '0';
        EXPECT_EQ(idle, c.idle);
    }
}

// Which of a plan's moves from the multiply/divide unit skip their wait:
// one after another move with no operation between them finds the unit
// idle; the first after an operation, or in the plan, waits.
TEST(PlanUnitIdleTest, MovesAfterAMoveWaitForNothing) {
    constexpr uint32_t MFHI2 = R(16, 0, 0, 2), MFLO3 = R(18, 0, 0, 3), MULT = R(24, 8, 9, 0),
                       DIVU = R(27, 8, 9, 0), MTHI = R(17, 8, 0, 0);
    struct Case {
        const char* name;
        std::vector<uint32_t> code;  // before JR ra and its slot
        const char* idle;            // per move step, in order
    };
    const Case cases[] = {
        {"moves after an operation", {MULT, MFLO3, MFHI2, MFLO3}, "011"},
        {"an operation between moves", {MULT, MFLO3, DIVU, MFHI2, MFLO3}, "001"},
        {"moves alone", {MFHI2, MFLO3}, "01"},
        {"plain steps and a move to hi between", {MULT, MFLO3, ADDIU(8, 8, 1), MTHI, MFHI2}, "01"},
        {"a move into r0", {MULT, R(18, 0, 0, 0), MFHI2}, "01"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const interp_internal::PlanOp* plan = plan_of(c.code);
        ASSERT_NE(plan, nullptr);
        std::string idle;
        for (const interp_internal::PlanOp* p = plan; p->op != interp_internal::P_END; ++p)
            if (p->op == interp_internal::P_MFHI || p->op == interp_internal::P_MFLO)
                idle += p->unit_idle ? '1' : '0';
        EXPECT_EQ(idle, c.idle);
    }
}

// Which aligned loads of a plan land their value themselves (the _LAND
// steps) and how many P_LAND steps remain.
TEST(PlanLoadLandTest, ALoadLandsItselfOnlyPastAPlainInstructionThatLeavesItAlone) {
    struct Case {
        const char* name;
        std::vector<uint32_t> code;  // before JR ra and its slot
        const char* own;             // per aligned load step, in order (i: through a base in flight)
        int lands;                   // P_LAND steps
    };
    const Case cases[] = {
        {"a plain instruction between", {LUI(9, 0x8004), LW(2, 0, 9), ADDIU(3, 3, 1), ADDU(4, 4, 2)}, "1", 0},
        {"a nop between", {LUI(9, 0x8004), LW(2, 0, 9), NOP, ADDU(4, 4, 2)}, "1", 0},
        {"the next reads it", {LUI(9, 0x8004), LW(2, 0, 9), ADDU(3, 3, 2), ADDU(4, 4, 2)}, "0", 1},
        {"the next writes it", {LUI(9, 0x8004), LW(2, 0, 9), ADDIU(2, 0, 5), ADDU(4, 4, 2)}, "0", 0},
        {"the next is a store", {LUI(9, 0x8004), LW(2, 0, 9), SW(3, 4, 9), ADDU(4, 4, 2)}, "0", 1},
        {"the next is a load", {LUI(9, 0x8004), LW(2, 0, 9), LW(3, 4, 9), ADDU(4, 4, 2)}, "00", 2},
        {"landing at a store", {LUI(9, 0x8004), LW(2, 0, 9), ADDIU(3, 3, 1), SW(2, 4, 9)}, "0", 1},
        {"landing at a load", {LUI(9, 0x8004), LW(2, 0, 9), ADDIU(3, 3, 1), LW(5, 4, 9), NOP}, "00", 2},
        {"landing at the branch's checks", {LUI(9, 0x8004), LW(2, 0, 9), ADDIU(3, 3, 1)}, "0", 1},
        {"the plan's first step", {LW(2, 0, 29), ADDIU(3, 3, 1), ADDU(4, 4, 2)}, "0", 1},
        {"a half load", {LUI(9, 0x8004), LH(2, 0, 9), ADDIU(3, 3, 1), ADDU(4, 4, 2)}, "1", 0},
        {"an unsigned half load", {LUI(9, 0x8004), LHU(2, 0, 9), ADDIU(3, 3, 1), ADDU(4, 4, 2)}, "1", 0},
        {"a byte load", {LUI(9, 0x8004), LB(2, 0, 9), ADDIU(3, 3, 1), ADDU(4, 4, 2)}, "1", 0},
        {"an unsigned byte load", {LUI(9, 0x8004), LBU(2, 0, 9), ADDIU(3, 3, 1), ADDU(4, 4, 2)}, "1", 0},
        {"a byte load the next reads", {LUI(9, 0x8004), LBU(2, 0, 9), ADDU(3, 3, 2), ADDU(4, 4, 2)}, "0", 1},
        {"a half load, then a load", {LUI(9, 0x8004), LH(2, 0, 9), LW(3, 4, 9), ADDU(4, 4, 2)}, "00", 2},
        // A load through a base in flight reads it from its slot: its own
        // landing would read the base from r[].
        {"a load through the loaded base",
         {LUI(9, 0x8004), LW(2, 0, 9), ADDIU(3, 3, 1), LW(5, 0, 2), ADDIU(6, 6, 1), ADDU(4, 4, 5)}, "0i", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const interp_internal::PlanOp* plan = plan_of(c.code);
        ASSERT_NE(plan, nullptr);
        std::string own;
        int lands = 0;
        for (const interp_internal::PlanOp* p = plan; p->op != interp_internal::P_END; ++p) {
            using namespace interp_internal;
            if (p->op == P_LOAD_WORD || (p->op >= P_LB && p->op <= P_LHU)) own += '0';
            if (p->op == P_LOAD_WORD_LAND || (p->op >= P_LB_LAND && p->op <= P_LHU_LAND)) own += '1';
            if (p->op == P_LOAD_IN) own += 'i';
            lands += p->op == interp_internal::P_LAND;
        }
        EXPECT_EQ(own, c.own);
        EXPECT_EQ(lands, c.lands);
    }
}

// Which steps after a load read its value in flight: only those naming its
// register once its delay passed. A word store that does has a kind of its
// own, a byte or half one the check/write pair; one that does not, the fused
// kind that reads r[] alone.
TEST(PlanInFlightTest, OnlyAStepNamingTheRegisterReadsItsLoadInFlight) {
    struct Case {
        const char* name;
        std::vector<uint32_t> code;  // before JR ra and its slot
        // per load or store step, in order: 'f' a fused store reading r[],
        // 'i' a word store reading a value in flight, 'c' a store check, 'l'
        // a load; then '1' where it reads the value in flight
        const char* steps;
    };
    const Case cases[] = {
        {"a store of another register", {LW(2, 0, 9), ADDIU(3, 3, 1), SW(3, 4, 9)}, "l0f0"},
        {"a store of the loaded value", {LW(2, 0, 9), ADDIU(3, 3, 1), SW(2, 4, 9)}, "l0i1"},
        {"a word store through the loaded base", {LW(2, 0, 9), ADDIU(3, 3, 1), SW(3, 0, 2)}, "l0i1"},
        {"a byte store through the loaded base", {LW(2, 0, 9), ADDIU(3, 3, 1), SB(3, 0, 2)}, "l0c1"},
        {"a half store of the loaded value", {LW(2, 0, 9), ADDIU(3, 3, 1), SH(2, 0, 3)}, "l0c1"},
        {"a store in the delay", {LW(2, 0, 9), SH(2, 4, 9)}, "l0f0"},
        {"a store after the landing", {LW(2, 0, 9), ADDIU(3, 3, 1), ADDU(4, 4, 2), SW(2, 4, 9)}, "l0f0"},
        {"a load through another register", {LW(2, 0, 9), ADDIU(3, 3, 1), LW(5, 0, 3), NOP}, "l0l0"},
        {"a load through the loaded base", {LW(2, 0, 9), ADDIU(3, 3, 1), LW(5, 0, 2), NOP}, "l0l1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const interp_internal::PlanOp* plan = plan_of(c.code);
        ASSERT_NE(plan, nullptr);
        std::string steps;
        for (const interp_internal::PlanOp* p = plan; p->op != interp_internal::P_END; ++p) {
            const uint8_t op = p->op;
            const char what = op == interp_internal::P_SB || op == interp_internal::P_SH || op == interp_internal::P_SW
                                  ? 'f'
                              : op == interp_internal::P_SW_IN                                          ? 'i'
                              : op == interp_internal::P_STORE_CHECK                                    ? 'c'
                              : op >= interp_internal::P_LOAD_WORD && op <= interp_internal::P_LOAD_MERGE ? 'l'
                                                                                                          : 0;
            if (!what) continue;
            steps += what;
            steps += p->use_reg != 32 ? '1' : '0';
        }
        EXPECT_EQ(steps, c.steps);
    }
}

}  // namespace
}  // namespace block_cache_test

// A run's marks go on exactly its words, across a bitmap word's end and at
// the bitmap's last word too, and mark the page only when one is new.
TEST(ExecMarksTest, ARunMarksItsWordsAndThePageOnlyWhenOneIsNew) {
    struct Case {
        const char* name;
        uint32_t off, n;  // RAM offset of the first word, words
        uint32_t preset;       // bits already set in the first bitmap word
        uint32_t preset_next;  // and in the one after it
    };
    constexpr uint32_t kLastWord = PSX_PC_BITMAP_WORDS - 1;
    const Case cases[] = {
        {"inside one word", 0x10000 + 4 * 3, 5, 0, 0},
        {"up to a word's end", 0x10000 + 4 * 27, 5, 0, 0},
        {"across a word's end", 0x10000 + 4 * 30, 6, 0, 0},
        {"the whole of a word", 0x10080, 32, 0, 0},
        {"32 across a word's end", 0x10000 + 4 * 16, 32, 0, 0},
        {"all already set", 0x10000 + 4 * 3, 5, 0xF8u, 0},
        {"some already set", 0x10000 + 4 * 3, 5, 0x18u, 0},
        {"the next word's marks kept", 0x10000 + 4 * 3, 5, 0, 0xF0F0F0F0u},
        {"across into a marked word", 0x10000 + 4 * 30, 6, 0, 0xF00u},
        {"across into its own marks", 0x10000 + 4 * 30, 6, 0xC0000000u, 0xFu},
        {"the bitmap's last word", kLastWord * 128 + 4 * 20, 12, 0, 0},
        {"the bitmap's last word, set", kLastWord * 128 + 4 * 20, 12, 0xFFFu << 20, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const uint32_t w0 = c.off >> 7, page = c.off >> 12;
        // The words around the run's, the bitmap's extra word included.
        const uint32_t end = std::min<uint32_t>(w0 + 3, PSX_PC_BITMAP_WORDS + 1);
        std::vector<uint32_t> before(g_dirty_ram_exec_pc_bitmap + w0 - 1, g_dirty_ram_exec_pc_bitmap + end);
        std::fill(g_dirty_ram_exec_pc_bitmap + w0 - 1, g_dirty_ram_exec_pc_bitmap + end, 0u);
        g_dirty_ram_exec_pc_bitmap[w0] = c.preset;
        g_dirty_ram_exec_pc_bitmap[w0 + 1] = c.preset_next;
        const uint32_t page_bits = g_dirty_ram_exec_page_bitmap[page >> 5];
        g_dirty_ram_exec_page_bitmap[page >> 5] &= ~(1u << (page & 31));
        uint64_t want = 0;
        for (uint32_t k = 0; k < c.n; ++k) want |= 1ull << ((c.off >> 2) % 32 + k);
        const uint64_t had = c.preset | uint64_t(c.preset_next) << 32;
        const bool fresh = (had & want) != want;
        interp_internal::note_exec_bits(c.off, want);
        EXPECT_EQ(g_dirty_ram_exec_pc_bitmap[w0 - 1], 0u);
        EXPECT_EQ(g_dirty_ram_exec_pc_bitmap[w0], c.preset | uint32_t(want));
        EXPECT_EQ(g_dirty_ram_exec_pc_bitmap[w0 + 1], c.preset_next | uint32_t(want >> 32));
        if (w0 + 2 < end) EXPECT_EQ(g_dirty_ram_exec_pc_bitmap[w0 + 2], 0u);
        EXPECT_EQ((g_dirty_ram_exec_page_bitmap[page >> 5] >> (page & 31)) & 1u, fresh ? 1u : 0u);
        std::copy(before.begin(), before.end(), g_dirty_ram_exec_pc_bitmap + w0 - 1);
        g_dirty_ram_exec_page_bitmap[page >> 5] = page_bits;
    }
}

// A poll's changed registers come from packed lane compares: each word must
// land on its own bit, whatever the others hold.
TEST(DifferingWordsTest, EachDifferingWordSetsItsOwnBit) {
    const std::vector<std::vector<uint32_t>> layouts = {
        {}, {0}, {31}, {1, 28}, {15, 16}, {3, 4, 7, 8, 11, 12}, {29, 30, 31}, {0, 5, 10, 17, 22, 27, 31},
    };
    for (const auto& changed : layouts) {
        uint32_t a[32], b[32];
        uint32_t want = 0;
        for (uint32_t r = 0; r < 32; ++r) a[r] = b[r] = 0x9E3779B9u * (r + 1);
        for (const uint32_t r : changed) {
            b[r] ^= r == 0 ? 0x80000000u : 1u << (r % 31);  // one bit, high or low in the word
            want |= 1u << r;
        }
        EXPECT_EQ(interp_internal::differing_words(a, b), want) << "first changed " << (changed.empty() ? -1 : int(changed[0]));
    }
    uint32_t a[32] = {}, b[32];
    for (uint32_t r = 0; r < 32; ++r) b[r] = ~0u;
    EXPECT_EQ(interp_internal::differing_words(a, b), ~0u);
}
