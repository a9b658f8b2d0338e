// The LAN room engine: role flags, the room socket, the pump the launcher
// calls on every pass, seating with unique names, seat swaps, the chat ring,
// the per-seat offers and the local player id. Launcher thread only; the
// sockets are non-blocking, so a pump pass never waits.
#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "net/lobby/lan_internal.h"
#include "net/lobby/lobby_client.h"
#include "net/transport/account/rnet_chat_filter.h"

uint8_t g_lan_is_host = 0;
uint8_t g_lan_is_guest = 0;
uint8_t g_lan_guest_remote = 0;
int g_lan_sock = -1;
sockaddr_in g_lan_peer_addr[kAeLanSeats] = {};
uint8_t g_lan_peer_active[kAeLanSeats] = {};
std::string g_lan_room_endpoint;
AeLanLobbyState g_lan_mirror;
int g_lan_local_seat = -1;
AeLanSlotBios g_lan_seat_bios[kAeLanSeats];
AeLanSlotMemcard g_lan_seat_memcard[kAeLanSeats];
AeLanSlotMemcard g_lan_local_memcard;
AeLanSwapIncoming g_lan_swap_incoming = {};
int g_lan_swap_outgoing = 0;
uint32_t g_lan_last_beacon_ms = 0;
uint32_t g_lan_last_join_ms = 0;
uint32_t g_lan_caps_generation = 0;
int g_lan_match_guest_memcard = 0;
int g_lan_host_guest_memcard = 0;
int g_np_input_delay = 6;
int g_np_input_prediction = 10;
int g_np_rollback = 1;
int g_np_guest_memcard = 1;
AeLanChatRing g_lnch_lan_chat = {};

namespace {

constexpr uint32_t kBeaconIntervalMs = 2000;
constexpr uint32_t kRejoinIntervalMs = 400;
constexpr std::size_t kRejoinBuffer = 448;
constexpr std::size_t kChatBuffer = 448;

std::string s_local_id;
bool s_urandom_allowed = true;
uint32_t s_broadcast_addr = 0;  // host order; 0: 255.255.255.255
int s_browse_first_port = 0;
int s_browse_port_count = 0;

void set_session_bios_default(const char*, uint32_t) {}
constexpr AeLanServices kDefaultServices = {.set_session_bios = set_session_bios_default};
const AeLanServices* s_services = &kDefaultServices;

void trace_close() {
    if (lan_trace_on())
        std::fprintf(stderr, "LAN trace: close socket (host=%d guest=%d)\n", int(g_lan_is_host), int(g_lan_is_guest));
}

void close_socket() {
    if (g_lan_sock >= 0) close(g_lan_sock);
    g_lan_sock = -1;
    std::memset(g_lan_peer_active, 0, sizeof g_lan_peer_active);
}

bool random_bytes(unsigned char out[16]) {
    if (!s_urandom_allowed) return false;
    std::FILE* f = std::fopen("/dev/urandom", "rb");
    if (!f) return false;
    const bool ok = std::fread(out, 1, 16, f) == 16;
    std::fclose(f);
    return ok;
}

void fallback_bytes(unsigned char out[16]) {
    static int process_marker;
    const uint64_t counter =
        uint64_t(std::chrono::high_resolution_clock::now().time_since_epoch().count());
    uint64_t state = uint64_t(lan_now_ms()) ^ (uint64_t(reinterpret_cast<uintptr_t>(&process_marker)) << 32) ^
                     (counter << 17);
    for (int i = 0; i < 16; ++i) {
        state = state * 6364136223846793005ULL + 1;
        out[i] = uint8_t(state >> 56);
    }
}

}  // namespace

void ae_np_lan_services_set(const AeLanServices* services) { s_services = services ? services : &kDefaultServices; }

void lan_set_session_bios(const char* token, uint32_t crc) {
    if (s_services->set_session_bios) s_services->set_session_bios(token, crc);
}

uint32_t lan_broadcast_addr() { return htonl(s_broadcast_addr ? s_broadcast_addr : INADDR_BROADCAST); }
int lan_browse_first_port() { return s_browse_first_port > 0 ? s_browse_first_port : kAeLanDefaultPort; }
int lan_browse_port_count() { return s_browse_port_count > 0 ? s_browse_port_count : kAeLanBrowsePorts; }

// Sockets and sending.

bool ae_np_lan_udp_ensure(bool bind_port, int port) {
    if (g_lan_sock >= 0) return true;
    const int s = socket(AF_INET, SOCK_DGRAM, 0);
    bool ok = s >= 0;
    if (ok) {
        const int flags = fcntl(s, F_GETFL, 0);
        ok = flags >= 0 && fcntl(s, F_SETFL, flags | O_NONBLOCK) == 0;
    }
    if (ok && bind_port) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_ANY);
        a.sin_port = htons(uint16_t(port));
        ok = port >= 1 && port <= 65535 && bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    if (!ok) {
        trace_close();
        if (s >= 0) close(s);
        close_socket();
        return false;
    }
    g_lan_sock = s;
    return true;
}

void ae_np_lan_udp_close() {
    trace_close();
    close_socket();
}

void ae_np_lan_udp_sendto(const sockaddr_in& to, const char* text) {
    if (!text || g_lan_sock < 0) return;
    const std::size_t len = std::strlen(text);
    lan_trace_datagram("send", "to", text, len, to);
    sendto(g_lan_sock, text, len, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

void ae_np_lan_broadcast_msg(int sock, int port, const char* text) {
    if (port < 1 || port > 65535 || sock < 0 || !text) return;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = lan_broadcast_addr();
    to.sin_port = htons(uint16_t(port));
    const std::size_t len = std::strlen(text);
    if (sock == g_lan_sock) lan_trace_datagram("send", "to", text, len, to);
    sendto(sock, text, len, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

bool ae_np_lan_send_to_host(const char* text) {
    if (!g_lan_guest_remote || g_lan_sock < 0) return false;
    sockaddr_in to{};
    if (!lan_parse_address(g_lan_room_endpoint, &to)) return false;
    ae_np_lan_udp_sendto(to, text);
    return true;
}

void ae_np_lan_send_memcard_offer_to_host() {
    const std::string msg = "VEXA5 MEMCARD\n" + ae_np_lan_field_text(ae_np_lan_local_player_id()) + "\n" +
                            std::to_string(g_lan_local_memcard.has_card ? 1 : 0) + "\n" +
                            std::to_string(g_lan_local_memcard.shares ? 1 : 0) + "\n";
    ae_np_lan_send_to_host(msg.c_str());
}

namespace {
// While the host drains its socket, the UPDATE set is sent once at the end
// of the pass (or before a chat line, which must follow it) rather than for
// every admission: seven re-joining guests would otherwise get 49 copies.
bool s_defer_updates = false;
bool s_update_pending = false;
AeLanLobbyState s_pending_update;

void send_update_now(const AeLanLobbyState& state) {
    AeLanLobbyState copy = state;
    ae_np_lan_sync_legacy_names(copy);
    if (g_lan_is_host) lan_sync_local_bios_into(copy.host_seat);
    char u3[1536], u4[2048], u5[2304];
    const int n3 = ae_np_lan_format_update(3, copy, u3, sizeof u3);
    const int n4 = ae_np_lan_format_update(4, copy, u4, sizeof u4);
    const int n5 = ae_np_lan_format_update(5, copy, u5, sizeof u5);
    if (n3 <= 0 && n4 <= 0 && n5 <= 0) return;
    std::string mods;
    if (!copy.caps_json.empty()) mods = "VEXA6 MODS\n" + std::to_string(copy.generation) + "\n" + copy.caps_json;
    for (int i = 0; i < kAeLanSeats; ++i) {
        if (!g_lan_peer_active[i]) continue;
        if (!mods.empty()) ae_np_lan_udp_sendto(g_lan_peer_addr[i], mods.c_str());
        if (n3 > 0) ae_np_lan_udp_sendto(g_lan_peer_addr[i], u3);
        if (n4 > 0) ae_np_lan_udp_sendto(g_lan_peer_addr[i], u4);
        if (n5 > 0) ae_np_lan_udp_sendto(g_lan_peer_addr[i], u5);
    }
}

void flush_pending_update() {
    if (!s_update_pending) return;
    s_update_pending = false;
    send_update_now(s_pending_update);
}
}  // namespace

void ae_np_lan_send_update_to_peers(const AeLanLobbyState& state) {
    if (s_defer_updates) {
        s_pending_update = state;
        s_update_pending = true;
        return;
    }
    send_update_now(state);
}

void ae_np_lan_send_chat_to_peers(const char* id, const char* name, const char* text) {
    flush_pending_update();
    std::string msg = "VEXA5 CHAT\n" + ae_np_lan_field_text(id) + "\n" + ae_np_lan_field_text(name) + "\n" +
                      ae_np_lan_field_text(text) + "\n";
    if (msg.size() >= kChatBuffer) {
        msg.resize(kChatBuffer - 2);
        msg += '\n';
    }
    for (int i = 0; i < kAeLanSeats; ++i)
        if (g_lan_peer_active[i]) ae_np_lan_udp_sendto(g_lan_peer_addr[i], msg.c_str());
}

// The pump.

namespace {

void host_beacon(const AeLanLobbyState& room) {
    const uint32_t now = lan_now_ms();
    if (room.started || (g_lan_last_beacon_ms != 0 && now - g_lan_last_beacon_ms < kBeaconIntervalMs)) return;
    g_lan_last_beacon_ms = now ? now : 1;
    const int on = 1;
    setsockopt(g_lan_sock, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    char beacon[kLanBeaconMax];
    if (ae_np_lan_format_beacon(beacon, room) > 0)
        ae_np_lan_broadcast_msg(g_lan_sock, lan_address_port(room.address), beacon);
}

void guest_rejoin() {
    const uint32_t now = lan_now_ms();
    if (now - g_lan_last_join_ms < kRejoinIntervalMs) return;
    g_lan_last_join_ms = now;
    char buf[kRejoinBuffer];
    const std::string head = "VEXA3 JOIN\n" + ae_np_lan_field_text(ae_np_lan_local_player_id()) + "\n" +
                             ae_np_lan_field_text(ae_np_lan_display_name()) + "\n" +
                             ae_np_lan_field_text(g_lan_mirror.password.c_str()) + "\n";
    if (head.size() >= sizeof buf) return;
    std::memcpy(buf, head.data(), head.size());
    buf[head.size()] = '\0';
    int len = int(head.size());
    ae_np_append_lan_bios_join(buf, sizeof buf, &len);
    ae_np_lan_send_to_host(buf);
}

}  // namespace

void ae_np_lan_udp_pump() {
    if (g_lan_is_host) {
        AeLanLobbyState room;
        if (!ae_np_read_lan_state(&room)) return;
        if (!ae_np_lan_udp_ensure(true, lan_address_port(room.address))) return;
        host_beacon(room);
    } else if (g_lan_is_guest == 1 && g_lan_guest_remote) {
        if (!ae_np_lan_udp_ensure(false, 0)) return;
        guest_rejoin();
    } else {
        return;
    }
    char buf[kLanRoomRecvMax + 1];
    while (g_lan_sock >= 0) {
        sockaddr_in from{};
        socklen_t flen = sizeof from;
        const ssize_t n =
            recvfrom(g_lan_sock, buf, kLanRoomRecvMax, 0, reinterpret_cast<sockaddr*>(&from), &flen);
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        buf[n] = '\0';
        // Text stops at the first NUL, as the fields are read as strings.
        const std::size_t len = std::strlen(buf);
        lan_trace_datagram("receive", "from", buf, len, from);
        if (flen < sizeof(sockaddr_in) || from.sin_family != AF_INET) continue;
        if (g_lan_is_host) {
            s_defer_updates = true;
            lan_handle_host_datagram(buf, len, from);
            s_defer_updates = false;
        }
        else if (g_lan_is_guest == 1 && g_lan_guest_remote)
            lan_handle_guest_datagram(buf, len, from);
        else
            break;
    }
    flush_pending_update();
}

// Seats.

std::string ae_np_lan_unique_display_name(const AeLanLobbyState& s, const char* name, int exclude_seat) {
    const std::string base = name && name[0] ? name : "Player";
    auto taken = [&](const std::string& candidate) {
        for (int i = 0; i < s.max_seats && i < kAeLanSeats; ++i)
            if (i != exclude_seat && s.names[i] == candidate) return true;
        return false;
    };
    if (!taken(base)) return base;
    for (int n = 2; n <= 64; ++n) {
        char buf[96];
        std::snprintf(buf, sizeof buf, "%s (%d)", base.c_str(), n);
        if (!taken(buf)) return buf;
    }
    return base;
}

int ae_np_lan_find_slot_by_id(const AeLanLobbyState& s, const char* id) {
    if (!id || !id[0]) return -1;
    for (int i = 0; i < s.max_seats && i < kAeLanSeats; ++i)
        if (s.ids[i] == id) return i;
    return -1;
}

int ae_np_lan_find_guest_slot_by_name(const AeLanLobbyState& s, const char* name) {
    if (!name || !name[0]) return -1;
    for (int i = 0; i < s.max_seats && i < kAeLanSeats; ++i)
        if (i != s.host_seat && s.names[i] == name) return i;
    return -1;
}

int ae_np_lan_seat_guest(AeLanLobbyState& s, const char* id, const char* name) {
    if (!id || !id[0]) return -1;
    const int held = ae_np_lan_find_slot_by_id(s, id);
    if (held >= 0) {
        if (held == s.host_seat) return -1;
        s.names[held] = ae_np_lan_unique_display_name(s, name, held);
        return held;
    }
    for (int i = 0; i < s.max_seats && i < kAeLanSeats; ++i) {
        if (i == s.host_seat || !s.names[i].empty()) continue;
        s.ids[i] = id;
        s.names[i] = ae_np_lan_unique_display_name(s, name, -1);
        return i;
    }
    return -1;
}

bool ae_np_lan_swap_seats(int a, int b) {
    AeLanLobbyState s;
    if (!ae_np_read_lan_state(&s)) return false;
    if (a < 0 || b < 0 || a == b || a >= s.max_seats || b >= s.max_seats) return false;
    std::swap(s.names[a], s.names[b]);
    std::swap(s.ids[a], s.ids[b]);
    if (s.host_seat == a)
        s.host_seat = b;
    else if (s.host_seat == b)
        s.host_seat = a;
    if (a < kAeLanSeats && b < kAeLanSeats) {
        std::swap(g_lan_peer_addr[a], g_lan_peer_addr[b]);
        std::swap(g_lan_peer_active[a], g_lan_peer_active[b]);
        std::swap(g_lan_seat_bios[a], g_lan_seat_bios[b]);
        std::swap(g_lan_seat_memcard[a], g_lan_seat_memcard[b]);
    }
    s.started = 0;
    if (!ae_np_write_lan_state(s)) return false;
    ae_np_lan_send_update_to_peers(s);
    return true;
}

int ae_np_lan_host_seat_answer(const char* answer_id, const char* asker_id, int accept) {
    AeLanLobbyState s;
    const bool have = ae_np_read_lan_state(&s);
    int result = 0;
    if (accept && have) {
        const int a = ae_np_lan_find_slot_by_id(s, answer_id);
        const int b = ae_np_lan_find_slot_by_id(s, asker_id);
        if (a >= 0 && b >= 0 && ae_np_lan_swap_seats(a, b)) result = 1;
    }
    const char* me = ae_np_lan_local_player_id();
    if (asker_id && std::strcmp(asker_id, me) == 0) {
        g_lan_swap_outgoing = result ? 2 : -1;
    } else if (ae_np_read_lan_state(&s)) {
        const int seat = ae_np_lan_find_slot_by_id(s, asker_id);
        if (seat >= 0 && seat < kAeLanSeats && g_lan_peer_active[seat]) {
            const std::string msg = "VEXA5 SWAPRES\n" + std::to_string(result) + "\n";
            ae_np_lan_udp_sendto(g_lan_peer_addr[seat], msg.c_str());
        }
    }
    return result;
}

int ae_np_lan_host_request_seat(int target) {
    if (!g_lan_is_host) return 0;
    AeLanLobbyState s;
    if (!ae_np_read_lan_state(&s)) return 0;
    const int mine = s.host_seat;
    if (target < 0 || target >= s.max_seats || target == mine) return 0;
    if (s.names[target].empty()) return ae_np_lan_swap_seats(mine, target) ? 1 : 0;
    if (!g_lan_peer_active[target] || g_lan_swap_outgoing == 1) return 0;
    const std::string msg = "VEXA5 SWAPASK\n" + ae_np_lan_field_text(ae_np_lan_local_player_id()) + "\n" +
                            ae_np_lan_field_text(s.names[mine].c_str()) + "\n" + std::to_string(mine) + "\n";
    ae_np_lan_udp_sendto(g_lan_peer_addr[target], msg.c_str());
    g_lan_swap_outgoing = 1;
    return 1;
}

// Chat.

void ae_np_lan_chat_push(const char* id, const char* name, const char* text, int announcement) {
    if (!text || !text[0]) return;
    AeLanChatRing& r = g_lnch_lan_chat;
    int at;
    if (r.count < kAeLanChatRing) {
        at = (r.head + r.count) % kAeLanChatRing;
        ++r.count;
    } else {
        at = r.head;
        r.head = (r.head + 1) % kAeLanChatRing;
        ++r.oldest_seq;
    }
    AeLanChatEntry& e = r.entries[at];
    e = AeLanChatEntry{};
    lan_copy(e.player_id, sizeof e.player_id, id ? id : "");
    lan_copy(e.name, sizeof e.name, name ? name : "");
    lan_copy(e.text, sizeof e.text, text);
    e.announcement = announcement ? 1 : 0;
    if (!announcement) rnet_chat_filter_apply(e.text, sizeof e.text);
    ++r.total;
}

void ae_np_lan_chat_announce(const char* name, const char* message) {
    if (!name || !name[0]) return;
    char line[224];
    std::snprintf(line, sizeof line, "%s %s", name, message ? message : "");
    ae_np_lan_chat_push("", "", line, 1);
    ae_np_lan_send_chat_to_peers("", "", line);
}

void ae_np_lan_host_chat(const char* text) {
    if (!g_lan_is_host || !text || !text[0]) return;
    AeLanLobbyState s;
    if (!ae_np_read_lan_state(&s)) return;
    const char* id = ae_np_lan_local_player_id();
    const std::string& name = s.names[s.host_seat];
    ae_np_lan_chat_push(id, name.c_str(), text, 0);
    ae_np_lan_send_chat_to_peers(id, name.c_str(), text);
}

// Offers.

namespace {
int local_seat_for_offers() {
    if (g_lan_is_host) {
        AeLanLobbyState s;
        return ae_np_read_lan_state(&s) ? s.host_seat : -1;
    }
    return g_lan_local_seat;
}
}  // namespace

void ae_np_lan_sync_local_slot_bios() { lan_sync_local_bios_into(local_seat_for_offers()); }

void lan_sync_local_bios_into(int seat) {
    // The offer refresh from the launcher's settings is not in this build;
    // the offer stays as the launcher set it.
    const PsxLobbyBiosOffer* o = psx_lobby_bios_offer();
    if (seat < 0 || seat >= kAeLanSeats || !o || !o->offered) return;
    g_lan_seat_bios[seat] = lan_bios_offer(o->prefer_openbios, o->can_openbios, o->can_scph1001, o->retail_crc);
}

void ae_np_lan_sync_local_slot_memcard() {
    const int seat = local_seat_for_offers();
    if (seat < 0 || seat >= kAeLanSeats || !g_lan_local_memcard.present) return;
    g_lan_seat_memcard[seat] = {1, g_lan_local_memcard.has_card ? 1 : 0, g_lan_local_memcard.shares ? 1 : 0};
}

void ae_np_lan_reset_seat_offers() {
    for (int i = 0; i < kAeLanSeats; ++i) {
        g_lan_seat_bios[i] = AeLanSlotBios{};
        g_lan_seat_memcard[i] = AeLanSlotMemcard{};
    }
}

const char* ae_np_lan_local_player_id() {
    if (!s_local_id.empty()) return s_local_id.c_str();
    const char* online = psx_lobby_player_id();
    if (online && online[0]) {
        s_local_id = online;
        return s_local_id.c_str();
    }
    unsigned char b[16];
    if (!random_bytes(b)) fallback_bytes(b);
    char text[40];
    std::snprintf(text, sizeof text,
                  "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1], b[2], b[3],
                  b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    s_local_id = text;
    return s_local_id.c_str();
}

const char* ae_np_lan_display_name() {
    const char* n = psx_lobby_display_name();
    return n && n[0] ? n : "Player";
}

void lan_guest_drop(bool reset_mirror) {
    g_lan_is_guest = 0;
    g_lan_guest_remote = 0;
    g_lan_room_endpoint.clear();
    g_lan_local_seat = -1;
    if (reset_mirror) g_lan_mirror = AeLanLobbyState{};
    ae_np_lan_udp_close();
}

void ae_np_lan_guest_leave() {
    if (!g_lan_is_guest || !g_lan_guest_remote) return;
    const std::string msg = "VEXA3 LEAVE\n" + ae_np_lan_field_text(ae_np_lan_local_player_id()) + "\n";
    ae_np_lan_send_to_host(msg.c_str());
    lan_guest_drop(true);
}

// Tests.

void ae_np_lan_test_set_broadcast(uint32_t addr, int first_port, int port_count) {
    s_broadcast_addr = addr;
    s_browse_first_port = first_port;
    s_browse_port_count = port_count;
}

void ae_np_lan_test_set_urandom(bool allowed) {
    s_urandom_allowed = allowed;
    s_local_id.clear();
}

void ae_np_lan_test_reset() {
    ae_np_lan_udp_close();
    g_lan_is_host = 0;
    g_lan_is_guest = 0;
    g_lan_guest_remote = 0;
    std::memset(g_lan_peer_addr, 0, sizeof g_lan_peer_addr);
    g_lan_room_endpoint.clear();
    g_lan_mirror = AeLanLobbyState{};
    g_lan_local_seat = -1;
    ae_np_lan_reset_seat_offers();
    g_lan_local_memcard = AeLanSlotMemcard{};
    g_lan_swap_incoming = AeLanSwapIncoming{};
    g_lan_swap_outgoing = 0;
    g_lan_last_beacon_ms = 0;
    g_lan_last_join_ms = 0;
    g_lan_caps_generation = 0;
    g_lan_match_guest_memcard = 0;
    g_lan_host_guest_memcard = 0;
    ae_np_settings_reset();
    g_lnch_lan_chat = AeLanChatRing{};
    s_update_pending = false;
    s_defer_updates = false;
    s_local_id.clear();
    s_urandom_allowed = true;
    lan_host_forget_asks();
    ae_np_lan_discovery_test_reset();
}

void ae_np_lan_host_enter(const std::string& endpoint) {
    g_lan_is_host = 1;
    g_lan_is_guest = 0;
    g_lan_room_endpoint = endpoint;
}

void ae_np_lan_host_leave() { g_lan_is_host = 0; }

void ae_np_lan_guest_enter(const AeLanLobbyState& mirror, const std::string& endpoint, int seat, uint32_t now_ms) {
    g_lan_guest_remote = 1;
    g_lan_mirror = mirror;
    g_lan_is_guest = 1;
    g_lan_is_host = 0;
    g_lan_room_endpoint = endpoint;
    g_lan_local_seat = seat;
    g_lan_last_join_ms = now_ms;
}

void ae_np_lan_guest_forget() {
    g_lan_is_guest = 0;
    g_lan_guest_remote = 0;
    g_lan_mirror = AeLanLobbyState{};
    g_lan_room_endpoint.clear();
    g_lan_local_seat = -1;
}

void ae_np_lan_local_seat_set(int seat) { g_lan_local_seat = seat; }
void ae_np_lan_guest_remote_set(int on) { g_lan_guest_remote = on ? 1 : 0; }
void ae_np_lan_last_join_ms_set(uint32_t ms) { g_lan_last_join_ms = ms; }

void ae_np_lan_peer_set(int seat, uint8_t active, const sockaddr_in& addr) {
    if (seat < 0 || seat >= kAeLanSeats) return;
    g_lan_peer_active[seat] = active;
    g_lan_peer_addr[seat] = addr;
}

void ae_np_lan_peers_clear() {
    for (int i = 0; i < kAeLanSeats; ++i) ae_np_lan_peer_set(i, 0, sockaddr_in{});
}

void ae_np_lan_seat_memcard_set(int seat, const AeLanSlotMemcard& card) {
    if (seat >= 0 && seat < kAeLanSeats) g_lan_seat_memcard[seat] = card;
}

void ae_np_lan_seat_offers_clear(int seat) {
    if (seat < 0 || seat >= kAeLanSeats) return;
    g_lan_seat_bios[seat] = AeLanSlotBios{};
    g_lan_seat_memcard[seat] = AeLanSlotMemcard{};
}

void ae_np_lan_local_memcard_set(const AeLanSlotMemcard& card) { g_lan_local_memcard = card; }
void ae_np_lan_match_guest_memcard_set(int on) { g_lan_match_guest_memcard = on ? 1 : 0; }
void ae_np_lan_swap_outgoing_set(AeLanSwapOutgoing state) { g_lan_swap_outgoing = int(state); }
void ae_np_lan_swap_incoming_clear() { g_lan_swap_incoming = AeLanSwapIncoming{}; }

void ae_np_setting_set(AeNpSetting setting, int value) {
    switch (setting) {
    case kAeNpInputDelay: g_np_input_delay = value; break;
    case kAeNpInputPrediction: g_np_input_prediction = value; break;
    case kAeNpRollback: g_np_rollback = value; break;
    case kAeNpGuestMemcard: g_np_guest_memcard = value; break;
    }
}

void ae_np_settings_reset() {
    g_np_input_delay = 6;
    g_np_input_prediction = 10;
    g_np_rollback = 1;
    g_np_guest_memcard = 1;
}
