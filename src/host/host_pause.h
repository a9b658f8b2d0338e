// Host pause stack, draw callbacks over the finished frame, the host input
// sink, the in-game menu provider and the video-settings change classifiers.
// Everything here is used on the emulation thread except the draw calls,
// which run on whichever thread swaps the window.
#pragma once
#include <cstdint>

#include "core/present_overlays.h"
#include "host/host_debug_services.h"

union SDL_Event;
struct SDL_Window;
struct PsxMenuHost;

extern "C" {

using PsxHostPauseRefuseProbe = int (*)(void);
using PsxHostInputSinkFn = int (*)(const SDL_Event* event, void* user);

// The pause stack (psx_host_pause_push, _pop, _depth) is declared in
// host/host_debug_services.h.
const char* psx_host_pause_reason(void);
// Installs the function asked before a host pause begins (null: none).
void psx_host_pause_set_refuse_probe(PsxHostPauseRefuseProbe probe);
PsxHostPauseRefuseProbe psx_host_pause_refuse_probe(void);

// Overlay (in-game menu) and HUD draw callbacks. The setters wait until no
// draw on another thread still uses the old callback; a callback may replace
// or remove itself from inside its own draw. The callbacks themselves run on
// the thread that swaps the window and must never block waiting for the
// emulation thread.
void psx_host_overlay_set_draw_cb(PsxHostDrawFn fn, void* user);
int psx_host_overlay_has_draw(void);
// Installs the HUD drawn over the frame (null: none); session start clears it.
// PsxHostDrawFn is declared in core/present_overlays.h.
void psx_host_set_hud_draw_cb(PsxHostDrawFn fn, void* user);
// The HUD and overlay drawing for the window size (nothing for a non-positive
// size); the presenters reach them through core/present_overlays.h.
void psx_host_overlay_draw(int width, int height);
void psx_host_hud_draw(int width, int height);

void psx_host_set_input_sink(PsxHostInputSinkFn fn, void* user);
// 1 when the sink consumed the event.
int psx_host_input_sink_dispatch(const SDL_Event* event);
void psx_host_set_ui_capture(int on);
int psx_host_ui_capture_active(void);

// The in-game menu provider record starts with these two fields.
struct PsxMenuProviderHeader {
    int32_t abi_version;
    const char* name;
};
// The in-game menu provider of ABI version 2: the header, then its
// operations (each may be null). Attach gets the game window, the GL context
// and the game's menu host table; event returns 1 when it consumed the event;
// set_open gets the key that asked for it (0, 0 when none did).
struct PsxMenuProvider {
    int32_t abi;
    const char* name;
    void* user_data;
    int (*attach)(void* user_data, SDL_Window* window, void* gl_context, const PsxMenuHost* host);
    int (*event)(void* user_data, const SDL_Event* event);
    int (*is_open)(void* user_data);
    void (*set_open)(void* user_data, int open, int scancode, int modifiers);
    void (*draw)(void* user_data, int width, int height);
    void (*detach)(void* user_data);
};
// Only ABI version 2 is accepted; returns 0 when refused.
int psx_menu_set_provider(const void* provider);
const void* psx_menu_provider(void);
void psx_menu_set_disc_ops(const void* ops);
const void* psx_menu_disc_ops(void);

// PsxHostVideoSettings is declared in host/host_debug_services.h.
int psx_host_video_live_changes(const PsxHostVideoSettings* cur, const PsxHostVideoSettings* want);
int psx_host_video_restart_bits(const PsxHostVideoSettings* cur, const PsxHostVideoSettings* want);
int psx_host_video_restart_bits_backend(const PsxHostVideoSettings* cur, const PsxHostVideoSettings* want,
                                        int live_ok);
}
