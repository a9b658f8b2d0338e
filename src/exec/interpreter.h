// R3000A interpreter: executes one guest instruction at a time on the shared
// CPUState, with the architectural load-delay and branch-delay slots, guest
// address-error exceptions and the per-instruction cycle charge.
// Emulation thread only.
#pragma once
#include <cstdint>

#include "exec/abi/cpu_state.h"
#include "core/dirty_ram.h"
#include "core/exec_services.h"
#include "exec/precise_slice.h"

// Result of the executors: 0 = sequential flow (*next_out holds the next PC),
// 1 = control left sequential flow (cpu->pc holds the next PC, or the
// unsupported flag is set).
int exec_one(CPUState* cpu, uint32_t pc, uint32_t* next_out);
int exec_one_fetched_context(CPUState* cpu, uint32_t pc, uint32_t word, uint32_t* next_out,
                             int in_delay_slot, uint32_t branch_target, int branch_taken);
int exec_one_fetched_inner(CPUState* cpu, uint32_t pc, uint32_t word, uint32_t* next_out,
                           uint32_t unpatched_word);
// exec_one_fetched_context outside a delay slot (the dispatcher's step).
int interp_exec_word(CPUState* cpu, uint32_t pc, uint32_t word, uint32_t* next_out);
// Executes the delay slot of the branch at slot_pc - 4; 1 when an interrupt
// was taken at the slot.
int exec_delay_slot(CPUState* cpu, uint32_t slot_pc, uint32_t next_pc, int taken);
// A call by JAL (jal) or JALR into r31 at pc, its link and slot already run,
// as stepping goes on with it: the callee natively, nested in a dispatch or
// left to the caller's loop. Returns as interp_exec_word does for the jump;
// 0 (no jump) only when the call came back to its return, pc + 8, where
// stepping goes on.
int interp_call_after_slot(CPUState* cpu, uint32_t pc, uint32_t target, int jal);

// Block cache for the dispatcher's loop. A block is a straight run of ALU
// instructions, moves to the GTE's registers and RAM loads and stores,
// optionally closed by a branch or jump and its delay slot, decoded once and
// kept per entry PC. It runs only where the result is the same as stepping
// each instruction: no extras, every word unchanged in RAM and held by the
// cache model, no device service due inside it, and the GTE idle when the
// block moves to its registers. A quiet block of ALU instructions (no load pending
// or latency left) is charged whole; any other runs instruction by
// instruction with the stepping path's timing and load delay, and stops
// before an instruction whose worst-case charge would fold the cycle batch
// or whose access is not a plain RAM one (unaligned, device, scratchpad,
// watched, isolated cache, code page). Otherwise nothing runs and the
// caller steps.
struct InterpBlockRun {
    uint32_t seq;      // sequential steps run before the branch (all, when none)
    int branched;      // the block's branch ran as one more step: cpu->pc holds its successor
    uint32_t next;     // next PC after the sequential steps (when not branched)
    int gated;         // interp_block_rerun: the gate ran after this run and stopped the turns
    int led;           // the run began with a load of a device register
    // In: the caller takes a call's callee (interp_call_after_slot). Then a
    // block closed by JAL, or by JALR into r31, runs its jump and slot and
    // sets call (1 JAL, 2 JALR), call_pc (the jump's PC) and next (the
    // callee); otherwise the run stops before such a jump.
    int calls;
    int call;
    uint32_t call_pc;
    // Written only when the cache model refused the block: the end of its
    // words. The caller steps on through them without looking up blocks
    // inside (each would be built and refused in turn) while the cache
    // misses one of those left (interp_cold_words_held), then clears it:
    // only a step follows a refusal.
    uint32_t cold;
};
// Whether the cache model holds every word from pc up to end: a block
// built at pc then holds its words as far as a refused block's end.
bool interp_cold_words_held(uint32_t pc, uint32_t end);
// Whether the GTE register file is in its canonical form: a block run's
// move to the GTE leaves it so, and nothing in a block run writes raw words
// into it (a command leaves a canonical file canonical), so later moves need
// to settle their own register only. A caller of the block runs clears it
// at its entry and wherever anything else may have run since a block run:
// a step, a call, a watch that acted (compiled code, hooks and restored
// states write raw words).
extern bool g_interp_gte_canonical;
// Runs the block at pc when it may run (at most max_steps steps, no
// sequential step landing on return_pc when non-zero); 1 when at least one
// instruction ran.
int interp_block_run(CPUState* cpu, uint32_t pc, uint32_t return_pc, uint64_t max_steps, InterpBlockRun* out);
// The part of interp_block_run's mode checks that the modes epoch does not
// stand for (see g_psx_modes_epoch): compiled code, its time accounting and
// the device services change these without moving it. A caller that knows
// the rest passed at the epoch that stands needs only these.
inline bool interp_block_modes_off_epoch_pass(const CPUState* cpu) {
    return !(g_psx_cyc_local_acc || g_psx_cyc_bb_defer >= 1 || (psx_in_device_service | (int)cpu->gpr[0]));
}
// interp_block_run for a caller whose last call of it (or of
// interp_block_rerun) ran at least one instruction, with nothing done since
// but a quiet interrupt check and watches that did not act: no block run
// changes the modes and switches it checks (as interp_block_rerun relies
// on), so they are not checked again. So too after anything else that left
// the modes epoch as it was, once interp_block_modes_off_epoch_pass holds.
int interp_block_run_next(CPUState* cpu, uint32_t pc, uint32_t return_pc, uint64_t max_steps, InterpBlockRun* out);
// interp_block_run_next (no step budget) for a caller that has not read the
// word at pc: what `interp_block_may_start(cpu, word) &&
// interp_block_run_next(...)` gives when the block built at pc still holds
// its words, -1 (nothing done) otherwise. A word a block holds is no BREAK
// unless that block runs nothing (the run then gives 0). out->calls is set.
int interp_block_run_known(CPUState* cpu, uint32_t pc, uint32_t return_pc, InterpBlockRun* out);
// The caller's own step after a run whose branch went back to the block's
// entry, before the next turn: 0 when that turn may follow at once, with
// nothing done but a quiet interrupt check and a watch that did not act.
// Then *repeat counts the further turns that may follow without a call,
// each one in place of a quiet check that passes as this one did (the caller
// records them with psx_interrupts_quiet_repeated): turns that come back to
// the entry with the stack pointer unchanged, their cycles added short of
// the next device service, and no savestate pending.
typedef int (*InterpTurnGate)(CPUState* cpu, void* ctx, uint32_t* repeat);
// Runs again, at pc, the block the last call of interp_block_run or of this
// ran, when that run took the block's branch back to its own entry; 0
// (nothing ran) otherwise. For a caller that did nothing in between but a
// quiet interrupt check and a watch that did not act: the block's entry
// checks (modes, words, cache model) are not made again. The run is a timed
// one. Further turns follow while the gate, called after each whole one (or
// in place of the repeats it promised), lets them; out describes the last
// attempt, out->gated set when the gate ran after it and stopped.
int interp_block_rerun(CPUState* cpu, uint32_t pc, InterpBlockRun* out, InterpTurnGate gate, void* ctx);
// Register x as the next instruction reads it once the pending load has
// aged one step. Always inlined: block runs read operands through it per
// instruction, and since they left the stepping file the compiler had
// called it out of line there.
__attribute__((always_inline)) inline uint32_t interp_aged_reg(const CPUState* cpu, uint32_t x) {
    return (x && cpu->load_delay_reg == x && cpu->load_delay_armed) ? cpu->load_delay_value : cpu->gpr[x];
}
// For a load or store of primary opcode op (32 to 46, one a block holds) at
// address a, interp_block_may_start's answer.
inline bool interp_block_access_may_start(uint32_t op, uint32_t a) {
    // A block starting with any other access off main RAM would stop
    // before it: stepping takes it without the attempt.
    const uint32_t p = a & 0x1FFFFFFFu;
    return p < 0x800000u ||
           (op <= 37 && op != 34 && a < 0xC0000000u && (p - 0x1F800000u < 0x400u || p - 0x1F801000u < 0x2000u));
}
// Whether a block can start with this word: an ALU instruction, a branch or
// jump, a load or store of main RAM of any width (the unaligned pairs too), a
// load of a device register or of the scratchpad (a busy poll's, run
// through the bus or read quietly), or a GTE instruction (a move to or from
// its registers, a command). Callers skip the attempt otherwise.
inline bool interp_block_may_start(const CPUState* cpu, uint32_t word) {
    const uint32_t op = word >> 26;
    if (op - 32u < 15u) {
        if (!((0x4F7Fu >> (op - 32u)) & 1u)) return false;
        // The base is read as the access reads it, once the pending load
        // has aged.
        return interp_block_access_may_start(
            op, interp_aged_reg(cpu, (word >> 21) & 31) + uint32_t(int32_t(int16_t(word & 0xFFFFu))));
    }
    const uint32_t rs = (word >> 21) & 31;
    return op < 16 || (op == 18 && (rs >= 16 || !(rs & 0x19u)));
}
// A busy poll whose turn is two blocks: C, led by a load of a device
// register, whose branch goes to A, whose run branches back to C (a wait
// with a spin counter). The dispatcher calls this at A's entry, its
// interrupt check made, after a run of C entered straight from a branch
// (turns: such runs in a row from this pair). The first call notes the
// state; a later one checks that exactly one turn ran since (two block runs,
// two quiet interrupt checks, one register read) and, when the turns can
// only differ in counters that step by a constant and are tested against
// zero, counts at once the turns left before the register, the devices, the
// interrupt checks or a counter could change anything (may_count: no watch
// sees the two entries). 1 when it counted any.
int interp_poll_turns(CPUState* cpu, uint32_t c_pc, uint32_t a_pc, uint32_t turns, int may_count);
// On by default; off, the dispatcher steps every instruction (for the
// equivalence tests).
void interp_block_cache_set_enabled(int on);
int interp_block_cache_enabled();
// Blocks run whole since start-up.
uint64_t interp_block_runs();

// Re-reads which per-instruction extras are on (source mode, plugin hooks,
// immediate patches, widescreen sites, PGXP, the step observer), so that no
// single step pays for reading them. Whatever switches one of them calls it
// (the mod hook tables, the site setters, PGXP's hook install), and so do the
// dispatcher, lockstep and precise slices before their loops; a test that
// writes one of their flags itself calls it after.
void interp_refresh_extras();
// The cache model's switch, the core's own: 0 off, 1 on; -1 before any
// memory_init or psx_icache_reset.
int interp_icache_mode();
// 0 until interp_refresh_extras first runs, 1 after.
int interp_modes_read();
// Prints a watch line when SD_WATCH_PC names pc (at most 8 in the process).
void sd_watch(const char* name, CPUState* cpu, uint32_t pc, int result);

// Charges one interpreted instruction (source_mask: bit r for register r,
// dest_reg 32 = none).
void interp_cyc_step(CPUState* cpu, uint32_t source_mask, uint32_t dest_reg);
// Raises guest exception `code` for the instruction at pc; returns 1.
int interp_exception(CPUState* cpu, uint32_t code, uint32_t bad_address, uint32_t pc);

// 0 when a native callee returned properly to return_pc with sp unchanged.
int psx_call_contract(CPUState* cpu, uint32_t return_pc, uint32_t sp_before);

// The RAM word at address (mirrored by the RAM mask); 0 outside RAM.
uint32_t fetch_word(uint32_t address);
// The RAM word for an address up to 0x7FFFFF, 0xFFFFFFFF above.
uint32_t sxy_fold_word(uint32_t address);
int dirty_ram_word_looks_decodable(uint32_t word);

// Unsupported instruction report (reason text is static).
struct InterpUnsupported {
    int set;
    uint32_t pc;
    uint32_t word;
    const char* reason;
};
extern InterpUnsupported g_interp_unsupported;
inline const InterpUnsupported& interp_unsupported() { return g_interp_unsupported; }
void interp_clear_unsupported();
// Non-zero while a branch delay slot executes; the slot's PC.
int interp_in_delay_slot();
uint32_t interp_delay_slot_pc();

// Call/return trace window for the debug server.
struct CallRetEntry {
    uint64_t cycle;
    uint32_t frame, caller_pc, target;
    uint32_t sp, ra, s0, s3;
    uint32_t code, pc_after, ra_after, sp_after, s0_after, s3_after, v0;
    uint32_t call_bail, rfe_pending, escape_reason, in_exception;
    uint32_t d_static_hits, d_blocks_run, d_freeze;
    uint32_t func_addr;
};
// Sets the window [low, high) and starts a new record count.
void callret_set_window(uint32_t low, uint32_t high);
void callret_window(uint32_t* low, uint32_t* high);
int callret_begin(CPUState* cpu, uint32_t pc, uint32_t target);
void callret_end(int slot, CPUState* cpu, uint32_t code);
int callret_armed();
const CallRetEntry* callret_ring(uint64_t* sequence_out);
