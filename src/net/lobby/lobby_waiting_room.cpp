// The waiting room's network machinery: the host relay and the host ICE hub,
// the host endpoint advertisement (STUN), LAN beacons, the round-trip probes
// to the rooms of the list and to the other member, the ICE round-trip probe
// with its TURN credentials and path reports. Every step runs inside the
// lobby pump or a message handler and is skipped when its conditions fail.
// Main thread.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "base/log.h"
#include "net/lobby/lobby_internal.h"
#include "net/lobby/lobby_json.h"
#include "net/lobby/lobby_transport.h"
#include "net/lobby/match_caps.h"

namespace {

using psx_lobby_json::json_get_bool;
using psx_lobby_json::json_get_int;
using psx_lobby_json::json_get_str;

constexpr int kAdvertiseIdle = 0;
constexpr int kAdvertisePending = 1;
constexpr int kAdvertiseDone = 2;
constexpr uint64_t kAdvertiseDelayMs = 500;
constexpr int kListProbeMax = 160;
constexpr int kListCandidates = 5;
constexpr uint64_t kListProbeMs = 1500;
constexpr uint64_t kMemberPingMs = 2500;
constexpr uint64_t kIceLogMs = 3000;
constexpr uint64_t kPathReportMs = 10000;
constexpr int kTurnDefaultPort = 3478;
// Any public STUN host on this port serves the ICE probe when the server
// names none.
constexpr const char* kIceStunFallback = "stun.l.google.com";
constexpr uint16_t kIceStunFallbackPort = 19302;
constexpr int kStunTries = 4;
constexpr uint16_t kDefaultBindPort = 7777;
constexpr std::size_t kOwnAddresses = 8;
constexpr std::size_t kEnumeratedAddresses = 16;

struct ListProbe {
    int32_t pending;
    int32_t room;
    uint64_t token;
};

rnet_host_relay* s_relay = nullptr;
rnet_host_ice* s_hub = nullptr;
rnet_rtt_probe* s_member_probe = nullptr;
rnet_rtt_probe* s_list_probe = nullptr;
rnet_lan_beacon* s_beacon_pub = nullptr;
rnet_lan_beacon* s_beacon_listen = nullptr;
rnet_ice_rtt* s_ice_rtt = nullptr;

int s_relay_host_pref = 1;
int s_adv_state = kAdvertiseIdle;
uint64_t s_adv_not_before = 0;
// Where the member probe points, so that it is resolved once per change.
char s_member_peer[64] = "";

char s_ice_peer[40] = "";
int s_ice_force_relay = 0;
uint64_t s_last_ice_log = 0;
char s_last_path[16] = "";
uint64_t s_last_path_ms = 0;
int s_last_ice_rtt_sent = -1;

bool s_list_active = false;
int s_list_count = 0;
ListProbe s_list[kListProbeMax];
uint64_t s_list_deadline = 0;

const PsxLobbyTransport& tx() { return lobby_transport(); }
uint64_t now_ms() { return rnet_os_monotonic_ms(); }
bool connected() { return g_lc.connected && g_lc.sock >= 0; }

// The port of "host:port" when it is 1..65535, else 0.
int endpoint_port(const char* endpoint) {
    const char* colon = endpoint ? std::strrchr(endpoint, ':') : nullptr;
    if (!colon || !colon[1]) return 0;
    char* end = nullptr;
    const long port = std::strtol(colon + 1, &end, 10);
    return *end == 0 && port >= 1 && port <= 65535 ? int(port) : 0;
}

// The address part of "host:port" into `out`; false without a colon.
bool endpoint_addr(const char* endpoint, char* out, std::size_t size) {
    const char* colon = endpoint ? std::strrchr(endpoint, ':') : nullptr;
    if (!colon || std::size_t(colon - endpoint) >= size) return false;
    std::memcpy(out, endpoint, std::size_t(colon - endpoint));
    out[colon - endpoint] = 0;
    return true;
}

bool private_endpoint(const char* endpoint) {
    char addr[64];
    return endpoint_addr(endpoint, addr, sizeof addr) && lobby_private_ipv4(addr) && endpoint_port(endpoint) > 0;
}

// Exactly "::1" or "localhost", a "127." prefix, or "::1"/"localhost" with a
// port.
bool loopback_endpoint(const char* e) {
    return std::strcmp(e, "::1") == 0 || std::strcmp(e, "localhost") == 0 || std::strncmp(e, "127.", 4) == 0 ||
           std::strncmp(e, "::1:", 4) == 0 || std::strncmp(e, "localhost:", 10) == 0;
}

const PsxLobbyMember* first_other_member() {
    for (int i = 0; i < g_lc.member_count; i++) {
        const PsxLobbyMember& m = g_lc.members[i];
        if (m.player_id[0] && std::strcmp(m.player_id, g_lc.player_id) != 0) return &m;
    }
    return nullptr;
}

bool caps_relay_over_ice() {
    const PsxLobbyMatchCaps* caps = psx_lobby_match_caps();
    return caps->valid && caps->relay_host && caps->relay_via_ice;
}

// Keeps the larger measurement of a member's round trip.
void store_member_rtt(int slot, int ms) {
    const int idx = member_rtt_index(slot);
    if (idx < 0 || ms < 0) return;
    if (g_lc.member_rtt[idx] < ms) g_lc.member_rtt[idx] = ms;
}

void send_rtt_signal(int ms) {
    char text[16];
    std::snprintf(text, sizeof text, "%d", ms);
    psx_lobby_send_signal(102, 0, text);
}

int host_relay_send(const char* text, void*) {
    if (!connected() || !g_lc.in_lobby || queue_send(text) != 0) return -1;
    flush_pending();
    return 0;
}

// ---- Host relay and hub.

void host_relay_params(rnet_host_relay_params* p) {
    const PsxLobbyMatchCaps* caps = psx_lobby_match_caps();
    const int port = endpoint_port(g_lc.bind_endpoint);
    *p = rnet_host_relay_params{};
    p->enabled = connected() && g_lc.in_lobby && !g_lc.launch_pending && !g_lc.join.local_is_spectator &&
                 caps->valid && caps->relay_host && !caps->relay_via_ice && (!g_lc.is_host || port > 0);
    p->hosting = g_lc.is_host;
    p->port = uint16_t(port);
    p->probe_target = g_lc.join.host_endpoint;
    p->stun_server = nullptr;
    p->send = host_relay_send;
    p->user = nullptr;
}

// ---- Member round-trip probe.

void member_probe_close() {
    if (s_member_probe) tx().rtt_close(&s_member_probe);
    s_member_probe = nullptr;
    s_member_peer[0] = 0;
}

void lobby_rtt_ensure() {
    const PsxLobbyJoinInfo& j = g_lc.join;
    if (!s_member_probe) {
        const bool unbound = (!g_lc.is_host && j.max_slots > 2) || !g_lc.bind_endpoint[0];
        if (tx().rtt_open(&s_member_probe, unbound ? nullptr : g_lc.bind_endpoint) != 0) {
            s_member_probe = nullptr;
            return;
        }
        s_member_peer[0] = 0;
    }
    const char* peer = nullptr;
    if (!endpoint_port_is_zero(j.peer_endpoint)) peer = j.peer_endpoint;
    else if (!g_lc.is_host && !endpoint_port_is_zero(j.host_endpoint)) peer = j.host_endpoint;
    if (peer && std::strcmp(peer, s_member_peer) != 0) {
        std::snprintf(s_member_peer, sizeof s_member_peer, "%s", peer);
        if (tx().rtt_set_peer(s_member_probe, peer) != 0) s_member_peer[0] = 0;
    }
}

void member_probe_pump() {
    if (!g_lc.in_lobby || g_lc.launch_pending || g_lc.in_match || using_server_input_relay()) {
        member_probe_close();
        return;
    }
    lobby_rtt_ensure();
    if (!s_member_probe) return;
    int ms = -1;
    // Bounded: a flood of replies waits for the next pump.
    for (int n = 0; n < 16 && tx().rtt_pump(s_member_probe, &ms) == 1; n++) {
        const PsxLobbyMember* other = first_other_member();
        if (!other) continue;
        store_member_rtt(other->slot, ms);
        if (!g_lc.is_host) send_rtt_signal(ms);
    }
    const uint64_t now = now_ms();
    if (now >= g_lc.next_member_ping_ms && tx().rtt_peer_known(s_member_probe)) {
        tx().rtt_ping(s_member_probe);
        g_lc.next_member_ping_ms = now + kMemberPingMs;
    }
}

// ---- LAN beacons.

void beacon_pub_close() {
    if (s_beacon_pub) tx().beacon_close(&s_beacon_pub);
    s_beacon_pub = nullptr;
}

void beacon_listen_close() {
    if (s_beacon_listen) tx().beacon_close(&s_beacon_listen);
    s_beacon_listen = nullptr;
}

bool beacon_listener_ready() {
    if (!s_beacon_listen && tx().beacon_listen_open(&s_beacon_listen, 0) != 0) s_beacon_listen = nullptr;
    return s_beacon_listen != nullptr;
}

void beacon_pump() {
    if (g_lc.is_host && g_lc.in_lobby && !g_lc.launch_pending) {
        if (!s_beacon_pub) lobby_lan_beacon_publish_update();
        if (s_beacon_pub) tx().beacon_publish_tick(s_beacon_pub);
        return;
    }
    beacon_pub_close();
    if (g_lc.is_host && g_lc.in_lobby) return;
    if (!beacon_listener_ready()) return;
    if (tx().beacon_listen_pump(s_beacon_listen) <= 0) return;
    if (g_lc.lobby_count == 0 || s_list_active) return;
    for (int i = 0; i < g_lc.lobby_count; i++)
        if (g_lc.lobbies[i].rtt_ms < 0) {
            lobby_list_rtt_start(0);
            return;
        }
}

// ---- Lobby list probes.

void list_probe_close() {
    if (s_list_probe) tx().rtt_close(&s_list_probe);
    s_list_probe = nullptr;
    s_list_active = false;
    s_list_count = 0;
}

bool same_24(const char* a, const char* b) {
    unsigned x[4], y[4];
    return lobby_parse_ipv4(a, x) && lobby_parse_ipv4(b, y) && x[0] == y[0] && x[1] == y[1] && x[2] == y[2];
}

// The room's probe targets in order, without duplicates: its beacon, its
// private LAN endpoints in one of our /24 networks, the other private ones,
// its host endpoint.
int list_candidates(const PsxLobbyListEntry& r, char (*out)[64], const char (*own)[16], int own_count) {
    int n = 0;
    auto add = [&](const char* e) {
        if (n >= kListCandidates || !e || !e[0] || endpoint_port_is_zero(e)) return;
        for (int i = 0; i < n; i++)
            if (std::strcmp(out[i], e) == 0) return;
        std::snprintf(out[n++], 64, "%s", e);
    };
    char beacon[64] = "";
    if (s_beacon_listen && r.lobby_id[0] && tx().beacon_lookup(s_beacon_listen, r.lobby_id, beacon, sizeof beacon) == 1)
        add(beacon);
    for (int pass = 0; pass < 2; pass++)
        for (int i = 0; i < r.lan_endpoint_count && i < 4; i++) {
            const char* e = r.lan_endpoints[i];
            char addr[64];
            if (!private_endpoint(e) || !endpoint_addr(e, addr, sizeof addr)) continue;
            bool near = false;
            for (int k = 0; k < own_count && !near; k++) near = same_24(addr, own[k]);
            if (near == (pass == 0)) add(e);
        }
    add(r.host_endpoint);
    return n;
}

int own_private_addresses(char (*own)[16]) {
    rnet_ipv4_candidate found[kEnumeratedAddresses];
    const int n = tx().ipv4_enumerate(found, kEnumeratedAddresses);
    int count = 0;
    for (int i = 0; i < n && i < int(kEnumeratedAddresses) && count < int(kOwnAddresses); i++)
        if (lobby_private_ipv4(found[i].address)) std::snprintf(own[count++], 16, "%.15s", found[i].address);
    return count;
}

void list_probe_pump() {
    if (!s_list_active) return;
    int ms = -1;
    uint64_t token = 0;
    for (int n = 0; n < kListProbeMax && s_list_probe && tx().rtt_pump_ex(s_list_probe, &ms, &token) == 1; n++) {
        for (int i = 0; i < s_list_count; i++) {
            if (!s_list[i].pending || s_list[i].token != token) continue;
            const int room = s_list[i].room;
            if (room >= 0 && room < g_lc.lobby_count && g_lc.lobbies[room].rtt_ms < 0) g_lc.lobbies[room].rtt_ms = ms;
            for (int k = 0; k < s_list_count; k++)
                if (s_list[k].room == room) s_list[k].pending = 0;
            break;
        }
    }
    bool pending = false;
    for (int i = 0; i < s_list_count && !pending; i++) pending = s_list[i].pending != 0;
    if (!pending || now_ms() >= s_list_deadline) list_probe_close();
}

// ---- Host endpoint advertisement.

void advertise_pump() {
    if (s_adv_state != kAdvertisePending) return;
    if (!g_lc.is_host || !g_lc.in_lobby || g_lc.launch_pending) {
        s_adv_state = kAdvertiseIdle;
        return;
    }
    if (using_server_input_relay()) {
        s_adv_state = kAdvertiseDone;
        return;
    }
    if (!psx_lobby_turn_credentials()->valid && now_ms() < s_adv_not_before) return;
    if (!g_lc.bind_endpoint[0]) {
        s_adv_state = kAdvertiseDone;
        return;
    }
    char* host = g_lc.join.host_endpoint;
    if (!loopback_endpoint(host)) {
        member_probe_close();
        char mapped[64];
        const int r = lobby_host_stun_public(mapped, sizeof mapped);
        if (r == 0) {
            std::snprintf(host, sizeof g_lc.join.host_endpoint, "%s", mapped);
        } else {
            base_logf("psx_lobby: STUN advertise failed (%d) — keeping %s%s\n", r, host[0] ? host : "(none)",
                      endpoint_is_public_ipv4(host) ? "" : " (use LAN beacon for local list RTT)");
        }
        lobby_rtt_ensure();
    }
    lobby_lan_beacon_publish_update();
    s_adv_state = kAdvertiseDone;
    if (!host[0]) return;
    char e_host[136], msg[200];
    psx_lobby_json::escape(host, e_host, sizeof e_host);
    std::snprintf(msg, sizeof msg, "{\"op\":\"set_host_endpoint\",\"host_endpoint\":\"%s\"}", e_host);
    if (queue_send(msg) == 0) flush_pending();
    base_logf("psx_lobby: advertised host_endpoint=%s (LAN via local beacon)\n", host);
}

// ---- ICE round-trip probe and TURN.

void ice_rtt_close() {
    if (s_ice_rtt) tx().ice_rtt_close(&s_ice_rtt);
    s_ice_rtt = nullptr;
    s_ice_peer[0] = 0;
    s_ice_force_relay = 0;
    if (!g_lc.launch_pending && !g_lc.in_match) g_lc.sig_accept = 0;
}

void lobby_ice_rtt_emit(const rnet_ice_signal* sig, void*) {
    if (sig) psx_lobby_send_signal(int(sig->kind), sig->generation, sig->text);
}

bool turn_usable(const PsxLobbyTurnCredentials& t) {
    return t.turn_host[0] && t.username[0] && t.password[0];
}

void ice_rtt_open(const PsxLobbyMember& peer, int force_relay) {
    const PsxLobbyTurnCredentials& t = g_lc.turn;
    if (force_relay && !turn_usable(t)) return;
    RNetIceConfig cfg{};
    cfg.stun_host = t.stun_host[0] ? t.stun_host : kIceStunFallback;
    cfg.stun_port = t.stun_host[0] ? uint16_t(t.stun_port > 0 ? t.stun_port : kTurnDefaultPort) : kIceStunFallbackPort;
    if (turn_usable(t)) {
        cfg.turn_host = t.turn_host;
        cfg.turn_port = uint16_t(t.turn_port > 0 ? t.turn_port : kTurnDefaultPort);
        cfg.turn_user = t.username;
        cfg.turn_pass = t.password;
    }
    rnet_ipv4_candidate local[1];
    if (tx().ipv4_enumerate(local, 1) > 0) cfg.bind_address = local[0].address;
    cfg.offerer = g_lc.is_host ? 1 : 0;
    cfg.force_relay = force_relay ? 1 : 0;
    if (tx().ice_rtt_open(&s_ice_rtt, &cfg, lobby_ice_rtt_emit, nullptr) != 0) {
        s_ice_rtt = nullptr;
        return;
    }
    std::snprintf(s_ice_peer, sizeof s_ice_peer, "%s", peer.player_id);
    s_ice_force_relay = force_relay;
    base_logf("psx_lobby: ICE RTT probe start (controlling=%d force_relay=%d)\n", g_lc.is_host ? 1 : 0, force_relay);
}

const char* path_word(const char* selected) {
    if (!std::strcmp(selected, "host") || !std::strcmp(selected, "srflx") || !std::strcmp(selected, "prflx"))
        return "direct";
    if (!std::strcmp(selected, "relay")) return "relay";
    if (!std::strcmp(selected, "failed")) return "fail";
    return nullptr;
}

void ice_rtt_feed_and_measure(const PsxLobbyMember& peer) {
    static rnet_ice_signal sig;
    int type = 0, flag = 0;
    while (psx_lobby_poll_signal(&type, &flag, sig.text, sizeof sig.text)) {
        sig.kind = type == 1 ? 2 : type == 3 ? 4 : type;
        sig.generation = uint8_t(flag);
        sig.slot = 255;
        tx().ice_rtt_push_signal(s_ice_rtt, &sig);
    }
    tx().ice_rtt_pump(s_ice_rtt);
    const int ms = tx().ice_rtt_ms(s_ice_rtt);
    if (ms >= 0) {
        store_member_rtt(peer.slot, ms);
        if (!g_lc.is_host && ms != s_last_ice_rtt_sent) {
            send_rtt_signal(ms);
            s_last_ice_rtt_sent = ms;
        }
    }
    char path[16];
    tx().ice_rtt_selected_path(s_ice_rtt, path, sizeof path);
    const uint64_t now = now_ms();
    if (now - s_last_ice_log >= kIceLogMs || s_last_ice_log == 0) {
        s_last_ice_log = now;
        base_logf("psx_lobby: ICE RTT state=%s path=%s rtt=%d\n", rnet_ice_state_name(tx().ice_rtt_state(s_ice_rtt)),
                  path, ms);
    }
    const char* word = path_word(path);
    if (!word || g_lc.member_count != 2) return;
    if (std::strcmp(word, s_last_path) == 0 && now - s_last_path_ms < kPathReportMs) return;
    char msg[64];
    std::snprintf(msg, sizeof msg, "{\"op\":\"path_report\",\"path\":\"%s\"}", word);
    if (queue_send(msg) != 0) return;
    flush_pending();
    std::snprintf(s_last_path, sizeof s_last_path, "%s", word);
    s_last_path_ms = now;
    base_logf("psx_lobby: path_report %s (telemetry)\n", word);
}

void ice_rtt_pump() {
    if (!g_lc.in_lobby || g_lc.launch_pending || g_lc.in_match || g_lc.member_count <= 1 || caps_relay_over_ice()) {
        ice_rtt_close();
        return;
    }
    if (!psx_lobby_turn_credentials()->valid) {
        if (!g_lc.turn_requested && connected() && queue_send("{\"op\":\"get_turn_credentials\"}") == 0)
            g_lc.turn_requested = 1;
        return;
    }
    const PsxLobbyMember* peer = first_other_member();
    if (!peer) {
        ice_rtt_close();
        return;
    }
    const PsxLobbyMatchCaps* caps = psx_lobby_match_caps();
    const int force_relay = caps->valid && caps->force_turn ? 1 : 0;
    g_lc.sig_accept = 1;
    if (s_ice_rtt && (std::strcmp(s_ice_peer, peer->player_id) != 0 || s_ice_force_relay != force_relay)) {
        tx().ice_rtt_close(&s_ice_rtt);
        s_ice_rtt = nullptr;
        s_ice_peer[0] = 0;
        psx_lobby_clear_signals();
    }
    if (!s_ice_rtt) ice_rtt_open(*peer, force_relay);
    if (s_ice_rtt) ice_rtt_feed_and_measure(*peer);
}

bool turn_expired(const PsxLobbyTurnCredentials& t) {
    if (!t.valid || t.obtained_at == 0 || t.lifetime_secs == 0) return false;
    const uint64_t now = uint64_t(std::time(nullptr));
    return now < t.obtained_at || now - t.obtained_at >= t.lifetime_secs;
}

}  // namespace

// ---- Preferences and status.

void psx_lobby_set_relay_host_pref(int prefer) { s_relay_host_pref = prefer ? 1 : 0; }
int psx_lobby_relay_host_pref() { return s_relay_host_pref; }

int psx_lobby_host_relay_status(rnet_host_relay_report* out) {
    if (!out) return 0;
    tx().host_relay_status(s_relay, out);
    return out->mode != 0 ? 1 : 0;
}

void psx_lobby_host_relay_release_port() {
    if (s_relay) tx().host_relay_release_port(s_relay);
}

void lobby_host_relay_leave() {
    if (s_relay) tx().host_relay_leave(s_relay);
}

int psx_lobby_ice_available() { return rnet_host_ice_available(); }

int psx_lobby_host_ice_status(rnet_host_ice_report* out) {
    if (!out) return 0;
    tx().host_ice_status(s_hub, out);
    return out->role != 0 ? 1 : 0;
}

rnet_host_ice* lobby_host_ice_hub() { return s_hub; }

// ---- The pump's steps.

void lobby_host_relay_pump() {
    if (!s_relay) s_relay = tx().host_relay_create();
    if (!s_relay) return;
    rnet_host_relay_params p;
    host_relay_params(&p);
    tx().host_relay_update(s_relay, &p);
}

void lobby_host_ice_pump() {
    if (!s_hub) s_hub = tx().host_ice_create();
    ice_launch_expire(now_ms());
    if (!s_hub) return;
    const PsxLobbyMatchCaps* caps = psx_lobby_match_caps();
    const int local_slot = member_slot_for_player(g_lc.player_id, nullptr);
    rnet_host_ice_peer peers[kRnetHostIceMaxPeers];
    int count = 0;
    rnet_host_ice_params p{};
    p.enabled = connected() && g_lc.in_lobby && !g_lc.launch_pending && !g_lc.in_match &&
                !g_lc.join.local_is_spectator && caps->valid && caps->relay_host && caps->relay_via_ice &&
                local_slot >= 0;
    p.hosting = g_lc.is_host;
    p.local_slot = local_slot;
    if (p.enabled && g_lc.is_host) {
        for (int i = 0; i < g_lc.member_count && count < kRnetHostIceMaxPeers; i++) {
            const PsxLobbyMember& m = g_lc.members[i];
            if (m.spectator || !m.player_id[0] || std::strcmp(m.player_id, g_lc.player_id) == 0) continue;
            peers[count++] = {m.player_id, m.slot};
        }
    } else if (p.enabled) {
        const int host_slot = member_slot_for_player(g_lc.host_player_id, nullptr);
        if (host_slot >= 0) peers[count++] = {g_lc.host_player_id, host_slot};
    }
    p.peers = peers;
    p.peer_count = count;
    const PsxLobbyTurnCredentials& t = g_lc.turn;
    if (t.valid && t.stun_host[0]) {
        p.stun_host = t.stun_host;
        p.stun_port = uint16_t(t.stun_port > 0 ? t.stun_port : kTurnDefaultPort);
    }
    p.send_signal = host_ice_send_signal;
    p.send_relay = host_relay_send;
    tx().host_ice_update(s_hub, &p);
}

void lobby_waiting_room_pump() {
    advertise_pump();
    beacon_pump();
    member_probe_pump();
    ice_rtt_pump();
    list_probe_pump();
}

void lobby_waiting_room_close() {
    ice_rtt_close();
    member_probe_close();
    list_probe_close();
    beacon_pub_close();
    beacon_listen_close();
    s_adv_state = kAdvertiseIdle;
}

void lobby_paths_disconnect() {
    if (s_hub) tx().host_ice_destroy(&s_hub);
    s_hub = nullptr;
    automatch_reset_connection();
    lobby_waiting_room_close();
    s_last_path[0] = 0;
    s_last_ice_rtt_sent = -1;
}

void lobby_paths_release_all() {
    ice_launch_discard();
    lobby_paths_disconnect();
    if (s_relay) tx().host_relay_destroy(&s_relay);
    s_relay = nullptr;
}

void lobby_probes_close() {
    member_probe_close();
    ice_rtt_close();
}

void psx_lobby_resume_waiting_room_rtt() {
    g_lc.in_match = 0;
    ice_rtt_close();
    member_probe_close();
}

void lobby_advertise_begin() {
    s_adv_state = kAdvertisePending;
    s_adv_not_before = now_ms() + kAdvertiseDelayMs;
}

void lobby_advertise_clear() { s_adv_state = kAdvertiseIdle; }

void lobby_lan_beacon_publish_update() {
    char addr[64];
    const int port = endpoint_port(g_lc.bind_endpoint);
    const bool publish = g_lc.is_host && g_lc.in_lobby && !g_lc.launch_pending && g_lc.join.lobby_id[0] &&
                         endpoint_addr(g_lc.bind_endpoint, addr, sizeof addr) && lobby_private_ipv4(addr) && port > 0;
    if (!publish) {
        beacon_pub_close();
        return;
    }
    if (!s_beacon_pub && tx().beacon_publish_open(&s_beacon_pub, 0) != 0) {
        s_beacon_pub = nullptr;
        return;
    }
    char endpoint[80];
    std::snprintf(endpoint, sizeof endpoint, "%s:%d", addr, port);
    tx().beacon_publish_set(s_beacon_pub, g_lc.join.lobby_id, endpoint, g_lc.game_name);
    base_logf("psx_lobby: LAN beacon publish %s → %s\n", g_lc.join.lobby_id, endpoint);
}

void lobby_lan_beacon_withdraw() { beacon_pub_close(); }

int lobby_list_probe_active() { return s_list_active ? 1 : 0; }

void lobby_list_rtt_start(int reset_all) {
    list_probe_close();
    if (g_lc.lobby_count <= 0) return;
    if (beacon_listener_ready()) tx().beacon_listen_pump(s_beacon_listen);
    if (tx().rtt_open(&s_list_probe, nullptr) != 0) {
        s_list_probe = nullptr;
        return;
    }
    char own[kOwnAddresses][16];
    const int own_count = own_private_addresses(own);
    for (int i = 0; i < g_lc.lobby_count && s_list_count < kListProbeMax; i++) {
        PsxLobbyListEntry& r = g_lc.lobbies[i];
        if (reset_all) r.rtt_ms = -1;
        else if (r.rtt_ms >= 0) continue;
        char targets[kListCandidates][64];
        const int n = list_candidates(r, targets, own, own_count);
        for (int c = 0; c < n && s_list_count < kListProbeMax; c++) {
            uint64_t token = 0;
            if (tx().rtt_set_peer(s_list_probe, targets[c]) != 0) continue;
            if (tx().rtt_ping_ts(s_list_probe, &token) != 0) continue;
            s_list[s_list_count++] = {1, i, token};
        }
    }
    if (s_list_count == 0) {
        list_probe_close();
        return;
    }
    s_list_active = true;
    s_list_deadline = now_ms() + kListProbeMs;
}

int lobby_host_ice_push_signal(const char* from_player_id, int slot, int type, int flag, const char* text) {
    if (!s_hub || flag < 0 || flag > 255) return -1;
    return tx().host_ice_push_signal(s_hub, from_player_id, slot, type, flag, text);
}

bool endpoint_is_public_ipv4(const char* endpoint) {
    if (!endpoint) return false;
    const char* colon = std::strrchr(endpoint, ':');
    if (!colon || endpoint_port(endpoint) == 0) return false;
    char addr[32];
    if (std::size_t(colon - endpoint) >= sizeof addr) return false;
    std::memcpy(addr, endpoint, std::size_t(colon - endpoint));
    addr[colon - endpoint] = 0;
    unsigned o[4];
    if (!lobby_parse_ipv4(addr, o)) return false;
    if (o[0] == 0 || o[0] == 127 || o[0] >= 224) return false;
    if (o[0] == 169 && o[1] == 254) return false;
    return !lobby_private_ipv4(addr);
}

int lobby_host_stun_public(char* out, std::size_t size) {
    if (!out || size == 0) return -1;
    out[0] = 0;
    int port = endpoint_port(g_lc.bind_endpoint);
    if (port == 0) port = kDefaultBindPort;
    char any[32];
    std::snprintf(any, sizeof any, "0.0.0.0:%d", port);
    const char* bind = g_lc.bind_endpoint[0] ? g_lc.bind_endpoint : any;
    const PsxLobbyTurnCredentials& t = g_lc.turn;
    const bool own_server = t.valid && t.stun_host[0];
    struct Try {
        bool server;
        const char* bind;
    };
    const Try tries[kStunTries] = {{own_server, bind}, {own_server, any}, {false, bind}, {false, any}};
    int last = -1;
    for (const Try& tr : tries) {
        rnet_external_ipv4_config cfg;
        rnet_external_ipv4_config_init(&cfg);
        if (tr.server) {
            cfg.server_host = t.stun_host;
            cfg.server_port = uint16_t(t.stun_port > 0 ? t.stun_port : kTurnDefaultPort);
        }
        char got[64] = "";
        const int r = tx().stun_endpoint_discover(&cfg, tr.bind, got, sizeof got);
        if (r != 0) {
            last = r;
            continue;
        }
        if (endpoint_is_public_ipv4(got)) {
            std::snprintf(out, size < 64 ? size : 64, "%s", got);
            return 0;
        }
        base_logf("psx_lobby: STUN mapped private %s (bind=%s stun=%s) — retrying\n", got, tr.bind,
                  tr.server ? t.stun_host : "(default)");
        last = -1;
    }
    return last;
}

// ---- TURN credentials.

int psx_lobby_request_turn_credentials() {
    if (!connected()) return -1;
    const PsxLobbyTurnCredentials& t = g_lc.turn;
    if (t.valid && t.obtained_at > 0 && t.lifetime_secs != 0 &&
        uint64_t(std::time(nullptr)) - t.obtained_at + 60 < t.lifetime_secs)
        return 0;
    if (queue_send("{\"op\":\"get_turn_credentials\"}") != 0) return -1;
    g_lc.turn_requested = 1;
    return 0;
}

const PsxLobbyTurnCredentials* psx_lobby_turn_credentials() {
    if (turn_expired(g_lc.turn)) {
        g_lc.turn = PsxLobbyTurnCredentials{};
        g_lc.turn_requested = 0;
    }
    return &g_lc.turn;
}

void lobby_handle_turn_credentials(const char* text) {
    PsxLobbyTurnCredentials& t = g_lc.turn;
    t = PsxLobbyTurnCredentials{};
    g_lc.turn_requested = 0;
    if (!json_get_bool(text, "ok", 0)) {
        char error[64];
        json_get_str(text, "error", error, sizeof error);
        base_logf("psx_lobby: turn_credentials failed (%s) — online ICE requires Coturn (or PSX_NET_TURN_* / "
                  "PSX_NET_ALLOW_STUN_ONLY=1)\n",
                  error[0] ? error : "unknown");
        return;
    }
    json_get_str(text, "stun_host", t.stun_host, sizeof t.stun_host);
    json_get_str(text, "turn_host", t.turn_host, sizeof t.turn_host);
    json_get_str(text, "username", t.username, sizeof t.username);
    json_get_str(text, "password", t.password, sizeof t.password);
    t.stun_port = json_get_int(text, "stun_port", kTurnDefaultPort);
    t.turn_port = json_get_int(text, "turn_port", kTurnDefaultPort);
    const int ttl = json_get_int(text, "ttl_secs", 86400);
    // A negative lifetime is no lifetime: the record stays until replaced.
    t.lifetime_secs = ttl > 0 ? uint32_t(ttl) : 0;
    if (!turn_usable(t)) {
        base_logf("psx_lobby: turn_credentials ok but incomplete fields\n");
        return;
    }
    t.valid = 1;
    t.obtained_at = uint64_t(std::time(nullptr));
    base_logf("psx_lobby: turn_credentials ok stun=%s:%d turn=%s:%d user=%s ttl=%us\n",
              t.stun_host[0] ? t.stun_host : "(none)", t.stun_port, t.turn_host, t.turn_port, t.username,
              t.lifetime_secs);
}
