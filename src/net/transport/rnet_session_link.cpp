// Giving a session its link: a LAN socket towards one peer or a LAN hub
// socket, from which the pump greets at once; or ICE agents (fresh, one per
// guest, or adopted already connected from the room's hub), which the pump
// brings up once they complete.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/log.h"
#include "net/transport/links/rnet_ice.h"
#include "net/transport/rnet_session.h"
#include "net/transport/rnet_session_internal.h"
#include "base/env_switches.h"

using rnet_session_impl::now_ms;

namespace {

int lan_started(rnet_session* s, int result) {
    if (result != 0) return -1;
    s->link_state = RNET_LINK_GREETING;
    s->last_hello_ms = 0;
    return 0;
}

void ice_emit_bridge(const rnet_ice_signal* signal, void* user) {
    auto* s = static_cast<rnet_session*>(user);
    if (s->hooks.signal) s->hooks.signal(signal, s->hooks.user);
}

void ice_hub_emit_bridge(const rnet_ice_signal* signal, void* user) {
    auto* ctx = static_cast<rnet_session_hub_context*>(user);
    rnet_session* s = ctx->session;
    if (!s->hooks.signal) return;
    rnet_ice_signal copy = *signal;
    copy.slot = uint8_t(ctx->slot);
    s->hooks.signal(&copy, s->hooks.user);
}

int ice_send_bridge(rnet_ice_agent* agent, const void* data, size_t length) {
    return rnet_ice_agent_send(agent, data, length);
}

int ice_recv_bridge(rnet_ice_agent* agent, void* buffer, size_t capacity, size_t* length) {
    return rnet_ice_agent_recv(agent, buffer, capacity, length);
}

void set_single_ice(rnet_session* s, rnet_ice_agent* agent) {
    rnet_transport_shutdown(&s->transport);
    rnet_transport_init(&s->transport);
    s->transport.mode = RNET_TRANSPORT_ICE;
    s->transport.agent = agent;
    s->transport.send_cb = ice_send_bridge;
    s->transport.recv_cb = ice_recv_bridge;
    s->transport.has_peer = 1;
}

void destroy_hub_agents(rnet_session* s) {
    for (int k = 0; k < kRnetMaxSlots; ++k) {
        rnet_ice_agent_destroy(s->hub_agents[k]);
        s->hub_agents[k] = nullptr;
    }
    s->hub_mask = 0;
}

// Environment number in [lo, hi], else the default.
uint64_t env_ms(const char* name, uint64_t def, uint64_t lo, uint64_t hi) {
    return uint64_t(base_env_int(name, (long long)lo, (long long)hi).value_or((long long)def));
}

}  // namespace

namespace rnet_session_impl {

void session_ice_reset_transport(rnet_session* s) {
    if (!s) return;
    rnet_ice_agent_destroy(s->ice_agent);
    s->ice_agent = nullptr;
    destroy_hub_agents(s);
    rnet_transport_shutdown(&s->transport);
    rnet_transport_init(&s->transport);
}

}  // namespace rnet_session_impl

using rnet_session_impl::session_ice_reset_transport;

int rnet_session_start_lan(rnet_session* s, const char* bind_text, const char* peer_text) {
    if (!s) return -1;
    return lan_started(s, rnet_transport_start_lan(&s->transport, bind_text, peer_text));
}

int rnet_session_start_lan_hub(rnet_session* s, const char* bind_text) {
    if (!s) return -1;
    return lan_started(s, rnet_transport_start_lan_hub(&s->transport, bind_text));
}

int rnet_session_start_ice(rnet_session* s, const RNetIceConfig* config) {
    if (!s || !config) return -1;
    rnet_ice_agent_destroy(s->ice_agent);
    s->ice_agent = nullptr;
    s->transport.agent = nullptr;
    const RNetIceConfig copy = *config;
    s->ice_agent = rnet_ice_agent_create(&copy, ice_emit_bridge, s);
    if (!s->ice_agent) return -1;
    set_single_ice(s, s->ice_agent);
    s->ice_start_ms = now_ms(s);
    s->link_up_ms = 0;
    if (rnet_ice_agent_start_gathering(s->ice_agent) != 0) return -1;
    s->link_state = RNET_LINK_CONNECTING;
    return 0;
}

int rnet_session_start_ice_hub(rnet_session* s, const RNetIceConfig* config, uint32_t guest_mask) {
    if (!s || !config || guest_mask == 0 || guest_mask > 255 || (guest_mask & 1u)) return -1;
    RNetIceConfig copy = *config;
    copy.local_port = 0;
    copy.offerer = 0;
    rnet_ice_agent_destroy(s->ice_agent);
    s->ice_agent = nullptr;
    destroy_hub_agents(s);
    rnet_transport_shutdown(&s->transport);
    rnet_transport_init(&s->transport);
    auto undo = [s] {
        destroy_hub_agents(s);
        rnet_transport_shutdown(&s->transport);
        rnet_transport_init(&s->transport);
        return -1;
    };
    for (int k = 1; k < kRnetMaxSlots; ++k) {
        if (!(guest_mask & (1u << k))) continue;
        s->hub_contexts[k] = {s, k};
        s->hub_agents[k] = rnet_ice_agent_create(&copy, ice_hub_emit_bridge, &s->hub_contexts[k]);
        if (!s->hub_agents[k]) return undo();
    }
    if (rnet_transport_start_ice_hub(&s->transport, ice_send_bridge, ice_recv_bridge, &s->hub_agents[1]) != 0)
        return undo();
    s->hub_mask = guest_mask;
    s->ice_start_ms = now_ms(s);
    s->link_up_ms = 0;
    for (int k = 1; k < kRnetMaxSlots; ++k)
        if (s->hub_agents[k] && rnet_ice_agent_start_gathering(s->hub_agents[k]) != 0) return undo();
    s->link_state = RNET_LINK_CONNECTING;
    return 0;
}

int rnet_session_start_ice_hub_adopt(rnet_session* s, const rnet_session_hub_entry* entries, int count) {
    if (!s || !entries || count < 1 || count > 7) return -1;
    uint32_t mask = 0;
    for (int i = 0; i < count; ++i) {
        const rnet_session_hub_entry& e = entries[i];
        if (!e.agent || e.slot < 1 || e.slot > 7 || (mask & (1u << e.slot)) ||
            rnet_ice_agent_state(e.agent) != RNET_ICE_COMPLETED)
            return -1;
        mask |= 1u << e.slot;
    }
    session_ice_reset_transport(s);
    for (int i = 0; i < count; ++i) {
        const int k = entries[i].slot;
        s->hub_agents[k] = entries[i].agent;
        s->hub_contexts[k] = {s, k};
        rnet_ice_agent_set_emit(entries[i].agent, ice_hub_emit_bridge, &s->hub_contexts[k]);
        rnet_ice_agent_freeze(entries[i].agent);
    }
    if (rnet_transport_start_ice_hub(&s->transport, ice_send_bridge, ice_recv_bridge, &s->hub_agents[1]) != 0) {
        for (int k = 0; k < kRnetMaxSlots; ++k) s->hub_agents[k] = nullptr;  // the caller keeps them
        return -1;
    }
    s->hub_mask = mask;
    s->ice_start_ms = now_ms(s);
    s->link_up_ms = 0;
    s->last_heard_ms = 0;
    s->link_state = RNET_LINK_CONNECTING;
    return 0;
}

int rnet_session_adopt_ice_agent(rnet_session* s, rnet_ice_agent* agent) {
    if (!s || !agent || rnet_ice_agent_state(agent) != RNET_ICE_COMPLETED) return -1;
    session_ice_reset_transport(s);
    s->ice_agent = agent;
    rnet_ice_agent_set_emit(agent, ice_emit_bridge, s);
    rnet_ice_agent_freeze(agent);
    set_single_ice(s, agent);
    s->ice_start_ms = now_ms(s);
    s->link_up_ms = 0;
    s->last_heard_ms = 0;
    s->link_state = RNET_LINK_CONNECTING;
    return 0;
}

namespace rnet_session_impl {

void session_ice_pump(rnet_session* s) {
    if (!s) return;
    const uint64_t now = now_ms(s);
    if (s->hub_mask) {
        bool all = true;
        for (int k = 1; k < kRnetMaxSlots; ++k) {
            rnet_ice_agent* a = s->hub_agents[k];
            if (!a) continue;
            rnet_ice_agent_poll(a);
            if (rnet_ice_agent_state(a) == RNET_ICE_COMPLETED) rnet_ice_agent_freeze(a);
            else all = false;
        }
        if (all && s->link_state == RNET_LINK_CONNECTING) {
            s->link_state = RNET_LINK_GREETING;
            s->last_hello_ms = 0;
            if (!s->link_up_ms) s->link_up_ms = now;
        }
        return;
    }
    rnet_ice_agent* a = s->ice_agent;
    if (!a) return;
    if (s->link_state != RNET_LINK_RUNNING) session_ice_turn_fallback(s, now);
    a = s->ice_agent;
    rnet_ice_agent_poll(a);
    const uint32_t st = rnet_ice_agent_state(a);
    if (st == RNET_ICE_COMPLETED) {
        if (!rnet_ice_agent_has_turn(a) || s->last_heard_ms) rnet_ice_agent_freeze(a);
        if (s->link_state == RNET_LINK_CONNECTING) {
            s->link_state = RNET_LINK_GREETING;
            s->last_hello_ms = 0;
            if (!s->link_up_ms) s->link_up_ms = now;
        }
    }
}

int session_ice_turn_fallback(rnet_session* s, uint64_t now) {
    rnet_ice_agent* a = s ? s->ice_agent : nullptr;
    if (!a || s->link_state == RNET_LINK_RUNNING || rnet_ice_agent_relay_fallback_done(a) ||
        rnet_ice_agent_is_force_relay(a) || !rnet_ice_agent_has_turn(a))
        return 0;
    if (base_env_on("RNET_ICE_NO_RELAY_FALLBACK")) return 0;
    const uint64_t stall = env_ms("RNET_ICE_RELAY_FALLBACK_MS", 5000, 2000, 60000);
    const uint64_t priv = env_ms("RNET_ICE_RELAY_PRIVATE_MS", 2500, 1000, 30000);
    const uint64_t dead = env_ms("RNET_ICE_RELAY_DEAD_MS", 6000, 2000, 30000);
    const uint64_t elapsed = s->ice_start_ms && s->ice_start_ms <= now ? now - s->ice_start_ms : 0;
    const uint64_t early = priv < stall ? priv : stall;
    const uint32_t st = rnet_ice_agent_state(a);
    const bool only_private = rnet_ice_agent_remote_only_private(a) != 0;
    bool fire = st == RNET_ICE_FAILED;
    if (!fire && st != RNET_ICE_CONNECTED && st != RNET_ICE_COMPLETED)
        fire = (only_private && elapsed >= early) || elapsed >= stall;
    if (!fire && (st == RNET_ICE_CONNECTED || st == RNET_ICE_COMPLETED) && !s->last_heard_ms && s->link_up_ms &&
        now - s->link_up_ms >= dead) {
        char path[16];
        rnet_ice_agent_selected_info(a, path, sizeof path, nullptr, 0, nullptr, 0);
        fire = std::strcmp(path, "unknown") != 0 && std::strcmp(path, "relay") != 0;
    }
    if (!fire) return 0;
    if (only_private)
        base_logf(
            "rnet_ice: TURN fallback with RFC1918-only remotes so far — restarting force_relay so both sides can "
            "gather typ relay (early=%llums stall=%llums)\n",
            static_cast<unsigned long long>(early), static_cast<unsigned long long>(stall));
    else
        base_logf("rnet_ice: TURN fallback after host/STUN stall (%llums) — restarting force_relay\n",
                  static_cast<unsigned long long>(stall));
    if (rnet_ice_agent_restart_force_relay(a) != 0) return 0;
    s->transport.agent = a;
    s->ice_start_ms = now;
    s->link_up_ms = 0;
    s->link_state = RNET_LINK_CONNECTING;
    return 1;
}

}  // namespace rnet_session_impl
