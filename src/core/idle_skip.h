// Idle skipping: recognises a guest loop that only waits (it changes nothing
// but one countdown register or one countdown word in memory, touches no
// device register and takes the same cycles per iteration) and moves guest
// time forward to just before the next event the loop could observe, as if
// the skipped iterations had run. Emulation thread only.
#pragma once
#include <stdint.h>

#include "exec/abi/cpu_state.h"
#include "exec/abi/psx_abi.h"  // g_idle_note_suppress

#define PSX_IDLE_MAX_SITES 16
#define PSX_IDLE_MAX_SKIP_CYCLES 1200000u
#define PSX_IDLE_MAX_PERIOD 32768u

#ifdef __cplusplus
extern "C" {
#endif

// Switches: -1 until read (PSX_IDLE_SKIP, PSX_IDLE_SKIP_EXT; on only when the
// value begins with "1"); start-up normally sets them.
extern int g_idle_skip_enabled;
extern int g_idle_skip_ext;
extern uint64_t g_idle_skip_count;
extern uint64_t g_idle_skip_cycles;
extern uint32_t g_idle_skip_last_pc;
extern uint32_t g_idle_skip_last_quantum;
// Notes made at interrupt checks (psx_idle_note_check) so far: a caller that
// shows the detector its own turns counts a note in between as a turn broken.
extern uint64_t g_idle_check_notes;

typedef void (*PsxIdleHostWriter)(uint32_t address, uint32_t value);

// Resets the detector after a state restore (the clock calls it).
void psx_idle_skip_reset(void);
// 0 during netplay and the self-check; else the switch.
int psx_idle_skip_is_enabled(void);
void psx_idle_skip_set_host_writer(PsxIdleHostWriter writer);
// Tracking flag and the last store's address and value (null: a private flag
// and the constant 0xFFFFFFFF).
void psx_idle_skip_set_store_tracker(int* flag, const uint32_t* last_addr, const uint32_t* last_value);
// At most 16 sites are kept; a negative count or a null list is ignored.
void psx_idle_skip_set_store_counter_sites(const uint32_t* pcs, int count);
void psx_idle_skip_set_audited_only(int flag);
// Sets the two switches (start-up, a netplay start, the debug server); a
// negative value leaves that switch as it is.
void psx_idle_skip_set_switches(int enabled, int ext);
// The idle detector, run at an interrupt check with nothing pending. A note
// at a block of a two-block busy poll (interp_poll_pair_partner) that finds
// a device register read since the last note makes both blocks device loops
// (see psx_idle_block_loop_turn) until either one's verdict ends. Returns 0
// with nothing changed at a device loop (nothing is noted there), else 1.
int psx_idle_note_check(CPUState* cpu, uint32_t pc);
// Whether a check at pc is at a device loop, where psx_idle_note_check notes
// nothing: the check may then leave out all it does for the detector.
__attribute__((visibility("hidden"))) int psx_idle_check_at_device_loop(uint32_t pc);
// The quiet check with nothing pending that asks (see g_idle_check_wait):
// nonzero when it may pass over the note at pc, taking the credit of the
// passes it stands for (see g_idle_check_gate) from the later checks its
// last notes left to pass over, or always with the detector off.
int psx_idle_check_passed_over(uint32_t pc);
// The same, inlined under LTO where a call would cost the caller's pass.
__attribute__((visibility("hidden"))) int psx_idle_check_passed_over_inline(uint32_t pc);
// Which quiet checks with nothing pending ask psx_idle_check_passed_over at
// all: those whose count (of these passes) has the gate's bits clear, the
// others passing over the note unasked. g_idle_check_wait counts the passes
// down to the next that asks. The gate is 0 while the notes follow a check
// site that came back looking idle; else most passes ask nothing, and a pass
// that asks and finds credit asks less often (spending the credit of the
// passes it stands for).
extern __attribute__((visibility("hidden"))) uint32_t g_idle_check_gate;
extern __attribute__((visibility("hidden"))) uint32_t g_idle_check_wait;
// The same detector for an interpreter's loop: called at a loop's turn (the
// entry of a block that branched back to itself, or an entry stepped to at
// the PC of the one before), its quiet interrupt check passed (the quiet
// check does not run the detector). What the caller does next:
// WATCH, call again at the next turn; BUSY, the loop is not idle (or the
// detector is off): run its turns without calling again until it is left;
// SKIPPED, guest time moved to the next event, so the full interrupt check
// must come before the next turn. A loop found busy is passed over for a
// number of later visits that grows while it stays busy, or, when its turn
// stored and the block at pc holds a store (and no store may be counted),
// at every later visit until that block is built anew (its checks are still
// noted); one skipped before is skipped again once one turn has matched its
// iteration.
#define PSX_IDLE_TURN_WATCH 0
#define PSX_IDLE_TURN_BUSY 1
#define PSX_IDLE_TURN_SKIPPED 2
int psx_idle_loop_turn(CPUState* cpu, uint32_t pc);
// psx_idle_loop_turn for a loop that is one cached block branching back to
// its entry: one found to touch a device register within a visit is then
// passed over at every later visit, and its checks are noted no more, until
// the block is built again (psx_idle_loop_code_changed). first_turn: the
// visit's first turn, where a device access may be the caller's, made before
// the visit: it earns only the usual busy credit.
__attribute__((visibility("hidden"))) int psx_idle_block_loop_turn(CPUState* cpu, uint32_t pc, int first_turn);
// The block cache built the block at pc anew (its words changed, or another
// block held its slot): what the detector judged of a loop there ends.
__attribute__((visibility("hidden"))) void psx_idle_loop_code_changed(uint32_t pc);
// The start of psx_idle_loop_turn: nonzero, taking one of the visits it
// passes over, when the loop at pc was found busy lately (the turn's answer
// is then BUSY); 0 with nothing changed otherwise.
int psx_idle_loop_passed_over(uint32_t pc);
// Whether the loop at pc is the device loop last passed over, whose visits
// psx_idle_loop_passed_over passes over with nothing spent: a caller may
// take its answer without asking.
__attribute__((visibility("hidden"))) int psx_idle_device_loop_passed(uint32_t pc);
// Cycles to the next event an idle loop could observe; at least 1.
uint32_t psx_idle_cycles_to_next_observable_event(void);

#ifdef __cplusplus
}
#endif
