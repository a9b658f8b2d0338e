// The parts of the lobby's network-path handling that the room and launch
// messages need: whether the match runs over the server's input relay, the
// session's bind and peer addresses, the rewrite of a relay address the server
// could only name from its own side, the session signal queue and the member
// round trips. Main thread.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/text_copy.h"
#include "net/lobby/lobby_internal.h"
#include "net/lobby/match_caps.h"

bool lobby_parse_ipv4(const char* text, unsigned o[4]) {
    char extra;
    if (!text || std::sscanf(text, "%u.%u.%u.%u%c", &o[0], &o[1], &o[2], &o[3], &extra) != 4) return false;
    return o[0] <= 255 && o[1] <= 255 && o[2] <= 255 && o[3] <= 255;
}

bool lobby_private_ipv4(const char* addr) {
    unsigned o[4];
    if (!lobby_parse_ipv4(addr, o)) return false;
    return o[0] == 10 || (o[0] == 172 && o[1] >= 16 && o[1] <= 31) || (o[0] == 192 && o[1] == 168);
}

bool lobby_loopback(const char* addr) {
    return std::strncmp(addr, "127.", 4) == 0 || std::strcmp(addr, "::1") == 0 || std::strcmp(addr, "localhost") == 0;
}

namespace {

bool small_room() {
    const PsxLobbyJoinInfo& j = g_lc.join;
    const int players = j.player_count < 2 ? j.max_slots : j.player_count;
    return players < 3;
}


}  // namespace

bool endpoint_port_is_zero(const char* endpoint) {
    const char* colon = endpoint ? std::strrchr(endpoint, ':') : nullptr;
    if (!colon || colon[1] < '0' || colon[1] > '9') return true;
    return std::strtol(colon + 1, nullptr, 10) == 0;
}

bool using_server_input_relay() {
    const PsxLobbyJoinInfo& j = g_lc.join;
    if (j.transport_host || j.transport_ice) return false;
    const PsxLobbyMatchCaps* caps = psx_lobby_match_caps();
    if (caps->valid && caps->force_input_relay) return true;
    if (endpoint_port_is_zero(j.host_endpoint) || endpoint_port_is_zero(j.guest_endpoint)) return false;
    if (std::strcmp(j.host_endpoint, j.guest_endpoint) != 0) return false;
    return !g_lc.bind_endpoint[0] || std::strcmp(j.host_endpoint, g_lc.bind_endpoint) != 0;
}

void fill_peer_bind_from_join() {
    PsxLobbyJoinInfo& j = g_lc.join;
    j.session_bind[0] = 0;
    j.peer_endpoint[0] = 0;
    if (j.relay_via_ice) {
        base_copy_text(j.session_bind, "0.0.0.0:0");
    } else if (using_server_input_relay()) {
        base_copy_text(j.session_bind, "0.0.0.0:0");
        if (!endpoint_port_is_zero(j.host_endpoint)) base_copy_text(j.peer_endpoint, j.host_endpoint);
        else if (!endpoint_port_is_zero(j.guest_endpoint)) base_copy_text(j.peer_endpoint, j.guest_endpoint);
    } else if (!g_lc.is_host) {
        base_copy_text(j.session_bind, small_room() ? g_lc.bind_endpoint : "0.0.0.0:0");
        base_copy_text(j.peer_endpoint, j.host_endpoint);
    } else {
        base_copy_text(j.session_bind, g_lc.bind_endpoint);
        if (small_room() && !j.transport_host && !endpoint_port_is_zero(j.guest_endpoint))
            base_copy_text(j.peer_endpoint, j.guest_endpoint);
    }
}

bool rewrite_relay_endpoint_to_lobby_host(char* endpoint, std::size_t size) {
    const char* colon = std::strrchr(endpoint, ':');
    if (!colon) return false;
    char* end = nullptr;
    const long port = std::strtol(colon + 1, &end, 10);
    if (port < 1 || port > 65535 || *end) return false;
    char addr[64];
    const std::size_t alen = std::size_t(colon - endpoint);
    if (alen == 0 || alen >= sizeof addr) return false;
    std::memcpy(addr, endpoint, alen);
    addr[alen] = 0;
    if (lobby_private_ipv4(addr)) return false;
    const char* to = addr;
    const char* server = g_lc.server_addr;
    if (server[0] && (lobby_private_ipv4(server) || lobby_loopback(server))) to = server;
    else if (lobby_loopback(addr) && g_lc.url_host[0] && !lobby_loopback(g_lc.url_host)) to = g_lc.url_host;
    if (to == addr) return false;
    char out[200];
    std::snprintf(out, sizeof out, "%s:%ld", to, port);
    out[63] = 0;
    if (std::strcmp(out, endpoint) == 0) return false;
    std::snprintf(endpoint, size, "%s", out);
    return true;
}

void enqueue_signal(int type, int flag, const char* text) {
    if (!g_lc.sig_accept) return;
    if (g_lc.sig_count == kLobbySignalSlots) {
        g_lc.sig_head = (g_lc.sig_head + 1) % kLobbySignalSlots;
        g_lc.sig_count--;
    }
    LobbySignal& s = g_lc.signals[g_lc.sig_tail];
    s.type = type;
    s.flag = flag;
    std::snprintf(s.text, sizeof s.text, "%s", text ? text : "");
    g_lc.sig_tail = (g_lc.sig_tail + 1) % kLobbySignalSlots;
    g_lc.sig_count++;
}

int psx_lobby_poll_signal(int* type, int* flag, char* buf, std::size_t size) {
    if (g_lc.sig_count == 0) return 0;
    const LobbySignal& s = g_lc.signals[g_lc.sig_head];
    if (type) *type = s.type;
    if (flag) *flag = s.flag;
    if (buf && size) std::snprintf(buf, size, "%s", s.text);
    g_lc.sig_head = (g_lc.sig_head + 1) % kLobbySignalSlots;
    g_lc.sig_count--;
    return 1;
}

void psx_lobby_clear_signals() {
    g_lc.sig_head = 0;
    g_lc.sig_tail = 0;
    g_lc.sig_count = 0;
}

void psx_lobby_set_ice_signal_accept(int accept) { g_lc.sig_accept = accept ? 1 : 0; }

int member_slot_for_player(const char* player_id, int* spectator) {
    if (!player_id || !player_id[0]) return -1;
    for (int i = 0; i < g_lc.member_count; i++)
        if (std::strcmp(g_lc.members[i].player_id, player_id) == 0) {
            if (spectator) *spectator = g_lc.members[i].spectator;
            return g_lc.members[i].slot;
        }
    return -1;
}

int member_rtt_index(int slot) {
    if (slot >= 0 && slot < kPsxLobbySeats) return slot;
    const int base = psx_lobby_spectator_slot_base();
    if (slot >= base && slot < base + kPsxLobbySpectatorPlaces) return kPsxLobbySeats + (slot - base);
    return -1;
}

void lobby_rtt_reset() {
    for (int32_t& r : g_lc.member_rtt) r = -1;
    g_lc.next_member_ping_ms = 0;
}

int psx_lobby_member_latency_ms(int slot) {
    const int idx = member_rtt_index(slot);
    if (idx < 0) return -1;
    int spectator = 0;
    if (g_lc.player_id[0] && member_slot_for_player(g_lc.player_id, &spectator) == slot) return -1;
    return g_lc.member_rtt[idx];
}
