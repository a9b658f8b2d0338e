// Lockstep verifier: configuration and reports of the block and function
// verifiers, and the shadow check that the overlay shadow diff drives. The
// bus hooks are in core/exec_services.h, the entries compiled code calls in
// exec/abi/psx_abi.h. Emulation thread only.
#pragma once
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Windows of host frame numbers, inclusive; hi = 0 switches a verifier off.
void ls_set_window(uint32_t lo, uint32_t hi);
void ls_set_record_only(int on);
void ls_func_set_window(uint32_t lo, uint32_t hi);
void ls_func_set_record_only(int on);
// The reports as one JSON object each; the length printed.
int ls_get_diverge_json(char* buffer, size_t size);
int ls_get_func_json(char* buffer, size_t size);

// Shadow check: record a stretch of guest code run for real, then replay
// another run of it against that record. Each returns 1 when it took effect.
int ls_shadow_record_begin(void);
int ls_shadow_record_end(uint32_t* trace_ops, int* exception);
int ls_shadow_replay_begin(void);
// Every output may be null.
int ls_shadow_replay_end(uint32_t* replay_ops, int* kind, uint32_t* pc, uint32_t* addr, uint32_t* expected,
                         uint32_t* actual);
void ls_shadow_abort(void);

// Forgets windows, switches, counters and both divergence records; a found
// divergence otherwise lasts for the process (tests).
void ls_reset(void);

#ifdef __cplusplus
}
#endif
