// The lobby client's requests: each one JSON object in one text frame, its
// keys in a fixed order, every string escaped into its field. Main thread.
#include <cstdio>
#include <cstring>

#include "base/log.h"
#include "net/lobby/lobby_internal.h"
#include "net/lobby/lobby_json.h"
#include "exec/abi/psx_mod_netplay.h"
#include "net/lobby/match_caps.h"
#include "net/start_policy.h"
#include "net/transport/account/rnet_account.h"
#include "net/transport/account/rnet_chat_filter.h"
#include "net/transport/rnet_host_ice.h"

int g_allow_spectators_pref = 0;

namespace {

using psx_lobby_json::escape;

// Requests are formatted here; one request is built at a time.
char s_msg[kLobbyMaxText + 2];

bool connected() { return g_lc.connected && g_lc.sock >= 0; }
const char* tf(int v) { return v ? "true" : "false"; }

// Queues a formatted request (its snprintf result in `n`) and flushes.
int send_formatted(int n) {
    if (n < 0 || std::size_t(n) > kLobbyMaxText) return -1;
    if (queue_send(s_msg) != 0) return -1;
    flush_pending();
    return 0;
}

int slot_base() { return g_lc.join.spectator_slot_base > 0 ? g_lc.join.spectator_slot_base : 64; }

// The version create and join send: the profile's, else the argument, else
// the stored one.
const char* request_version(const char* arg) {
    if (psx_mod_netplay_profile()) return psx_lobby_game_version();
    if (arg && arg[0]) return arg;
    return psx_lobby_game_version();
}

}  // namespace

int queue_hello() {
    char name[136], game[136], session[2048];
    escape(g_lc.display_name, name, sizeof name);
    escape(g_lc.game_name, game, sizeof game);
    // The session token travels only where nobody between can read it.
    const char* token = rnet_account_session();
    const bool with_token = token && token[0] && lobby_link_private();
    if (with_token) escape(token, session, sizeof session);
    char buf[2432];
    const int n = with_token ? std::snprintf(buf, sizeof buf,
                                             "{\"op\":\"hello\",\"display_name\":\"%s\",\"game_name\":\"%s\","
                                             "\"session\":\"%s\"}",
                                             name, game, session)
                             : std::snprintf(buf, sizeof buf, "{\"op\":\"hello\",\"display_name\":\"%s\",\"game_name\":\"%s\"}",
                                             name, game);
    if (n < 0 || std::size_t(n) >= sizeof buf || queue_send(buf) != 0) return -1;
    flush_pending();
    return 0;
}

int queue_list_request() {
    const char* version = psx_lobby_game_version();
    char game[136], ver[136];
    escape(g_lc.game_name, game, sizeof game);
    escape(version[0] ? version : "dev", ver, sizeof ver);
    char buf[512];
    if (ver[0] && std::strcmp(ver, "dev") != 0)
        std::snprintf(buf, sizeof buf, "{\"op\":\"list\",\"game_name\":\"%s\",\"game_version\":\"%s\"}", game, ver);
    else if (game[0])
        std::snprintf(buf, sizeof buf, "{\"op\":\"list\",\"game_name\":\"%s\"}", game);
    else
        std::snprintf(buf, sizeof buf, "{\"op\":\"list\"}");
    return queue_send(buf);
}

int psx_lobby_request_list() {
    g_list_refresh_requested = 1;
    const int r = queue_list_request();
    flush_pending();
    return r;
}

int psx_lobby_create(const char* name, const char* game_name, const char* game_version, const char* password,
                     const char* host_bind, const PsxLobbyMatchCaps* caps) {
    if (!connected()) return -1;
    const char* game = game_name && game_name[0] ? game_name : g_lc.game_name[0] ? g_lc.game_name : "Game";
    char version[64];
    std::snprintf(version, sizeof version, "%s", request_version(game_version));
    if (game_name && game_name[0]) psx_lobby_set_game_identity(game_name, game_version && game_version[0] ? version : nullptr);
    std::snprintf(g_lc.bind_endpoint, sizeof g_lc.bind_endpoint, "%s", host_bind && host_bind[0] ? host_bind : "0.0.0.0:7777");
    g_lc.join.last_error[0] = 0;
    g_lc.need_mods_count = 0;
    const bool with_caps = caps && caps->valid;
    static char member[kMatchCapsMemberSize];
    member[0] = 0;
    if (with_caps && !append_match_caps_json(member, sizeof member, caps)) return -1;
    char e_name[264], e_game[136], e_ver[136], e_pass[264], e_bind[136], e_disp[136], e_fp[152];
    escape(name && name[0] ? name : "Lobby", e_name, sizeof e_name);
    escape(game, e_game, sizeof e_game);
    escape(version, e_ver, sizeof e_ver);
    escape(password ? password : "", e_pass, sizeof e_pass);
    escape(g_lc.bind_endpoint, e_bind, sizeof e_bind);
    escape(g_lc.display_name[0] ? g_lc.display_name : "Host", e_disp, sizeof e_disp);
    escape(g_lc.disc_fp, e_fp, sizeof e_fp);
    const int n = std::snprintf(s_msg, sizeof s_msg,
                                "{\"op\":\"create\",\"name\":\"%s\",\"game_name\":\"%s\",\"game_version\":\"%s\","
                                "\"password\":\"%s\",\"max_slots\":%d,\"allow_spectators\":%s,\"host_bind\":\"%s\","
                                "\"display_name\":\"%s\",\"disc_fp\":\"%s\"%s}",
                                e_name, e_game, e_ver, e_pass, psx_lobby_max_slots(), tf(g_allow_spectators_pref), e_bind,
                                e_disp, e_fp, member);
    if (n < 0 || std::size_t(n) > kLobbyMaxText || queue_send(s_msg) != 0) return -1;
    if (with_caps) psx_lobby_set_local_match_caps(caps);
    flush_pending();
    return 0;
}

int psx_lobby_join(const char* lobby_id, const char* password, const char* guest_bind) {
    if (!connected() || !lobby_id) return -1;
    char version[64];
    std::snprintf(version, sizeof version, "%s", request_version(nullptr));
    std::snprintf(g_lc.bind_endpoint, sizeof g_lc.bind_endpoint, "%s", guest_bind && guest_bind[0] ? guest_bind : "0.0.0.0:7778");
    g_lc.join.last_error[0] = 0;
    g_lc.need_mods_count = 0;
    static char offer[8911 + 1];
    offer[0] = 0;
    if (g_lc.mod_offer.enabled) {
        if (g_lc.mod_offer.count < 0) return -1;
        if (g_lc.mod_offer.count >= 1) {
            static char pkgs[kModPkgArraySize];
            if (!append_mod_pkg_array(pkgs, sizeof pkgs, g_lc.mod_offer.pkgs, g_lc.mod_offer.count)) return -1;
            const int m = std::snprintf(offer, sizeof offer, ",\"mod_offer\":{\"pkgs\":%s}", pkgs);
            if (m < 0 || m > 8910) return -1;
        }
    }
    char e_id[88], e_pass[264], e_bind[136], e_disp[136], e_game[136], e_ver[136], e_fp[152];
    escape(lobby_id, e_id, sizeof e_id);
    escape(password ? password : "", e_pass, sizeof e_pass);
    escape(g_lc.bind_endpoint, e_bind, sizeof e_bind);
    escape(g_lc.display_name[0] ? g_lc.display_name : "Guest", e_disp, sizeof e_disp);
    escape(g_lc.game_name, e_game, sizeof e_game);
    escape(version, e_ver, sizeof e_ver);
    escape(g_lc.disc_fp, e_fp, sizeof e_fp);
    return send_formatted(std::snprintf(s_msg, sizeof s_msg,
                                        "{\"op\":\"join\",\"lobby_id\":\"%s\",\"password\":\"%s\",\"guest_bind\":\"%s\","
                                        "\"display_name\":\"%s\",\"game_name\":\"%s\",\"game_version\":\"%s\","
                                        "\"disc_fp\":\"%s\"%s}",
                                        e_id, e_pass, e_bind, e_disp, e_game, e_ver, e_fp, offer));
}

void lobby_clear_room_state() {
    g_lc.in_match = 0;
    lobby_probes_close();
    lobby_advertise_clear();
    g_lc.in_lobby = 0;
    g_lc.is_host = 0;
    g_lc.host_player_id[0] = 0;
    std::memset(g_lc.members, 0, sizeof g_lc.members);
    g_lc.member_count = 0;
    g_lc.local_ready = 0;
    g_lc.all_ready = 0;
    g_lc.launch_pending = 0;
    psx_lobby_set_local_match_caps(nullptr);
    psx_lobby_clear_signals();
    g_lc.sig_accept = 0;
    lobby_rtt_reset();
}

int psx_lobby_leave() {
    lobby_host_relay_leave();
    ice_launch_discard();
    const int r = queue_send("{\"op\":\"leave\"}");
    flush_pending();
    lobby_clear_room_state();
    return r;
}

int psx_lobby_seat_valid(int slot) {
    const int base = slot_base();
    return (slot >= 0 && slot < kPsxLobbySeats) || (slot >= base && slot < base + kPsxLobbySpectatorPlaces) ? 1 : 0;
}
int psx_lobby_spectator_slot(int index) {
    return index >= 0 && index < kPsxLobbySpectatorPlaces ? slot_base() + index : -1;
}
int psx_lobby_spectator_slot_base() { return slot_base(); }

int psx_lobby_kick(int slot) {
    if (!connected() || !g_lc.in_lobby || !g_lc.is_host || !psx_lobby_seat_valid(slot)) return -1;
    return send_formatted(std::snprintf(s_msg, sizeof s_msg, "{\"op\":\"kick\",\"slot\":%d}", slot));
}

int psx_lobby_move_member(int from_slot, int to_slot) {
    if (!connected() || !g_lc.in_lobby || !g_lc.is_host) return -1;
    if (from_slot < 0 || to_slot < 0 || from_slot == to_slot || !psx_lobby_seat_valid(from_slot) ||
        !psx_lobby_seat_valid(to_slot))
        return -1;
    return send_formatted(
        std::snprintf(s_msg, sizeof s_msg, "{\"op\":\"move\",\"from_slot\":%d,\"to_slot\":%d}", from_slot, to_slot));
}

int psx_lobby_set_match_caps(const PsxLobbyMatchCaps* caps) {
    if (!connected() || !g_lc.in_lobby || !g_lc.is_host || !caps || !caps->valid) return -1;
    static char member[kMatchCapsMemberSize];
    if (!append_match_caps_json(member, sizeof member, caps)) return -1;
    if (send_formatted(std::snprintf(s_msg, sizeof s_msg, "{\"op\":\"set_match_caps\"%s}", member)) != 0) return -1;
    psx_lobby_set_local_match_caps(caps);
    return 0;
}

int psx_lobby_seat_move_self(int to_slot) {
    if (!connected() || !g_lc.in_lobby || !psx_lobby_seat_valid(to_slot)) return -1;
    return send_formatted(std::snprintf(s_msg, sizeof s_msg, "{\"op\":\"seat_move\",\"to_slot\":%d}", to_slot));
}

int psx_lobby_seat_swap_request(int target_slot) {
    if (!connected() || !g_lc.in_lobby || !psx_lobby_seat_valid(target_slot) || g_lc.swap_outgoing == 1) return -1;
    if (send_formatted(std::snprintf(s_msg, sizeof s_msg, "{\"op\":\"seat_swap_request\",\"target_slot\":%d}",
                                     target_slot)) != 0)
        return -1;
    g_lc.swap_outgoing = 1;
    return 0;
}

int psx_lobby_seat_swap_respond(int accept) {
    if (!g_lc.swap_incoming) return -1;
    g_lc.swap_incoming = 0;
    if (!connected() || !g_lc.in_lobby) return -1;
    char asker[88];
    escape(g_lc.swap_asker_id, asker, sizeof asker);
    return send_formatted(std::snprintf(s_msg, sizeof s_msg,
                                        "{\"op\":\"seat_swap_answer\",\"accept\":%s,\"asker_player_id\":\"%s\"}",
                                        tf(accept), asker));
}

void psx_lobby_seat_swap_clear() {
    if (g_lc.swap_outgoing != 1) g_lc.swap_outgoing = 0;
}

int psx_lobby_send_chat(const char* text) {
    if (!text || !text[0] || !connected() || !g_lc.in_lobby) return -1;
    char e_text[520];
    escape(text, e_text, sizeof e_text);
    const int n = std::snprintf(s_msg, sizeof s_msg, "{\"op\":\"chat\",\"text\":\"%s\"}", e_text);
    return n >= 576 ? -1 : send_formatted(n);
}

int psx_lobby_send_server_chat(const char* text) {
    if (!text || !text[0] || !connected()) return -1;
    char e_game[136], e_text[520];
    escape(g_lc.game_name, e_game, sizeof e_game);
    escape(text, e_text, sizeof e_text);
    const int n =
        std::snprintf(s_msg, sizeof s_msg, "{\"op\":\"server_chat\",\"game_name\":\"%s\",\"text\":\"%s\"}", e_game, e_text);
    return n >= 768 ? -1 : send_formatted(n);
}

int psx_lobby_report_chat(const char* const* mids, int count, const char* reason, const char* note) {
    if (!connected()) return -1;
    const rnet_chat_report_context context{g_lc.game_name, psx_lobby_game_version(), "psx", g_lc.url_host,
                                           g_lc.in_lobby ? g_lc.join.lobby_id : "",
                                           g_lc.in_lobby ? "lobby" : "server"};
    char buf[2048];
    const int n = rnet_chat_report_build(buf, sizeof buf, mids, count, reason, note, &context);
    if (n <= 0 || queue_send(buf) != 0) return -1;
    flush_pending();
    return 0;
}

int psx_lobby_ready_message(int ready, char* buf, std::size_t size) {
    if (!buf || size == 0) return -1;
    char card[128] = "";
    const PsxLobbyMemcardOffer& m = g_lc.memcard_offer;
    if (m.offered)
        std::snprintf(card, sizeof card, ",\"memcard_offer\":{\"v\":1,\"has_card\":%s,\"share\":%s}", tf(m.has_card),
                      tf(m.share));
    const PsxLobbyBiosOffer& b = g_lc.bios_offer;
    int n;
    if (b.offered) {
        char crc[16] = "";
        if (b.can_scph1001 && b.retail_crc) netplay_bios_format_crc(b.retail_crc, crc, sizeof crc);
        n = std::snprintf(buf, size,
                          "{\"op\":\"set_ready\",\"ready\":%s,\"bios_offer\":{\"v\":1,\"prefer\":\"%s\","
                          "\"can_openbios\":%s,\"can_scph1001\":%s,\"retail_crc\":\"%s\"}%s}",
                          tf(ready), b.prefer_openbios ? "openbios" : "scph1001", tf(b.can_openbios),
                          tf(b.can_scph1001), crc, card);
    } else {
        n = std::snprintf(buf, size, "{\"op\":\"set_ready\",\"ready\":%s%s}", tf(ready), card);
    }
    if (n < 0 || std::size_t(n) >= size) {
        buf[0] = 0;
        return -1;
    }
    return 0;
}

int psx_lobby_set_ready(int ready) {
    if (!connected() || !g_lc.in_lobby) return -1;
    char buf[512];
    if (psx_lobby_ready_message(ready, buf, sizeof buf) != 0 || queue_send(buf) != 0) return -1;
    flush_pending();
    return 0;
}

int psx_lobby_settle_session_bios(char* token, std::size_t token_size, uint32_t* crc, char* why,
                                  std::size_t why_size) {
    if (!token || token_size < 9) return -1;
    token[0] = 0;
    if (crc) *crc = 0;
    if (why && why_size) why[0] = 0;
    NetplayBiosSettleItem items[kPsxLobbyMaxMembers + 1];
    int count = 0;
    const bool local_offer = g_lc.bios_offer.offered != 0;
    for (int i = 0; i < g_lc.member_count && count < kPsxLobbyMaxMembers; i++) {
        const PsxLobbyMember& m = g_lc.members[i];
        if (!m.player_id[0] && !m.display_name[0]) continue;
        if (local_offer && g_lc.player_id[0] && std::strcmp(m.player_id, g_lc.player_id) == 0) continue;
        items[count++] = {m.bios_offered, m.can_openbios, m.can_scph1001, m.prefer_openbios, m.retail_crc,
                          g_lc.host_player_id[0] && std::strcmp(m.player_id, g_lc.host_player_id) == 0 ? 1 : 0};
    }
    if (local_offer) {
        const PsxLobbyBiosOffer& b = g_lc.bios_offer;
        items[count++] = {1, b.can_openbios, b.can_scph1001, b.prefer_openbios, b.retail_crc, g_lc.is_host ? 1 : 0};
    }
    uint64_t detail = 0;
    const uint64_t result = netplay_bios_settle(items, count, &detail);
    const uint32_t kind = uint32_t(result);
    if (kind == kNetplayBiosRefused) {
        if (why && why_size) netplay_bios_describe_refusal(result, detail, items, count, why, why_size);
        return 1;
    }
    std::snprintf(token, token_size, "%s", netplay_bios_token(kind));
    if (crc) *crc = uint32_t(result >> 32);
    return 0;
}

int psx_lobby_start_message(const PsxLobbyMatchCaps* caps, char* buf, std::size_t size) {
    if (!buf || size == 0) return -1;
    buf[0] = 0;
    static char member[kMatchCapsMemberSize];
    member[0] = 0;
    if (caps && caps->valid && !append_match_caps_json(member, sizeof member, caps)) return -1;
    const int n = std::snprintf(buf, size, "{\"op\":\"start\"%s}", member);
    if (n < 0 || std::size_t(n) >= size) {
        buf[0] = 0;
        return -1;
    }
    return 0;
}

int psx_lobby_request_start(const PsxLobbyMatchCaps* caps) {
    if (!connected() || !g_lc.in_lobby || !g_lc.is_host) return -1;
    static PsxLobbyMatchCaps copy;
    const bool with_caps = caps && caps->valid;
    if (with_caps) {
        copy = *caps;
        if (!copy.session_bios[0]) {
            char why[256];
            if (psx_lobby_settle_session_bios(copy.session_bios, sizeof copy.session_bios, &copy.session_bios_crc, why,
                                              sizeof why) != 0) {
                psx_lobby_set_last_error(why);
                return -1;
            }
        }
        copy.relay_via_ice = copy.relay_host && psx_lobby_relay_via_ice_pref() && rnet_host_ice_available() ? 1 : 0;
    }
    char buf[9647];
    if (psx_lobby_start_message(with_caps ? &copy : nullptr, buf, sizeof buf) != 0) return -1;
    if (queue_send(buf) != 0) return -1;
    if (with_caps) psx_lobby_set_local_match_caps(&copy);
    flush_pending();
    return 0;
}

int psx_lobby_set_blocks(const char* list) {
    if (!g_lc.connected) return -1;
    static char accounts[10496];
    static char msg[10560];
    std::size_t n = 0;
    accounts[0] = 0;
    const char* p = list ? list : "";
    while (*p) {
        const char* end = std::strchr(p, ';');
        const std::size_t len = end ? std::size_t(end - p) : std::strlen(p);
        // Account ids are plain tokens; a piece that would need escaping is not one.
        bool plain = len >= 1 && len <= 39;
        for (std::size_t i = 0; plain && i < len; i++)
            plain = static_cast<unsigned char>(p[i]) >= 0x20 && p[i] != '"' && p[i] != '\\';
        if (plain && n + len + 8 < sizeof accounts) {
            n += std::size_t(std::snprintf(accounts + n, sizeof accounts - n, "%s\"%.*s\"", n ? "," : "", int(len), p));
        }
        p += len;
        if (*p == ';') p++;
    }
    const int m = std::snprintf(msg, sizeof msg, "{\"op\":\"set_blocks\",\"accounts\":[%s]}", accounts);
    if (m < 0 || std::size_t(m) >= sizeof msg || queue_send(msg) != 0) return -1;
    flush_pending();
    return 0;
}

void psx_lobby_set_bios_offer(const PsxLobbyBiosOffer* offer) {
    g_lc.bios_offer = offer ? *offer : PsxLobbyBiosOffer{};
    if (g_lc.bios_offer.offered && !g_lc.bios_offer.can_openbios) g_lc.bios_offer.can_openbios = 1;
}
const PsxLobbyBiosOffer* psx_lobby_bios_offer() { return &g_lc.bios_offer; }
void psx_lobby_set_memcard_offer(const PsxLobbyMemcardOffer* offer) {
    g_lc.memcard_offer = offer ? *offer : PsxLobbyMemcardOffer{};
}
const PsxLobbyMemcardOffer* psx_lobby_memcard_offer() { return &g_lc.memcard_offer; }
void psx_lobby_set_mod_offer(const PsxLobbyModOffer* offer) {
    g_lc.mod_offer = offer ? *offer : PsxLobbyModOffer{};
    if (g_lc.mod_offer.count < 0) g_lc.mod_offer.count = 0;
    if (g_lc.mod_offer.count > kPsxLobbyMaxMods) g_lc.mod_offer.count = kPsxLobbyMaxMods;
}
const PsxLobbyModOffer* psx_lobby_mod_offer() { return &g_lc.mod_offer; }
void psx_lobby_set_allow_spectators(int allow) { g_allow_spectators_pref = allow ? 1 : 0; }
int psx_lobby_allow_spectators_pref() { return g_allow_spectators_pref; }
