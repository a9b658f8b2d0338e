// LAN room beacons: publisher and listener over one record type. Owned by
// the thread that pumps the lobby client.
#include "net/transport/links/rnet_lan_beacon.h"

#include <arpa/inet.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>

#include "net/transport/rnet_os.h"
#include "base/text_copy.h"

namespace {

constexpr char kMagic[] = "RNETBC1";
constexpr char kVerb[] = "ANNOUNCE";
constexpr size_t kDatagramMax = 511;
constexpr uint64_t kRepeatMs = 1000;
constexpr int kLines = 8;

struct Entry {
    rnet_lan_room room;
    uint64_t last_seen;
};

bool fresh(uint64_t last_seen, uint64_t now) { return now < last_seen || now - last_seen <= kRnetLanBeaconFreshMs; }

// Line feeds and carriage returns inside a field would shift the lines after it.
void flatten(char* text) {
    for (char* p = text; *p; ++p)
        if (*p == '\n' || *p == '\r') *p = ' ';
}

// A decimal number of at most max, all digits; p moves past it.
bool read_number(const char*& p, uint32_t max, uint32_t* out) {
    if (*p < '0' || *p > '9') return false;
    uint32_t v = 0;
    while (*p >= '0' && *p <= '9') {
        v = v * 10 + uint32_t(*p - '0');
        if (v > max) return false;
        ++p;
    }
    *out = v;
    return true;
}

// The flags line as "pw=%d players=%d max=%d started=%d" reads it (white
// space before each number and between the words optional); numbers beyond
// 32 bits are clamped rather than left to the C library.
bool read_flags(const char* p, int32_t* out) {
    static const char* const kWords[4] = {"pw=", "players=", "max=", "started="};
    for (int i = 0; i < 4; ++i) {
        while (i > 0 && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\v' || *p == '\f')) ++p;
        const size_t n = std::strlen(kWords[i]);
        if (std::strncmp(p, kWords[i], n) != 0) return false;
        p += n;
        while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\v' || *p == '\f') ++p;
        bool negative = false;
        if (*p == '+' || *p == '-') negative = *p++ == '-';
        if (*p < '0' || *p > '9') return false;
        int64_t v = 0;
        while (*p >= '0' && *p <= '9') {
            if (v < (int64_t(1) << 32)) v = v * 10 + (*p - '0');
            ++p;
        }
        if (negative) v = -v;
        out[i] = int32_t(v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : v);
    }
    return true;
}

}  // namespace

struct rnet_lan_beacon {
    int socket = -1;
    uint16_t port = kRnetLanBeaconPort;
    int publisher = 0;
    rnet_lan_room published{};
    uint64_t next_broadcast = 0;
    Entry table[kRnetLanBeaconRooms]{};
};

int rnet_lan_endpoint_looks_ok(const char* text) {
    if (!text) return 0;
    const char* colon = std::strchr(text, ':');
    if (!colon || colon == text || colon[1] == '\0') return 0;
    const char* p = text;
    uint32_t octets[4];
    for (int i = 0; i < 4; ++i) {
        if (!read_number(p, 255, &octets[i])) return 0;
        if (i < 3 && *p++ != '.') return 0;
    }
    if (*p++ != ':') return 0;
    uint32_t port = 0;
    if (!read_number(p, 65535, &port) || *p != '\0' || port == 0) return 0;
    if (octets[0] == 10) return 1;
    if (octets[0] == 172 && octets[1] >= 16 && octets[1] <= 31) return 1;
    if (octets[0] == 192 && octets[1] == 168) return 1;
    return 0;
}

namespace {

int open_beacon(rnet_lan_beacon** out, uint16_t port, bool publisher) {
    if (!out) return -1;
    *out = nullptr;
    auto* b = new (std::nothrow) rnet_lan_beacon();
    if (!b) return -1;
    b->port = port ? port : kRnetLanBeaconPort;
    b->publisher = publisher ? 1 : 0;
    b->socket = rnet_os_socket_create_dgram();
    rnet_endpoint local{};
    bool ok = rnet_os_socket_valid(b->socket) != 0;
    if (ok && !publisher) ok = rnet_os_setsockopt_reuseaddr(b->socket, 1) == 0;
    ok = ok && rnet_os_setsockopt_broadcast(b->socket, 1) == 0 && rnet_os_set_nonblocking(b->socket) == 0 &&
         rnet_os_resolve_sockaddr(nullptr, publisher ? 0 : b->port, &local) == 0 &&
         rnet_os_bind(b->socket, &local) == 0;
    if (!ok) {
        rnet_os_socket_destroy(&b->socket);
        delete b;
        return -1;
    }
    *out = b;
    return 0;
}

}  // namespace

int rnet_lan_beacon_publish_open(rnet_lan_beacon** out, uint16_t port) { return open_beacon(out, port, true); }

int rnet_lan_beacon_listen_open(rnet_lan_beacon** out, uint16_t port) { return open_beacon(out, port, false); }

void rnet_lan_beacon_close(rnet_lan_beacon** beacon) {
    if (!beacon || !*beacon) return;
    rnet_os_socket_destroy(&(*beacon)->socket);
    delete *beacon;
    *beacon = nullptr;
}

int rnet_lan_beacon_publish_set_room(rnet_lan_beacon* beacon, const rnet_lan_room* room) {
    if (!beacon || !beacon->publisher) return -1;
    if (!room || !room->room_id[0] || !std::memchr(room->room_id, 0, sizeof room->room_id) ||
        !std::memchr(room->endpoint, 0, sizeof room->endpoint) || !rnet_lan_endpoint_looks_ok(room->endpoint)) {
        beacon->published = rnet_lan_room{};
        return -1;
    }
    beacon->published = *room;
    // Every text field ends inside its array, whatever the caller filled.
    beacon->published.game[sizeof beacon->published.game - 1] = '\0';
    beacon->published.text_a[sizeof beacon->published.text_a - 1] = '\0';
    beacon->published.text_b[sizeof beacon->published.text_b - 1] = '\0';
    beacon->next_broadcast = 0;
    return 0;
}

int rnet_lan_beacon_publish_set(rnet_lan_beacon* beacon, const char* room_id, const char* endpoint, const char* game) {
    rnet_lan_room room{};
    base_copy_text(room.room_id, sizeof room.room_id, room_id);
    base_copy_text(room.endpoint, sizeof room.endpoint, endpoint);
    base_copy_text(room.game, sizeof room.game, game);
    return rnet_lan_beacon_publish_set_room(beacon, &room);
}

int rnet_lan_beacon_format_announce(const rnet_lan_room* room, char* buffer, size_t size) {
    if (!room || !buffer || size < 32 || !room->room_id[0] || !rnet_lan_endpoint_looks_ok(room->endpoint)) return -1;
    rnet_lan_room r = *room;
    r.room_id[sizeof r.room_id - 1] = '\0';
    r.game[sizeof r.game - 1] = '\0';
    r.text_a[sizeof r.text_a - 1] = '\0';
    r.text_b[sizeof r.text_b - 1] = '\0';
    flatten(r.room_id);
    flatten(r.game);
    flatten(r.text_a);
    flatten(r.text_b);
    const int n = std::snprintf(buffer, size, "%s\nANNOUNCE\n%s\n%s\n%s\n%s\n%s\npw=%d players=%d max=%d started=%d\n",
                                kMagic, r.room_id, r.endpoint, r.game, r.text_a, r.text_b, r.has_password ? 1 : 0,
                                r.players, r.max_players, r.started ? 1 : 0);
    if (n < 0 || size_t(n) >= size) return -1;
    return n;
}

int rnet_lan_beacon_publish_tick(rnet_lan_beacon* beacon) {
    if (!beacon || !beacon->publisher || !rnet_os_socket_valid(beacon->socket)) return -1;
    if (!beacon->published.room_id[0] || !beacon->published.endpoint[0]) return 0;
    const uint64_t now = rnet_os_monotonic_ms();
    if (beacon->next_broadcast != 0 && now < beacon->next_broadcast) return 0;
    char text[kDatagramMax + 1];
    const int n = rnet_lan_beacon_format_announce(&beacon->published, text, sizeof text);
    if (n < 0) return -1;
    rnet_endpoint to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(beacon->port);
    to.sin_addr.s_addr = htonl(INADDR_BROADCAST);
    if (rnet_os_sendto(beacon->socket, text, size_t(n), &to) != n) return -1;
    beacon->next_broadcast = now + kRepeatMs;
    return 0;
}

int rnet_lan_beacon_listen_inject(rnet_lan_beacon* beacon, const void* data, size_t length) {
    if (!beacon || beacon->publisher || !data) return 0;
    char text[kDatagramMax + 1];
    if (length > kDatagramMax) length = kDatagramMax;
    std::memcpy(text, data, length);
    text[length] = '\0';

    const char* lines[kLines];
    for (auto& l : lines) l = "";
    char* p = text;
    for (int i = 0; i < kLines && p; ++i) {
        char* nl = std::strchr(p, '\n');
        if (nl) *nl = '\0';
        size_t len = std::strlen(p);
        while (len > 0 && (p[len - 1] == '\r' || p[len - 1] == '\n')) p[--len] = '\0';
        lines[i] = p;
        p = nl ? nl + 1 : nullptr;
    }
    // An endpoint the room cannot hold whole would be stored cut, no longer
    // the one checked (leading zeros make a valid one any length).
    rnet_lan_room room{};
    if (std::strcmp(lines[0], kMagic) != 0 || std::strcmp(lines[1], kVerb) != 0 || !lines[2][0] ||
        !rnet_lan_endpoint_looks_ok(lines[3]) || std::strlen(lines[3]) >= sizeof room.endpoint)
        return 0;

    base_copy_text(room.room_id, sizeof room.room_id, lines[2]);
    base_copy_text(room.endpoint, sizeof room.endpoint, lines[3]);
    base_copy_text(room.game, sizeof room.game, lines[4]);
    base_copy_text(room.text_a, sizeof room.text_a, lines[5]);
    base_copy_text(room.text_b, sizeof room.text_b, lines[6]);
    int32_t flags[4];
    if (read_flags(lines[7], flags)) {
        room.has_password = flags[0] ? 1 : 0;
        room.players = flags[1];
        room.max_players = flags[2];
        room.started = flags[3] ? 1 : 0;
    }

    const uint64_t now = rnet_os_monotonic_ms();
    Entry* slot = nullptr;
    for (Entry& e : beacon->table)
        if (e.room.room_id[0] && std::strcmp(e.room.room_id, room.room_id) == 0) {
            slot = &e;
            break;
        }
    if (!slot)
        for (Entry& e : beacon->table)
            if (!e.room.room_id[0]) {
                slot = &e;
                break;
            }
    if (!slot) {
        slot = &beacon->table[0];
        for (Entry& e : beacon->table)
            if (e.last_seen < slot->last_seen) slot = &e;
    }
    slot->room = room;
    slot->last_seen = now;
    return 1;
}

int rnet_lan_beacon_listen_pump(rnet_lan_beacon* beacon) {
    if (!beacon || beacon->publisher || !rnet_os_socket_valid(beacon->socket)) return 0;
    int accepted = 0;
    for (;;) {
        char buffer[kDatagramMax];
        int would_block = 0;
        const int n = rnet_os_recvfrom(beacon->socket, buffer, sizeof buffer, nullptr, &would_block);
        if (n < 0) break;
        accepted += rnet_lan_beacon_listen_inject(beacon, buffer, size_t(n));
    }
    return accepted;
}

int rnet_lan_beacon_lookup(const rnet_lan_beacon* beacon, const char* room_id, char* endpoint, size_t size) {
    if (endpoint && size) endpoint[0] = '\0';
    if (!beacon || !room_id || !endpoint || size == 0) return 0;
    const uint64_t now = rnet_os_monotonic_ms();
    for (const Entry& e : beacon->table) {
        if (!e.room.room_id[0] || std::strcmp(e.room.room_id, room_id) != 0) continue;
        if (!fresh(e.last_seen, now) || !e.room.endpoint[0]) return 0;
        base_copy_text(endpoint, size, e.room.endpoint);
        return 1;
    }
    return 0;
}

int rnet_lan_beacon_count(const rnet_lan_beacon* beacon) {
    if (!beacon) return 0;
    const uint64_t now = rnet_os_monotonic_ms();
    int n = 0;
    for (const Entry& e : beacon->table)
        if (e.room.room_id[0] && fresh(e.last_seen, now)) ++n;
    return n;
}

int rnet_lan_beacon_get(const rnet_lan_beacon* beacon, int n, rnet_lan_room* out) {
    if (!beacon || !out || n < 0) return 0;
    const uint64_t now = rnet_os_monotonic_ms();
    for (const Entry& e : beacon->table) {
        if (!e.room.room_id[0] || !fresh(e.last_seen, now)) continue;
        if (n-- == 0) {
            *out = e.room;
            return 1;
        }
    }
    return 0;
}
