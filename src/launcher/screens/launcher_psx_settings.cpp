#include "launcher/screens/launcher_psx_settings.h"

#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "launcher/launcher_c_api.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_model_settings.h"
#include "launcher/launcher_model_setup.h"
#include "launcher/screens/launcher_audio_card.h"
#include "launcher/screens/launcher_display_card.h"
#include "launcher/screens/launcher_hotkeys_panel.h"
#include "launcher/screens/launcher_mod_features.h"
#include "launcher/screens/launcher_mod_options.h"
#include "launcher/screens/launcher_panels.h"
#include "launcher/screens/launcher_screen_text.h"
#include "launcher/screens/launcher_screens.h"
#include "launcher/screens/launcher_settings_rows.h"
#include "launcher/screens/launcher_system_cards.h"
#include "launcher/screens/launcher_widgets.h"

namespace {

using Feature = DidezoLauncherCModFeature;
using Option = DidezoLauncherCModOption;
using Choice = DidezoLauncherCModChoice;

constexpr const char* kRuntime = "psx.runtime.settings";
constexpr const char* kIr = "psx.enhancement.internal-resolution";
constexpr const char* kFilter = "psx.enhancement.image-filtering";
constexpr const char* kPgxp = "psx.enhancement.pgxp";
constexpr const char* kCrt = "psx.enhancement.crt-filter";
constexpr const char* kAudio = "psx.enhancement.enhanced-audio";
constexpr const char* kRewind = "psx.feature.rewind";
constexpr float kWide = 760;

struct PresetRow {
    const char* package;
    const char* feature;
    const char* option;
    const char* faithful;
    const char* best;
};
constexpr PresetRow kPsxPreset[15] = {
    {kIr, "internal-resolution", "resolution", "1x", "4x"},
    {kFilter, "image-filtering", "smoothing", "sharp", "smooth"},
    {kFilter, "image-filtering", "texture_filtering", "nearest", "bilinear"},
    {kFilter, "image-filtering", "fmv_filtering", "nearest", "bicubic"},
    {kRuntime, "display", "video.geometry_correction", "false", "true"},
    {kRuntime, "display", "video.perspective_texturing", "false", "true"},
    {kRuntime, "display", "video.antialiasing_mode", "off", "fxaa_hq"},
    {kRuntime, "display", "video.dithering", "on", "fine"},
    {kRuntime, "display", "video.texture_lod", "off", "mipmap"},
    {kRuntime, "display", "video.anisotropic_filtering", "1", "16"},
    {kRuntime, "display", "video.fmv_chroma_smoothing", "false", "true"},
    {kRuntime, "display", "video.accurate_blending", "true", "true"},
    {kRuntime, "display", "video.bloom", "0", "0"},
    {kRuntime, "display", "video.post_shader", "", ""},
    {kRuntime, "display", "video.supersample", "1", "1"},
};
// The features the presets switch: on, on, off, off.
constexpr const char* kPresetFeatures[4][2] = {
    {kIr, "internal-resolution"}, {kFilter, "image-filtering"}, {kPgxp, "pgxp"}, {kCrt, "crt-filter"}};

int s_last_display_tab_frame = -100;

using rui::tr;
bool starts(const char* s, const char* p) { return std::strncmp(s, p, std::strlen(p)) == 0; }
bool eq(const char* a, const char* b) { return std::strcmp(a, b) == 0; }

const DidezoLauncherCModProvider* prov(const LauncherModel* m) { return m ? m->mod_provider : nullptr; }
bool can_change(const LauncherModel* m) { return launcher_model_can_open_mods(m); }

// A feature by package and, when given, identifier; the first of the package otherwise.
bool find_feature(const LauncherModel* m, const char* package, const char* id, Feature* out) {
    const DidezoLauncherCModProvider* p = prov(m);
    if (!p || !p->feature_count || !p->feature_get) return false;
    const int n = p->feature_count(p->context);
    for (int i = 0; i < n; ++i) {
        Feature f{};
        if (!p->feature_get(p->context, i, &f)) continue;
        if (!eq(f.package_id, package) || (id && !eq(f.id, id))) continue;
        *out = f;
        return true;
    }
    return false;
}

bool option_at(const LauncherModel* m, const Feature& f, int i, Option* out) {
    const DidezoLauncherCModProvider* p = prov(m);
    *out = Option{};
    return p && p->feature_option_get && p->feature_option_get(p->context, f.package_id, f.id, i, out) != 0;
}

bool find_option(const LauncherModel* m, const Feature& f, const char* id, Option* out) {
    for (int i = 0; i < f.option_count; ++i)
        if (option_at(m, f, i, out) && eq(out->id, id)) return true;
    return false;
}

bool choice_at(const LauncherModel* m, const Feature& f, const Option& o, int i, Choice* out) {
    const DidezoLauncherCModProvider* p = prov(m);
    *out = Choice{};
    return p && p->feature_choice_get && p->feature_choice_get(p->context, f.package_id, f.id, o.id, i, out) != 0;
}

bool has_choice(const LauncherModel* m, const Feature& f, const Option& o, const char* value) {
    Choice c;
    for (int i = 0; i < o.choice_count; ++i)
        if (choice_at(m, f, o, i, &c) && eq(c.value, value)) return true;
    return false;
}

bool set_option(LauncherModel* m, const Feature& f, const char* option, const char* value) {
    const DidezoLauncherCModProvider* p = prov(m);
    return p && p->feature_set_option && p->feature_set_option(p->context, f.package_id, f.id, option, value) != 0;
}

bool enable_feature(LauncherModel* m, const char* package, const char* id, bool on) {
    const DidezoLauncherCModProvider* p = prov(m);
    return p && p->feature_enable && p->feature_enable(p->context, package, id, on ? 1 : 0) != 0;
}

bool feature_listed(const LauncherModel* m, const char* package, const char* id) {
    Feature f;
    return find_feature(m, package, id, &f);
}

bool feature_enabled(const LauncherModel* m, const char* package, const char* id) {
    Feature f;
    return find_feature(m, package, id, &f) && f.enabled;
}

// ---- cards ---------------------------------------------------------------

// `heading` null: the rows draw their own.
bool begin_card(const char* id, const LauncherTheme* th, const char* heading) {
    ImGui::PushID(id);
    if (th) ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(th->card[0], th->card[1], th->card[2], th->card[3]));
    const bool open = ImGui::BeginChild(id, ImVec2(-1, 0), ImGuiChildFlags_Border | ImGuiChildFlags_AutoResizeY);
    if (open && heading) eyebrow_tracked(tr(heading));
    return open;
}
void end_card(const LauncherTheme* th) {
    ImGui::EndChild();
    if (th) ImGui::PopStyleColor();
    ImGui::PopID();
}

void psx_switch_row(LauncherModel* m, const LauncherTheme* th, const char* label, const Feature& f) {
    row_label_right(label, th, ImGui::GetFrameHeight());
    if (g_psx_compact_settings) {
        const float right = ImGui::GetWindowContentRegionMax().x;
        if (right > ImGui::GetFrameHeight()) ImGui::SetCursorPosX(right - ImGui::GetFrameHeight());
    }
    bool on = f.enabled != 0;
    if (ImGui::Checkbox("##switch", &on)) change_mod_feature(m, f, on);
    if (f.has_diagnostic && f.diagnostic[0] && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
        rui_item_tooltip_now(f.diagnostic);
}

void draw_option(LauncherModel* m, const Feature& f, Option& o) {
    if (eq(o.id, "video.fast_boot")) std::snprintf(o.label, sizeof o.label, "%s", "Skip BIOS");
    draw_mod_feature_option(m, f, o);
}

void psx_runtime_rows(LauncherModel* m, const char* feature, const char* group, bool advanced) {
    psx_runtime_option_rows(m, feature, [&](const Option& o) {
        return eq(psx_option_group(o.id), group) && psx_option_advanced(o.id) == advanced;
    });
}

void psx_advanced_section(LauncherModel* m, const char* feature, const char* group) {
    Feature f;
    if (!find_feature(m, kRuntime, feature, &f)) return;
    int count = 0;
    Option o;
    for (int i = 0; i < f.option_count; ++i)
        if (option_at(m, f, i, &o) && eq(psx_option_group(o.id), group) && psx_option_advanced(o.id)) ++count;
    if (count == 0) return;
    ImGui::Dummy(ImVec2(0, 4));
    ImGui::PushID(group);
    if (ImGui::CollapsingHeader(tr("Advanced"))) psx_runtime_rows(m, feature, group, true);
    ImGui::PopID();
}

// `skip`: an option another row of the card already stands for.
void feature_options(LauncherModel* m, const Feature& f, bool enabled, const char* skip = nullptr) {
    ImGui::BeginDisabled(!enabled);
    Option o;
    for (int i = 0; i < f.option_count; ++i)
        if (option_at(m, f, i, &o) && !(skip && std::strcmp(o.id, skip) == 0)) draw_option(m, f, o);
    ImGui::EndDisabled();
}

void psx_feature_card(LauncherModel* m, const LauncherTheme* th, const char* heading, const char* package) {
    Feature f;
    const DidezoLauncherCModProvider* p = prov(m);
    if (!p || !p->feature_option_get || !find_feature(m, package, nullptr, &f)) return;
    if (begin_card(package, th, heading)) {
        ImGui::BeginDisabled(!can_change(m));
        psx_switch_row(m, th, "Enabled", f);
        feature_options(m, f, f.enabled != 0);
        ImGui::EndDisabled();
        if (f.has_diagnostic && f.diagnostic[0]) rui_text_wrapped(th ? th->text_muted : nullptr, f.diagnostic);
    }
    end_card(th);
}

void psx_ir_switch_on(LauncherModel* m, Feature& f) {
    if (f.enabled || !prov(m) || !prov(m)->feature_set_option || !can_change(m)) return;
    if (!set_option(m, f, "resolution", "1x")) {
        mod_note_error(m);
        return;
    }
    change_mod_feature(m, f, true);
    f.enabled = 1;
}

const char* ir_height(const char* id) {
    static const char* const kHeights[6][2] = {{"3x", "720p"}, {"5x", "1080p"}, {"6x", "1440p"},
                                               {"9x", "4K"},   {"12x", "5K"},   {"18x", "8K"}};
    for (const auto& h : kHeights)
        if (eq(h[0], id)) return h[1];
    return nullptr;
}

bool named_height(const char* id) {
    static const char* const kNamed[] = {"native", "720p", "1080p", "1440p", "4k", "5k", "8k"};
    for (const char* n : kNamed)
        if (eq(n, id)) return true;
    return false;
}

void combo_tip(const char* text) {
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled | ImGuiHoveredFlags_DelayNormal))
        rui_item_tooltip(tr(text));
}

void ir_choice_row(LauncherModel* m, const LauncherTheme* th, const Feature& f, const Option& o) {
    char preview[160];
    std::snprintf(preview, sizeof preview, "%s", o.value);
    float widest = 0;
    Choice c;
    char text[160];
    for (int i = 0; i < o.choice_count; ++i) {
        if (!choice_at(m, f, o, i, &c)) continue;
        psx_ir_choice_text(c, text, sizeof text);
        widest = std::max(widest, ImGui::CalcTextSize(text).x);
        if (eq(c.value, o.value)) std::snprintf(preview, sizeof preview, "%s", text);
    }
    const bool enabled = can_change(m) && !o.disabled;
    ImGui::BeginDisabled(!enabled);
    const float w = settings_fit_w("Internal resolution", th, widest, true);
    row_label_right("Internal resolution", th, w);
    ImGui::SetNextItemWidth(w);
    ImGui::PushID("psx_internal_resolution");
    if (rui_begin_combo("##choice", preview)) {
        for (int i = 0; i < o.choice_count; ++i) {
            if (!choice_at(m, f, o, i, &c)) continue;
            const bool current = eq(c.value, o.value);
            if (named_height(c.value) && !current) continue;
            psx_ir_choice_text(c, text, sizeof text);
            ImGui::PushID(i);
            if (ImGui::Selectable(text, current) && enabled && !current && !set_option(m, f, o.id, c.value))
                mod_note_error(m);
            if (current) ImGui::SetItemDefaultFocus();
            ImGui::PopID();
        }
        ImGui::EndCombo();
    }
    combo_tip(
        "The scale the 3D picture is drawn at before it is fitted to the screen.\nGame default and 1x draw at the "
        "PlayStation's own resolution.\nThe names in brackets are the screen height each scale reaches for a "
        "240-line game.\nHardware and memory limits may lower the scale.");
    ImGui::PopID();
    ImGui::EndDisabled();
}

void psx_package_option_row(LauncherModel* m, const LauncherTheme* th, const char* package, const char* option,
                            const char* label) {
    Feature f;
    Option o;
    if (!find_feature(m, package, nullptr, &f) || !find_option(m, f, option, &o)) return;
    const bool enabled = !o.disabled && f.enabled;
    ImGui::BeginDisabled(!enabled);
    const DidezoLauncherCModProvider* p = prov(m);
    if (o.kind == 1 && p->feature_choice_get && o.choice_count > 0) {
        Choice c;
        float widest = 0;
        const char* preview = o.value;
        static char s_preview[128];
        for (int i = 0; i < o.choice_count; ++i) {
            if (!choice_at(m, f, o, i, &c)) continue;
            const char* t = c.label[0] ? c.label : c.value;
            widest = std::max(widest, ImGui::CalcTextSize(t).x);
            if (eq(c.value, o.value)) {
                std::snprintf(s_preview, sizeof s_preview, "%s", t);
                preview = s_preview;
            }
        }
        const float w = settings_fit_w(label, th, widest, true);
        row_label_right(label, th, w);
        ImGui::SetNextItemWidth(w);
        ImGui::PushID(option);
        if (rui_begin_combo("##choice", preview)) {
            for (int i = 0; i < o.choice_count; ++i) {
                if (!choice_at(m, f, o, i, &c)) continue;
                const bool current = eq(c.value, o.value);
                ImGui::PushID(i);
                if (ImGui::Selectable(tr(c.label[0] ? c.label : c.value), current) && enabled &&
                    !set_option(m, f, o.id, c.value))
                    mod_note_error(m);
                if (current) ImGui::SetItemDefaultFocus();
                ImGui::PopID();
            }
            ImGui::EndCombo();
        }
        ImGui::PopID();
    } else {
        std::snprintf(o.label, sizeof o.label, "%s", label);
        draw_mod_feature_option(m, f, o);
    }
    ImGui::EndDisabled();
}

void fixed_combo(const char* scope, const char* combo_id, const char* label, const LauncherTheme* th, const char* const* names,
                 const int* values, int count, const char* preview, void (*set)(LauncherModel*, int),
                 LauncherModel* m, const char* tip) {
    float widest = 0;
    for (int i = 0; i < count; ++i) widest = std::max(widest, ImGui::CalcTextSize(tr(names[i])).x);
    const float w = settings_fit_w(label, th, widest, true);
    row_label_right(label, th, w);
    ImGui::SetNextItemWidth(w);
    ImGui::PushID(scope);
    if (rui_begin_combo(combo_id, tr(preview))) {
        for (int i = 0; i < count; ++i)
            if (ImGui::Selectable(tr(names[i]), eq(names[i], preview))) set(m, values[i]);
        ImGui::EndCombo();
    }
    combo_tip(tip);
    ImGui::PopID();
}

void renderer_row(LauncherModel* m, const LauncherTheme* th) {
    const int n = launcher_model_renderer_count(m);
    float widest = 0;
    for (int i = 0; i < n; ++i) widest = std::max(widest, ImGui::CalcTextSize(launcher_model_renderer_label_at(m, i)).x);
    // The combo is as wide as the row made room for, not the window's item width.
    const float w = settings_fit_w("Renderer", th, widest, true);
    row_label_right("Renderer", th, w);
    ImGui::SetNextItemWidth(w);
    if (rui_begin_combo("##renderer", launcher_model_renderer_label(m))) {
        for (int i = 0; i < n; ++i)
            if (ImGui::Selectable(launcher_model_renderer_label_at(m, i), m->settings.renderer == i))
                launcher_model_set_renderer(m, i);
        ImGui::EndCombo();
    }
    const char* note = launcher_model_renderer_note(m);
    if (note && *note) rui_text_wrapped(th ? th->text_muted : nullptr, note);
}

void psx_display_card(LauncherModel* m, const LauncherTheme* th) {
    if (begin_card("Display", th, "DISPLAY")) {
        if (launcher_model_renderer_offered(m)) renderer_row(m, th);
        static const char* const kModes[3] = {"Exclusive", "Borderless", "Windowed"};
        static const int kModeValues[3] = {2, 1, 0};
        const int fs = m->settings.fullscreen;
        fixed_combo("psx_display_mode", "##mode", "Display Mode", th, kModes, kModeValues, 3,
                    fs == 2 ? "Exclusive" : fs == 1 ? "Borderless" : "Windowed", launcher_model_set_fullscreen, m,
                    "How the game fills your screen.\nExclusive: a dedicated full-screen mode, lowest "
                    "latency.\nBorderless: full-screen in a borderless window, fast to alt-tab.\nWindowed: a "
                    "resizable window at the size you choose.");
        draw_aspect_row(m, th);
        if (m->window_size_offered) {
            ImGui::BeginDisabled(m->settings.fullscreen != 0);
            settings_cycle_row("Window size", th, m, launcher_model_cycle_window_size,
                               launcher_model_window_size_label);
            ImGui::EndDisabled();
            if (m->settings.fullscreen != 0 && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
                rui_item_tooltip(tr("Only used in Windowed mode."));
        }
        Feature f;
        Option o;
        const DidezoLauncherCModProvider* p = prov(m);
        if (p && p->feature_option_get && p->feature_choice_get && find_feature(m, kIr, nullptr, &f)) {
            psx_ir_switch_on(m, f);
            if (find_option(m, f, "resolution", &o) && o.kind == 1 && o.choice_count > 0)
                ir_choice_row(m, th, f, o);
            else
                psx_package_option_row(m, th, kIr, "resolution", "Internal resolution");
        }
        if (m->vsync_offered && !draw_vsync_overridden_row(m, th)) {
            // VRR is listed only when offered: the model refuses it otherwise.
            static const char* const kSync[4] = {"Off", "On", "Adaptive", "VRR"};
            static const int kSyncValues[4] = {2, 1, 3, 4};
            fixed_combo("psx_vsync", "##vsync", "VSync", th, kSync, kSyncValues, m->vrr_offered ? 4 : 3,
                        launcher_model_vsync_label(m), launcher_model_set_vsync, m,
                        "On: the swap waits for the panel \xE2\x80\x94 no tearing.\nOff: swap immediately \xE2\x80\x94 "
                        "lowest display latency, may tear.\nAdaptive: vsync while the game keeps up, immediate when "
                        "it drops.\nVRR: hand pacing to a variable-refresh display.");
        }
        if (ImGui::CollapsingHeader(tr("Advanced"))) {
            const DidezoLauncherCSettings& s = m->settings;
            if (m->frame_interp_offered && s.renderer != 0) {
                if (settings_checkbox_row("Frame interpolation", th, "##fi", s.frame_interp != 0))
                    launcher_model_toggle_frame_interp(m);
                if (s.frame_interp)
                    settings_cycle_row("Presentation target", th, m, launcher_model_cycle_interp_fps,
                                       launcher_model_interp_fps_label);
            }
            if (m->skip_fmv_offered && settings_checkbox_row("Skip FMVs", th, "##skipfmv", s.skip_fmv != 0))
                launcher_model_toggle_skip_fmv(m);
        }
    }
    end_card(th);
}

void psx_image_quality_card(LauncherModel* m, const LauncherTheme* th) {
    Feature f;
    const bool have = find_feature(m, kFilter, nullptr, &f);
    if (have && !f.enabled) {
        change_mod_feature(m, f, true);
        find_feature(m, kFilter, nullptr, &f);
    }
    if (begin_card("Image Quality", th, "IMAGE QUALITY")) {
        // The settings file's dithering row below is the one start-up and
        // the in-game menu use; the filter's own would be a second
        // "Dithering".
        if (have) feature_options(m, f, f.enabled && can_change(m), "dithering");
        psx_runtime_rows(m, "display", "Image", false);
        psx_advanced_section(m, "display", "Image");
    }
    end_card(th);
}

void psx_pgxp_card(LauncherModel* m, const LauncherTheme* th) {
    Feature f;
    if (find_feature(m, kIr, nullptr, &f)) {
        psx_ir_switch_on(m, f);
        if (begin_card("Dynamic resolution", th, "DYNAMIC RESOLUTION")) {
            ImGui::BeginDisabled(!can_change(m));
            psx_package_option_row(m, th, kIr, "dynamic_resolution", "Dynamic resolution");
            psx_package_option_row(m, th, kIr, "minimum", "Lowest resolution");
            psx_package_option_row(m, th, kIr, "supersample", "Supersample factor");
            ImGui::EndDisabled();
        }
        end_card(th);
        ImGui::Dummy(ImVec2(0, th ? th->space_m : 8));
    }
    if (begin_card("PGXP", th, "PGXP")) {
        psx_runtime_rows(m, "display", "Display", false);
        psx_advanced_section(m, "display", "Display");
    }
    end_card(th);
}

void psx_pgxp_cpu_card(LauncherModel* m, const LauncherTheme* th) {
    psx_feature_card(m, th, "PGXP CPU / CULLING", kPgxp);
}

void psx_presentation_card(LauncherModel* m, const LauncherTheme* th) {
    if (begin_card("Presentation", th, "PRESENTATION")) {
        psx_runtime_rows(m, "display", "Effects", false);
        psx_advanced_section(m, "display", "Effects");
    }
    end_card(th);
}

void psx_crt_card(LauncherModel* m, const LauncherTheme* th) {
    Feature f;
    if (!find_feature(m, kCrt, nullptr, &f)) return;
    if (begin_card("CRT Filter", th, "CRT FILTER")) {
        ImGui::BeginDisabled(!can_change(m));
        psx_switch_row(m, th, "Enabled", f);
        ImGui::EndDisabled();
        feature_options(m, f, f.enabled != 0);
    }
    end_card(th);
}

using CardFn = void (*)(LauncherModel*, const LauncherTheme*);

void psx_card_row(const char* id, LauncherModel* m, const LauncherTheme* th, CardFn left, CardFn right) {
    const float gap = th ? th->space_m : 8;
    const float avail = ImGui::GetContentRegionAvail().x;
    if (!right) {
        left(m, th);
    } else if (avail < kWide) {
        left(m, th);
        ImGui::Dummy(ImVec2(0, gap));
        right(m, th);
    } else {
        const float w = (avail - gap) / 2;
        char name[64];
        ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
        std::snprintf(name, sizeof name, "%s_l", id);
        if (ImGui::BeginChild(name, ImVec2(w, 0), ImGuiChildFlags_AutoResizeY)) left(m, th);
        ImGui::EndChild();
        ImGui::SameLine(0, gap);
        std::snprintf(name, sizeof name, "%s_r", id);
        if (ImGui::BeginChild(name, ImVec2(w, 0), ImGuiChildFlags_AutoResizeY)) right(m, th);
        ImGui::EndChild();
        ImGui::PopStyleColor();
    }
}

bool input_offered(const LauncherModel* m) {
    const LauncherPanel* p = launcher_panel_find("input");
    return p && launcher_panel_available(p, m);
}

void system_card(LauncherModel* m, const LauncherTheme* th) {
    if (begin_card("System", th, nullptr)) {
        draw_system_controls(m, th);
        psx_runtime_rows(m, "general", "System", false);
        psx_advanced_section(m, "general", "System");
    }
    end_card(th);
}

void audio_card(LauncherModel* m, const LauncherTheme* th) {
    if (begin_card("Audio", th, nullptr)) {
        draw_audio_controls(m, th);
        psx_runtime_rows(m, "general", "Audio", false);
        Feature f;
        const DidezoLauncherCModProvider* p = prov(m);
        if (p && p->feature_enable && find_feature(m, kAudio, nullptr, &f)) {
            ImGui::PushID(kAudio);
            ImGui::BeginDisabled(!can_change(m));
            psx_switch_row(m, th, "Enhanced Audio", f);
            ImGui::EndDisabled();
            ImGui::PopID();
        }
        psx_advanced_section(m, "general", "Audio");
    }
    end_card(th);
}

void general_page(LauncherModel* m, const LauncherTheme* th) {
    const bool input = input_offered(m);
    const int cols = psx_general_columns(ImGui::GetContentRegionAvail().x, input);
    if (!ImGui::BeginTable("psx_general_groups", cols, ImGuiTableFlags_SizingStretchSame)) return;
    ImGui::TableNextColumn();
    system_card(m, th);
    ImGui::TableNextColumn();
    audio_card(m, th);
    ImGui::TableNextColumn();
    psx_feature_card(m, th, "REWIND", kRewind);
    if (input) {
        ImGui::TableNextColumn();
        if (begin_card("Input card", th, nullptr)) draw_input_controls(m, th);
        end_card(th);
    }
    ImGui::EndTable();
}

void display_page(LauncherModel* m, const LauncherTheme* th) {
    const int frame = ImGui::GetFrameCount();
    const bool reenter = s_last_display_tab_frame + 1 != frame;
    s_last_display_tab_frame = frame;
    const bool available = psx_preset_available(m);
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(tr("Picture preset"));
    ImGui::SameLine();
    ImGui::BeginDisabled();
    ImGui::TextUnformatted(tr(psx_current_preset(m)));
    ImGui::EndDisabled();
    ImGui::SameLine();
    ImGui::BeginDisabled(!available);
    if (ImGui::Button(tr("Faithful"))) psx_apply_preset(m, false);
    ImGui::SameLine();
    if (ImGui::Button(tr("Best"))) psx_apply_preset(m, true);
    ImGui::EndDisabled();
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
        rui_item_tooltip_now(
            tr("Faithful: native resolution, 4:3, original geometry, nearest filtering and PS1 dithering.\nBest: 4x "
               "resolution, corrected geometry/textures and higher-quality filtering. More GPU work; hardware may "
               "limit resolution.\nBoth use 4:3 and keep original game timing and motion. Audio, bindings, cards "
               "and game-specific tuning are retained. Applies next launch; explicit command-line and environment "
               "overrides still win."),
            360);
    ImGui::Spacing();
    g_psx_compact_settings = true;
    if (ImGui::BeginTabBar("PSX display tabs")) {
        if (ImGui::BeginTabItem(tr("Display"), nullptr, reenter ? ImGuiTabItemFlags_SetSelected : 0)) {
            psx_card_row("psxdisp", m, th, psx_display_card, psx_image_quality_card);
            ImGui::EndTabItem();
        }
        if (ImGui::BeginTabItem(tr("PGXP"))) {
            psx_card_row("psxpgxp", m, th, psx_pgxp_card, psx_pgxp_cpu_card);
            ImGui::EndTabItem();
        }
        if (ImGui::BeginTabItem(tr("Presentation"))) {
            psx_card_row("psxpres", m, th, psx_presentation_card, psx_crt_card);
            ImGui::EndTabItem();
        }
        ImGui::EndTabBar();
    }
    g_psx_compact_settings = false;
}

}  // namespace

void psx_runtime_option_rows(LauncherModel* m, const char* feature,
                             const std::function<bool(const DidezoLauncherCModOption&)>& keep) {
    Feature f;
    if (!find_feature(m, kRuntime, feature, &f)) return;
    ImGui::PushID(f.package_id);
    ImGui::PushID(f.id);
    ImGui::BeginDisabled(!can_change(m));
    Option o;
    for (int i = 0; i < f.option_count; ++i)
        if (option_at(m, f, i, &o) && keep(o)) draw_option(m, f, o);
    ImGui::EndDisabled();
    ImGui::PopID();
    ImGui::PopID();
}

void psx_ir_choice_text(const DidezoLauncherCModChoice& c, char* out, size_t size) {
    const char* text = c.label[0] ? c.label : c.value;
    const char* height = ir_height(c.value);
    if (height)
        std::snprintf(out, size, "%s (%s)", text, height);
    else
        std::snprintf(out, size, "%s", text);
}

const char* psx_option_group(const char* id) {
    if (!id) return "Effects";
    if (starts(id, "audio.")) return "Audio";
    if (starts(id, "controller.")) return "Input";
    if (eq(id, "video.geometry_correction") || eq(id, "video.perspective_texturing")) return "Picture";
    if (starts(id, "video.pgxp_")) return "Display";
    if (eq(id, "video.fast_boot") || eq(id, "video.bios_hle") || eq(id, "video.low_latency_input") ||
        starts(id, "runtime.") || starts(id, "memcard."))
        return "System";
    static const char* const kImage[] = {"video.fov_scale",           "video.texture_lod",
                                         "video.anisotropic_filtering", "video.fmv_chroma_smoothing",
                                         "video.accurate_blending",    "video.dithering"};
    for (const char* s : kImage)
        if (eq(id, s)) return "Image";
    return "Effects";
}

bool psx_option_advanced(const char* id) {
    static const char* const kAdvanced[] = {"video.bios_hle",          "runtime.bios_hle_keep_intro",
                                            "video.low_latency_input", "video.fov_scale",
                                            "video.texture_lod",       "video.anisotropic_filtering",
                                            "video.fmv_chroma_smoothing", "video.accurate_blending"};
    for (const char* s : kAdvanced)
        if (id && eq(id, s)) return true;
    return false;
}

int psx_general_columns(float avail, bool input) {
    if (avail >= 1180) return input ? 4 : 3;
    return avail >= kWide ? 2 : 1;
}

bool psx_preset_available(const LauncherModel* m) {
    const DidezoLauncherCModProvider* p = prov(m);
    if (!p || !p->feature_option_get || !p->feature_set_option || !p->feature_enable || !can_change(m)) return false;
    if (!m->renderer_choice_offered || !m->frame_interp_offered) return false;
    for (const PresetRow& r : kPsxPreset) {
        Feature f;
        Option o;
        if (!find_feature(m, r.package, r.feature, &f) || !find_option(m, f, r.option, &o) || o.disabled) return false;
        if (o.kind == 1 && (!p->feature_choice_get || o.choice_count < 1 || !has_choice(m, f, o, r.faithful) ||
                            !has_choice(m, f, o, r.best)))
            return false;
    }
    for (const auto& pf : kPresetFeatures)
        if (!feature_listed(m, pf[0], pf[1])) return false;
    return true;
}

const char* psx_current_preset(const LauncherModel* m) {
    const DidezoLauncherCSettings& s = m->settings;
    if (!psx_preset_available(m) || s.renderer != 1 || s.aspect != 0 || s.widescreen || s.frame_interp ||
        s.frame_generation)
        return "Custom";
    if (!feature_enabled(m, kIr, "internal-resolution") || !feature_enabled(m, kFilter, "image-filtering") ||
        feature_enabled(m, kPgxp, "pgxp") || feature_enabled(m, kCrt, "crt-filter"))
        return "Custom";
    bool faithful = true, best = true;
    for (const PresetRow& r : kPsxPreset) {
        Feature f;
        Option o;
        if (!find_feature(m, r.package, r.feature, &f) || !find_option(m, f, r.option, &o)) continue;
        faithful = faithful && eq(o.value, r.faithful);
        best = best && eq(o.value, r.best);
    }
    return faithful ? "Faithful" : best ? "Best" : "Custom";
}

void psx_apply_preset(LauncherModel* m, bool best) {
    if (!psx_preset_available(m)) return;
    const DidezoLauncherCModProvider* p = prov(m);
    for (const PresetRow& r : kPsxPreset) {
        if (!p->feature_set_option(p->context, r.package, r.feature, r.option, best ? r.best : r.faithful)) {
            mod_note_error(m);
            return;
        }
    }
    for (int i = 0; i < 4; ++i) {
        if (!enable_feature(m, kPresetFeatures[i][0], kPresetFeatures[i][1], i < 2)) {
            mod_note_error(m);
            return;
        }
    }
    launcher_model_set_renderer(m, 1);
    DidezoLauncherCSettings& s = m->settings;
    s.aspect = 0;
    s.widescreen = 0;
    s.frame_interp = 0;
    s.frame_generation = 0;
    if ((m->bios_verify || m->bios_verify_ctx) && m->bios_applies) launcher_model_refresh_bios_status(m);
}

void draw_psx_settings_page(LauncherModel* m, const LauncherTheme* th, int page) {
    if (!m) return;
    if (page == 2) {
        panel_hotkeys_draw(m, th);
        return;
    }
    if (page == 0) {
        g_psx_compact_settings = true;
        general_page(m, th);
        g_psx_compact_settings = false;
        return;
    }
    display_page(m, th);
}
