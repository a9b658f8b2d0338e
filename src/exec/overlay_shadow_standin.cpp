// Least overlay shadow runs: no shadow run exists, so there is nothing to
// abort and never a bail.
#include "core/exec_services.h"

extern "C" {
void overlay_loader_shadow_escape_fixup(uint64_t) {}
int overlay_loader_shadow_native_thread_switch_bail(void) { return 0; }
void overlay_loader_shadow_scheduler_escape_fixup(void) {}
}
