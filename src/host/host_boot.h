// Host front end services the boot resets and configures once per boot.
#pragma once
#include "host/present.h"  // present_session_reset
#include "host/runtime_ui_toolkit.h"

// The applied video state the in-game menu reads: 0 lines, supersample 1000
// per mille, no live change possible, no restart pending.
// The disc tray: the host hook called on a disc change, and the session reset.
using PsxDiscTrayHostHook = void (*)(void* context, int index, const char* path);
void psx_disc_tray_set_host_hook(PsxDiscTrayHostHook hook, void* context);
void psx_disc_tray_reset_session();
// The runtime Game menu: a new model for this session (the previous one is
// destroyed) with the host settings last set.
DidezoRuntimeUi* psx_runtime_menu_init();
// The title's local-viewport setting: on, and the aspect mode (1 16:9, 2
// 21:9, 3 adaptive 16:9 up to 21:9, 4 keep 21:9 when the display is 21:9,
// else 16:9).
void netplay_local_viewport_configure(int on, int mode);
// Switches this player's local viewport on for an active match (and sets the
// mode's display aspect), off otherwise.
void apply_netplay_local_viewport_aspect(int active);
// Records a staged save-state load request (slot, or -1) with its reason
// (null: staged).
void openxr_ready_record_load_request(int slot, const char* reason);
