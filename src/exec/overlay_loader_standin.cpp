// Least overlay loader: no overlay is ever loaded, so code writes have nothing
// to invalidate.
#include "exec/exec_services.h"

extern "C" {
PsxOverlayFlushFn g_overlay_flush_pending_cycles = nullptr;
void overlay_loader_note_code_write(void) {}
void overlay_loader_active_write_check(uint32_t, int) {}
// No shadow run exists, so there is nothing to abort and never a bail.
void overlay_loader_shadow_escape_fixup(uint64_t) {}
int overlay_loader_shadow_native_thread_switch_bail(void) { return 0; }
void overlay_loader_shadow_scheduler_escape_fixup(void) {}
}
