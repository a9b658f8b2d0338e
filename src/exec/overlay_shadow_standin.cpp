// Least overlay shadow runs: no candidate is ever chosen for a comparison, so
// no shadow run exists, there is nothing to abort and never a bail.
#include "core/exec_services.h"
#include "exec/overlay_shadow.h"

extern "C" {
void overlay_loader_shadow_escape_fixup(uint64_t) {}
int overlay_loader_shadow_native_thread_switch_bail(void) { return 0; }
void overlay_loader_shadow_scheduler_escape_fixup(void) {}
}

int overlay_shadow_selects(int) { return 0; }
void run_shadow_diff(CPUState*, int, uint32_t) {}
int overlay_shadow_native_candidate() { return -1; }
