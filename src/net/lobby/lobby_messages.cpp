// The lobby server's messages: room lists, the room with its seats and
// spectators, chat, seat swaps, signals, errors, the launch, and the launch
// record a game process replays; plus the getters the launcher copies from.
// Every message is untrusted text: keys are found outside string values,
// every field is bounded. Main thread.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/log.h"
#include "net/lobby/lobby_internal.h"
#include "net/lobby/lobby_json.h"
#include "net/lobby/match_caps.h"
#include "net/start_policy.h"
#include "net/transport/account/rnet_account.h"
#include "net/transport/account/rnet_chat_filter.h"
#include "net/transport/rnet_host_ice.h"

unsigned char g_list_refresh_requested = 0;

namespace {

using psx_lobby_json::find_value;
using psx_lobby_json::walk_object_array;
using psx_lobby_json::json_extract_object;
using psx_lobby_json::json_get_bool;
using psx_lobby_json::json_get_int;
using psx_lobby_json::json_get_str;

constexpr std::size_t kPlayerElement = 512;
constexpr std::size_t kRoomElement = 1536;
constexpr std::size_t kSeatElement = 768;
// Launch records carry whole server messages.
constexpr std::size_t kHandoffObject = kLobbyMaxText + 1;

bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The first `max` non-empty strings of the array under `key`.
int read_string_array(const char* text, const char* key, char (*out)[64], int max) {
    const char* p = find_value(text, key);
    int n = 0;
    if (!p) return 0;
    while (blank(*p)) p++;
    if (*p != '[') return 0;
    p++;
    while (*p && *p != ']' && n < max) {
        if (*p != '"') {
            p++;
            continue;
        }
        p++;
        std::size_t len = 0;
        while (*p && *p != '"') {
            char c = *p++;
            if (c == '\\' && *p) c = *p++;
            if (len + 1 < 64) out[n][len++] = c;
        }
        out[n][len] = 0;
        if (*p) p++;
        if (len) n++;
    }
    return n;
}

// A string key read into `out` only when present.
void str_if_present(const char* text, const char* key, char* out, std::size_t size) {
    if (!find_value(text, key)) return;
    json_get_str(text, key, out, size);
}

void push_chat(PsxLobbyChatMessage* ring, int32_t& start, int32_t& count, int32_t& seq, const PsxLobbyChatMessage& m) {
    int idx;
    if (count < kPsxLobbyChatRing) {
        idx = (start + count) % kPsxLobbyChatRing;
        count++;
    } else {
        idx = start;
        start = (start + 1) % kPsxLobbyChatRing;
    }
    ring[idx] = m;
    ring[idx].seq = ++seq;
}

void chat_clear() {
    g_lc.chat_start = 0;
    g_lc.chat_count = 0;
}

void replace_room_caps(const char* text) {
    static char obj[kMatchCapsMemberSize];
    if (!json_extract_object(text, "match_caps", obj, sizeof obj)) return;
    PsxLobbyMatchCaps caps;
    parse_match_caps_object(obj, &caps);
    psx_lobby_set_local_match_caps(&caps);
}

void read_member(const char* e, int index, int spectator, PsxLobbyMember* m) {
    *m = PsxLobbyMember{};
    m->slot = json_get_int(e, "slot", index);
    json_get_str(e, "player_id", m->player_id, sizeof m->player_id);
    json_get_str(e, "display_name", m->display_name, sizeof m->display_name);
    m->ready = json_get_bool(e, "ready", 0);
    m->spectator = spectator;
    char obj[kSeatElement];
    if (json_extract_object(e, "bios_offer", obj, sizeof obj)) {
        m->bios_offered = 1;
        m->can_openbios = json_get_bool(obj, "can_openbios", 1);
        m->can_scph1001 = json_get_bool(obj, "can_scph1001", 0);
        char prefer[16];
        json_get_str(obj, "prefer", prefer, sizeof prefer);
        m->prefer_openbios = std::strcmp(prefer, "openbios") == 0;
        char crc[16];
        json_get_str(obj, "retail_crc", crc, sizeof crc);
        m->retail_crc = netplay_bios_parse_crc(crc);
    }
    if (json_extract_object(e, "memcard_offer", obj, sizeof obj)) {
        m->memcard_offered = 1;
        m->has_card = json_get_bool(obj, "has_card", 0);
        m->share = json_get_bool(obj, "share", 0);
    }
    json_get_str(e, "country", m->country, sizeof m->country);
    json_get_str(e, "account", m->account, sizeof m->account);
    json_get_str(e, "path", m->path, sizeof m->path);
    m->path_fresh = json_get_bool(e, "path_fresh", 0);
}

void parse_seat_array(const char* text, const char* key, int spectator) {
    walk_object_array(text, key, kSeatElement, [&](const char* e) {
        if (g_lc.member_count >= kPsxLobbyMaxMembers) return false;
        PsxLobbyMember& m = g_lc.members[g_lc.member_count];
        read_member(e, g_lc.member_count, spectator, &m);
        g_lc.member_count++;
        if (g_lc.player_id[0] && std::strcmp(m.player_id, g_lc.player_id) == 0) {
            g_lc.local_ready = m.ready;
            g_lc.join.local_slot = m.slot;
            g_lc.join.local_is_spectator = spectator;
        }
        return true;
    });
}

void parse_slots_array(const char* text) {
    PsxLobbyJoinInfo& j = g_lc.join;
    g_lc.member_count = 0;
    std::memset(g_lc.members, 0, sizeof g_lc.members);
    g_lc.local_ready = 0;
    j.local_is_spectator = 0;
    j.allow_spectators = json_get_bool(text, "allow_spectators", j.allow_spectators);
    j.max_spectators = json_get_int(text, "max_spectators", j.max_spectators);
    j.spectator_count = json_get_int(text, "spectator_count", j.spectator_count);
    j.spectator_relay_base = json_get_int(text, "spectator_relay_base", j.spectator_relay_base);
    j.spectator_slot_base = json_get_int(text, "spectator_slot_base", j.spectator_slot_base);
    if (j.spectator_slot_base <= 0) j.spectator_slot_base = 64;
    j.host_spectates = json_get_bool(text, "host_spectates", 0);
    parse_seat_array(text, "slots", 0);
    parse_seat_array(text, "spectators", 1);
}

// What "created" and "joined" share before their own keys.
void enter_room(int host) {
    chat_clear();
    ice_launch_discard();
    g_lc.join.relay_via_ice = 0;
    g_lc.in_lobby = 1;
    g_lc.is_host = host;
    g_lc.all_ready = 0;
    g_lc.launch_pending = 0;
    lobby_rtt_reset();
    g_lc.join.joined = 1;
}

void room_tail(const char* text) {
    replace_room_caps(text);
    fill_peer_bind_from_join();
    parse_slots_array(text);
}

void on_welcome(const char* text) {
    json_get_str(text, "player_id", g_lc.player_id, sizeof g_lc.player_id);
    automatch_reset_connection();
    queue_hello();
    base_logf("psx_lobby: hello as \"%s\" for game \"%s\"\n", g_lc.display_name,
              g_lc.game_name[0] ? g_lc.game_name : "(none)");
    queue_list_request();
    if (psx_lobby_connected() && queue_send("{\"op\":\"get_turn_credentials\"}") == 0) g_lc.turn_requested = 1;
}

void on_lobby_list(const char* text) {
    const char* mine = g_lc.game_name;
    g_lc.online_count = 0;
    walk_object_array(text, "players", kPlayerElement, [&](const char* e) {
        if (g_lc.online_count >= kPsxLobbyMaxOnline) return false;
        PsxLobbyOnlinePlayer p{};
        json_get_str(e, "display_name", p.display_name, sizeof p.display_name);
        json_get_str(e, "country", p.country, sizeof p.country);
        json_get_str(e, "lobby_id", p.lobby_id, sizeof p.lobby_id);
        json_get_str(e, "lobby_name", p.lobby_name, sizeof p.lobby_name);
        p.hosting = json_get_bool(e, "hosting", 0);
        json_get_str(e, "tag", p.tag, sizeof p.tag);
        json_get_str(e, "game_name", p.game_name, sizeof p.game_name);
        json_get_str(e, "account", p.account, sizeof p.account);
        if (!p.display_name[0] || (mine[0] && p.game_name[0] && std::strcmp(p.game_name, mine) != 0)) return true;
        g_lc.online[g_lc.online_count++] = p;
        return true;
    });

    struct Remembered {
        char lobby_id[40];
        char host_endpoint[64];
        char lan[256];
        int32_t rtt;
    };
    static Remembered old[kPsxLobbyMaxRooms];
    auto join_lan = [](const PsxLobbyListEntry& r, char* out, std::size_t size) {
        std::size_t n = 0;
        out[0] = 0;
        for (int i = 0; i < r.lan_endpoint_count && i < 4; i++) {
            const int w = std::snprintf(out + n, size - n, "%s%s", i ? "|" : "", r.lan_endpoints[i]);
            if (w < 0 || n + std::size_t(w) >= size) break;
            n += std::size_t(w);
        }
    };
    const int old_count = g_lc.lobby_count;
    for (int i = 0; i < old_count; i++) {
        std::memcpy(old[i].lobby_id, g_lc.lobbies[i].lobby_id, 40);
        std::memcpy(old[i].host_endpoint, g_lc.lobbies[i].host_endpoint, 64);
        join_lan(g_lc.lobbies[i], old[i].lan, sizeof old[i].lan);
        old[i].rtt = g_lc.lobbies[i].rtt_ms;
    }
    const bool refresh = g_list_refresh_requested != 0;
    g_list_refresh_requested = 0;
    const bool carry = !refresh && old_count > 0;

    const char* my_version = psx_lobby_game_version();
    const bool check_version = my_version[0] && std::strcmp(my_version, "dev") != 0;
    g_lc.lobby_count = 0;
    const int ended = walk_object_array(text, "lobbies", kRoomElement, [&](const char* e) {
        if (g_lc.lobby_count >= kPsxLobbyMaxRooms) return false;
        PsxLobbyListEntry r{};
        json_get_str(e, "lobby_id", r.lobby_id, sizeof r.lobby_id);
        json_get_str(e, "name", r.name, sizeof r.name);
        json_get_str(e, "game_name", r.game_name, sizeof r.game_name);
        json_get_str(e, "game_version", r.game_version, sizeof r.game_version);
        r.player_count = json_get_int(e, "player_count", 0);
        r.max_slots = json_get_int(e, "max_slots", 2);
        r.has_password = json_get_bool(e, "has_password", 0);
        json_get_str(e, "host_endpoint", r.host_endpoint, sizeof r.host_endpoint);
        r.lan_endpoint_count = read_string_array(e, "lan_endpoints", r.lan_endpoints, 4);
        r.rtt_ms = -1;
        json_get_str(e, "host_country", r.host_country, sizeof r.host_country);
        r.allow_spectators = json_get_bool(e, "allow_spectators", 0);
        r.max_spectators = json_get_int(e, "max_spectators", 0);
        r.spectator_count = json_get_int(e, "spectator_count", 0);
        if (mine[0] && std::strcmp(r.game_name, mine) != 0) return true;
        if (check_version && r.game_version[0] && std::strcmp(r.game_version, my_version) != 0) return true;
        if (!r.game_version[0]) std::strcpy(r.game_version, "dev");
        if (carry) {
            char lan[256];
            join_lan(r, lan, sizeof lan);
            for (int i = 0; i < old_count; i++)
                if (!std::strcmp(old[i].lobby_id, r.lobby_id) && !std::strcmp(old[i].host_endpoint, r.host_endpoint) &&
                    !std::strcmp(old[i].lan, lan)) {
                    r.rtt_ms = old[i].rtt;
                    break;
                }
        }
        g_lc.lobbies[g_lc.lobby_count++] = r;
        return true;
    });

    bool unknown = false, reachable_unknown = false;
    for (int i = 0; i < g_lc.lobby_count; i++) {
        const PsxLobbyListEntry& r = g_lc.lobbies[i];
        if (r.rtt_ms >= 0) continue;
        unknown = true;
        if (r.host_endpoint[0] || r.lan_endpoint_count > 0) reachable_unknown = true;
    }
    if (ended == 1) {
        if (refresh) lobby_list_rtt_start(1);
        else if (unknown && !lobby_list_probe_active()) lobby_list_rtt_start(0);
    } else if (ended == -1) {
        if (refresh) lobby_list_rtt_start(1);
        else if (reachable_unknown) lobby_list_rtt_start(0);
    }
}

void on_created(const char* text) {
    enter_room(1);
    PsxLobbyJoinInfo& j = g_lc.join;
    json_get_str(text, "lobby_id", j.lobby_id, sizeof j.lobby_id);
    j.session_id = json_get_int(text, "session_id", 1);
    j.local_slot = json_get_int(text, "local_slot", 0);
    json_get_str(text, "host_endpoint", j.host_endpoint, sizeof j.host_endpoint);
    json_get_str(text, "guest_endpoint", j.guest_endpoint, sizeof j.guest_endpoint);
    j.player_count = 1;
    j.max_slots = json_get_int(text, "max_slots", psx_lobby_max_slots());
    j.last_error[0] = 0;
    std::memcpy(g_lc.host_player_id, g_lc.player_id, sizeof g_lc.host_player_id);
    str_if_present(text, "host_player_id", g_lc.host_player_id, sizeof g_lc.host_player_id);
    room_tail(text);
    if (g_lc.member_count == 0) {
        PsxLobbyMember& m = g_lc.members[0];
        m = PsxLobbyMember{};
        std::memcpy(m.player_id, g_lc.player_id, sizeof m.player_id);
        std::memcpy(m.display_name, g_lc.display_name, sizeof m.display_name);
        g_lc.member_count = 1;
        g_lc.local_ready = 0;
    }
    lobby_advertise_begin();
    lobby_lan_beacon_publish_update();
}

void on_joined(const char* text) {
    chat_clear();
    automatch_on_joined();
    enter_room(0);
    PsxLobbyJoinInfo& j = g_lc.join;
    json_get_str(text, "lobby_id", j.lobby_id, sizeof j.lobby_id);
    j.session_id = json_get_int(text, "session_id", 1);
    j.local_slot = json_get_int(text, "local_slot", 1);
    json_get_str(text, "host_endpoint", j.host_endpoint, sizeof j.host_endpoint);
    json_get_str(text, "guest_endpoint", j.guest_endpoint, sizeof j.guest_endpoint);
    j.player_count = json_get_int(text, "player_count", 2);
    j.max_slots = json_get_int(text, "max_slots", 2);
    j.last_error[0] = 0;
    str_if_present(text, "host_player_id", g_lc.host_player_id, sizeof g_lc.host_player_id);
    room_tail(text);
}

void on_lobby_update(const char* text) {
    PsxLobbyJoinInfo& j = g_lc.join;
    g_lc.in_lobby = 1;
    json_get_str(text, "host_endpoint", j.host_endpoint, sizeof j.host_endpoint);
    json_get_str(text, "guest_endpoint", j.guest_endpoint, sizeof j.guest_endpoint);
    j.player_count = json_get_int(text, "player_count", j.player_count);
    j.max_slots = json_get_int(text, "max_slots", j.max_slots);
    j.session_id = json_get_int(text, "session_id", j.session_id);
    g_lc.all_ready = json_get_bool(text, "all_ready", 0);
    str_if_present(text, "host_player_id", g_lc.host_player_id, sizeof g_lc.host_player_id);
    if (g_lc.host_player_id[0] && g_lc.player_id[0])
        g_lc.is_host = std::strcmp(g_lc.host_player_id, g_lc.player_id) == 0;
    room_tail(text);
}

void refuse_launch(const char* code) {
    psx_lobby_set_last_error(code);
    g_lc.launch_pending = 0;
}

void on_launch(const char* text) {
    PsxLobbyJoinInfo& j = g_lc.join;
    json_get_str(text, "host_endpoint", j.host_endpoint, sizeof j.host_endpoint);
    json_get_str(text, "guest_endpoint", j.guest_endpoint, sizeof j.guest_endpoint);
    char relay[64], transport[16];
    json_get_str(text, "relay_endpoint", relay, sizeof relay);
    json_get_str(text, "transport", transport, sizeof transport);
    j.transport_host = std::strcmp(transport, "host") == 0;
    j.transport_ice = std::strcmp(transport, "ice") == 0;

    psx_lobby_host_relay_release_port();
    ice_launch_discard();

    j.player_count = json_get_int(text, "player_count", j.player_count);
    j.max_slots = json_get_int(text, "max_slots", j.max_slots);
    j.session_id = json_get_int(text, "session_id", j.session_id);
    replace_room_caps(text);

    PsxLobbyMatchCaps caps = *psx_lobby_match_caps();
    char relay_via[12];
    json_get_str(text, "relay_via", relay_via, sizeof relay_via);
    caps.relay_via_ice = std::strcmp(relay_via, "ice") == 0;
    if (caps.relay_via_ice) caps.valid = 1;
    j.relay_via_ice = caps.relay_via_ice && j.transport_host;

    if (!j.transport_ice && relay[0] && !endpoint_port_is_zero(relay)) {
        char before[64];
        std::memcpy(before, relay, sizeof before);
        if (rewrite_relay_endpoint_to_lobby_host(relay, sizeof relay))
            base_logf("psx_lobby: relay_endpoint %s → %s (WS peer/host)\n", before, relay);
        std::memcpy(j.host_endpoint, relay, sizeof relay);
        std::memcpy(j.guest_endpoint, relay, sizeof relay);
        caps.valid = 1;
        caps.force_input_relay = 1;
    } else if (caps.valid) {
        caps.force_input_relay = 0;
    }
    psx_lobby_set_local_match_caps(&caps);

    fill_peer_bind_from_join();
    parse_slots_array(text);

    if (j.relay_via_ice) {
        if (ice_launch_capture() != 0) {
            refuse_launch("ice_not_connected");
            base_logf("psx_lobby: launch refused - %s\n", psx_lobby_ice_launch_error());
            return;
        }
    } else if (j.transport_ice) {
        base_logf("psx_lobby: launch transport=ice (peer-to-peer, signalled over the lobby)\n");
    } else {
        const bool server_relay = using_server_input_relay();
        const bool peer_missing = !j.peer_endpoint[0] || endpoint_port_is_zero(j.peer_endpoint);
        if (!server_relay) {
            char again[24];
            json_get_str(text, "transport", again, sizeof again);
            if (std::strcmp(again, "ice_p2p") == 0) {
                base_logf("psx_lobby: launch transport=ice_p2p refused — online lobbies require SFU (§108; upgrade "
                          "lobby server)\n");
                refuse_launch("sfu_required");
                return;
            }
            const int players = j.player_count < 2 ? j.max_slots : j.player_count;
            if (!j.host_endpoint[0] || (g_lc.is_host && players < 3 && !j.guest_endpoint[0]) ||
                (!g_lc.is_host && peer_missing)) {
                refuse_launch("missing_endpoints");
                return;
            }
        } else if (peer_missing) {
            refuse_launch("missing_endpoints");
            return;
        }
    }
    j.last_error[0] = 0;
    g_lc.launch_pending = 1;
    g_lc.in_match = 1;
    lobby_probes_close();
    psx_lobby_clear_signals();
    g_lc.sig_accept = 1;
    lobby_lan_beacon_withdraw();
    lobby_advertise_clear();
}

void on_chat(const char* text, bool room) {
    PsxLobbyChatMessage m{};
    json_get_str(text, "text", m.text, sizeof m.text);
    if (!m.text[0]) return;
    json_get_str(text, "from_player_id", m.from_player_id, sizeof m.from_player_id);
    json_get_str(text, "from", m.from_name, sizeof m.from_name);
    json_get_str(text, "mid", m.mid, sizeof m.mid);
    json_get_str(text, "from_account", m.from_account, sizeof m.from_account);
    m.system = room ? json_get_bool(text, "system", 0) : 0;
    if (m.system) {
        m.mid[0] = 0;
        m.from_account[0] = 0;
    } else {
        rnet_chat_filter_apply(m.text, sizeof m.text);
        m.own = g_lc.player_id[0] && std::strcmp(m.from_player_id, g_lc.player_id) == 0;
    }
    if (room) push_chat(g_lc.chat, g_lc.chat_start, g_lc.chat_count, g_lc.chat_seq, m);
    else push_chat(g_lc.schat, g_lc.schat_start, g_lc.schat_count, g_lc.schat_seq, m);
}

void on_signal(const char* text) {
    const int type = json_get_int(text, "type", 0);
    const int flag = json_get_int(text, "flag", 0);
    static char body[kLobbySignalText];
    char from[40];
    json_get_str(text, "text", body, sizeof body);
    json_get_str(text, "from_player_id", from, sizeof from);
    if (type == 100 || type == 101) return;
    if (rnet_host_ice_sig_is_ours(type)) {
        int spectator = 0;
        const int slot = from[0] ? member_slot_for_player(from, &spectator) : -1;
        if (slot < 0 || spectator || lobby_host_ice_push_signal(from, slot, type, flag, body) != 0)
            base_logf("psx_lobby: host-ice signal from \"%s\" refused (not a seated player)\n", from);
        return;
    }
    if (type == 102) {
        int spectator = 0;
        const int slot = from[0] ? member_slot_for_player(from, &spectator) : -1;
        const int idx = member_rtt_index(slot);
        const int ms = std::atoi(body);
        if (idx < 0 || ms < 0 || ms > 60000) return;
        if (g_lc.member_rtt[idx] < 0 || g_lc.member_rtt[idx] < ms) g_lc.member_rtt[idx] = ms;
        return;
    }
    if (g_lc.sig_accept) enqueue_signal(type, flag, body);
}

void on_error(const char* text) {
    char code[64];
    json_get_str(text, "code", code, sizeof code);
    psx_lobby_set_last_error(code);
    if (automatch_claim_error(code, text)) return;
    if (std::strcmp(code, "need_mods") == 0) {
        const int n = parse_mod_pkg_array(text, "need_mods", g_lc.need_mods);
        g_lc.need_mods_count = n > 0 ? n : 0;
        g_lc.need_mods_can_transfer = json_get_bool(text, "can_transfer", 0);
    } else {
        g_lc.need_mods_count = 0;
    }
    static const char* const kJoinEnding[] = {"bad_password",  "full",          "gone",
                                              "already_in_lobby", "lobby_limit", "version_mismatch",
                                              "game_mismatch", "disc_mismatch", "need_mods"};
    bool ends = !g_lc.in_lobby;
    for (const char* c : kJoinEnding) ends = ends || std::strcmp(code, c) == 0;
    if (ends) g_lc.join.joined = 0;
}

void on_room_gone() {
    chat_clear();
    ice_launch_discard();
    automatch_room_ended();
    g_lc.swap_incoming = 0;
    g_lc.swap_outgoing = 0;
    g_lc.in_match = 0;
    lobby_probes_close();
    lobby_advertise_clear();
    g_lc.join = PsxLobbyJoinInfo{};
    lobby_clear_room_state();
}

template <typename T>
int copy_at(const T* table, int count, int index, T* out) {
    if (!out || index < 0 || index >= count) return 0;
    *out = table[index];
    return 1;
}

int ring_get(const PsxLobbyChatMessage* ring, int start, int count, int index, PsxLobbyChatMessage* out) {
    if (!out || index < 0 || index >= count) return 0;
    *out = ring[(start + index) % kPsxLobbyChatRing];
    return 1;
}

// The object under `key` of a launch record, braces inside strings not
// counted; false when it is missing or does not close.
bool handoff_object(const char* record, const char* key, char* out) {
    return json_extract_object(record, key, out, kHandoffObject) != 0;
}

void set_err(char* err, std::size_t size, const char* text) {
    if (err && size) std::snprintf(err, size, "%s", text);
}

}  // namespace

void handle_server_json(const char* text) {
    if (!text) return;
    char op[32];
    json_get_str(text, "op", op, sizeof op);
    if (!std::strcmp(op, "welcome")) on_welcome(text);
    else if (!std::strcmp(op, "turn_credentials")) lobby_handle_turn_credentials(text);
    else if (!std::strcmp(op, "lobby_list")) on_lobby_list(text);
    else if (!std::strcmp(op, "created")) on_created(text);
    else if (!std::strcmp(op, "host_endpoint_ok")) return;
    else if (!std::strcmp(op, "joined")) on_joined(text);
    else if (!std::strcmp(op, "lobby_update")) on_lobby_update(text);
    else if (!std::strcmp(op, "launch")) on_launch(text);
    else if (!std::strcmp(op, "seat_swap_ask")) {
        g_lc.swap_incoming = 1;
        json_get_str(text, "asker_player_id", g_lc.swap_asker_id, sizeof g_lc.swap_asker_id);
        json_get_str(text, "asker_name", g_lc.swap_asker_name, sizeof g_lc.swap_asker_name);
        g_lc.swap_asker_slot = json_get_int(text, "from_slot", -1);
    } else if (!std::strcmp(op, "seat_swap_result")) {
        g_lc.swap_outgoing = json_get_bool(text, "accept", 0) ? 2 : -1;
    } else if (!std::strcmp(op, "server_chat")) on_chat(text, false);
    else if (!std::strcmp(op, "chat")) on_chat(text, true);
    else if (!std::strcmp(op, "signal")) on_signal(text);
    else if (automatch_handle_op(op, text)) return;
    else if (!std::strcmp(op, "error")) on_error(text);
    else if (!std::strcmp(op, "lobby_closed") || !std::strcmp(op, "left") || !std::strcmp(op, "kicked")) on_room_gone();
}

int psx_lobby_json_str(const char* text, const char* key, char* out, std::size_t size) {
    if (!out || size == 0) return 0;
    out[0] = 0;
    return json_get_str(text, key, out, size) ? 1 : 0;
}

int psx_lobby_replay_room(const char* record, char* err, std::size_t err_size) {
    char player[40];
    if (!record || !json_get_str(record, "handoff_player_id", player, sizeof player) || !player[0]) {
        set_err(err, err_size, "the launch record names no player");
        return -1;
    }
    std::memcpy(g_lc.player_id, player, sizeof player);
    char url[256];
    if (json_get_str(record, "handoff_lobby_url", url, sizeof url) && url[0]) parse_ws_url(url);
    json_get_str(record, "handoff_server_ip", g_lc.server_addr, sizeof g_lc.server_addr);
    static char obj[kHandoffObject];
    if (!handoff_object(record, "handoff_seat", obj)) {
        set_err(err, err_size, "the launch record has no seat");
        return -1;
    }
    handle_server_json(obj);
    if (handoff_object(record, "handoff_room", obj)) handle_server_json(obj);
    return 0;
}

int psx_lobby_ingest_record(const char* record, char* err, std::size_t err_size) {
    if (psx_lobby_replay_room(record, err, err_size) != 0) return -1;
    static char launch[kHandoffObject];
    if (!handoff_object(record, "handoff_launch", launch)) {
        set_err(err, err_size, "the launch record has no launch");
        return -1;
    }
    handle_server_json(launch);
    if (g_lc.launch_pending) {
        g_handoff_active = 1;
        return 0;
    }
    if (err && err_size) {
        if (g_lc.join.last_error[0])
            std::snprintf(err, err_size, "the match could not be joined: %s", g_lc.join.last_error);
        else
            std::snprintf(err, err_size, "the launch was refused");
    }
    return -1;
}

int psx_lobby_list_count() { return g_lc.lobby_count; }
int psx_lobby_list_get(int index, PsxLobbyListEntry* out) { return copy_at(g_lc.lobbies, g_lc.lobby_count, index, out); }
int psx_lobby_online_count() { return g_lc.online_count; }
int psx_lobby_online_get(int index, PsxLobbyOnlinePlayer* out) {
    return copy_at(g_lc.online, g_lc.online_count, index, out);
}
int psx_lobby_member_count() { return g_lc.member_count; }
int psx_lobby_member_get(int index, PsxLobbyMember* out) {
    return copy_at(g_lc.members, g_lc.member_count, index, out);
}
int psx_lobby_member_is_host(const PsxLobbyMember* member) {
    return member && member->player_id[0] && std::strcmp(member->player_id, g_lc.host_player_id) == 0 ? 1 : 0;
}
int psx_lobby_chat_count() { return g_lc.chat_count; }
int psx_lobby_chat_get(int index, PsxLobbyChatMessage* out) {
    return ring_get(g_lc.chat, g_lc.chat_start, g_lc.chat_count, index, out);
}
int psx_lobby_server_chat_count() { return g_lc.schat_count; }
int psx_lobby_server_chat_get(int index, PsxLobbyChatMessage* out) {
    return ring_get(g_lc.schat, g_lc.schat_start, g_lc.schat_count, index, out);
}
void psx_lobby_chat_clear() { chat_clear(); }
int psx_lobby_in_lobby() { return g_lc.in_lobby; }
int psx_lobby_is_host() { return g_lc.is_host; }
const char* psx_lobby_host_player_id() { return g_lc.host_player_id; }
int psx_lobby_local_ready() { return g_lc.local_ready; }
int psx_lobby_all_ready() { return g_lc.in_lobby && g_lc.member_count > 1 && g_lc.all_ready ? 1 : 0; }
int psx_lobby_allow_spectators() { return g_lc.join.allow_spectators; }
int psx_lobby_max_spectators() { return g_lc.join.max_spectators; }
int psx_lobby_spectator_count() { return g_lc.join.spectator_count; }
int psx_lobby_local_is_spectator() { return g_lc.join.local_is_spectator; }
int psx_lobby_local_wire_slot() {
    const PsxLobbyJoinInfo& j = g_lc.join;
    const int base = psx_lobby_spectator_slot_base();
    if (!j.local_is_spectator || j.spectator_relay_base <= 0) return -1;
    if (j.local_slot < base || j.local_slot >= base + kPsxLobbySpectatorPlaces) return -1;
    return j.spectator_relay_base + (j.local_slot - base);
}
const PsxLobbyJoinInfo* psx_lobby_join_info() { return &g_lc.join; }
int psx_lobby_launch_pending() { return g_lc.launch_pending; }
void psx_lobby_clear_launch_pending() {
    g_lc.launch_pending = 0;
    lobby_probes_close();
}
int psx_lobby_need_mods_count() { return g_lc.need_mods_count; }
int psx_lobby_need_mods_get(int index, PsxLobbyModPkg* out) {
    return copy_at(g_lc.need_mods, g_lc.need_mods_count, index, out);
}
int psx_lobby_seat_swap_incoming(char* name, std::size_t name_size, int* slot) {
    if (!g_lc.swap_incoming) return 0;
    if (name && name_size) std::snprintf(name, name_size, "%s", g_lc.swap_asker_name);
    if (slot) *slot = g_lc.swap_asker_slot;
    return 1;
}
int psx_lobby_seat_swap_outgoing() { return g_lc.swap_outgoing; }

int psx_lobby_need_mods_can_transfer() { return 0; }
int psx_lobby_mod_xfer_start() { return -1; }
int psx_lobby_mod_xfer_progress() { return -1; }
void psx_lobby_mod_xfer_cancel() {}
int psx_lobby_mod_xfer_failed(char* buf, std::size_t size) {
    if (buf && size) buf[0] = 0;
    return 0;
}
