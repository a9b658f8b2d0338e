#include "launcher/screens/launcher_display_card.h"

#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "launcher/launcher_c_api.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_model_console_options.h"
#include "launcher/launcher_model_settings.h"
#include "launcher/screens/launcher_pickers.h"
#include "launcher/screens/launcher_screens.h"
#include "launcher/screens/launcher_settings_rows.h"
#include "launcher/screens/launcher_widgets.h"

namespace {

using rui::tr;
using rui::nonempty;
using rui::muted;
void wrapped_muted(const LauncherTheme* th, const char* s) {
    ImGui::PushStyleColor(ImGuiCol_Text, muted(th));
    ImGui::TextWrapped("%s", s);
    ImGui::PopStyleColor();
}
void text_muted(const LauncherTheme* th, const char* s) {
    ImGui::PushStyleColor(ImGuiCol_Text, muted(th));
    ImGui::TextUnformatted(s);
    ImGui::PopStyleColor();
}
void tip(const char* text) {
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_ForTooltip | ImGuiHoveredFlags_AllowWhenDisabled))
        rui_item_tooltip(tr(text));
}

const LauncherModel* cm(LauncherModel* m) { return m; }

bool aspect_offered(const LauncherModel* m) {
    return (m->view_mode_labels && m->view_mode_count > 0) || m->aspect_mask != 0;
}
// Supersampling is the internal-resolution offer without a resolution list.
bool supersampling_offered(const LauncherModel* m) { return m->internal_resolution_offered; }

bool full_set_offered(const LauncherModel* m) {
    return m->window_size_offered || launcher_model_renderer_offered(m) || supersampling_offered(m) ||
           m->automatic_quality_offered || m->antialiasing_offered || m->texture_filter_offered ||
           m->fmv_filter_offered || m->screen_kind_offered || m->scanlines_offered || m->frame_interp_offered ||
           m->skip_fmv_offered || m->rewind_offered;
}

float vsync_width(const LauncherModel* m, const LauncherTheme* th) {
    float widest = 0;
    const int n = m->vrr_offered ? 4 : 3;
    for (int i = 0; i < n; ++i) widest = std::max(widest, ImGui::CalcTextSize(tr(kVsyncChoices[i].label)).x);
    return settings_fit_w("VSync", th, widest, true);
}

void checkbox_row(LauncherModel* m, const LauncherTheme* th, const char* label, const char* id, int32_t value,
                  void (*toggle)(LauncherModel*), const char* tooltip = nullptr) {
    if (settings_checkbox_row(label, th, id, value != 0)) toggle(m);
    if (tooltip) tip(tooltip);
}

void window_scale_row(LauncherModel* m, const LauncherTheme* th) {
    ImGui::BeginDisabled(m->settings.fullscreen != 0);
    const int shown = m->settings.window_scale < 2 ? 1 : m->settings.window_scale;
    const int picked = settings_combo_row("Window scale", th, "##window_scale", kScaleChoices, 6, shown);
    if (picked != shown) launcher_model_set_scale(m, picked);
    ImGui::EndDisabled();
}

void filter_rows(LauncherModel* m, const LauncherTheme* th, bool full) {
    if (m->filter_offered)
        settings_cycle_row("Scaling filter", th, m, launcher_model_cycle_scaling_filter,
                           launcher_model_scaling_filter_label);
    else if (full && m->texture_filter_offered)
        settings_cycle_row("Texture filtering", th, m, launcher_model_toggle_texture_filter,
                           launcher_model_texture_filter_label);
    else if (!m->linear_filter_hidden)
        checkbox_row(m, th, "Linear filtering", "##filter", m->settings.linear_filtering, launcher_model_toggle_filter);
}

void run_ahead_row(LauncherModel* m, const LauncherTheme* th) {
    const int v = settings_combo_row("Run-ahead", th, "##run_ahead", kRunAheadChoices, 5, m->settings.run_ahead);
    tip("Emulate ahead and show a frame from the future, so\nthe game's own input lag is hidden. Each frame of depth\n"
        "costs one extra emulated frame -- start at 1.\n\nLocal only: the runtime turns it off during netplay,\n"
        "where a peer's input cannot be predicted.");
    if (v != m->settings.run_ahead) launcher_model_set_run_ahead(m, v);
}

const char* kFrameBlendTip =
    "Average each frame with the previous one.\nSteadies alternate-frame flicker transparency\n(thrusters, "
    "explosions) as a CRT would; costs a\nlittle motion ghosting.";

void hd_pack_long(LauncherModel* m, const LauncherTheme* th) {
    bool on = m->settings.hd_pack_enabled != 0;
    if (ImGui::Checkbox(tr("HD texture pack"), &on)) launcher_model_toggle_hdpack(m);
    ImGui::SameLine(0, 14);
    const float gap_s = th ? th->space_s : 6.0f;
    const char* dir = nonempty(m->settings.hd_pack_path) ? m->settings.hd_pack_path : tr("(not set)");
    char buf[512];
    ImGui::AlignTextToFramePadding();
    text_muted(th, elide_left(dir, std::max(ImGui::GetContentRegionAvail().x - 78 - gap_s, 50.0f), buf, sizeof buf));
    ImGui::SameLine();
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(ImGui::GetContentRegionAvail().x - 78, 0.0f));
    if (ImGui::Button(tr("Browse"), ImVec2(78, 30)))
        ui_pick_folder(m, tr("Select HD pack folder (contains hires.txt)"), [m](const char* path) {
            if (path && *path) launcher_model_set_hdpack_dir(m, path);
        });
}

void hd_pack_short(LauncherModel* m, const LauncherTheme* th) {
    bool on = m->settings.hd_pack_enabled != 0;
    if (ImGui::Checkbox(tr("HD textures"), &on)) launcher_model_toggle_hdpack(m);
    ImGui::SameLine(0, 14);
    const char* path = m->settings.hd_pack_path;
    const std::string name = nonempty(path) ? hd_pack_short_name(path) : std::string(tr("(none selected)"));
    char buf[512];
    ImGui::AlignTextToFramePadding();
    text_muted(th, elide_left(name.c_str(), ImGui::GetContentRegionAvail().x, buf, sizeof buf));
    if (nonempty(path) && ImGui::IsItemHovered()) rui_item_tooltip_now(path);
}

void short_set(LauncherModel* m, const LauncherTheme* th) {
    window_scale_row(m, th);
    draw_render_pipeline_controls(m, th);
    row_fullscreen(m, th);
    if (m->display_layout_labels && m->display_layout_count > 0) {
        ImGui::PushID("screen_layout");
        settings_cycle_row("Screen layout", th, m, launcher_model_cycle_display_layout,
                           launcher_model_display_layout_label);
        ImGui::PopID();
    }
    if (aspect_offered(m)) draw_aspect_row(m, th);
    if (m->integer_scale_offered)
        checkbox_row(m, th, "Integer scaling", "##intscale", m->settings.integer_scale,
                     launcher_model_toggle_integer_scale);
    filter_rows(m, th, false);
    if (m->affine_offered)
        checkbox_row(m, th, "Affine background smoothing", "##affine_filter", m->settings.affine_filter,
                     launcher_model_toggle_affine_filter);
    if (m->frame_blend_offered)
        checkbox_row(m, th, "Frame blending", "##frame_blend", m->settings.frame_blend,
                     launcher_model_toggle_frame_blend, kFrameBlendTip);
    if (m->run_ahead_offered) run_ahead_row(m, th);
    if (m->vsync_offered && !draw_vsync_overridden_row(m, th))
        checkbox_row(m, th, "VSync", "##vsync", m->settings.vsync != 2, launcher_model_toggle_vsync,
                     "On: the swap waits for the panel \xE2\x80\x94 no tearing.\nOff: swap immediately \xE2\x80\x94 "
                     "lowest display latency, may tear.\n\nThe runtime still paces frames to the console's own rate "
                     "either way, so Off does not run the game fast.");
    draw_shader_row(m, th, ImGui::GetContentRegionAvail().x);
    if (m->hdpack_offered) hd_pack_long(m, th);
}

// A combo over the model's indexed choices (empty labels skipped), as wide
// as the widest of them; false while it is closed, for the caller's tooltip.
bool indexed_combo_row(LauncherModel* m, const LauncherTheme* th, const char* label, const char* id, int n,
                       const char* (*label_at)(const LauncherModel*, int), int current, const char* preview,
                       void (*pick)(LauncherModel*, int)) {
    float widest = 0;
    for (int i = 0; i < n; ++i) {
        const char* l = label_at(m, i);
        if (nonempty(l)) widest = std::max(widest, ImGui::CalcTextSize(tr(l)).x);
    }
    const float w = settings_fit_w(label, th, widest, true);
    row_label_right(label, th, w);
    ImGui::SetNextItemWidth(w);
    if (!ImGui::BeginCombo(id, tr(preview ? preview : ""))) return false;
    for (int i = 0; i < n; ++i) {
        const char* l = label_at(m, i);
        if (!nonempty(l)) continue;
        ImGui::PushID(i);
        if (ImGui::Selectable(tr(l), i == current)) pick(m, i);
        ImGui::PopID();
    }
    ImGui::EndCombo();
    return true;
}

void renderer_row(LauncherModel* m, const LauncherTheme* th) {
    const char* current = launcher_model_renderer_label(m);
    if (!indexed_combo_row(m, th, "Renderer", "##renderer", launcher_model_renderer_count(m),
                           launcher_model_renderer_label_at, m->settings.renderer, current,
                           launcher_model_set_renderer) &&
        nonempty(current))
        tip(current);
    const char* note = launcher_model_renderer_note(m);
    if (nonempty(note)) text_muted(th, tr(note));
}

void internal_resolution_row(LauncherModel* m, const LauncherTheme* th) {
    if (!indexed_combo_row(m, th, "Internal resolution", "##internal_resolution",
                           launcher_model_internal_resolution_count(m), launcher_model_internal_resolution_label_at,
                           launcher_model_internal_resolution_index(m), launcher_model_internal_resolution_label(m),
                           launcher_model_set_internal_resolution))
        tip("Renders the game at this height, not an upscale.\nCost grows with the square of the scale.\nMatch "
            "display uses your monitor's full resolution.\nApplies when the game starts.\nAuto renders at your "
            "monitor's resolution and steps down\nwhen the game would miss frames, then back up.\nNetplay: your view "
            "only; other players are unaffected.");
    const char* note = launcher_model_internal_resolution_note(m);
    if (nonempty(note)) wrapped_muted(th, tr(note));
}

void vsync_combo_row(LauncherModel* m, const LauncherTheme* th) {
    const float w = vsync_width(m, th);
    row_label_right("VSync", th, w);
    ImGui::SetNextItemWidth(w);
    if (ImGui::BeginCombo("##vsync_mode", tr(launcher_model_vsync_label(m)))) {
        const int n = m->vrr_offered ? 4 : 3;
        for (int i = 0; i < n; ++i)
            if (ImGui::Selectable(tr(kVsyncChoices[i].label), m->settings.vsync == kVsyncChoices[i].value))
                launcher_model_set_vsync(m, kVsyncChoices[i].value);
        ImGui::EndCombo();
    } else {
        tip("VRR: software-paced presentation for variable-refresh displays.\nOn: the swap waits for the panel "
            "\xE2\x80\x94 no tearing.\nOff: swap immediately \xE2\x80\x94 lowest display latency, may tear.\nAdaptive: "
            "vsync while the game keeps up, immediate when it drops below the refresh rate.\n\nThe runtime still "
            "paces frames to the console's own rate either way, so Off does not run the game fast.");
    }
}

void fmv_filter_row(LauncherModel* m, const LauncherTheme* th) {
    const bool forced = m->antialiasing_offered && m->settings.antialiasing == 0;
    ImGui::PushID("fmv_filter");
    if (!forced) {
        settings_cycle_row("FMV filtering", th, m, launcher_model_cycle_fmv_filter, launcher_model_fmv_filter_label);
    } else {
        float widest = 0;
        launcher_model_each_cycle_label(m, launcher_model_cycle_fmv_filter, launcher_model_fmv_filter_label,
                                        settings_measure_label, &widest);
        settings_measure_label("Nearest", &widest);
        const float w = settings_fit_w("FMV filtering", th, widest, false);
        row_label_right("FMV filtering", th, w);
        ImGui::BeginDisabled();
        ImGui::Button(tr("Nearest"), ImVec2(w, 30));
        ImGui::EndDisabled();
        if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
            rui_item_tooltip_now(tr("Antialiasing is off, so video is presented with hard pixels."));
    }
    ImGui::PopID();
}

void full_set(LauncherModel* m, const LauncherTheme* th) {
    const DidezoLauncherCSettings& s = m->settings;
    if (m->window_size_offered)
        settings_cycle_row("Window size", th, m, launcher_model_cycle_window_size, launcher_model_window_size_label);
    else
        window_scale_row(m, th);
    if (m->integer_scale_offered)
        checkbox_row(m, th, "Integer scaling", "##intscale", s.integer_scale, launcher_model_toggle_integer_scale);
    if (launcher_model_renderer_offered(m)) renderer_row(m, th);
    draw_render_pipeline_controls(m, th);
    if (m->automatic_quality_offered) {
        checkbox_row(m, th, "Automatic quality", "##automatic_quality", s.automatic_quality,
                     launcher_model_toggle_automatic_quality);
        wrapped_muted(th, tr("When enabled, resolution and SSAA are targets. The game may lower them to keep up. "
                             "Gameplay Graphics settings show the current quality."));
    }
    if (launcher_model_internal_resolution_offered(m)) {
        internal_resolution_row(m, th);
    } else if (supersampling_offered(m)) {
        ImGui::PushID("supersampling");
        settings_cycle_row("Supersampling", th, m, launcher_model_cycle_supersampling,
                           launcher_model_supersampling_label);
        tip("Internal-resolution SSAA.\nOffline: full software/GL supersampling.\nNetplay (OpenGL): present quality "
            "via GPU FBO;\nCPU VRAM authority stays at 1x for snaps/digests.");
        ImGui::PopID();
    }
    row_fullscreen(m, th);
    if (m->display_layout_labels && m->display_layout_count > 0) {
        ImGui::PushID("screen_layout");
        settings_cycle_row("Screen layout", th, m, launcher_model_cycle_display_layout,
                           launcher_model_display_layout_label);
        ImGui::PopID();
    }
    if (aspect_offered(m)) draw_aspect_row(m, th);
    filter_rows(m, th, true);
    if (m->frame_blend_offered)
        checkbox_row(m, th, "Frame blending", "##frame_blend", s.frame_blend, launcher_model_toggle_frame_blend,
                     kFrameBlendTip);
    if (m->antialiasing_offered) {
        ImGui::PushID("antialiasing");
        settings_cycle_row("Antialiasing", th, m, launcher_model_cycle_aa, launcher_model_aa_label);
        ImGui::PopID();
    }
    if (m->fmv_filter_offered) fmv_filter_row(m, th);
    if (m->affine_offered)
        checkbox_row(m, th, "Affine background smoothing", "##affine_filter", s.affine_filter,
                     launcher_model_toggle_affine_filter);
    draw_shader_row(m, th, ImGui::GetContentRegionAvail().x);
    if (m->screen_kind_offered)
        settings_cycle_row("Screen model", th, m, launcher_model_cycle_screen_kind, launcher_model_screen_kind_label);
    if (m->scanlines_offered) {
        ImGui::AlignTextToFramePadding();
        text_muted(th, tr("Scanlines"));
        ImGui::SameLine(0, th ? th->space_m : 12.0f);
        bool on = s.scanlines != 0;
        if (ImGui::Checkbox("##scanlines", &on)) launcher_model_toggle_scanlines(m);
        tip("Darkens the gaps between display lines for a CRT look.\nApplied at the console's own scanline pitch; "
            "cleanest when the\nwindow is at least twice the console's line count tall.");
        if (m->settings.scanlines) {
            ImGui::AlignTextToFramePadding();
            text_muted(th, tr("Scanline strength"));
            ImGui::SameLine(0, th ? th->space_m : 12.0f);
            ImGui::PushID("scanline_strength");
            int pct = launcher_model_scanline_strength_pct(m);
            ImGui::SetNextItemWidth(150);
            if (ImGui::SliderInt("##scanline_strength", &pct, 1, 100, "%d%%"))
                launcher_model_set_scanline_strength_pct(m, pct);
            ImGui::PopID();
        }
    }
    if (m->frame_interp_offered && s.renderer != 0) {
        checkbox_row(m, th, "Frame interpolation", "##fi", s.frame_interp, launcher_model_toggle_frame_interp);
        if (m->settings.frame_interp)
            settings_cycle_row("Presentation target", th, m, launcher_model_cycle_interp_fps,
                               launcher_model_interp_fps_label);
    }
    if (m->vsync_offered && !draw_vsync_overridden_row(m, th)) vsync_combo_row(m, th);
    if (m->skip_fmv_offered) checkbox_row(m, th, "Skip FMVs", "##skipfmv", s.skip_fmv, launcher_model_toggle_skip_fmv);
    if (m->rewind_offered) {
        checkbox_row(m, th, "Rewind", "##rewind_enabled", s.rewind_enabled, launcher_model_toggle_rewind_enabled,
                     "Preview earlier moments and continue from one (F8, or Select+R3).\nTurning rewind off clears the "
                     "stored history.");
        ImGui::BeginDisabled(!m->settings.rewind_enabled);
        settings_cycle_row("Rewind buffer", th, m, launcher_model_cycle_rewind_depth, launcher_model_rewind_depth_label);
        tip("How many local rewind snapshots to keep (50 / 100 / 150 / 200).\nKeeping more history uses more "
            "memory.\nTakes effect on the next launch.");
        settings_cycle_row("Rewind interval", th, m, launcher_model_cycle_rewind_interval,
                           launcher_model_rewind_interval_label);
        tip("Frames between rewind snapshots (1 / 4 / 8 / 12 / 15 / 30).\nSmaller intervals give finer control when "
            "choosing a moment.\nTakes effect on the next launch.");
        ImGui::EndDisabled();
    }
    if (m->run_ahead_offered) run_ahead_row(m, th);
    if (m->hdpack_offered) hd_pack_short(m, th);
}

}  // namespace

std::string hd_pack_short_name(const char* path) {
    std::string p = path ? path : "";
    // The last separator that has something after it.
    for (size_t i = p.size(); i-- > 0;)
        if ((p[i] == '/' || p[i] == '\\') && i + 1 < p.size()) return p.substr(i + 1);
    return p;
}

bool video_card_grows(const LauncherModel* m) {
    return full_set_offered(m) || m->aspect_mask != 0 || (m->view_mode_labels && m->view_mode_count > 0) ||
           m->shader_offered || m->filter_offered || m->affine_offered || m->frame_blend_offered || m->vsync_offered ||
           m->run_ahead_offered || m->integer_scale_offered || m->hdpack_offered ||
           (m->display_layout_labels && m->display_layout_count > 0);
}

void panel_video_draw(LauncherModel* m, const LauncherTheme* th) {
    const bool fill = g_settings_two_columns && !video_card_grows(m);
    const ImGuiChildFlags flags = ImGuiChildFlags_Borders | (fill ? 0 : ImGuiChildFlags_AutoResizeY);
    if (ImGui::BeginChild("disp", ImVec2(-1, 0), flags, fill ? ImGuiWindowFlags_NoScrollbar : 0))
        draw_display_controls(m, th);
    ImGui::EndChild();
}

void draw_display_controls(LauncherModel* m, const LauncherTheme* th) {
    eyebrow_tracked(tr("DISPLAY"));
    if (full_set_offered(m))
        full_set(m, th);
    else
        short_set(m, th);
}

void draw_render_pipeline_controls(LauncherModel* m, const LauncherTheme* th) {
    if (!launcher_model_render_pipeline_offered(m)) return;
    DidezoLauncherCSettings& s = m->settings;
    if (settings_checkbox_row("Render thread", th, "##render_thread", s.render_thread != 0))
        s.render_thread = s.render_thread ? 0 : 1;
    tip("Draws on a separate thread so the game keeps running while a frame renders.\nTurn off if you see stutter or "
        "glitches. Applies at next launch.");
    ImGui::BeginDisabled(!launcher_model_render_pipeline_children_enabled(cm(m)));
    if (settings_checkbox_row("Present thread", th, "##present_thread", s.present_thread != 0))
        s.present_thread = s.present_thread ? 0 : 1;
    tip("Shows finished frames from another thread so waiting for the display never stalls drawing.\nNeeds Render "
        "thread. Applies at next launch.");
    if (!m->frame_generation_hidden) {
        if (settings_checkbox_row("Smooth motion", th, "##frame_generation", s.frame_generation != 0))
            s.frame_generation = s.frame_generation ? 0 : 1;
        tip("Adds extra in-between frames up to your display's refresh rate, made from the camera.\nAdds up to one "
            "frame of delay. Needs Render thread. Applies at next launch.");
    }
    ImGui::EndDisabled();
}

void row_fullscreen(LauncherModel* m, const LauncherTheme* th) {
    static const char* const kNames[3] = {"Off", "Borderless", "Exclusive"};
    float widest = 0;
    for (const char* n : kNames) widest = std::max(widest, ImGui::CalcTextSize(tr(n)).x);
    const float w = settings_fit_w("Fullscreen", th, widest, true);
    row_label_right("Fullscreen", th, w);
    ImGui::SetNextItemWidth(w);
    if (ImGui::BeginCombo("##fullscreen", tr(launcher_model_fullscreen_label(m)))) {
        for (int i = 0; i < 3; ++i)
            if (ImGui::Selectable(tr(kNames[i]), m->settings.fullscreen == i)) launcher_model_set_fullscreen(m, i);
        ImGui::EndCombo();
    }
}

void draw_aspect_row(LauncherModel* m, const LauncherTheme* th) {
    const char* label = nonempty(m->aspect_title) ? m->aspect_title : "Aspect ratio";
    float widest = 0;
    launcher_model_each_cycle_label(m, launcher_model_cycle_aspect, launcher_model_aspect_label, settings_measure_label,
                                    &widest);
    const float w = settings_fit_w(label, th, widest, false);
    const float tag = m->aspect_experimental ? ImGui::CalcTextSize(tr("EXPERIMENTAL")).x + 8 : 0.0f;
    row_label_right(label, th, w + tag);
    ImGui::PushID("aspect_ratio");
    if (ImGui::Button(tr(launcher_model_aspect_label(m)), ImVec2(w, 30))) launcher_model_cycle_aspect(m);
    ImGui::PopID();
    if (m->aspect_experimental) {
        ImGui::SameLine(0, 8);
        ImGui::AlignTextToFramePadding();
        const ImVec4 warn = th ? ImVec4(th->warn[0], th->warn[1], th->warn[2], th->warn[3])
                               : ImGui::GetStyleColorVec4(ImGuiCol_Text);
        ImGui::PushStyleColor(ImGuiCol_Text, warn);
        ImGui::TextUnformatted(tr("EXPERIMENTAL"));
        ImGui::PopStyleColor();
    }
    if (nonempty(m->aspect_tooltip)) tip(m->aspect_tooltip);
}

bool draw_vsync_overridden_row(LauncherModel* m, const LauncherTheme* th) {
    const char* by = launcher_model_vsync_forced_off_by(m);
    if (!by) return false;
    const float w = vsync_width(m, th);
    row_label_right("VSync", th, w);
    ImGui::SetNextItemWidth(w);
    ImGui::BeginDisabled();
    if (ImGui::BeginCombo("##vsync_overridden", tr("Off"))) ImGui::EndCombo();
    ImGui::EndDisabled();
    char line[320];
    std::snprintf(line, sizeof line, "%s %s", tr("Off while this mod is on:"), by);
    wrapped_muted(th, line);
    return true;
}
