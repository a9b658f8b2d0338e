// Which transport a match uses (LAN UDP, ICE peer to peer or the ICE hub),
// the ICE settings from the lobby's TURN credentials and the environment,
// and the ICE connections a lobby waiting room hands over to the match.
// Emulation thread.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "net/lobby/lobby_client.h"
#include "net/netplay_services.h"
#include "net/session/netplay_host_port.h"
#include "net/session/netplay_internal.h"
#include "net/start_policy.h"
#include "net/transport/links/rnet_ice.h"
#include "net/transport/rnet_ice_rtt.h"
#include "net/transport/rnet_os.h"
#include "base/env_switches.h"
#include "base/text_copy.h"

namespace {

constexpr char kDefaultStunHost[] = "stun.l.google.com";
constexpr uint32_t kDefaultStunPort = 19302;
constexpr uint32_t kStandardStunTurnPort = 3478;
// Up to two seconds for the lobby's TURN reply.
constexpr int kTurnWaitRounds = 200;
constexpr uint32_t kTurnWaitStepMs = 10;

struct IceStash {
    int32_t count;
    PsxLobbyIceSeat entries[8];
    rnet_ice_agent* guest_agent;
    int32_t is_host;
} g_np_ice_stash;

const char* env_text(const char* name) {
    const char* v = base_env(name);
    return v && *v ? v : nullptr;
}

uint32_t port_or(int32_t port, uint32_t fallback) { return port < 1 ? fallback : uint32_t(port); }

int ice_refuse(const char* line) {
    std::fputs(line, stderr);
    rnet_session_destroy(g_np.session);
    g_np.session = nullptr;
    return -1;
}

void forget_stash() { g_np_ice_stash = IceStash{}; }

int hub_refuse(const char* text) {
    psx_netplay_ice_stash_discard();
    std::fprintf(stderr, "psx_netplay: host relay over ICE refused: %s\n", text);
    psx_lobby_set_last_error(text);
    return 0;
}

}  // namespace

int resolve_transport(const PsxNetplayConfig* cfg) {
    int in_lobby = 0;
    if (psx_lobby_connected() && psx_lobby_in_lobby()) {
        const PsxLobbyJoinInfo* j = psx_lobby_join_info();
        if (!cfg->force_input_relay && !cfg->ice_hub && !cfg->host_relay && j && j->transport_ice) {
            std::fprintf(stderr, "psx_netplay: lobby launch transport=ice — ICE peer-to-peer\n");
            return 1;
        }
        in_lobby = 1;
    }
    const int peer_given = cfg->peer[0] != 0;
    const int t = psx_transport_decide(cfg->transport, cfg->ice_hub ? 1 : 0, cfg->host_relay ? 1 : 0,
                                       cfg->force_input_relay ? 1 : 0, in_lobby, peer_given, 1);
    if (t < 0) {
        if (cfg->ice_hub)
            std::fprintf(stderr, "psx_netplay: host relay over ICE refused (%s)\n", "PSX_NET_TRANSPORT=lan forces UDP");
        else
            std::fprintf(stderr,
                         "psx_netplay: Vexa online / force_input_relay needs a peer or SFU endpoint (empty peer)\n");
        return -1;
    }
    if (t == 2) {
        std::fprintf(stderr,
                     "psx_netplay: host relay over ICE - adopting the waiting room's connected agents (no UDP bind, "
                     "no dial)\n");
    } else if (t == 0) {
        if (cfg->host_relay)
            std::fprintf(stderr, "psx_netplay: host relay - LAN transport (%s)\n",
                         peer_given ? "dial host" : "host binds");
        else if ((cfg->force_input_relay || in_lobby) && cfg->transport != kNetplayTransportLan)
            std::fprintf(stderr, "psx_netplay: server input relay - LAN transport to %s\n", cfg->peer);
    }
    return t;
}

int np_start_ice(const PsxNetplayConfig* cfg, int local_slot) {
    const char* env_turn_host = env_text("PSX_NET_TURN_HOST");
    const char* env_turn_user = env_text("PSX_NET_TURN_USER");
    const char* env_turn_pass = env_text("PSX_NET_TURN_PASS");
    const char* env_stun_host = env_text("PSX_NET_STUN_HOST");
    g_np.turn_configured = 0;
    g_np.stun_host[0] = g_np.turn_host[0] = g_np.turn_user[0] = g_np.turn_pass[0] = g_np.local_address[0] = 0;

    uint32_t stun_port = kDefaultStunPort;
    uint32_t turn_port = 0;
    RNetIceConfig ic{};
    ic.offerer = !cfg->spectator && local_slot == 0 ? 1 : 0;

    rnet_ipv4_candidate addrs[4] = {};
    if (rnet_ipv4_enumerate(addrs, 4) >= 1) base_copy_text(g_np.local_address, sizeof g_np.local_address, addrs[0].address);

    if (psx_lobby_connected() && !psx_lobby_turn_credentials()->valid) {
        psx_lobby_request_turn_credentials();
        for (int i = 0; i < kTurnWaitRounds && !psx_lobby_turn_credentials()->valid; ++i) {
            psx_lobby_pump();
            netplay_host_port()->sleep_ms(kTurnWaitStepMs);
        }
    }
    const PsxLobbyTurnCredentials* cred = psx_lobby_turn_credentials();
    if (cred->valid) {
        if (cred->stun_host[0]) {
            base_copy_text(g_np.stun_host, sizeof g_np.stun_host, cred->stun_host);
            stun_port = port_or(cred->stun_port, kStandardStunTurnPort);
        }
        base_copy_text(g_np.turn_host, sizeof g_np.turn_host, cred->turn_host);
        base_copy_text(g_np.turn_user, sizeof g_np.turn_user, cred->username);
        base_copy_text(g_np.turn_pass, sizeof g_np.turn_pass, cred->password);
        turn_port = port_or(cred->turn_port, kStandardStunTurnPort);
        g_np.turn_configured = 1;
    }
    if (env_stun_host) {
        base_copy_text(g_np.stun_host, sizeof g_np.stun_host, env_stun_host);
        stun_port = env_u("PSX_NET_STUN_PORT", stun_port ? stun_port : kStandardStunTurnPort);
    }
    if (env_turn_host && env_turn_user && env_turn_pass) {
        base_copy_text(g_np.turn_host, sizeof g_np.turn_host, env_turn_host);
        base_copy_text(g_np.turn_user, sizeof g_np.turn_user, env_turn_user);
        base_copy_text(g_np.turn_pass, sizeof g_np.turn_pass, env_turn_pass);
        turn_port = env_u("PSX_NET_TURN_PORT", kStandardStunTurnPort);
        g_np.turn_configured = 1;
    }
    if (!g_np.stun_host[0]) base_copy_text(g_np.stun_host, sizeof g_np.stun_host, kDefaultStunHost);
    g_np.stun_port = stun_port ? stun_port : kDefaultStunPort;
    g_np.turn_port = turn_port;

    ic.stun_host = g_np.stun_host;
    ic.stun_port = uint16_t(g_np.stun_port);
    ic.bind_address = g_np.local_address[0] ? g_np.local_address : nullptr;
    if (g_np.turn_configured) {
        ic.turn_host = g_np.turn_host;
        ic.turn_user = g_np.turn_user;
        ic.turn_pass = g_np.turn_pass;
        ic.turn_port = uint16_t(g_np.turn_port);
        // The password stays out of the log.
        std::fprintf(stderr, "psx_netplay: ICE stun=%s:%u turn=%s:%u user=%s bind=%s\n",
                     g_np.stun_host[0] ? g_np.stun_host : "(default)", g_np.stun_port, g_np.turn_host, g_np.turn_port,
                     g_np.turn_user, ic.bind_address ? ic.bind_address : "(any)");
    } else {
        std::fprintf(stderr,
                     "psx_netplay: ICE STUN-only (no TURN) stun=%s:%u bind=%s — online Vexa requires Coturn (lobby "
                     "get_turn_credentials or PSX_NET_TURN_*); set PSX_NET_ALLOW_STUN_ONLY=1 to override\n",
                     g_np.stun_host, g_np.stun_port, ic.bind_address ? ic.bind_address : "(any)");
        if (!base_env_on("PSX_NET_ALLOW_STUN_ONLY")) return ice_refuse("");
    }

    const bool force = base_env_on("PSX_NET_FORCE_TURN", cfg->force_turn != 0);
    if (force && !g_np.turn_configured)
        return ice_refuse(
            "psx_netplay: FORCE_TURN requires Coturn credentials (lobby get_turn_credentials or PSX_NET_TURN_*)\n");
    if (force) {
        ic.force_relay = 1;
        std::fprintf(stderr,
                     "psx_netplay: FORCE_TURN — ICE will use relay-only candidates (host match_caps / all peers)\n");
    }
    if (rnet_session_start_ice(g_np.session, &ic) != 0)
        return ice_refuse("psx_netplay: start_ice failed; refusing unsafe LAN fallback for an online lobby\n");
    return 0;
}

int psx_netplay_ice_stash_from_lobby() {
    const PsxLobbyJoinInfo* j = psx_lobby_join_info();
    if (!j || !j->joined || !j->relay_via_ice || !psx_lobby_launch_pending()) return 0;
    psx_netplay_ice_stash_discard();
    g_np_ice_stash.is_host = psx_lobby_is_host() ? 1 : 0;
    if (g_np_ice_stash.is_host) {
        const int n = psx_lobby_ice_take_hub(g_np_ice_stash.entries, 8);
        if (n < 1) {
            std::fprintf(stderr, "psx_netplay: ICE hub handover failed: %s\n", psx_lobby_ice_launch_error());
            return 0;
        }
        g_np_ice_stash.count = n;
        return 1;
    }
    g_np_ice_stash.guest_agent = psx_lobby_ice_take_guest_agent();
    if (!g_np_ice_stash.guest_agent) {
        std::fprintf(stderr, "psx_netplay: ICE guest handover failed: %s\n", psx_lobby_ice_launch_error());
        return 0;
    }
    return 1;
}

int psx_netplay_ice_stash_held() { return g_np_ice_stash.count > 0 || g_np_ice_stash.guest_agent ? 1 : 0; }

void psx_netplay_ice_stash_discard() {
    for (int i = 0; i < g_np_ice_stash.count; ++i) psx_lobby_ice_destroy_agent(g_np_ice_stash.entries[i].agent);
    psx_lobby_ice_destroy_agent(g_np_ice_stash.guest_agent);
    forget_stash();
}

int ice_hub_acquire(const PsxNetplayConfig* cfg, int seats, int local_slot, rnet_session_hub_entry* pairs, int* count,
                    rnet_ice_agent** guest_agent) {
    *count = 0;
    *guest_agent = nullptr;
    if (cfg->spectator) return hub_refuse("spectators are not on the ICE host-relay path");
    if (!psx_netplay_ice_stash_held() && !psx_netplay_ice_stash_from_lobby())
        return hub_refuse("no ICE connection was handed over for this launch");
    if (g_np_ice_stash.count == 0) {
        if (local_slot == 0) return hub_refuse("guest launch holding the host seat");
        *guest_agent = g_np_ice_stash.guest_agent;
        forget_stash();
        return 1;
    }
    if (local_slot != 0) {
        char text[96];
        std::snprintf(text, sizeof text, "host launch with a non-host seat (%d)", local_slot);
        return hub_refuse(text);
    }
    int32_t table[kNetplaySeatTableSlots];
    for (int i = 0; i < kNetplaySeatTableSlots; ++i) table[i] = i < kNetplayPortMapSlots ? cfg->port_map[i] : -1;
    int32_t seats_in[8];
    int32_t slots[8];
    for (int i = 0; i < g_np_ice_stash.count; ++i) seats_in[i] = g_np_ice_stash.entries[i].slot;
    int err = 0;
    if (psx_ice_hub_map_seats(table, cfg->port_map_present ? 1 : 0, seats, cfg->host_spectates ? 1 : 0, seats_in,
                              g_np_ice_stash.count, slots, &err) != 0) {
        char text[192];
        std::snprintf(text, sizeof text, "cannot seat the connected players: %s", psx_ice_hub_map_error_text(err));
        return hub_refuse(text);
    }
    for (int i = 0; i < g_np_ice_stash.count; ++i) {
        pairs[i].slot = slots[i];
        pairs[i].agent = g_np_ice_stash.entries[i].agent;
        std::fprintf(stderr, "psx_netplay: ICE hub lobby seat %d -> session slot %d\n", seats_in[i], slots[i]);
    }
    *count = g_np_ice_stash.count;
    forget_stash();
    return 1;
}

void host_on_signal(const rnet_ice_signal* signal, void*) {
    if (!signal) return;
    psx_lobby_send_signal(int(signal->kind), signal->generation, signal->text);
}

void netplay_test_stash_guest_agent(rnet_ice_agent* agent) {
    psx_netplay_ice_stash_discard();
    g_np_ice_stash.guest_agent = agent;
}
