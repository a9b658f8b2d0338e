#include "launcher/screens/launcher_settings_view.h"

#include <SDL3/SDL.h>
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "launcher/launcher_backend.h"
#include "launcher/launcher_bindings.h"
#include "launcher/launcher_c_api.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_model_players.h"
#include "launcher/launcher_platform.h"
#include "launcher/screens/launcher_binding_tables.h"
#include "launcher/screens/launcher_display_card.h"
#include "launcher/screens/launcher_hotkeys_panel.h"
#include "launcher/screens/launcher_panels.h"
#include "launcher/screens/launcher_psx_settings.h"
#include "launcher/screens/launcher_screen_text.h"
#include "launcher/screens/launcher_settings_rows.h"
#include "launcher/screens/launcher_widgets.h"

namespace {

int s_settings_frame = -100;

using rui::tr;
using rui::nonempty;
bool psx(const LauncherModel* m) { return m->profile && m->profile->id && std::strcmp(m->profile->id, "psx") == 0; }

bool listed(const char* const* list, const char* id) {
    for (; list && *list; ++list)
        if (std::strcmp(*list, id) == 0) return true;
    return false;
}

const LauncherPanel* usable(const LauncherModel* m, const char* id) {
    if (!m->profile || !listed(m->profile->panels_settings, id)) return nullptr;
    const LauncherPanel* p = launcher_panel_find(id);
    return p && launcher_panel_available(p, m) ? p : nullptr;
}

void psx_tabs(LauncherModel* m, const LauncherTheme* th, bool entering) {
    if (!ImGui::BeginTabBar("Settings tabs")) return;
    if (ImGui::BeginTabItem(tr("General"), nullptr, entering ? ImGuiTabItemFlags_SetSelected : 0)) {
        draw_psx_settings_page(m, th, 0);
        ImGui::EndTabItem();
    }
    if (ImGui::BeginTabItem(tr("Display"))) {
        draw_psx_settings_page(m, th, 1);
        ImGui::EndTabItem();
    }
    if (ImGui::BeginTabItem(tr("Hotkeys"))) {
        panel_hotkeys_draw(m, th);
        ImGui::EndTabItem();
    }
    ImGui::EndTabBar();
}

bool audio_extras(const LauncherModel* m) {
    return m->audio_options_offered || m->language_count >= 1 || m->audio_device_count >= 1;
}

void panel_columns(LauncherModel* m, const LauncherTheme* th) {
    const float g = th ? th->space_m : 8;
    if (m->settings_notice) {
        ImGui::TextDisabled("%s", tr("Changes are saved when you press Play or close the launcher."));
        ImGui::Spacing();
    }
    const float avail = ImGui::GetContentRegionAvail().x;
    const bool two = settings_two_columns(avail, g);
    g_settings_two_columns = two;
    const float c = two ? (avail - g) / 2 : avail;
    ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
    const ImVec2 origin = ImGui::GetCursorPos();
    float left_bottom = origin.y, right_x = origin.x, right_bottom = origin.y;
    bool right_column = false;
    if (const LauncherPanel* v = usable(m, "video")) {
        const bool fixed = two && !video_card_grows(m);
        const ImGuiChildFlags f = fixed ? ImGuiChildFlags_None : ImGuiChildFlags_AutoResizeY;
        if (ImGui::BeginChild("set_l", ImVec2(c, fixed ? 240.0f : 0.0f), f)) v->draw(m, th);
        ImGui::EndChild();
        left_bottom = ImGui::GetItemRectMax().y - ImGui::GetWindowPos().y + ImGui::GetScrollY();
        right_x = two ? origin.x + c + g : origin.x;
        right_bottom = two ? origin.y - g : left_bottom;
    }
    if (const LauncherPanel* a = usable(m, "audio")) {
        ImGui::SetCursorPos(ImVec2(right_x, right_bottom + g));
        const bool fixed = two && !audio_extras(m);
        const ImGuiChildFlags f = fixed ? ImGuiChildFlags_None : ImGuiChildFlags_AutoResizeY;
        if (ImGui::BeginChild("set_r", ImVec2(c, fixed ? 240.0f : 0.0f), f)) a->draw(m, th);
        ImGui::EndChild();
        right_bottom = ImGui::GetItemRectMax().y - ImGui::GetWindowPos().y + ImGui::GetScrollY();
        right_column = true;
    }
    for (const char* const* id = m->profile ? m->profile->panels_settings : nullptr; id && *id; ++id) {
        if (!std::strcmp(*id, "video") || !std::strcmp(*id, "audio") || !std::strcmp(*id, "hotkeys")) continue;
        const LauncherPanel* p = usable(m, *id);
        if (!p || p->layout_class != 1) continue;
        if (!right_column) {
            p->draw(m, th);
            continue;
        }
        char name[64];
        std::snprintf(name, sizeof name, "set_r_%.47s", *id);
        ImGui::SetCursorPos(ImVec2(right_x, right_bottom + g));
        if (ImGui::BeginChild(name, ImVec2(c, 0), ImGuiChildFlags_AutoResizeY)) p->draw(m, th);
        ImGui::EndChild();
        right_bottom = ImGui::GetItemRectMax().y - ImGui::GetWindowPos().y + ImGui::GetScrollY();
    }
    if (right_column) {
        ImGui::SetCursorPos(ImVec2(origin.x, std::max(left_bottom, right_bottom) + g));
        ImGui::Dummy(ImVec2(0, 0));
    }
    ImGui::PopStyleColor();
    if (const LauncherPanel* h = usable(m, "hotkeys")) h->draw(m, th);
    g_settings_two_columns = false;
}

void muted(const LauncherTheme* th, const char* text) { rui_text_wrapped(th ? th->text_muted : nullptr, text); }

void assist_bindings(LauncherModel* m, const LauncherTheme* th) {
    const int n = std::clamp(m->assist_action_count, 0, 16);
    if (n == 0 || !m->shortcut_labels) return;
    const bool available = m->assist_tools_offered;
    rui_text(th ? th->heading : nullptr, tr(available ? "ASSIST CONTROLS" : "HOST SHORTCUTS"));
    muted(th, tr(available ? "Global controls; they only operate while Assist Tools is enabled."
                           : "Press a controller button or chord."));
    int pad_count = 0;
    const LauncherGamepadReport* pads = launcher_gamepads(&pad_count);
    const bool pad_column = assist_controller_column(m, pads, pad_count);
    const int cols = pad_column ? 3 : 2;
    if (ImGui::BeginTable("assist_binds", cols, ImGuiTableFlags_SizingFixedFit | ImGuiTableFlags_RowBg)) {
        ImGui::TableSetupColumn(tr("Action"), ImGuiTableColumnFlags_WidthFixed, 150);
        ImGui::TableSetupColumn(tr("Keyboard"), ImGuiTableColumnFlags_WidthFixed, 180);
        if (pad_column) ImGui::TableSetupColumn(tr("Controller"), ImGuiTableColumnFlags_WidthFixed, 180);
        ImGui::TableHeadersRow();
        for (int i = 0; i < n; ++i)
            assist_shortcut_row(m, i, pad_column, 170, "[ press a key... ]", "[ press a button... ]");
        ImGui::EndTable();
    }
    assist_shortcut_notes(m, th, pad_column);
    if (ImGui::Button(tr(available ? "Reset Assist Controls" : "Reset Host Shortcuts"))) {
        launcher_model_reset_assist_bindings(m);
        // The binding store learns the restored keys too.
        for (int i = 0; i < n; ++i) launcher_binds_set_assist_key(m, i, m->settings.assist_keys[i]);
    }
    if (m->capturing && m->capture_assist)
        rui_text(th ? th->warn : nullptr, tr("Listening... (Esc cancels, Backspace unbinds)"));
}

}  // namespace

void assist_shortcut_row(LauncherModel* m, int i, bool pad_column, float button_width, const char* key_wait,
                         const char* pad_wait) {
    const DidezoLauncherCSettings& s = m->settings;
    const bool listening = m->capturing && m->capture_assist && m->capture_button == i;
    ImGui::TableNextRow();
    ImGui::PushID(i);
    ImGui::TableNextColumn();
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(tr(m->shortcut_labels[i] ? m->shortcut_labels[i] : ""));
    ImGui::TableNextColumn();
    char text[128];
    if (listening && !m->capture_pad) {
        std::snprintf(text, sizeof text, "%s###key", tr(key_wait));
    } else {
        const int code = s.assist_keys[i];
        const char* name = code > 0 ? SDL_GetScancodeName(SDL_Scancode(code)) : nullptr;
        std::snprintf(text, sizeof text, "%s###key", nonempty(name) ? name : tr("(unbound)"));
    }
    if (ImGui::Button(text, ImVec2(button_width, 0))) launcher_model_begin_assist_capture(m, i, 0);
    if (pad_column) {
        ImGui::TableNextColumn();
        if (listening && m->capture_pad) {
            std::snprintf(text, sizeof text, "%s###pad", tr(pad_wait));
        } else {
            char label[96];
            const int code = s.assist_pad[i];
            settings_pad_label(code, label, sizeof label);
            if (psx(m) && code >= 1 && code <= 999)
                std::snprintf(text, sizeof text, "select + %s###pad", label);
            else
                std::snprintf(text, sizeof text, "%s###pad", label);
        }
        if (ImGui::Button(text, ImVec2(button_width, 0))) launcher_model_begin_assist_capture(m, i, 1);
    }
    ImGui::PopID();
}

void assist_shortcut_notes(LauncherModel* m, const LauncherTheme* th, bool pad_column) {
    const int n = std::clamp(m->assist_action_count, 0, 16);
    if (pad_column && psx(m)) {
        bool single = false;
        for (int i = 0; i < n; ++i)
            single = single || (m->settings.assist_pad[i] >= 1 && m->settings.assist_pad[i] <= 999);
        if (single)
            muted(th, tr("Single-button shortcuts fire with Select held; capture two buttons together for a chord "
                         "without Select."));
    } else if (!pad_column) {
        muted(th, tr(m->settings.input_source[0] == 2
                         ? "Controller shortcuts hidden: Player 1's gamepad is not connected."
                         : "Controller shortcuts hidden: set Player 1's input source to a gamepad."));
    }
}

bool settings_two_columns(float avail, float g) {
    return ImGui::CalcTextSize("Affine background smoothing").x + 150 + 3 * g <= (avail - g) / 2;
}

bool assist_controller_column(const LauncherModel* m, const LauncherGamepadReport* pads, int pad_count) {
    if (!psx(m)) return true;
    const DidezoLauncherCSettings& s = m->settings;
    if (s.input_source[0] != 2) return false;
    for (int i = 0; pads && i < pad_count; ++i) {
        if (s.gamepad_instance[0] != 0 && s.gamepad_instance[0] == pads[i].id + 1) return true;
        if (s.device_guid[0][0] && std::strcmp(s.device_guid[0], pads[i].guid) == 0) return true;
    }
    return false;
}

void draw_settings_view(LauncherModel* m, const LauncherTheme* th) {
    if (!m) return;
    const int frame = ImGui::GetFrameCount();
    const bool entering = s_settings_frame != frame - 1;
    s_settings_frame = frame;
    if (psx(m))
        psx_tabs(m, th, entering);
    else
        panel_columns(m, th);
}

void draw_assist_view(LauncherModel* m, const LauncherTheme* th) {
    if (!m) return;
    if (ImGui::BeginChild("assist_tools_page", ImVec2(-1, 0), ImGuiChildFlags_Border | ImGuiChildFlags_AutoResizeY)) {
        eyebrow_tracked(tr("ASSIST TOOLS / CHEATS"));
        bool assist = m->settings.assist_enabled != 0;
        if (ImGui::Checkbox(tr("Enable Assist Tools / Cheats"), &assist)) m->settings.assist_enabled = assist ? 1 : 0;
        ImGui::Dummy(ImVec2(0, 6));
        muted(th, nonempty(m->assist_tools_note)
                      ? m->assist_tools_note
                      : tr("This optional host mode enables game-specific convenience features. The game window "
                           "should disclose when it is active."));
        // A finer scale is edited on the controller card instead.
        if (m->fast_forward_scale == 1 && m->fast_forward_min < m->fast_forward_max) {
            ImGui::Dummy(ImVec2(0, 8));
            rui_text(th ? th->heading : nullptr, tr("FAST-FORWARD SPEED"));
            muted(th, tr("Target emulation speed while Fast-forward is held or latched."));
            ImGui::SetNextItemWidth(360);
            ImGui::SliderInt("##assist_fast_forward_speed", &m->settings.fast_forward_speed, m->fast_forward_min, m->fast_forward_max,
                             "%dx");
        }
        if (m->assist_binds_shown) {
            ImGui::Dummy(ImVec2(0, 8));
            assist_bindings(m, th);
        }
    }
    ImGui::EndChild();
}

void draw_credits_view(LauncherModel* m, const LauncherTheme* th) {
    if (!m) return;
    if (ImGui::BeginChild("credits_page", ImVec2(-1, 0), ImGuiChildFlags_Border | ImGuiChildFlags_AutoResizeY)) {
        eyebrow_tracked(tr("CREDITS"));
        rui_text_wrapped(th ? th->text : nullptr, nonempty(m->credits_text)
                                                      ? m->credits_text
                                                      : tr("Credits have not been supplied for this title."));
    }
    ImGui::EndChild();
}
