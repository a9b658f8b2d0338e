// Editors and labels of the settings rows, the renderer, view-mode and aspect
// rules, the label enumeration and restoring the game's defaults.
#include "launcher/launcher_model_settings.h"

#include <cstdio>
#include <cstring>

namespace {

int clampi(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }
void flip(int32_t& v) { v = v ? 0 : 1; }

int index_of(int v, const int* list, int n) {
    for (int i = 0; i < n; ++i)
        if (list[i] == v) return i;
    return -1;
}

// The value after `v` in a closed cycle, or `fallback` when `v` is not in it.
template <int N>
int next_in(const int (&list)[N], int v, int fallback) {
    const int i = index_of(v, list, N);
    return i < 0 ? fallback : list[(i + 1) % N];
}

// (current clamped to the list, +1) modulo count; a negative current gives 1.
int next_index(int current, int count) {
    return current < 0 ? 1 % count : (clampi(current, 0, count - 1) + 1) % count;
}

const int kWindowWidths[] = {960, 1280, 1600, 1920};
const int kFreqCycle[] = {32000, 44100, 48000, 32040};
const int kInterpFpsTable[] = {0, 90, 120, 144, 165, 240};
const int kRewindDepths[] = {50, 100, 150, 200};
const int kRewindIntervals[] = {1, 4, 8, 12, 15, 30};
const char* const kAspectLabels[] = {"4:3 (Native)", "16:9 (Widescreen)", "21:9 (Ultrawide)"};
const char* const kFullscreenNames[] = {"Off", "Borderless", "Exclusive"};
const char* const kScreenKindNames[] = {"Raw", "CRT", "Composite", "Trinitron"};
const char* const kAaLabels[] = {"Off", "On", "2x", "On", "4x", "On", "On", "On", "8x"};

bool has_view_labels(const LauncherModel* m) { return m->view_mode_labels && m->view_mode_count > 0; }
bool aspect_allowed(const LauncherModel* m, int aspect) {
    return aspect == 0 || (aspect >= 1 && aspect <= 2 && (m->aspect_mask >> aspect) & 1u);
}

// Past the last view: adaptive view when offered (the aspect stays), else 4:3.
void view_past_end(LauncherModel* m) {
    if (m->adaptive_view_offered)
        m->settings.adaptive_view = 1;
    else
        m->settings.aspect = 0;
}

bool has_renderer_ids(const LauncherModel* m) { return m->renderer_ids != nullptr; }
bool has_renderer_labels(const LauncherModel* m) { return m->renderer_labels && m->renderer_count > 0; }

const char* renderer_id_at(const LauncherModel* m, int index) {
    if (index < 0 || index >= m->renderer_count || !m->renderer_ids[index]) return "";
    return m->renderer_ids[index];
}

const char* fallback_renderer_label(const LauncherModel* m, bool first) {
    const LauncherSystemProfile* p = m->profile;
    if (p && p->renderer_labels) return p->renderer_labels[first ? 0 : 1];
    return first ? "Software" : "OpenGL";
}

bool has_texture_values(const LauncherModel* m) { return m->texture_filter_values && m->texture_filter_count > 0; }

bool resolution_offered(const LauncherModel* m) {
    return m->internal_resolution_offered && m->internal_resolution_labels && m->internal_resolution_values &&
           m->internal_resolution_count > 0;
}

bool has_screen_kinds(const LauncherModel* m) {
    return m->profile && m->profile->screen_kind_names && m->profile->screen_kind_count > 0;
}

}  // namespace

void lm_normalise_rewind(DidezoLauncherCSettings* s) {
    if (index_of(s->rewind_depth, kRewindDepths, 4) < 0) s->rewind_depth = 50;
    // 30 is offered and labelled by the cycle, so it is kept too.
    if (index_of(s->rewind_interval, kRewindIntervals, 6) < 0) s->rewind_interval = 15;
}

extern "C" {

void launcher_model_cycle_scale(LauncherModel* m) {
    if (!m) return;
    int32_t& v = m->settings.window_scale;
    v = v >= 0 && v <= 5 ? v + 1 : 1;
}

void launcher_model_set_scale(LauncherModel* m, int scale) {
    if (m) m->settings.window_scale = clampi(scale, 1, 6);
}

void launcher_model_toggle_filter(LauncherModel* m) {
    flip(m->settings.linear_filtering);
    if (m->settings.linear_filtering && m->filter_offered) m->settings.scaling_filter = 0;
}

void launcher_model_cycle_scaling_filter(LauncherModel* m) {
    if (!m || !m->filter_offered) return;
    DidezoLauncherCSettings& s = m->settings;
    if (s.scaling_filter) {
        s.scaling_filter = 0;
        s.linear_filtering = 0;
    } else if (s.linear_filtering) {
        s.scaling_filter = 1;
        s.linear_filtering = 0;
    } else {
        s.linear_filtering = 1;
    }
}

const char* launcher_model_scaling_filter_label(const LauncherModel* m) {
    if (!m) return "Nearest";
    if (m->settings.scaling_filter) return "Sharp fractional";
    return m->settings.linear_filtering ? "Linear" : "Nearest";
}

void launcher_model_toggle_affine_filter(LauncherModel* m) {
    if (m && m->affine_offered) flip(m->settings.affine_filter);
}

void launcher_model_toggle_frame_blend(LauncherModel* m) {
    if (m && m->frame_blend_offered) flip(m->settings.frame_blend);
}

void launcher_model_toggle_record_replay(LauncherModel* m) {
    if (!m || !m->record_replay_offered) return;
    flip(m->settings.record_replay);
    // Recording starts from power-on, so it cannot start from an entry.
    if (m->settings.record_replay) m->start_selected = -1;
}

void launcher_model_set_run_ahead(LauncherModel* m, int frames) {
    if (m && m->run_ahead_offered) m->settings.run_ahead = clampi(frames, 0, 4);
}

void launcher_model_toggle_widescreen(LauncherModel* m) {
    if (m->widescreen_offered) flip(m->settings.widescreen);
}

void launcher_model_toggle_adaptive_view(LauncherModel* m) {
    if (m->adaptive_view_offered) flip(m->settings.adaptive_view);
}

void launcher_model_cycle_view_mode(LauncherModel* m) {
    if (!m) return;
    DidezoLauncherCSettings& s = m->settings;
    const bool simple = !has_view_labels(m) && !m->aspect_mask;
    if (s.adaptive_view && m->adaptive_view_offered) {
        s.adaptive_view = 0;
        if (simple)
            s.widescreen = 0;
        else
            s.aspect = 0;
        return;
    }
    if (simple) {
        if (m->widescreen_offered && !s.widescreen) {
            s.widescreen = 1;
        } else {
            s.widescreen = 0;
            if (m->adaptive_view_offered) s.adaptive_view = 1;
        }
        return;
    }
    if (has_view_labels(m)) {
        if (s.aspect >= -1 && s.aspect + 1 < m->view_mode_count)
            s.aspect += 1;
        else
            view_past_end(m);
        return;
    }
    if (s.aspect <= -1) {
        s.aspect = 0;
        return;
    }
    for (int next = s.aspect + 1; next <= 2; ++next)
        if (s.aspect < 2 && aspect_allowed(m, next)) {
            s.aspect = next;
            return;
        }
    view_past_end(m);
}

const char* launcher_model_view_mode_label(const LauncherModel* m) {
    if (!m) return "Native";
    if (m->adaptive_view_offered && m->settings.adaptive_view) return "Adaptive";
    if (has_view_labels(m) || m->aspect_mask) return launcher_model_aspect_label(m);
    return m->settings.widescreen ? "16:9 fixed" : "Native";
}

void launcher_model_cycle_aspect(LauncherModel* m) {
    DidezoLauncherCSettings& s = m->settings;
    if (m->adaptive_view_offered && s.adaptive_view && s.fullscreen) return;
    if (has_view_labels(m)) {
        s.aspect = next_index(s.aspect, m->view_mode_count);
        return;
    }
    if (!m->aspect_mask) return;
    const int current = s.aspect < 0 ? 0 : s.aspect > 2 ? 2 : s.aspect;
    for (int step = 1; step <= 3; ++step) {
        const int next = (current + step) % 3;
        if (aspect_allowed(m, next)) {
            s.aspect = next;
            return;
        }
    }
}

const char* launcher_model_aspect_label(const LauncherModel* m) {
    if (has_view_labels(m)) return m->view_mode_labels[clampi(m->settings.aspect, 0, m->view_mode_count - 1)];
    return kAspectLabels[clampi(m->settings.aspect, 0, 2)];
}

int launcher_model_aspect_offered(const LauncherModel* m, int kind) {
    if (!m || kind < 0 || kind > 2) return 0;
    return aspect_allowed(m, kind) ? 1 : 0;
}

void launcher_model_cycle_display_layout(LauncherModel* m) {
    if (!m || !m->display_layout_labels || m->display_layout_count < 1) return;
    m->settings.display_layout = next_index(m->settings.display_layout, m->display_layout_count);
}

const char* launcher_model_display_layout_label(const LauncherModel* m) {
    if (!m || !m->display_layout_labels || m->display_layout_count < 1) return "Default";
    return m->display_layout_labels[clampi(m->settings.display_layout, 0, m->display_layout_count - 1)];
}

void launcher_model_ws_cells_delta(LauncherModel* m, int delta) {
    if (!m->profile || !m->profile->ws_cells) return;
    const int current = m->settings.ws_cells == 0 ? 8 : m->settings.ws_cells;
    m->settings.ws_cells = clampi(current + delta, 1, 16);
}

const char* launcher_model_ws_cells_label(const LauncherModel* m) {
    static char buf[16];
    const int v = m->settings.ws_cells == 0 ? 8 : clampi(m->settings.ws_cells, 1, 16);
    std::snprintf(buf, sizeof buf, "%d cells", v);
    return buf;
}

void launcher_model_cycle_freq(LauncherModel* m) {
    m->settings.audio_rate = next_in(kFreqCycle, m->settings.audio_rate, 32000);
}

void launcher_model_volume_delta(LauncherModel* m, int delta) {
    m->settings.volume = clampi(m->settings.volume + delta, 0, 100);
}

void launcher_model_cycle_window_size(LauncherModel* m) {
    m->settings.window_width = next_in(kWindowWidths, m->settings.window_width, 1280);
}

const char* launcher_model_window_size_label(const LauncherModel* m) {
    static char buf[32];
    const int w = m->settings.window_width <= 0 ? 960 : m->settings.window_width;
    const int aspect = m->settings.aspect;
    const int h = aspect > 1 ? w * 9 / 21 : aspect == 1 ? w * 9 / 16 : w * 3 / 4;
    std::snprintf(buf, sizeof buf, "%d \xC3\x97 %d", w, h);
    return buf;
}

int launcher_model_renderer_count(const LauncherModel* m) {
    if (!m) return 0;
    if (has_renderer_ids(m)) return m->renderer_count < 0 ? 0 : m->renderer_count;
    if (has_renderer_labels(m)) return m->renderer_count;
    return 2;
}

int launcher_model_renderer_offered(const LauncherModel* m) {
    if (!m || !m->renderer_choice_offered) return 0;
    return !has_renderer_ids(m) || launcher_model_renderer_count(m) > 0 ? 1 : 0;
}

void launcher_model_toggle_renderer(LauncherModel* m) {
    DidezoLauncherCSettings& s = m->settings;
    if (has_renderer_ids(m)) {
        if (m->renderer_count < 1) return;
        s.renderer = (s.renderer + 1) % m->renderer_count;
        copy_str(s.renderer_id, sizeof s.renderer_id, renderer_id_at(m, s.renderer));
    } else if (has_renderer_labels(m)) {
        s.renderer = (s.renderer + 1) % m->renderer_count;
    } else {
        s.renderer = s.renderer == 0 ? 1 : 0;
    }
}

void launcher_model_set_renderer(LauncherModel* m, int index) {
    if (!m || !m->renderer_choice_offered) return;
    const int count = launcher_model_renderer_count(m);
    if (has_renderer_ids(m) && count < 1) return;
    DidezoLauncherCSettings& s = m->settings;
    s.renderer = clampi(index, 0, count - 1);
    copy_str(s.renderer_id, sizeof s.renderer_id, has_renderer_ids(m) ? renderer_id_at(m, s.renderer) : "");
}

void launcher_model_set_renderer_id(LauncherModel* m, const char* id) {
    if (!m || !m->renderer_choice_offered || !has_renderer_ids(m) || !id || !*id) return;
    for (int i = 0; i < m->renderer_count; ++i)
        if (m->renderer_ids[i] && std::strcmp(m->renderer_ids[i], id) == 0) {
            m->settings.renderer = i;
            copy_str(m->settings.renderer_id, sizeof m->settings.renderer_id, m->renderer_ids[i]);
            return;
        }
}

void launcher_model_apply_renderer_settings(LauncherModel* m) {
    if (!m || !m->renderer_choice_offered) return;
    DidezoLauncherCSettings& s = m->settings;
    if (has_renderer_ids(m)) {
        int found = 0;
        for (int i = 0; i < m->renderer_count; ++i)
            if (m->renderer_ids[i] && std::strcmp(m->renderer_ids[i], s.renderer_id) == 0) {
                found = i;
                break;
            }
        s.renderer = found;
        copy_str(s.renderer_id, sizeof s.renderer_id, renderer_id_at(m, found));
    } else if (has_renderer_labels(m)) {
        // An index from a build that offered more renderers (Vulkan) falls
        // back to OpenGL rather than to whatever sits first.
        if (s.renderer >= m->renderer_count) {
            int gl = 0;
            for (int i = 0; i < m->renderer_count; ++i)
                if (m->renderer_labels[i] && std::strstr(m->renderer_labels[i], "OpenGL")) {
                    gl = i;
                    break;
                }
            s.renderer = gl;
        }
    } else if (s.renderer) {
        s.renderer = 1;
    }
}

const char* launcher_model_renderer_id(const LauncherModel* m) { return m ? m->settings.renderer_id : ""; }

const char* launcher_model_renderer_note(const LauncherModel* m) { return m->renderer_note; }

const char* launcher_model_renderer_label_at(const LauncherModel* m, int index) {
    if (!m) return "";
    if (has_renderer_ids(m)) {
        if (index < 0 || index >= m->renderer_count) return "";
        const char* label = m->renderer_labels ? m->renderer_labels[index] : nullptr;
        return label && *label ? label : renderer_id_at(m, index);
    }
    if (has_renderer_labels(m)) {
        if (index < 0 || index >= m->renderer_count || !m->renderer_labels[index]) return "";
        return m->renderer_labels[index];
    }
    return fallback_renderer_label(m, index == 0);
}

const char* launcher_model_renderer_label(const LauncherModel* m) {
    const int r = m->settings.renderer;
    if (has_renderer_ids(m)) return launcher_model_renderer_label_at(m, r);
    if (has_renderer_labels(m)) return launcher_model_renderer_label_at(m, clampi(r, 0, m->renderer_count - 1));
    return fallback_renderer_label(m, r == 0);
}

void launcher_model_cycle_vsync(LauncherModel* m) {
    if (!m || !m->vsync_offered) return;
    const int top = m->vrr_offered ? 4 : 3;
    int32_t& v = m->settings.vsync;
    v = v < 1 || v > top ? 2 : v == top ? 1 : v + 1;
}

void launcher_model_set_vsync(LauncherModel* m, int mode) {
    if (!m || !m->vsync_offered) return;
    if ((mode >= 1 && mode <= 3) || (mode == 4 && m->vrr_offered)) m->settings.vsync = mode;
}

void launcher_model_toggle_vsync(LauncherModel* m) {
    if (m && m->vsync_offered) m->settings.vsync = m->settings.vsync == 2 ? 1 : 2;
}

const char* launcher_model_vsync_label(const LauncherModel* m) {
    switch (m ? m->settings.vsync : 1) {
    case 2: return "Off";
    case 3: return "Adaptive";
    case 4: return "VRR";
    default: return "On";
    }
}

const char* launcher_model_vsync_forced_off_by(const LauncherModel* m) {
    static char name[128];
    const DidezoLauncherCModProvider* p = m ? m->mod_provider : nullptr;
    if (!p || !p->feature_count || !p->feature_get) return nullptr;
    const int count = p->feature_count(p->context);
    for (int i = 0; i < count; ++i) {
        DidezoLauncherCModFeature f{};
        if (!p->feature_get(p->context, i, &f) || !f.enabled || !f.vsync_off) continue;
        f.name[sizeof f.name - 1] = '\0';
        f.id[sizeof f.id - 1] = '\0';
        copy_str(name, sizeof name, f.name[0] ? f.name : f.id);
        return name;
    }
    return nullptr;
}

void launcher_model_cycle_supersampling(LauncherModel* m) {
    int32_t& v = m->settings.supersampling;
    v = v < 2 ? 2 : v >= 4 ? 1 : v + 1;
}

const char* launcher_model_supersampling_label(const LauncherModel* m) {
    static char buf[24];
    const int v = m->settings.supersampling;
    if (v <= 1) return "1x";
    std::snprintf(buf, sizeof buf, "%dx", v > 4 ? 4 : v);
    return buf;
}

void launcher_model_toggle_automatic_quality(LauncherModel* m) {
    if (m && m->automatic_quality_offered) flip(m->settings.automatic_quality);
}

int launcher_model_render_pipeline_offered(const LauncherModel* m) {
    return m && m->render_pipeline_offered && m->settings.renderer == 1 ? 1 : 0;
}

int launcher_model_render_pipeline_children_enabled(const LauncherModel* m) {
    return launcher_model_render_pipeline_offered(m) && m->settings.render_thread ? 1 : 0;
}

int launcher_model_internal_resolution_offered(const LauncherModel* m) { return m && resolution_offered(m) ? 1 : 0; }

int launcher_model_internal_resolution_count(const LauncherModel* m) {
    return launcher_model_internal_resolution_offered(m) ? m->internal_resolution_count : 0;
}

const char* launcher_model_internal_resolution_label_at(const LauncherModel* m, int index) {
    if (index < 0 || index >= launcher_model_internal_resolution_count(m)) return "";
    return m->internal_resolution_labels[index] ? m->internal_resolution_labels[index] : "";
}

int launcher_model_internal_resolution_index(const LauncherModel* m) {
    if (!launcher_model_internal_resolution_offered(m)) return -1;
    return index_of(m->settings.internal_resolution, m->internal_resolution_values, m->internal_resolution_count);
}

const char* launcher_model_internal_resolution_label(const LauncherModel* m) {
    return launcher_model_internal_resolution_label_at(m, launcher_model_internal_resolution_index(m));
}

void launcher_model_set_internal_resolution(LauncherModel* m, int index) {
    if (index < 0 || index >= launcher_model_internal_resolution_count(m)) return;
    m->settings.internal_resolution = m->internal_resolution_values[index];
}

const char* launcher_model_internal_resolution_note(const LauncherModel* m) {
    return launcher_model_internal_resolution_offered(m) ? m->internal_resolution_note : nullptr;
}

void launcher_model_apply_internal_resolution_settings(LauncherModel* m) {
    if (launcher_model_internal_resolution_offered(m) && launcher_model_internal_resolution_index(m) < 0)
        m->settings.internal_resolution = m->internal_resolution_values[0];
}

void launcher_model_cycle_aa(LauncherModel* m) {
    int32_t& v = m->settings.antialiasing;
    v = v == 0 ? 2 : v == 2 ? 4 : v == 4 ? 8 : 0;
}

const char* launcher_model_aa_label(const LauncherModel* m) {
    const int v = m->settings.antialiasing;
    if (v > 8) return "On";
    return kAaLabels[v < 0 ? 0 : v];
}

void launcher_model_toggle_texture_filter(LauncherModel* m) {
    int32_t& v = m->settings.texture_filter;
    if (!has_texture_values(m)) {
        flip(v);
        return;
    }
    const int i = index_of(v, m->texture_filter_values, m->texture_filter_count);
    v = m->texture_filter_values[i < 0 ? 0 : (i + 1) % m->texture_filter_count];
}

const char* launcher_model_texture_filter_label(const LauncherModel* m) {
    if (has_texture_values(m) && m->texture_filter_labels) {
        const int i = index_of(m->settings.texture_filter, m->texture_filter_values, m->texture_filter_count);
        return m->texture_filter_labels[i < 0 ? 0 : i];
    }
    return m->settings.texture_filter == 0 ? "Nearest" : "Bilinear";
}

int launcher_model_normalize_texture_filter(const LauncherModel* m, int value) {
    if (!has_texture_values(m)) return value != 0 ? 1 : 0;
    return index_of(value, m->texture_filter_values, m->texture_filter_count) >= 0 ? value
                                                                                    : m->texture_filter_values[0];
}

void launcher_model_cycle_fmv_filter(LauncherModel* m) {
    if (!m || !m->fmv_filter_offered) return;
    int32_t& v = m->settings.fmv_filter;
    v = v < 1 || v >= 4 ? 1 : v + 1;
}

const char* launcher_model_fmv_filter_label(const LauncherModel* m) {
    switch (m ? m->settings.fmv_filter : 0) {
    case 1: return "Nearest";
    case 2: return "Bilinear";
    case 3: return "Sharp";
    default: return "Bicubic";
    }
}

void launcher_model_set_shader_path(LauncherModel* m, const char* path) {
    if (!m || !m->shader_offered) return;
    DidezoLauncherCSettings& s = m->settings;
    copy_str(s.shader_path, sizeof s.shader_path, path ? path : "");
    if (!s.shader_path[0]) return;
    // Presets run only on the second renderer's output path.
    s.output_method = 2;
    s.renderer = 1;
    const bool second = m->renderer_ids && m->renderer_count >= 2 && m->renderer_ids[1];
    copy_str(s.renderer_id, sizeof s.renderer_id, second ? m->renderer_ids[1] : "");
}

void launcher_model_clear_shader_path(LauncherModel* m) {
    if (m && m->shader_offered) m->settings.shader_path[0] = '\0';
}

int launcher_model_screen_kind_count(const LauncherModel* m) {
    if (!m) return 0;
    return has_screen_kinds(m) ? m->profile->screen_kind_count : 4;
}

const char* launcher_model_screen_kind_name(const LauncherModel* m, int index) {
    const int i = clampi(index, 0, launcher_model_screen_kind_count(m) - 1);
    return has_screen_kinds(m) ? m->profile->screen_kind_names[i] : kScreenKindNames[i];
}

void launcher_model_cycle_screen_kind(LauncherModel* m) {
    m->settings.screen_kind = next_index(m->settings.screen_kind, launcher_model_screen_kind_count(m));
}

void launcher_model_set_screen_kind(LauncherModel* m, int index) {
    if (m && m->screen_kind_offered)
        m->settings.screen_kind = clampi(index, 0, launcher_model_screen_kind_count(m) - 1);
}

const char* launcher_model_screen_kind_label(const LauncherModel* m) {
    return launcher_model_screen_kind_name(m, m->settings.screen_kind);
}

void launcher_model_toggle_scanlines(LauncherModel* m) {
    if (!m || !m->scanlines_offered) return;
    flip(m->settings.scanlines);
    if (m->settings.scanlines && m->settings.scanline_strength == 0) m->settings.scanline_strength = 50;
}

void launcher_model_set_scanline_strength_pct(LauncherModel* m, int pct) {
    if (m && m->scanlines_offered) m->settings.scanline_strength = clampi(pct, 1, 100);
}

int launcher_model_scanline_strength_pct(const LauncherModel* m) {
    const int v = m ? m->settings.scanline_strength : 0;
    return v >= 1 && v <= 100 ? v : 50;
}

void launcher_model_toggle_frame_interp(LauncherModel* m) { flip(m->settings.frame_interp); }

void launcher_model_cycle_interp_fps(LauncherModel* m) {
    m->settings.interp_fps = next_in(kInterpFpsTable, m->settings.interp_fps, 90);
}

const char* launcher_model_interp_fps_label(const LauncherModel* m) {
    static char buf[24];
    if (m->settings.interp_fps == 0) return "Display refresh";
    std::snprintf(buf, sizeof buf, "%d fps", m->settings.interp_fps);
    return buf;
}

void launcher_model_toggle_spu_hq(LauncherModel* m) { flip(m->settings.spu_hq); }

void launcher_model_toggle_rewind_enabled(LauncherModel* m) {
    if (m && m->rewind_offered) flip(m->settings.rewind_enabled);
}

void launcher_model_cycle_rewind_depth(LauncherModel* m) {
    if (m && m->rewind_offered) m->settings.rewind_depth = next_in(kRewindDepths, m->settings.rewind_depth, 100);
}

const char* launcher_model_rewind_depth_label(const LauncherModel* m) {
    static char buf[16];
    const int v = m->settings.rewind_depth;
    std::snprintf(buf, sizeof buf, "%d", index_of(v, kRewindDepths, 4) >= 0 ? v : 50);
    return buf;
}

void launcher_model_cycle_rewind_interval(LauncherModel* m) {
    if (m && m->rewind_offered)
        m->settings.rewind_interval = next_in(kRewindIntervals, m->settings.rewind_interval, 30);
}

const char* launcher_model_rewind_interval_label(const LauncherModel* m) {
    static char buf[16];
    const int v = m->settings.rewind_interval;
    std::snprintf(buf, sizeof buf, "%d", index_of(v, kRewindIntervals, 6) >= 0 ? v : 15);
    return buf;
}

void launcher_model_toggle_skip_fmv(LauncherModel* m) { flip(m->settings.skip_fmv); }

void launcher_model_toggle_turbo_loads(LauncherModel* m) { flip(m->settings.turbo_loads); }

void launcher_model_cycle_fullscreen(LauncherModel* m) {
    int32_t& v = m->settings.fullscreen;
    v = v >= 2 ? 0 : v < 0 ? 1 : v + 1;
}

void launcher_model_set_fullscreen(LauncherModel* m, int mode) {
    if (m) m->settings.fullscreen = clampi(mode, 0, 2);
}

void launcher_model_toggle_fullscreen(LauncherModel* m) { m->settings.fullscreen = m->settings.fullscreen == 0; }

const char* launcher_model_fullscreen_label(const LauncherModel* m) {
    return kFullscreenNames[clampi(m->settings.fullscreen, 0, 2)];
}

void launcher_model_cycle_language(LauncherModel* m) {
    if (!m->languages || m->language_count < 1) return;
    m->settings.language = (clampi(m->settings.language, 0, m->language_count - 1) + 1) % m->language_count;
}

const char* launcher_model_language_label(const LauncherModel* m) {
    if (!m->languages || m->language_count < 1) return "";
    const char* l = m->languages[clampi(m->settings.language, 0, m->language_count - 1)];
    return l ? l : "";
}

void launcher_model_cycle_deadzone_pct(LauncherModel* m) {
    const int current = clampi(m->settings.deadzone_pct[0], 0, 50) / 5 * 5;
    const int next = current >= 50 ? 0 : current + 5;
    m->settings.deadzone_pct[0] = next;
    m->settings.deadzone_pct[1] = next;
}

const char* launcher_model_deadzone_pct_label(const LauncherModel* m) {
    static char buf[8];
    std::snprintf(buf, sizeof buf, "%d%%", clampi(m->settings.deadzone_pct[0], 0, 50));
    return buf;
}

int launcher_model_can_restore_defaults(const LauncherModel* m) { return m && m->defaults_available ? 1 : 0; }

void launcher_model_request_restore_defaults(LauncherModel* m) {
    if (m && m->defaults_available) m->restore_confirm_open = true;
}

void launcher_model_restore_defaults(LauncherModel* m) {
    if (!m || !m->defaults_available) return;
    const int32_t record = m->settings.record_replay;
    m->settings = m->defaults;
    m->settings.record_replay = record;
    lm_normalise_rewind(&m->settings);
    m->settings.run_ahead = clampi(m->settings.run_ahead, 0, 4);
    m->restore_confirm_open = false;
}

void launcher_model_cancel_restore_defaults(LauncherModel* m) {
    if (m) m->restore_confirm_open = false;
}

int launcher_model_each_cycle_label(LauncherModel* m, void (*cycle)(LauncherModel*),
                                    const char* (*label)(const LauncherModel*), void (*emit)(const char*, void*),
                                    void* user) {
    if (!m || !cycle || !label || !emit) return 0;
    static LauncherModel s_cycle_probe;
    static char seen[64][64];
    s_cycle_probe = *m;
    int count = 0;
    for (int round = 0; round < 64; ++round) {
        const char* text = label(&s_cycle_probe);
        char cut[64];
        copy_str(cut, sizeof cut, text ? text : "");
        for (int i = 0; i < count; ++i)
            if (std::strcmp(seen[i], cut) == 0) return count;
        std::memcpy(seen[count], cut, sizeof cut);
        emit(seen[count], user);
        ++count;
        cycle(&s_cycle_probe);
    }
    return count;
}

}  // extern "C"
