// Least overlay loader: no overlay is ever loaded, so code writes have nothing
// to invalidate. Its callback table holds only the entries that exist so far;
// every other slot is null.
#include "debug/debug_services.h"
#include "exec/exec_services.h"

namespace {
PsxOverlayCallbacks s_table;
}

extern "C" {
PsxOverlayFlushFn g_overlay_flush_pending_cycles = nullptr;
void overlay_loader_note_code_write(void) {}
void overlay_loader_active_write_check(uint32_t, int) {}

const PsxOverlayCallbacks* overlay_loader_callbacks(void) {
    s_table = {};
    s_table.slot[3] = reinterpret_cast<const void*>(&psx_cpu_charge);
    s_table.slot[17] = reinterpret_cast<const void*>(&psx_cyc_load_word_slow);
    s_table.slot[18] = reinterpret_cast<const void*>(&psx_cyc_load_half_slow);
    s_table.slot[46] = &g_debug_last_store_pc;
    return &s_table;
}
}
