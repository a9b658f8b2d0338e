// LAN room discovery: BROWSE broadcasts and the BEACON answers collected
// into the room list, the room of the shared file, and the plan that maps a
// room's seats onto session slots. Launcher thread only.
#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "net/lobby/lan_internal.h"
#include "net/lobby/lobby_client.h"

AeLanDiscoveredRoom g_lnch_lan_discovered[kAeLanMaxDiscovered] = {};
int g_lnch_lan_discovered_count = 0;
uint8_t g_lan_promote_pending = 0;
uint8_t g_lan_listing_own_room = 0;

namespace {

constexpr uint32_t kExpireMs = 8000;

int s_browse_sock = -1;
uint32_t s_window_start = 0;
uint32_t s_window_deadline = 0;

void read_beacon(std::string_view body, const sockaddr_in& from, uint32_t received) {
    LanLines in{body};
    std::string_view f[10];
    for (int i = 0; i < 6; ++i)
        if (!in.take_full(&f[i])) return;
    // Older hosts end after line 6 or 7; later lines count only after a
    // line that ended in a newline.
    int count = 6;
    bool nl = true;
    while (nl && count < 10 && in.take(&f[count], &nl)) ++count;

    AeLanDiscoveredRoom e{};
    lan_copy(e.room_name, sizeof e.room_name, f[0]);
    lan_copy(e.game, sizeof e.game, f[1]);
    const int port = lan_address_port(std::string(f[2]));
    char ip[INET_ADDRSTRLEN];
    if (inet_ntop(AF_INET, &from.sin_addr, ip, sizeof ip))
        std::snprintf(e.address, sizeof e.address, "%s:%d", ip, port);
    else
        lan_copy(e.address, sizeof e.address, f[2]);
    if (!e.address[0]) return;
    e.players = lan_num(f[3]);
    e.max_seats = lan_clamp(lan_num(f[4]), 2, kAeLanSeats);
    e.has_password = lan_num(f[5]) != 0 ? 1 : 0;
    const uint32_t generation = count >= 7 ? lan_unum(f[6]) : 1;
    e.generation = generation < 2 ? 1 : generation;
    e.input_delay = lan_clamp(count >= 8 ? lan_num(f[7]) : 6, 2, 20);
    e.prediction = lan_clamp(count >= 9 ? lan_num(f[8]) : 10, 2, 16);
    e.rollback = count >= 10 ? (lan_num(f[9]) != 0 ? 1 : 0) : 1;
    e.rtt_ms = int32_t(received - s_window_start);
    e.last_seen_ms = lan_now_ms();
    ae_np_lan_discovered_enter(e);
}

void close_window() {
    if (s_browse_sock >= 0) close(s_browse_sock);
    s_browse_sock = -1;
    s_window_start = 0;
    s_window_deadline = 0;
}

void handle_promote() {
    if (!g_lan_promote_pending) return;
    g_lan_promote_pending = 0;
    if (!g_lan_is_host && !g_lan_is_guest) ae_np_lan_file_promote_without_rtt();
}

}  // namespace

void ae_np_lan_discovered_enter(const AeLanDiscoveredRoom& e) {
    for (int i = 0; i < g_lnch_lan_discovered_count; ++i) {
        if (std::strcmp(g_lnch_lan_discovered[i].address, e.address) == 0) {
            g_lnch_lan_discovered[i] = e;
            return;
        }
    }
    if (g_lnch_lan_discovered_count < kAeLanMaxDiscovered) {
        g_lnch_lan_discovered[g_lnch_lan_discovered_count++] = e;
        return;
    }
    int stalest = 0;
    for (int i = 1; i < kAeLanMaxDiscovered; ++i)
        if (g_lnch_lan_discovered[i].last_seen_ms < g_lnch_lan_discovered[stalest].last_seen_ms) stalest = i;
    g_lnch_lan_discovered[stalest] = e;
}

void ae_np_lan_discovered_expire(uint32_t now) {
    int kept = 0;
    for (int i = 0; i < g_lnch_lan_discovered_count; ++i) {
        if (now - g_lnch_lan_discovered[i].last_seen_ms > kExpireMs) continue;
        if (kept != i) g_lnch_lan_discovered[kept] = g_lnch_lan_discovered[i];
        ++kept;
    }
    g_lnch_lan_discovered_count = kept;
}

void ae_np_lan_browse_start(int window_ms) {
    if (s_browse_sock >= 0) return;
    const int s = socket(AF_INET, SOCK_DGRAM, 0);
    if (s < 0) return;
    const int on = 1;
    const int flags = fcntl(s, F_GETFL, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    if (flags < 0 || fcntl(s, F_SETFL, flags | O_NONBLOCK) != 0 ||
        setsockopt(s, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0 ||
        bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(s);
        return;
    }
    static const char kBrowse[] = "VEXA1 BROWSE\n";
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = lan_broadcast_addr();
    const int first = lan_browse_first_port();
    for (int i = 0; i < lan_browse_port_count() && first + i <= 65535; ++i) {
        to.sin_port = htons(uint16_t(first + i));
        sendto(s, kBrowse, sizeof kBrowse - 1, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
    s_browse_sock = s;
    s_window_start = lan_now_ms();
    s_window_deadline = s_window_start + uint32_t(window_ms < 0 ? 0 : window_ms);
}

void ae_np_lan_browse_pump() {
    if (s_browse_sock < 0) {
        handle_promote();
        return;
    }
    char buf[kLanBrowseRecvMax + 1];
    for (;;) {
        sockaddr_in from{};
        socklen_t flen = sizeof from;
        const ssize_t n =
            recvfrom(s_browse_sock, buf, kLanBrowseRecvMax, 0, reinterpret_cast<sockaddr*>(&from), &flen);
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        buf[n] = '\0';
        const uint32_t t = lan_now_ms();
        const std::string_view text(buf, std::strlen(buf));
        if (flen < sizeof(sockaddr_in) || from.sin_family != AF_INET) continue;
        if (lan_starts(text, "VEXA1 BEACON\n")) read_beacon(text.substr(13), from, t);
    }
    const uint32_t now = lan_now_ms();
    if (int32_t(s_window_deadline - now) <= 0) {
        close_window();
        ae_np_lan_discovered_expire(now);
        handle_promote();
    }
}

void ae_np_lan_file_promote_without_rtt() {
    AeLanLobbyState s;
    if (!ae_np_read_lan_file_state(&s) || s.started) {
        g_lan_listing_own_room = 0;
        return;
    }
    g_lan_listing_own_room = 0;
    for (int i = 0; i < g_lnch_lan_discovered_count; ++i)
        if (s.address == g_lnch_lan_discovered[i].address) return;
    AeLanDiscoveredRoom e{};
    lan_copy(e.address, sizeof e.address, s.address);
    lan_copy(e.room_name, sizeof e.room_name, s.room_name.empty() ? "LAN Lobby" : s.room_name);
    lan_copy(e.game, sizeof e.game, s.game.empty() ? "PSX" : s.game);
    e.players = lan_occupied_seats(s);
    e.max_seats = lan_beacon_max_seats(s.max_seats);
    e.has_password = s.password.empty() ? 0 : 1;
    e.rtt_ms = -1;
    e.input_delay = lan_clamp(g_np_input_delay, 2, 20);
    e.prediction = lan_clamp(g_np_input_prediction, 2, 16);
    e.rollback = g_np_rollback ? 1 : 0;
    e.generation = s.generation < 2 ? 1 : s.generation;
    e.last_seen_ms = lan_now_ms();
    ae_np_lan_discovered_enter(e);
}

void ae_np_plan_session_slots(const int* seats, int count, int host_seat, int local_seat, int local_is_host,
                              AeSlotPlan* out) {
    if (!out) return;
    out->local_slot = local_is_host ? 0 : -1;
    out->count = 1;
    out->peer_mask = 0;
    out->seats[0] = host_seat;
    for (int i = 1; i < 9; ++i) out->seats[i] = -1;
    int taken[8];
    int n = 0;
    for (int i = 0; seats && i < count && n < 8; ++i) {
        const int s = seats[i];
        if (s < 0 || s == host_seat || std::find(taken, taken + n, s) != taken + n) continue;
        taken[n++] = s;
    }
    std::sort(taken, taken + n);
    for (int i = 0; i < n && out->count <= 8; ++i) {
        out->seats[out->count] = taken[i];
        if (!local_is_host && taken[i] == local_seat) out->local_slot = out->count;
        ++out->count;
    }
    out->peer_mask = out->count >= 32 ? -1 : int32_t((1u << out->count) - 1);
    if (out->count <= 1) {
        out->count = 2;
        out->peer_mask = 3;
    }
}

void ae_np_lan_discovery_test_reset() {
    close_window();
    std::memset(g_lnch_lan_discovered, 0, sizeof g_lnch_lan_discovered);
    g_lnch_lan_discovered_count = 0;
    g_lan_promote_pending = 0;
    g_lan_listing_own_room = 0;
}

void ae_np_lan_listing_own_room_set(int on) { g_lan_listing_own_room = on ? 1 : 0; }
void ae_np_lan_promote_pending_set(int on) { g_lan_promote_pending = on ? 1 : 0; }
