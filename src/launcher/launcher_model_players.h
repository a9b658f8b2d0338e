// Players, memory cards, input sources and binding capture on the launcher
// model. UI thread only; player indexes are clamped to 0..7.
#pragma once
#include <cstdint>

#include "launcher/launcher_model.h"

// The order Auto Map All visits the PS1 buttons in.
extern const int kPsxGamepadBindOrder[24];

extern "C" {
// Creates a freshly formatted card at `path`: 0, or -1 when the path is
// empty, the file exists or it could not be written whole.
int didezoui_memcard_format_file(const char* path);

uint16_t launcher_model_memcard_blocks_used(LauncherModel* m, int slot);
void launcher_model_set_memcard_path(LauncherModel* m, int slot, const char* path);
int launcher_model_memcard_slot_count(const LauncherModel* m, int max);
void launcher_model_toggle_memcard(LauncherModel* m, int slot);
int launcher_model_new_memcard(LauncherModel* m, int slot, const char* path);

bool launcher_model_multitap_available(const LauncherModel* m);
bool launcher_model_multitap_enabled(const LauncherModel* m);
void launcher_model_toggle_multitap(LauncherModel* m);
bool launcher_model_multitap_analog_available(const LauncherModel* m);
bool launcher_model_multitap_analog_enabled(const LauncherModel* m);
void launcher_model_toggle_multitap_analog(LauncherModel* m);
int launcher_model_visible_player_count(const LauncherModel* m);
int launcher_model_player_tabs(const LauncherModel* m);
int launcher_model_player_tab(const LauncherModel* m);
void launcher_model_set_player_tab(LauncherModel* m, int tab);
bool launcher_model_dashboard_tabbed(const LauncherModel* m);
int launcher_model_card_tabs(const LauncherModel* m);
int launcher_model_card_tab(const LauncherModel* m);
void launcher_model_set_card_tab(LauncherModel* m, int tab);
bool launcher_model_virtual_stylus_available(const LauncherModel* m);
bool launcher_model_virtual_stylus_enabled(const LauncherModel* m);
void launcher_model_toggle_virtual_stylus(LauncherModel* m);

const char* launcher_model_analog_note(const LauncherModel* m);
void launcher_model_set_pad_mode(LauncherModel* m, int player, int mode);
int launcher_model_active_button_count(const LauncherModel* m, int player);
bool launcher_model_mouse_source_available(const LauncherModel* m);
bool launcher_model_guncon_source_available(const LauncherModel* m);
bool launcher_model_source_is_pointer(int source);
void launcher_model_cycle_player_src(LauncherModel* m, int player);
void apply_default_pad_mode_for_source(LauncherModel* m, int player);
void launcher_model_deadzone_delta(LauncherModel* m, int player, int delta);
void launcher_model_set_deadzone(LauncherModel* m, int player, int value);
void launcher_model_set_source(LauncherModel* m, int player, int source, int gamepad_id, const char* name,
                               const char* guid);
bool launcher_model_mouse_pair_available(const LauncherModel* m);
int launcher_model_mouse_pair_port(const LauncherModel* m);
int launcher_model_mouse_pair_pad_seat(const LauncherModel* m);
void launcher_model_set_mouse_pair_port(LauncherModel* m, int port);
void launcher_model_set_primary_source(LauncherModel* m, int source, int gamepad_id, const char* name,
                                       const char* guid);
void launcher_model_set_mouse_source(LauncherModel* m, int with_mouse);
void launcher_model_set_mouse_sensitivity(LauncherModel* m, float value);
void launcher_model_toggle_mouse_invert_x(LauncherModel* m);
void launcher_model_toggle_mouse_invert_y(LauncherModel* m);
void launcher_model_set_mouse_bind(LauncherModel* m, int button, int action);
void launcher_model_set_gyro_sensitivity(LauncherModel* m, float value);
void launcher_model_set_audio_device(LauncherModel* m, const char* name);
const char* launcher_model_audio_device_label(const LauncherModel* m);

void launcher_model_request_skip_toggle(LauncherModel* m);
void launcher_model_skip_confirm(LauncherModel* m);
void launcher_model_skip_cancel(LauncherModel* m);

void launcher_model_begin_capture(LauncherModel* m, int button);
void launcher_model_begin_capture_slot(LauncherModel* m, int button, int slot);
void launcher_model_begin_pad_capture(LauncherModel* m, int button);
void launcher_model_begin_map_all(LauncherModel* m);
void launcher_model_map_all_advance(LauncherModel* m);
void launcher_model_begin_assist_capture(LauncherModel* m, int index, int pad);
void launcher_model_set_captured_key(LauncherModel* m, int key);
// Pad codes: button b as b + 1, axis a as 100 + 2a (+1 when positive).
void launcher_model_set_captured_pad(LauncherModel* m, int code);
int launcher_model_assist_pad_button_capture_binding(const LauncherModel* m, int index, int button);
void launcher_model_reset_player_bindings(LauncherModel* m, int player);
void launcher_model_reset_assist_bindings(LauncherModel* m);
void launcher_model_cancel_capture(LauncherModel* m);
void launcher_model_begin_hk_capture(LauncherModel* m, int hotkey);
void launcher_model_cancel_hk_capture(LauncherModel* m);
void launcher_model_begin_camera_capture(LauncherModel* m, int action);
void launcher_model_cancel_camera_capture(LauncherModel* m);

const char* launcher_model_scale_label(const LauncherModel* m);
const char* launcher_model_freq_label(const LauncherModel* m);
const char* launcher_model_player_src_label(const LauncherModel* m, int player);
const char* launcher_button_name(int i);
const char* launcher_hotkey_name(int i);
const char* launcher_view_name(int i);
bool lps_streq_ci(const char* a, const char* b);
}
