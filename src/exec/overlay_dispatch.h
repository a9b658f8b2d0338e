// Overlay libraries as the dirty-RAM dispatcher and the interpreter reach
// them: native runs of dispatch targets and call targets, candidates, and
// the resident-shard facts recorded per dispatched PC.
#pragma once
#include <stdint.h>
#include <stdio.h>

#include "exec/abi/cpu_state.h"

#ifdef __cplusplus
extern "C" {
#endif

// 1 when native overlay code ran the target, 0 when the caller must run it.
int overlay_loader_dispatch(CPUState* cpu, uint32_t pc);
// The interpreter's entry at call instructions; same result.
int overlay_loader_call_native(CPUState* cpu, uint32_t pc);
// Whether a call may run natively at all: an overlay table and native runs on.
int overlay_loader_call_native_on(void);
int overlay_loader_is_candidate(uint32_t pc);
// Resident-shard CRC and flag for a physical address (0 and 0 when none).
void overlay_loader_resident_shard(uint32_t phys, uint32_t* crc_out, uint8_t* resident_out);

// Overlay fingerprint log: per dispatched call r0 to r31, hi and lo before
// and after, with the CRC-32 of r1 to r31, hi and lo of each side.
enum { OVERLAY_FP_REGS = 34 };
// PSX_OVERLAY_FP_LOG, read once: on unless unset, empty or starting with "0".
int overlay_fp_enabled(void);
// Empties the log and reads the switch again (tests).
void overlay_fp_reset(void);
// Copies r0 to r31, hi and lo into snapshot (OVERLAY_FP_REGS words).
void overlay_regs_snap(uint32_t* snapshot, const CPUState* cpu);
uint32_t overlay_regs_crc(const CPUState* cpu);
// Appends a record of a call of pc: its input snapshot and cpu's registers now.
void overlay_fp_log(uint32_t pc, const uint32_t* snapshot, const CPUState* cpu, int native);
// Writes the last 65,536 records at most, oldest first, as a JSON array;
// the number written, 0xFFFFFFFF on a write error.
uint32_t overlay_loader_write_fp_file(FILE* out);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
extern "C" {
#endif
// After RAM was replaced: re-checks every mapped library against its pages.
void overlay_loader_revalidate_mappings(void);
#ifdef __cplusplus
}
#endif
