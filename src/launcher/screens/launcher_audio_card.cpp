#include "launcher/screens/launcher_audio_card.h"

#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "launcher/launcher_c_api.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_model_console_options.h"
#include "launcher/launcher_model_players.h"
#include "launcher/launcher_model_settings.h"
#include "launcher/launcher_model_setup.h"
#include "launcher/screens/launcher_mod_features.h"
#include "launcher/screens/launcher_mod_options.h"
#include "launcher/screens/launcher_pickers.h"
#include "launcher/screens/launcher_screens.h"
#include "launcher/screens/launcher_settings_rows.h"
#include "launcher/screens/launcher_widgets.h"

namespace {

using rui::tr;
using rui::nonempty;
using rui::muted;
void tip_now(const char* text) {
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) rui_item_tooltip_now(tr(text));
}

// The PS1 runtime fixes its output rate; its profile has no rate row.
bool sample_rate_fixed(const LauncherModel* m) {
    return m->profile && m->profile->id && std::strcmp(m->profile->id, "psx") == 0;
}

bool centred_glyph_button(const char* scope, const char* glyph) {
    ImGui::PushID(scope);
    const bool clicked = centered_button("##btn", glyph, ImVec2(32, 30));
    ImGui::PopID();
    return clicked;
}

void volume_row(LauncherModel* m, const LauncherTheme* th) {
    const float full = 32 + 6 + 58 + 6 + 32;
    const float w = g_psx_compact_settings ? settings_fit_w("Volume", th, 0, true) : full;
    row_label_right("Volume", th, w);
    ImGui::PushID("vol");
    if (centred_glyph_button("minus", "-")) launcher_model_volume_delta(m, -5);
    ImGui::SameLine(0, 6);
    const float box = w > 0 && w - 64 - 12 > 58 ? w - 64 - 12 : 58;
    char text[16];
    std::snprintf(text, sizeof text, "%d%s", m->settings.volume, "%");
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const ImVec2 ts = ImGui::CalcTextSize(text);
    ImGui::Dummy(ImVec2(box, 30));
    ImGui::GetWindowDrawList()->AddText(ImVec2(at.x + (box - ts.x) * 0.5f, at.y + (30 - ts.y) * 0.5f),
                                        ImGui::GetColorU32(ImGuiCol_Text), text);
    ImGui::SameLine(0, 6);
    if (centred_glyph_button("plus", "+")) launcher_model_volume_delta(m, 5);
    tip_now("Adjust the game's output volume.");
    ImGui::PopID();
}

void device_row(LauncherModel* m, const LauncherTheme* th) {
    ImGui::AlignTextToFramePadding();
    ImGui::PushStyleColor(ImGuiCol_Text, muted(th));
    ImGui::TextUnformatted(tr("Output device"));
    ImGui::PopStyleColor();
    ImGui::SameLine(0, th ? th->space_m : 12.0f);
    ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x);
    if (ImGui::BeginCombo("##audiodev", tr(launcher_model_audio_device_label(m)))) {
        if (ImGui::Selectable(tr("(system default)"), m->settings.audio_device[0] == 0))
            launcher_model_set_audio_device(m, nullptr);
        for (int i = 0; i < m->audio_device_count; ++i) {
            const char* name = m->audio_devices[i];
            if (!nonempty(name)) continue;
            ImGui::PushID(i);
            if (ImGui::Selectable(name, std::strcmp(name, m->settings.audio_device) == 0))
                launcher_model_set_audio_device(m, name);
            ImGui::PopID();
        }
        ImGui::EndCombo();
    }
}

void msu1_row(LauncherModel* m, const LauncherTheme* th) {
    bool on = m->settings.msu1_enabled != 0;
    if (ImGui::Checkbox(tr("Enable MSU-1 music"), &on)) launcher_model_toggle_msu1(m);
    const char* prompt = m->msu1_data[0];  // the MSU-1 help text
    if (nonempty(prompt)) {
        ImGui::SameLine(0, 6);
        const ImVec4 accent = th ? ImVec4(th->accent[0], th->accent[1], th->accent[2], th->accent[3])
                                 : ImGui::GetStyleColorVec4(ImGuiCol_Text);
        ImGui::PushStyleColor(ImGuiCol_Text, accent);
        ImGui::TextUnformatted("(?)");
        ImGui::PopStyleColor();
        if (ImGui::IsItemHovered()) rui_item_tooltip_now(tr(prompt), 360);
    }
    ImGui::SameLine(0, 14);
    const float gap_s = th ? th->space_s : 6.0f;
    const char* dir = nonempty(m->settings.msu1_dir) ? m->settings.msu1_dir : tr("(not set)");
    char buf[512];
    ImGui::PushStyleColor(ImGuiCol_Text, muted(th));
    ImGui::TextUnformatted(
        elide_left(dir, std::max(ImGui::GetContentRegionAvail().x - 78 - gap_s, 50.0f), buf, sizeof buf));
    ImGui::PopStyleColor();
    ImGui::SameLine();
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(ImGui::GetContentRegionAvail().x - 78, 0.0f));
    if (ImGui::Button(tr("Browse"), ImVec2(78, 30)))
        ui_pick_folder(m, tr("Select MSU-1 music folder"), [m](const char* path) {
            if (path && *path) launcher_model_set_msu1_dir(m, path);
        });
}

bool is_audio_buffer_option(const DidezoLauncherCModOption& o) {
    return std::strcmp(o.id, "target_ms") == 0 && o.min == 20 && o.max == 180 && o.step == 5;
}

void audio_buffer_rows(LauncherModel* m, const LauncherTheme* th) {
    const DidezoLauncherCModProvider* mp = m->mod_provider;
    if (!mp || !mp->feature_count || !mp->feature_get || !mp->feature_option_get || !mp->feature_set_option) return;
    const int n = mp->feature_count(mp->context);
    for (int i = 0; i < n; ++i) {
        DidezoLauncherCModFeature f{};
        if (!mp->feature_get(mp->context, i, &f)) continue;
        if (std::strcmp(f.package_id, "psx.audio.low-latency") != 0 || std::strcmp(f.id, "low-latency-audio") != 0 ||
            !launcher_mod_feature_listed(mp, &f))
            continue;
        ImGui::PushID("audio_buffer_settings");
        ImGui::BeginDisabled(!f.enabled || !launcher_model_can_open_mods(m));
        for (int k = 0;; ++k) {
            DidezoLauncherCModOption o{};
            if (!mp->feature_option_get(mp->context, f.package_id, f.id, k, &o)) break;
            if (is_audio_buffer_option(o)) {
                row_label_right("Audio Buffer", th, 150);
                ImGui::BeginDisabled(o.disabled != 0);
                int v = std::atoi(o.value);
                ImGui::SetNextItemWidth(150);
                if (draw_audio_buffer_slider("target_ms", &v) && !o.disabled) {
                    char text[16];
                    std::snprintf(text, sizeof text, "%d", v);
                    if (!mp->feature_set_option(mp->context, f.package_id, f.id, "target_ms", text))
                        mod_note_error(m);
                }
                ImGui::EndDisabled();
            } else if (std::strcmp(o.id, "diagnostics") == 0) {
                draw_mod_feature_option(m, f, o);
            }
        }
        ImGui::TextDisabled("%s", tr("Applies at next game start."));
        ImGui::EndDisabled();
        ImGui::PopID();
        return;
    }
}

}  // namespace

int audio_buffer_position(int v) {
    if (v <= 19) return 0;
    if (v > 180) return 32;
    return (v - 20) / 5;
}

const char* audio_buffer_caption(int v) {
    if (v == 20) return "Experimental / Unstable";
    if (v < 70) return "Experimental";
    return v == 70 ? "Recommended" : "More reserve";
}

bool draw_audio_buffer_slider(const char* id, int* ms) {
    bool changed = false;
    ImGui::PushID(id);
    int pos = audio_buffer_position(*ms);
    char fmt[96];
    std::snprintf(fmt, sizeof fmt, "%d ms - %s", *ms, tr(audio_buffer_caption(*ms)));
    // The text is shown literally: a "%" in a translation must not format.
    std::string shown;
    for (const char* c = fmt; *c; ++c) {
        if (*c == '%') shown += '%';
        shown += *c;
    }
    if (ImGui::SliderInt("##slider", &pos, 0, 32, shown.c_str(),
                         ImGuiSliderFlags_AlwaysClamp | ImGuiSliderFlags_NoInput)) {
        *ms = pos * 5 + 20;
        changed = true;
    }
    tip_now("20-180 ms target in 5 ms steps. Next game start only. 70 ms: Recommended/default. Below 70 ms: "
            "Experimental; 20 ms: unstable. Above 70 ms: more buffer reserve. This is not measured speaker latency.");
    if (ImGui::SmallButton(tr("Reset to Defaults"))) {
        *ms = 70;
        changed = true;
    }
    tip_now("Reset Audio Buffer to 70 ms. Applies at the next game start; other settings are unchanged.");
    ImGui::PopID();
    return changed;
}

void panel_audio_draw(LauncherModel* m, const LauncherTheme* th) {
    const bool grows = m->audio_options_offered || m->language_count > 0 || m->audio_device_count > 0 ||
                       !g_settings_two_columns;
    const ImGuiChildFlags flags = ImGuiChildFlags_Borders | (grows ? ImGuiChildFlags_AutoResizeY : 0);
    if (ImGui::BeginChild("audio", ImVec2(-1, 0), flags, grows ? 0 : ImGuiWindowFlags_NoScrollbar))
        draw_audio_controls(m, th);
    ImGui::EndChild();
}

void draw_audio_controls(LauncherModel* m, const LauncherTheme* th) {
    eyebrow_tracked(tr("AUDIO"));
    if (!sample_rate_fixed(m)) {
        settings_cycle_row("Sample rate", th, m, launcher_model_cycle_freq, launcher_model_freq_label);
        tip_now("Choose the host audio output sample rate. Game and music speed stay unchanged.");
    }
    volume_row(m, th);
    if (m->audio_devices && m->audio_device_count > 0) device_row(m, th);
    if (m->audio_options_offered) {
        if (settings_checkbox_row("High-quality SPU", th, "##spuhq", m->settings.spu_hq != 0))
            launcher_model_toggle_spu_hq(m);
        tip_now("Enhance supported SPU voices after verification. CD/XA movie audio immediately uses the full "
                "original mix; other unsupported mixes fall back after verification. No extra delay is added.");
    }
    if (m->msu1_offered) msu1_row(m, th);
    if (m->languages && m->language_count > 0) {
        ImGui::Dummy(ImVec2(0, 6));
        eyebrow_tracked(tr("LOCALIZATION"));
        settings_cycle_row("Language", th, m, launcher_model_cycle_language, launcher_model_language_label);
    }
    audio_buffer_rows(m, th);
}
