#include "launcher/screens/launcher_lobby_room.h"

#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "launcher/launcher_model.h"
#include "launcher/launcher_model_setup.h"
#include "launcher/netplay_ui/emoji.h"
#include "launcher/screens/launcher_chat_panel.h"
#include "launcher/screens/launcher_lobby_dialogs.h"
#include "launcher/screens/launcher_lobby_seats.h"
#include "launcher/screens/launcher_netplay_entry.h"
#include "launcher/screens/launcher_netplay_services.h"
#include "launcher/screens/launcher_pickers.h"
#include "launcher/screens/launcher_screen_text.h"
#include "launcher/screens/launcher_widgets.h"

using rui::nonempty;
using rui::tr;

namespace {

constexpr const char* kSaveStateNote =
    "\nNote: Save states are not cross compatible between retail BIOS and OpenBIOS sessions";

const float* heading(const LauncherTheme* th) { return th ? th->heading : nullptr; }
const float* muted(const LauncherTheme* th) { return th ? th->text_muted : nullptr; }
const float* warn(const LauncherTheme* th) { return th ? th->warn : nullptr; }
const float* good(const LauncherTheme* th) { return th ? th->good : nullptr; }
const float* accent(const LauncherTheme* th) { return th ? th->accent : nullptr; }

bool psx(const LauncherModel* m) { return m->profile && m->profile->id && std::strcmp(m->profile->id, "psx") == 0; }

int32_t ask(const DidezoLauncherCNetplayCallbacks* np, int32_t (*slot)(void*), int32_t fallback = 0) {
    return np && slot ? slot(np->user_data) : fallback;
}

template <size_t N>
void terminate(char (&field)[N]) {
    field[N - 1] = '\0';
}

// The lobby fills records from the network: every text ends inside its field.
void terminate_member(DidezoLauncherCNetplayMember* r) {
    terminate(r->name);
    terminate(r->account_id);
    terminate(r->country);
    terminate(r->missing_file_list);
}

// Appends `piece` after `sep` (when the text is not empty), stopping at the
// buffer's end.
void append(char* out, size_t size, const char* sep, const char* piece) {
    size_t n = std::strlen(out);
    if (n >= size - 1) return;
    std::snprintf(out + n, size - n, "%s%s", n ? sep : "", piece);
}

void join_unique(std::vector<std::string>* list, const char* label) {
    if (std::find(list->begin(), list->end(), label) == list->end()) list->emplace_back(label);
}

const DidezoLauncherCModProvider* resource_provider(const LauncherModel* m) {
    const DidezoLauncherCModProvider* mp = m ? m->mod_provider : nullptr;
    return mp && mp->feature_resource_count && mp->feature_resource_get ? mp : nullptr;
}

void wrapped(const float* colour, const char* text) {
    ImGui::PushTextWrapPos(0.0f);
    rui_text_wrapped(colour, text);
    ImGui::PopTextWrapPos();
}

void seats_column(LauncherModel* m, const LauncherTheme* th, const DidezoLauncherCNetplayCallbacks* np,
                  const LobbySnapshot& s) {
    rui_text(heading(th), tr("PLAYERS"));
    ImGui::SameLine(0, 0);
    char line[512];
    std::snprintf(line, sizeof line, tr("  %d / %d seated"), s.seated_count, s.max_seats);
    rui_text(muted(th), line);
    if (m->netplay_status[0]) wrapped(warn(th), m->netplay_status);
    ImGui::Spacing();

    const LobbySeatTable tables[2] = {
        {s.seats, s.seat_occupied, s.max_seats, 0, false, "P"},
        {s.spectators, s.spectator_occupied, s.spectator_capacity, s.spectator_slot_base, true, "S"},
    };
    const LobbySeatView view{tables, s.spectator_capacity > 0 ? 2 : 1, np, m, th, s.is_host,
                             ImGui::GetTextLineHeight()};
    if (!s.linked_consoles) {
        draw_lobby_seats(view, "lobby_players", s.spectator_capacity > 0 ? tr("Players") : nullptr, 0, 0,
                         s.max_seats);
    } else {
        rui_text(accent(th), "RIR-Uvaz lobby");
        ImGui::SameLine(0, 0);
        rui_text(muted(th), tr(" \xE2\x80\x94 two linked consoles, 2 players each"));
        draw_lobby_seats(view, "lobby_players_a", tr("Console A \xE2\x80\x94 Players 1 & 2"), 0, 0, 2);
        ImGui::Spacing();
        const int end = std::min(s.max_seats, 4);
        draw_lobby_seats(view, "lobby_players_b", tr("Console B \xE2\x80\x94 Players 3 & 4"), 0, 2, end - 2);
        bool later = false;
        for (int i = 2; i < end; ++i) later |= s.seat_occupied[i];
        if (s.max_seats == 2 || !later)
            rui_text(muted(th), tr("Console B is empty \xE2\x80\x94 the match will start as a standard 2-player race."));
    }

    const DidezoLauncherCNetplayMember& p2 = s.seats[1];
    if (s.max_seats > 1 && s.seat_occupied[1] && np && np->memcard_offer_set && psx(m) && p2.memcard_offer &&
        p2.has_card && p2.shares_card && (!np->guest_memcard_get || np->guest_memcard_get(np->user_data))) {
        char name[256];
        lobby_clean_text(p2.name, name, sizeof name);
        std::snprintf(line, sizeof line, tr("P2 (%s) brings their memory card \xE2\x80\x94 it is slot 2 for everyone this match."),
                      name);
        wrapped(muted(th), line);
    }

    if (s.spectator_capacity > 0) {
        ImGui::Spacing();
        draw_lobby_seats(view, "lobby_spectators", tr("Spectators"), 1, 0, s.spectator_capacity);
        bool host_watching = false;
        for (int i = 0; i < s.spectator_capacity; ++i) host_watching |= s.spectator_occupied[i] && s.spectators[i].is_host;
        if (host_watching)
            wrapped(muted(th), s.is_host ? tr("You are hosting from the spectator table: you keep save states and the "
                                              "host controls; your controller is not in the game.")
                                         : tr("The host is spectating and still runs the match."));
    }

    if (psx(m)) {
        bool all_retail = true, host_openbios = false, host_seen = false, any = false;
        for (int i = 0; i < s.max_seats; ++i) {
            if (!s.seat_occupied[i]) continue;
            const DidezoLauncherCNetplayMember& r = s.seats[i];
            any = true;
            host_seen |= r.is_host != 0;
            if (!r.bios_offer) {
                all_retail = false;
                if (r.is_host) host_openbios = true;
            } else {
                if (!r.can_scph1001) all_retail = false;
                if (r.is_host) host_openbios = r.prefers_openbios != 0;
            }
        }
        if (any && host_seen) {
            ImGui::Spacing();
            std::string text;
            if (host_openbios) text = std::string(tr("Host has selected OpenBIOS for this session.")) + tr(kSaveStateNote);
            else if (all_retail)
                // No image is named: the seats' offers say who has a retail BIOS,
                // not which one, and PLAY settles on the image they share.
                text = std::string(tr("All users have a proprietary BIOS; the session uses the image they share.")) +
                       tr(kSaveStateNote);
            else
                text = std::string(tr("1 or more users lacks proprietary BIOS, using OpenBIOS for this session instead.")) +
                       tr(kSaveStateNote);
            wrapped(host_openbios || all_retail ? good(th) : warn(th), text.c_str());
        }
    }

    const int outgoing = ask(np, np ? np->seat_swap_outgoing : nullptr);
    if (outgoing == -1) {
        rui_text(warn(th), tr("That player kept their seat."));
        ImGui::SameLine();
        if (ImGui::SmallButton(tr("OK##swapres")) && np->seat_swap_clear) np->seat_swap_clear(np->user_data);
    } else if (outgoing == 2) {
        if (np->seat_swap_clear) np->seat_swap_clear(np->user_data);
    } else if (outgoing == 1) {
        rui_text(muted(th), tr("Waiting for the other player to accept the seat swap\xE2\x80\xA6"));
    }

    const double left = lobby_swap_decline_until() - ImGui::GetTime();
    if (left > 0) {
        std::snprintf(line, sizeof line, tr("Declining seat requests for another %d s."), int(left) + 1);
        rui_text(muted(th), line);
    }

    if (s.is_host && np && (np->move_member || np->kick_member)) {
        ImGui::Spacing();
        wrapped(muted(th), s.spectator_capacity > 0
                               ? tr("Drag a row to move a player; drag between the tables to move somebody in or "
                                    "out of play.")
                               : tr("Drag a row to move a player to another seat."));
    }
}

void side_column(LauncherModel* m, const LauncherTheme* th, const DidezoLauncherCNetplayCallbacks* np) {
    if (np && np->chat_send && np->chat_count && np->chat_get) {
        const ChatPanelIo io{np->user_data, np->chat_send, np->chat_count, np->chat_get};
        draw_chat_panel(m, th, io, "lobby_chat", "CHAT", "Say hello \xE2\x80\x94 everyone in the room sees this.",
                        "Message the lobby\xE2\x80\xA6", "Chat is not available in this room.", m->lobby_chat_input,
                        &m->lobby_chat_seen, &m->lobby_chat_refocus);
        return;
    }
    rui_text(heading(th), tr("CHAT"));
    ImGui::Spacing();
    wrapped(muted(th), tr("This build does not have lobby chat."));
}

bool begin_column(const char* id, const ImVec2& size, ImGuiChildFlags flags = 0) {
    ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
    const bool open = ImGui::BeginChild(id, size, flags);
    ImGui::PopStyleColor();
    return open;
}

}  // namespace

void lobby_clean_text(const char* text, char* out, size_t out_size) {
    if (!out || out_size == 0) return;
    out[0] = '\0';
    if (!text) return;
    const size_t len = std::strlen(text);
    size_t o = 0;
    for (size_t pos = 0; pos < len;) {
        uint32_t cp = 0;
        const size_t n = utf8_decode(text + pos, len - pos, &cp);
        if (n == 0) break;
        char enc[4];
        size_t m = 0;
        if (cp == 0xFFFD && !(n == 3 && std::memcmp(text + pos, "\xEF\xBF\xBD", 3) == 0)) {
            std::memcpy(enc, "\xEF\xBF\xBD", 3), m = 3;
        } else {
            std::memcpy(enc, text + pos, n), m = n;
        }
        if (o + m > out_size - 1) break;
        std::memcpy(out + o, enc, m);
        o += m;
        pos += n;
    }
    out[o] = '\0';
}

bool lobby_local_card_available(const LauncherModel* m) {
    // Slot 1 is the first card; a path whose file was inspected and found
    // unformatted cannot be brought.
    if (!m || m->settings.memcard_enabled[0] < 0) return false;
    return !(m->settings.memcard_path[0][0] && m->memcard_inspected[0] && !m->memcard_valid[0]);
}

void lobby_files_labels(std::string* out, const LauncherModel* m, const char* list) {
    if (!out) return;
    out->clear();
    if (!list) return;
    const DidezoLauncherCModProvider* mp = resource_provider(m);
    std::vector<std::string> labels;
    const char* p = list;
    while (*p) {
        const char* end = std::strchr(p, ';');
        const std::string entry(p, end ? size_t(end - p) : std::strlen(p));
        p = end ? end + 1 : p + entry.size();
        const size_t slash = entry.find('/');
        if (entry.empty() || slash == std::string::npos) continue;
        const std::string package = entry.substr(0, slash), feature = entry.substr(slash + 1);
        bool any = false;
        if (mp) {
            const int n = mp->feature_resource_count(mp->context, package.c_str(), feature.c_str());
            for (int i = 0; i < n; ++i) {
                DidezoLauncherCModResource r{};
                if (!mp->feature_resource_get(mp->context, package.c_str(), feature.c_str(), i, &r) || !r.required)
                    continue;
                terminate(r.label);
                join_unique(&labels, r.label);
                any = true;
            }
        }
        if (!any) join_unique(&labels, feature.c_str());
    }
    for (size_t i = 0; i < labels.size(); ++i) {
        if (i) *out += ", ";
        *out += labels[i];
    }
}

void lobby_local_missing_files(std::vector<LobbyMissingFile>* out, const LauncherModel* m,
                               const DidezoLauncherCNetplayCallbacks* np) {
    if (!out) return;
    out->clear();
    const DidezoLauncherCModProvider* mp = resource_provider(m);
    if (!mp || !np || !np->lobby_mods_count || !np->lobby_mods_get) return;
    const int mods = np->lobby_mods_count(np->user_data);
    for (int k = 0; k < mods; ++k) {
        DidezoLauncherCNetplayLobbyMod mod{};
        if (!np->lobby_mods_get(np->user_data, k, &mod)) continue;
        terminate(mod.id);
        terminate(mod.name);
        terminate(mod.features);
        const char* p = mod.features;
        while (*p) {
            const char* end = std::strchr(p, ',');
            const std::string feature(p, end ? size_t(end - p) : std::strlen(p));
            p = end ? end + 1 : p + feature.size();
            if (feature.empty()) continue;
            const int n = mp->feature_resource_count(mp->context, mod.id, feature.c_str());
            for (int i = 0; i < n; ++i) {
                LobbyMissingFile f;
                f.resource = DidezoLauncherCModResource{};
                if (!mp->feature_resource_get(mp->context, mod.id, feature.c_str(), i, &f.resource)) continue;
                DidezoLauncherCModResource& r = f.resource;
                if (!r.required || r.ready) continue;
                terminate(r.id), terminate(r.label), terminate(r.description), terminate(r.path), terminate(r.status);
                const bool seen = std::any_of(out->begin(), out->end(), [&](const LobbyMissingFile& o) {
                    return std::strcmp(o.resource.label, r.label) == 0;
                });
                if (seen) continue;
                f.package_id = mod.id;
                f.feature_id = feature;
                f.package_name = mod.name;
                out->push_back(std::move(f));
            }
        }
    }
}

void np_lobby_snapshot(LauncherModel* m, const DidezoLauncherCNetplayCallbacks* np, LobbySnapshot* s) {
    if (!s) return;
    *s = LobbySnapshot{};
    if (!m) return;
    void* u = np ? np->user_data : nullptr;
    s->is_host = ask(np, np ? np->is_host : nullptr) != 0;
    const int count = ask(np, np ? np->member_count : nullptr);

    int limit = ask(np, np ? np->lobby_max_slots : nullptr);
    if (limit > 1) m->room_max_players = limit;
    else if (m->room_max_players > 0) limit = m->room_max_players;
    else limit = launcher_model_netplay_room_max_players(m, m->lan_room_active ? 1 : 0);
    s->max_seats = std::clamp(limit, 2, kLobbySeats);

    if (ask(np, np ? np->lobby_allow_spectators : nullptr) != 0) {
        s->spectator_capacity = std::clamp(ask(np, np->lobby_max_spectators), 0, kLobbySpectatorRows);
        s->spectator_slot_base = np->spectator_slot ? np->spectator_slot(u, 0) : 0;
        if (s->spectator_slot_base <= 0) s->spectator_capacity = 0;
    }

    for (int i = 0; np && np->member_get && i < count; ++i) {
        DidezoLauncherCNetplayMember r{};
        if (!np->member_get(u, i, &r)) continue;
        terminate_member(&r);
        if (r.is_spectator) {
            const long row = long(r.slot) - long(s->spectator_slot_base);
            if (row < 0 || row >= s->spectator_capacity) continue;
            s->spectators[row] = r;
            s->spectator_occupied[row] = r.name[0] != '\0';
        } else if (r.slot >= 0 && r.slot < kLobbySeats) {
            s->seats[r.slot] = r;
            s->seat_occupied[r.slot] = r.name[0] != '\0';
        }
    }

    std::string labels;
    for (int i = 0; i < s->max_seats; ++i) {
        if (!s->seat_occupied[i]) continue;
        ++s->seated_count;
        const DidezoLauncherCNetplayMember& r = s->seats[i];
        if (r.is_host) continue;
        if (r.content_report && !r.is_local && r.missing_mods == 0 && r.missing_files >= 1) {
            ++s->files_missing_count;
            lobby_files_labels(&labels, m, r.missing_file_list);
            char entry[256];
            std::snprintf(entry, sizeof entry, "%s (%s)", r.name, labels.c_str());
            append(s->files_missing_text, sizeof s->files_missing_text, ", ", entry);
        }
        if (!r.ready || (r.content_report && r.missing_mods >= 1)) {
            ++s->not_ready_count;
            append(s->not_ready_names, sizeof s->not_ready_names, ", ", r.name);
        }
    }

    std::vector<LobbyMissingFile> missing;
    lobby_local_missing_files(&missing, m, np);
    s->local_missing_count = int(missing.size());
    for (const LobbyMissingFile& f : missing)
        append(s->local_missing_text, sizeof s->local_missing_text, ", ", f.resource.label);

    s->local_cannot_launch = !launcher_model_can_launch(m);
    if (limit >= 4 && np) {
        if (np->lobby_kind_get) s->linked_consoles = np->lobby_kind_get(u) == 1;
        else if (np->link_lobby_available) s->linked_consoles = np->link_lobby_available(u) != 0;
    }
}

void lobby_pick_game_rom(LauncherModel* m) {
    if (!m) return;
    const char* media = nonempty(m->media_word) ? m->media_word : "ROM";
    char title[96];
    std::snprintf(title, sizeof title, tr("Select %s"), media);
    if (m->setup_game_pattern_count > 0)
        request_rom_picker(m, title, m->setup_game_patterns, m->setup_game_pattern_count, m->setup_game_pattern_label,
                           false);
    else if (m->profile && m->profile->file_pattern_count > 0)
        request_rom_picker(m, title, m->profile->file_patterns, m->profile->file_pattern_count,
                           m->profile->file_description, false);
    else
        request_rom_picker(m, title, nullptr, 0, nullptr, false);
}

void np_copyable_readonly_input(const char* id, char* text, size_t size, const LauncherTheme* th) {
    int pushed = 0;
    if (th) {
        const float* c = th->card;
        const ImVec4 frame(c[0] * 0.65f, c[1] * 0.65f, c[2] * 0.65f, c[3]);
        ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(th->text_muted[0], th->text_muted[1], th->text_muted[2],
                                                    th->text_muted[3]));
        ImGui::PushStyleColor(ImGuiCol_FrameBg, frame);
        ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, frame);
        ImGui::PushStyleColor(ImGuiCol_FrameBgActive, frame);
        pushed = 4;
    }
    ImGui::InputText(id, text, size, ImGuiInputTextFlags_ReadOnly | ImGuiInputTextFlags_AutoSelectAll);
    ImGui::PopStyleColor(pushed);
}

void draw_lobby(LauncherModel* m, const LauncherTheme* th) {
    if (!m || !m->netplay_offered || !m->netplay_callbacks) return;
    const DidezoLauncherCNetplayCallbacks* np = m->netplay_callbacks;
    void* u = np->user_data;
    np_view_size_combo(m);
    if (np->pump) np->pump(u);
    np_ingest_last_error(m, np);
    if (psx(m) && np->memcard_offer_set) np->memcard_offer_set(u, lobby_local_card_available(m) ? 1 : 0, -1);
    if (np->can_launch_notify) np->can_launch_notify(u, launcher_model_can_launch(m) ? 1 : 0);
    if (ask(np, np->launch_pending)) np_try_launch(m);
    const bool in_room = np->in_lobby ? np->in_lobby(u) != 0 : m->lan_room_active;
    if (!in_room) {
        rui_text(muted(th), tr("Leaving lobby\xE2\x80\xA6"));
        return;
    }

    LobbySnapshot s;
    np_lobby_snapshot(m, np, &s);
    const float w = ImGui::GetContentRegionAvail().x;
    if (w >= 920) {
        begin_column("lobby_seats", ImVec2(w - 380 - 20, 0));
        seats_column(m, th, np, s);
        ImGui::EndChild();
        ImGui::SameLine(0, 20);
        begin_column("lobby_side", ImVec2(380, 0));
        side_column(m, th, np);
        ImGui::EndChild();
    } else {
        begin_column("lobby_seats", ImVec2(w, 0), ImGuiChildFlags_AutoResizeY);
        seats_column(m, th, np, s);
        ImGui::EndChild();
        ImGui::Dummy(ImVec2(0, 12));
        begin_column("lobby_side", ImVec2(w, 320));
        side_column(m, th, np);
        ImGui::EndChild();
    }

    draw_lobby_settings_dialog(m, th, np, s.is_host);
    draw_lobby_swap_incoming(m, th, np, s.spectator_slot_base, ImGui::GetTime());
    draw_game_rom_dialog(m, th, s);
    draw_lobby_mods_dialog(m, th, np, s.is_host);
    draw_mod_files_dialog(m, th, np, s);
}
