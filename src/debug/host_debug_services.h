// Host menus, the disc tray, the window, the pause stack and synthetic input
// as the debug server reaches them; the host area defines them.
// Emulation thread only.
#pragma once
#include "core/present_overlays.h"
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Pause stack: up to 8 reasons (not copied; use literals). Returns 1 when
// pushed, 0 when full or refused by the probe.
int psx_host_pause_push(const char* reason);
void psx_host_pause_pop(void);
int psx_host_pause_depth(void);

// Resizes the game window; 0 without a window or for a size outside 64..16384.
int psx_debug_window_size(int width, int height);

// Save-state menu: open flag, selected slot, whether that slot is unavailable
// (each output optional); its picture while open (640 x 480, 0xAARRGGBB).
void psx_savestate_menu_get_state(int* open, int* slot, int* unavailable);
int psx_savestate_menu_overlay_image(uint32_t** pixels, int* width, int* height);
// Tests: the picture the menu hands (not copied; null: none).
void psx_savestate_menu_test_set_overlay(uint32_t* pixels, int width, int height);

// Runtime (disc) menu.
int psx_runtime_menu_open(void);
void psx_runtime_menu_close(void);
int psx_runtime_menu_select_disc(int disc);
int psx_runtime_menu_insert(void);
void psx_runtime_menu_input(int button, int reserved);
int psx_runtime_menu_is_open(void);
int psx_runtime_menu_selected_disc(void);

// Disc tray: the mounted disc (1-based, 0 = none) and the log of tray events.
typedef struct PsxDiscTrayRecord {
    uint64_t seq;
    uint64_t cycle;
    int32_t origin;
    int32_t requested;
    int32_t disc_before;
    int32_t disc_after;
    int32_t result;
    int32_t rewind_dropped;
} PsxDiscTrayRecord;
#define PSX_DISC_TRAY_LOG_SIZE 32
int psx_disc_tray_mounted_disc(void);
// Changes (or, for disc 0, reinserts) the disc; 0 on success, else a refusal code.
int psx_disc_tray_cycle(int disc, int origin);
// Stores the ring (PSX_DISC_TRAY_LOG_SIZE records, record n at n % size)
// and returns the number of records ever made.
uint64_t psx_disc_tray_log(const PsxDiscTrayRecord** out);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
// Synthetic host input: a named key or pad button pressed or released, the
// mouse wheel and position; the toggle key's name into buffer.
bool psx_debug_push_host_key(const char* name, bool down, uint32_t modifiers);
bool psx_debug_push_host_button(const char* name, bool down);
bool psx_debug_push_host_mouse(int32_t wheel, float x, float y);
int psx_debug_toggle_key(const char* ignored, char* buffer, size_t size);
// host_osd_image, the on-screen message layer's current image, is declared
// in core/present_overlays.h.
#endif
