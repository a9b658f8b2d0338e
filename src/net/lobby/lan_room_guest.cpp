// The remote guest's side of a LAN room: the host's datagrams rebuild the
// mirror of the room, carry chat and swap requests, start the match or end
// the membership. Only datagrams from the room's address are taken, so no
// other machine can kick the guest or start its match. Launcher thread only.
#include <cstring>

#include "mods/title_mod_settings.h"
#include "net/lobby/lan_internal.h"
#include "net/lobby/lobby_client.h"
#include "net/lobby/match_caps.h"
#include "net/start_policy.h"

namespace {

bool negotiation_on() { return KestrixV4::mod_runtime_netplay_content_negotiation(); }

std::string_view after(std::string_view text, std::string_view tag) { return text.substr(tag.size()); }

// Mirror a parsed copy and find the local seat by id; false when the update
// no longer lists this player (the guest has then left).
bool adopt_by_id(AeLanLobbyState& copy) {
    copy.address = g_lan_room_endpoint;
    g_lan_mirror = std::move(copy);
    const int seat = ae_np_lan_find_slot_by_id(g_lan_mirror, ae_np_lan_local_player_id());
    if (seat < 0) {
        lan_guest_drop(false);
        return false;
    }
    g_lan_local_seat = seat;
    return true;
}

void handle_update(int version, std::string_view body) {
    const std::string text(body);
    AeLanLobbyState copy = g_lan_mirror;
    const int ok = version == 5   ? ae_np_lan_parse_vexa5_update(text.c_str(), &copy)
                   : version == 4 ? ae_np_lan_parse_vexa4_update(text.c_str(), &copy)
                                  : ae_np_lan_parse_vexa3_update(text.c_str(), &copy);
    if (ok != 0 || !adopt_by_id(copy)) return;
    if (version >= 4) ae_np_lan_sync_local_slot_bios();
    if (version == 5 && g_lan_local_memcard.present) {
        const AeLanSlotMemcard& host_copy = g_lan_seat_memcard[g_lan_local_seat];
        const bool differs = !host_copy.present || (host_copy.has_card != 0) != (g_lan_local_memcard.has_card != 0) ||
                             (host_copy.shares != 0) != (g_lan_local_memcard.shares != 0);
        ae_np_lan_sync_local_slot_memcard();
        if (differs) ae_np_lan_send_memcard_offer_to_host();
    }
}

void handle_update2(std::string_view body) {
    const std::string text(body);
    AeLanLobbyState copy = g_lan_mirror;
    if (ae_np_lan_parse_vexa2_update(text.c_str(), &copy) != 0) return;
    copy.address = g_lan_room_endpoint;
    g_lan_mirror = std::move(copy);
    const int seat = g_lan_local_seat;
    if (seat >= 0 && seat < g_lan_mirror.max_seats && !g_lan_mirror.names[seat].empty()) return;
    const int mine = ae_np_lan_find_guest_slot_by_name(g_lan_mirror, ae_np_lan_display_name());
    if (mine < 0) {
        lan_guest_drop(false);
        return;
    }
    g_lan_local_seat = mine;
}

void handle_update1(std::string_view body) {
    LanLines in{body};
    std::string_view host, guest, seat, started;
    bool nl = false;
    if (!in.take_full(&host) || !in.take_full(&guest) || !in.take_full(&seat)) return;
    const bool has_started = in.take(&started, &nl);
    AeLanLobbyState& m = g_lan_mirror;
    m.host_name = std::string(host);
    m.guest_name = std::string(guest);
    m.host_seat = lan_num(seat) == 1 ? 1 : 0;
    m.started = has_started && lan_num(started) != 0 ? 1 : 0;
    m.max_seats = 2;
    for (int i = 0; i < kAeLanSeats; ++i) {
        m.names[i].clear();
        m.ids[i].clear();
    }
    m.names[m.host_seat] = m.host_name;
    m.names[1 - m.host_seat] = m.guest_name;
    m.address = g_lan_room_endpoint;
    if (m.guest_name == ae_np_lan_display_name())
        g_lan_local_seat = 1 - m.host_seat;
    else
        lan_guest_drop(false);
}

void handle_mods(std::string_view body) {
    LanLines in{body};
    std::string_view generation;
    if (!in.take_full(&generation)) return;
    const std::string caps_text(in.rest());
    PsxLobbyMatchCaps caps;
    if (!psx_lobby_decode_match_caps(caps_text.c_str(), &caps)) return;
    g_lan_mirror.caps_json = caps_text;
    psx_lobby_set_local_match_caps(&caps);
}

void handle_start(std::string_view body) {
    LanLines in{body};
    std::string_view f[7];
    int count = 0;
    bool nl = true;
    while (count < 7 && nl && in.take(&f[count], &nl)) ++count;
    AeLanLobbyState& m = g_lan_mirror;
    m.started = 1;
    if (count >= 1 && !f[0].empty() && lan_unum(f[0]) != 0) m.generation = lan_unum(f[0]);
    g_lan_match_guest_memcard = count >= 6 && lan_num(f[5]) != 0 ? 1 : 0;
    if (count >= 2 && !f[1].empty()) g_np_input_delay = lan_clamp(lan_num(f[1]), 2, 20);
    if (count >= 3 && !f[2].empty()) g_np_input_prediction = lan_clamp(lan_num(f[2]), 2, 16);
    if (count >= 4 && !f[3].empty()) g_np_rollback = lan_num(f[3]) != 0 ? 1 : 0;
    std::string token = "openbios";
    uint32_t crc = 0;
    if (count >= 5 && !f[4].empty()) {
        token = std::string(f[4]);
        if (count >= 7) crc = netplay_bios_parse_crc(std::string(f[6].substr(0, 15)).c_str());
    }
    if (g_lan_caps_generation == m.generation && !m.caps_json.empty()) {
        PsxLobbyMatchCaps caps;
        if (psx_lobby_decode_match_caps(m.caps_json.c_str(), &caps) && caps.session_bios[0]) {
            token = caps.session_bios;
            crc = caps.session_bios_crc;
        }
    }
    lan_set_session_bios(token.c_str(), crc);
}

void handle_start6(std::string_view body) {
    LanLines in{body};
    std::string_view line;
    for (int i = 0; i < 6; ++i)
        if (!in.take_full(&line)) return;
    const std::string caps_text(in.rest());
    PsxLobbyMatchCaps caps;
    if (!psx_lobby_decode_match_caps(caps_text.c_str(), &caps)) return;
    g_lan_mirror.caps_json = caps_text;
    psx_lobby_set_local_match_caps(&caps);
    LanLines first{body};
    std::string_view generation;
    first.take_full(&generation);
    g_lan_caps_generation = lan_unum(generation);
    handle_start(body);
}

void handle_end(std::string_view text) {
    if (lan_starts(text, "VEXA1 ERR\nversion_mismatch"))
        psx_lobby_set_last_error("That room runs another build of the game. Both players need the same release.");
    else if (lan_starts(text, "VEXA1 ERR\ngame_mismatch"))
        psx_lobby_set_last_error("That room is for a different game, or the host runs a newer build. Both players "
                                 "need the same game and release.");
    lan_guest_drop(true);
}

}  // namespace

void lan_handle_guest_datagram(char* buf, std::size_t len, const sockaddr_in& from) {
    sockaddr_in host{};
    if (!lan_parse_address(g_lan_room_endpoint, &host) || !lan_same_addr(host, from)) return;
    const std::string_view text(buf, len);
    if (lan_starts(text, "VEXA6 MODS\n")) {
        if (negotiation_on()) handle_mods(after(text, "VEXA6 MODS\n"));
    } else if (lan_starts(text, "VEXA5 SWAPASK\n")) {
        LanLines in{after(text, "VEXA5 SWAPASK\n")};
        std::string_view id, name, seat;
        bool nl = false;
        if (!in.take_full(&id) || !in.take_full(&name) || !in.take(&seat, &nl)) return;
        g_lan_swap_incoming.pending = 1;
        lan_copy(g_lan_swap_incoming.asker_id, sizeof g_lan_swap_incoming.asker_id, id);
        lan_copy(g_lan_swap_incoming.asker_name, sizeof g_lan_swap_incoming.asker_name, name);
        g_lan_swap_incoming.asker_seat = lan_num(seat);
    } else if (lan_starts(text, "VEXA5 SWAPRES\n")) {
        LanLines in{after(text, "VEXA5 SWAPRES\n")};
        std::string_view value;
        bool nl = false;
        if (!in.take(&value, &nl)) return;
        g_lan_swap_outgoing = lan_num(value) != 0 ? 2 : -1;
    } else if (lan_starts(text, "VEXA5 CHAT\n")) {
        LanLines in{after(text, "VEXA5 CHAT\n")};
        std::string_view id, name, line;
        bool nl = false;
        if (!in.take_full(&id) || !in.take_full(&name) || !in.take(&line, &nl)) return;
        const std::string id_s(id), name_s(name), line_s(line);
        ae_np_lan_chat_push(id_s.c_str(), name_s.c_str(), line_s.c_str(), name.empty() ? 1 : 0);
    } else if (lan_starts(text, "VEXA5 UPDATE\n")) {
        handle_update(5, after(text, "VEXA5 UPDATE\n"));
    } else if (lan_starts(text, "VEXA4 UPDATE\n")) {
        handle_update(4, after(text, "VEXA4 UPDATE\n"));
    } else if (lan_starts(text, "VEXA3 UPDATE\n")) {
        handle_update(3, after(text, "VEXA3 UPDATE\n"));
    } else if (lan_starts(text, "VEXA2 UPDATE\n")) {
        handle_update2(after(text, "VEXA2 UPDATE\n"));
    } else if (lan_starts(text, "VEXA1 UPDATE\n")) {
        handle_update1(after(text, "VEXA1 UPDATE\n"));
    } else if (lan_starts(text, "VEXA6 START\n")) {
        if (negotiation_on()) handle_start6(after(text, "VEXA6 START\n"));
    } else if (lan_starts(text, "VEXA1 START\n")) {
        handle_start(after(text, "VEXA1 START\n"));
    } else if (lan_starts(text, "VEXA1 KICK\n") || lan_starts(text, "VEXA1 ERR\n")) {
        handle_end(text);
    }
}
