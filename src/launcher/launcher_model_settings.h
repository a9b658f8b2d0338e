// Editors and labels of the launcher's settings rows. Each row changes one
// field of the model's settings block through one operation and names its
// value through another; editors of rows the game does not offer do nothing.
// UI thread only; formatted labels live in static buffers overwritten by the
// next call of the same label.
#pragma once
#include "launcher/launcher_model.h"

extern "C" {
void launcher_model_cycle_scale(LauncherModel* m);
void launcher_model_set_scale(LauncherModel* m, int scale);
void launcher_model_toggle_filter(LauncherModel* m);
void launcher_model_cycle_scaling_filter(LauncherModel* m);
const char* launcher_model_scaling_filter_label(const LauncherModel* m);
void launcher_model_toggle_affine_filter(LauncherModel* m);
void launcher_model_toggle_frame_blend(LauncherModel* m);
void launcher_model_toggle_record_replay(LauncherModel* m);
void launcher_model_set_run_ahead(LauncherModel* m, int frames);
void launcher_model_toggle_widescreen(LauncherModel* m);
void launcher_model_toggle_adaptive_view(LauncherModel* m);

void launcher_model_cycle_view_mode(LauncherModel* m);
const char* launcher_model_view_mode_label(const LauncherModel* m);
void launcher_model_cycle_aspect(LauncherModel* m);
const char* launcher_model_aspect_label(const LauncherModel* m);
int launcher_model_aspect_offered(const LauncherModel* m, int kind);
void launcher_model_cycle_display_layout(LauncherModel* m);
const char* launcher_model_display_layout_label(const LauncherModel* m);
void launcher_model_ws_cells_delta(LauncherModel* m, int delta);
const char* launcher_model_ws_cells_label(const LauncherModel* m);

void launcher_model_cycle_freq(LauncherModel* m);
void launcher_model_volume_delta(LauncherModel* m, int delta);
void launcher_model_cycle_window_size(LauncherModel* m);
const char* launcher_model_window_size_label(const LauncherModel* m);

void launcher_model_toggle_renderer(LauncherModel* m);
void launcher_model_set_renderer(LauncherModel* m, int index);
void launcher_model_set_renderer_id(LauncherModel* m, const char* id);
int launcher_model_renderer_count(const LauncherModel* m);
int launcher_model_renderer_offered(const LauncherModel* m);
const char* launcher_model_renderer_id(const LauncherModel* m);
const char* launcher_model_renderer_note(const LauncherModel* m);
const char* launcher_model_renderer_label_at(const LauncherModel* m, int index);
const char* launcher_model_renderer_label(const LauncherModel* m);

void launcher_model_cycle_vsync(LauncherModel* m);
void launcher_model_set_vsync(LauncherModel* m, int mode);
void launcher_model_toggle_vsync(LauncherModel* m);
const char* launcher_model_vsync_label(const LauncherModel* m);
// The first enabled mod feature that needs VSync off, by name; null when none.
const char* launcher_model_vsync_forced_off_by(const LauncherModel* m);

void launcher_model_cycle_supersampling(LauncherModel* m);
const char* launcher_model_supersampling_label(const LauncherModel* m);
void launcher_model_toggle_automatic_quality(LauncherModel* m);
int launcher_model_render_pipeline_offered(const LauncherModel* m);
int launcher_model_render_pipeline_children_enabled(const LauncherModel* m);

int launcher_model_internal_resolution_offered(const LauncherModel* m);
int launcher_model_internal_resolution_count(const LauncherModel* m);
const char* launcher_model_internal_resolution_label_at(const LauncherModel* m, int index);
int launcher_model_internal_resolution_index(const LauncherModel* m);
const char* launcher_model_internal_resolution_label(const LauncherModel* m);
void launcher_model_set_internal_resolution(LauncherModel* m, int index);
const char* launcher_model_internal_resolution_note(const LauncherModel* m);
void launcher_model_apply_internal_resolution_settings(LauncherModel* m);

void launcher_model_cycle_aa(LauncherModel* m);
const char* launcher_model_aa_label(const LauncherModel* m);
void launcher_model_toggle_texture_filter(LauncherModel* m);
const char* launcher_model_texture_filter_label(const LauncherModel* m);
int launcher_model_normalize_texture_filter(const LauncherModel* m, int value);
void launcher_model_cycle_fmv_filter(LauncherModel* m);
const char* launcher_model_fmv_filter_label(const LauncherModel* m);
void launcher_model_set_shader_path(LauncherModel* m, const char* path);
void launcher_model_clear_shader_path(LauncherModel* m);

void launcher_model_cycle_screen_kind(LauncherModel* m);
int launcher_model_screen_kind_count(const LauncherModel* m);
const char* launcher_model_screen_kind_name(const LauncherModel* m, int index);
void launcher_model_set_screen_kind(LauncherModel* m, int index);
const char* launcher_model_screen_kind_label(const LauncherModel* m);
void launcher_model_toggle_scanlines(LauncherModel* m);
void launcher_model_set_scanline_strength_pct(LauncherModel* m, int pct);
int launcher_model_scanline_strength_pct(const LauncherModel* m);

void launcher_model_toggle_frame_interp(LauncherModel* m);
void launcher_model_cycle_interp_fps(LauncherModel* m);
const char* launcher_model_interp_fps_label(const LauncherModel* m);
void launcher_model_toggle_spu_hq(LauncherModel* m);
void launcher_model_toggle_rewind_enabled(LauncherModel* m);
void launcher_model_cycle_rewind_depth(LauncherModel* m);
const char* launcher_model_rewind_depth_label(const LauncherModel* m);
void launcher_model_cycle_rewind_interval(LauncherModel* m);
const char* launcher_model_rewind_interval_label(const LauncherModel* m);
void launcher_model_toggle_skip_fmv(LauncherModel* m);
void launcher_model_toggle_turbo_loads(LauncherModel* m);

void launcher_model_cycle_fullscreen(LauncherModel* m);
void launcher_model_set_fullscreen(LauncherModel* m, int mode);
void launcher_model_toggle_fullscreen(LauncherModel* m);
const char* launcher_model_fullscreen_label(const LauncherModel* m);
void launcher_model_cycle_language(LauncherModel* m);
const char* launcher_model_language_label(const LauncherModel* m);
void launcher_model_cycle_deadzone_pct(LauncherModel* m);
const char* launcher_model_deadzone_pct_label(const LauncherModel* m);

int launcher_model_can_restore_defaults(const LauncherModel* m);
void launcher_model_request_restore_defaults(LauncherModel* m);
void launcher_model_restore_defaults(LauncherModel* m);
void launcher_model_cancel_restore_defaults(LauncherModel* m);

// Emits every label a row's cycle reaches, on a copy of the model, stopping
// at the first repeat; answers how many were emitted. Not reentrant.
int launcher_model_each_cycle_label(LauncherModel* m, void (*cycle)(LauncherModel*),
                                    const char* (*label)(const LauncherModel*), void (*emit)(const char*, void*),
                                    void* user);
}

// Puts the rewind depth and interval back on the values the cycles offer.
void lm_normalise_rewind(DidezoLauncherCSettings* s);
