// Values that generated code loaded at run time consults and fills: the
// one-record flow log, the instruction gate, the freeze-on-target snapshot,
// the return-address load watch and the s3 smear window. Inside the program
// only the debug server sets and reads them. Emulation thread.
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct PsxDirtyFlowLog {
    uint64_t seq;
    uint32_t pc, target, ra, a0, a1, a2, a3, sp, frame;
} PsxDirtyFlowLog;
extern PsxDirtyFlowLog g_dirty_ram_flow_log;
extern uint64_t g_dirty_ram_flow_log_seq;

extern uint32_t g_insn_gate_lo;
extern uint32_t g_insn_gate_hi;

extern uint32_t g_insn_freeze_on_target;
extern uint32_t g_freeze_snap_valid;
extern uint32_t g_freeze_snap_pc;
extern uint32_t g_freeze_snap_insn;
extern uint32_t g_freeze_snap_tcb;
extern uint32_t g_freeze_snap_gpr[32];

extern uint32_t g_ra_load_watch;
extern uint32_t g_ra_load_snap_valid;
extern uint32_t g_ra_load_snap_pc;
extern uint32_t g_ra_load_snap_insn;
extern uint32_t g_ra_load_snap_before_ra;
extern uint32_t g_ra_load_snap_srcaddr;
extern uint32_t g_ra_load_snap_gpr[32];

extern uint32_t g_s3_smear_lo;
extern uint32_t g_s3_smear_hi;
extern uint32_t g_s3_smear_excl;
extern uint32_t g_s3_smear_valid;
extern uint32_t g_s3_smear_pc;
extern uint32_t g_s3_smear_insn;
extern uint32_t g_s3_smear_old;
extern uint32_t g_s3_smear_new;
extern uint32_t g_s3_smear_tgt;
extern uint32_t g_s3_smear_frame;

#ifdef __cplusplus
}
#endif
