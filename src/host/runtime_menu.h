// The runtime Game menu: disc selection and insertion, and the window mode,
// window size and volume when the host supplies them. The fallback in-game
// menu; the host pause loop runs it while it is open. Open, close, input and
// the disc calls the debug server uses are declared in
// host/host_debug_services.h, the image in host/host_menu_overlays.h and
// psx_runtime_menu_init in host/host_boot.h. Emulation thread only.
#pragma once
#include "host/runtime_ui_toolkit.h"

// which: 0 window mode (0 windowed, 1 borderless, 2 exclusive), 1 window size
// step (1..4), 2 volume (0..100).
struct PsxRuntimeMenuHost {
    void* context;
    int (*get)(void* context, int which, int* value);
    int (*set)(void* context, int which, int value);
    int (*enabled)(void* context, int which);  // null: always
};

// Copied when host, get and set are all given, else cleared; read by the next
// psx_runtime_menu_init.
void psx_runtime_menu_set_host(const PsxRuntimeMenuHost* host);
// The window-size step (1..4) of a window this wide: the nearest multiple of
// 320 pixels, 4 from 1120.
int psx_window_scale_for_width(int width);
// The host settings start-up installs: the game window and the host volume.
extern const PsxRuntimeMenuHost kRuntimeMenuHost;
// Off while a richer in-game menu is attached; turning it off closes the menu.
void psx_runtime_menu_set_fallback_enabled(int on);
DidezoRuntimeUi* psx_runtime_menu_model();
