#include "launcher/screens/launcher_netplay_services.h"

#include <imgui.h>
#include <sys/stat.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>

#include "base/file_util.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_model_media.h"
#include "launcher/launcher_model_setup.h"
#include "launcher/netplay_ui/emoji.h"
#include "launcher/netplay_ui/moderation.h"
#include "launcher/netplay_ui/udp_ports.h"
#include "launcher/screens/launcher_screen_text.h"
#include "launcher/screens/launcher_screens.h"
#include "launcher/screens/launcher_widgets.h"

using rui::nonempty;
using rui::tr;

namespace {
const DidezoLauncherCNetplayCallbacks* table_of(const LauncherModel* m) {
    return m && m->netplay_offered ? m->netplay_callbacks : nullptr;
}

void status(LauncherModel* m, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(m->netplay_status, sizeof m->netplay_status, fmt, ap);
    va_end(ap);
}

void status_text(LauncherModel* m, const char* text) { status(m, "%s", tr(text)); }

bool starts_with(const char* s, const char* prefix) { return std::strncmp(s, prefix, std::strlen(prefix)) == 0; }

// Lobby error codes with a sentence of their own; matched exactly.
struct ErrorText {
    const char* code;
    const char* text;
};
const ErrorText kBeforeRelay[] = {
    {"password_invalid", "That password can't be used. Use a shorter one without control characters."},
    {"need_players", "Need two players before starting."},
    {"missing_endpoints", "Peer connection info missing \xE2\x80\x94 have guests rejoin, then retry Play."},
};
const ErrorText kAfterRelay[] = {
    {"host_slot_fixed", "Host stays in seat 1. Rearrange guests among the other seats."},
    {"not_host", "Only the host can start the match."},
    {"not_all_ready", "Lobby server is outdated (ready gate). Retry Play, or redeploy didezo-net-server main."},
    {"connect_timeout_ice",
     "Online connection timed out. Allow the game through your firewall, then rejoin and retry."},
    {"connect_timeout_lan",
     "LAN connection timed out. Check the address, firewall, and that both players are still in the lobby."},
    {"peer_disconnected", "The other player stopped responding. Rejoin to retry."},
    {"transport_unavailable", "Online transport could not start. This build must include ICE/NAT traversal."},
    {"netplay_start_failed", "Netplay could not start. Check the log and retry."},
    {"disc_mismatch", "Disc dump does not match the host (TOC / tracks). Mount the same supported .cue dump."},
    {"version_mismatch", "Game version does not match the lobby."},
    {"game_mismatch", "This lobby is for a different game."},
    {"peer_needs_mods",
     "Cannot start yet: a player is missing mods this lobby uses. Open Mods to see who, or turn the mod off."},
    {"peer_not_ready", "Cannot start yet: a player has not selected their copy of the game."},
    {"local_not_ready", "Cannot start yet: select your copy of the game first."},
    {"peer_needs_files",
     "Cannot start yet: a player has not selected the files this lobby's mods need (a ROM of another game)."},
    {"need_mods", "This lobby needs mods you do not have. Open Mods to see which, install them, then join again."},
    {"mod_offer_too_large", "Too many mods installed to announce to the lobby. Remove some and try again."},
};

const char* lookup(const ErrorText* table, size_t n, const std::string& code) {
    for (size_t i = 0; i < n; ++i)
        if (code == table[i].code) return table[i].text;
    return nullptr;
}

void apply_error(LauncherModel* m, const DidezoLauncherCNetplayCallbacks* np, const std::string& code) {
    if (code == "name_rejected") {
        copy_str(m->player_name_error, sizeof m->player_name_error,
                 tr("That name can't be used. Please pick another one."));
        m->player_name[0] = '\0';
        m->player_name_open = m->player_name_prompted = true;
        return;
    }
    if (code == "lobby_name_rejected") {
        copy_str(m->host_name_error, sizeof m->host_name_error,
                 tr("That lobby name can't be used. Please rename the lobby."));
        m->host_open = true;
        return;
    }
    if (const char* t = lookup(kBeforeRelay, std::size(kBeforeRelay), code)) return status_text(m, t);
    const bool over_ice = np->relay_via_ice_get && np->relay_via_ice_get(np->user_data) != 0;
    if (const char* t = launcher_model_relay_error_text(code.c_str(), over_ice)) return status_text(m, t);
    if (const char* t = lookup(kAfterRelay, std::size(kAfterRelay), code)) return status_text(m, t);
    if (code == "cooldown") {
        const char* why = np->automatch_error ? np->automatch_error(np->user_data) : nullptr;
        if (nonempty(why)) status(m, tr("Matchmaking: %s"), why);
        else status_text(m, "Cooldown For Declining");
        return;
    }
    status(m, tr("Lobby error: %s"), code.c_str());
}

void add_address(LauncherModel* m, const char* address, const char* label) {
    LauncherModel::LocalAddress& a = m->local_addresses[m->local_address_count++];
    copy_str(a.address, sizeof a.address, address);
    copy_str(a.label, sizeof a.label, label);
}

bool listed(const LauncherModel* m, const char* address) {
    for (int i = 0; i < m->local_address_count; ++i)
        if (std::strcmp(m->local_addresses[i].address, address) == 0) return true;
    return false;
}

// A fixed text from a peer or the lobby, terminated within its field.
template <size_t N>
void terminate(char (&field)[N]) {
    field[N - 1] = '\0';
}

int letter(char c) {
    const int up = (c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c;
    return up >= 'A' && up <= 'Z' ? up : 0;
}
}  // namespace

void np_connect_and_list(LauncherModel* m) {
    const DidezoLauncherCNetplayCallbacks* np = table_of(m);
    if (!np) return;
    void* u = np->user_data;
    if (m->player_name[0] && np->set_player_name) np->set_player_name(u, m->player_name);
    const bool connected = np->connected && np->connected(u) != 0;
    const bool connecting = np->connecting && np->connecting(u) != 0;
    if (!connected && !connecting && np->connect) np->connect(u);
    if (np->request_list) np->request_list(u);
    m->list_requested = true;
    if (!connected) status_text(m, "Connecting to lobby server\xE2\x80\xA6");
}

void np_refresh_lobby_list(LauncherModel* m) {
    const DidezoLauncherCNetplayCallbacks* np = table_of(m);
    if (m && m->netplay_mode == 1) {
        if (np && np->list_scope_set) np->list_scope_set(np->user_data, 1);
        if (np && np->request_list) np->request_list(np->user_data);
        m->list_requested = true;
        m->netplay_status[0] = '\0';
    } else {
        np_connect_and_list(m);
    }
    if (m) m->lobby_selected = -1;
}

void np_join_selected(LauncherModel* m) {
    const DidezoLauncherCNetplayCallbacks* np = table_of(m);
    if (!np) return;
    void* u = np->user_data;
    if (m->lobby_selected < 0) return status_text(m, "Select a lobby from the server list.");
    DidezoLauncherCNetplayLobby room{};
    if (!np->list_get || !np->list_get(u, m->lobby_selected, &room))
        return status_text(m, "Selected lobby is no longer available.");
    terminate(room.id);
    if (room.has_password) {
        m->join_password[0] = '\0';
        m->join_open = true;
        return;
    }
    if (!np->join) return;
    char bind[64];
    if (launcher_udp_prepare_guest_bind(bind, sizeof bind) != 0)
        return status_text(m, "No free UDP port near 7778. Try again.");
    const int r = np->join(u, room.id, "", bind);
    if (r == -3) return status_text(m, "No LAN/Direct IP lobby at that address. If the host is online, join from the "
                                       "server list.");
    if (r != 0) return status_text(m, "Could not join lobby.");
    const bool lan = starts_with(room.id, "lan:");
    m->lan_room_active = lan;
    copy_str(m->lan_endpoint, sizeof m->lan_endpoint, lan ? room.id + 4 : "");
    // The seat limit comes from the lobby; the launcher's tables hold 8 seats.
    m->room_max_players = room.max_players > 1 ? (room.max_players > 8 ? 8 : room.max_players)
                                               : launcher_model_netplay_room_max_players(m, lan ? 1 : 0);
}

void np_try_launch(LauncherModel* m) {
    const DidezoLauncherCNetplayCallbacks* np = table_of(m);
    if (!np || !np->fill_launch) return;
    void* u = np->user_data;
    DidezoLauncherCNetplayLaunch launch{};
    if (!np->fill_launch(u, &launch) || !launch.active) return;
    if (!launcher_model_can_launch(m)) {
        const char* word = nonempty(m->media_word) ? m->media_word : "ROM";
        std::fprintf(stderr, "netplay: launch refused: no verified %s selected\n", word);
        status(m, tr("Cannot start: select your %s first."), word);
        if (np->clear_launch_pending) np->clear_launch_pending(u);
        return;
    }
    const DidezoLauncherCModProvider* mods = m->mod_provider;
    if (mods && mods->commit_netplay && !mods->commit_netplay(mods->context, launcher_model_rom_path(m))) {
        const char* err = mods->error ? mods->error(mods->context) : nullptr;
        copy_str(m->mod_notice, sizeof m->mod_notice, nonempty(err) ? err : tr("The mod operation failed."));
        status(m, tr("Cannot start: %s"),
               m->mod_notice[0] ? m->mod_notice : tr("this lobby's mods could not be applied on this machine."));
        return;  // still pending: the next frame tries again
    }
    m->settings.netplay_launch = launch;
    if (np->clear_launch_pending) np->clear_launch_pending(u);
    m->exit_request = 1;
}

void np_ingest_last_error(LauncherModel* m, const DidezoLauncherCNetplayCallbacks* np) {
    if (!m || !np || !np->last_error) return;
    const char* code = np->last_error(np->user_data);
    if (!nonempty(code)) return;
    // Copied first: clearing the error may free its text.
    const std::string c(code);
    apply_error(m, np, c);
    if (np->clear_last_error) np->clear_last_error(np->user_data);
}

void np_refresh_host_ip(LauncherModel* m) {
    const DidezoLauncherCNetplayCallbacks* np = table_of(m);
    if (!np) return;
    void* u = np->user_data;
    m->local_address_count = 0;
    for (int i = 0; i < 8 && np->local_address_get; ++i) {
        DidezoLauncherCNetplayLocalAddress a{};
        if (!np->local_address_get(u, i, &a)) break;
        terminate(a.address);
        terminate(a.name);
        if (!a.address[0] || listed(m, a.address)) continue;
        add_address(m, a.address, a.name);
    }
    if (m->local_address_count == 0 && np->local_ip) {
        char ip[64] = {};
        const bool ok = np->local_ip(u, ip, sizeof ip) != 0;
        terminate(ip);
        if (ok && ip[0]) add_address(m, ip, "Local network");
    }
    if (m->local_address_count == 0) {
        copy_str(m->host_ip, sizeof m->host_ip, "Unavailable");
        return;
    }
    const char* want = m->preferred_ip[0] ? m->preferred_ip : m->host_ip;
    int chosen = 0;
    for (int i = 0; i < m->local_address_count; ++i)
        if (std::strcmp(m->local_addresses[i].address, want) == 0) chosen = i;
    const char* address = m->local_addresses[chosen].address;
    copy_str(m->host_ip, sizeof m->host_ip, address);
    copy_str(m->preferred_ip, sizeof m->preferred_ip, address);
}

void np_draw_country_flag(const LauncherTheme* th, const char* code) {
    if (!code || std::strlen(code) < 2) return;
    const int a = letter(code[0]), b = letter(code[1]);
    if (!a || !b) return;
    const bool emoji = didezo_emoji_flags_has(char(a), char(b)) ||
                       (didezo_emoji_backend_available() && std::strcmp(didezo_emoji_backend_name(), "directwrite") != 0);
    if (emoji) {
        // Two regional indicators, U+1F1E6 + letter: F0 9F 87 A6+letter.
        const char pair[9] = {'\xF0', '\x9F', '\x87', char(0xA6 + (a - 'A')),
                              '\xF0', '\x9F', '\x87', char(0xA6 + (b - 'A')), '\0'};
        char shown[32];
        emoji_display(pair, shown, sizeof shown);
        rui_text(nullptr, shown);
        if (ImGui::IsItemHovered()) {
            char tip[3] = {char(a), char(b), '\0'};
            rui_item_tooltip_now(tip);
        }
    } else {
        char text[5] = {'[', char(a), char(b), ']', '\0'};
        rui_text(th ? th->text_muted : nullptr, text);
    }
    ImGui::SameLine(0, 6);
}

void np_player_menu(LauncherModel* m, const LauncherTheme* th, const char* account_id, const char* name,
                    const char* message_id) {
    if (!m || m->netplay_mode != 2) return;
    if (!ImGui::BeginPopupContextItem("##player_menu")) return;
    const float* muted = th ? th->text_muted : nullptr;
    const char* who = nonempty(name) ? name : "Player";
    char header[96];
    emoji_display(who, header, sizeof header);
    rui_text(muted, header);
    ImGui::Separator();
    if (nonempty(account_id)) {
        const int level = didezo_moderation_level(account_id);
        if (ImGui::MenuItem(tr("Ignore Player"), nullptr, level != 0, level != kModerationBlocked))
            didezo_moderation_set(account_id, name, level == 0 ? kModerationIgnored : 0);
        rui_item_tooltip(tr(level == kModerationBlocked ? "Already blocked, which includes this"
                                                        : "Hide their chat. They can still be in your lobby."));
        if (ImGui::MenuItem(tr("Block Player"), nullptr, level == kModerationBlocked))
            didezo_moderation_set(account_id, name, level == kModerationBlocked ? 0 : kModerationBlocked);
        rui_item_tooltip(tr("Hide their chat, hide them from the lists, and ask the matchmaker not to pair you."));
        const DidezoLauncherCNetplayCallbacks* np = table_of(m);
        if (nonempty(message_id) && np && np->chat_report) {
            ImGui::Separator();
            if (ImGui::MenuItem(tr("Report Message..."))) {
                copy_str(m->report_message_id, sizeof m->report_message_id, message_id);
                copy_str(m->report_author, sizeof m->report_author, who);
                m->report_reason = 0;
                m->report_note[0] = m->report_error[0] = '\0';
                m->report_open = true;
            }
            rui_item_tooltip(tr("Send this line to the server's moderation queue. The server records what IT "
                                "relayed, not text from here."));
        }
        ImGui::Separator();
        if (ImGui::MenuItem(tr("Moderation list..."))) m->moderation_open = true;
    } else {
        rui_text(muted, tr("Signed-out players cannot be ignored:"));
        rui_text(muted, tr("there is no account to remember."));
    }
    ImGui::EndPopup();
}

bool np_mode_card(const LauncherTheme* th, const char* id, const char* title, const char* text, float width,
                  bool accented) {
    constexpr float kHeight = 150, kRadius = 10;
    ImGui::PushID(id);
    const ImVec2 top = ImGui::GetCursorScreenPos();
    const ImVec2 bottom(top.x + width, top.y + kHeight);
    const bool clicked = ImGui::InvisibleButton("##card", ImVec2(width, kHeight));
    const bool hot = ImGui::IsItemHovered() || ImGui::IsItemFocused();
    if (th) {
        ImDrawList* dl = ImGui::GetWindowDrawList();
        dl->AddRectFilled(top, bottom, rui_colour(hot ? th->card_selected : th->panel), kRadius);
        const float* edge = hot ? (accented ? th->accent : th->focus) : th->border;
        dl->AddRect(top, bottom, rui_colour(edge), kRadius, 0, hot ? 2.0f : 1.0f);
        ImFont* font = ImGui::GetFont();
        const float size = ImGui::GetFontSize();
        dl->AddText(font, size, ImVec2(top.x + 20, top.y + 18), rui_colour(accented ? th->heading : th->text),
                    tr(title ? title : ""));
        dl->AddText(font, size, ImVec2(top.x + 20, top.y + 50), rui_colour(th->text_muted), tr(text ? text : ""),
                    nullptr, width - 48 - 20);
    }
    ImGui::SetCursorScreenPos(ImVec2(top.x, top.y + 164));
    ImGui::PopID();
    return clicked;
}

void np_save_network_settings(const LauncherModel* m) {
    if (!m) return;
    ::mkdir("saves", 0755);
    ::mkdir("saves/netplay", 0755);
    std::string text = "lobby_url=";
    text += m->lobby_url;
    text += "\npreferred_ip=";
    text += m->preferred_ip[0] ? m->preferred_ip : m->host_ip;
    text += "\npreferred_port=";
    text += m->host_port;
    text += '\n';
    base_write_file_atomic(kNetworkSettingsPath, text);
}
