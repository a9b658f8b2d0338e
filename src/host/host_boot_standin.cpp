// Least host boot services: no in-game menu, tray hook or enhancement state
// exists yet, so there is nothing to reset. The tray hook is kept for when
// the tray can change discs.
#include "host/host_boot.h"

namespace {
PsxDiscTrayHostHook s_tray_hook = nullptr;
void* s_tray_context = nullptr;
}  // namespace

void ovl_look_posted_reset() {}

void psx_disc_tray_set_host_hook(PsxDiscTrayHostHook hook, void* context) {
    s_tray_hook = hook;
    s_tray_context = context;
}
void psx_disc_tray_reset_session() {}
void psx_runtime_menu_init() {}
void psx_host_enh_reset() {}
void apply_netplay_local_viewport_aspect(int) {}
void openxr_ready_record_load_request(int, const char*) {}
