// The host side of a LAN room: what it does with each datagram a browser,
// joiner or guest sends. The room record lives in the file and is re-read
// for every step. Requests that act for a seat (leave, seat moves, swap
// answers, chat, memory-card offers) are taken only from the address that
// seat's player joined from, so nobody else on the network can move or drop
// players. Launcher thread only.
#include <arpa/inet.h>

#include <cstdio>
#include <cstring>

#include "net/lobby/lan_internal.h"
#include "net/lobby/lobby_client.h"
#include "net/start_policy.h"

namespace {

// Swap requests the host passed on with SWAPASK, by the asked seat's id, so
// that only an asked player's answer moves seats.
struct PendingAsk {
    std::string answer_id;
    std::string asker_id;
};
PendingAsk s_asks[kAeLanSeats];

void send_text(const sockaddr_in& to, const std::string& text) { ae_np_lan_udp_sendto(to, text.c_str()); }

bool from_seat(int seat, const sockaddr_in& from) {
    return seat >= 0 && seat < kAeLanSeats && g_lan_peer_active[seat] && lan_same_addr(g_lan_peer_addr[seat], from);
}

bool same_bios(const AeLanSlotBios& a, const AeLanSlotBios& b) {
    return a.present == b.present && a.prefers_open == b.prefers_open && a.can_open == b.can_open &&
           a.can_retail == b.can_retail && a.crc == b.crc;
}
bool same_card(const AeLanSlotMemcard& a, const AeLanSlotMemcard& b) {
    return a.present == b.present && a.has_card == b.has_card && a.shares == b.shares;
}

void admit(const sockaddr_in& from, const std::string& id, const std::string& name, std::string_view password,
           const char* tail) {
    AeLanLobbyState room;
    if (!ae_np_read_lan_state(&room)) return;
    if (password != room.password) {
        send_text(from, "VEXA1 ERR\nbad_password\n");
        return;
    }
    if (!ae_np_lan_join_identity_ok(tail, from)) return;
    const int held = ae_np_lan_find_slot_by_id(room, id.c_str());
    const std::string held_name = held >= 0 ? room.names[held] : std::string();
    const int seat = ae_np_lan_seat_guest(room, id.c_str(), name.c_str());
    if (seat < 0 || seat >= kAeLanSeats) {
        send_text(from, "VEXA1 ERR\nfull\n");
        return;
    }
    AeLanSlotMemcard card;
    AeLanSlotBios bios;
    if (tail) {
        ae_np_parse_lan_memcard_tail(tail, &card);
        int prefers = 1, can_open = 1, can_retail = 0;
        if (ae_np_parse_lan_bios_tail(tail, &prefers, &can_open, &can_retail) == 0)
            bios = lan_bios_offer(prefers, can_open, can_retail, ae_np_parse_lan_bios_crc_tail(tail));
    }
    // A seated guest's periodic re-join with nothing changed keeps a START
    // that the host's launcher has not read yet.
    const bool refresh = held == seat && room.names[seat] == held_name && same_bios(g_lan_seat_bios[seat], bios) &&
                         same_card(g_lan_seat_memcard[seat], card);
    if (!refresh) room.started = 0;
    ae_np_lan_sync_legacy_names(room);
    if (!ae_np_write_lan_state(room)) return;
    g_lan_seat_memcard[seat] = card;
    g_lan_seat_bios[seat] = bios;
    g_lan_peer_addr[seat] = from;
    g_lan_peer_active[seat] = 1;
    ae_np_lan_send_update_to_peers(room);
    if (held < 0) ae_np_lan_chat_announce(room.names[seat].c_str(), "has joined.");
}

void handle_join3(const sockaddr_in& from, std::string_view body) {
    LanLines in{body};
    std::string_view id, name, password;
    bool nl = false;
    if (!in.take_full(&id) || !in.take_full(&name) || !in.take(&password, &nl)) return;
    const std::string tail = nl ? std::string(in.rest()) : std::string();
    admit(from, std::string(id), std::string(name), password, nl ? tail.c_str() : nullptr);
}

void handle_join1(const sockaddr_in& from, std::string_view body) {
    LanLines in{body};
    std::string_view name, password;
    bool nl = false;
    if (!in.take_full(&name) || !in.take(&password, &nl)) return;
    char id[32];
    std::snprintf(id, sizeof id, "vexa1-%08x-%04x", unsigned(ntohl(from.sin_addr.s_addr)),
                  unsigned(ntohs(from.sin_port)));
    admit(from, id, std::string(name), password, nullptr);
}

void free_seat(AeLanLobbyState& room, int seat) {
    std::string name;
    if (seat >= 0 && seat < kAeLanSeats) {
        name = room.names[seat];
        room.names[seat].clear();
        room.ids[seat].clear();
        g_lan_seat_bios[seat] = AeLanSlotBios{};
        g_lan_seat_memcard[seat] = AeLanSlotMemcard{};
        s_asks[seat] = PendingAsk{};
    }
    room.started = 0;
    // The seat is freed even when the file cannot be written.
    ae_np_write_lan_state(room);
    if (seat >= 0 && seat < kAeLanSeats) g_lan_peer_active[seat] = 0;
    ae_np_lan_send_update_to_peers(room);
    if (!name.empty()) ae_np_lan_chat_announce(name.c_str(), "has left.");
}

void handle_leave3(const sockaddr_in& from, std::string_view body) {
    LanLines in{body};
    std::string_view id;
    bool nl = false;
    if (!in.take(&id, &nl)) return;
    AeLanLobbyState room;
    if (!ae_np_read_lan_state(&room)) return;
    const int seat = ae_np_lan_find_slot_by_id(room, std::string(id).c_str());
    if (seat == room.host_seat || !from_seat(seat, from)) return;
    free_seat(room, seat);
}

// A legacy LEAVE names a seat by display name; the seat it frees is the one
// whose player sent it.
void handle_leave1(const sockaddr_in& from) {
    AeLanLobbyState room;
    if (!ae_np_read_lan_state(&room)) return;
    for (int i = 0; i < room.max_seats && i < kAeLanSeats; ++i) {
        if (i != room.host_seat && !room.names[i].empty() && from_seat(i, from)) {
            free_seat(room, i);
            return;
        }
    }
}

void handle_seatmove(const sockaddr_in& from, std::string_view body) {
    LanLines in{body};
    std::string_view id, target_line;
    bool nl = false;
    if (!in.take_full(&id) || !in.take(&target_line, &nl)) return;
    AeLanLobbyState room;
    if (!ae_np_read_lan_state(&room)) return;
    const std::string asker(id);
    const int seat = ae_np_lan_find_slot_by_id(room, asker.c_str());
    const int target = lan_num(target_line);
    if (!from_seat(seat, from) || target == seat || target < 0 || target >= room.max_seats) return;
    if (room.names[target].empty()) {
        ae_np_lan_swap_seats(seat, target);
    } else if (target == room.host_seat) {
        g_lan_swap_incoming.pending = 1;
        lan_copy(g_lan_swap_incoming.asker_id, sizeof g_lan_swap_incoming.asker_id, asker);
        lan_copy(g_lan_swap_incoming.asker_name, sizeof g_lan_swap_incoming.asker_name, room.names[seat]);
        g_lan_swap_incoming.asker_seat = seat;
    } else if (g_lan_peer_active[target]) {
        s_asks[target] = PendingAsk{room.ids[target], asker};
        send_text(g_lan_peer_addr[target], "VEXA5 SWAPASK\n" + ae_np_lan_field_text(asker.c_str()) + "\n" +
                                               ae_np_lan_field_text(room.names[seat].c_str()) + "\n" +
                                               std::to_string(seat) + "\n");
    }
}

void handle_swapans(const sockaddr_in& from, std::string_view body) {
    LanLines in{body};
    std::string_view answer, asker, accepted;
    bool nl = false;
    if (!in.take_full(&answer) || !in.take_full(&asker) || !in.take(&accepted, &nl)) return;
    AeLanLobbyState room;
    if (!ae_np_read_lan_state(&room)) return;
    const std::string answer_id(answer), asker_id(asker);
    const int seat = ae_np_lan_find_slot_by_id(room, answer_id.c_str());
    if (!from_seat(seat, from)) return;
    // Only a request this host passed on (or made itself) can be answered.
    const bool own = g_lan_swap_outgoing == 1 && asker_id == ae_np_lan_local_player_id();
    bool asked = false;
    for (PendingAsk& p : s_asks) {
        if (!p.answer_id.empty() && p.answer_id == answer_id && p.asker_id == asker_id) {
            asked = true;
            p = PendingAsk{};
        }
    }
    if (!own && !asked) return;
    ae_np_lan_host_seat_answer(answer_id.c_str(), asker_id.c_str(), lan_num(accepted) != 0 ? 1 : 0);
}

void handle_chatreq(const sockaddr_in& from, std::string_view body) {
    LanLines in{body};
    std::string_view id, text;
    bool nl = false;
    if (!in.take_full(&id) || !in.take(&text, &nl)) return;
    std::string clean;
    for (char c : text) {
        if (clean.size() >= 255) break;
        const unsigned char u = static_cast<unsigned char>(c);
        if (c == '\r' || c == '\n')
            clean += ' ';
        else if (u >= 32)
            clean += c;
    }
    if (clean.empty()) return;
    AeLanLobbyState room;
    if (!ae_np_read_lan_state(&room)) return;
    const std::string speaker(id);
    const int seat = ae_np_lan_find_slot_by_id(room, speaker.c_str());
    if (!from_seat(seat, from)) return;
    ae_np_lan_chat_push(speaker.c_str(), room.names[seat].c_str(), clean.c_str(), 0);
    ae_np_lan_send_chat_to_peers(speaker.c_str(), room.names[seat].c_str(), clean.c_str());
}

void handle_memcard(const sockaddr_in& from, std::string_view body) {
    LanLines in{body};
    std::string_view id, has, shares;
    bool nl = false;
    if (!in.take_full(&id) || !in.take_full(&has) || !in.take(&shares, &nl)) return;
    AeLanLobbyState room;
    if (!ae_np_read_lan_state(&room)) return;
    const int seat = ae_np_lan_find_slot_by_id(room, std::string(id).c_str());
    if (seat == room.host_seat || !from_seat(seat, from)) return;
    g_lan_seat_memcard[seat] = {1, lan_num(has) != 0 ? 1 : 0, lan_num(shares) != 0 ? 1 : 0};
    ae_np_lan_send_update_to_peers(room);
}

std::string_view after(std::string_view text, std::string_view tag) { return text.substr(tag.size()); }

}  // namespace

bool ae_np_lan_join_identity_ok(const char* tail, const sockaddr_in& from) {
    char version[64], game[128];
    netplay_lan_join_version(tail ? tail : "", version, sizeof version);
    netplay_lan_join_game(tail ? tail : "", game, sizeof game);
    const char* my_version = ae_np_lan_game_version();
    const std::string my_game = ae_np_lan_game_name();
    if (!netplay_lan_version_ok(my_version, version)) {
        ae_np_lan_udp_sendto(from, "VEXA1 ERR\nversion_mismatch\n");
        std::fprintf(stderr, "netplay: LAN join refused: guest build \"%s\", this build \"%s\"\n",
                     version[0] ? version : "(none)", my_version);
        psx_lobby_set_last_error(
            "A player with another build of the game tried to join. Both players need the same release.");
        return false;
    }
    if (!netplay_lan_game_ok(my_game.c_str(), game)) {
        ae_np_lan_udp_sendto(from, "VEXA1 ERR\ngame_mismatch\n");
        std::fprintf(stderr, "netplay: LAN join refused: guest game \"%s\", this game \"%s\"\n",
                     game[0] ? game : "(none)", my_game.c_str());
        psx_lobby_set_last_error("A player with a different game, or an older build, tried to join. Both players "
                                 "need the same game and release.");
        return false;
    }
    return true;
}

void lan_handle_host_datagram(const char* buf, std::size_t len, const sockaddr_in& from) {
    const std::string_view text(buf, len);
    if (lan_starts(text, "VEXA6 MODS\n")) return;
    if (lan_starts(text, "VEXA1 PING")) {
        ae_np_lan_udp_sendto(from, "VEXA1 PONG\n");
    } else if (lan_starts(text, "VEXA1 BROWSE")) {
        AeLanLobbyState room;
        char beacon[kLanBeaconMax];
        if (ae_np_read_lan_state(&room) && !room.started && ae_np_lan_format_beacon(beacon, room) > 0)
            ae_np_lan_udp_sendto(from, beacon);
    } else if (lan_starts(text, "VEXA3 JOIN\n")) {
        handle_join3(from, after(text, "VEXA3 JOIN\n"));
    } else if (lan_starts(text, "VEXA1 JOIN\n")) {
        handle_join1(from, after(text, "VEXA1 JOIN\n"));
    } else if (lan_starts(text, "VEXA5 SEATMOVE\n")) {
        handle_seatmove(from, after(text, "VEXA5 SEATMOVE\n"));
    } else if (lan_starts(text, "VEXA5 SWAPANS\n")) {
        handle_swapans(from, after(text, "VEXA5 SWAPANS\n"));
    } else if (lan_starts(text, "VEXA5 CHATREQ\n")) {
        handle_chatreq(from, after(text, "VEXA5 CHATREQ\n"));
    } else if (lan_starts(text, "VEXA5 MEMCARD\n")) {
        handle_memcard(from, after(text, "VEXA5 MEMCARD\n"));
    } else if (lan_starts(text, "VEXA3 LEAVE\n")) {
        handle_leave3(from, after(text, "VEXA3 LEAVE\n"));
    } else if (lan_starts(text, "VEXA1 LEAVE\n")) {
        handle_leave1(from);
    }
}

void lan_host_forget_asks() {
    for (PendingAsk& p : s_asks) p = PendingAsk{};
}
