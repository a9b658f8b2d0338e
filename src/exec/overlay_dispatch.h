// Overlay libraries as the dirty-RAM dispatcher and the interpreter reach
// them: native runs of dispatch targets and call targets, candidates, and
// the resident-shard facts recorded per dispatched PC.
#pragma once
#include <stdint.h>

#include "exec/abi/cpu_state.h"

#ifdef __cplusplus
extern "C" {
#endif

// 1 when native overlay code ran the target, 0 when the caller must run it.
int overlay_loader_dispatch(CPUState* cpu, uint32_t pc);
// The interpreter's entry at call instructions; same result.
int overlay_loader_call_native(CPUState* cpu, uint32_t pc);
int overlay_loader_is_candidate(uint32_t pc);
// Resident-shard CRC and flag for a physical address (0 and 0 when none).
void overlay_loader_resident_shard(uint32_t phys, uint32_t* crc_out, uint8_t* resident_out);
// Overlay fingerprint log: enabled switch and the two log entries.
int overlay_fingerprint_enabled(void);
void overlay_fingerprint_snapshot(CPUState* cpu, uint32_t pc);
void overlay_fingerprint_log(uint32_t pc, int native);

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
