// R3000A interpreter: stepping, one switch per instruction (the block cache,
// its runs and the call/return trace are in the files interp_internal.h
// names); register 0 is restored
// after each write rather than testing every destination.
//
// Note for the lockstep comparison: ADD, ADDI and SUB wrap here on signed
// overflow, where compiled code halts on it.
#include "exec/interpreter.h"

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
#include "core/scheduler.h"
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
#include "exec/interp_internal.h"
#include "base/env_switches.h"

using namespace interp_internal;

namespace interp_internal {
int g_extras = 0;
}  // namespace interp_internal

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

int s_source = 0;
int s_ws = 0;  // widescreen sites configured

typedef void (*PgxpLoadFn)(CPUState*, uint32_t, uint32_t, uint32_t);
typedef void (*PgxpStoreFn)(CPUState*, uint32_t, uint32_t, uint32_t);
typedef void (*PgxpAluFn)(CPUState*, uint32_t, uint32_t, uint32_t, uint32_t);
typedef void (*PgxpMulDivFn)(CPUState*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t);
typedef void (*PgxpCop2Fn)(CPUState*, uint32_t, uint32_t, uint32_t);

inline void pgxp_alu(CPUState* cpu, uint32_t word, uint32_t result, uint32_t a, uint32_t b) {
    if (__builtin_expect(g_extras, 0) && pgxp_hooks_table.alu)
        reinterpret_cast<PgxpAluFn>(pgxp_hooks_table.alu)(cpu, word, result, a, b);
}
inline void pgxp_load(CPUState* cpu, uint32_t word, uint32_t address, uint32_t value) {
    if (__builtin_expect(g_extras, 0) && pgxp_hooks_table.load)
        reinterpret_cast<PgxpLoadFn>(pgxp_hooks_table.load)(cpu, word, address, value);
}
inline void pgxp_store(CPUState* cpu, uint32_t word, uint32_t address, uint32_t value) {
    if (__builtin_expect(g_extras, 0) && pgxp_hooks_table.store)
        reinterpret_cast<PgxpStoreFn>(pgxp_hooks_table.store)(cpu, word, address, value);
}
inline void pgxp_muldiv(CPUState* cpu, uint32_t word, uint32_t a, uint32_t b) {
    if (__builtin_expect(g_extras, 0) && pgxp_hooks_table.muldiv)
        reinterpret_cast<PgxpMulDivFn>(pgxp_hooks_table.muldiv)(cpu, word, cpu->hi, cpu->lo, a, b);
}
inline void pgxp_cop2(CPUState* cpu, uint32_t word, uint32_t value, uint32_t address) {
    if (__builtin_expect(g_extras, 0) && pgxp_hooks_table.cop2)
        reinterpret_cast<PgxpCop2Fn>(pgxp_hooks_table.cop2)(cpu, word, value, address);
}
inline uint32_t mem_address(CPUState* cpu, uint32_t pc, uint32_t word, uint32_t a) {
    if (__builtin_expect(g_extras, 0) && g_psx_mod_instruction_hooks) return g_psx_mod_hooks->memory_address(cpu, pc, word, a);
    return a;
}

int set_unsupported(uint32_t pc, uint32_t word, const char* reason) {
    s_unsupported = {1, pc, word, reason};
    ++g_dirty_ram_aborts;
    return 1;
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
inline bool is_control_transfer(uint32_t w) {
    const uint32_t op = w >> 26;
    if (op >= 1 && op <= 7) return true;
    return op == 0 && ((w & 63) == 8 || (w & 63) == 9);
}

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

// A call the override hook or a native run may take: apart, so that the
// usual call keeps neither the stack pointer nor the target across them.
// -1 when neither took it (cpu->pc is 0 then); else the result, and *code
// the trace entry's end code.
__attribute__((noinline)) int call_hooked(CPUState* cpu, uint32_t pc, uint32_t target, uint32_t* next_out, uint32_t* code) {
    const uint32_t sp = cpu->gpr[29];
    if (g_psx_func_override_hook) {
        cpu->pc = 0;
        if (g_psx_func_override_hook(cpu, target & 0x1FFFFFFCu)) {
            *code = 6;
            if (g_psx_call_bail || cpu->pc || psx_call_contract(cpu, pc + 8, sp)) return 1;
            const int rr = dirty_ram_finish_call_return(cpu, pc + 8, next_out);
            if (rr) *code = 262;
            return rr;
        }
    }
    cpu->pc = 0;
    if (overlay_loader_call_native(cpu, target)) {
        *code = g_psx_call_bail ? 7 : cpu->pc ? 8 : psx_call_contract(cpu, pc + 8, sp) ? 9 : 0;
        if (*code) return 1;
        const int rr = dirty_ram_finish_call_return(cpu, pc + 8, next_out);
        *code = rr ? 266 : 10;
        return rr;
    }
    return -1;
}

// A call the interpreter steps into: precise mode, lockstep replay, or a
// call from inside a dirty-RAM run span.
__attribute__((always_inline)) inline bool call_stepped(uint32_t pc) {
    return g_precise_mode || g_ls_replay_active || dirty_ram_in_span(pc);
}
// Whether the override hook or a native run may take a call (call_hooked).
__attribute__((always_inline)) inline bool call_hooks_on() {
    return g_psx_func_override_hook != nullptr || overlay_loader_call_native_on();
}

// The call once its slot has run; slot: its call/return trace entry (-1: none).
// Inlined into both callers, so that a call with no trace entry does not test
// for one after the callee has returned.
__attribute__((always_inline)) inline int call_after_slot(CPUState* cpu, uint32_t pc, uint32_t target, bool jal, uint32_t* next_out, int slot) {
    auto done = [&](int result, uint32_t code) {
        if (slot >= 0) callret_end(slot, cpu, code);
        return result;
    };
    if (call_stepped(pc)) {
        cpu->pc = target;
        return done(1, 1);
    }
    if (__builtin_expect(call_hooks_on(), 0)) {
        uint32_t code = 0;
        const int r = call_hooked(cpu, pc, target, next_out, &code);
        if (r >= 0) return done(r, code);
    }
    // Either way on sets cpu->pc itself: the 0 the hooks see is not stored here.
    if (!is_local_dirty_target(target) || (jal && !dirty_ram_word_looks_decodable(fetch_word(target)))) {
        const int rr = dispatch_nonlocal_call(cpu, target, pc + 8, next_out);
        const uint32_t kind = dirty_ram_last_call_kind();
        return done(rr, rr && kind == 13 ? (13 | 0x100) : kind);
    }
    cpu->pc = target;
    return done(1, 14);
}

// Call handling of JAL and of JALR with rd = 31, after the link was written:
// runs the delay slot, then the callee natively where it may run so, else
// leaves it to the interpreter. JALR records a call/return trace entry.
int call_to(CPUState* cpu, uint32_t pc, uint32_t target, bool jal, uint32_t* next_out) {
    const int slot = jal ? -1 : callret_begin(cpu, pc, target);
    if (exec_delay_slot(cpu, pc + 4, target, 1) || interp_unsupported().set) {
        if (slot >= 0) callret_end(slot, cpu, 14);
        return 1;
    }
    return call_after_slot(cpu, pc, target, jal, next_out, slot);
}

// Every way of the module loop's call; apart, so that the usual one (into
// clean code, nothing hooked) saves only what lives across the callee.
__attribute__((noinline)) int call_after_slot_apart(CPUState* cpu, uint32_t pc, uint32_t target, int jal) {
    return call_after_slot(cpu, pc, target, jal != 0, nullptr, -1);
}
}  // namespace

// Inlined into the module's loop (under LTO), whose call saves its registers already.
__attribute__((always_inline)) int interp_call_after_slot(CPUState* cpu, uint32_t pc, uint32_t target, int jal) {
    // The tests call_after_slot makes before it takes the clean callee's way.
    if (__builtin_expect(call_stepped(pc) || call_hooks_on() || is_local_dirty_target(target), 0))
        return call_after_slot_apart(cpu, pc, target, jal);
    return dispatch_nonlocal_call(cpu, target, pc + 8, nullptr);
}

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
    if (__builtin_expect(g_extras, 0) && s_source && precise_irq_deliverable(cpu) &&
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

namespace {
int s_modes_read = 0;
}  // namespace

void interp_refresh_extras() {
    s_modes_read = 1;
    s_source = source_mode_active() ? 1 : 0;
    s_ws = psx_ws_sites_active() ? 1 : 0;
    const PsxPgxpHooks& h = pgxp_hooks_table;
    g_extras = (s_source | s_ws | g_psx_mod_instruction_hooks | g_psx_mod_immediate_live | (g_psx_cpu_step_boundary_callback != nullptr) |
                g_input_instruction_histogram_active) != 0 ||
               h.load || h.store || h.alu || h.muldiv || h.cop2;
    psx_modes_changed();
}

int interp_icache_mode() { return g_psx_icache_active; }
int interp_modes_read() { return s_modes_read; }

void sd_watch(const char* name, CPUState* cpu, uint32_t pc, int result) {
    static int s_pc_set = -1;
    static uint32_t s_watch_pc = 0;
    static int s_printed = 0;
    if (s_pc_set < 0) {
        const char* e = base_env("SD_WATCH_PC");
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
    if (__builtin_expect(g_extras, 0) && s_source &&
        source_boundary(cpu, pc, word, in_delay_slot, branch_target, branch_taken))
        return 1;
    // Age the architectural load delay: visible from the second instruction
    // after the load.
    if (cpu->load_delay_reg) {
        if (cpu->load_delay_armed) commit_pending_load(cpu);
        else cpu->load_delay_armed = 1;
    }
    const uint32_t unpatched = word;
    if (__builtin_expect(g_extras, 0)) {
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
        start_load_delay(cpu, rt, loaded);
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
    if (__builtin_expect(g_extras, 0)) {
        if (!s_source && (g_psx_cpu_step_boundary_callback != nullptr)) psx_cpu_step_boundary_fn(cpu, pc);
        if (g_input_instruction_histogram_active) input_instruction_histogram_sample(pc);
        if (!g_ls_replay_active && g_psx_icache_active > 0 && !psx_icache_tag_holds(pc)) psx_icache_fetch_miss(cpu, pc);
        if (s_source && op == 18 && (rs == 0 || rs == 2) && ((cpu->cop0[PSX_COP0_SR] >> 30) & 1))
            cyc_step(cpu, 0, rt);
        else
            cyc_step_word(cpu, word);
    } else {
        // The cache model is on by default, so its hit test stays inline here.
        if (g_psx_icache_active > 0 && g_psx_icache_tv[(pc >> 2) & 0x3FFu] != pc && !g_ls_replay_active)
            psx_icache_fetch_miss(cpu, pc);
        cyc_step_word(cpu, word);
    }

    switch (op) {
    case 0: {
        const uint32_t sa = (word >> 6) & 31;
        const uint32_t va = r[rs], vb = r[rt];
        if (__builtin_expect(g_extras, 0) && s_ws) {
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
        case 24: psx_muldiv_set(cpu, muldiv_mult(cpu, va, vb)); break;
        case 25: psx_muldiv_set(cpu, muldiv_multu(cpu, va, vb)); break;
        case 26: psx_muldiv_set(cpu, muldiv_div(cpu, va, vb)); break;
        case 27: psx_muldiv_set(cpu, muldiv_divu(cpu, va, vb)); break;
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
        if (__builtin_expect(g_extras, 0)) report_special(cpu, word, va, vb);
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
        if (__builtin_expect(g_extras, 0) && s_ws) taken = interp_ws_branch(cpu, pc, word, taken);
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
        if (__builtin_expect(g_extras, 0) && s_ws) taken = interp_ws_branch(cpu, pc, word, taken);
        return branch_to(cpu, pc, pc + 4 + ((uint32_t)simm(word) << 2), taken);
    }
    case 8: case 9: case 10: case 11: case 12: case 13: case 14: case 15: {
        if (__builtin_expect(g_extras, 0) && s_ws && op <= 9 && interp_ws_backdrop(cpu, pc, word)) return 0;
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
        if (__builtin_expect(g_extras, 0) && s_ws) v = interp_ws_alu(cpu, pc, word, v);
        r[rt] = v;
        r[0] = 0;
        if (__builtin_expect(g_extras, 0)) pgxp_alu(cpu, word, v, va, 0);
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
        if (__builtin_expect(g_extras, 0)) pgxp_cop2(cpu, word, moved, 0);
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
        if (__builtin_expect(g_extras, 0) && s_ws && (op == 33 || op == 35 || op == 37))
            v = interp_ws_load(pc, word, v);
        r[rt] = v;
        r[0] = 0;
        if (__builtin_expect(g_extras, 0)) pgxp_load(cpu, word, a, v);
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
            cpu->write_half(a, (__builtin_expect(g_extras, 0) && s_ws ? interp_ws_store_half(pc, v) : v) & 0xFFFF);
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
        if (__builtin_expect(g_extras, 0)) pgxp_store(cpu, word, a, v);
        return 0;
    }
    case 50: {
        const uint32_t a = mem_address(cpu, pc, word, r[rs] + (uint32_t)simm(word));
        psx_gte_stall(cpu);
        const uint32_t v = psx_cyc_lwc2_read(cpu, a);
        gte_regs_write_data(GteRegs{cpu->gte_data, cpu->gte_ctrl}, rt, v);
        if (__builtin_expect(g_extras, 0)) pgxp_cop2(cpu, word, v, a);
        return 0;
    }
    case 58: {
        const uint32_t a = mem_address(cpu, pc, word, r[rs] + (uint32_t)simm(word));
        psx_gte_stall(cpu);
        const uint32_t v = gte_regs_read_data(GteRegs{cpu->gte_data, cpu->gte_ctrl}, rt);
        store_word(cpu, pc, a, v);
        if (__builtin_expect(g_extras, 0)) {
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
