// The exported watch values of generated code (see exec/abi/psx_insn_watch.h);
// nothing in the program fills them, so they start and stay zero until a
// loaded module or a debug command writes them.
#include "exec/abi/psx_insn_watch.h"

#include "core/dirty_ram.h"
#include "core/exec_services.h"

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

void insn_watch_gate_set(uint32_t lo, uint32_t hi) {
    g_insn_gate_lo = lo;
    g_insn_gate_hi = hi;
}

void insn_watch_freeze_on_target_arm(uint32_t target) {
    g_insn_freeze_on_target = target;
    g_insn_log_frozen = 0;
    g_freeze_snap_valid = 0;
}

void insn_watch_s3_smear_arm(uint32_t lo, uint32_t hi, uint32_t excl) {
    g_s3_smear_lo = lo;
    g_s3_smear_hi = hi;
    g_s3_smear_excl = excl;
    g_s3_smear_valid = 0;
}

void insn_watch_ra_load_arm(uint32_t value) {
    g_ra_load_watch = value;
    g_ra_load_snap_valid = 0;
}
