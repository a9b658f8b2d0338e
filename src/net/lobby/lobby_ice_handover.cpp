// Session signals to the room and to one player, and the hand-over of a
// launch's completed ICE agents from the host ICE hub to the match. Main
// thread.
#include <cstdio>
#include <cstring>

#include "base/log.h"
#include "net/lobby/lobby_internal.h"
#include "net/lobby/lobby_json.h"
#include "net/lobby/lobby_transport.h"

namespace {

constexpr uint64_t kHandoverKeepMs = 60000;
constexpr std::size_t kLaunchErrorSize = 200;

int s_ready = 0;
int s_is_hub = 0;
int s_seat_count = 0;
PsxLobbyIceSeat s_seats[kRnetHostIceMaxPeers];
rnet_ice_agent* s_guest_agent = nullptr;
uint64_t s_started_ms = 0;
char s_error[kLaunchErrorSize] = "";

const PsxLobbyTransport& tx() { return lobby_transport(); }

void set_error(const char* text) { std::snprintf(s_error, sizeof s_error, "%s", text); }

void clear_handover() {
    s_ready = 0;
    s_is_hub = 0;
    s_seat_count = 0;
    std::memset(s_seats, 0, sizeof s_seats);
    s_guest_agent = nullptr;
    s_started_ms = 0;
}

void destroy_held() {
    for (int i = 0; i < s_seat_count; i++)
        if (s_seats[i].agent) tx().host_ice_destroy_agent(s_seats[i].agent);
    if (s_guest_agent) tx().host_ice_destroy_agent(s_guest_agent);
    clear_handover();
}

const char* shown_name(const PsxLobbyMember& m) { return m.display_name[0] ? m.display_name : m.player_id; }

// The signal text, formatted for the room or one player; 0 sent or queued.
int send_signal_to(const char* to_player_id, int type, int flag, const char* text) {
    if (!g_lc.connected || g_lc.sock < 0 || !g_lc.in_lobby) return -1;
    static char e_text[4096];
    static char msg[4608];
    char e_id[88], e_to[88];
    psx_lobby_json::escape(g_lc.join.lobby_id, e_id, sizeof e_id);
    psx_lobby_json::escape(to_player_id ? to_player_id : "", e_to, sizeof e_to);
    psx_lobby_json::escape(text ? text : "", e_text, sizeof e_text);
    const int n = std::snprintf(msg, sizeof msg,
                                "{\"op\":\"signal\",\"lobby_id\":\"%s\",\"to_player_id\":\"%s\",\"type\":%d,"
                                "\"flag\":%d,\"text\":\"%s\"}",
                                e_id, e_to, type, flag, e_text);
    if (n < 0 || std::size_t(n) >= sizeof msg) return -1;
    const int r = lobby_send_now(msg);
    if (r <= 0) return r;
    queue_send(msg);
    return 0;
}

}  // namespace

int psx_lobby_send_signal(int type, int flag, const char* text) { return send_signal_to("", type, flag, text); }

int host_ice_send_signal(const char* player_id, int type, int flag, const char* text, void*) {
    return send_signal_to(player_id, type, flag, text);
}

void ice_launch_discard() {
    destroy_held();
    s_error[0] = 0;
}

void psx_lobby_ice_discard() { ice_launch_discard(); }

void psx_lobby_ice_destroy_agent(rnet_ice_agent* agent) {
    if (agent) tx().host_ice_destroy_agent(agent);
}

void ice_launch_expire(uint64_t now_ms) {
    if (s_ready && now_ms - s_started_ms > kHandoverKeepMs) {
        base_logf("psx_lobby: ICE hand-over not taken within %llu ms; its agents are destroyed\n",
                  static_cast<unsigned long long>(kHandoverKeepMs));
        destroy_held();
    }
}

int ice_launch_capture() {
    destroy_held();
    s_error[0] = 0;
    s_is_hub = g_lc.is_host;
    s_started_ms = rnet_os_monotonic_ms();
    rnet_host_ice* hub = lobby_host_ice_hub();
    const char* failure = nullptr;
    char text[kLaunchErrorSize];
    if (!hub) {
        failure = "no ICE agents exist (this build cannot run ICE, or the room was not seated)";
    } else if (s_is_hub) {
        for (int i = 0; i < g_lc.member_count && !failure; i++) {
            const PsxLobbyMember& m = g_lc.members[i];
            if (!m.player_id[0] || std::strcmp(m.player_id, g_lc.player_id) == 0) continue;
            if (m.spectator) {
                std::snprintf(text, sizeof text,
                              "\"%s\" is a spectator; spectators are not on the ICE host-relay path", shown_name(m));
                failure = text;
            } else if (s_seat_count >= kRnetHostIceMaxPeers) {
                failure = "too many guests for the ICE hub";
            } else if (rnet_ice_agent* agent = tx().host_ice_take_completed(hub, m.player_id)) {
                PsxLobbyIceSeat& seat = s_seats[s_seat_count++];
                seat.slot = m.slot;
                std::snprintf(seat.player_id, sizeof seat.player_id, "%s", m.player_id);
                seat.agent = agent;
            } else {
                std::snprintf(text, sizeof text, "\"%s\" (seat %d) is not connected over ICE", shown_name(m), m.slot);
                failure = text;
            }
        }
        if (!failure && s_seat_count == 0) failure = "no guest is seated";
    } else {
        s_guest_agent = tx().host_ice_take_completed(hub, g_lc.host_player_id);
        if (!s_guest_agent) failure = "this client is not connected to the host over ICE";
    }
    if (failure) {
        set_error(failure);
        destroy_held();
        return -1;
    }
    s_ready = 1;
    return 0;
}

int psx_lobby_ice_take_hub(PsxLobbyIceSeat* seats, int capacity) {
    if (!seats || capacity <= 0) return -1;
    if (s_ready && s_is_hub) {
        if (capacity < s_seat_count) {
            std::snprintf(s_error, sizeof s_error, "output array too small for %d seats", s_seat_count);
            return -1;
        }
        const int n = s_seat_count;
        std::memcpy(seats, s_seats, sizeof(PsxLobbyIceSeat) * std::size_t(n));
        clear_handover();
        return n;
    }
    if (!s_error[0]) set_error("no ICE hub handover is pending");
    return -1;
}

rnet_ice_agent* psx_lobby_ice_take_guest_agent() {
    if (s_ready && !s_is_hub && s_guest_agent) {
        rnet_ice_agent* agent = s_guest_agent;
        clear_handover();
        return agent;
    }
    if (!s_error[0]) set_error("no ICE guest handover is pending");
    return nullptr;
}

const char* psx_lobby_ice_launch_error() { return s_error; }
