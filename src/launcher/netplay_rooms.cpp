// Rooms through the launcher's netplay table: the room list, creating,
// joining and leaving (online or LAN), members, moving and kicking, seat
// moves and swaps, room chat, the relay status text and this machine's
// addresses. Each call picks the LAN engine or the lobby client by the
// adapter's mode flags and keeps them consistent. Launcher thread; joins
// and the external address query block for the times stated at each.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "launcher/lan_room_list.h"
#include "launcher/lobby.h"
#include "launcher/netplay_adapter.h"
#include "launcher/netplay_adapter_internal.h"
#include "mods/mod_runtime.h"
#include "mods/title_mod_settings.h"
#include "net/lobby/lan_lobby.h"
#include "net/lobby/lobby_client.h"
#include "net/lobby/match_caps.h"

namespace {

constexpr const char* kOtherBuildText =
    "That room runs another build of the game. Both players need the same release.";
constexpr const char* kOtherGameText =
    "That room is for a different game, or the host runs a newer build. Both players need the same game and "
    "release.";

std::string s_echo_host = "api.ipify.org";
std::string s_echo_port = "80";

uint32_t now32() { return uint32_t(ae_np_now_ms()); }
bool negotiation_on() { return KestrixV4::mod_runtime_netplay_content_negotiation(); }
bool starts(const char* text, const char* prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }

// Host part (1..63 bytes before the last ":") and port (7777 when absent or
// outside 1..65535) of a room address as an IPv4 socket address.
bool room_sockaddr(const std::string& address, sockaddr_in* out) {
    const std::size_t colon = address.rfind(':');
    const std::string host = colon == std::string::npos ? address : address.substr(0, colon);
    if (host.empty() || host.size() > 63) return false;
    int port = 7777;
    if (colon != std::string::npos) {
        const long p = std::strtol(address.c_str() + colon + 1, nullptr, 10);
        if (p >= 1 && p <= 65535) port = int(p);
    }
    *out = sockaddr_in{};
    out->sin_family = AF_INET;
    out->sin_port = htons(uint16_t(port));
    return inet_pton(AF_INET, host.c_str(), &out->sin_addr) == 1;
}

// A fresh UDP socket can bind 0.0.0.0 and the port.
bool port_free(int port) {
    if (port < 1 || port > 65535) return false;
    const int s = socket(AF_INET, SOCK_DGRAM, 0);
    if (s < 0) return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    a.sin_port = htons(uint16_t(port));
    const bool ok = bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(s);
    return ok;
}

int base_port_of(const std::string& address) {
    const std::size_t colon = address.rfind(':');
    if (colon == std::string::npos) return 7777;
    const long p = std::strtol(address.c_str() + colon + 1, nullptr, 10);
    return p >= 1 && p <= 65535 ? int(p) : 7777;
}

void forget_lan_room() {
    ae_np_lan_udp_close();
    ae_np_lan_peers_clear();
    ae_np_lan_host_leave();
    ae_np_lan_guest_forget();
}

void remove_room_file() {
    std::error_code ec;
    std::filesystem::remove(ae_np_lan_file(), ec);
}

const char* my_name() { return ae_np_lan_display_name(); }

int occupied(const AeLanLobbyState& s) {
    int n = 0;
    for (int i = 0; i < s.max_seats && i < kAeLanSeats; ++i)
        if (!s.names[i].empty()) ++n;
    return n;
}

int lan_list_count() {
    ae_np_lan_discovered_expire(now32());
    if (g_lnch_lan_discovered_count > 0) return g_lnch_lan_discovered_count;
    return ae_np_lan_list_visible() ? 1 : 0;
}

int online_list_count() { return ae_np_state().list_scope == 1 ? 0 : psx_lobby_list_count(); }

// The room chat window restarts whenever the in-room answer changes.
void chat_scope_check() {
    AeNpAdapter& a = ae_np_state();
    const uint8_t in_room = ae_np_lan_mode() || psx_lobby_in_lobby() ? 1 : 0;
    if (in_room == a.chat_scope) return;
    a.chat_scope = in_room;
    a.chat_start = 0;
    a.chat_count = 0;
    a.chat_first_seq = g_lnch_lan_chat.total + 1;
}

// The LAN window over the ring: the lines pushed since it restarted, at most
// the ring's size.
void chat_window_update() {
    AeNpAdapter& a = ae_np_state();
    const AeLanChatRing& r = g_lnch_lan_chat;
    const uint32_t since = r.total + 1 - a.chat_first_seq;
    const int count = int(since < uint32_t(r.count) ? since : uint32_t(r.count));
    a.chat_count = count;
    a.chat_start = (r.head + r.count - count) % kAeLanChatRing;
    if (since > uint32_t(count)) a.chat_first_seq = r.total + 1 - uint32_t(count);
}

}  // namespace

// The list.

void ae_np_request_list(void*) {
    AeNpAdapter& a = ae_np_state();
    if (g_lan_is_host) {
        ae_np_lan_listing_own_room_set(1);
        ae_np_lan_browse_start(200);
        AeLanLobbyState s;
        if (ae_np_read_lan_file_state(&s) && !s.started) {
            AeLanDiscoveredRoom e{};
            ae_np_copy(e.address, sizeof e.address, s.address.c_str());
            ae_np_copy(e.room_name, sizeof e.room_name, s.room_name.empty() ? "LAN Lobby" : s.room_name.c_str());
            ae_np_copy(e.game, sizeof e.game, s.game.empty() ? "PSX" : s.game.c_str());
            e.players = occupied(s);
            e.max_seats = s.max_seats < 2 ? 2 : s.max_seats;
            e.has_password = s.password.empty() ? 0 : 1;
            e.rtt_ms = 0;
            e.input_delay = g_np_input_delay;
            e.prediction = g_np_input_prediction;
            e.rollback = g_np_rollback;
            e.generation = s.generation < 1 ? 1 : s.generation;
            e.last_seen_ms = now32();
            ae_np_lan_discovered_enter(e);
        }
    } else if (!g_lan_is_guest) {
        ae_np_lan_promote_pending_set(1);
        ae_np_lan_browse_start(300);
        ae_np_lan_browse_pump();
    }
    if (a.list_scope != 1) psx_lobby_request_list();
}

int32_t ae_np_list_count(void*) {
    const int online = online_list_count();
    return online + (ae_np_state().list_scope == 2 ? 0 : lan_list_count());
}

int32_t ae_np_list_get(void*, int32_t index, DidezoLauncherCNetplayLobby* out) {
    if (!out || index < 0) return 0;
    const int online = online_list_count();
    if (index < online) {
        PsxLobbyListEntry e{};
        if (!psx_lobby_list_get(index, &e)) return 0;
        ae_np_copy(out->id, sizeof out->id, e.lobby_id);
        ae_np_copy(out->name, sizeof out->name, e.name);
        ae_np_copy(out->game, sizeof out->game, e.game_name);
        ae_np_copy(out->game_version, sizeof out->game_version, e.game_version);
        out->players = e.player_count;
        out->max_players = e.max_slots;
        out->has_password = e.has_password ? 1 : 0;
        out->latency_ms = e.rtt_ms;
        ae_np_copy(out->country, sizeof out->country, e.host_country);
        out->allow_spectators = e.allow_spectators ? 1 : 0;
        out->max_spectators = e.max_spectators;
        out->spectator_count = e.spectator_count;
        return 1;
    }
    if (ae_np_state().list_scope == 2) return 0;
    const int lan = index - online;
    if (lan >= lan_list_count()) return 0;
    if (g_lnch_lan_discovered_count == 0) return ae_np_read_lan_lobby(out) ? 1 : 0;
    const AeLanDiscoveredRoom& r = g_lnch_lan_discovered[lan];
    std::snprintf(out->id, sizeof out->id, "lan:%s", r.address);
    std::snprintf(out->name, sizeof out->name, "LAN - %s", r.room_name[0] ? r.room_name : "Lobby");
    ae_np_copy(out->game, sizeof out->game, r.game[0] ? r.game : "PSX");
    out->game_version[0] = '\0';
    out->players = r.players;
    out->max_players = r.max_seats;
    out->has_password = r.has_password;
    out->latency_ms = r.rtt_ms;
    return 1;
}

// Creating.

int32_t ae_np_create(void*, const char* name, char* endpoint, const char* password,
                     const DidezoLauncherCSettings* settings, int32_t lan, int32_t) {
    AeNpAdapter& a = ae_np_state();
    const int limit = KestrixV4::mod_runtime_netplay_player_limit(a.title_players < 2 ? 2 : a.title_players);
    a.seat_limit = limit < 2 ? 2 : limit > 2 ? 2 : limit;
    const PsxLobbyMatchCaps caps = ae_netplay_caps_from_settings(settings);
    const bool plan_failed = negotiation_on() && !ae_np_mod_plan_error().empty();
    std::string address = endpoint && endpoint[0] ? endpoint : "0.0.0.0:7777";
    const int base = base_port_of(address);

    if (lan) {
        if (plan_failed) return -1;
        if (psx_lobby_in_lobby()) psx_lobby_leave();
        ae_np_lan_udp_close();
        ae_np_lan_guest_remote_set(0);
        ae_np_lan_local_seat_set(0);
        AeLanLobbyState room;
        room.room_name = name && name[0] ? name : "LAN Lobby";
        room.game = ae_np_lan_game_name();
        room.address = address;
        const char* shown = psx_lobby_display_name();
        room.host_name = shown && shown[0] ? shown : "Host";
        room.password = password ? password : "";
        room.host_seat = 0;
        room.max_seats = 2;
        room.names[0] = room.host_name;
        room.ids[0] = ae_np_lan_local_player_id();
        const bool ok = port_free(base) && ae_np_lan_udp_ensure(true, base) && ae_np_write_lan_state(room);
        if (!ok) {
            ae_np_lan_udp_close();
            ae_np_lan_local_seat_set(-1);
            return -4;
        }
        ae_np_lan_host_enter(address);
        ae_np_lan_reset_seat_offers();
        ae_np_set_session_bios_token("", 0);
        ae_np_refresh_bios_offer(settings ? settings->bios_path : nullptr);
        ae_np_lan_sync_local_slot_bios();
        ae_np_lan_register_atexit();
        ae_np_push_match_caps(settings);
        if (endpoint) ae_np_copy(endpoint, 96, address.c_str());
        return 0;
    }

    int taken = 0;
    for (int i = 0; i < 32; ++i) {
        const int port = base + i;
        if (port >= 65536) break;
        if (port == 0) continue;
        if (port_free(port)) {
            taken = port;
            break;
        }
    }
    if (taken == 0) return -4;
    if (taken != base) {
        const std::size_t colon = address.rfind(':');
        std::string host;
        if (colon != std::string::npos && colon >= 1 && colon <= 63)
            host = address.substr(0, colon);
        else if (address.empty() || address[0] == ':')
            host = "0.0.0.0";
        else
            return -4;
        address = host + ":" + std::to_string(taken);
        if (address.size() > 95) return -4;
    }
    if (endpoint) ae_np_copy(endpoint, 96, address.c_str());
    if (plan_failed) {
        std::fprintf(stderr, "kestrix: cannot create modded lobby: %s\n", ae_np_mod_plan_error().c_str());
        return -1;
    }
    if (g_lan_is_host) remove_room_file();
    forget_lan_room();
    psx_lobby_set_max_slots(a.seat_limit);
    ae_np_refresh_mod_offer();
    psx_lobby_set_disc_fp(psx_lobby_disc_fp());
    return psx_lobby_create(name && name[0] ? name : "Netplay Lobby", a.game_name.c_str(), psx_lobby_game_version(),
                            password ? password : "", address.c_str(), &caps);
}

// Joining.

namespace {

// PING the room and wait up to 750 ms for its PONG.
bool probe_room(const std::string& address) {
    sockaddr_in to{};
    if (!room_sockaddr(address, &to)) return false;
    const int s = socket(AF_INET, SOCK_DGRAM, 0);
    if (s < 0) return false;
    const int flags = fcntl(s, F_GETFL, 0);
    bool answered = false;
    if (flags >= 0 && fcntl(s, F_SETFL, flags | O_NONBLOCK) == 0 &&
        sendto(s, "VEXA1 PING\n", 11, 0, reinterpret_cast<sockaddr*>(&to), sizeof to) == 11) {
        const uint64_t until = ae_np_now_ms() + 750;
        while (!answered && ae_np_now_ms() < until) {
            char buf[64];
            const ssize_t n = recv(s, buf, 63, 0);
            if (n > 0) {
                buf[n] = '\0';
                answered = starts(buf, "VEXA1 PONG");
                continue;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    close(s);
    return answered;
}

// One answer to JOIN: 0 joined (seat in `seat`), -1/-2 refused, 1 ignored.
int read_join_answer(const char* text, AeLanLobbyState& rec, int* seat) {
    const char* me = ae_np_lan_local_player_id();
    if (starts(text, "VEXA1 ERR\n")) {
        std::string code = text + 10;
        const std::size_t nl = code.find('\n');
        if (nl != std::string::npos) code.resize(nl);
        if (code == "bad_password") return -2;
        if (code == "version_mismatch") psx_lobby_set_last_error(kOtherBuildText);
        if (code == "game_mismatch") psx_lobby_set_last_error(kOtherGameText);
        return -1;
    }
    if (starts(text, "VEXA3 UPDATE\n")) {
        AeLanLobbyState copy = rec;
        if (ae_np_lan_parse_vexa3_update(text + 13, &copy) != 0) return 1;
        rec = copy;
        *seat = ae_np_lan_find_slot_by_id(rec, me);
        return *seat >= 0 ? 0 : -1;
    }
    if (starts(text, "VEXA2 UPDATE\n")) {
        AeLanLobbyState copy = rec;
        if (ae_np_lan_parse_vexa2_update(text + 13, &copy) != 0) return 1;
        rec = copy;
        *seat = ae_np_lan_find_guest_slot_by_name(rec, my_name());
        if (*seat < 0) {
            const std::string mine = my_name();
            for (int i = 0; i < rec.max_seats && i < kAeLanSeats && *seat < 0; ++i)
                if (i != rec.host_seat && !rec.names[i].empty() && rec.names[i].compare(0, mine.size(), mine) == 0)
                    *seat = i;
        }
        return *seat >= 0 ? 0 : -1;
    }
    if (starts(text, "VEXA1 UPDATE\n")) {
        std::string lines[4];
        const char* p = text + 13;
        for (int i = 0; i < 4; ++i) {
            const char* nl = std::strchr(p, '\n');
            lines[i] = nl ? std::string(p, nl) : std::string(p);
            p = nl ? nl + 1 : p + std::strlen(p);
        }
        rec.max_seats = 2;
        rec.host_seat = std::atoi(lines[2].c_str()) == 1 ? 1 : 0;
        rec.started = std::atoi(lines[3].c_str()) != 0 ? 1 : 0;
        for (int i = 0; i < kAeLanSeats; ++i) {
            rec.names[i].clear();
            rec.ids[i].clear();
        }
        rec.host_name = lines[0];
        rec.guest_name = lines[1];
        rec.names[rec.host_seat] = lines[0];
        rec.names[1 - rec.host_seat] = lines[1];
        if (lines[1] != my_name()) return -1;
        *seat = 1 - rec.host_seat;
        return 0;
    }
    return 1;
}

int join_over_network(const std::string& address, const char* password) {
    AeNpAdapter& a = ae_np_state();
    ae_np_lan_udp_close();
    AeLanLobbyState rec;
    rec.room_name = "Direct";
    rec.game = a.game_name.empty() ? "PSX" : a.game_name;
    rec.address = address;
    rec.password = password ? password : "";
    sockaddr_in to{};
    if (!room_sockaddr(address, &to) || !ae_np_lan_udp_ensure(false, 0)) return -3;
    char buf[640];
    const std::string head = "VEXA3 JOIN\n" + ae_np_lan_field_text(ae_np_lan_local_player_id()) + "\n" +
                             ae_np_lan_field_text(my_name()) + "\n" + ae_np_lan_field_text(rec.password.c_str()) +
                             "\n";
    if (head.size() >= sizeof buf) return -3;
    std::memcpy(buf, head.data(), head.size() + 1);
    int len = int(head.size());
    ae_np_append_lan_bios_join(buf, sizeof buf, &len);
    ae_np_lan_udp_sendto(to, buf);
    const uint64_t until = ae_np_now_ms() + 1000;
    while (ae_np_now_ms() < until) {
        char in[2560];
        sockaddr_in from{};
        socklen_t flen = sizeof from;
        const ssize_t n = recvfrom(g_lan_sock, in, sizeof in - 1, 0, reinterpret_cast<sockaddr*>(&from), &flen);
        // Only the room answers for the room.
        if (n <= 0 || flen < sizeof from || from.sin_addr.s_addr != to.sin_addr.s_addr || from.sin_port != to.sin_port) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        in[n] = '\0';
        int seat = -1;
        const int r = read_join_answer(in, rec, &seat);
        if (r == 1) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        if (r != 0) return r;
        rec.address = address;
        ae_np_lan_sync_legacy_names(rec);
        ae_np_lan_guest_enter(rec, address, seat, now32());
        return 0;
    }
    return -3;
}

}  // namespace

int32_t ae_np_join(void*, const char* room_id, const char* password, char* bind) {
    const char* kDefaultBind = "0.0.0.0:7778";
    std::string bind_text = kDefaultBind;
    if (bind) {
        const char* colon = std::strrchr(bind, ':');
        if (!bind[0] || !colon || !colon[1] || std::strtol(colon + 1, nullptr, 10) == 0)
            ae_np_copy(bind, 64, kDefaultBind);
        bind_text = bind;
    }
    ae_np_refresh_mod_offer();
    const std::string id = room_id ? room_id : "";
    if (id.compare(0, 4, "lan:") != 0) {
        forget_lan_room();
        psx_lobby_set_disc_fp(psx_lobby_disc_fp());
        return psx_lobby_join(id.c_str(), password ? password : "", bind_text.c_str());
    }
    const std::string address = id.substr(4);
    if (address.empty()) return -1;
    if (psx_lobby_in_lobby()) psx_lobby_leave();
    for (int i = 0; i < g_lnch_lan_discovered_count; ++i) {
        const AeLanDiscoveredRoom& r = g_lnch_lan_discovered[i];
        if (address != r.address) continue;
        ae_np_setting_set(kAeNpInputDelay, r.input_delay);
        ae_np_setting_set(kAeNpInputPrediction, r.prediction);
        ae_np_setting_set(kAeNpRollback, r.rollback);
    }
    if (!probe_room(address)) return -3;
    // The JOIN tells the host which BIOS this player can boot; an offer never
    // built would claim OpenBIOS.
    ae_np_refresh_bios_offer(nullptr);
    // Always over the network, also to a room whose file this launcher can
    // read: the host hears of the guest only through its socket, and its
    // START goes only there.
    const int r = join_over_network(address, password);
    if (r != 0) {
        ae_np_lan_udp_close();
        ae_np_lan_guest_forget();
    }
    return r;
}

// Leaving.

int32_t ae_np_leave(void*) {
    if (negotiation_on() && ae_np_lan_mode()) psx_lobby_set_local_match_caps(nullptr);
    if (g_lan_is_host) {
        for (int i = 0; i < kAeLanSeats; ++i)
            if (g_lan_peer_active[i]) ae_np_lan_udp_sendto(g_lan_peer_addr[i], "VEXA1 KICK\n");
        remove_room_file();
        ae_np_lan_host_leave();
    } else if (g_lan_is_guest) {
        const std::string msg = "VEXA3 LEAVE\n" + ae_np_lan_field_text(ae_np_lan_local_player_id()) + "\n";
        ae_np_lan_send_to_host(msg.c_str());
    }
    forget_lan_room();
    ae_np_state().lan_launch = DidezoLauncherCNetplayLaunch{};
    return psx_lobby_leave();
}

int32_t ae_np_in_lobby(void*) {
    if (g_lan_is_host) {
        AeLanLobbyState s;
        return ae_np_read_lan_state(&s) ? 1 : 0;
    }
    if (g_lan_is_guest) return 1;
    return psx_lobby_in_lobby();
}

// Members.

int32_t ae_np_member_count(void*) {
    if (ae_np_lan_mode()) {
        AeLanLobbyState s;
        if (!ae_np_read_lan_state(&s)) return 1;
        const int n = occupied(s);
        return n < 1 ? 1 : n;
    }
    const int n = psx_lobby_member_count();
    if (psx_lobby_in_lobby()) return n < 1 ? 1 : n;
    return n;
}

int32_t ae_np_member_get(void*, int32_t index, DidezoLauncherCNetplayMember* out) {
    if (!out || index < 0) return 0;
    if (ae_np_lan_mode()) {
        AeLanLobbyState s;
        if (!ae_np_read_lan_state(&s)) return 0;
        int seen = 0;
        for (int i = 0; i < s.max_seats && i < kAeLanSeats; ++i) {
            if (s.names[i].empty() || seen++ != index) continue;
            const int mine = g_lan_is_host ? s.host_seat : g_lan_local_seat;
            if (i == mine) {
                ae_np_lan_sync_local_slot_bios();
                ae_np_lan_sync_local_slot_memcard();
            }
            out->slot = i;
            ae_np_copy(out->name, sizeof out->name, s.names[i].c_str());
            out->ready = 1;
            out->is_host = i == s.host_seat ? 1 : 0;
            out->latency_ms = -1;
            out->is_local = i == mine ? 1 : 0;
            const AeLanSlotBios& b = g_lan_seat_bios[i];
            out->bios_offer = b.present ? 1 : 0;
            out->can_scph1001 = b.can_retail ? 1 : 0;
            out->prefers_openbios = b.prefers_open ? 1 : 0;
            const AeLanSlotMemcard& c = g_lan_seat_memcard[i];
            out->memcard_offer = c.present ? 1 : 0;
            out->has_card = c.has_card ? 1 : 0;
            out->shares_card = c.shares ? 1 : 0;
            return 1;
        }
        return 0;
    }
    PsxLobbyMember m{};
    if (!psx_lobby_member_get(index, &m)) return 0;
    out->slot = m.slot;
    ae_np_copy(out->name, sizeof out->name, m.display_name);
    ae_np_copy(out->account_id, sizeof out->account_id, m.account);
    out->ready = m.ready ? 1 : 0;
    const char* host_id = psx_lobby_host_player_id();
    out->is_host = m.player_id[0] && host_id && host_id[0] ? (std::strcmp(m.player_id, host_id) == 0 ? 1 : 0)
                                                           : (m.slot == 0 ? 1 : 0);
    out->latency_ms = psx_lobby_member_latency_ms(m.slot);
    const char* me = psx_lobby_player_id();
    out->is_local = me && me[0] && std::strcmp(m.player_id, me) == 0 ? 1 : 0;
    out->bios_offer = m.bios_offered ? 1 : 0;
    out->can_scph1001 = m.can_scph1001 ? 1 : 0;
    out->prefers_openbios = m.prefer_openbios ? 1 : 0;
    if (psx_lobby_in_lobby()) out->is_spectator = m.spectator ? 1 : 0;
    out->memcard_offer = m.memcard_offered ? 1 : 0;
    out->has_card = m.has_card ? 1 : 0;
    out->shares_card = m.share ? 1 : 0;
    ae_np_copy(out->country, sizeof out->country, m.country);
    return 1;
}

// Moving and kicking.

namespace {
bool online_host() { return !g_lan_is_guest && psx_lobby_in_lobby() && psx_lobby_is_host(); }
}  // namespace

int32_t ae_np_move_member(void*, int32_t from, int32_t to) {
    if (from == to || from < 0 || to < 0) return -1;
    if (g_lan_is_host) return ae_np_lan_swap_seats(from, to) ? 0 : -1;
    return online_host() ? psx_lobby_move_member(from, to) : -1;
}

int32_t ae_np_kick_member(void*, int32_t seat) {
    if (g_lan_is_host) {
        AeLanLobbyState s;
        if (!ae_np_read_lan_state(&s)) return -1;
        if (seat < 0 || seat >= s.max_seats || seat >= kAeLanSeats || seat == s.host_seat || s.names[seat].empty())
            return -1;
        const std::string kicked = s.names[seat];
        s.names[seat].clear();
        s.ids[seat].clear();
        ae_np_lan_seat_offers_clear(seat);
        s.started = 0;
        ae_np_lan_sync_legacy_names(s);
        if (!ae_np_write_lan_state(s)) return -1;
        if (g_lan_peer_active[seat]) {
            ae_np_lan_udp_sendto(g_lan_peer_addr[seat], "VEXA1 KICK\n");
            ae_np_lan_peer_set(seat, 0, sockaddr_in{});
        }
        ae_np_lan_send_update_to_peers(s);
        if (!kicked.empty()) {
            char line[224];
            std::snprintf(line, sizeof line, "%s was kicked.", kicked.c_str());
            ae_np_lan_chat_push("", "", line, 1);
            ae_np_lan_send_chat_to_peers("", "", line);
        }
        return 0;
    }
    if (g_lan_is_guest || !online_host()) return -1;
    return psx_lobby_kick(seat);
}

// Seat moves and swaps.

int32_t ae_np_seat_move_self(void*, int32_t seat) {
    if (g_lan_is_host) {
        AeLanLobbyState s;
        if (!ae_np_read_lan_state(&s) || seat < 0 || seat >= s.max_seats || seat == s.host_seat ||
            !s.names[seat].empty())
            return -1;
        return ae_np_lan_swap_seats(s.host_seat, seat) ? 0 : -1;
    }
    if (g_lan_is_guest) {
        const std::string msg = "VEXA5 SEATMOVE\n" + ae_np_lan_field_text(ae_np_lan_local_player_id()) + "\n" +
                                std::to_string(seat) + "\n";
        return ae_np_lan_send_to_host(msg.c_str()) ? 0 : -1;
    }
    return psx_lobby_seat_move_self(seat);
}

int32_t ae_np_seat_swap_request(void*, int32_t seat) {
    if (g_lan_is_host) {
        AeLanLobbyState s;
        if (!ae_np_read_lan_state(&s) || seat < 0 || seat >= s.max_seats || seat > 7 || seat == s.host_seat ||
            s.names[seat].empty() || !g_lan_peer_active[seat] || g_lan_swap_outgoing == 1)
            return -1;
        return ae_np_lan_host_request_seat(seat) ? 0 : -1;
    }
    if (g_lan_is_guest) {
        if (g_lan_swap_outgoing == 1) return -1;
        const std::string msg = "VEXA5 SEATMOVE\n" + ae_np_lan_field_text(ae_np_lan_local_player_id()) + "\n" +
                                std::to_string(seat) + "\n";
        if (!ae_np_lan_send_to_host(msg.c_str())) return -1;
        ae_np_lan_swap_outgoing_set(kAeLanSwapPending);
        return 0;
    }
    return psx_lobby_seat_swap_request(seat);
}

int32_t ae_np_seat_swap_incoming(void*, char* name, size_t size, int32_t* seat) {
    if (ae_np_lan_mode()) {
        if (!g_lan_swap_incoming.pending) return 0;
        if (name && size) ae_np_copy(name, size, g_lan_swap_incoming.asker_name);
        if (seat) *seat = g_lan_swap_incoming.asker_seat;
        return 1;
    }
    int s = -1;
    const int r = psx_lobby_seat_swap_incoming(name, size, &s);
    if (seat) *seat = s;
    return r;
}

int32_t ae_np_seat_swap_respond(void*, int32_t accept) {
    if (ae_np_lan_mode()) {
        if (!g_lan_swap_incoming.pending) return -1;
        const AeLanSwapIncoming ask = g_lan_swap_incoming;
        ae_np_lan_swap_incoming_clear();
        if (g_lan_is_host) {
            ae_np_lan_host_seat_answer(ae_np_lan_local_player_id(), ask.asker_id, accept ? 1 : 0);
            return 0;
        }
        const std::string msg = "VEXA5 SWAPANS\n" + ae_np_lan_field_text(ae_np_lan_local_player_id()) + "\n" +
                                ae_np_lan_field_text(ask.asker_id) + "\n" + (accept ? "1" : "0") + "\n";
        return ae_np_lan_send_to_host(msg.c_str()) ? 0 : -1;
    }
    return psx_lobby_seat_swap_respond(accept);
}

int32_t ae_np_seat_swap_outgoing(void*) {
    return ae_np_lan_mode() ? g_lan_swap_outgoing : psx_lobby_seat_swap_outgoing();
}

void ae_np_seat_swap_clear(void*) {
    if (!ae_np_lan_mode()) {
        psx_lobby_seat_swap_clear();
        return;
    }
    if (g_lan_swap_outgoing != kAeLanSwapPending) ae_np_lan_swap_outgoing_set(kAeLanSwapNone);
}

// Room chat.

int32_t ae_np_chat_send(void*, const char* text) {
    chat_scope_check();
    char clean[256];
    if (!ae_np_clean_chat(text, clean)) return -1;
    if (g_lan_is_host) {
        AeLanLobbyState s;
        if (!ae_np_read_lan_state(&s)) return -1;
        const bool named = s.host_seat >= 0 && s.host_seat < kAeLanSeats && !s.names[s.host_seat].empty();
        const std::string author = named ? s.names[s.host_seat] : std::string(my_name());
        const char* id = ae_np_lan_local_player_id();
        ae_np_lan_chat_push(id, author.c_str(), clean, 0);
        ae_np_lan_send_chat_to_peers(id, author.c_str(), clean);
        return 0;
    }
    if (g_lan_is_guest) {
        const std::string msg = "VEXA5 CHATREQ\n" + ae_np_lan_field_text(ae_np_lan_local_player_id()) + "\n" +
                                ae_np_lan_field_text(clean) + "\n";
        ae_np_lan_send_to_host(msg.c_str());
        return 0;
    }
    return psx_lobby_send_chat(clean);
}

int32_t ae_np_chat_count(void*) {
    chat_scope_check();
    if (!ae_np_lan_mode()) return psx_lobby_chat_count();
    chat_window_update();
    return ae_np_state().chat_count;
}

int32_t ae_np_chat_get(void*, int32_t index, DidezoLauncherCNetplayChatMessage* out) {
    chat_scope_check();
    if (!out) return 0;
    *out = DidezoLauncherCNetplayChatMessage{};
    if (!ae_np_lan_mode()) {
        PsxLobbyChatMessage m{};
        if (!psx_lobby_chat_get(index, &m)) return 0;
        ae_np_copy(out->name, sizeof out->name, m.from_name);
        ae_np_copy(out->message_id, sizeof out->message_id, m.mid);
        ae_np_copy(out->account_id, sizeof out->account_id, m.from_account);
        ae_np_copy(out->text, sizeof out->text, m.text);
        out->self = m.own ? 1 : 0;
        out->system = m.system ? 1 : 0;
        out->serial = uint32_t(m.seq);
        return 1;
    }
    chat_window_update();
    const AeNpAdapter& a = ae_np_state();
    if (index < 0 || index >= a.chat_count) return 0;
    const AeLanChatEntry& e = g_lnch_lan_chat.entries[(a.chat_start + index) % kAeLanChatRing];
    ae_np_copy(out->name, sizeof out->name, e.name);
    ae_np_copy(out->text, sizeof out->text, e.text);
    out->self = std::strcmp(e.player_id, ae_np_lan_local_player_id()) == 0 ? 1 : 0;
    out->system = e.announcement ? 1 : 0;
    out->serial = uint32_t(index) + a.chat_first_seq;
    return 1;
}

// The relay status text.

namespace {

const char* ice_word(const rnet_host_ice_seat& e) {
    return e.state == 4 ? "connected" : e.state == 5 ? "failed" : "connecting";
}

int ice_text(const rnet_host_ice_report& ice, bool host, char* out, std::size_t size) {
    if (!host && ice.role == 2) {
        if (ice.seat_count <= 0) {
            ae_np_copy(out, size, "Connecting to the host...");
            return 1;
        }
        const rnet_host_ice_seat& e = ice.seats[0];
        if (e.state == 5) {
            ae_np_copy(out, size,
                       "Connection to the host failed. Check that your firewall allows the game, then rejoin.");
            return 1;
        }
        char word[40];
        if (e.state == 4 && e.detail[0])
            std::snprintf(word, sizeof word, "connected (%s)", e.detail);
        else
            ae_np_copy(word, sizeof word, ice_word(e));
        std::snprintf(out, size, "Connection to the host: %s.", word);
        return 1;
    }
    if (ice.seat_count <= 0) {
        ae_np_copy(out, size, "Waiting for guests to connect through you...");
        return 1;
    }
    std::string text;
    int shown = 0;
    for (int i = 0; i < ice.seat_count && i < 8; ++i) {
        char line[64];
        std::snprintf(line, sizeof line, "%sSeat %d: %s", shown ? "\n" : "", ice.seats[i].seat + 1,
                      ice_word(ice.seats[i]));
        if (text.size() + std::strlen(line) + 1 > size) break;
        text += line;
        ++shown;
    }
    if (ice.connected < ice.seat_count)
        text += "\nPlay starts once every seat is connected. A seat that stays on failed can't reach you; check "
                "its firewall.";
    ae_np_copy(out, size, text.c_str());
    return 1;
}

}  // namespace

int ae_np_relay_status_text(const rnet_host_ice_report* ice, const rnet_host_relay_report* relay, bool is_host,
                            const PsxLobbyMatchCaps* caps, char* out, std::size_t size) {
    if (!out || size == 0) return 0;
    out[0] = '\0';
    if (ice && ice->role != 0) return ice_text(*ice, is_host, out, size);
    if (caps && caps->valid && caps->relay_host && caps->relay_via_ice) return 0;
    if (!relay || relay->mode == 0) return 0;
    const rnet_host_port_report& port = relay->host_port;
    if (relay->mode == 2) {
        if (relay->probe_running || !relay->path[0]) {
            std::snprintf(out, size, "The host carries the match. Checking you can reach %s...",
                          relay->probe_target[0] ? relay->probe_target : "the host");
        } else if (std::strcmp(relay->path, "direct") == 0) {
            std::snprintf(out, size, "The host carries the match; you reach it directly (%s).", relay->probe_target);
        } else {
            std::snprintf(out, size,
                          "The host's port did not answer (%s): the lobby server will relay this match. Retrying.",
                          relay->probe_target);
        }
        return 1;
    }
    if (relay->mode != 1) return 0;
    if (!port.done) {
        std::snprintf(out, size, "You carry the match. Opening UDP port %u (%s)...", unsigned(port.port),
                      port.method[0] ? port.method : "starting");
        return 1;
    }
    if (!port.endpoint[0]) {
        ae_np_copy(out, size, port.message);
        return 1;
    }
    int guests = 0, reach = 0;
    const char* host_id = psx_lobby_host_player_id();
    const int n = psx_lobby_member_count();
    for (int i = 0; i < n; ++i) {
        PsxLobbyMember m{};
        if (!psx_lobby_member_get(i, &m) || m.spectator) continue;
        if (host_id && host_id[0] && std::strcmp(m.player_id, host_id) == 0) continue;
        ++guests;
        if (std::strcmp(m.path, "direct") == 0 && m.path_fresh) ++reach;
    }
    std::snprintf(out, size, "You carry the match at %s (%s). Guests who can reach you: %d of %d%s", port.endpoint,
                  port.method, reach, guests,
                  reach < guests ? ". Any guest who cannot sends the match through the lobby server's relay." : ".");
    return 1;
}

int32_t ae_np_relay_status(void*, char* out, size_t size) {
    if (!out || size == 0) return 0;
    out[0] = '\0';
    if (ae_np_lan_mode() || !psx_lobby_in_lobby()) return 0;
    rnet_host_ice_report ice{};
    rnet_host_relay_report relay{};
    const bool have_ice = psx_lobby_host_ice_status(&ice) != 0;
    const bool have_relay = psx_lobby_host_relay_status(&relay) != 0;
    return ae_np_relay_status_text(have_ice ? &ice : nullptr, have_relay ? &relay : nullptr,
                                   psx_lobby_is_host() != 0, psx_lobby_match_caps(), out, size);
}

// Addresses.

int32_t ae_np_local_ip(void*, char* out, size_t size) {
    std::vector<DidezoLauncherCNetplayLocalAddress> list;
    ae_np_collect_local_addresses(&list);
    if (list.empty()) {
        ae_np_copy(out, size, "Unavailable");
        return 0;
    }
    ae_np_copy(out, size, list[0].address);
    return 1;
}

int32_t ae_np_local_address_get(void*, int32_t index, DidezoLauncherCNetplayLocalAddress* out) {
    if (!out) return 0;
    *out = DidezoLauncherCNetplayLocalAddress{};
    std::vector<DidezoLauncherCNetplayLocalAddress> list;
    ae_np_collect_local_addresses(&list);
    if (index < 0 || std::size_t(index) >= list.size()) return 0;
    *out = list[std::size_t(index)];
    return out->address[0] ? 1 : 0;
}

int ae_np_parse_echo_reply(const char* reply, char* out, std::size_t size) {
    if (!reply || !out || size == 0) return 0;
    out[0] = '\0';
    const char* body = std::strstr(reply, "\r\n\r\n");
    const char* p = body ? body + 4 : reply;
    while (*p && !(*p >= '0' && *p <= '9') && *p != '.') ++p;
    char addr[64];
    std::size_t n = 0;
    while (*p && ((*p >= '0' && *p <= '9') || *p == '.') && n < 63) addr[n++] = *p++;
    addr[n] = '\0';
    if (n == 0) return 0;
    ae_np_copy(out, size, addr);
    return 1;
}

int32_t ae_np_external_ip(void*, char* out, size_t size) {
    if (!out || size == 0) return 0;
    out[0] = '\0';
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    if (getaddrinfo(s_echo_host.c_str(), s_echo_port.c_str(), &hints, &res) != 0 || !res) return 0;
    int result = 0;
    const int s = socket(res->ai_family, res->ai_socktype, res->ai_protocol);
    if (s >= 0) {
        timeval tv{3, 0};
        setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        if (connect(s, res->ai_addr, res->ai_addrlen) == 0) {
            const std::string req = "GET / HTTP/1.1\r\nHost: " + s_echo_host +
                                    "\r\nUser-Agent: kestrix-netplay/1.0\r\nConnection: close\r\n\r\n";
            if (send(s, req.data(), req.size(), MSG_NOSIGNAL) == ssize_t(req.size())) {
                char reply[1024];
                const ssize_t n = recv(s, reply, sizeof reply - 1, 0);
                if (n > 0) {
                    reply[n] = '\0';
                    result = ae_np_parse_echo_reply(reply, out, size);
                }
            }
        }
        close(s);
    }
    freeaddrinfo(res);
    return result;
}

void ae_np_test_set_echo_host(const char* host, const char* port) {
    s_echo_host = host ? host : "api.ipify.org";
    s_echo_port = port ? port : "80";
}

std::string ae_np_current_room_name() {
    if (ae_np_lan_mode()) {
        AeLanLobbyState s;
        return ae_np_read_lan_state(&s) ? s.room_name : std::string();
    }
    const PsxLobbyJoinInfo* j = psx_lobby_join_info();
    if (!psx_lobby_in_lobby() || !j) return {};
    for (int i = 0; i < psx_lobby_list_count(); ++i) {
        PsxLobbyListEntry e{};
        if (psx_lobby_list_get(i, &e) && std::strcmp(e.lobby_id, j->lobby_id) == 0) return e.name;
    }
    return {};
}
