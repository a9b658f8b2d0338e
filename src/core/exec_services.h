// Services of guest code execution that the machine core calls: the lockstep
// verifier, data-shard recording, the function-dispatch trace, the overlay
// loader, the dirty-RAM interpreter's text image and the BIOS module record.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "core/diag.h"  // g_exec_phase
#include "core/exceptions.h"  // psx_check_modes_refresh

#include "exec/abi/psx_abi.h"
#include "exec/abi/psx_cpu_services.h"  // g_psx_call_bail
#include "exec/abi/dispatch_trace.h"

#ifdef __cplusplus
extern "C" {
#endif

// Lockstep verifier (g_ls_mode, g_ls_replay_active: exec/abi/psx_abi.h).
extern int g_ls_suppress_record;
uint32_t ls_read_hook(uint32_t addr, int width, uint32_t value);
void ls_write_hook(uint32_t addr, int width, uint32_t value);
void ls_shadow_record_unreplayable(uint32_t addr, uint32_t value);

// Data-shard recording (g_ds_recording: exec/abi/psx_abi.h).
// Names the shard folder "<root>/<game>/datashards"; a null argument leaves it unset.
void ds_init(const char* root, const char* game);
void ds_note_read(uint32_t addr, int width);
void ds_note_write(uint32_t addr, int width);
void ds_note_dma_write(void);
// A device register access while recording.
void ds_note_mmio(void);
// Master switch; off at start.
void ds_set_enabled(int on);
// Drops every shard and the statistics, switches off and forgets the folder.
void ds_reset(void);
// The statistics as JSON members without braces; returns snprintf's count.
int ds_stats_json(char* buffer, size_t size);

// Function-dispatch trace (fntrace_is_game_started: exec/abi/psx_abi.h).
// Gates of the dispatch hook's notes kept by others: each writer of the flag
// a gate stands for sets or clears it with the flag (see fntrace_record).
enum { FNTRACE_GATE_PARITY = 1u, FNTRACE_GATE_TEXT = 2u };
void fntrace_gate_set(uint32_t gate, int on);
// Marks the game as started (dispatch trace, savestate restore) or not.
void fntrace_set_game_started(int started);

// Sets the game-started flag (savestate restore, tests).
// Freeze flag of the dirty-RAM dispatcher's instruction log.
extern int g_insn_log_frozen;
// 1 while the high-level BIOS boot turbo is armed and the game has not
// started yet.
int psx_bios_hle_boot_turbo_active(void);
// Game start: load the game's pc table.
void dirty_ram_load_pc_table(void);

// The other block of a two-block busy poll at pc (see interp_poll_turns):
// the cached blocks at pc and at one it branches or falls to lead to each
// other, one led by a load of a device register from an address neither
// block changes, its only access, the other with none; 0 when pc is no such
// block. So every turn reads the register.
uint32_t interp_poll_pair_partner(const CPUState* cpu, uint32_t pc);
// Whether the cached block at pc holds a store, its words as RAM holds them:
// every entry at pc then stores before it leaves the block.
int interp_block_stores(uint32_t pc);

// Overlay loader.
typedef void (*PsxOverlayFlushFn)(uint32_t addr, uint32_t value);
extern PsxOverlayFlushFn g_overlay_flush_pending_cycles;
void overlay_loader_note_code_write(void);
void overlay_loader_active_write_check(uint32_t addr, int width);

// Overlay capture around CD-ROM DMA: keep code executed in a RAM range before
// a transfer overwrites it; note the range a transfer loaded.
void overlay_capture_before_dma(uint32_t address, uint32_t length);
void overlay_capture_on_dma(uint32_t address, uint32_t length, const uint8_t* bytes);

// Boundary probe of the dirty-RAM dispatcher: notes a call made through the
// overlay table before (phase 0) and after (phase 1) it runs.
void dirty_ram_xprobe_call_note(CPUState* cpu, uint32_t target, uint32_t return_pc, int phase);

// Text image of the game's code, compared against every RAM store.
typedef struct PsxTextImage {
    const uint8_t* data;  // host copy; null when none is registered
    uint32_t start;       // [start, end) physical RAM range
    uint32_t end;
} PsxTextImage;
extern PsxTextImage g_dirty_ram_text_image;
// Registers [address, address + length) clipped to RAM; the bytes are copied.
void dirty_ram_register_text_image(uint32_t address, const uint8_t* bytes, uint32_t length);
void dirty_ram_unregister_text_image(void);
void dirty_ram_irq_ambient_resync_after_restore(void);

// The active BIOS image and its kernel tables: psx_bios_image and
// psx_bios_kernel_bodies in exec/abi/psx_abi.h, published by activation.

// Forgets the bless bookkeeping (memory_init calls it on every boot).
void psx_kernel_bless_reset(void);

// BIOS high-level emulation: enables the kernel-call tier and the boot skip
// where the active image has their anchors; activation turns both off.
void psx_bios_hle_configure(int kernel_calls, int boot_skip);
// 1 while the kernel-call tier / the boot skip is enabled.
int psx_bios_hle_enabled(void);
int psx_bios_hle_boot_skip_enabled(void);
// The hook installed while either is enabled: 1 when the call at vector
// (0xA0, 0xB0, 0xC0, or the shell entry) was answered here.
int bios_hle_dispatch(CPUState* cpu, uint32_t vector);

// Ring of the newest 16,384 high-level kernel calls, by sequence number.
typedef struct PsxHleCall {
    uint64_t seq;
    uint64_t cycle;
    uint64_t cycle_last;
    uint32_t vec;
    uint32_t fn;
    uint32_t a0, a1, a2, a3;
    uint32_t ra;
    uint32_t v0;
    uint32_t repeat;
    uint32_t tcb;
    uint32_t exc;
    uint32_t route;
} PsxHleCall;
enum { PSX_HLE_RING_SIZE = 16384 };
// Calls recorded since start.
uint64_t psx_hle_ring_seq(void);
// 1 and the entry when call `seq` is still held, else 0.
int psx_hle_ring_entry(uint64_t seq, PsxHleCall* out);
// Forgets every recorded call; each boot starts a fresh ring (its cycle
// stamps follow the boot's clock).
void psx_hle_ring_reset(void);

// The runtime's table for overlay libraries (also handed to the module).
const PsxOverlayCallbacks* overlay_loader_callbacks(void);




// Dispatch bookkeeping shared with compiled code.
extern int g_call_unit_depth;
extern int g_precise_mode;
// 1 while the interpreter runs the step-boundary observer at a boundary it
// delivers interrupts at itself, so the compiled hand-off keeps out.
extern int g_interp_boundary_in_progress;
extern uint64_t g_psx_bail_anomaly;
// Execution phase (3 while a guest exception handler runs).
int psx_exec_phase(void);

// Dirty-RAM interpreter latches read by the interrupt check.
extern uint32_t g_dirty_safe_resume_pc;  // safe resume PC, 0 = none
extern uint32_t g_cosim_dirty_pump_site;  // 0 = none, else pump site 1-6
extern int g_dirty_ram_interp_active;
int dirty_ram_interp_is_active(void);
// Guest address of the overlay whose native code is running, 0 when none.
uint32_t overlay_loader_native_inprogress(void);
uint32_t overlay_loader_get_inprogress(void);
// Last compiled block and guest function entered (written by compiled code).
extern uint32_t g_psx_last_block;
extern uint32_t g_psx_last_fn_entry;
// Resume PC latched by an RFE the interpreter saw outside a handler (0 = none).
extern uint32_t g_async_rfe_resume_pc;
void dirty_ram_checkpoint_enter(uint32_t pc, int in_delay_slot, uint32_t branch_target,
                                uint32_t branch_taken);
void dirty_ram_checkpoint_leave(void);

// Lockstep: an exception entry disturbs a shadow recording.
void ls_note_exception_entry(void);
// Keeps the lockstep verifier from recording guest reads while above zero
// (the debug server brackets every command with them, an interrupt check its
// delivery). The count is one of the modes g_psx_check_modes stands for.
static inline void ls_suppress_begin(void) {
    ++g_ls_suppress_record;
    psx_check_modes_refresh();
}
static inline void ls_suppress_end(void) {
    if (g_ls_suppress_record > 0 && --g_ls_suppress_record == 0) psx_check_modes_refresh();
}
// Data shard: a guest thread switch poisons a recording.
void ds_note_thread_switch(void);

// Shadow runs of the overlay loader.
void overlay_loader_shadow_escape_fixup(uint64_t setjmp_epoch);
int overlay_loader_shadow_native_thread_switch_bail(void);
void overlay_loader_shadow_scheduler_escape_fixup(void);

// Publish ring: kind 3 = delay-slot interrupt check, 7 = RFE resume.

#ifdef __cplusplus
}
#endif
