#include "launcher/screens/launcher_netplay_dialogs.h"

#include <imgui.h>

#include <algorithm>
#include <cfloat>
#include <cstdio>
#include <cstring>

#include "launcher/launcher_model.h"
#include "launcher/launcher_model_setup.h"
#include "launcher/netplay_ui/emoji.h"
#include "launcher/netplay_ui/moderation.h"
#include "launcher/netplay_ui/udp_ports.h"
#include "launcher/screens/launcher_netplay_entry.h"
#include "launcher/screens/launcher_netplay_services.h"
#include "launcher/screens/launcher_screen_text.h"
#include "launcher/screens/launcher_screens.h"
#include "launcher/screens/launcher_widgets.h"

using rui::nonempty;
using rui::tr;

namespace {

constexpr const char* kConnecting = "Connecting to lobby server\xE2\x80\xA6";
constexpr const char* kNameRefused = "That name can't be used. Please pick another one.";
constexpr const char* kNoGuestPort = "No free UDP port near 7778. Try again.";
constexpr int kSpectatorLimit = 4;

// The Host Lobby dialog's error line; cleared whenever the dialog is shut.
char s_host_error[160];

struct Reason {
    const char* code;
    const char* label;
};
constexpr Reason kReasons[] = {
    {"harassment", "Harassment"},        {"hate_speech", "Hate speech"},   {"threats", "Threats"},
    {"sexual_content", "Sexual content"}, {"spam", "Spam"},                {"cheating_claim", "Cheating claim"},
    {"other", "Something else"},
};
constexpr int kReasonCount = int(sizeof kReasons / sizeof kReasons[0]);

const DidezoLauncherCNetplayCallbacks* table_of(const LauncherModel* m) {
    return m && m->netplay_offered ? m->netplay_callbacks : nullptr;
}

const float* muted(const LauncherTheme* th) { return th ? th->text_muted : nullptr; }
const float* warn(const LauncherTheme* th) { return th ? th->warn : nullptr; }

void wrapped(const float* colour, const char* text, float width) {
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width);
    rui_text_wrapped(colour, text);
    ImGui::PopTextWrapPos();
}

template <size_t N>
void terminate(char (&field)[N]) {
    field[N - 1] = '\0';
}

void set_status(LauncherModel* m, const char* text) { copy_str(m->netplay_status, sizeof m->netplay_status, tr(text)); }

bool starts_with(const char* s, const char* prefix) { return std::strncmp(s, prefix, std::strlen(prefix)) == 0; }

// Opens the dialog while `want` holds, centred each time it appears.
bool begin_dialog(const char* name, bool want, float min_width = 0) {
    if (want && !ImGui::IsPopupOpen(name)) ImGui::OpenPopup(name);
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(vp->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
    if (min_width > 0) ImGui::SetNextWindowSizeConstraints(ImVec2(min_width, 0), ImVec2(FLT_MAX, FLT_MAX));
    return ImGui::BeginPopupModal(name, nullptr, ImGuiWindowFlags_AlwaysAutoResize);
}

void close_dialog(bool* flag) {
    *flag = false;
    ImGui::CloseCurrentPopup();
}

// A text input of `width` on a fixed buffer.
bool input(const char* id, char* buf, size_t size, float width, ImGuiInputTextFlags flags = 0) {
    ImGui::SetNextItemWidth(width);
    return ImGui::InputText(id, buf, size, flags);
}

// ---- Player Name ----

void account_block(LauncherModel* m, const LauncherTheme* th, const DidezoLauncherCNetplayCallbacks* np) {
    if (!np || !np->account_state || !np->account_available) return;
    void* u = np->user_data;
    if (!np->account_available(u)) return;
    const int state = np->account_state(u);
    if (state == 2) {
        rui_text(muted(th), tr("Signed in as"));
        ImGui::SameLine(0, 6);
        const char* handle = np_signed_in_handle(m);
        char shown[128];
        emoji_display(handle[0] ? handle : tr("Signed in"), shown, sizeof shown);
        rui_text(th ? th->good : nullptr, shown);
        const char* user = np->account_username ? np->account_username(u) : nullptr;
        if (nonempty(user)) {
            ImGui::SameLine(0, 6);
            char at[80];
            std::snprintf(at, sizeof at, "@%s", user);
            rui_text(muted(th), at);
        }
        if (ImGui::Button(tr("Sign out"))) {
            if (np->account_sign_out) np->account_sign_out(u);
            m->player_name_error[0] = '\0';
        }
    } else if (state != 1) {
        wrapped(muted(th),
                tr("Sign in with Discord so your name is yours across sessions. Online play requires sign-in; LAN "
                   "does not."),
                360);
        if (ImGui::Button(tr("Sign in with Discord"), ImVec2(200, 0))) {
            const int rc = np->account_login_begin ? np->account_login_begin(u) : -1;
            if (rc != 0) {
                const char* err = np->account_error ? np->account_error(u) : nullptr;
                copy_str(m->player_name_error, sizeof m->player_name_error,
                         nonempty(err) ? err : tr("Could not start the sign-in."));
            } else {
                m->player_name_error[0] = '\0';
            }
        }
        const char* err = state == 3 && np->account_error ? np->account_error(u) : nullptr;
        if (nonempty(err)) wrapped(warn(th), err, 360);
    } else {
        rui_text(th ? th->heading : nullptr, tr("Waiting for Discord\xE2\x80\xA6"));
        wrapped(muted(th), tr("Finish signing in on the page that opened in your browser, then come back here."),
                360);
    }
    ImGui::Spacing();
    ImGui::Separator();
    ImGui::Spacing();
}

// True when the dialog may close.
bool save_player_name(LauncherModel* m, const DidezoLauncherCNetplayCallbacks* np) {
    void* u = np ? np->user_data : nullptr;
    const char* name = m->player_name_edit;
    if (np && np->name_check && np->name_check(u, name) != 0) {
        copy_str(m->player_name_error, sizeof m->player_name_error, tr(kNameRefused));
        return false;
    }
    if (!np_signed_in(m)) {
        char old_default[96];
        std::snprintf(old_default, sizeof old_default, "%s's Lobby", m->player_name);
        if (!m->lobby_name[0] || std::strcmp(m->lobby_name, old_default) == 0)
            std::snprintf(m->lobby_name, sizeof m->lobby_name, "%s's Lobby", name);
        copy_str(m->player_name, sizeof m->player_name, name);
        if (np && np->set_player_name) np->set_player_name(u, m->player_name);
    } else {
        if (!np->account_set_handle || np->account_set_handle(u, name) != 0) {
            copy_str(m->player_name_error, sizeof m->player_name_error, tr(kNameRefused));
            return false;
        }
        if (np->set_player_name) np->set_player_name(u, name);
    }
    return true;
}

void player_name_dialog(LauncherModel* m, const LauncherTheme* th) {
    if (!begin_dialog("Player Name", m->player_name_open)) return;
    const DidezoLauncherCNetplayCallbacks* np = table_of(m);
    account_block(m, th, np);
    rui_text(muted(th), tr(np_signed_in(m) ? "Display name (other players see this)" : "Player name"));
    const bool enter = input("##player_name", m->player_name_edit, sizeof m->player_name_edit, 320,
                             ImGuiInputTextFlags_EnterReturnsTrue);
    if (ImGui::IsItemEdited()) m->player_name_error[0] = '\0';
    else if (m->player_name_error[0]) wrapped(warn(th), m->player_name_error, 320);
    if (ImGui::Button(tr("Cancel"), ImVec2(120, 0))) {
        const char* handle = np_signed_in_handle(m);
        copy_str(m->player_name_edit, sizeof m->player_name_edit, handle[0] ? handle : m->player_name);
        m->player_name_error[0] = '\0';
        close_dialog(&m->player_name_open);
        if (!m->player_name_edit[0]) {
            m->player_name_prompted = false;
            launcher_model_set_view(m, 0);
        }
    }
    ImGui::SameLine();
    const bool empty = !m->player_name_edit[0];
    ImGui::BeginDisabled(empty);
    const bool save = ImGui::Button(tr("Save"), ImVec2(120, 0));
    ImGui::EndDisabled();
    if ((save || enter) && !empty && save_player_name(m, np)) {
        m->player_name_error[0] = '\0';
        close_dialog(&m->player_name_open);
    }
    ImGui::EndPopup();
}

// ---- Network Settings ----

void network_settings_dialog(LauncherModel* m, const LauncherTheme* th) {
    if (!begin_dialog("Network Settings", m->network_settings_open, 520)) return;
    const DidezoLauncherCNetplayCallbacks* np = table_of(m);
    void* u = np ? np->user_data : nullptr;
    rui_text(muted(th), tr("Lobby server URL"));
    const bool enter = input("##lobby_server_url", m->lobby_url, sizeof m->lobby_url, 440,
                             ImGuiInputTextFlags_EnterReturnsTrue);
    if (ImGui::Button(tr("Cancel"), ImVec2(120, 0))) {
        const char* def = np && np->default_url ? np->default_url(u) : nullptr;
        copy_str(m->lobby_url, sizeof m->lobby_url, def ? def : "");
        close_dialog(&m->network_settings_open);
    }
    ImGui::SameLine();
    const bool empty = !m->lobby_url[0];
    ImGui::BeginDisabled(empty);
    const bool save = ImGui::Button(tr("Save"), ImVec2(120, 0));
    ImGui::EndDisabled();
    if ((save || enter) && !empty) {
        if (np && np->set_lobby_url) np->set_lobby_url(u, m->lobby_url);
        np_save_network_settings(m);
        if (np) {
            if (m->player_name[0] && np->set_player_name) np->set_player_name(u, m->player_name);
            const bool connected = np->connected && np->connected(u) != 0;
            const bool connecting = np->connecting && np->connecting(u) != 0;
            if (!connected && !connecting && np->connect) np->connect(u);
            if (np->request_list) np->request_list(u);
            m->list_requested = true;
            if (!connected) set_status(m, kConnecting);
        }
        close_dialog(&m->network_settings_open);
    }
    ImGui::EndPopup();
}

// ---- Host Lobby ----

void host_error(const char* fmt, const char* arg = nullptr) {
    std::snprintf(s_host_error, sizeof s_host_error, tr(fmt), arg ? arg : "");
}

void create_lobby(LauncherModel* m, const DidezoLauncherCNetplayCallbacks* np) {
    void* u = np ? np->user_data : nullptr;
    if (np && np->name_check && m->lobby_name[0] && np->name_check(u, m->lobby_name) != 0) {
        copy_str(m->host_name_error, sizeof m->host_name_error,
                 tr("That lobby name can't be used. Please rename the lobby."));
        return;
    }
    if (!launcher_model_netplay_disc_ok(m)) {
        host_error("%s", m->disc_detail[0] ? m->disc_detail : tr("Disc TOC not valid for netplay."));
        return;
    }
    if (!np || !np->create) return;
    const bool lan = m->host_lan;
    if (!lan) np_connect_and_list(m);
    char endpoint[96];
    std::snprintf(endpoint, sizeof endpoint, "%s:%s", m->host_ip[0] ? m->host_ip : "127.0.0.1",
                  m->host_port[0] ? m->host_port : "7777");
    const int port = launcher_endpoint_port(endpoint);
    const char* port_text = m->host_port[0] ? m->host_port : "7777";
    const char* kOnlinePort = "No free UDP port near %s. Try again.";
    const char* kLanPort = "Port %s is already in use. Choose a different port for this LAN lobby.";
    if (!lan) {
        const int free_port = launcher_udp_find_free_port(port, 32);
        if (free_port < 0 ||
            (free_port != port && launcher_endpoint_set_port(endpoint, sizeof endpoint, free_port) != 0))
            return host_error(kOnlinePort, port_text);
    } else if (!launcher_udp_port_available(port)) {
        return host_error(kLanPort, port_text);
    }
    const int players = std::clamp(m->host_max_players, 2, launcher_model_netplay_room_max_players(m, lan));
    m->host_max_players = players;
    if (np->rollback_set) np->rollback_set(u, m->rollback_on ? 1 : 0);
    if (np->input_prediction_set) np->input_prediction_set(u, m->netplay_frames);
    if (np->input_delay_set) np->input_delay_set(u, m->input_delay);
    const char* name = m->lobby_name[0] ? m->lobby_name : "Netplay Lobby";
    const int rc = np->create(u, name, endpoint, m->host_password, &m->settings, lan ? 1 : 0, players);
    terminate(endpoint);
    if (rc == -4) return host_error(lan ? kLanPort : kOnlinePort, port_text);
    if (rc != 0) return host_error("%s", tr("Could not create lobby."));
    if (const char* colon = std::strrchr(endpoint, ':')) copy_str(m->host_port, sizeof m->host_port, colon + 1);
    copy_str(m->lan_endpoint, sizeof m->lan_endpoint, endpoint);
    copy_str(m->preferred_ip, sizeof m->preferred_ip, m->host_ip);
    np_save_network_settings(m);
    m->room_max_players = players;
    s_host_error[0] = '\0';
    m->lan_room_active = lan || !np->connected || np->connected(u) == 0;
    close_dialog(&m->host_open);
}

void max_players_row(LauncherModel* m, const LauncherTheme* th, const DidezoLauncherCNetplayCallbacks* np,
                     bool kind_row, int kind) {
    void* u = np ? np->user_data : nullptr;
    const int limit = launcher_model_netplay_room_max_players(m, m->host_lan ? 1 : 0);
    m->host_max_players = std::clamp(m->host_max_players, 2, limit);
    rui_text(muted(th), tr("Max Players"));
    const bool fixed = limit < 3 || kind_row;
    char preview[16];
    std::snprintf(preview, sizeof preview, "%d", m->host_max_players);
    ImGui::BeginDisabled(fixed);
    ImGui::SetNextItemWidth(140);
    if (rui_begin_combo("##host_max_players", preview)) {
        for (int n = 2; n <= limit; ++n) {
            char label[16];
            std::snprintf(label, sizeof label, "%d", n);
            if (ImGui::Selectable(label, n == m->host_max_players)) {
                m->host_max_players = n;
                const int r = np && np->room_size_set ? np->room_size_set(u, n) : -1;
                if (r >= 0) m->rollback_on = r != 0;
            }
        }
        ImGui::EndCombo();
    }
    ImGui::EndDisabled();
    const int online_limit = launcher_model_netplay_room_max_players(m, 0);
    char note[96];
    if (m->host_lan && !kind_row && std::min(limit, 8) < online_limit) {
        ImGui::SameLine();
        std::snprintf(note, sizeof note, tr("(LAN / Direct IP rooms are %d-player)"), limit);
        rui_text(muted(th), note);
        std::snprintf(note, sizeof note, tr("Host online for up to %d players."), online_limit);
        rui_text(muted(th), note);
    } else if (fixed) {
        ImGui::SameLine();
        rui_text(muted(th), tr(!kind_row ? "(this game is 2-player)"
                                         : kind == 1 ? "(set by lobby type)" : "(one console seats 2)"));
    }
}

void address_row(LauncherModel* m, const LauncherTheme* th) {
    if (!ImGui::BeginTable("##host_lan_conn", 2, ImGuiTableFlags_SizingFixedFit)) return;
    ImGui::TableSetupColumn("ip", ImGuiTableColumnFlags_WidthFixed, 300);
    ImGui::TableSetupColumn("port", ImGuiTableColumnFlags_WidthFixed, 120);
    ImGui::TableNextRow();
    ImGui::TableSetColumnIndex(0);
    rui_text(muted(th), tr("Advertised IP Address"));
    ImGui::TableSetColumnIndex(1);
    rui_text(muted(th), tr("Port"));
    ImGui::TableNextRow();
    ImGui::TableSetColumnIndex(0);
    const int count = std::clamp(m->local_address_count, 0, 8);
    const auto entry = [&](int i, char* out, size_t size) {
        const LauncherModel::LocalAddress& a = m->local_addresses[i];
        if (a.label[0]) std::snprintf(out, size, "%s (%s)", a.address, a.label);
        else std::snprintf(out, size, "%s", a.address);
    };
    if (count < 2) {
        input("##host_ip", m->host_ip, sizeof m->host_ip, -FLT_MIN, ImGuiInputTextFlags_ReadOnly);
    } else {
        int current = 0;
        for (int i = 0; i < count; ++i)
            if (std::strcmp(m->local_addresses[i].address, m->host_ip) == 0) current = i;
        char preview[136];
        entry(current, preview, sizeof preview);
        ImGui::SetNextItemWidth(-FLT_MIN);
        if (rui_begin_combo("##host_ip", preview)) {
            for (int i = 0; i < count; ++i) {
                char label[136];
                entry(i, label, sizeof label);
                ImGui::PushID(i);
                if (ImGui::Selectable(label, i == current)) {
                    copy_str(m->host_ip, sizeof m->host_ip, m->local_addresses[i].address);
                    copy_str(m->preferred_ip, sizeof m->preferred_ip, m->local_addresses[i].address);
                    np_save_network_settings(m);
                }
                ImGui::PopID();
            }
            ImGui::EndCombo();
        }
    }
    ImGui::TableSetColumnIndex(1);
    input("##host_port", m->host_port, sizeof m->host_port, -FLT_MIN, ImGuiInputTextFlags_CharsDecimal);
    if (ImGui::IsItemDeactivatedAfterEdit()) np_save_network_settings(m);
    ImGui::EndTable();
}

void host_lobby_dialog(LauncherModel* m, const LauncherTheme* th) {
    if (!m->host_open) s_host_error[0] = '\0';
    if (!begin_dialog("Host Lobby", m->host_open, 520)) return;
    const DidezoLauncherCNetplayCallbacks* np = table_of(m);
    void* u = np ? np->user_data : nullptr;
    rui_text(muted(th), tr("Lobby name"));
    input("##host_lobby_name", m->lobby_name, sizeof m->lobby_name, 430);
    if (ImGui::IsItemEdited()) m->host_name_error[0] = '\0';
    else if (m->host_name_error[0]) wrapped(warn(th), m->host_name_error, 430);
    ImGui::Spacing();

    const bool kind_row = np && np->link_lobby_available && np->link_lobby_available(u) != 0;
    int kind = 0;
    if (kind_row) {
        kind = np->lobby_kind_get ? np->lobby_kind_get(u) : 0;
        static const char* const kKinds[2] = {"Standard \xE2\x80\x94 1 console, 2 players",
                                              "RIR-Uvaz \xE2\x80\x94 2 consoles, 4 players"};
        rui_text(muted(th), tr("Lobby Type"));
        ImGui::SetNextItemWidth(220);
        if (rui_begin_combo("##host_lobby_kind", tr(kKinds[kind == 1]))) {
            for (int k = 0; k < 2; ++k)
                if (ImGui::Selectable(tr(kKinds[k]), (kind == 1) == (k == 1)) && np->lobby_kind_set) {
                    np->lobby_kind_set(u, k);
                    kind = np->lobby_kind_get ? np->lobby_kind_get(u) : k;
                }
            ImGui::EndCombo();
        }
        if (kind == 1) {
            ImGui::SameLine();
            rui_text(muted(th), tr("P1/P2 on console A, P3/P4 on console B"));
        }
        m->host_max_players = kind == 1 ? 4 : 2;
        ImGui::Spacing();
    }
    max_players_row(m, th, np, kind_row, kind);

    if (!m->host_lan && np && np->allow_spectators_get && np->allow_spectators_set) {
        ImGui::Spacing();
        bool on = np->allow_spectators_get(u) != 0;
        if (ImGui::Checkbox(tr("Allow Spectators"), &on)) np->allow_spectators_set(u, on ? 1 : 0);
        ImGui::SameLine();
        char note[64];
        std::snprintf(note, sizeof note, tr("up to %d, on top of the players"), kSpectatorLimit);
        rui_text(muted(th), note);
    }
    ImGui::Spacing();
    address_row(m, th);
    ImGui::Spacing();
    rui_text(muted(th), tr("Password (optional)"));
    input("##host_password", m->host_password, sizeof m->host_password, 430, ImGuiInputTextFlags_Password);
    ImGui::Spacing();

    if (ImGui::Button(tr("Cancel"), ImVec2(120, 0))) {
        s_host_error[0] = '\0';
        close_dialog(&m->host_open);
    }
    ImGui::SameLine();
    const bool disc_ok = launcher_model_netplay_disc_ok(m);
    const bool address_ok = m->host_ip[0] && std::strcmp(m->host_ip, "Unavailable") != 0 &&
                            std::strcmp(m->host_ip, "Detecting...") != 0;
    const bool enabled = np_port_text_valid(m->host_port) && address_ok && disc_ok;
    ImGui::BeginDisabled(!enabled);
    const bool create = ImGui::Button(tr("Create Lobby"), ImVec2(150, 0));
    ImGui::EndDisabled();
    if (!disc_ok && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
        rui_item_tooltip_now(m->disc_detail[0] ? m->disc_detail : tr("Mount the supported .cue dump for netplay."));
    if (create && enabled) create_lobby(m, np);
    if (s_host_error[0]) rui_text_wrapped(warn(th), s_host_error);
    ImGui::EndPopup();
}

// ---- Join Lobby and Join Direct ----

// The joined room's seat limit; the launcher's tables hold 8 seats.
int seats_of(const LauncherModel* m, int max_players, bool lan) {
    return max_players >= 2 ? std::min(max_players, 8) : launcher_model_netplay_room_max_players(m, lan ? 1 : 0);
}

void join_lobby_dialog(LauncherModel* m, const LauncherTheme* th) {
    if (!begin_dialog("Join Lobby", m->join_open)) return;
    const DidezoLauncherCNetplayCallbacks* np = table_of(m);
    void* u = np ? np->user_data : nullptr;
    input("Password", m->join_password, sizeof m->join_password, 320, ImGuiInputTextFlags_Password);
    if (m->netplay_status[0]) rui_text_wrapped(warn(th), m->netplay_status);
    ImGui::Spacing();
    if (ImGui::Button(tr("Cancel"), ImVec2(120, 0))) close_dialog(&m->join_open);
    ImGui::SameLine();
    DidezoLauncherCNetplayLobby room{};
    if (ImGui::Button(tr("Join"), ImVec2(120, 0)) && np && np->list_get && np->join &&
        np->list_get(u, m->lobby_selected, &room)) {
        terminate(room.id);
        char bind[64];
        if (launcher_udp_prepare_guest_bind(bind, sizeof bind) != 0) {
            set_status(m, kNoGuestPort);
        } else {
            const int rc = np->join(u, room.id, m->join_password, bind);
            if (rc == -3) set_status(m, "No LAN/Direct IP lobby at that address.");
            else if (rc == -2) set_status(m, "Incorrect password.");
            else if (rc != 0) set_status(m, "Could not join lobby.");
            else {
                const bool lan = starts_with(room.id, "lan:");
                m->lan_room_active = lan;
                copy_str(m->lan_endpoint, sizeof m->lan_endpoint, lan ? room.id + 4 : "");
                m->room_max_players = seats_of(m, room.max_players, lan);
                m->netplay_status[0] = '\0';
                close_dialog(&m->join_open);
            }
        }
    }
    ImGui::EndPopup();
}

void join_direct_dialog(LauncherModel* m, const LauncherTheme* th) {
    if (!begin_dialog("Join Direct", m->join_direct_open)) return;
    const DidezoLauncherCNetplayCallbacks* np = table_of(m);
    wrapped(nullptr,
            tr("Join a LAN/Direct IP lobby by IP (or pick a LAN row from the lobby list after Refresh \xE2\x80\x94 "
               "hosts announce via UDP broadcast). The host must host the lobby from LAN / Direct IP and keep "
               "the waiting room open. Use their LAN IP on the same network, or their Public IP with UDP "
               "port-forwarded to the host PC. Online (Vexa) lobbies: join from the server list instead."),
            460);
    ImGui::Spacing();
    input(tr("Host IP"), m->direct_host_ip, sizeof m->direct_host_ip, 280);
    input(tr("Port"), m->direct_port, sizeof m->direct_port, 160, ImGuiInputTextFlags_CharsDecimal);
    input(tr("Password (optional)"), m->join_password, sizeof m->join_password, 280, ImGuiInputTextFlags_Password);
    ImGui::Spacing();
    if (m->netplay_status[0]) rui_text_wrapped(warn(th), m->netplay_status);
    if (ImGui::Button(tr("Cancel"), ImVec2(120, 0))) close_dialog(&m->join_direct_open);
    ImGui::SameLine();
    const bool enabled = m->direct_host_ip[0] && np_port_text_valid(m->direct_port);
    ImGui::BeginDisabled(!enabled);
    const bool join = ImGui::Button(tr("Join Direct"), ImVec2(140, 0));
    ImGui::EndDisabled();
    if (join && enabled && np && np->join) {
        char id[96];
        std::snprintf(id, sizeof id, "lan:%s:%s", m->direct_host_ip[0] ? m->direct_host_ip : "127.0.0.1",
                      m->direct_port[0] ? m->direct_port : "7777");
        char bind[64];
        if (launcher_udp_prepare_guest_bind(bind, sizeof bind) != 0) {
            set_status(m, kNoGuestPort);
        } else {
            const int rc = np->join(np->user_data, id, m->join_password, bind);
            if (rc == -3)
                set_status(m, "No response from that IP:port. Check the host is in the LAN waiting room, UDP is "
                              "forwarded, and the firewall allows the game port.");
            else if (rc == -2) set_status(m, "Incorrect password.");
            else if (rc != 0) set_status(m, "Could not join (lobby full, already started, or game/version mismatch).");
            else {
                m->lan_room_active = true;
                copy_str(m->lan_endpoint, sizeof m->lan_endpoint, id + 4);
                m->room_max_players = launcher_model_netplay_room_max_players(m, 1);
                m->netplay_status[0] = '\0';
                close_dialog(&m->join_direct_open);
            }
        }
    }
    ImGui::EndPopup();
}

// ---- Automatch, Match found, Ignored & Blocked ----

void automatch_dialog(LauncherModel* m, const LauncherTheme* th, const DidezoLauncherCNetplayCallbacks* np) {
    if (!begin_dialog("Automatch", m->automatch_open)) return;
    void* u = np->user_data;
    wrapped(nullptr,
            tr("Pick a queue. The server owns these settings for the whole match -- both players agreed to them by "
               "queueing here, so neither side can change them once a pair is found."),
            460);
    ImGui::Spacing();
    const int count = np->automatch_ruleset_count ? np->automatch_ruleset_count(u) : 0;
    for (int i = 0; i < count && np->automatch_ruleset_get; ++i) {
        DidezoLauncherCNetplayRuleset rs{};
        if (!np->automatch_ruleset_get(u, i, &rs)) continue;
        terminate(rs.id);
        terminate(rs.name);
        terminate(rs.description);
        terminate(rs.release);
        ImGui::PushID(i);
        if (ImGui::Button(rs.name[0] ? rs.name : rs.id, ImVec2(280, 34))) {
            const int rc = np->automatch_queue ? np->automatch_queue(u, rs.id) : -1;
            if (rc != 0) {
                const char* err = np->automatch_error ? np->automatch_error(u) : nullptr;
                copy_str(m->netplay_status, sizeof m->netplay_status,
                         nonempty(err) ? err : tr("Could not join the automatch queue."));
            } else {
                m->netplay_status[0] = '\0';
            }
            close_dialog(&m->automatch_open);
        }
        if (rs.description[0]) rui_text_wrapped(muted(th), rs.description);
        if (rs.release[0]) {
            char release[64];
            std::snprintf(release, sizeof release, tr("Release %s"), rs.release);
            rui_text(muted(th), release);
        }
        ImGui::Spacing();
        ImGui::PopID();
    }
    if (count <= 0) rui_text(warn(th), tr("This server has no automatch queues."));
    if (ImGui::Button(tr("Cancel"), ImVec2(120, 0))) close_dialog(&m->automatch_open);
    ImGui::EndPopup();
}

void match_found_dialog(LauncherModel* m, const LauncherTheme* th, const DidezoLauncherCNetplayCallbacks* np) {
    void* u = np->user_data;
    const int state = np->automatch_state ? np->automatch_state(u) : 0;
    const bool offer = state == 2 || state == 3;
    if (offer && !m->match_found_latched) {
        ImGui::OpenPopup("Match found");
        m->match_found_latched = true;
    } else if (!offer) {
        m->match_found_latched = false;
    }
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(vp->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
    if (!ImGui::BeginPopupModal("Match found", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
    if (!offer) {
        ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
        return;
    }
    DidezoLauncherCNetplayFound found{};
    const bool have = np->automatch_found_get && np->automatch_found_get(u, &found) != 0;
    terminate(found.opponent);
    terminate(found.handle);
    terminate(found.country);
    terminate(found.queue);
    char name[128];
    emoji_display(have && found.opponent[0] ? found.opponent : "", name, sizeof name);
    char line[160];
    if (have) {
        np_draw_country_flag(th, found.country);
        rui_text(nullptr, name[0] ? name : tr("Opponent"));
        if (found.handle[0]) {
            std::snprintf(line, sizeof line, "@%s", found.handle);
            rui_text(muted(th), line);
        }
        ImGui::Spacing();
        if (found.queue[0]) {
            std::snprintf(line, sizeof line, tr("Queue: %s"), found.queue);
            rui_text(muted(th), line);
        }
        if (found.latency_ms < 0) std::snprintf(line, sizeof line, "%s", tr("Estimated latency: unknown"));
        else std::snprintf(line, sizeof line, tr("Estimated latency: ~%d ms"), found.latency_ms);
        rui_text(muted(th), line);
        ImGui::Spacing();
    } else {
        rui_text(nullptr, tr("An opponent is ready."));
        ImGui::Spacing();
    }
    if (state == 3) {
        std::snprintf(line, sizeof line, tr("Waiting for %s to accept..."), name[0] ? name : tr("the other player"));
        rui_text(th ? th->heading : nullptr, line);
        ImGui::Spacing();
        rui_text(muted(th), tr("If they decline you go back to the front of the queue, not the back."));
    } else {
        if (have) {
            std::snprintf(line, sizeof line, tr("Auto-declines in %ds"), found.seconds_left);
            rui_text(th ? (found.seconds_left < 6 ? th->warn : th->text) : nullptr, line);
            ImGui::Spacing();
        }
        if (ImGui::Button(tr("Accept"), ImVec2(140, 34)) && np->automatch_accept) np->automatch_accept(u, 1);
        ImGui::SameLine();
        if (ImGui::Button(tr("Decline"), ImVec2(140, 34)) && np->automatch_accept) np->automatch_accept(u, 0);
        rui_text(muted(th), tr("Declining or letting this lapse puts you on a short queue cooldown."));
    }
    ImGui::EndPopup();
}

void moderation_dialog(LauncherModel* m, const LauncherTheme* th) {
    if (!begin_dialog("Ignored & Blocked", m->moderation_open, 520)) return;
    const int n = didezo_moderation_count();
    if (n <= 0) {
        rui_text(nullptr, tr("Nobody is ignored or blocked."));
        rui_text(muted(th), tr("Right-click a player's name to add one."));
    } else {
        rui_text_wrapped(muted(th),
                         tr("Names are only labels -- the list follows the account, so renaming does not escape it."));
        ImGui::Spacing();
        if (ImGui::BeginTable("##mod_list", 3, ImGuiTableFlags_RowBg)) {
            ImGui::TableSetupColumn(tr("Player"), ImGuiTableColumnFlags_WidthStretch);
            ImGui::TableSetupColumn(tr("State"), ImGuiTableColumnFlags_WidthFixed, 90);
            ImGui::TableSetupColumn("", ImGuiTableColumnFlags_WidthFixed, 90);
            ImGui::TableHeadersRow();
            for (int i = 0; i < n; ++i) {
                char id[40], label[64];
                int level = 0;
                if (!didezo_moderation_get(i, id, sizeof id, label, sizeof label, &level)) continue;
                ImGui::TableNextRow();
                ImGui::TableSetColumnIndex(0);
                char shown[128];
                emoji_display(label[0] ? label : tr("(unknown)"), shown, sizeof shown);
                rui_text(nullptr, shown);
                ImGui::TableSetColumnIndex(1);
                if (level == kModerationBlocked) rui_text(warn(th), tr("Blocked"));
                else rui_text(muted(th), tr("Ignored"));
                ImGui::TableSetColumnIndex(2);
                ImGui::PushID(i);
                const bool remove = ImGui::Button(tr("Remove"), ImVec2(85, 0));
                ImGui::PopID();
                if (remove) {
                    // The list changed under the loop; the next frame draws the rest.
                    didezo_moderation_set(id, label, 0);
                    break;
                }
            }
            ImGui::EndTable();
        }
    }
    ImGui::Spacing();
    if (ImGui::Button(tr("Close"), ImVec2(120, 0))) close_dialog(&m->moderation_open);
    ImGui::EndPopup();
}

}  // namespace

bool np_port_text_valid(const char* text) {
    if (!text || !*text) return false;
    long value = 0;
    for (const char* p = text; *p; ++p) {
        if (*p < '0' || *p > '9') return false;
        value = value * 10 + (*p - '0');
        if (value > 65535) return false;
    }
    return value >= 1;
}

void np_host_lobby_action(LauncherModel* m) {
    if (!m) return;
    if (!launcher_model_netplay_disc_ok(m)) {
        copy_str(m->netplay_status, sizeof m->netplay_status,
                 m->disc_detail[0] ? m->disc_detail : tr("Mount the supported .cue dump before hosting."));
        return;
    }
    const char* handle = np_signed_in_handle(m);
    if (!handle[0] && !m->player_name[0]) {
        m->player_name_edit[0] = '\0';
        m->player_name_error[0] = '\0';
        m->player_name_open = true;
        return;
    }
    m->host_lan = m->netplay_mode == 1;
    if (!m->host_lan) np_connect_and_list(m);
    np_refresh_host_ip(m);
    if (!m->lobby_name[0])
        std::snprintf(m->lobby_name, sizeof m->lobby_name, "%s's Lobby", handle[0] ? handle : m->player_name);
    m->host_password[0] = '\0';
    m->host_open = true;
}

void draw_netplay_dialogs(LauncherModel* m, const LauncherTheme* th) {
    if (!m) return;
    player_name_dialog(m, th);
    network_settings_dialog(m, th);
    host_lobby_dialog(m, th);
    join_lobby_dialog(m, th);
    join_direct_dialog(m, th);
}

void draw_netplay_match_dialogs(LauncherModel* m, const LauncherTheme* th) {
    if (!m) return;
    if (const DidezoLauncherCNetplayCallbacks* np = table_of(m)) {
        automatch_dialog(m, th, np);
        match_found_dialog(m, th, np);
    }
    moderation_dialog(m, th);
    draw_netplay_report_modal(m, th);
}

void draw_netplay_report_modal(LauncherModel* m, const LauncherTheme* th) {
    if (!m || !begin_dialog("Report Message", m->report_open, 520)) return;
    const DidezoLauncherCNetplayCallbacks* np = table_of(m);
    rui_text(muted(th), tr("Reporting a message from"));
    ImGui::SameLine(0, 5);
    char author[128];
    emoji_display(m->report_author, author, sizeof author);
    rui_text(nullptr, author);
    ImGui::Spacing();
    if (m->report_reason < 0 || m->report_reason >= kReasonCount) m->report_reason = 0;
    rui_text(muted(th), tr("Reason"));
    ImGui::SetNextItemWidth(260);
    if (rui_begin_combo("##report_reason", tr(kReasons[m->report_reason].label))) {
        for (int i = 0; i < kReasonCount; ++i)
            if (ImGui::Selectable(tr(kReasons[i].label), i == m->report_reason)) m->report_reason = i;
        ImGui::EndCombo();
    }
    ImGui::Spacing();
    rui_text(muted(th), tr("Anything to add (optional)"));
    ImGui::SetNextItemWidth(460);
    ImGui::InputTextWithHint("##report_note", tr("What happened, in a sentence"), m->report_note,
                             sizeof m->report_note);
    ImGui::Spacing();
    wrapped(muted(th),
            tr("The server already has the message and records its own copy, along with a little of the "
               "conversation around it. Nothing is sent from here except the reason and your note."),
            460);
    if (m->report_error[0]) {
        ImGui::Spacing();
        rui_text_wrapped(warn(th), m->report_error);
    }
    ImGui::Spacing();
    if (ImGui::Button(tr("Cancel"), ImVec2(120, 0))) close_dialog(&m->report_open);
    ImGui::SameLine();
    const bool enabled = np && np->chat_report && m->report_message_id[0];
    ImGui::BeginDisabled(!enabled);
    const bool send = ImGui::Button(tr("Send Report"), ImVec2(150, 0));
    ImGui::EndDisabled();
    if (send && enabled) {
        const char* ids[1] = {m->report_message_id};
        if (np->chat_report(np->user_data, ids, 1, kReasons[m->report_reason].code, m->report_note) != 0) {
            copy_str(m->report_error, sizeof m->report_error, tr("Could not send the report. Are you still connected?"));
        } else {
            close_dialog(&m->report_open);
            set_status(m, "Report sent to the moderation queue.");
        }
    }
    ImGui::EndPopup();
}
