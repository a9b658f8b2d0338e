// The match's launch around the adapter: the session BIOS every peer boots,
// the ICE hub test and leaving an automatch room after its match.
// Launcher thread, or the main thread between matches.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "exec/abi/psx_mod_netplay.h"
#include "launcher/launcher_c_api.h"
#include "launcher/lobby.h"
#include "launcher/netplay_adapter.h"
#include "launcher/netplay_adapter_internal.h"
#include "mods/title_mod_settings.h"
#include "net/netplay_services.h"
#include "net/lobby/match_caps.h"
#include "net/start_policy.h"
#include "base/env_switches.h"

namespace {
std::string g_bios_token;
uint32_t g_bios_crc = 0;
}  // namespace

void ae_np_set_session_bios_token(const std::string& token, uint32_t crc) {
    g_bios_token.clear();
    g_bios_crc = 0;
    // Only the two tokens every peer can name the same image by.
    if (token != "openbios" && token != "scph1001") return;
    g_bios_token = token;
    if (token == "scph1001") g_bios_crc = crc;
}
const std::string& ae_np_session_bios_token() { return g_bios_token; }
uint32_t ae_np_session_bios_crc() { return g_bios_crc; }

void ae_np_store_settled_bios(const char* path_word, const char* token, uint32_t crc) {
    const std::string settled = token && token[0] ? token : "openbios";
    ae_np_set_session_bios_token(settled, crc);
    if (g_bios_token == "scph1001" && g_bios_crc != 0) {
        char model[96] = "";
        netplay_bios_describe_crc(g_bios_crc, model, sizeof model);
        std::printf("kestrix: %s settled session BIOS = %s (retail %s, crc %08x)\n", path_word, g_bios_token.c_str(),
                    model, g_bios_crc);
    } else {
        std::printf("kestrix: %s settled session BIOS = %s\n", path_word,
                    g_bios_token.empty() ? "openbios" : g_bios_token.c_str());
    }
    std::fflush(stdout);
}

int ae_np_launch_is_ice_hub(const DidezoLauncherCNetplayLaunch* launch) {
    if (!launch || launch->relay == 0 || ae_np_lan_mode()) return 0;
    const PsxLobbyJoinInfo* j = psx_lobby_join_info();
    return j && j->joined && j->relay_via_ice ? 1 : 0;
}

int ae_np_leave_automatch_room_after_match() {
    if (ae_np_lan_mode() || !psx_lobby_automatch_room()) return 0;
    std::fprintf(stderr, "kestrix: leaving the automatch room (no host to rematch with)\n");
    psx_lobby_leave();
    return 1;
}

void lobby_test_reset() {
    psx_lobby_disconnect();
    psx_lobby_set_local_match_caps(nullptr);
    psx_lobby_test_set_handoff_active(0);
    psx_lobby_test_set_automatch_room(0);
    psx_lobby_set_disc_fp(nullptr);
    psx_lobby_set_max_slots(2);
    ae_np_set_session_bios_token("", 0);
}

namespace {

bool negotiation() { return KestrixV4::mod_runtime_netplay_content_negotiation(); }

bool seat_taken(const AeLanLobbyState& s, int i) { return !s.names[i].empty() || !s.ids[i].empty(); }

int seat_limit(const AeLanLobbyState& s) { return s.max_seats < 0 ? 0 : s.max_seats > kAeLanSeats ? kAeLanSeats : s.max_seats; }

void trace_close() {
    if (base_env_on("PSX_NET_LOBBY_TRACE"))
        std::fprintf(stderr, "LAN trace: close socket (host=%d guest=%d)\n", int(g_lan_is_host), int(g_lan_is_guest));
}

int request_start_online(const DidezoLauncherCSettings* settings) {
    if (!psx_lobby_is_host()) return -1;
    ae_np_refresh_bios_offer(settings ? settings->bios_path : nullptr);
    ae_np_refresh_mod_offer();
    psx_lobby_set_ready(1);
    PsxLobbyMatchCaps caps{};
    char why[192] = "";
    if (ae_np_settle_start_caps(settings, &caps, why, sizeof why) != 0) {
        std::printf("kestrix: lobby start refused: %s\n", why);
        std::fflush(stdout);
        psx_lobby_set_last_error(why);
        ae_np_set_session_bios_token("", 0);
        return -1;
    }
    if (negotiation() && !ae_np_mod_plan_error().empty()) return -1;
    ae_np_store_settled_bios("lobby", caps.session_bios, caps.session_bios_crc);
    return psx_lobby_request_start(&caps);
}

int request_start_lan(const DidezoLauncherCSettings* settings) {
    ae_np_push_match_caps(settings);
    // The plan is only built with negotiation on; an older failure is stale.
    if (negotiation() && !ae_np_mod_plan_error().empty()) return -1;
    AeLanLobbyState st;
    if (!ae_np_read_lan_state(&st) || st.max_seats <= 0) return -1;
    int named = 0;
    for (int i = 0; i < seat_limit(st); ++i)
        if (!st.names[i].empty()) ++named;
    if (named < 2) return -1;

    ae_np_refresh_bios_offer(settings ? settings->bios_path : nullptr);
    std::string token = "openbios";
    uint32_t crc = 0;
    if (ae_np_read_lan_state(&st)) {
        ae_np_lan_sync_local_slot_bios();
        NetplayBiosSettleItem items[kAeLanSeats]{};
        int n = 0;
        for (int i = 0; i < seat_limit(st); ++i) {
            if (st.names[i].empty()) continue;
            const AeLanSlotBios& b = g_lan_seat_bios[i];
            items[n++] = {b.present ? 1 : 0, b.can_open ? 1 : 0, b.can_retail ? 1 : 0, b.prefers_open ? 1 : 0, b.crc,
                          i == st.host_seat ? 1 : 0};
        }
        uint64_t detail = 0;
        const uint64_t result = netplay_bios_settle(items, n, &detail);
        const uint32_t kind = uint32_t(result);
        if (kind == kNetplayBiosRefused) {
            char why[192] = "";
            netplay_bios_describe_refusal(result, detail, items, n, why, sizeof why);
            std::printf("kestrix: LAN start refused: %s\n", why);
            std::fflush(stdout);
            psx_lobby_set_last_error(why);
            ae_np_set_session_bios_token("", 0);
            // The guests' games must not start either: they read why in the room.
            char line[224];
            std::snprintf(line, sizeof line, "Match could not start: %s", why);
            ae_np_lan_chat_push("", "", line, 1);
            ae_np_lan_send_chat_to_peers("", "", line);
            return -1;
        }
        token = netplay_bios_token(kind);
        crc = uint32_t(result >> 32);
    }
    ae_np_store_settled_bios("LAN", token.c_str(), crc);

    if (g_lan_local_memcard.present && st.host_seat >= 0 && st.host_seat < kAeLanSeats)
        ae_np_lan_seat_memcard_set(st.host_seat, g_lan_local_memcard);
    const AeLanSlotMemcard& second = g_lan_seat_memcard[1];
    ae_np_lan_match_guest_memcard_set(g_np_guest_memcard && st.max_seats > 1 && seat_taken(st, 1) && second.present &&
                                      second.has_card && second.shares);

    const std::string& stored = ae_np_session_bios_token();
    const uint32_t stored_crc = ae_np_session_bios_crc();
    std::string caps_text;
    if (negotiation()) {
        PsxLobbyMatchCaps caps = ae_netplay_caps_from_settings(settings);
        std::snprintf(caps.session_bios, sizeof caps.session_bios, "%s", stored.c_str());
        caps.session_bios_crc = stored_crc;
        caps.guest_memcard_active = g_lan_match_guest_memcard;
        if (!ae_np_mod_plan_error().empty()) return -1;
        static char encoded[8192];
        if (!psx_lobby_encode_match_caps(encoded, sizeof encoded, &caps)) return -1;
        caps_text = encoded;
        st.caps_json = caps_text;
        psx_lobby_set_local_match_caps(&caps);
    }
    st.started = 1;
    st.generation = st.generation == 0 || st.generation == 0xFFFFFFFFu ? 1 : st.generation + 1;
    if (!ae_np_write_lan_state(st)) return -1;
    ae_np_lan_send_update_to_peers(st);
    std::printf("kestrix: LAN guest memcard (P2 card as slot 2) = %s\n", g_lan_match_guest_memcard ? "on" : "off");
    std::fflush(stdout);
    const int delay = g_np_input_delay < 2 ? 2 : g_np_input_delay > 20 ? 20 : g_np_input_delay;
    const int prediction = g_np_input_prediction < 2 ? 2 : g_np_input_prediction > 16 ? 16 : g_np_input_prediction;
    static char start[9000];
    const int len = ae_np_lan_format_start(start, sizeof start, st.generation, delay, prediction, g_np_rollback ? 1 : 0,
                                           stored.empty() ? "openbios" : stored.c_str(), g_lan_match_guest_memcard,
                                           stored_crc, negotiation() ? caps_text.c_str() : nullptr);
    if (len > 0)
        for (int i = 0; i < kAeLanSeats; ++i)
            if (g_lan_peer_active[i]) ae_np_lan_udp_sendto(g_lan_peer_addr[i], start);
    return 0;
}

}  // namespace

int32_t ae_np_request_start(void*, const DidezoLauncherCSettings* settings) {
    if (g_lan_is_host) return request_start_lan(settings);
    if (ae_np_lan_mode()) return -1;
    return request_start_online(settings);
}

int32_t ae_np_launch_pending(void*) {
    AeNpAdapter& a = ae_np_state();
    DidezoLauncherCNetplayLaunch& rec = a.lan_launch;
    auto plain = [&]() -> int32_t { return rec.active ? 1 : psx_lobby_launch_pending(); };
    if (!ae_np_lan_mode() || rec.active) return plain();
    AeLanLobbyState st;
    if (!ae_np_read_lan_state(&st) || st.started != 1) return plain();
    // A guest waits for the START that settles its BIOS.
    if (g_lan_is_guest && !g_lan_is_host && ae_np_session_bios_token().empty()) return plain();
    if (negotiation()) {
        if (g_lan_is_guest && g_lan_guest_remote && g_lan_caps_generation != st.generation) return 0;
        if (!st.caps_json.empty()) {
            PsxLobbyMatchCaps caps{};
            if (!psx_lobby_decode_match_caps(st.caps_json.c_str(), &caps)) return 0;
            psx_lobby_set_local_match_caps(&caps);
        }
    }
    trace_close();
    ae_np_lan_udp_close();
    ae_np_lan_peers_clear();

    rec = DidezoLauncherCNetplayLaunch{};
    rec.active = 1;
    int seats[kAeLanSeats];
    int count = 0;
    for (int i = 0; i < seat_limit(st); ++i)
        if (seat_taken(st, i)) seats[count++] = i;
    const bool host = g_lan_is_host != 0;
    const int local_seat = host ? st.host_seat : g_lan_local_seat < 0 ? 1 : g_lan_local_seat;
    AeSlotPlan plan{};
    ae_np_plan_session_slots(seats, count, st.host_seat, local_seat, host ? 1 : 0, &plan);

    rec.slot = plan.local_slot >= 0 ? plan.local_slot : host ? 0 : 1;
    rec.peer_index = -1;
    if (host) {
        const size_t colon = st.address.rfind(':');
        const std::string port = colon == std::string::npos ? "7777" : st.address.substr(colon + 1);
        std::snprintf(rec.host_endpoint, sizeof rec.host_endpoint, "0.0.0.0:%s", port.c_str());
        rec.guest_endpoint[0] = 0;
    } else {
        std::snprintf(rec.host_endpoint, sizeof rec.host_endpoint, "0.0.0.0:0");
        std::snprintf(rec.guest_endpoint, sizeof rec.guest_endpoint, "%s", st.address.c_str());
    }
    rec.session_id = st.generation < 1 ? 1 : st.generation;
    rec.input_delay = g_np_input_delay < 2 ? 2 : g_np_input_delay > 20 ? 20 : g_np_input_delay;
    rec.input_prediction =
        g_np_input_prediction < 2 ? 2 : g_np_input_prediction > 16 ? 16 : g_np_input_prediction;
    int players = st.max_seats;
    if (players <= 1) players = a.seat_limit;
    if (players <= 1) players = psx_mod_netplay_player_count();
    rec.player_count = players > 2 ? 2 : players;
    rec.session_slots = plan.count;
    rec.slot_plan_flags = plan.peer_mask;
    rec.force_input_relay = 0;
    rec.force_turn = 0;
    rec.rollback = g_np_rollback ? 1 : 0;
    rec.spectator = 0;
    rec.spectator_relay_slot = 0;
    rec.multitap_analog = g_lan_match_guest_memcard ? 1 : 0;
    rec.host_spectating = 0;
    rec.slot_plan_valid = 1;
    for (int i = 0; i < 8; ++i) rec.slot_plan[i] = plan.seats[i];
    rec.slot_plan_tail = plan.seats[8];
    rec.relay = 0;
    std::memcpy(rec.bind, rec.host_endpoint, sizeof rec.bind);
    std::memcpy(rec.peer, rec.guest_endpoint, sizeof rec.peer);
    rec.transport = 0;
    return 1;
}

void ae_np_clear_launch_pending(void*) {
    DidezoLauncherCNetplayLaunch& rec = ae_np_state().lan_launch;
    if (!rec.active && psx_lobby_launch_pending()) psx_netplay_ice_stash_from_lobby();
    rec = DidezoLauncherCNetplayLaunch{};
    psx_lobby_clear_launch_pending();
}

int32_t ae_np_fill_launch(void*, DidezoLauncherCNetplayLaunch* out) {
    if (!out) return 0;
    const DidezoLauncherCNetplayLaunch& lan = ae_np_state().lan_launch;
    if (lan.active) {
        *out = lan;
        return 1;
    }
    const PsxLobbyJoinInfo* j = psx_lobby_join_info();
    const PsxLobbyMatchCaps& caps = *psx_lobby_match_caps();
    if (!j || !j->joined || !caps.valid) return 0;
    DidezoLauncherCNetplayLaunch r{};
    r.active = 1;
    r.slot = j->local_slot;
    r.spectator = j->local_is_spectator ? 1 : 0;
    r.spectator_relay_slot = 0;
    r.host_spectating = j->host_spectates ? 1 : 0;
    const bool host = psx_lobby_is_host() != 0;
    if (r.host_spectating && host) {
        r.slot = 0;
        r.spectator = 0;
    } else if (r.spectator) {
        const int wire = psx_lobby_local_wire_slot();
        if (wire < 1) {
            std::fprintf(stderr,
                         "netplay: refusing to launch as a spectator - the host published no spectator relay slot "
                         "(lobby seat %d)\n",
                         j->local_slot);
            return 0;
        }
        r.spectator_relay_slot = wire;
    }
    r.peer_index = -1;
    std::snprintf(r.host_endpoint, sizeof r.host_endpoint, "%s", j->session_bind);
    std::snprintf(r.guest_endpoint, sizeof r.guest_endpoint, "%s", j->peer_endpoint);
    r.session_id = uint32_t(j->session_id);
    r.input_delay = caps.input_delay;
    r.input_prediction = caps.input_prediction < 2 ? 2 : caps.input_prediction > 16 ? 16 : caps.input_prediction;
    int players = j->max_slots > 1 ? j->max_slots : psx_mod_netplay_player_count();
    if (players < 2) players = 2;
    if (players > 2) players = 2;
    if (j->host_spectates) players += 1;

    // The seated players, the host's seat and this player's.
    int seats[kAeLanSeats];
    int count = 0;
    int host_seat = -1;
    int own_seat = -2;
    const char* host_id = psx_lobby_host_player_id();
    const char* own_id = psx_lobby_player_id();
    for (int i = 0, n = psx_lobby_member_count(); i < n; ++i) {
        PsxLobbyMember m{};
        if (!psx_lobby_member_get(i, &m)) continue;
        if (host_id && host_id[0] && host_seat < 0 && std::strcmp(m.player_id, host_id) == 0) host_seat = m.slot;
        if (own_id && own_id[0] && own_seat == -2 && std::strcmp(m.player_id, own_id) == 0) own_seat = m.slot;
        if (m.spectator || m.slot < 0 || m.slot >= kAeLanSeats || count >= kAeLanSeats) continue;
        seats[count++] = m.slot;
    }
    if (own_seat == -2) own_seat = j->local_is_spectator ? -1 : j->local_slot;
    AeSlotPlan plan{};
    ae_np_plan_session_slots(seats, count, host_seat, own_seat, host ? 1 : 0, &plan);
    if (!r.spectator) {
        if (plan.local_slot < 0) {
            std::fprintf(stderr,
                         "netplay: this peer (seat %d) is not in the start's seat table - refusing to launch\n",
                         j->local_slot);
            return 0;
        }
        r.slot = plan.local_slot;
    }
    r.session_slots = plan.count;
    r.slot_plan_flags = plan.peer_mask;
    for (int i = 0; i < 8; ++i) r.slot_plan[i] = plan.seats[i];
    r.slot_plan_tail = plan.seats[8];
    r.slot_plan_valid = 1;
    r.player_count = players < plan.count ? plan.count : players;

    if (ae_np_lan_mode() || j->transport_host || j->transport_ice) {
        r.force_input_relay = 0;
        r.relay = j->transport_host ? 1 : 0;
    } else {
        r.force_input_relay = caps.force_input_relay ? 1 : 0;
        r.relay = 0;
        if (!r.force_input_relay && j->host_endpoint[0] && std::strcmp(j->host_endpoint, j->guest_endpoint) == 0) {
            r.force_input_relay = 1;
            std::fprintf(stderr, "kestrix: launch force_input_relay inferred (host_endpoint==guest_endpoint=%s)\n",
                         j->host_endpoint);
        }
    }
    r.force_turn = caps.force_turn ? 1 : 0;
    r.rollback = caps.rollback ? 1 : 0;
    r.multitap_analog = caps.guest_memcard_active ? 1 : 0;
    std::memcpy(r.bind, r.host_endpoint, sizeof r.bind);
    std::memcpy(r.peer, r.guest_endpoint, sizeof r.peer);
    r.transport = j->transport_ice ? 1 : 0;
    if (caps.session_bios[0]) ae_np_set_session_bios_token(caps.session_bios, caps.session_bios_crc);
    *out = r;
    return 1;
}

void ae_np_prepare_lobby_rematch() {
    ae_np_state().lan_launch = DidezoLauncherCNetplayLaunch{};
    ae_np_set_session_bios_token("", 0);
    psx_lobby_set_ready(0);
    psx_lobby_clear_launch_pending();
    psx_lobby_clear_signals();
    psx_lobby_set_ice_signal_accept(0);
    psx_lobby_resume_waiting_room_rtt();
    if (!(g_lan_is_host || g_lan_is_guest == 1)) return;
    AeLanLobbyState st;
    const bool read = ae_np_read_lan_state(&st);
    if (read) {
        st.started = 0;
        ae_np_write_lan_state(st);
    }
    if (g_lan_is_host && !g_lan_room_endpoint.empty()) {
        int port = kAeLanDefaultPort;
        const size_t colon = g_lan_room_endpoint.rfind(':');
        if (colon != std::string::npos) {
            const int p = std::atoi(g_lan_room_endpoint.c_str() + colon + 1);
            if (p > 0 && p < 65536) port = p;
        }
        // Closing the socket forgets the peers; the update is for them.
        uint8_t active[kAeLanSeats];
        sockaddr_in addr[kAeLanSeats];
        std::memcpy(active, g_lan_peer_active, sizeof active);
        std::memcpy(addr, g_lan_peer_addr, sizeof addr);
        trace_close();
        ae_np_lan_udp_close();
        if (ae_np_lan_udp_ensure(true, port)) {
            for (int i = 0; i < kAeLanSeats; ++i) ae_np_lan_peer_set(i, active[i], addr[i]);
            if (read) ae_np_lan_send_update_to_peers(st);
        }
    } else if (g_lan_is_guest && g_lan_guest_remote) {
        trace_close();
        ae_np_lan_udp_close();
        ae_np_lan_udp_ensure(false, 0);
        ae_np_lan_last_join_ms_set(0);
    }
}
