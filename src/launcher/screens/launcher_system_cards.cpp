// The input and system settings cards and the BIOS file picker request.
#include "launcher/screens/launcher_system_cards.h"

#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "launcher/launcher_backend.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_model_players.h"
#include "launcher/launcher_model_setup.h"
#include "launcher/screens/launcher_pickers.h"
#include "launcher/screens/launcher_screens.h"
#include "launcher/screens/launcher_widgets.h"

namespace {

using rui::tr;
using rui::nonempty;
ImVec4 v4(const float* c) { return ImVec4(c[0], c[1], c[2], c[3]); }

const float* label_colour(const LauncherTheme* th) { return th ? th->text_muted : nullptr; }
float small_gap(const LauncherTheme* th) { return th ? th->space_s : 6.0f; }
float column_gap(const LauncherTheme* th) { return th ? th->space_m : 8.0f; }

void text_in(const float* c, const char* text) {
    if (c) ImGui::PushStyleColor(ImGuiCol_Text, v4(c));
    ImGui::TextUnformatted(text);
    if (c) ImGui::PopStyleColor();
}

void wrapped_tip(const char* text) {
    ImGui::PushTextWrapPos(320);
    rui_item_tooltip(text);
    ImGui::PopTextWrapPos();
}

void checkbox_row(const char* label, bool on, void (*toggle)(LauncherModel*), LauncherModel* m) {
    bool v = on;
    if (ImGui::Checkbox(tr(label), &v) && v != on) toggle(m);
}

// "BIOS", the column gap and the chosen file's text shortened to leave room
// for a button of `button_w` at the right edge.
void bios_line(const LauncherTheme* th, const char* text, bool has_path, float button_w, bool tooltip) {
    text_in(label_colour(th), tr("BIOS"));
    ImGui::SameLine(0, column_gap(th));
    const float room = std::max(ImGui::GetContentRegionAvail().x - button_w - small_gap(th), 50.0f);
    char shown[512];
    elide_left(text, room, shown, sizeof shown);
    text_in(has_path ? (th ? th->text : nullptr) : label_colour(th), shown);
    if (tooltip && ImGui::IsItemHovered()) rui_item_tooltip(text);
    ImGui::SameLine(std::max(ImGui::GetWindowContentRegionMax().x - button_w, ImGui::GetCursorPosX()));
}

void named_bios_form(LauncherModel* m, const LauncherTheme* th) {
    const char* path = m->settings.bios_path;
    const bool has = path[0] != '\0';
    bios_line(th, has ? path : m->bios_ok ? tr("Found automatically") : tr("Not selected"), has, 120, false);
    if (ImGui::Button(tr("Select BIOS..."), ImVec2(120, 34))) {
        char title[160];
        std::snprintf(title, sizeof title, tr("Select %s"), m->bundled_bios_name);
        request_bios_picker(m, title, false);
    }
    char status[256];
    if (m->bios_status[0]) std::snprintf(status, sizeof status, "%s", m->bios_status);
    else std::snprintf(status, sizeof status, "%s %s", m->bundled_bios_name, m->bios_ok ? tr("OK") : tr("required"));
    const bool good = m->bios_ok && !m->bios_crc_mismatch && !m->bios_rejected;
    if (th) ImGui::PushStyleColor(ImGuiCol_Text, v4(good ? th->good : th->warn));
    ImGui::TextWrapped("%s", status);
    if (th) ImGui::PopStyleColor();
    if (has) {
        if (ImGui::Button(tr("Clear"), ImVec2(0, 34))) launcher_model_request_bios_path(m, "");
        if (ImGui::IsItemHovered(ImGuiHoveredFlags_DelayNone)) {
            char tip[256];
            std::snprintf(tip, sizeof tip,
                          tr("Forget this file and look for %s automatically (beside the game, then in bios/)."),
                          m->bundled_bios_name);
            rui_item_tooltip(tip);
        }
    }
}

void pgo_rows(LauncherModel* m, const LauncherTheme* th) {
    ImGui::Dummy(ImVec2(0, 14));
    if (label_colour(th)) ImGui::PushStyleColor(ImGuiCol_Text, v4(label_colour(th)));
    ImGui::TextWrapped("%s", tr("Train this PC on the intro FMV, then rebuild with profile-guided optimization. Safe "
                                "for rollback netplay — each peer may optimize independently."));
    if (label_colour(th)) ImGui::PopStyleColor();
    ImGui::Dummy(ImVec2(0, 8));
    const bool disc = m->image_selected && m->image_path[0] && std::strcmp(m->size_text, "--") != 0;
    const bool enabled = disc && !m->job_running;
    ImGui::BeginDisabled(!enabled);
    if (ImGui::Button(tr("Optimize FMV Playback"), ImVec2(0, 34))) launcher_model_request_pgo_optimize(m);
    ImGui::EndDisabled();
    if (enabled && ImGui::IsItemHovered(ImGuiHoveredFlags_DelayNone))
        rui_item_tooltip(tr("Instrument → play intro (~3 min) → rebuild with PGO. Uses existing generated C (no setup "
                            "wizard)."));
    else if (!enabled && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
        rui_item_tooltip(m->job_running ? tr("A build job is already running.") : tr("Select a disc image first."));
}

void profile_bios_form(LauncherModel* m, const LauncherTheme* th) {
    const char* id = m->profile && m->profile->id ? m->profile->id : "";
    const bool gba = std::strcmp(id, "gba") == 0, psx = std::strcmp(id, "psx") == 0;
    const char* path = m->settings.bios_path;
    const bool has = path[0] != '\0';
    const char* text = has                                   ? path
                       : gba                                 ? tr("Retail GBA BIOS required")
                       : launcher_model_bundled_bios_offered(m) ? tr("OpenBIOS")
                                                                : tr("(none selected)");
    bios_line(th, text, has, 96, true);
    if (ImGui::Button(tr("Browse"), ImVec2(96, 34)))
        request_bios_picker(m, gba ? tr("Select Game Boy Advance BIOS (gba_bios.bin)") : tr("Select BIOS file"),
                            false);
    const float indent = ImGui::CalcTextSize(tr("BIOS")).x + column_gap(th);
    if (psx && launcher_model_bundled_bios_offered(m)) {
        ImGui::SetCursorPosX(ImGui::GetCursorPosX() + indent);
        ImGui::BeginDisabled(!has);
        if (ImGui::Button(tr("Use OpenBIOS"), ImVec2(0, 34))) launcher_model_request_bios_path(m, "");
        ImGui::EndDisabled();
        if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
            rui_item_tooltip(has ? tr("Switch to bundled OpenBIOS (no rebuild).") : tr("OpenBIOS is already selected."));
    } else if (!psx && has) {
        ImGui::SetCursorPosX(ImGui::GetCursorPosX() + indent);
        if (ImGui::Button(tr("Clear"), ImVec2(0, 34))) launcher_model_request_bios_path(m, "");
        if (ImGui::IsItemHovered(ImGuiHoveredFlags_DelayNone))
            rui_item_tooltip(gba ? tr("Remove this selection. A retail GBA BIOS is required before the game can "
                                      "launch.")
                                 : tr("Stop using this BIOS and go back to the one included with this build."));
    }
    // A file that was refused, or one that cannot run as it is, says why.
    const bool problem = m->bios_rejected || m->bios_crc_mismatch || m->bios_needs_prepare || !m->bios_ok;
    if (problem && m->bios_status[0]) {
        ImGui::SetCursorPosX(ImGui::GetCursorPosX() + indent);
        if (th) ImGui::PushStyleColor(ImGuiCol_Text, v4(th->warn));
        ImGui::TextWrapped("%s", m->bios_status);
        if (th) ImGui::PopStyleColor();
    }
    if (psx && m->pgo_optimize) pgo_rows(m, th);
}

void card(const char* id, LauncherModel* m, const LauncherTheme* th, void (*rows)(LauncherModel*, const LauncherTheme*)) {
    if (ImGui::BeginChild(id, ImVec2(-1, 0), ImGuiChildFlags_Borders | ImGuiChildFlags_AutoResizeY)) rows(m, th);
    ImGui::EndChild();
}

}  // namespace

void draw_input_controls(LauncherModel* m, const LauncherTheme* th) {
    eyebrow_tracked(tr("INPUT"));
    bool drawn = false;
    if (launcher_model_multitap_available(m)) {
        checkbox_row("Multitap", launcher_model_multitap_enabled(m), launcher_model_toggle_multitap, m);
        if (ImGui::IsItemHovered(ImGuiHoveredFlags_ForTooltip))
            wrapped_tip(tr("Enable SCPH-1070 multitap for 3+ player seats. Off limits Play Local to two native "
                           "controller ports. Netplay lobbies with 3 or more players always use multitap."));
        drawn = true;
    }
    if (launcher_model_multitap_analog_available(m)) {
        if (drawn) ImGui::Dummy(ImVec2(0, small_gap(th)));
        checkbox_row("Multitap analog (hack)", launcher_model_multitap_analog_enabled(m),
                     launcher_model_toggle_multitap_analog, m);
        if (ImGui::IsItemHovered(ImGuiHoveredFlags_ForTooltip))
            wrapped_tip(tr("Allow DualShock sticks on multitap tap seats (not faithful — many titles expect digital "
                           "taps). Saved to game.toml / settings. Netplay hosts can enforce this for the lobby."));
        drawn = true;
    }
    if (launcher_model_virtual_stylus_available(m)) {
        if (drawn) ImGui::Dummy(ImVec2(0, small_gap(th)));
        checkbox_row("Virtual Stylus", launcher_model_virtual_stylus_enabled(m), launcher_model_toggle_virtual_stylus,
                     m);
    }
}

void draw_system_controls(LauncherModel* m, const LauncherTheme* th) {
    eyebrow_tracked(tr("SYSTEM"));
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(14, 8));
    if (nonempty(m->bundled_bios_name)) named_bios_form(m, th);
    else profile_bios_form(m, th);
    ImGui::PopStyleVar();
}

void panel_input_draw(LauncherModel* m, const LauncherTheme* th) { card("input", m, th, draw_input_controls); }
void panel_system_draw(LauncherModel* m, const LauncherTheme* th) { card("system", m, th, draw_system_controls); }

void request_bios_picker(LauncherModel* m, const char* title, bool embedded) {
    PickRequest r;
    r.kind = 0;
    r.embedded = embedded;
    r.title = nonempty(title) ? title : "Select BIOS file";
    if (m->bios_pattern_count >= 1 && m->bios_patterns) {
        for (int i = 0; i < m->bios_pattern_count; ++i)
            if (m->bios_patterns[i]) r.patterns.emplace_back(m->bios_patterns[i]);
        r.filter_label = nonempty(m->bios_pattern_label) ? m->bios_pattern_label : "BIOS image";
    } else {
        r.patterns = {"*.bin", "*.rom"};
        r.filter_label = "BIOS image (.bin .rom)";
    }
    if (m->settings.bios_path[0]) r.start_path = m->settings.bios_path;
    r.on_done = [m](const char* path) {
        if (path) launcher_model_request_bios_path(m, path);
    };
    ui_pick(m, std::move(r));
}
