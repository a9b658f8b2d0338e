#include "launcher/screens/launcher_netplay_entry.h"

#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "launcher/launcher_model.h"
#include "launcher/launcher_model_setup.h"
#include "launcher/netplay_ui/emoji.h"
#include "launcher/netplay_ui/moderation.h"
#include "launcher/screens/launcher_chat_panel.h"
#include "launcher/screens/launcher_netplay_services.h"
#include "launcher/screens/launcher_screen_text.h"
#include "launcher/screens/launcher_screens.h"
#include "launcher/screens/launcher_widgets.h"

using rui::nonempty;
using rui::tr;

namespace {

constexpr const char* kConnecting = "Connecting to lobby server\xE2\x80\xA6";
constexpr const char* kFindPlayers =
    "Find players on the lobby server. Sign in with Discord so your name is yours across sessions.";
constexpr const char* kChecking = "Checking your saved sign-in\xE2\x80\xA6";
// The saved sign-in check keeps the online card disabled this long.
constexpr double kCheckSeconds = 5.0;
// The browser sign-in may be retried after this long.
constexpr double kRetrySeconds = 10.0;
// The blocked list the lobby gets: as many whole ids as fit.
constexpr size_t kBlockListSize = 10496;
constexpr size_t kSettingsLineSize = 320;

bool s_settings_loaded = false;
bool s_blocks_pushed = false;
char s_last_blocks[kBlockListSize];
double s_check_since = 0;  // ImGui time; 0 unset
double s_wait_since = 0;

const DidezoLauncherCNetplayCallbacks* table_of(const LauncherModel* m) {
    return m && m->netplay_offered ? m->netplay_callbacks : nullptr;
}

const float* heading(const LauncherTheme* th) { return th ? th->heading : nullptr; }
const float* muted(const LauncherTheme* th) { return th ? th->text_muted : nullptr; }
const float* warn(const LauncherTheme* th) { return th ? th->warn : nullptr; }
const float* good(const LauncherTheme* th) { return th ? th->good : nullptr; }

void wrapped(const float* colour, const char* text, float width) {
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width);
    rui_text_wrapped(colour, text);
    ImGui::PopTextWrapPos();
}

int account_state(const DidezoLauncherCNetplayCallbacks* np) {
    return np && np->account_state ? np->account_state(np->user_data) : 0;
}

// The account slots sign-in needs exist and the lobby offers sign-in.
bool account_available(const DidezoLauncherCNetplayCallbacks* np) {
    return np && np->account_available && np->account_state && np->account_login_begin &&
           np->account_available(np->user_data) != 0;
}

bool slot_true(const DidezoLauncherCNetplayCallbacks* np, int32_t (*slot)(void*)) {
    return np && slot && slot(np->user_data) != 0;
}

void pump(const DidezoLauncherCNetplayCallbacks* np) {
    if (np && np->pump) np->pump(np->user_data);
}

void go_online(LauncherModel* m) {
    m->netplay_mode = 2;
    m->list_requested = false;
    copy_str(m->netplay_status, sizeof m->netplay_status, tr(kConnecting));
    launcher_model_set_view(m, 3);
}

// A fixed text field from the lobby, terminated within the field.
template <size_t N>
void terminate(char (&field)[N]) {
    field[N - 1] = '\0';
}

void load_network_settings(LauncherModel* m, const DidezoLauncherCNetplayCallbacks* np) {
    bool read = false;
    if (FILE* f = std::fopen(kNetworkSettingsPath, "r")) {
        read = true;
        char line[kSettingsLineSize];
        while (std::fgets(line, sizeof line, f)) {
            size_t n = std::strlen(line);
            if (n && line[n - 1] == '\n') line[--n] = '\0';
            if (n && line[n - 1] == '\r') line[--n] = '\0';
            char* eq = std::strchr(line, '=');
            if (!eq || !eq[1]) continue;
            *eq = '\0';
            const char* value = eq + 1;
            if (std::strcmp(line, "lobby_url") == 0) {
                copy_str(m->lobby_url, sizeof m->lobby_url, value);
            } else if (std::strcmp(line, "preferred_ip") == 0) {
                copy_str(m->host_ip, sizeof m->host_ip, value);
                copy_str(m->preferred_ip, sizeof m->preferred_ip, value);
            } else if (std::strcmp(line, "preferred_port") == 0) {
                copy_str(m->host_port, sizeof m->host_port, value);
            }
        }
        std::fclose(f);
    }
    void* u = np->user_data;
    if (read && m->lobby_url[0] && np->set_lobby_url) np->set_lobby_url(u, m->lobby_url);
    if (np->relay_via_ice_set) np->relay_via_ice_set(u, 1);
    if (np->relay_host_set) np->relay_host_set(u, 1);
    np_refresh_host_ip(m);
}

// Vertically centres the next text in a row of `height` that began at `top`.
void centre_in_row(float top, float height) {
    ImGui::SetCursorScreenPos(
        ImVec2(ImGui::GetCursorScreenPos().x, top + (height - ImGui::GetTextLineHeight()) * 0.5f));
}

constexpr float kRoomRowH = 32;

void room_row(LauncherModel* m, const LauncherTheme* th, int i, const DidezoLauncherCNetplayLobby& room) {
    ImGui::PushID(i);
    ImGui::TableNextRow(ImGuiTableRowFlags_None, kRoomRowH);
    ImGui::TableSetColumnIndex(0);
    const ImVec2 cell = ImGui::GetCursorScreenPos();
    const float top = cell.y;
    if (ImGui::Selectable("##lobby_row", i == m->lobby_selected,
                          ImGuiSelectableFlags_SpanAllColumns | ImGuiSelectableFlags_AllowDoubleClick |
                              ImGuiSelectableFlags_AllowOverlap,
                          ImVec2(0, kRoomRowH))) {
        m->lobby_selected = i;
        m->netplay_status[0] = '\0';
        if (ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) np_join_selected(m);
    }
    ImGui::SetCursorScreenPos(cell);
    centre_in_row(top, kRoomRowH);
    np_draw_country_flag(th, room.country);
    const char* suffix = "";
    if (room.kind == 1) suffix = room.has_password ? "  [RIR-Uvaz] [locked]" : "  [RIR-Uvaz]";
    else if (room.has_password) suffix = "  [locked]";
    char name[96];
    std::snprintf(name, sizeof name, "%s%s", room.name[0] ? room.name : tr("Unnamed lobby"), suffix);
    rui_text(nullptr, name);

    char text[32];
    ImGui::TableSetColumnIndex(1);
    centre_in_row(top, kRoomRowH);
    std::snprintf(text, sizeof text, "%d/%d", room.players, room.max_players);
    rui_text(nullptr, text);

    ImGui::TableSetColumnIndex(2);
    centre_in_row(top, kRoomRowH);
    if (room.allow_spectators && room.max_spectators >= 1) {
        std::snprintf(text, sizeof text, "%d/%d", room.spectator_count, room.max_spectators);
        rui_text(nullptr, text);
    } else {
        rui_text(muted(th), tr("No"));
    }

    ImGui::TableSetColumnIndex(3);
    centre_in_row(top, kRoomRowH);
    if (room.latency_ms < 0) {
        rui_text(muted(th), "\xE2\x80\x94");
    } else if (room.latency_estimated) {
        std::snprintf(text, sizeof text, "~%d ms", room.latency_ms);
        rui_text(muted(th), text);
    } else {
        std::snprintf(text, sizeof text, "%d ms", room.latency_ms);
        rui_text(nullptr, text);
    }

    ImGui::TableSetColumnIndex(4);
    const ImVec2 join_cell = ImGui::GetCursorScreenPos();
    const float cell_w = ImGui::GetContentRegionAvail().x;
    // As tall as the theme's frames, so the label is not cut at the bottom.
    const float join_h = ImGui::GetFrameHeight();
    ImGui::SetCursorScreenPos(ImVec2(join_cell.x + std::max(0.0f, (cell_w - 64) * 0.5f),
                                     top + std::max(0.0f, (kRoomRowH - join_h) * 0.5f)));
    ImGui::BeginDisabled(!launcher_model_netplay_disc_ok(m));
    if (ImGui::Button(tr("Join"), ImVec2(64, join_h))) {
        m->lobby_selected = i;
        m->netplay_status[0] = '\0';
        np_join_selected(m);
    }
    ImGui::EndDisabled();
    ImGui::PopID();
}

void room_list(LauncherModel* m, const LauncherTheme* th, const DidezoLauncherCNetplayCallbacks* np) {
    void* u = np->user_data;
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(14, 3));
    const ImGuiTableFlags flags =
        ImGuiTableFlags_SizingStretchProp | ImGuiTableFlags_RowBg | ImGuiTableFlags_BordersInnerH;
    if (ImGui::BeginTable("netplay_lobby_table", 5, flags)) {
        ImGui::TableSetupColumn(tr("Lobby"), ImGuiTableColumnFlags_WidthStretch, 1.0f);
        ImGui::TableSetupColumn(tr("Players"), ImGuiTableColumnFlags_WidthFixed, 64);
        ImGui::TableSetupColumn(tr("Spectators"), ImGuiTableColumnFlags_WidthFixed, 82);
        ImGui::TableSetupColumn(tr("Latency"), ImGuiTableColumnFlags_WidthFixed, 64);
        ImGui::TableSetupColumn(tr("Join"), ImGuiTableColumnFlags_WidthFixed, 80);
        ImGui::TableHeadersRow();
        const int n = np->list_count ? np->list_count(u) : 0;
        if (n < 1) {
            ImGui::TableNextRow(ImGuiTableRowFlags_None, kRoomRowH);
            ImGui::TableSetColumnIndex(0);
            centre_in_row(ImGui::GetCursorScreenPos().y, kRoomRowH);
            rui_text(nullptr, tr("No lobbies yet - host one."));
        }
        for (int i = 0; i < n && np->list_get; ++i) {
            DidezoLauncherCNetplayLobby room{};
            if (!np->list_get(u, i, &room)) continue;
            terminate(room.id);
            terminate(room.name);
            terminate(room.country);
            room_row(m, th, i, room);
        }
        ImGui::EndTable();
    }
    ImGui::PopStyleVar();
}

constexpr float kPlayerRowH = 26;

void player_row(LauncherModel* m, const LauncherTheme* th, int i, const DidezoLauncherCNetplayOnlinePlayer& p) {
    ImGui::PushID(i);
    ImGui::TableNextRow(ImGuiTableRowFlags_None, kPlayerRowH);
    ImGui::TableSetColumnIndex(0);
    const float top = ImGui::GetCursorScreenPos().y;
    centre_in_row(top, kPlayerRowH);
    np_draw_country_flag(th, p.country);
    char name[128];
    emoji_display(p.name[0] ? p.name : tr("Player"), name, sizeof name);
    if (p.is_self) {
        rui_text(heading(th), name);
        ImGui::SameLine(0, 4);
        rui_text(muted(th), tr("(you)"));
    } else {
        rui_text(nullptr, name);
        np_player_menu(m, th, p.account_id, p.name, nullptr);
        if (didezo_moderation_is_ignored(p.account_id)) {
            ImGui::SameLine();
            rui_text(muted(th), tr("(ignored)"));
        }
    }
    ImGui::TableSetColumnIndex(1);
    centre_in_row(top, kPlayerRowH);
    if (p.in_room) {
        rui_text(p.hosting ? good(th) : (th ? th->text : nullptr), tr(p.hosting ? "Hosting" : "In lobby"));
        if (p.room_name[0] && ImGui::IsItemHovered()) {
            char room[128];
            emoji_display(p.room_name, room, sizeof room);
            rui_item_tooltip_now(room);
        }
    } else {
        rui_text(muted(th), tr("Browsing"));
    }
    ImGui::PopID();
}

void players_online(LauncherModel* m, const LauncherTheme* th, const DidezoLauncherCNetplayCallbacks* np) {
    void* u = np->user_data;
    rui_text(heading(th), tr("PLAYERS ONLINE"));
    ImGui::SameLine();
    const int n = np->online_count(u);
    char count[16];
    std::snprintf(count, sizeof count, "%d", n);
    rui_text(muted(th), count);
    if (ImGui::IsItemHovered()) rui_item_tooltip_now(tr("Players on the lobby server for this game."));
    ImGui::Spacing();
    if (n < 1) {
        rui_text_wrapped(muted(th), tr("Nobody else is online for this game."));
        return;
    }
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(8, 3));
    if (ImGui::BeginTable("netplay_online_table", 2, ImGuiTableFlags_RowBg)) {
        ImGui::TableSetupColumn(tr("Player"), ImGuiTableColumnFlags_WidthStretch);
        ImGui::TableSetupColumn(tr("Where"), ImGuiTableColumnFlags_WidthFixed, 72);
        for (int i = 0; i < n; ++i) {
            DidezoLauncherCNetplayOnlinePlayer p{};
            if (!np->online_get(u, i, &p)) continue;
            terminate(p.name);
            terminate(p.account_id);
            terminate(p.country);
            terminate(p.room_name);
            if (!p.is_self && didezo_moderation_is_blocked(p.account_id)) continue;
            player_row(m, th, i, p);
        }
        ImGui::EndTable();
    }
    ImGui::PopStyleVar();
}

void begin_clear_child(const char* id, const ImVec2& size) {
    ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
    ImGui::BeginChild(id, size);
    ImGui::PopStyleColor();
}

}  // namespace

bool np_signed_in(const LauncherModel* m) { return account_state(table_of(m)) == 2; }

const char* np_signed_in_handle(const LauncherModel* m) {
    const DidezoLauncherCNetplayCallbacks* np = table_of(m);
    if (!np_signed_in(m) || !np->account_handle) return "";
    const char* h = np->account_handle(np->user_data);
    return h ? h : "";
}

void np_push_blocks(LauncherModel* m) {
    const DidezoLauncherCNetplayCallbacks* np = table_of(m);
    if (!np || !np->set_blocks) return;
    if (!slot_true(np, np->connected)) {
        s_blocks_pushed = false;
        return;
    }
    static char list[kBlockListSize];
    list[0] = '\0';
    didezo_moderation_blocked_list(list, sizeof list);
    if (s_blocks_pushed && std::strcmp(list, s_last_blocks) == 0) return;
    std::memcpy(s_last_blocks, list, sizeof list);
    s_blocks_pushed = true;
    np->set_blocks(np->user_data, list);
}

const char* np_online_card(const LauncherModel* m, double now, bool* disabled) {
    const DidezoLauncherCNetplayCallbacks* np = table_of(m);
    *disabled = false;
    if (!np || !np->connect) {
        *disabled = true;
        return "Online play is not available in this build.";
    }
    if (!account_available(np)) return "Online play requires Discord sign-in. Sign-in is currently unavailable.";
    if (account_state(np) != 1) {
        s_check_since = 0;
        return kFindPlayers;
    }
    if (s_check_since == 0) s_check_since = now;
    if (now - s_check_since > kCheckSeconds) return kFindPlayers;
    *disabled = true;
    return kChecking;
}

void draw_netplay_mode_view(LauncherModel* m, const LauncherTheme* th) {
    const DidezoLauncherCNetplayCallbacks* np = table_of(m);
    void* u = np ? np->user_data : nullptr;
    np_view_size_combo(m);
    pump(np);
    rui_text(heading(th), tr("NETPLAY"));
    ImGui::Spacing();
    wrapped(muted(th), tr("How do you want to play? You can change this any time by coming back here."),
            std::min(ImGui::GetContentRegionAvail().x, 760.0f));
    ImGui::Dummy(ImVec2(0, 18));

    const float avail = ImGui::GetContentRegionAvail().x;
    const float w = avail > 900 ? 420 : (avail - 30) / 2;
    const ImVec2 top = ImGui::GetCursorScreenPos();
    if (np_mode_card(th, "lan", "LAN / Direct IP",
                     "Play with someone on your network, or connect straight to an address they give you. No "
                     "account, no lobby server.",
                     w, false)) {
        m->netplay_mode = 1;
        m->list_requested = false;
        m->netplay_status[0] = '\0';
        launcher_model_set_view(m, 3);
    }

    const double now = ImGui::GetTime();
    const bool available = account_available(np);
    const int state = available ? account_state(np) : 0;
    const bool checking = available && state == 1;
    bool disabled = false;
    const char* text = np_online_card(m, now, &disabled);
    ImGui::SetCursorScreenPos(ImVec2(top.x + w + 24, top.y));
    ImGui::BeginDisabled(disabled);
    const bool online = np_mode_card(th, "online", "Online Netplay", tr(text), w, true);
    ImGui::EndDisabled();
    if (online && !disabled) {
        if (np_signed_in(m)) go_online(m);
        else launcher_model_set_view(m, 9);
    }

    ImGui::SetCursorScreenPos(ImVec2(top.x, top.y + 190));
    if (available && state == 2) {
        rui_text(muted(th), tr("Signed in as"));
        ImGui::SameLine(0, 6);
        char shown[128];
        emoji_display(np_signed_in_handle(m), shown, sizeof shown);
        rui_text(good(th), shown);
    } else if (checking) {
        rui_text(muted(th), now - s_check_since <= kCheckSeconds
                                ? tr(kChecking)
                                : tr("Still checking your saved sign-in. Online play requires sign-in."));
    } else if (available && state == 3) {
        const char* err = np->account_error ? np->account_error(u) : nullptr;
        char line[512];
        std::snprintf(line, sizeof line, tr("Not signed in%s%s"), nonempty(err) ? " \xE2\x80\x94 " : "",
                      nonempty(err) ? err : "");
        wrapped(warn(th), line, 760);
    }
    ImGui::Dummy(ImVec2(0, 0));
}

void draw_sign_in_view(LauncherModel* m, const LauncherTheme* th) {
    const DidezoLauncherCNetplayCallbacks* np = table_of(m);
    pump(np);
    const int state = account_state(np);
    if (state == 2) {
        go_online(m);
        return;
    }
    rui_text(heading(th), tr("SIGN IN"));
    ImGui::Spacing();
    wrapped(th ? th->text : nullptr,
            tr("Signing in with Discord gives you a name that is yours across sessions and devices, on this "
               "server and any other that uses it."),
            640);
    ImGui::Spacing();
    wrapped(muted(th),
            tr("Online play on this server needs an account. LAN and Direct IP do not \xE2\x80\x94 go back and "
               "pick those to play without signing in."),
            640);
    ImGui::Dummy(ImVec2(0, 16));
    const auto begin_login = [np] {
        if (np && np->account_login_begin) np->account_login_begin(np->user_data);
    };
    if (state != 1) {
        s_wait_since = 0;
        if (ImGui::Button(tr("Sign in with Discord"), ImVec2(240, 40))) begin_login();
        const char* err = state == 3 && np->account_error ? np->account_error(np->user_data) : nullptr;
        if (nonempty(err)) {
            ImGui::Spacing();
            wrapped(warn(th), err, 640);
        }
    } else {
        const double now = ImGui::GetTime();
        if (s_wait_since == 0) s_wait_since = now;
        rui_text(heading(th), tr("Waiting for Discord\xE2\x80\xA6"));
        wrapped(muted(th),
                tr("Finish signing in on the page that opened in your browser. This screen will move on by "
                   "itself."),
                640);
        if (now - s_wait_since > kRetrySeconds) {
            ImGui::Spacing();
            wrapped(th ? th->text : nullptr,
                    tr("Still waiting. If the browser never opened, or you closed the page, start again:"), 640);
            ImGui::Spacing();
            if (ImGui::Button(tr("Retry Discord Sign In"), ImVec2(240, 36))) {
                s_wait_since = now;
                begin_login();
            }
        }
    }
    // The top bar's "< Back" leads back to the mode choice; a second Back
    // here would only repeat it.
}

void draw_lobby_browser_view(LauncherModel* m, const LauncherTheme* th) {
    const DidezoLauncherCNetplayCallbacks* np = table_of(m);
    const bool signed_in = np_signed_in(m);
    if (m->netplay_mode == 2 && !signed_in) {
        launcher_model_set_view(m, 9);
        return;
    }
    np_view_size_combo(m);
    if (!np) {
        rui_text(heading(th), tr("LOBBIES"));
        rui_text(muted(th), tr("Online play is not available in this build."));
        return;
    }
    void* u = np->user_data;
    if (!s_settings_loaded) {
        s_settings_loaded = true;
        load_network_settings(m, np);
    }
    const char* handle = np_signed_in_handle(m);
    if (!handle[0] && !m->player_name[0] && !m->player_name_open && !m->player_name_prompted) {
        m->player_name_prompted = true;
        copy_str(m->player_name_edit, sizeof m->player_name_edit, m->player_name);
        m->player_name_error[0] = '\0';
        m->player_name_open = true;
    }
    if (!m->list_requested) np_refresh_lobby_list(m);
    pump(np);
    np_ingest_last_error(m, np);
    if (slot_true(np, np->launch_pending)) np_try_launch(m);

    const bool connected = slot_true(np, np->connected);
    const bool connecting = slot_true(np, np->connecting);
    const bool connecting_text = std::strncmp(m->netplay_status, "Connecting", 10) == 0;
    if (connected && connecting_text) m->netplay_status[0] = '\0';
    else if (!connected && !connecting && m->list_requested && connecting_text)
        copy_str(m->netplay_status, sizeof m->netplay_status, tr("Could not reach lobby server."));

    const bool lan = m->netplay_mode == 1;
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    const bool players = !lan && np->online_count && np->online_get && avail.x >= 880;
    const bool chat = !lan && np->server_chat_send && np->server_chat_count && np->server_chat_get && connected;
    const float spacing = ImGui::GetStyle().ItemSpacing.y;
    const float g = std::max(2 * spacing, 10.0f);
    const float list_h = chat && avail.y > 430 ? avail.y - 230 - g - 2 : 0;
    const float list_w = players ? avail.x - 320 : 0;

    begin_clear_child("netplay_lobbies", ImVec2(list_w, list_h));
    rui_text(heading(th), tr("LOBBIES"));
    if (m->netplay_status[0]) rui_text_wrapped(warn(th), m->netplay_status);
    ImGui::Spacing();
    np_push_blocks(m);
    if (np->list_scope_set) np->list_scope_set(u, lan ? 1 : 2);
    room_list(m, th, np);
    ImGui::EndChild();
    const float list_bottom = ImGui::GetItemRectMax().y;
    if (players) {
        ImGui::SameLine(0, 20);
        begin_clear_child("netplay_online", ImVec2(300, ImGui::GetItemRectSize().y));
        players_online(m, th, np);
        ImGui::EndChild();
    }
    if (chat) {
        ImGui::SetCursorScreenPos(ImVec2(ImGui::GetCursorScreenPos().x, list_bottom + spacing));
        ImGui::Dummy(ImVec2(0, std::max(0.0f, g - 2 * spacing)));
        begin_clear_child("netplay_server_chat", ImVec2(0, 230));
        const ChatPanelIo io{u, np->server_chat_send, np->server_chat_count, np->server_chat_get};
        draw_chat_panel(m, th, io, "server_chat", "SERVER CHAT",
                        "Everyone online for this game sees this \xE2\x80\x94 no history, only what is said while "
                        "you are here.",
                        "Message everyone playing this game\xE2\x80\xA6", "Server chat is not available right now.",
                        m->server_chat_input, &m->server_chat_seen, &m->server_chat_refocus);
        ImGui::EndChild();
    }
}

void np_view_size_combo(LauncherModel* m) {
    if (m->netplay_view_count < 2 || !m->netplay_view_labels) return;
    int& chosen = m->settings.netplay_view;
    if (chosen < 0 || chosen >= m->netplay_view_count) chosen = 0;
    const char* preview = m->netplay_view_labels[chosen] ? m->netplay_view_labels[chosen] : "";
    ImGui::SetNextItemWidth(200);
    if (rui_begin_combo(tr("Your display##netplay_view"), preview)) {
        for (int i = 0; i < m->netplay_view_count; ++i) {
            const char* label = m->netplay_view_labels[i] ? m->netplay_view_labels[i] : "";
            ImGui::PushID(i);
            if (ImGui::Selectable(label, i == chosen)) chosen = i;
            ImGui::PopID();
        }
        ImGui::EndCombo();
    }
    rui_item_tooltip(tr("Only changes your view. Other players can use a different size."));
    ImGui::Spacing();
}

void netplay_entry_test_reset() {
    s_settings_loaded = false;
    s_blocks_pushed = false;
    s_last_blocks[0] = '\0';
    s_check_since = s_wait_since = 0;
}
