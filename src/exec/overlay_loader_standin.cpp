// Least overlay loader: no overlay is ever loaded, so code writes have nothing
// to invalidate.
#include "exec/exec_services.h"

extern "C" {
PsxOverlayFlushFn g_overlay_flush_pending_cycles = nullptr;
void overlay_loader_note_code_write(void) {}
void overlay_loader_active_write_check(uint32_t, int) {}
}
