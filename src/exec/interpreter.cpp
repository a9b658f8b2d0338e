// R3000A interpreter. One switch per instruction; register 0 is restored
// after each write rather than testing every destination.
//
// Note for the lockstep comparison: ADD, ADDI and SUB wrap here on signed
// overflow, where compiled code halts on it.
#include "exec/interpreter.h"

#include <algorithm>
#include <cstring>

#include <cstdio>
#include <cstdlib>

#include "core/core_services.h"
#include "core/gpu_services.h"
#include "core/cpu_step_observer.h"
#include "core/exceptions.h"
#include "core/guest_kernel.h"
#include "core/traps.h"
#include "core/icache.h"
#include "core/memory.h"
#include "core/mmio.h"
#include "core/state_services.h"
#include "exec/abi/cpu_timing.h"
#include "exec/abi/psx_abi.h"
#include "exec/abi/psx_cpu_services.h"
#include "exec/abi/psx_gte.h"
#include "core/device_regs.h"
#include "core/dirty_ram.h"
#include "exec/interp_ws.h"
#include "exec/ws_sites.h"
#include "exec/overlay_dispatch.h"
#include "core/exec_services.h"
#include "exec/precise_slice.h"
#include "exec/gte.h"
#include "exec/pgxp.h"
#include "exec/mod_hooks.h"

namespace {

inline int inner_impl(CPUState* cpu, uint32_t pc, uint32_t word, uint32_t* next_out);
inline int context_impl(CPUState* cpu, uint32_t pc, uint32_t word, uint32_t* next_out, int in_delay_slot,
                        uint32_t branch_target, int branch_taken);

}  // namespace
InterpUnsupported g_interp_unsupported = {0, 0, 0, ""};
int g_interp_boundary_in_progress = 0;
namespace {
InterpUnsupported& s_unsupported = g_interp_unsupported;
int s_in_delay_slot = 0;
uint32_t s_delay_slot_pc = 0;
// Bumped by every guest exception the interpreter raises, so a branch can
// tell that its delay slot left for a vector.
uint64_t s_exception_seq = 0;

// Non-zero while anything beyond plain R3000A semantics must see each
// instruction: source mode, plugin hooks, PGXP, observers, the cache model.
int s_extras = 0;
int s_source = 0;
int s_ws = 0;  // widescreen sites configured
int s_icache = -1;  // -1 until first settled

typedef void (*PgxpLoadFn)(CPUState*, uint32_t, uint32_t, uint32_t);
typedef void (*PgxpStoreFn)(CPUState*, uint32_t, uint32_t, uint32_t);
typedef void (*PgxpAluFn)(CPUState*, uint32_t, uint32_t, uint32_t, uint32_t);
typedef void (*PgxpMulDivFn)(CPUState*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t);
typedef void (*PgxpCop2Fn)(CPUState*, uint32_t, uint32_t, uint32_t);

inline void pgxp_alu(CPUState* cpu, uint32_t word, uint32_t result, uint32_t a, uint32_t b) {
    if (__builtin_expect(s_extras, 0) && pgxp_hooks_table.alu)
        reinterpret_cast<PgxpAluFn>(pgxp_hooks_table.alu)(cpu, word, result, a, b);
}
inline void pgxp_load(CPUState* cpu, uint32_t word, uint32_t address, uint32_t value) {
    if (__builtin_expect(s_extras, 0) && pgxp_hooks_table.load)
        reinterpret_cast<PgxpLoadFn>(pgxp_hooks_table.load)(cpu, word, address, value);
}
inline void pgxp_store(CPUState* cpu, uint32_t word, uint32_t address, uint32_t value) {
    if (__builtin_expect(s_extras, 0) && pgxp_hooks_table.store)
        reinterpret_cast<PgxpStoreFn>(pgxp_hooks_table.store)(cpu, word, address, value);
}
inline void pgxp_muldiv(CPUState* cpu, uint32_t word, uint32_t a, uint32_t b) {
    if (__builtin_expect(s_extras, 0) && pgxp_hooks_table.muldiv)
        reinterpret_cast<PgxpMulDivFn>(pgxp_hooks_table.muldiv)(cpu, word, cpu->hi, cpu->lo, a, b);
}
inline void pgxp_cop2(CPUState* cpu, uint32_t word, uint32_t value, uint32_t address) {
    if (__builtin_expect(s_extras, 0) && pgxp_hooks_table.cop2)
        reinterpret_cast<PgxpCop2Fn>(pgxp_hooks_table.cop2)(cpu, word, value, address);
}
inline uint32_t mem_address(CPUState* cpu, uint32_t pc, uint32_t word, uint32_t a) {
    if (__builtin_expect(s_extras, 0) && g_psx_mod_instruction_hooks) return g_psx_mod_hooks->memory_address(cpu, pc, word, a);
    return a;
}

constexpr int kRingSize = 64;
CallRetEntry s_ring[kRingSize];
uint64_t s_ring_seq = 0;
uint32_t s_window_lo = 0, s_window_hi = 0;

// Register roles: bit 0 rs, bit 1 rt, bit 2 rd, bit 3 the link register.
constexpr uint8_t RS = 1, RT = 2, RD = 4, LINK = 8;

constexpr uint8_t primary_role(uint32_t op) {
    switch (op) {
    case 1: return RS;
    case 3: return LINK;
    case 4: case 5: return RS | RT;
    case 6: case 7: return RS;
    case 8: case 9: case 10: case 11: case 12: case 13: case 14: return RS | RT;
    case 15: return RT;
    case 32: case 33: case 34: case 35: case 36: case 37: case 38: return RS;
    case 40: case 41: case 42: case 43: case 46: return RS | RT;
    default: return 0;
    }
}

constexpr uint8_t special_role(uint32_t fn) {
    switch (fn) {
    case 0: case 2: case 3: return RT | RD;
    case 4: case 6: case 7: return RS | RT | RD;
    case 8: case 9: return RS | RD;
    case 16: case 18: return RD;
    case 17: case 19: return RS;
    case 24: case 25: case 26: case 27: return RS | RT;
    case 32: case 33: case 34: case 35: case 36: case 37: case 38: case 39: case 42: case 43:
        return RS | RT | RD;
    default: return 0;
    }
}

struct RoleTables {
    uint8_t primary[64];
    uint8_t special[64];
    constexpr RoleTables() : primary(), special() {
        for (uint32_t i = 0; i < 64; ++i) {
            primary[i] = primary_role(i);
            special[i] = special_role(i);
        }
    }
};
constexpr RoleTables kRoles;

__attribute__((always_inline)) inline uint32_t source_mask(uint32_t w) {
    const uint32_t op = w >> 26;
    uint32_t roles = op == 0 ? kRoles.special[w & 63] : kRoles.primary[op];
    if (op == 1 && (((w >> 16) & 0x1E) == 16)) roles |= LINK;  // BLTZAL, BGEZAL
    uint32_t m = 0;
    if (roles & RS) m |= 1u << ((w >> 21) & 31);
    if (roles & RT) m |= 1u << ((w >> 16) & 31);
    if (roles & RD) m |= 1u << ((w >> 11) & 31);
    if (roles & LINK) m |= 1u << 31;
    return m;
}

int set_unsupported(uint32_t pc, uint32_t word, const char* reason) {
    s_unsupported = {1, pc, word, reason};
    ++g_dirty_ram_aborts;
    return 1;
}

inline void commit_pending_load(CPUState* cpu) {
    if (cpu->load_delay_reg) {
        if (cpu->load_delay_reg < 32) cpu->gpr[cpu->load_delay_reg] = cpu->load_delay_value;
        cpu->gpr[0] = 0;
    }
    cpu->load_delay_reg = 0;
    cpu->load_delay_armed = 0;
}

// Instruction fetch for any executable region: RAM, BIOS ROM, else the bus.
inline uint32_t fetch_insn(uint32_t pc) {
    const uint32_t p = pc & 0x1FFFFFFFu;
    uint32_t v;
    if (p < 0x800000u) {
        std::memcpy(&v, g_psx_ram + (p & g_psx_ram_mask), 4);
        return v;
    }
    if (p - 0x1FC00000u < PSX_BIOS_SIZE) {
        const uint8_t* rom = memory_get_bios_ptr();
        if (rom) {
            std::memcpy(&v, rom + ((p - 0x1FC00000u) & ~3u), 4);
            return v;
        }
    }
    return psx_read_word(pc);
}

__attribute__((always_inline)) inline void note_exec_pc(uint32_t pc) {
    const uint32_t p = pc & 0x1FFFFFFFu;
    if (p >= 0x800000u || (pc & 3)) return;
    const uint32_t r = p & g_psx_ram_mask;
    const uint32_t bit = 1u << ((r >> 2) & 31);
    uint32_t& w = g_dirty_ram_exec_pc_bitmap[r >> 7];
    if (w & bit) return;
    w |= bit;
    const uint32_t page = r >> 12;
    g_dirty_ram_exec_page_bitmap[page >> 5] |= 1u << (page & 31);
}

inline bool is_control_transfer(uint32_t w) {
    const uint32_t op = w >> 26;
    if (op >= 1 && op <= 7) return true;
    return op == 0 && ((w & 63) == 8 || (w & 63) == 9);
}

inline int32_t simm(uint32_t w) { return (int16_t)(w & 0xFFFF); }

// Runs the delay slot, then sends the branch where it goes.
inline int branch_to(CPUState* cpu, uint32_t pc, uint32_t target, int taken) {
    const uint32_t next = taken ? target : pc + 8;
    if (!exec_delay_slot(cpu, pc + 4, next, taken)) cpu->pc = next;
    return 1;
}

inline void store_word(CPUState* cpu, uint32_t pc, uint32_t a, uint32_t v) {
    g_debug_last_store_pc = pc;
    cpu->write_word(a, v);
}

}  // namespace

namespace {

// Call handling of JAL and of JALR with rd = 31, after the link was written:
// runs the delay slot, then the callee natively where it may run so, else
// leaves it to the interpreter. JALR records a call/return trace entry.
int call_to(CPUState* cpu, uint32_t pc, uint32_t target, bool jal, uint32_t* next_out) {
    const int slot = jal ? -1 : callret_begin(cpu, pc, target);
    auto done = [&](int result, uint32_t code) {
        if (slot >= 0) callret_end(slot, cpu, code);
        return result;
    };
    if (exec_delay_slot(cpu, pc + 4, target, 1)) return done(1, 14);
    if (interp_unsupported().set) return done(1, 14);
    const uint32_t sp = cpu->gpr[29];
    if (g_precise_mode || g_ls_replay_active || dirty_ram_in_span(pc)) {
        cpu->pc = target;
        return done(1, 1);
    }
    if (g_psx_func_override_hook) {
        cpu->pc = 0;
        if (g_psx_func_override_hook(cpu, target & 0x1FFFFFFCu)) {
            if (g_psx_call_bail || cpu->pc || psx_call_contract(cpu, pc + 8, sp)) return done(1, 6);
            const int rr = dirty_ram_finish_call_return(cpu, pc + 8, next_out);
            return done(rr, rr ? 262 : 6);
        }
    }
    cpu->pc = 0;
    if (overlay_loader_call_native(cpu, target)) {
        if (g_psx_call_bail) return done(1, 7);
        if (cpu->pc) return done(1, 8);
        if (psx_call_contract(cpu, pc + 8, sp)) return done(1, 9);
        const int rr = dirty_ram_finish_call_return(cpu, pc + 8, next_out);
        return done(rr, rr ? 266 : 10);
    }
    if (!is_local_dirty_target(target) || (jal && !dirty_ram_word_looks_decodable(fetch_word(target)))) {
        const int rr = dispatch_nonlocal_call(cpu, target, pc + 8, next_out);
        const uint32_t kind = dirty_ram_last_call_kind();
        return done(rr, rr && kind == 13 ? (13 | 0x100) : kind);
    }
    cpu->pc = target;
    return done(1, 14);
}

}  // namespace

void interp_clear_unsupported() { s_unsupported = {0, 0, 0, ""}; }
int interp_in_delay_slot() { return s_in_delay_slot; }
uint32_t interp_delay_slot_pc() { return s_delay_slot_pc; }

uint32_t fetch_word(uint32_t address) {
    const uint32_t p = address & 0x1FFFFFFFu;
    if (p >= 0x800000u) return 0;
    uint32_t v;
    std::memcpy(&v, g_psx_ram + ((p & g_psx_ram_mask) & ~3u), 4);
    return v;
}

uint32_t sxy_fold_word(uint32_t address) {
    if (address > 0x7FFFFFu) return 0xFFFFFFFFu;
    uint32_t v;
    std::memcpy(&v, g_psx_ram + ((address & g_psx_ram_mask) & ~3u), 4);
    return v;
}

int dirty_ram_word_looks_decodable(uint32_t w) {
    if (w == 0xFFFFFFFFu || w == 0xFFFFFFFDu) return 0;
    const uint32_t op = w >> 26;
    if (op > 58) return 0;
    if (op == 0) {
        switch (w & 63) {
        case 0: case 2: case 3: case 4: case 6: case 7: case 8: case 9: case 12: case 13:
        case 16: case 17: case 18: case 19: case 24: case 25: case 26: case 27:
        case 32: case 33: case 34: case 35: case 36: case 37: case 38: case 39: case 42: case 43:
            return 1;
        default: return 0;
        }
    }
    if (op == 1) {
        const uint32_t rt = (w >> 16) & 31;
        return rt == 0 || rt == 1 || rt == 16 || rt == 17;
    }
    if ((op >= 2 && op <= 16) || op == 18 || (op >= 32 && op <= 38) || (op >= 40 && op <= 43) ||
        op == 46 || op == 48 || op == 50 || op == 56 || op == 58)
        return 1;
    return 0;
}

namespace {
__attribute__((always_inline)) inline void cyc_step(CPUState* cpu, uint32_t source_mask_bits, uint32_t dest_reg) {
    uint8_t* absorb = cpu->read_absorb;
    uint32_t which = cpu->read_absorb_which;
    if (which > 32) which = 32;
    if (absorb[which]) --absorb[which];
    else if (!g_ls_replay_active) psx_cyc_charge(1);
    for (uint32_t m = source_mask_bits & ~1u; m; m &= m - 1) absorb[__builtin_ctz(m)] = 0;
    uint32_t ld = cpu->ld_which;
    uint32_t index = (dest_reg == ld && dest_reg < 32) ? 0 : ld;
    if (index > 32) index = 32;
    absorb[index] = (uint8_t)cpu->ld_absorb;
    cpu->read_fudge = (uint8_t)index;
    cpu->read_absorb_which = (uint8_t)(cpu->read_absorb_which | (index & 31));
    cpu->ld_which = 32;
}

// cyc_step for an instruction with no timing destination. The sources'
// entries are cleared one byte at a time: a wide test of all 32 entries
// first stalled on forwarding from the byte stores a load had just made.
__attribute__((always_inline)) inline void cyc_step_word(CPUState* cpu, uint32_t word) {
    uint8_t* absorb = cpu->read_absorb;
    uint32_t which = cpu->read_absorb_which;
    if (which > 32) which = 32;
    if (absorb[which]) --absorb[which];
    else if (!g_ls_replay_active) psx_cyc_charge(1);
    for (uint32_t m = source_mask(word) & ~1u; m; m &= m - 1) absorb[__builtin_ctz(m)] = 0;
    uint32_t index = cpu->ld_which;
    if (index > 32) index = 32;
    absorb[index] = (uint8_t)cpu->ld_absorb;
    cpu->read_fudge = (uint8_t)index;
    cpu->read_absorb_which = (uint8_t)(cpu->read_absorb_which | (index & 31));
    cpu->ld_which = 32;
}
}  // namespace

void interp_cyc_step(CPUState* cpu, uint32_t source_mask_bits, uint32_t dest_reg) {
    cyc_step(cpu, source_mask_bits, dest_reg);
}

int interp_exception(CPUState* cpu, uint32_t code, uint32_t bad_address, uint32_t pc) {
    commit_pending_load(cpu);
    cpu->cop0[PSX_COP0_BADVADDR] = bad_address;
    const uint32_t sr = cpu->cop0[PSX_COP0_SR];
    cpu->cop0[PSX_COP0_SR] = (sr & ~0x3Fu) | ((sr << 2) & 0x3Fu);
    uint32_t cause = (cpu->cop0[PSX_COP0_CAUSE] & 0x7FFFFF83u) | ((code & 31) << 2);
    // In a delay slot the handler must return to the branch, or the branch
    // would be lost: EPC names the branch and Cause.BD is set.
    if (s_in_delay_slot && s_delay_slot_pc == pc) {
        cpu->cop0[PSX_COP0_EPC] = pc - 4;
        cause |= 0x80000000u;
    } else {
        cpu->cop0[PSX_COP0_EPC] = pc;
    }
    cpu->cop0[PSX_COP0_CAUSE] = cause;
    cpu->pc = (sr & (1u << 22)) ? 0xBFC00180u : 0x80000080u;
    ++s_exception_seq;
    return 1;
}

int exec_delay_slot(CPUState* cpu, uint32_t slot_pc, uint32_t next_pc, int taken) {
    const uint32_t word = fetch_insn(slot_pc);
    if (__builtin_expect(s_extras, 0) && s_source && precise_irq_deliverable(cpu) &&
        psx_irq_opcode_eligible(slot_pc) && !psx_pc_is_nondispatchable_rom(slot_pc) &&
        !psx_pc_is_nondispatchable_rom(slot_pc - 4)) {
        const uint64_t before = g_irq_deliver_count;
        psx_check_interrupts_delay_slot(cpu, slot_pc, next_pc, taken, fetch_insn(slot_pc - 4));
        if (g_irq_deliver_count != before) {
            ++g_slice_irq_taken;
            return 1;
        }
    }
    if (is_control_transfer(word)) {
        s_unsupported = {1, slot_pc, word, "control-transfer in delay slot"};
        ++g_dirty_ram_aborts;
        return 0;
    }
    const uint64_t irqs = g_irq_deliver_count;
    const uint64_t exc = s_exception_seq;
    const int was = s_in_delay_slot;
    const uint32_t was_pc = s_delay_slot_pc;
    s_in_delay_slot = 1;
    s_delay_slot_pc = slot_pc;
    uint32_t next = 0;
    const int r = context_impl(cpu, slot_pc, word, &next, 1, next_pc, taken);
    s_in_delay_slot = was;
    s_delay_slot_pc = was_pc;
    ++g_dirty_ram_insns_run;
    // An interrupt, or an exception or SYSCALL raised by the slot itself:
    // cpu->pc already holds where execution continues.
    if (g_irq_deliver_count != irqs || s_exception_seq != exc) return 1;
    if (r && (word >> 26) == 0 && (word & 63) == 12) return 1;
    return 0;
}

void interp_refresh_extras() {
    if (s_icache < 0) s_icache = psx_icache_enabled() ? 1 : 0;
    s_source = source_mode_active() ? 1 : 0;
    s_ws = psx_ws_sites_active() ? 1 : 0;
    const PsxPgxpHooks& h = pgxp_hooks_table;
    s_extras = (s_source | s_ws | g_psx_mod_instruction_hooks | g_psx_mod_immediate_live | (g_psx_cpu_step_boundary_callback != nullptr) |
                g_input_instruction_histogram_active) != 0 ||
               h.load || h.store || h.alu || h.muldiv || h.cop2;
}

int interp_icache_mode() { return s_icache; }

void sd_watch(const char* name, CPUState* cpu, uint32_t pc, int result) {
    static int s_pc_set = -1;
    static uint32_t s_watch_pc = 0;
    static int s_printed = 0;
    if (s_pc_set < 0) {
        const char* e = std::getenv("SD_WATCH_PC");
        s_pc_set = e && e[0] ? 1 : 0;
        if (s_pc_set) s_watch_pc = uint32_t(std::strtoul(e, nullptr, 16));
    }
    if (!s_pc_set || pc != s_watch_pc || s_printed >= 8) return;
    ++s_printed;
    std::fprintf(stderr,
                 "[sd-watch] %s pc=%08X cycle=%llu precise=%d istat=%08X imask=%08X sr=%08X inexc=%d "
                 "cooldown=%d result=%d\n",
                 name, pc, (unsigned long long)psx_get_cycle_count(), g_precise_mode, i_stat, i_mask,
                 cpu->cop0[PSX_COP0_SR], psx_get_in_exception(), psx_interrupt_cooldown_active(), result);
}

int exec_one(CPUState* cpu, uint32_t pc, uint32_t* next_out) {
    interp_refresh_extras();
    if (s_source && !g_precise_mode && psx_precise_irq_before_public(cpu, pc)) {
        const uint64_t before = g_irq_deliver_count;
        g_dirty_safe_resume_pc = pc;
        cpu->pc = pc;
        psx_check_interrupts(cpu);
        g_dirty_safe_resume_pc = 0;
        const int taken = g_irq_deliver_count != before;
        sd_watch("exec_one", cpu, pc, taken);
        if (taken) {
            ++g_slice_irq_taken;
            ++g_sd_nd_taken;
            if (cpu->pc == 0) cpu->pc = pc;
            return 1;
        }
        ++g_sd_nd_declined_by_check;
        if (!g_sd_nd_first_declined_pc) g_sd_nd_first_declined_pc = pc;
    }
    return exec_one_fetched_context(cpu, pc, fetch_insn(pc), next_out, 0, 0, 0);
}

namespace {
inline bool is_cop2(uint32_t w) { return (w >> 26) == 18 || (w >> 26) == 50 || (w >> 26) == 58; }

// Source mode: the boundary observer under the checkpoint, then an
// interrupt at the exact boundary; 1 when one was delivered.
int source_boundary(CPUState* cpu, uint32_t pc, uint32_t word, int in_delay_slot, uint32_t branch_target,
                    int branch_taken) {
    dirty_ram_checkpoint_enter(pc, in_delay_slot, branch_target, uint32_t(branch_taken));
    g_interp_boundary_in_progress = 1;
    if ((g_psx_cpu_step_boundary_callback != nullptr)) psx_cpu_step_boundary_fn(cpu, pc);
    g_interp_boundary_in_progress = 0;
    dirty_ram_checkpoint_leave();
    if (is_cop2(word) || !precise_irq_deliverable(cpu)) return 0;
    const uint32_t own = in_delay_slot ? pc - 4 : pc;
    const uint32_t p = own & 0x1FFFFFFFu;
    if (p >= 0x1FC00000u && p < 0x1FC80000u && !psx_is_dispatchable(own)) return 0;
    const uint64_t before = g_irq_deliver_count;
    if (in_delay_slot) {
        psx_check_interrupts_delay_slot(cpu, pc, branch_target, branch_taken, word);
    } else {
        cpu->pc = pc;
        g_dirty_safe_resume_pc = pc;
        psx_check_interrupts(cpu);
        g_dirty_safe_resume_pc = 0;
        if (cpu->pc == 0) cpu->pc = pc;
    }
    if (g_irq_deliver_count == before) return 0;
    ++g_slice_irq_taken;
    return 1;
}
}  // namespace

namespace {
__attribute__((always_inline)) inline int context_impl(CPUState* cpu, uint32_t pc, uint32_t word,
                                                       uint32_t* next_out, int in_delay_slot,
                                                       uint32_t branch_target, int branch_taken) {
    if (__builtin_expect(s_extras, 0) && s_source &&
        source_boundary(cpu, pc, word, in_delay_slot, branch_target, branch_taken))
        return 1;
    // Age the architectural load delay: visible from the second instruction
    // after the load.
    if (cpu->load_delay_reg) {
        if (cpu->load_delay_armed) commit_pending_load(cpu);
        else cpu->load_delay_armed = 1;
    }
    const uint32_t unpatched = word;
    if (__builtin_expect(s_extras, 0)) {
        if (g_psx_mod_instruction_hooks) g_psx_mod_hooks->instruction(cpu, pc, word);
        if (g_psx_mod_immediate_live) word = psx_mod_immediate_patch(pc, word);
    }
    const uint32_t op = word >> 26;
    const uint32_t rs = (word >> 21) & 31, rt = (word >> 16) & 31, rd = (word >> 11) & 31;
    bool load_like = false;
    if (rt) {
        if (op >= 32 && op <= 38) {
            load_like = true;
        } else if (op == 16 && rs == 0) {
            load_like = rd == 3 || (rd >= 5 && rd <= 9) || (rd >= 11 && rd <= 15);
        } else if (op == 18 && (rs == 0 || rs == 2)) {
            load_like = (cpu->cop0[PSX_COP0_SR] >> 30) & 1;
        }
    }
    if (load_like) {
        const uint32_t old = cpu->gpr[rt];
        const int r = inner_impl(cpu, pc, word, next_out);
        if (r) return r;
        const uint32_t loaded = cpu->gpr[rt];
        cpu->gpr[rt] = old;
        if (cpu->load_delay_reg && cpu->load_delay_reg != rt) commit_pending_load(cpu);
        cpu->load_delay_reg = rt;
        cpu->load_delay_value = loaded;
        cpu->load_delay_armed = 0;
        return 0;
    }
    if (cpu->load_delay_reg) {
        // The instruction's own write wins over a pending load.
        uint32_t dest = 0;
        switch (op) {
        case 0: {
            const uint32_t fn = word & 63;
            switch (fn) {
            case 9:
                if (!(cpu->gpr[rs] & 3)) dest = rd;
                break;
            case 0: case 2: case 3: case 4: case 6: case 7: case 16: case 18:
            case 33: case 35: case 36: case 37: case 38: case 39: case 42: case 43:
                dest = rd;
                break;
            case 32: {
                const uint32_t a = cpu->gpr[rs], b = cpu->gpr[rt], s = a + b;
                if (!(~(a ^ b) & (a ^ s) & 0x80000000u)) dest = rd;
                break;
            }
            case 34: {
                const uint32_t a = cpu->gpr[rs], b = cpu->gpr[rt], s = a - b;
                if (!((a ^ b) & (a ^ s) & 0x80000000u)) dest = rd;
                break;
            }
            default: break;
            }
            break;
        }
        case 1:
            if ((rt & 0x1E) == 16) dest = 31;
            break;
        case 3: dest = 31; break;
        case 8: {
            const uint32_t a = cpu->gpr[rs], b = (uint32_t)simm(word), s = a + b;
            if (!(~(a ^ b) & (a ^ s) & 0x80000000u)) dest = rt;
            break;
        }
        case 9: case 10: case 11: case 12: case 13: case 14: case 15: dest = rt; break;
        default: break;
        }
        if (dest && dest == cpu->load_delay_reg) {
            cpu->load_delay_reg = 0;
            cpu->load_delay_armed = 0;
        }
    }
    (void)unpatched;
    return inner_impl(cpu, pc, word, next_out);
}
}  // namespace

int exec_one_fetched_context(CPUState* cpu, uint32_t pc, uint32_t word, uint32_t* next_out,
                             int in_delay_slot, uint32_t branch_target, int branch_taken) {
    return context_impl(cpu, pc, word, next_out, in_delay_slot, branch_target, branch_taken);
}

int interp_exec_word(CPUState* cpu, uint32_t pc, uint32_t word, uint32_t* next_out) {
    return context_impl(cpu, pc, word, next_out, 0, 0, 0);
}

namespace {

// PGXP report of a SPECIAL instruction's effect (operands as they were).
__attribute__((noinline)) void report_special(CPUState* cpu, uint32_t word, uint32_t a, uint32_t b) {
    const uint32_t fn = word & 63, rd = (word >> 11) & 31;
    switch (fn) {
    case 0: case 2: case 3: pgxp_alu(cpu, word, cpu->gpr[rd], b, (word >> 6) & 31); break;
    case 4: case 6: case 7: pgxp_alu(cpu, word, cpu->gpr[rd], b, a & 31); break;
    case 16: pgxp_alu(cpu, word, cpu->gpr[rd], cpu->hi, 0); break;
    case 18: pgxp_alu(cpu, word, cpu->gpr[rd], cpu->lo, 0); break;
    case 17: pgxp_alu(cpu, word, cpu->hi, a, 0); break;
    case 19: pgxp_alu(cpu, word, cpu->lo, a, 0); break;
    case 24: case 25: case 26: case 27: pgxp_muldiv(cpu, word, a, b); break;
    case 32: case 33: case 34: case 35: case 36: case 37: case 38: case 39: case 42: case 43:
        pgxp_alu(cpu, word, cpu->gpr[rd], a, b);
        break;
    default: break;
    }
}

}  // namespace

namespace {
__attribute__((always_inline)) inline int inner_impl(CPUState* cpu, uint32_t pc, uint32_t word, uint32_t* next_out) {
    note_exec_pc(pc);
    *next_out = pc + 4;
    uint32_t* r = cpu->gpr;
    const uint32_t op = word >> 26;
    const uint32_t rs = (word >> 21) & 31, rt = (word >> 16) & 31, rd = (word >> 11) & 31;
    if (__builtin_expect(s_extras, 0)) {
        if (!s_source && (g_psx_cpu_step_boundary_callback != nullptr)) psx_cpu_step_boundary_fn(cpu, pc);
        if (g_input_instruction_histogram_active) input_instruction_histogram_sample(pc);
        if (!g_ls_replay_active && s_icache > 0 && !psx_icache_tag_holds(pc)) psx_icache_fetch_miss(cpu, pc);
        if (s_source && op == 18 && (rs == 0 || rs == 2) && ((cpu->cop0[PSX_COP0_SR] >> 30) & 1))
            cyc_step(cpu, 0, rt);
        else
            cyc_step_word(cpu, word);
    } else {
        // The cache model is on by default, so its hit test stays inline here.
        if (s_icache > 0 && g_psx_icache_tv[(pc >> 2) & 0x3FFu] != pc && !g_ls_replay_active)
            psx_icache_fetch_miss(cpu, pc);
        cyc_step_word(cpu, word);
    }

    switch (op) {
    case 0: {
        const uint32_t sa = (word >> 6) & 31;
        const uint32_t va = r[rs], vb = r[rt];
        if (__builtin_expect(s_extras, 0) && s_ws) {
            const uint32_t fn = word & 63;
            if ((fn == 0x21 || fn == 0x25) && interp_ws_backdrop(cpu, pc, word)) return 0;
            if (fn == 34 || fn == 35 || fn == 36 || fn == 42 || fn == 43) {
                uint32_t plain;
                switch (fn) {
                case 34: case 35: plain = va - vb; break;
                case 36: plain = va & vb; break;
                case 42: plain = (int32_t)va < (int32_t)vb; break;
                default: plain = va < vb; break;
                }
                r[rd] = interp_ws_alu(cpu, pc, word, plain);
                r[0] = 0;
                report_special(cpu, word, va, vb);
                return 0;
            }
        }
        switch (word & 63) {
        case 0: r[rd] = vb << sa; break;
        case 2: r[rd] = vb >> sa; break;
        case 3: r[rd] = (uint32_t)((int32_t)vb >> sa); break;
        case 4: r[rd] = vb << (va & 31); break;
        case 6: r[rd] = vb >> (va & 31); break;
        case 7: r[rd] = (uint32_t)((int32_t)vb >> (va & 31)); break;
        case 8: {
            if (va & 3) return interp_exception(cpu, 4, va, pc);
            if (!exec_delay_slot(cpu, pc + 4, va, 1)) cpu->pc = va;
            return 1;
        }
        case 9: {
            if (va & 3) return interp_exception(cpu, 4, va, pc);
            if (rd) r[rd] = pc + 8;
            r[0] = 0;
            if (rd == 31) return call_to(cpu, pc, va, false, next_out);
            if (!exec_delay_slot(cpu, pc + 4, va, 1)) cpu->pc = va;
            return 1;
        }
        case 12:
            cpu->pc = pc;
            psx_syscall(cpu);
            return cpu->pc ? 1 : 0;
        case 13:
            if (!(s_in_delay_slot && s_delay_slot_pc == pc) && psx_break_enter_guest_vector(cpu, pc)) return 1;
            psx_break(cpu, (word >> 6) & 0xFFFFF, pc);
        case 16:
            psx_muldiv_stall(cpu);
            r[rd] = cpu->hi;
            break;
        case 17: cpu->hi = va; break;
        case 18:
            psx_muldiv_stall(cpu);
            r[rd] = cpu->lo;
            break;
        case 19: cpu->lo = va; break;
        case 24: {
            const int64_t p = (int64_t)(int32_t)va * (int32_t)vb;
            cpu->lo = (uint32_t)p;
            cpu->hi = (uint32_t)((uint64_t)p >> 32);
            psx_muldiv_set(cpu, psx_mult_latency_s(va));
            break;
        }
        case 25: {
            const uint64_t p = (uint64_t)va * vb;
            cpu->lo = (uint32_t)p;
            cpu->hi = (uint32_t)(p >> 32);
            psx_muldiv_set(cpu, psx_mult_latency_u(va));
            break;
        }
        case 26: {
            const int32_t n = (int32_t)va, d = (int32_t)vb;
            if (d == 0) {
                cpu->lo = n < 0 ? 1u : 0xFFFFFFFFu;
                cpu->hi = (uint32_t)n;
            } else if ((uint32_t)n == 0x80000000u && d == -1) {
                cpu->lo = 0x80000000u;
                cpu->hi = 0;
            } else {
                cpu->lo = (uint32_t)(n / d);
                cpu->hi = (uint32_t)(n % d);
            }
            psx_muldiv_set(cpu, 37);
            break;
        }
        case 27: {
            if (vb == 0) {
                cpu->lo = 0xFFFFFFFFu;
                cpu->hi = va;
            } else {
                cpu->lo = va / vb;
                cpu->hi = va % vb;
            }
            psx_muldiv_set(cpu, 37);
            break;
        }
        // ADD and SUB wrap on signed overflow here; compiled code halts on
        // it (psx_arith_overflow). The lockstep verifier must not count that
        // difference as a divergence of the interpreter.
        case 32: case 33: r[rd] = va + vb; break;
        case 34: case 35: r[rd] = va - vb; break;
        case 36: r[rd] = va & vb; break;
        case 37: r[rd] = va | vb; break;
        case 38: r[rd] = va ^ vb; break;
        case 39: r[rd] = ~(va | vb); break;
        case 42: r[rd] = (int32_t)va < (int32_t)vb; break;
        case 43: r[rd] = va < vb; break;
        default: break;  // unknown functions do nothing
        }
        r[0] = 0;
        if (__builtin_expect(s_extras, 0)) report_special(cpu, word, va, vb);
        return 0;
    }
    case 1: {
        const int32_t v = (int32_t)r[rs];
        const uint32_t target = pc + 4 + ((uint32_t)simm(word) << 2);
        int taken;
        switch (rt) {
        case 0: case 16: taken = v < 0; break;
        case 1: case 17: taken = v >= 0; break;
        default: return set_unsupported(pc, word, "REGIMM rt");
        }
        if (__builtin_expect(s_extras, 0) && s_ws) taken = interp_ws_branch(cpu, pc, word, taken);
        if (rt & 16) r[31] = pc + 8;  // linked whether taken or not
        return branch_to(cpu, pc, target, taken);
    }
    case 2: case 3: {
        const uint32_t target = ((pc + 4) & 0xF0000000u) | ((word & 0x3FFFFFFu) << 2);
        if (op == 3) {
            r[31] = pc + 8;
            return call_to(cpu, pc, target, true, next_out);
        }
        if (!exec_delay_slot(cpu, pc + 4, target, 1)) cpu->pc = target;
        return 1;
    }
    case 4: case 5: case 6: case 7: {
        int taken;
        switch (op) {
        case 4: taken = r[rs] == r[rt]; break;
        case 5: taken = r[rs] != r[rt]; break;
        case 6: taken = (int32_t)r[rs] <= 0; break;
        default: taken = (int32_t)r[rs] > 0; break;
        }
        if (__builtin_expect(s_extras, 0) && s_ws) taken = interp_ws_branch(cpu, pc, word, taken);
        return branch_to(cpu, pc, pc + 4 + ((uint32_t)simm(word) << 2), taken);
    }
    case 8: case 9: case 10: case 11: case 12: case 13: case 14: case 15: {
        if (__builtin_expect(s_extras, 0) && s_ws && op <= 9 && interp_ws_backdrop(cpu, pc, word)) return 0;
        const uint32_t va = r[rs];
        uint32_t v;
        switch (op) {
        case 8: case 9: v = va + (uint32_t)simm(word); break;  // ADDI wraps (see ADD)
        case 10: v = (int32_t)va < simm(word); break;
        case 11: v = va < (uint32_t)simm(word); break;
        case 12: v = va & (word & 0xFFFF); break;
        case 13: v = va | (word & 0xFFFF); break;
        case 14: v = va ^ (word & 0xFFFF); break;
        default: v = word << 16; break;
        }
        if (__builtin_expect(s_extras, 0) && s_ws) v = interp_ws_alu(cpu, pc, word, v);
        r[rt] = v;
        r[0] = 0;
        if (__builtin_expect(s_extras, 0)) pgxp_alu(cpu, word, v, va, 0);
        return 0;
    }
    case 16: {
        if (rs == 0 || rs == 2) {
            r[rt] = cpu->cop0[rd];
            cpu->ld_absorb = 0;
            cpu->ld_which = (uint8_t)rt;
            break;
        }
        if (rs == 4 || rs == 6) {
            const uint32_t v = r[rt];
            if (rd == PSX_COP0_CAUSE) {
                cpu->cop0[rd] = (cpu->cop0[rd] & ~0x300u) | (v & 0x300u);
            } else {
                cpu->cop0[rd] = v;
            }
            if (rd == PSX_COP0_SR || rd == PSX_COP0_CAUSE) {
                const uint32_t sr = cpu->cop0[PSX_COP0_SR];
                if ((sr & cpu->cop0[PSX_COP0_CAUSE] & 0x300u) && (sr & 1)) {
                    cpu->pc = pc + 4;
                    g_dirty_safe_resume_pc = pc + 4;
                    psx_check_interrupts(cpu);
                    g_dirty_safe_resume_pc = 0;
                    if (cpu->pc == 0) cpu->pc = pc + 4;
                    if (cpu->pc != pc + 4) return 1;
                }
            }
            break;
        }
        if (rs == 16 && (word & 63) == 0x10) {
            const uint32_t sr = cpu->cop0[PSX_COP0_SR];
            cpu->cop0[PSX_COP0_SR] = (sr & ~0xFu) | ((sr >> 2) & 0xFu);
            psx_rfe_mark_escape();
            break;
        }
        return set_unsupported(pc, word, "COP0 op");
    }
    case 18: {
        GteRegs regs{cpu->gte_data, cpu->gte_ctrl};
        uint32_t moved;
        if (rs == 0 || rs == 2) {
            psx_gte_stall(cpu);
            moved = r[rt] = rs == 0 ? gte_regs_read_data(regs, rd) : gte_regs_read_ctrl(regs, rd);
        } else if (rs == 4 || rs == 6) {
            psx_gte_stall(cpu);
            moved = r[rt];
            if (rs == 4) gte_regs_write_data(regs, rd, moved);
            else gte_regs_write_ctrl(regs, rd, moved);
        } else if (rs >= 16) {
            psx_gte_stall(cpu);
            gte_execute(cpu, word & 0x1FFFFFFu);
            return 0;
        } else {
            return set_unsupported(pc, word, "COP2 op");
        }
        r[0] = 0;
        if (__builtin_expect(s_extras, 0)) pgxp_cop2(cpu, word, moved, 0);
        return 0;
    }
    case 32: case 33: case 34: case 35: case 36: case 37: case 38: {
        const uint32_t mask = source_mask(word);
        const uint32_t a = mem_address(cpu, pc, word, r[rs] + (uint32_t)simm(word));
        uint32_t v;
        switch (op) {
        case 32: v = (uint32_t)(int8_t)psx_cyc_load_byte(cpu, a, rt, mask); break;
        case 36: v = psx_cyc_load_byte(cpu, a, rt, mask) & 0xFF; break;
        case 33: case 37: {
            if (a & 1) return interp_exception(cpu, 4, a, pc);
            const uint32_t h = psx_cyc_load_half(cpu, a, rt, mask);
            v = op == 33 ? (uint32_t)(int16_t)h : h;
            break;
        }
        case 35:
            if (a & 3) return interp_exception(cpu, 4, a, pc);
            v = psx_cyc_load_word(cpu, a, rt, mask);
            break;
        default: {  // LWL, LWR
            const uint32_t w = psx_cyc_load_word(cpu, a & ~3u, rt, mask);
            const uint32_t cur = (cpu->load_delay_reg == rt && rt) ? cpu->load_delay_value : r[rt];
            const uint32_t sh = (a & 3) * 8;
            if (op == 34) v = (cur & (0x00FFFFFFu >> sh)) | (w << (24 - sh));
            else v = (cur & (uint32_t)(0xFFFFFF00ull << (24 - sh))) | (w >> sh);
            break;
        }
        }
        if (__builtin_expect(s_extras, 0) && s_ws && (op == 33 || op == 35 || op == 37))
            v = interp_ws_load(pc, word, v);
        r[rt] = v;
        r[0] = 0;
        if (__builtin_expect(s_extras, 0)) pgxp_load(cpu, word, a, v);
        return 0;
    }
    case 40: case 41: case 42: case 43: case 46: {
        const uint32_t a = mem_address(cpu, pc, word, r[rs] + (uint32_t)simm(word));
        const uint32_t v = r[rt];
        switch (op) {
        case 40:
            g_debug_last_store_pc = pc;
            cpu->write_byte(a, v & 0xFF);
            break;
        case 41:
            if (a & 1) return interp_exception(cpu, 5, a, pc);
            g_debug_last_store_pc = pc;
            cpu->write_half(a, (__builtin_expect(s_extras, 0) && s_ws ? interp_ws_store_half(pc, v) : v) & 0xFFFF);
            break;
        case 43:
            if (a & 3) return interp_exception(cpu, 5, a, pc);
            store_word(cpu, pc, a, v);
            break;
        default: {  // SWL, SWR
            const uint32_t m = cpu->read_word(a & ~3u);
            const uint32_t sh = (a & 3) * 8;
            const uint32_t out = op == 42 ? (m & (uint32_t)(0xFFFFFF00ull << sh)) | (v >> (24 - sh))
                                          : (m & (0x00FFFFFFu >> (24 - sh))) | (v << sh);
            store_word(cpu, pc, a & ~3u, out);
            break;
        }
        }
        if (__builtin_expect(s_extras, 0)) pgxp_store(cpu, word, a, v);
        return 0;
    }
    case 50: {
        const uint32_t a = mem_address(cpu, pc, word, r[rs] + (uint32_t)simm(word));
        psx_gte_stall(cpu);
        const uint32_t v = psx_cyc_lwc2_read(cpu, a);
        gte_regs_write_data(GteRegs{cpu->gte_data, cpu->gte_ctrl}, rt, v);
        if (__builtin_expect(s_extras, 0)) pgxp_cop2(cpu, word, v, a);
        return 0;
    }
    case 58: {
        const uint32_t a = mem_address(cpu, pc, word, r[rs] + (uint32_t)simm(word));
        psx_gte_stall(cpu);
        const uint32_t v = gte_regs_read_data(GteRegs{cpu->gte_data, cpu->gte_ctrl}, rt);
        store_word(cpu, pc, a, v);
        if (__builtin_expect(s_extras, 0)) {
            pgxp_store_gte_reg(a, rt);
            pgxp_cop2(cpu, word, v, a);
        }
        return 0;
    }
    default: return set_unsupported(pc, word, "primary opcode");
    }
    r[0] = 0;
    return 0;
}

}  // namespace

int exec_one_fetched_inner(CPUState* cpu, uint32_t pc, uint32_t word, uint32_t* next_out,
                           uint32_t unpatched_word) {
    (void)unpatched_word;  // immediate patches are applied by the caller
    return inner_impl(cpu, pc, word, next_out);
}

int psx_call_contract(CPUState* cpu, uint32_t return_pc, uint32_t sp_before) {
    if (g_psx_call_bail) {
        if (cpu->pc == return_pc && cpu->gpr[29] == sp_before) {
            g_psx_call_bail = 0;
            ++g_psx_bail_resolved;
            cpu->pc = 0;
            return 0;
        }
        return 1;
    }
    if (cpu->gpr[29] == sp_before && cpu->gpr[31] == return_pc) return 0;
    g_psx_call_bail = 1;
    ++g_psx_bail_first;
    psx_bail_record(return_pc, sp_before, cpu->gpr[31], cpu->gpr[29]);
    cpu->pc = cpu->gpr[31];
    return 1;
}

void callret_set_window(uint32_t low, uint32_t high) {
    s_window_lo = low;
    s_window_hi = high;
    s_ring_seq = 0;
}

void callret_window(uint32_t* low, uint32_t* high) {
    if (low) *low = s_window_lo;
    if (high) *high = s_window_hi;
}

int callret_armed() { return s_window_hi > s_window_lo; }

int callret_begin(CPUState* cpu, uint32_t pc, uint32_t target) {
    if (!callret_armed() || pc < s_window_lo || pc >= s_window_hi) return -1;
    const int slot = (int)(s_ring_seq++ % kRingSize);
    CallRetEntry& e = s_ring[slot];
    e = CallRetEntry{};
    e.cycle = psx_get_cycle_count();
    e.frame = (uint32_t)s_frame_count;
    e.caller_pc = pc;
    e.target = target;
    e.sp = cpu->gpr[29];
    e.ra = cpu->gpr[31];
    e.s0 = cpu->gpr[16];
    e.s3 = cpu->gpr[19];
    e.d_static_hits = (uint32_t)g_dispatch_static_hits;
    return slot;
}

void callret_end(int slot, CPUState* cpu, uint32_t code) {
    if (slot < 0 || slot >= kRingSize) return;
    CallRetEntry& e = s_ring[slot];
    e.code = code;
    e.pc_after = cpu->pc;
    e.ra_after = cpu->gpr[31];
    e.sp_after = cpu->gpr[29];
    e.s0_after = cpu->gpr[16];
    e.s3_after = cpu->gpr[19];
    e.v0 = cpu->gpr[2];
    e.call_bail = (uint32_t)g_psx_call_bail;
    e.d_static_hits = (uint32_t)g_dispatch_static_hits - e.d_static_hits;
    e.func_addr = g_debug_current_func_addr;
}

const CallRetEntry* callret_ring(uint64_t* sequence_out) {
    if (sequence_out) *sequence_out = s_ring_seq;
    return s_ring;
}

// --- block cache -----------------------------------------------------------

namespace {

constexpr uint32_t kBlockMax = 32;      // a batch never holds more than 63 cycles
constexpr uint32_t kBlockSlots = 4096;  // direct-mapped by entry PC
// The load pipeline's timing fields, read_absorb to ld_absorb, lie together.
constexpr uint32_t kTimingBytes = offsetof(CPUState, ld_absorb) + 4 - offsetof(CPUState, read_absorb);
static_assert(kTimingBytes == 40, "timing fields of CPUState");

enum BlockKind : uint8_t {
    B_SLL, B_SRL, B_SRA, B_SLLV, B_SRLV, B_SRAV, B_MTHI, B_MTLO, B_MTC2, B_CTC2, B_ADDU, B_SUBU, B_ADD, B_SUB, B_AND, B_OR,
    B_XOR, B_NOR, B_SLT, B_SLTU, B_NOP, B_ADDIU, B_ADDI, B_SLTI, B_SLTIU, B_ANDI, B_ORI, B_XORI, B_LUI,
    B_PLAIN_END,  // kinds below are plain ALU instructions
    B_LB = B_PLAIN_END, B_LBU, B_LH, B_LHU, B_LW,
    B_SB, B_SH, B_SW,
    B_SEQ_END,  // kinds below close a block
    B_BEQ = B_SEQ_END, B_BNE, B_BLEZ, B_BGTZ, B_BLTZ, B_BGEZ, B_BLTZAL, B_BGEZAL, B_J, B_JR,
    B_NONE,
};
constexpr bool is_load(uint8_t k) { return k >= B_LB && k <= B_LW; }

// The most cycles one instruction charges: a RAM load adds its base cycle,
// five of access and two when no load was pending to the step's one.
constexpr uint32_t worst_cycles(uint8_t k) { return is_load(k) ? 9u : 1u; }

struct BlockOp {
    uint32_t imm;  // shift amount, extended immediate or branch target
    uint8_t kind, rs, rt, rd;
};

struct Block {
    uint32_t pc;    // entry PC; 0 = empty
    uint32_t n;     // instructions, a closing branch and its slot included; 0 = none runs here
    uint32_t seq;   // sequential instructions before the branch
    uint32_t term;  // 1 when closed by a branch and its slot
    uint32_t mem;   // bit 0 any load or store, bit 1 a byte load, bit 2 a move to the GTE, bit 3 a store
    uint32_t worst; // the most cycles the whole block charges
    // Every word's executed-PC mark was seen set at RAM offset noted_off
    // under this count of clearings (g_dirty_ram_exec_marks_gen).
    uint64_t noted_gen;
    uint32_t noted_off;
    // The timing of the block's last whole run: the CPU state's timing bytes
    // it began and ended with, the cycles it charged and the load-delay model
    // it ran under, with the access cycles of a device register's load that
    // led it (pre_model = model | access << 1; kPreNone: none yet). A run from
    // the same bytes under the same model and lead ends the same way.
    uint8_t pre_in[kTimingBytes], pre_out[kTimingBytes];
    uint32_t pre_acc;
    uint8_t pre_model;
    uint8_t pre_same;    // pre_out equals pre_in: such a run leaves the fields as it found them
    uint8_t plan_state;  // kPlanUnbuilt, kPlanReady or kPlanNone
    // What a run reads lies together from the top, so a short block's run
    // touches few cache lines; the cache model's tags come last.
    uint32_t words[kBlockMax];
    BlockOp ops[kBlockMax];
    uint32_t masks[kBlockMax];  // each instruction's source registers, as the cycle step reads them
    uint32_t tags[kBlockMax];  // the cache model's tag of each word: its PC
};
constexpr uint8_t kPreNone = 0xFF;
enum : uint8_t { kPlanUnbuilt, kPlanReady, kPlanNone };

Block s_blocks[kBlockSlots];

// A block's whole run as straight-line steps, for a busy loop's turns
// entered with no load pending: where each loaded value lands is then known
// when the block is built, so the run keeps it in a local instead of the
// CPU's load-delay fields. Checks stop the run before instruction k with
// the load-delay fields as stepping would leave them there.
enum PlanKind : uint8_t {
    P_PLAIN,        // o: a plain instruction
    P_LAND,         // o.rd gets the value in flight in tmp
    P_LOAD,         // checks o's address, reads into tmp
    P_LOAD_WORD,    // P_LOAD of a word (most loads of a waiting loop)
    P_STORE_CHECK,  // checks o's address; keeps its offset and value
    P_STORE_WRITE,  // writes what the last check kept (o.kind: width; k: its instruction)
    P_JR_CHECK,     // a JR whose target is unaligned raises: stepping does it
    P_BRANCH,       // o: the closing branch
    P_END,
};
struct PlanOp {
    BlockOp o;
    uint8_t op;        // PlanKind
    uint8_t k;         // the instruction a failed check stops before
    uint8_t tmp;       // P_LOAD: the slot it fills; P_LAND: the slot it empties
    uint8_t use_reg;   // a register whose value is in flight in use_tmp when read here (32: none)
    uint8_t use_tmp;
    uint8_t pend_reg;  // the load pending at k (or at the end): register (0: none), armed,
    uint8_t pend_armed;
    uint8_t last_tmp;  // and the slot of the last load that wrote the load-delay fields (2: none)
};
constexpr uint32_t kPlanMax = 48;
PlanOp s_plans[kBlockSlots][kPlanMax];
int s_blocks_on = 1;
uint64_t s_block_runs = 0;
// The block whose last run took its branch back to its own entry:
// interp_block_rerun may run it again. (Its stores cannot have changed its
// words: a block stops before a store into its own page.)
Block* s_rerun = nullptr;

BlockOp decode_block_op(uint32_t pc, uint32_t w) {
    BlockOp o{0, B_NONE, uint8_t((w >> 21) & 31), uint8_t((w >> 16) & 31), uint8_t((w >> 11) & 31)};
    const uint32_t op = w >> 26;
    const uint32_t simm_u = (uint32_t)simm(w);
    switch (op) {
    case 0:
        switch (w & 63) {
        case 0: o.kind = B_SLL; o.imm = (w >> 6) & 31; break;
        case 2: o.kind = B_SRL; o.imm = (w >> 6) & 31; break;
        case 3: o.kind = B_SRA; o.imm = (w >> 6) & 31; break;
        case 4: o.kind = B_SLLV; break;
        case 6: o.kind = B_SRLV; break;
        case 7: o.kind = B_SRAV; break;
        case 8: o.kind = B_JR; break;
        case 17: o.kind = B_MTHI; break;
        case 19: o.kind = B_MTLO; break;
        case 32: o.kind = B_ADD; break;
        case 33: o.kind = B_ADDU; break;
        case 34: o.kind = B_SUB; break;
        case 35: o.kind = B_SUBU; break;
        case 36: o.kind = B_AND; break;
        case 37: o.kind = B_OR; break;
        case 38: o.kind = B_XOR; break;
        case 39: o.kind = B_NOR; break;
        case 42: o.kind = B_SLT; break;
        case 43: o.kind = B_SLTU; break;
        case 9: case 12: case 13: case 16: case 18: case 24: case 25: case 26: case 27: break;
        default: o.kind = B_NOP; break;  // unknown functions do nothing
        }
        break;
    case 1:
        o.imm = pc + 4 + (simm_u << 2);
        switch (o.rt) {
        case 0: o.kind = B_BLTZ; break;
        case 1: o.kind = B_BGEZ; break;
        case 16: o.kind = B_BLTZAL; break;
        case 17: o.kind = B_BGEZAL; break;
        default: break;
        }
        break;
    case 2:
        o.kind = B_J;
        o.imm = ((pc + 4) & 0xF0000000u) | ((w & 0x3FFFFFFu) << 2);
        break;
    case 4: case 5: case 6: case 7:
        o.kind = uint8_t(B_BEQ + (op - 4));
        o.imm = pc + 4 + (simm_u << 2);
        break;
    case 8: o.kind = B_ADDI; o.imm = simm_u; break;
    case 9: o.kind = B_ADDIU; o.imm = simm_u; break;
    case 10: o.kind = B_SLTI; o.imm = simm_u; break;
    case 11: o.kind = B_SLTIU; o.imm = simm_u; break;
    case 12: o.kind = B_ANDI; o.imm = w & 0xFFFFu; break;
    case 13: o.kind = B_ORI; o.imm = w & 0xFFFFu; break;
    case 14: o.kind = B_XORI; o.imm = w & 0xFFFFu; break;
    case 15: o.kind = B_LUI; o.imm = w << 16; break;
    case 18:  // moves to the GTE's registers; imm: which
        if (o.rs == 4 || o.rs == 6) {
            o.kind = o.rs == 4 ? B_MTC2 : B_CTC2;
            o.imm = o.rd;
        }
        break;
    case 32: o.kind = B_LB; o.imm = simm_u; break;
    case 33: o.kind = B_LH; o.imm = simm_u; break;
    case 35: o.kind = B_LW; o.imm = simm_u; break;
    case 36: o.kind = B_LBU; o.imm = simm_u; break;
    case 37: o.kind = B_LHU; o.imm = simm_u; break;
    case 40: o.kind = B_SB; o.imm = simm_u; break;
    case 41: o.kind = B_SH; o.imm = simm_u; break;
    case 43: o.kind = B_SW; o.imm = simm_u; break;
    default: break;
    }
    // A plain instruction writing only register 0 changes nothing.
    const bool no_gpr = o.kind == B_MTHI || o.kind == B_MTLO || o.kind == B_MTC2 || o.kind == B_CTC2;
    if (o.kind < B_PLAIN_END && !no_gpr && (o.kind < B_ADDIU ? o.rd : o.rt) == 0) o.kind = B_NOP;
    // Plain instructions keep the register they write in rd (0: none).
    if (o.kind >= B_ADDIU && o.kind < B_PLAIN_END) o.rd = o.rt;
    else if (no_gpr || o.kind == B_NOP) o.rd = 0;
    // Closing branches keep their condition as a truth table in rd, indexed
    // by (rs == rt) | (rs < 0) << 1 | (rs == 0) << 2.
    static constexpr uint8_t kTruth[] = {0xAA, 0x55, 0xFC, 0x03, 0xCC, 0x33, 0xCC, 0x33, 0xFF, 0xFF};
    if (o.kind >= B_SEQ_END && o.kind != B_NONE) o.rd = kTruth[o.kind - B_SEQ_END];
    return o;
}

// Decodes the block at pc from its RAM words (ram points at pc's word).
void build_block(Block& b, uint32_t pc, const uint8_t* ram) {
    const uint32_t left = (0x1000u - (pc & 0xFFFu)) >> 2;  // words to the end of the page
    b.pc = pc;
    b.n = b.seq = b.term = b.mem = b.worst = 0;
    b.noted_gen = 0;
    b.pre_model = kPreNone;
    b.plan_state = kPlanUnbuilt;
    for (uint32_t k = 0; k < kBlockMax; ++k) b.tags[k] = pc + 4 * k;
    std::memcpy(&b.words[0], ram, 4);
    auto tally = [&](const BlockOp& o) {
        b.worst += worst_cycles(o.kind);
        if (o.kind >= B_PLAIN_END) b.mem |= 1u;
        if (o.kind == B_LB || o.kind == B_LBU) b.mem |= 2u;
        if (o.kind == B_MTC2 || o.kind == B_CTC2) b.mem |= 4u;
        if (o.kind >= B_SB && o.kind <= B_SW) b.mem |= 8u;
    };
    uint32_t k = 0;
    while (k < kBlockMax && k < left) {
        uint32_t w;
        std::memcpy(&w, ram + 4 * k, 4);
        const BlockOp o = decode_block_op(pc + 4 * k, w);
        if (o.kind < B_SEQ_END) {
            if (k + 1 >= left) break;  // its successor must stay on the page
            b.words[k] = w;
            b.masks[k] = source_mask(w);
            tally(o);
            b.ops[k++] = o;
            continue;
        }
        if (o.kind != B_NONE && k + 2 <= kBlockMax && k + 2 <= left) {
            uint32_t sw;
            std::memcpy(&sw, ram + 4 * (k + 1), 4);
            const BlockOp so = decode_block_op(pc + 4 * (k + 1), sw);
            if (so.kind < B_SEQ_END) {
                tally(so);
                b.worst += worst_cycles(o.kind);  // the branch's own cycle
                b.words[k] = w;
                b.ops[k] = o;
                b.masks[k] = source_mask(w);
                b.words[k + 1] = sw;
                b.ops[k + 1] = so;
                b.masks[k + 1] = source_mask(sw);
                b.seq = k;
                b.term = 1;
                b.n = k + 2;
                return;
            }
        }
        break;
    }
    b.seq = b.n = k;
}

// Lays out b's plan in plan (see PlanOp): the load delay stepped through
// with nothing pending at entry. Only a loop's turn follows a plan, so a
// block without a closing branch leaves none, nor one whose slot loads into
// a register (its turns end with that load pending). Nor does a block whose
// run depends on more than its code: a linking branch, an ADD, SUB or ADDI
// that may cancel a pending load only when it does not overflow, or too many
// steps.
bool build_plan(const Block& b, PlanOp* plan) {
    if (!b.term) return false;
    const uint32_t seq = b.seq;
    const BlockOp& br = b.ops[seq];
    const BlockOp& so = b.ops[seq + 1];
    if (br.kind == B_BLTZAL || br.kind == B_BGEZAL || (is_load(so.kind) && so.rt)) return false;
    uint32_t n = 0;
    bool fits = true;
    uint8_t pend = 0, armed = 0, pend_tmp = 0, last = 2;
    auto emit = [&](uint8_t op, const BlockOp& o, uint32_t k) -> PlanOp& {
        PlanOp& p = plan[n < kPlanMax ? n : kPlanMax - 1];
        fits = fits && n < kPlanMax;
        ++n;
        p = PlanOp{o, op, uint8_t(k), 0, 32, 0, pend, armed, last};
        return p;
    };
    // The operand rule of an instruction reading registers once its own
    // ageing has landed an armed load (any: the slot, after the branch's too).
    auto in_flight = [&](PlanOp& p, bool any) {
        if (pend && (armed || any)) {
            p.use_reg = pend;
            p.use_tmp = pend_tmp;
        }
    };
    auto land = [&](uint32_t k) {
        PlanOp& p = emit(P_LAND, BlockOp{0, B_NOP, 0, 0, pend}, k);
        p.tmp = pend_tmp;
        pend = armed = 0;
    };
    auto age = [&](uint32_t k) {
        if (!pend) return;
        if (armed) land(k);
        else armed = 1;
    };
    auto overflow_cancel = [&](const BlockOp& o) {
        return (o.kind == B_ADD || o.kind == B_SUB || o.kind == B_ADDI) && pend && !armed && o.rd == pend;
    };
    auto plain = [&](const BlockOp& o, uint32_t k) {
        age(k);
        if (pend && o.rd == pend) pend = armed = 0;  // the instruction's own write wins
        if (o.kind != B_NOP) emit(P_PLAIN, o, k);
    };
    auto load_check = [&](const BlockOp& o, uint32_t k, bool slot) {
        PlanOp& p = emit(o.kind == B_LW ? P_LOAD_WORD : P_LOAD, o, k);
        in_flight(p, slot);
        p.tmp = uint8_t(last < 2 ? 1 - last : 0);
        return p.tmp;
    };
    for (uint32_t k = 0; k < seq; ++k) {
        const BlockOp& o = b.ops[k];
        if (o.kind < B_PLAIN_END) {
            if (overflow_cancel(o)) return false;
            plain(o, k);
        } else if (is_load(o.kind)) {
            const uint8_t slot = load_check(o, k, false);
            age(k);
            if (!o.rt) continue;
            if (pend && pend != o.rt) land(k);  // one into another register lands now
            pend = o.rt;
            armed = 0;
            pend_tmp = last = slot;
        } else {
            in_flight(emit(P_STORE_CHECK, o, k), false);
            emit(P_STORE_WRITE, o, k);
            age(k);
        }
    }
    // Every check stops before the branch, so they come first.
    if (br.kind == B_JR) in_flight(emit(P_JR_CHECK, br, seq), false);
    if (is_load(so.kind)) load_check(so, seq, true);  // into r0: timing only
    else if (so.kind >= B_PLAIN_END) in_flight(emit(P_STORE_CHECK, so, seq), true);
    age(seq);
    emit(P_BRANCH, br, seq);
    if (so.kind < B_PLAIN_END) {
        if (overflow_cancel(so)) return false;
        plain(so, seq + 1);
    } else {
        age(seq + 1);
        if (so.kind >= B_SB) emit(P_STORE_WRITE, so, seq + 1);
    }
    emit(P_END, BlockOp{0, B_NOP, 0, 0, 0}, seq);
    return fits;
}

// n words at a and b are equal: four at a time, the last four overlapping
// those already compared, and one by one only below four.
typedef uint32_t Words4 __attribute__((vector_size(16)));
__attribute__((always_inline)) inline bool same_words(const void* a, const void* b, uint32_t n) {
    const uint8_t* x = static_cast<const uint8_t*>(a);
    const uint8_t* y = static_cast<const uint8_t*>(b);
    if (n < 4) {
        uint32_t t = 0;
        for (uint32_t k = 0; k < n; ++k) {
            uint32_t u, v;
            std::memcpy(&u, x + 4 * k, 4);
            std::memcpy(&v, y + 4 * k, 4);
            t |= u ^ v;
        }
        return t == 0;
    }
    Words4 d = {0, 0, 0, 0};
    auto four = [&](uint32_t k) {
        Words4 u, v;
        std::memcpy(&u, x + 4 * k, 16);
        std::memcpy(&v, y + 4 * k, 16);
        d |= u ^ v;
    };
    uint32_t k = 0;
    for (; k + 4 <= n; k += 4) four(k);
    if (k < n) four(n - 4);
    uint64_t h[2];
    std::memcpy(h, &d, 16);
    return (h[0] | h[1]) == 0;
}

inline bool block_words_hold(const Block& b, const uint8_t* ram) { return same_words(ram, b.words, b.n ? b.n : 1); }

// Every word of [first, first + n) already marked in the executed bitmap
// (n at most 32, so two bitmap words at most).
inline bool block_noted(uint32_t first, uint32_t n) {
    const uint32_t w = first >> 5, lo = first & 31, hi = lo + n - 1;
    uint64_t v = g_dirty_ram_exec_pc_bitmap[w];
    if (hi > 31) v |= (uint64_t)g_dirty_ram_exec_pc_bitmap[w + 1] << 32;
    const uint64_t mask = ((2ull << hi) - 1) & ~((1ull << lo) - 1);
    return (v & mask) == mask;
}

// block_noted for b's words at RAM offset off, remembered while no mark is
// cleared.
inline bool block_all_noted(Block& b, uint32_t off) {
    if (b.noted_gen == g_dirty_ram_exec_marks_gen && b.noted_off == off) return true;
    if (!block_noted(off >> 2, b.n)) return false;
    b.noted_gen = g_dirty_ram_exec_marks_gen;
    b.noted_off = off;
    return true;
}

// The cache model holds every word of the block.
inline bool block_cached(const Block& b, uint32_t pc, uint32_t n) {
    const uint32_t idx = (pc >> 2) & 0x3FFu;
    if (idx + n <= 0x400u) return same_words(g_psx_icache_tv + idx, b.tags, n);
    uint32_t miss = 0;  // the block wraps around the cache's end
    for (uint32_t k = 0; k < n; ++k) miss |= g_psx_icache_tv[(idx + k) & 0x3FFu] ^ (pc + 4 * k);
    return miss == 0;
}

__attribute__((always_inline)) inline void run_plain(CPUState* cpu, uint32_t* r, const BlockOp& o) {
    switch (o.kind) {
    case B_SLL: r[o.rd] = r[o.rt] << o.imm; break;
    case B_SRL: r[o.rd] = r[o.rt] >> o.imm; break;
    case B_SRA: r[o.rd] = (uint32_t)((int32_t)r[o.rt] >> o.imm); break;
    case B_SLLV: r[o.rd] = r[o.rt] << (r[o.rs] & 31); break;
    case B_SRLV: r[o.rd] = r[o.rt] >> (r[o.rs] & 31); break;
    case B_SRAV: r[o.rd] = (uint32_t)((int32_t)r[o.rt] >> (r[o.rs] & 31)); break;
    case B_MTHI: cpu->hi = r[o.rs]; break;
    case B_MTLO: cpu->lo = r[o.rs]; break;
    case B_MTC2: gte_regs_write_data(GteRegs{cpu->gte_data, cpu->gte_ctrl}, o.imm, r[o.rt]); break;
    case B_CTC2: gte_regs_write_ctrl(GteRegs{cpu->gte_data, cpu->gte_ctrl}, o.imm, r[o.rt]); break;
    case B_ADDU: case B_ADD: r[o.rd] = r[o.rs] + r[o.rt]; break;  // ADD wraps here too
    case B_SUBU: case B_SUB: r[o.rd] = r[o.rs] - r[o.rt]; break;
    case B_AND: r[o.rd] = r[o.rs] & r[o.rt]; break;
    case B_OR: r[o.rd] = r[o.rs] | r[o.rt]; break;
    case B_XOR: r[o.rd] = r[o.rs] ^ r[o.rt]; break;
    case B_NOR: r[o.rd] = ~(r[o.rs] | r[o.rt]); break;
    case B_SLT: r[o.rd] = (int32_t)r[o.rs] < (int32_t)r[o.rt]; break;
    case B_SLTU: r[o.rd] = r[o.rs] < r[o.rt]; break;
    case B_ADDIU: case B_ADDI: r[o.rt] = r[o.rs] + o.imm; break;
    case B_SLTI: r[o.rt] = (int32_t)r[o.rs] < (int32_t)o.imm; break;
    case B_SLTIU: r[o.rt] = r[o.rs] < o.imm; break;
    case B_ANDI: r[o.rt] = r[o.rs] & o.imm; break;
    case B_ORI: r[o.rt] = r[o.rs] | o.imm; break;
    case B_XORI: r[o.rt] = r[o.rs] ^ o.imm; break;
    case B_LUI: r[o.rt] = o.imm; break;
    case B_NOP: break;
    default: __builtin_unreachable();  // blocks hold plain kinds only here
    }
}

}  // namespace

void interp_block_cache_set_enabled(int on) { s_blocks_on = on ? 1 : 0; }
int interp_block_cache_enabled() { return s_blocks_on; }
uint64_t interp_block_runs() { return s_block_runs; }

namespace {
int block_run_body(CPUState* cpu, uint32_t pc, uint32_t return_pc, uint64_t max_steps, InterpBlockRun* out);
}

int interp_block_run(CPUState* cpu, uint32_t pc, uint32_t return_pc, uint64_t max_steps, InterpBlockRun* out) {
    s_rerun = nullptr;
    // The checks that fail most often come first and cost little.
    // Register 0 reads as 0 throughout: no block instruction writes it.
    if ((s_blocks_on ^ 1) | s_extras | g_ls_replay_active | (int)cpu->gpr[0]) return 0;
    return block_run_body(cpu, pc, return_pc, max_steps, out);
}

namespace {

// Quiet timing: no load pending, no latency left to absorb, none about to
// retire. Each plain instruction then charges exactly one cycle.
inline bool timing_quiet(const CPUState* cpu) {
    if (cpu->load_delay_reg != 0 || cpu->ld_which != 32 || cpu->read_absorb_which > 31) return false;
    uint64_t q[4];
    std::memcpy(q, cpu->read_absorb, 32);
    return (q[0] | q[1] | q[2] | q[3]) == 0;
}

// Whether an instruction charging at most `worst` cycles adds them all to
// the open (or the opening) batch without folding it: no device service
// runs inside a block.
inline bool batch_fits(uint32_t worst) {
    const uint32_t b = g_psx_cyc_batch;
    const uint32_t limit = b ? g_psx_cyc_batch_limit : psx_cyc_batch_limit_now();
    return b + worst < limit && b + worst >= b;
}

// Whether charges of up to `worst` cycles stay short of the next device
// service. The batch may fold on the way (at 64 cycles), but a fold that
// runs no service only moves cycles to the counter, so the block need not
// stop there.
inline bool before_service(uint32_t worst) {
    const uint64_t next = psx_next_service_cycle;
    return next != 0 && psx_cycle_count + g_psx_cyc_batch + worst < next;
}

// Whether a load of that kind at a takes the bus's fast RAM path (the
// load part of mem_plain below). switches: psx_cyc_load_switches_ok() when
// the caller has read it, -1 to read it here, last.
__attribute__((always_inline)) inline bool load_plain(uint8_t kind, uint32_t a, bool byte_loads_ok, int switches = -1) {
    bool ok;
    switch (kind) {
    case B_LB: case B_LBU: ok = byte_loads_ok; break;
    case B_LH: case B_LHU: ok = !(a & 1); break;
    default: ok = !(a & 3); break;
    }
    return ok && psx_cyc_load_address_ok(a) && (switches < 0 ? psx_cyc_load_switches_ok() : switches != 0);
}

// Whether the load or store o reads or writes plain RAM with operands base
// and value, where stepping would take the bus's fast path; *ram_off gets
// a store's RAM offset. Unaligned, device, scratchpad, watched and
// code-page accesses are left to stepping, and so are stores into the
// block's own page (code_page): its first executed-PC mark, set by the
// store's own step, makes it a code page.
__attribute__((always_inline)) inline bool mem_plain(const BlockOp& o, uint32_t base, uint32_t value, bool byte_loads_ok, uint32_t code_page,
                      uint32_t* ram_off) {
    const uint32_t a = base + o.imm;
    switch (o.kind) {
    case B_LB: case B_LBU: case B_LH: case B_LHU: case B_LW: return load_plain(o.kind, a, byte_loads_ok);
    case B_SB: *ram_off = psx_plain_store_offset(a, value & 0xFFu, 1); break;
    case B_SH:
        if (a & 1) return false;
        *ram_off = psx_plain_store_offset(a, value & 0xFFFFu, 2);
        break;
    default:
        if (a & 3) return false;
        *ram_off = psx_plain_store_offset(a, value, 4);
        break;
    }
    return *ram_off != 0xFFFFFFFFu && (*ram_off >> 12) != code_page;
}

// The load-delay model switch, read from the environment while undecided.
inline int load_delay_model() { return g_psx_load_delay < 0 ? psx_load_delay_enabled() : g_psx_load_delay; }

// The load pipeline's timing fields kept in locals for a block whose worst
// case fits the open batch or stays short of the next service: no charge in
// it can run a service, so the charges are summed and added once.
// The byte stores into the absorb table would otherwise make the compiler
// reload every field after each of them.
struct LocalTiming {
    uint8_t* absorb;
    uint32_t which, fudge, ld, ld_abs;
    uint32_t acc;   // cycles charged since the last flush
    int model;      // the load-delay model switch
    LocalTiming() : absorb(nullptr), which(0), fudge(0), ld(0), ld_abs(0), acc(0), model(0) {}  // unused: Defer
    explicit LocalTiming(CPUState* cpu)
        : absorb(cpu->read_absorb), which(cpu->read_absorb_which), fudge(cpu->read_fudge), ld(cpu->ld_which),
          ld_abs(cpu->ld_absorb), acc(0), model(load_delay_model()) {}
    // Hands the fields and the charges back (before anything else reads them).
    void flush(CPUState* cpu) {
        cpu->read_absorb_which = uint8_t(which);
        cpu->read_fudge = uint8_t(fudge);
        cpu->ld_which = uint8_t(ld);
        cpu->ld_absorb = ld_abs;
        if (acc) charge(acc);
        acc = 0;
    }
    // psx_cyc_charge under the block's conditions (no scale, local count,
    // deferral, replay or service): a closed batch, as every block entry
    // leaves it, opens here without the general path.
    static void charge(uint32_t n) {
        if (g_psx_cyc_batch == 0) {
            const uint32_t limit = psx_cyc_batch_limit_now();
            if (n < limit) {
                g_psx_cyc_batch_limit = limit;
                g_psx_cyc_batch = n;
                return;
            }
        }
        psx_cyc_charge(n);
    }
    void reload(const CPUState* cpu) {
        which = cpu->read_absorb_which;
        fudge = cpu->read_fudge;
        ld = cpu->ld_which;
        ld_abs = cpu->ld_absorb;
    }
    // cyc_step with no timing destination.
    __attribute__((always_inline)) void step(uint32_t mask) {
        const uint32_t w = which > 32 ? 32 : which;
        if (absorb[w]) --absorb[w];
        else ++acc;
        for (uint32_t m = mask & ~1u; m; m &= m - 1) absorb[__builtin_ctz(m)] = 0;
        const uint32_t index = ld > 32 ? 32 : ld;
        absorb[index] = uint8_t(ld_abs);
        fudge = index;
        which = uint8_t(which | (index & 31));
        ld = 32;
    }
    // psx_cyc_load_timing: the load's base cycle and its access (RAM's by
    // default).
    __attribute__((always_inline)) void load(uint32_t rt, uint32_t mask, uint32_t access = 5) {
        uint32_t w = which > 32 ? 32 : which;
        if (absorb[w]) --absorb[w];
        else ++acc;
        for (uint32_t m = mask & ~1u; m; m &= m - 1) absorb[__builtin_ctz(m)] = 0;
        uint32_t slot = ld == rt ? 0 : ld;
        if (slot > 32) slot = 32;
        absorb[slot] = uint8_t(ld_abs);
        fudge = slot;
        w |= slot & 31;
        absorb[w > 32 ? 32 : w] = 0;
        which = 0;
        ld_abs = access;
        acc += access + psx_cyc_no_pending_extra(fudge);
        ld = rt;
    }
    // The main-RAM path of psx_cyc_load_byte's timing (no DMA read wait).
    __attribute__((always_inline)) void load_byte(uint32_t rt, uint32_t mask) {
        uint32_t c = 1;
        if (absorb[which & 31]) {
            --absorb[which & 31];
            c = 0;
        }
        for (uint32_t m = mask & ~1u; m; m &= m - 1) absorb[__builtin_ctz(m)] = 0;
        uint32_t slot = ld == rt ? 0u : ld;
        if (slot > 32) slot = 32;
        absorb[slot] = uint8_t(ld_abs);
        absorb[(which | slot) & 31] = 0;
        fudge = slot;
        which = 0;
        ld_abs = 5;
        ld = rt;
        acc += c + 5 + psx_cyc_no_pending_extra(slot);
    }
};

// The timing calls of the block's first `count` instructions, of its branch
// and of its slot, in the order the instructions make them. Byte loads take
// the main-RAM path (no DMA read wait); a first load led by a device
// register (lead: its access cycles) the register's.
void timing_replay(LocalTiming& t, const Block& b, uint32_t count, bool branch, bool slot, uint32_t lead) {
    auto one = [&](uint32_t k) {
        const BlockOp& o = b.ops[k];
        t.step(b.masks[k]);
        if (!t.model || !is_load(o.kind)) return;
        if (o.kind >= B_LH) t.load(o.rt, b.masks[k], k == 0 && lead ? lead : 5);
        else t.load_byte(o.rt, b.masks[k]);
    };
    for (uint32_t k = 0; k < count; ++k) one(k);
    if (branch) t.step(b.masks[b.seq]);
    if (slot) one(b.seq + 1);
}

// Hands the timing of a block run whose instructions ran without their
// timing calls to the CPU state, whose timing fields the run left as it found
// them: the calls made now in order. A whole run's outcome is kept for the
// next run from the same fields (block_timing_settle).
__attribute__((noinline)) void block_timing_replay(CPUState* cpu, Block& b, uint32_t count, bool branch, bool slot,
                                                   bool whole, uint32_t lead) {
    uint8_t* fields = cpu->read_absorb;
    LocalTiming t(cpu);
    if (whole) std::memcpy(b.pre_in, fields, kTimingBytes);
    timing_replay(t, b, count, branch, slot, lead);
    const uint32_t acc = t.acc;
    t.acc = 0;
    t.flush(cpu);
    if (whole) {
        std::memcpy(b.pre_out, fields, kTimingBytes);
        b.pre_acc = acc;
        b.pre_model = uint8_t(t.model | lead << 1);
        b.pre_same = same_words(b.pre_in, b.pre_out, kTimingBytes / 4);
    }
    if (acc) LocalTiming::charge(acc);
}

// As block_timing_replay, but a whole run from the fields and under the
// model and lead the block's last whole run began with ends as that one did.
__attribute__((always_inline)) inline void block_timing_settle(CPUState* cpu, Block& b, uint32_t count, bool branch,
                                                               bool slot, uint32_t lead = 0) {
    uint8_t* fields = cpu->read_absorb;
    const bool whole = count == b.seq && branch == (b.term != 0) && slot == branch;
    if (whole && b.pre_model == (g_psx_load_delay | int(lead << 1)) && same_words(fields, b.pre_in, kTimingBytes / 4)) {
        if (!b.pre_same) std::memcpy(fields, b.pre_out, kTimingBytes);
        if (b.pre_acc) LocalTiming::charge(b.pre_acc);
        return;
    }
    block_timing_replay(cpu, b, count, branch, slot, whole, lead);
}

// What a load of kind k reads from plain RAM at a, extended as the load
// extends it.
__attribute__((always_inline)) inline uint32_t ram_load(uint8_t k, uint32_t a) {
    const uint8_t* m = g_psx_ram + (a & 0x1FFFFFFFu & g_psx_ram_mask);
    if (k == B_LW) {
        uint32_t v;
        std::memcpy(&v, m, 4);
        return v;
    }
    if (k >= B_LH) {
        uint16_t h;
        std::memcpy(&h, m, 2);
        return k == B_LH ? (uint32_t)(int16_t)h : h;
    }
    return k == B_LB ? (uint32_t)(int8_t)*m : *m;
}

// A store of kind k of v at RAM offset off made by the instruction at ipc,
// counted as the bus counts guest stores.
__attribute__((always_inline)) inline void ram_store(uint8_t k, uint32_t off, uint32_t v, uint32_t ipc) {
    g_debug_last_store_pc = ipc;
    ++g_guest_store_count;
    uint8_t* m = g_psx_ram + off;
    if (k == B_SB) *m = uint8_t(v);
    else if (k == B_SH) std::memcpy(m, &v, 2);
    else std::memcpy(m, &v, 4);
}

// Whether closing branch t goes, a being its rs and b its rt (see kTruth).
__attribute__((always_inline)) inline int branch_taken(const BlockOp& t, uint32_t a, uint32_t b) {
    const uint32_t cond = uint32_t(a == b) | uint32_t((int32_t)a < 0) << 1 | uint32_t(a == 0) << 2;
    return (t.rd >> cond) & 1;
}

// One instruction exactly as stepping runs it with no extras on (the load
// delay's ageing, the executed-PC mark, the cycle step, the instruction), for
// an instruction the caller found may run here (ram_off: a store's offset).
// Local: the timing fields live in t (see LocalTiming). Defer: the timing
// calls are left to block_timing_settle.
template <bool Local, bool Defer = false>
__attribute__((always_inline)) inline void timed_step(CPUState* cpu, LocalTiming& t, const BlockOp& o, uint32_t mask,
                                                      uint32_t ipc, bool note, uint32_t ram_off) {
    uint32_t* r = cpu->gpr;
    if (cpu->load_delay_reg) {
        if (cpu->load_delay_armed) commit_pending_load(cpu);
        else cpu->load_delay_armed = 1;
    }
    if (note) note_exec_pc(ipc);
    if constexpr (Local && !Defer) t.step(mask);
    else if constexpr (!Local) cyc_step(cpu, mask, 32);
    if (o.kind < B_PLAIN_END) {
        // The instruction's own write wins over a pending load.
        const uint32_t dest = o.rd;
        if (cpu->load_delay_reg && dest == cpu->load_delay_reg) {
            // An overflowing ADD, SUB or ADDI leaves the pending load to land.
            bool writes = true;
            if (__builtin_expect(o.kind == B_ADD || o.kind == B_SUB || o.kind == B_ADDI, 0)) {
                const uint32_t a = r[o.rs], b = o.kind == B_ADDI ? o.imm : r[o.rt];
                writes = o.kind == B_SUB ? !((a ^ b) & (a ^ (a - b)) & 0x80000000u)
                                         : !(~(a ^ b) & (a ^ (a + b)) & 0x80000000u);
            }
            if (writes) {
                cpu->load_delay_reg = 0;
                cpu->load_delay_armed = 0;
            }
        }
        run_plain(cpu, r, o);
        return;
    }
    const uint32_t a = r[o.rs] + o.imm;
    if (o.kind >= B_SB) {
        ram_store(o.kind, ram_off, r[o.rt], ipc);
        return;
    }
    const uint32_t rt = o.rt;
    uint32_t v;
    if (Local && o.kind >= B_LH) {
        // The fast RAM path of psx_cyc_load_word and psx_cyc_load_half.
        if (!Defer && t.model) t.load(rt, mask);
        const uint8_t* m = g_psx_ram + (a & 0x1FFFFFFFu & g_psx_ram_mask);
        if (o.kind == B_LW) {
            std::memcpy(&v, m, 4);
        } else {
            uint16_t h;
            std::memcpy(&h, m, 2);
            v = o.kind == B_LH ? (uint32_t)(int16_t)h : h;
        }
    } else if (o.kind == B_LW) {
        v = psx_cyc_load_word(cpu, a, rt, mask);
    } else if (o.kind >= B_LH) {
        v = psx_cyc_load_half(cpu, a, rt, mask);
        if (o.kind == B_LH) v = (uint32_t)(int16_t)v;
    } else if (Local && (Defer || g_dma_exec_depth == 0)) {
        if (!Defer && t.model) t.load_byte(rt, mask);
        v = g_psx_ram[a & 0x1FFFFFFFu & g_psx_ram_mask];
        if (o.kind == B_LB) v = (uint32_t)(int8_t)v;
    } else {
        if constexpr (Local) t.flush(cpu);
        v = psx_cyc_load_byte(cpu, a, rt, mask) & 0xFF;
        if constexpr (Local) t.reload(cpu);
        if (o.kind == B_LB) v = (uint32_t)(int8_t)v;
    }
    if (!rt) return;
    // The loaded value lands after the next instruction.
    if (cpu->load_delay_reg && cpu->load_delay_reg != rt) commit_pending_load(cpu);
    cpu->load_delay_reg = rt;
    cpu->load_delay_value = v;
    cpu->load_delay_armed = 0;
}

// The block's first instruction when it is a word load of a device register
// that reads the same at any cycle the block can reach (a busy poll of the
// DMA), as stepping runs it but for the devices' sync, which would bring
// them to a cycle with nothing to do, and the timing calls: returns the
// load's access cycles for them (the bus's wait states and the base, in
// place of RAM's). 0, with nothing done, where stepping must take it.
__attribute__((noinline)) uint32_t register_load_first(CPUState* cpu, const Block& b, uint32_t pc, bool note) {
    const BlockOp& o = b.ops[0];
    const uint32_t a = interp_aged_reg(cpu, o.rs) + o.imm;
    const uint32_t p = a & 0x1FFFFFFFu;
    if (!load_delay_model() || (a & 3) || a >= 0xC0000000u || !psx_cyc_load_switches_ok()) return 0;
    const uint32_t wait = psx_cyc_wait_states(p, 4);
    // Within worst_cycles, so the block's worst case still bounds its charges.
    uint32_t v;
    if (wait > 3 || !mmio_read32_quiet(p, psx_cycle_count + g_psx_cyc_batch + b.worst, &v)) return 0;
    if (cpu->load_delay_reg) {
        if (cpu->load_delay_armed) commit_pending_load(cpu);
        else cpu->load_delay_armed = 1;
    }
    if (note) note_exec_pc(pc);
    if (o.rt) {
        if (cpu->load_delay_reg && cpu->load_delay_reg != o.rt) commit_pending_load(cpu);
        cpu->load_delay_reg = o.rt;
        cpu->load_delay_value = v;
        cpu->load_delay_armed = 0;
    }
    return wait + 2;
}

// The block instruction by instruction with exact timing, stopping before
// an instruction whose charge could fold the batch or whose memory access
// needs the bus's full path. 1 when at least one instruction ran.
// Local: the whole block's worst case fits the open batch or stays short of
// the next service (the timing fields then live in locals); otherwise each
// instruction is checked. Led: the block starts with a word load off main
// RAM, which runs when register_load_first takes it.
template <bool Local, bool Defer, bool Led = false>
int block_run_timed_as(CPUState* cpu, Block& b, uint32_t pc, uint32_t off, InterpBlockRun* out,
                       bool mem_ok, bool byte_loads_ok) {
    LocalTiming lt = Defer ? LocalTiming() : LocalTiming(cpu);
    const bool note = !block_all_noted(b, off);
    uint32_t* r = cpu->gpr;
    const uint32_t seq = b.seq;
    uint32_t k = 0;
    uint32_t lead = 0;  // the access cycles of a device register's load run first
    if constexpr (Local && Led) {
        if (mem_ok && (lead = register_load_first(cpu, b, pc, note)) != 0) {
            if constexpr (!Defer) {
                lt.step(b.masks[0]);
                lt.load(b.ops[0].rt, b.masks[0], lead);
            }
            k = 1;
        }
    }
    for (; k < seq; ++k) {
        const BlockOp& o = b.ops[k];
        if (!Local && !batch_fits(worst_cycles(o.kind))) break;
        uint32_t ram_off = 0;
        if (o.kind >= B_PLAIN_END &&
            !(mem_ok && mem_plain(o, interp_aged_reg(cpu, o.rs), o.kind >= B_SB ? interp_aged_reg(cpu, o.rt) : 0u, byte_loads_ok, off >> 12, &ram_off)))
            break;
        timed_step<Local, Defer>(cpu, lt, b.ops[k], b.masks[k], pc + 4 * k, note, ram_off);
    }
    out->seq = k;
    out->branched = 0;
    out->next = pc + 4 * k;
    // The run ends before the branch: 0 when nothing ran (the timing stands
    // as it was).
    auto end_before_branch = [&]() {
        if (k == 0) return 0;
        if constexpr (Defer) block_timing_settle(cpu, b, k, false, false, lead);
        else if constexpr (Local) lt.flush(cpu);
        ++s_block_runs;
        return 1;
    };
    if (k < seq || !b.term) return end_before_branch();
    const BlockOp& t = b.ops[seq];
    const BlockOp& so = b.ops[seq + 1];
    const uint32_t bpc = pc + 4 * seq;
    if (!Local && !batch_fits(1 + worst_cycles(so.kind))) return end_before_branch();
    const bool links = t.kind == B_BLTZAL || t.kind == B_BGEZAL;
    uint32_t slot_off = 0;
    if (so.kind >= B_PLAIN_END) {
        // The slot's operands after the branch: any pending load has landed
        // by then, and the link is written.
        auto slot_reg = [&](uint32_t x) {
            if (links && x == 31) return bpc + 8;
            return (x && cpu->load_delay_reg == x) ? cpu->load_delay_value : r[x];
        };
        if (!(mem_ok && mem_plain(so, slot_reg(so.rs), slot_reg(so.rt), byte_loads_ok, off >> 12, &slot_off)))
            return end_before_branch();
    }
    ++s_block_runs;
    // The branch, as stepping runs it.
    if (cpu->load_delay_reg) {
        if (cpu->load_delay_armed) commit_pending_load(cpu);
        else cpu->load_delay_armed = 1;
    }
    if (links && cpu->load_delay_reg == 31) {
        cpu->load_delay_reg = 0;
        cpu->load_delay_armed = 0;
    }
    if (note) note_exec_pc(bpc);
    if constexpr (Local && !Defer) lt.step(b.masks[seq]);
    else if constexpr (!Local) cyc_step(cpu, b.masks[seq], 32);
    const uint32_t a = r[t.rs];
    const int taken = branch_taken(t, a, r[t.rt]);
    uint32_t target = t.imm;
    out->branched = 1;
    if (t.kind == B_JR) {
        target = a;
        if (target & 3) {
            if constexpr (Defer) block_timing_settle(cpu, b, k, true, false, lead);
            else if constexpr (Local) lt.flush(cpu);
            interp_exception(cpu, 4, target, bpc);  // before its slot
            return 1;
        }
    }
    if (links) r[31] = bpc + 8;  // linked whether taken or not
    timed_step<Local, Defer>(cpu, lt, so, b.masks[seq + 1], bpc + 4, note, slot_off);
    if constexpr (Led) out->led = lead != 0;
    if constexpr (Defer) block_timing_settle(cpu, b, k, true, true, lead);
    else if constexpr (Local) lt.flush(cpu);
    ++g_dirty_ram_insns_run;  // the slot, counted as a delay slot is
    cpu->pc = taken ? target : bpc + 8;
    if (taken && target == pc) s_rerun = &b;
    return 1;
}

// The load-delay fields where a plan step p stands, from the values in flight.
inline void plan_pending(CPUState* cpu, const PlanOp& p, const uint32_t* tmp) {
    if (p.last_tmp > 1) return;  // no load has written them
    cpu->load_delay_value = tmp[p.last_tmp];
    cpu->load_delay_reg = p.pend_reg;
    cpu->load_delay_armed = p.pend_armed;
}

// What a turn of a plan may change in the CPU state: the registers (the PC
// word between them stays), HI and LO, and the load-delay fields.
constexpr uint32_t kTurnEndWords = 35 + 3;
static_assert(offsetof(CPUState, lo) - offsetof(CPUState, gpr) == 34 * 4, "gpr, pc, hi and lo lie together");
inline void turn_end(const CPUState* cpu, uint32_t* w) {
    std::memcpy(w, cpu->gpr, 35 * 4);
    w[35] = cpu->load_delay_reg;
    w[36] = cpu->load_delay_value;
    w[37] = cpu->load_delay_armed;
}

// b's run through its plan, as block_run_timed_as<true, true> runs it from
// timing fields its last whole run began with, no load pending, every memory
// rule open (byte loads too) and every executed-PC mark set.
// A whole turn back to pc calls the gate (when given); when it lets the next
// turn follow and that turn starts as this one did (equal timing fields,
// nothing pending, the worst case fitting), it runs here, else 2: the
// caller's rerun takes it.
__attribute__((noinline)) int block_run_plan(CPUState* cpu, Block& b, const PlanOp* plan, uint32_t pc, uint32_t off,
                                             InterpBlockRun* out, InterpTurnGate gate, void* ctx) {
    uint32_t* r = cpu->gpr;
    uint32_t tmp[2] = {0, 0};
    uint32_t st_off = 0, st_v = 0;
    uint32_t target = 0;
    int taken = 0;
    const uint32_t code_page = off >> 12;
    // Turns the gate lets follow without a call, and those run so far.
    uint32_t repeat = 0, repeated = 0, repeat_sp = 0;
    uint64_t repeat_until = 0;  // cycle counts below which a turn may repeat
    // A turn that stores nothing and moves nothing to the GTE changes only
    // the registers (and the counts below): one that ends with the registers
    // the turn before it ended with ends every later turn so too.
    // The first two repeated turns are compared once per gate: a loop whose
    // turns differ (a counter) pays for no more.
    const bool pure = !(b.mem & 12u);
    uint32_t last_end[kTurnEndWords];
    enum : uint8_t { kTakeEnd, kCompareEnd, kEndsDiffer } end_check = kTakeEnd;
    // The fast loads' switches, read once per gate: only a service or the
    // gate's watch can turn them, and neither runs during a turn or between
    // repeated ones.
    bool fast_loads = psx_cyc_load_switches_ok();
    auto operand = [&](const PlanOp& q, uint32_t x) { return x == q.use_reg ? tmp[q.use_tmp] : r[x]; };
    // Each step jumps straight to the next one's code.
    static const void* const kStep[] = {&&plain, &&land, &&load, &&load_word, &&store_check,
                                        &&store_write, &&jr_check, &&branch, &&end};
    static_assert(sizeof kStep / sizeof kStep[0] == P_END + 1);
    const PlanOp* p;
#define NEXT_STEP goto* kStep[(++p)->op]
turn:
    p = plan;
    goto* kStep[p->op];
plain:
    run_plain(cpu, r, p->o);
    NEXT_STEP;
land:
    r[p->o.rd] = tmp[p->tmp];
    NEXT_STEP;
load_word: {
    const uint32_t a = operand(*p, p->o.rs) + p->o.imm;
    if (!load_plain(B_LW, a, true, fast_loads)) goto stop;
    tmp[p->tmp] = ram_load(B_LW, a);
    NEXT_STEP;
}
load: {
    const uint32_t a = operand(*p, p->o.rs) + p->o.imm;
    if (!load_plain(p->o.kind, a, true, fast_loads)) goto stop;
    tmp[p->tmp] = ram_load(p->o.kind, a);
    NEXT_STEP;
}
store_check:
    st_v = operand(*p, p->o.rt);
    if (!mem_plain(p->o, operand(*p, p->o.rs), st_v, true, code_page, &st_off)) goto stop;
    NEXT_STEP;
store_write:
    ram_store(p->o.kind, st_off, st_v, pc + 4 * p->k);
    NEXT_STEP;
jr_check:
    if (operand(*p, p->o.rs) & 3) goto stop;
    NEXT_STEP;
branch: {
    const uint32_t a = r[p->o.rs];
    taken = branch_taken(p->o, a, r[p->o.rt]);
    target = p->o.kind == B_JR ? a : p->o.imm;
    NEXT_STEP;
}
#undef NEXT_STEP
end: {
    plan_pending(cpu, *p, tmp);
    // Rewriting equal fields would only make the next run's comparison
    // wait for the stores.
    if (!b.pre_same) std::memcpy(cpu->read_absorb, b.pre_out, kTimingBytes);
    ++s_block_runs;
    ++g_dirty_ram_insns_run;  // the slot, counted as a delay slot is
    const uint32_t acc = b.pre_acc;
    if (repeat && taken && target == pc && r[29] == repeat_sp && !g_psx_savestate_pending &&
        psx_cycle_count + acc < repeat_until) {
        // The gate would find what it found last time: its quiet check's
        // flush of this turn's charge is the addition alone.
        psx_cycle_count += acc;
        g_psx_cyc_batch_limit = 0;
        --repeat;
        ++repeated;
        if (pure && end_check != kEndsDiffer && repeat && acc) {
            if (end_check == kTakeEnd) {
                turn_end(cpu, last_end);
                end_check = kCompareEnd;
            } else {
                uint32_t end_now[kTurnEndWords];
                turn_end(cpu, end_now);
                end_check = kEndsDiffer;
                if (same_words(end_now, last_end, kTurnEndWords)) {
                    // The repeats left before the bound run as this one did:
                    // they are counted at once, and the turn after them runs
                    // here.
                    const uint32_t m =
                        uint32_t(std::min<uint64_t>(repeat, (repeat_until - 1 - psx_cycle_count) / acc));
                    psx_cycle_count += uint64_t(m) * acc;
                    repeat -= m;
                    repeated += m;
                    s_block_runs += m;
                    g_dirty_ram_insns_run += m;
                }
            }
        }
        goto turn;
    }
    const uint32_t seq = b.seq;
    out->seq = seq;
    out->next = pc + 4 * seq;
    out->branched = 1;
    const uint32_t next_pc = taken ? target : pc + 4 * seq + 8;
    cpu->pc = next_pc;
    if (acc) LocalTiming::charge(acc);
    if (repeated) psx_interrupts_quiet_repeated(repeated);
    repeated = 0;
    if (next_pc != pc) return 1;
    s_rerun = &b;
    if (!gate) return 1;
    if (gate(cpu, ctx, &repeat)) {
        out->gated = 1;
        return 1;
    }
    // Nothing but the gate ran since this turn's start, so the rerun's
    // other conditions hold as they held for it.
    if (!b.pre_same || cpu->load_delay_reg || !(batch_fits(b.worst) || before_service(b.worst))) return 2;
    repeat_sp = r[29];
    end_check = kTakeEnd;
    fast_loads = psx_cyc_load_switches_ok();
    // A repeated turn's charge would open no batch and, with the worst case
    // of the turn after it, stays short of the next service: the batch stays
    // closed (as the gate's check left it) and the next service where it is
    // while turns repeat.
    repeat_until = 0;
    if (repeat && acc < psx_cyc_batch_limit_now() && psx_next_service_cycle > b.worst)
        repeat_until = psx_next_service_cycle - b.worst;
    s_rerun = nullptr;
    goto turn;
}
stop:
    if (repeated) psx_interrupts_quiet_repeated(repeated);
    // The run ends before the instruction that failed its check, as the
    // timed run ends there; nothing ran when it is the first.
    const uint32_t k = p->k;
    plan_pending(cpu, *p, tmp);
    out->seq = k;
    out->branched = 0;
    out->next = pc + 4 * k;
    if (k == 0) return 0;
    block_timing_settle(cpu, b, k, false, false);
    ++s_block_runs;
    return 1;
}

template <bool Again = false>
__attribute__((always_inline)) inline int block_run_timed(CPUState* cpu, Block& b, uint32_t pc, uint32_t off,
                                              InterpBlockRun* out, InterpTurnGate gate = nullptr,
                                              void* ctx = nullptr) {
    bool mem_ok = true, byte_loads_ok = true;
    if (b.mem & 1u) {
        mem_ok = cpu->write_word == psx_write_word && cpu->write_half == psx_write_half &&
                 cpu->write_byte == psx_write_byte && !g_ram_read_watch_active;
        // A byte load charges the poll-proof wait and reads the source GPU's
        // switch; it runs here only where both add nothing. The wait's switch
        // is read here when undecided: only the load-delay model's path reads
        // it otherwise, so with the model off it would stay undecided.
        if (b.mem & 2u) {
            const int proof = g_psx_poll_proof;
            byte_loads_ok = (proof == 0 || (proof < 0 && psx_poll_proof_cycles() == 0)) &&
                            !source_gpu_runtime_active();
        }
    }
    // When the whole block's worst case fits, so does every instruction's.
    if (batch_fits(b.worst) || before_service(b.worst)) {
        // A block led by a word load off main RAM: a device register's, which
        // the run may take first (no plan holds one).
        const BlockOp& first = b.ops[0];
        const bool led = first.kind == B_LW && !psx_cyc_load_address_ok(interp_aged_reg(cpu, first.rs) + first.imm);
        // The timing is settled after the run (a byte load under a DMA's
        // read wait makes its charge in place).
        if (!(b.mem & 2u) || g_dma_exec_depth == 0) {
            // A loop's next turn (Again), from the fields its last whole run
            // began with and with nothing pending, follows the block's plan;
            // that run set every executed-PC mark of the block. Other runs
            // measured slower through the plan than here.
            if (Again && !led && cpu->load_delay_reg == 0 && mem_ok && byte_loads_ok && b.pre_model == g_psx_load_delay &&
                same_words(cpu->read_absorb, b.pre_in, kTimingBytes / 4)) {
                PlanOp* plan = s_plans[(pc >> 2) & (kBlockSlots - 1)];
                if (b.plan_state == kPlanUnbuilt) b.plan_state = build_plan(b, plan) ? kPlanReady : kPlanNone;
                if (b.plan_state == kPlanReady) return block_run_plan(cpu, b, plan, pc, off, out, gate, ctx);
            }
            if (led) return block_run_timed_as<true, true, true>(cpu, b, pc, off, out, mem_ok, byte_loads_ok);
            return block_run_timed_as<true, true>(cpu, b, pc, off, out, mem_ok, byte_loads_ok);
        }
        if (led) return block_run_timed_as<true, false, true>(cpu, b, pc, off, out, mem_ok, byte_loads_ok);
        return block_run_timed_as<true, false>(cpu, b, pc, off, out, mem_ok, byte_loads_ok);
    }
    return block_run_timed_as<false, false>(cpu, b, pc, off, out, mem_ok, byte_loads_ok);
}

}  // namespace

namespace {

// What a poll's turn may change, noted at A's entry.
struct PollNote {
    uint32_t end[kTurnEndWords];
    uint8_t timing[kTimingBytes];
    uint64_t cycle, runs, insns, mmio, stores, delivered, checks, quiet;
};
PollNote s_poll;

void note_poll(const CPUState* cpu, PollNote& n) {
    turn_end(cpu, n.end);
    std::memcpy(n.timing, cpu->read_absorb, kTimingBytes);
    n.cycle = psx_cycle_count + g_psx_cyc_batch;
    n.runs = s_block_runs;
    n.insns = g_dirty_ram_insns_run;
    n.mmio = g_mmio_access_count;
    n.stores = g_guest_store_count;
    n.delivered = g_irq_deliver_count;
    uint64_t masked = 0, idle = 0;
    psx_interrupt_check_path_diag(&n.checks, &masked, &idle, nullptr, nullptr, nullptr);
    n.quiet = masked + idle;
}

// Whether b's instructions leave every register in `counters` a counter:
// changed only by one ADDIU of its own value a turn and read only by it and
// by branches testing it against zero. adds[r] counts the ADDIUs.
bool counters_only(const Block& b, uint32_t counters, uint32_t* adds) {
    if (!b.term) return false;
    auto in = [&](uint32_t r) { return r != 0 && ((counters >> r) & 1u); };
    for (uint32_t k = 0; k < b.seq + 2; ++k) {
        const BlockOp& o = b.ops[k];
        if (o.kind == B_ADDIU && o.rd == o.rs && in(o.rd)) {
            ++adds[o.rd];
            continue;
        }
        const bool reads = in(o.rs) || in(o.rt);  // every field a source, to be safe
        if (k == b.seq) {
            if (o.kind == B_BLTZAL || o.kind == B_BGEZAL) return false;
            if (!reads) continue;
            const bool zero_test = ((o.kind == B_BEQ || o.kind == B_BNE) && (o.rs == 0) != (o.rt == 0)) ||
                                   ((o.kind == B_BLEZ || o.kind == B_BGTZ || o.kind == B_BLTZ || o.kind == B_BGEZ) &&
                                    !in(o.rt));
            if (!zero_test) return false;
            continue;
        }
        if (reads) return false;
        const uint32_t dest = is_load(o.kind) ? o.rt : o.kind < B_PLAIN_END ? o.rd : 0;
        if (in(dest)) return false;
    }
    return true;
}

// Turns a counter that stepped from was to v can take, stepping so, keeping
// the sign it had, so that every zero test answers as it did.
uint64_t counter_turns(int32_t was, int32_t v) {
    if (was == 0 || v == 0 || (v > 0) != (was > 0)) return 0;
    const int64_t d = int32_t(uint32_t(v) - uint32_t(was));
    const int64_t lo = was > 0 ? 1 : INT32_MIN, hi = was > 0 ? INT32_MAX : -1;
    return d > 0 ? uint64_t(hi - v) / uint64_t(d) : uint64_t(v - lo) / uint64_t(-d);
}

}  // namespace

// Out of line: the dispatcher's loop stays as small as it was.
__attribute__((noinline)) int interp_poll_turns(CPUState* cpu, uint32_t c_pc, uint32_t a_pc, uint32_t turns,
                                                int may_count) {
    PollNote now;
    note_poll(cpu, now);
    const PollNote was = s_poll;
    s_poll = now;
    if (turns < 2 || !may_count || g_psx_cyc_batch || g_psx_gcs_recip_q16 != 0x10000u || g_psx_cyc_local_acc ||
        g_event_step_conservative)
        return 0;
    // The turn between the notes: two block runs, one register read and two
    // quiet interrupt checks, nothing stored and nothing delivered. (Blocks
    // run only from cached words under the cache model, and a run changes no
    // tag, so the cache holds them for every later turn too.)
    if (now.runs - was.runs != 2 || now.mmio - was.mmio != 1 || now.checks - was.checks != 2 ||
        now.quiet - was.quiet != 2 || now.stores != was.stores || now.delivered != was.delivered ||
        now.cycle <= was.cycle || std::memcmp(now.timing, was.timing, kTimingBytes) != 0)
        return 0;
    // The code of the turn: C's block and A's, as RAM holds them now.
    const Block& c = s_blocks[(c_pc >> 2) & (kBlockSlots - 1)];
    const Block& a = s_blocks[(a_pc >> 2) & (kBlockSlots - 1)];
    // (Blocks are built only for main RAM.)
    auto ram = [](uint32_t pc) { return g_psx_ram + ((pc & 0x1FFFFFFFu) & g_psx_ram_mask); };
    if (c.pc != c_pc || a.pc != a_pc || c.mem != 1u || a.mem != 0u || !block_words_hold(c, ram(c_pc)) ||
        !block_words_hold(a, ram(a_pc)))
        return 0;
    for (uint32_t k = 1; k < c.seq + 2; ++k)
        if (c.ops[k].kind >= B_PLAIN_END && c.ops[k].kind < B_SEQ_END) return 0;
    // Registers that changed; the PC, HI, LO and the load-delay fields must not.
    uint32_t counters = 0;
    for (uint32_t r = 1; r < kTurnEndWords; ++r)
        if (now.end[r] != was.end[r]) {
            if (r >= 29) return 0;  // the stack pointer, the link, the PC and beyond
            counters |= 1u << r;
        }
    if (!counters) return 0;  // an identical turn ends the wait only through the register
    uint32_t adds[32] = {};
    if (!counters_only(c, counters, adds) || !counters_only(a, counters, adds)) return 0;
    const uint64_t acc = now.cycle - was.cycle;
    uint64_t m = psx_interrupts_quiet_repeatable(cpu) / 2;
    for (uint32_t r = 1; r < 29 && m; ++r) {
        if (!((counters >> r) & 1u)) continue;
        if (adds[r] != 1) return 0;
        m = std::min(m, counter_turns(int32_t(was.end[r]), int32_t(now.end[r])));
    }
    // Every turn's charges come before the next service (no device event),
    // and the register reads the same at every turn's cycle: what C's run
    // read, as neither an event nor a store came since.
    const uint64_t next = psx_next_service_cycle;
    if (next <= now.cycle + acc) return 0;
    m = std::min(m, (next - 1 - now.cycle) / acc);
    const BlockOp& lead = c.ops[0];
    const uint32_t addr = (interp_aged_reg(cpu, lead.rs) + lead.imm) & 0x1FFFFFFFu;
    uint32_t v = 0;
    while (m && !mmio_read32_quiet(addr, now.cycle + acc * m, &v)) m /= 2;
    if (m == 0) return 0;
    for (uint64_t i = 1; i < m; ++i) mmio_read32_quiet(addr, now.cycle + acc * m, &v);
    for (uint32_t r = 1; r < 29; ++r)
        if ((counters >> r) & 1u) cpu->gpr[r] += uint32_t(m) * (now.end[r] - was.end[r]);
    psx_cycle_count += acc * m;
    s_block_runs += 2 * m;
    g_dirty_ram_insns_run += (now.insns - was.insns) * m;
    psx_interrupts_quiet_repeated(uint32_t(2 * m));
    note_poll(cpu, s_poll);
    return 1;
}

int interp_block_rerun(CPUState* cpu, uint32_t pc, InterpBlockRun* out, InterpTurnGate gate, void* ctx) {
    Block* const last = s_rerun;
    s_rerun = nullptr;
    out->gated = 0;
    if (!last || last->pc != pc) return 0;
    // Nothing that ran since can have changed the modes, the block's words
    // or the cache model; the timed run checks the rest (the batch, the next
    // service, each memory operand).
    const uint32_t off = (pc & 0x1FFFFFFFu) & g_psx_ram_mask;
    int r;
    while ((r = block_run_timed<true>(cpu, *last, pc, off, out, gate, ctx)) == 2) s_rerun = nullptr;
    return r;
}

namespace {

__attribute__((noinline)) int block_run_body(CPUState* cpu, uint32_t pc, uint32_t return_pc, uint64_t max_steps,
                                             InterpBlockRun* out) {
    uint8_t* absorb = cpu->read_absorb;
    const uint32_t p = pc & 0x1FFFFFFFu;
    if (p >= 0x800000u || (pc & 3)) return 0;
    if (g_psx_gcs_recip_q16 != 0x10000u || g_psx_cyc_local_acc || g_psx_cyc_bb_defer >= 1 ||
        (g_event_step_conservative | psx_in_device_service))
        return 0;

    const uint32_t off = p & g_psx_ram_mask;
    const uint8_t* ram = g_psx_ram + off;
    Block& b = s_blocks[(pc >> 2) & (kBlockSlots - 1)];
    if (b.pc != pc || !block_words_hold(b, ram)) build_block(b, pc, ram);
    const uint32_t n = b.n;
    if (n == 0 || b.seq + b.term > max_steps) return 0;
    if (return_pc && return_pc - pc - 4 < 4 * b.seq) return 0;
    if (s_icache > 0 && !block_cached(b, pc, n)) return 0;
    // A move to the GTE waits for its last command to finish: stepping does
    // it. Once finished, nothing in the block starts another.
    if ((b.mem & 4u) && cpu->gte_ready_cycle > psx_cycle_count + g_psx_cyc_batch) return 0;
    if ((b.mem & 3u) || !timing_quiet(cpu)) return block_run_timed(cpu, b, pc, off, out);
    // The block's cycles, as n single charges would add them when none of
    // them folds the batch.
    const uint32_t batch = g_psx_cyc_batch;
    if (batch) {
        const uint32_t s = batch + n;
        if (s < batch || s >= g_psx_cyc_batch_limit) return block_run_timed(cpu, b, pc, off, out);
        g_psx_cyc_batch = s;
    } else {
        const uint32_t limit = psx_cyc_batch_limit_now();
        if (n >= limit) return block_run_timed(cpu, b, pc, off, out);
        g_psx_cyc_batch_limit = limit;
        g_psx_cyc_batch = n;
    }
    absorb[32] = (uint8_t)cpu->ld_absorb;
    cpu->read_fudge = 32;
    ++s_block_runs;
    // Executed-PC marks as each step would leave them (a slot only when it
    // runs). A store into the page clears them, so this is not rare.
    const bool noted = block_all_noted(b, off);
    if (!noted)
        for (uint32_t k = 0; k < n - b.term; ++k) note_exec_pc(pc + 4 * k);

    uint32_t* r = cpu->gpr;
    const uint32_t seq = b.seq;
    for (uint32_t k = 0; k < seq; ++k) run_plain(cpu, r, b.ops[k]);
    out->seq = seq;
    if (!b.term) {
        out->branched = 0;
        out->next = pc + 4 * n;
        return 1;
    }
    const BlockOp& t = b.ops[seq];
    const uint32_t bpc = pc + 4 * seq;
    const uint32_t a = r[t.rs];
    const int taken = branch_taken(t, a, r[t.rt]);
    uint32_t target = t.imm;
    if (__builtin_expect(t.kind >= B_BLTZAL, 0)) {
        if (t.kind == B_JR) {
            target = a;
            if (target & 3) {
                // The jump raises before its slot: the slot's cycle is not spent.
                --g_psx_cyc_batch;
                out->branched = 1;
                interp_exception(cpu, 4, target, bpc);
                return 1;
            }
        } else if (t.kind != B_J) {
            r[31] = bpc + 8;  // BLTZAL, BGEZAL: linked whether taken or not
        }
    }
    if (!noted) note_exec_pc(bpc + 4);
    run_plain(cpu, r, b.ops[seq + 1]);
    ++g_dirty_ram_insns_run;  // the slot, counted as a delay slot is
    cpu->pc = taken ? target : bpc + 8;
    out->branched = 1;
    // A loop of plain instructions: its next turn may follow as a timed
    // block's does (and so reach its plan).
    if (taken && target == pc) s_rerun = &b;
    return 1;
}
}  // namespace
