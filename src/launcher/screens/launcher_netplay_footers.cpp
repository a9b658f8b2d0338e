#include "launcher/screens/launcher_netplay_footers.h"

#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "launcher/launcher_model.h"
#include "launcher/launcher_model_setup.h"
#include "launcher/netplay_ui/emoji.h"
#include "launcher/screens/launcher_lobby_room.h"
#include "launcher/screens/launcher_main_window.h"
#include "launcher/screens/launcher_netplay_dialogs.h"
#include "launcher/screens/launcher_netplay_services.h"
#include "launcher/screens/launcher_screen_text.h"
#include "launcher/screens/launcher_screens.h"
#include "launcher/screens/launcher_widgets.h"

using rui::nonempty;
using rui::tr;

namespace {

constexpr const char* kRefreshTip = "Reload server lobbies and rescan LAN/Direct IP";
constexpr const char* kCouldNotStart = "Could not start lobby (need at least two players, or server rejected start).";

const DidezoLauncherCNetplayCallbacks* table_of(const LauncherModel* m) {
    return m && m->netplay_offered ? m->netplay_callbacks : nullptr;
}

int32_t ask(const DidezoLauncherCNetplayCallbacks* np, int32_t (*slot)(void*), int32_t fallback = 0) {
    return np && slot ? slot(np->user_data) : fallback;
}

void set_status(LauncherModel* m, const char* text) {
    std::snprintf(m->netplay_status, sizeof m->netplay_status, "%s", text ? text : "");
}

struct Automatch {
    char label[80];
    bool queued, enabled;
    const char* tip;
    int pool;
};

Automatch automatch_of(const DidezoLauncherCNetplayCallbacks* np) {
    Automatch a{};
    const int state = ask(np, np ? np->automatch_state : nullptr);
    const bool offer = state == 2 || state == 3;
    a.queued = state == 1;
    a.pool = ask(np, np ? np->automatch_pool : nullptr);
    char raw[96];
    if (a.queued) {
        const int secs = std::max(0, ask(np, np->automatch_queued_secs));
        std::snprintf(raw, sizeof raw, "\xE2\x9A\xA1 %s %d:%02d", tr("Queued"), secs / 60, secs % 60);
    } else {
        std::snprintf(raw, sizeof raw, "\xE2\x9A\xA1 %s", tr("Automatch"));
    }
    emoji_display(raw, a.label, sizeof a.label);
    const bool slot = np && np->automatch_available;
    const bool available = slot && np->automatch_available(np->user_data) != 0;
    a.enabled = available && !offer;
    a.tip = !slot        ? "This build has no automatch support yet"
            : !available ? "This lobby server does not offer automatch"
            : offer      ? "Answer the match offer to continue"
            : a.queued   ? (a.pool >= 1 ? "Others are waiting in this queue - click to leave"
                                        : "Nobody else is waiting yet - click to leave")
                         : "Queue for a match against anyone else waiting";
    return a;
}

void open_network_settings(LauncherModel* m) {
    const DidezoLauncherCNetplayCallbacks* np = table_of(m);
    const char* def = np && np->default_url ? np->default_url(np->user_data) : nullptr;
    std::snprintf(m->lobby_url, sizeof m->lobby_url, "%s", def ? def : "");
    m->network_settings_open = true;
}

void leave_room(LauncherModel* m, const DidezoLauncherCNetplayCallbacks* np) {
    g_game_copy_prompt_dismissed = false;
    m->lan_room_active = m->room_settings_open = m->room_mods_open = false;
    m->room_max_players = 0;
    m->public_ip_fetched = false;
    if (np && np->leave) np->leave(np->user_data);
    launcher_model_set_view(m, 3);
    m->list_requested = false;
}

// A button with a tooltip after the hover delay.
bool button_at(float x, float y, const char* label, const ImVec2& size, const char* tip = nullptr) {
    ImGui::SetCursorScreenPos(ImVec2(x, y));
    const bool pressed = ImGui::Button(label, size);
    if (tip) rui_item_tooltip(tr(tip));
    return pressed;
}

const char* play_tooltip(const LobbySnapshot& s) {
    if (s.seated_count < 2) return "Waiting for another player to join";
    if (s.local_cannot_launch) return "Select your copy of the game first";
    if (s.local_missing_count >= 1) return "Select the files this lobby's mods need first";
    if (s.not_ready_count >= 1)
        return "Waiting for every player to be ready (their copy of the game, or this lobby's mods)";
    if (s.files_missing_count >= 1) return "Waiting for every player to select the files this lobby's mods need";
    return nullptr;
}

}  // namespace

int lobby_auto_input_delay(int r, bool rollback) {
    if (rollback) {
        if (r < 50) return 4;
        if (r < 80) return 5;
        if (r < 120) return 7;
        if (r < 160) return 8;
        if (r < 200) return 9;
        return 10;
    }
    if (r <= 0) return 4;
    return std::min((r + 32) / 33, 17) + 3;
}

int lobby_auto_prediction(int delay) { return std::min(std::max(delay, 2) + 4, 16); }

void np_automatch_action(LauncherModel* m) {
    const DidezoLauncherCNetplayCallbacks* np = table_of(m);
    if (!np) return;
    void* u = np->user_data;
    if (ask(np, np->automatch_state) == 1) {
        if (np->automatch_cancel) np->automatch_cancel(u);
        return;
    }
    if (ask(np, np->automatch_ruleset_count) >= 2) {
        m->automatch_open = true;
        return;
    }
    const int rc = np->automatch_queue ? np->automatch_queue(u, "") : -1;
    if (rc != 0) {
        const char* err = np->automatch_error ? np->automatch_error(u) : nullptr;
        set_status(m, nonempty(err) ? err : tr("Could not join the automatch queue."));
    } else {
        m->netplay_status[0] = '\0';
    }
}

void lobby_host_play(LauncherModel* m) {
    const DidezoLauncherCNetplayCallbacks* np = table_of(m);
    if (!np) return;
    void* u = np->user_data;
    if (np->rollback_set) np->rollback_set(u, m->room_rollback ? 1 : 0);
    int worst = 0;
    const int count = ask(np, np->member_count);
    for (int i = 0; np->member_get && i < count; ++i) {
        DidezoLauncherCNetplayMember r{};
        if (np->member_get(u, i, &r) && !r.is_local) worst = std::max(worst, r.latency_ms);
    }
    if (!m->room_delay_manual && np->input_delay_set) {
        m->room_input_delay = lobby_auto_input_delay(worst, m->room_rollback);
        np->input_delay_set(u, m->room_input_delay);
    }
    if (m->room_rollback && !m->room_prediction_manual && np->input_prediction_set) {
        m->room_prediction = lobby_auto_prediction(m->room_input_delay);
        np->input_prediction_set(u, m->room_prediction);
    }
    if (np->set_ready) np->set_ready(u, np->lobby_mods_missing && np->lobby_mods_missing(u) ? 0 : 1);
    if (np->request_start && np->request_start(u, &m->settings) == 0) {
        m->netplay_status[0] = '\0';
        if (ask(np, np->launch_pending)) np_try_launch(m);
        else set_status(m, tr("Starting match\xE2\x80\xA6"));
    } else {
        set_status(m, tr(kCouldNotStart));
    }
}

void draw_lobby_browser_footer(LauncherModel* m, const LauncherTheme* th, float l, float t, float a) {
    if (!m) return;
    const DidezoLauncherCNetplayCallbacks* np = table_of(m);
    const Automatch am = automatch_of(np);
    const bool lan = m->netplay_mode == 1;
    if (a >= 708) {
        ImGui::SetCursorScreenPos(ImVec2(l, t));
        if (neon_cta("##np_host", tr("Host Lobby"), ImVec2(190, 46), true, false, th)) np_host_lobby_action(m);
        if (button_at(l + 200, t, tr("Network Settings"), ImVec2(170, 46))) open_network_settings(m);
        if (button_at(l + 380, t, tr("Refresh"), ImVec2(120, 46), kRefreshTip)) np_refresh_lobby_list(m);
        const float x = l + a - 190;
        if (lan) {
            if (button_at(x, t, tr("Join Direct"), ImVec2(190, 46))) m->join_direct_open = true;
        } else {
            ImGui::SetCursorScreenPos(ImVec2(x, t));
            if (neon_cta("##np_automatch", am.label, ImVec2(190, 46), am.enabled, false, th)) np_automatch_action(m);
            rui_item_tooltip(tr(am.tip));
            if (am.queued) {
                char waiting[48];
                std::snprintf(waiting, sizeof waiting, tr("%d waiting"), am.pool);
                const float w = ImGui::CalcTextSize(waiting).x;
                ImGui::SetCursorScreenPos(ImVec2(x + (190 - w) * 0.5f, t + 46));
                rui_text(th ? th->text_muted : nullptr, waiting);
            }
        }
        return;
    }
    ImGui::SetCursorScreenPos(ImVec2(l, t));
    if (ImGui::Button(tr("Actions##np_footer"), ImVec2(160, 46))) ImGui::OpenPopup("##netplay_footer_menu");
    if (!ImGui::BeginPopup("##netplay_footer_menu")) return;
    ImGui::BeginChild("##np_footer_scroll", ImVec2(220, 168), ImGuiChildFlags_None,
                      ImGuiWindowFlags_AlwaysVerticalScrollbar);
    if (ImGui::Selectable(tr("Host Lobby"))) np_host_lobby_action(m);
    if (ImGui::Selectable(tr("Network Settings"))) open_network_settings(m);
    if (ImGui::Selectable(tr("Refresh"))) np_refresh_lobby_list(m);
    rui_item_tooltip(tr(kRefreshTip));
    if (lan) {
        if (ImGui::Selectable(tr("Join Direct"))) m->join_direct_open = true;
    } else {
        const bool pressed = ImGui::Selectable(am.label, false, am.enabled ? 0 : ImGuiSelectableFlags_Disabled);
        rui_item_tooltip(tr(am.tip));
        if (pressed && am.enabled) np_automatch_action(m);
    }
    ImGui::EndChild();
    ImGui::EndPopup();
}

void draw_lobby_room_footer(LauncherModel* m, const LauncherTheme* th, float l, float t, float a) {
    if (!m) return;
    const DidezoLauncherCNetplayCallbacks* np = table_of(m);
    LobbySnapshot s;
    np_lobby_snapshot(m, np, &s);

    ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(0.72f, 0.2f, 0.24f, 1));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ImVec4(0.84f, 0.28f, 0.32f, 1));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, ImVec4(0.58f, 0.14f, 0.18f, 1));
    ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(1, 1, 1, 1));
    const bool leave = button_at(l, t, tr("Leave Lobby"), ImVec2(150, 46));
    ImGui::PopStyleColor(4);
    if (leave) {
        leave_room(m, np);
        return;
    }

    if (button_at(l + 160, t, tr(s.is_host ? "Settings" : "Room Info"), ImVec2(130, 46),
                  s.is_host ? "Room address, match settings, and the mod plan"
                            : "Room address and the settings the host chose")) {
        g_room_settings_read = false;
        m->room_settings_open = true;
    }
    if (m->mod_provider &&
        button_at(l + 300, t, tr(s.is_host ? "Mods" : "View Mods"), ImVec2(130, 46),
                  s.is_host ? "Pick the mods everyone in this lobby will run"
                            : "See the mods the host has enabled for this lobby"))
        m->room_mods_open = true;

    const float x = l + a - 210;
    if (!s.is_host && s.local_cannot_launch) {
        char label[64];
        std::snprintf(label, sizeof label, tr("Select %s\xE2\x80\xA6"), nonempty(m->media_word) ? m->media_word : "ROM");
        ImGui::SetCursorScreenPos(ImVec2(x, t));
        if (neon_cta("##lobby_select_rom", label, ImVec2(210, 46), true, true, th)) lobby_pick_game_rom(m);
        rui_item_tooltip(tr("The match cannot start until you select your copy of the game."));
    } else if (!s.is_host) {
        const char* text = tr("Waiting for the host to start\xE2\x80\xA6");
        ImGui::SetCursorScreenPos(ImVec2(x, t + (46 - ImGui::GetTextLineHeight()) * 0.5f));
        rui_text(th ? th->text_muted : nullptr, text);
    } else {
        const char* tip = play_tooltip(s);
        ImGui::SetCursorScreenPos(ImVec2(x, t));
        if (neon_cta("##lobby_play", tr("PLAY"), ImVec2(210, 46), tip == nullptr, true, th)) lobby_host_play(m);
        if (tip) rui_item_tooltip(tr(tip));
    }
}
