// The exported watch values of generated code (see exec/abi/psx_insn_watch.h);
// nothing in the program fills them, so they start and stay zero until a
// loaded module or a debug command writes them.
#include "exec/abi/psx_insn_watch.h"

extern "C" {
PsxDirtyFlowLog g_dirty_ram_flow_log = {};
uint64_t g_dirty_ram_flow_log_seq = 0;

uint32_t g_insn_gate_lo = 0;
uint32_t g_insn_gate_hi = 0;

uint32_t g_insn_freeze_on_target = 0;
uint32_t g_freeze_snap_valid = 0;
uint32_t g_freeze_snap_pc = 0;
uint32_t g_freeze_snap_insn = 0;
uint32_t g_freeze_snap_tcb = 0;
uint32_t g_freeze_snap_gpr[32] = {};

uint32_t g_ra_load_watch = 0;
uint32_t g_ra_load_snap_valid = 0;
uint32_t g_ra_load_snap_pc = 0;
uint32_t g_ra_load_snap_insn = 0;
uint32_t g_ra_load_snap_before_ra = 0;
uint32_t g_ra_load_snap_srcaddr = 0;
uint32_t g_ra_load_snap_gpr[32] = {};

uint32_t g_s3_smear_lo = 0;
uint32_t g_s3_smear_hi = 0;
uint32_t g_s3_smear_excl = 0;
uint32_t g_s3_smear_valid = 0;
uint32_t g_s3_smear_pc = 0;
uint32_t g_s3_smear_insn = 0;
uint32_t g_s3_smear_old = 0;
uint32_t g_s3_smear_new = 0;
uint32_t g_s3_smear_tgt = 0;
uint32_t g_s3_smear_frame = 0;
}
