// Savestate and rewind services polled at interrupt checks.
#pragma once
#include <stdint.h>

#include "exec/abi/cpu_state.h"

#ifdef __cplusplus
extern "C" {
#endif

// Non-zero while a save or load request, a rewind capture or step, or a
// replay's start state waits for the next check (one bit each).
extern int g_psx_savestate_pending;
#define PSX_PENDING_SLOT 1
#define PSX_PENDING_REWIND 2
#define PSX_PENDING_REPLAY 4
// Serves a pending request when a safe resume PC exists; may resume the run
// loop elsewhere (never returns then).
void savestate_poll(CPUState* cpu, uint32_t resume_hint);
// Captures or applies a rewind snapshot when one is due.
void psx_rewind_poll(CPUState* cpu, uint32_t resume_hint);

// ---- what verification runs take from savestates and input routes ----
// The return at which the input-route observation ended when its completion
// was deferred to the CPU boundary; 0 while none is declared.
uint32_t input_route_observer_terminal_frame(void);
// The route's observer checkpoint (none is kept: both answer 0).
int input_route_observer_checkpoint_active(void);
int input_route_observer_checkpoint_save(const char* path, uint32_t consumed, uint32_t frame_return,
                                         char digest_out[65]);
// Input-route samples consumed so far.
uint32_t debug_server_input_route_consumed(void);
// SHA-256 (64 lowercase hex digits) of the running executable and of the
// PSX_INPUT_ROUTE_FILE route; 1 on success, else 0 with an empty text.
int source_stateio_exe_sha256(char out[65]);
int source_stateio_route_sha256(char out[65]);
// Digest of the run settings that affect determinism (64 hex digits).
void source_stateio_config_digest_hex(char out[65]);
// The two integrity words of the last savestate_configure; either may be null.
void savestate_get_integrity(uint32_t* bios_checksum, uint32_t* entry_pc);
// The disc number savestate names are scoped to (0 = none); negative
// values set 0.
void savestate_set_disc_scope(int scope);
int savestate_disc_scope(void);
// Writes the whole machine with cpu as its CPU state to "<path>.tmp" and
// renames it over path; 1 on success, else the temporary file is removed.
int boot_state_save(const CPUState* cpu, uint32_t bios_checksum, uint32_t entry_pc, const char* path);
// 1 when both names are given and the rename succeeds.
int boot_state_replace_file(const char* from, const char* to);

#ifdef __cplusplus
}
#endif
