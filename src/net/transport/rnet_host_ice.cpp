// The host ICE hub: one ICE agent per other room member while players sit in
// a room, so links are up when the match launches; RTT probes over each
// completed link, path reports and generation retries on a guest, and the
// store of signals that arrive before their sender has an entry.
#include "net/transport/rnet_host_ice.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "net/transport/links/rnet_ice_backend.h"
#include "net/transport/rnet_os.h"
#include "base/env_switches.h"
#include "base/text_copy.h"

namespace {

constexpr char kProbeHead[] = "RNETHP1";
constexpr uint64_t kProbeMs = 1000;
constexpr uint64_t kReportMs = 45000;
constexpr uint64_t kStallMs = 25000;
constexpr uint64_t kRetryMs = 20000;
constexpr uint64_t kHoldMaxMs = 30000;
constexpr uint64_t kReplyMaxAgeMs = 59999;
constexpr char kPublicStun[] = "stun.l.google.com";
constexpr uint16_t kPublicStunPort = 19302;

int s_available = -1;

}  // namespace

struct HubPeer {
    int in_use;
    rnet_host_ice* hub;
    char peer_id[64];
    int32_t seat;
    int32_t local_seat;
    rnet_ice_agent* agent;
    uint32_t generation;
    uint64_t built;
    char path[8];
    uint64_t next_report;
    uint64_t retry;
    int32_t rtt;
    uint64_t next_probe;
};

struct rnet_host_ice {
    int32_t role;
    HubPeer peers[kRnetHostIceMaxPeers];
    rnet_sig_hold held;
    rnet_host_ice_signal_fn emit;
    rnet_host_ice_relay_fn report;
    void* user;
    char stun_host[128];
    int32_t stun_given;
    uint16_t stun_port;
    char bind[64];
    char host_id[64];
    int32_t rejected;
    int32_t path_reports;
    char last_path[8];
};

// ---- held signals ----

namespace {

rnet_sig_hold_entry* hold_find(rnet_sig_hold* s, const char* id) {
    for (auto& e : s->entries)
        if (e.held && std::strcmp(e.peer_id, id) == 0) return &e;
    return nullptr;
}

void hold_free(rnet_sig_hold_entry* e) {
    std::free(e->held);
    *e = rnet_sig_hold_entry{};
}

}  // namespace

int rnet_sig_hold_push(rnet_sig_hold* store, const char* peer_id, int seat, const rnet_ice_signal* signal,
                       uint64_t now_ms) {
    if (!store || !peer_id || !signal) return -1;
    rnet_sig_hold_entry* e = hold_find(store, peer_id);
    if (!e) {
        for (auto& f : store->entries)
            if (!f.held) {
                e = &f;
                break;
            }
        if (e) {
            e->held = static_cast<rnet_sig_hold_record*>(std::calloc(kRnetSigHoldPerId, sizeof(rnet_sig_hold_record)));
            if (e->held) {
                base_copy_text(e->peer_id, sizeof e->peer_id, peer_id);
                e->count = 0;
                e->opened_ms = now_ms;
            } else {
                e = nullptr;
            }
        }
    }
    if (!e || e->count >= kRnetSigHoldPerId) {
        ++store->refused;
        return -1;
    }
    e->held[e->count].signal = *signal;
    e->held[e->count].seat = seat;
    ++e->count;
    return 0;
}

int rnet_sig_hold_count(const rnet_sig_hold* store, const char* peer_id) {
    if (!store || !peer_id) return 0;
    const rnet_sig_hold_entry* e = hold_find(const_cast<rnet_sig_hold*>(store), peer_id);
    return e ? e->count : 0;
}

const rnet_sig_hold_record* rnet_sig_hold_get(const rnet_sig_hold* store, const char* peer_id, int index) {
    if (!store || !peer_id) return nullptr;
    const rnet_sig_hold_entry* e = hold_find(const_cast<rnet_sig_hold*>(store), peer_id);
    return e && index >= 0 && index < e->count ? &e->held[index] : nullptr;
}

void rnet_sig_hold_drop(rnet_sig_hold* store, const char* peer_id) {
    if (!store || !peer_id) return;
    if (rnet_sig_hold_entry* e = hold_find(store, peer_id)) hold_free(e);
}

void rnet_sig_hold_clear(rnet_sig_hold* store) {
    if (!store) return;
    for (auto& e : store->entries)
        if (e.held) hold_free(&e);
}

void rnet_sig_hold_expire(rnet_sig_hold* store, uint64_t now_ms, uint64_t max_age_ms) {
    if (!store) return;
    for (auto& e : store->entries)
        if (e.held && now_ms > e.opened_ms && now_ms - e.opened_ms > max_age_ms) hold_free(&e);
}

// ---- the hub ----

namespace {

void entry_emit(const rnet_ice_signal* s, void* user) {
    auto* p = static_cast<HubPeer*>(user);
    rnet_host_ice* hub = p->hub;
    if (!hub->emit || p->generation == 0) return;
    const int kind = s->kind == 1 ? 131 : s->kind == 3 ? 133 : s->kind == 5 ? 135 : 0;
    if (kind) hub->emit(p->peer_id, kind, int(p->generation), s->text, hub->user);
}

bool build_agent(rnet_host_ice* hub, HubPeer* p, bool offerer, uint64_t now) {
    rnet_ice_agent_destroy(p->agent);
    p->agent = nullptr;
    RNetIceConfig c{};
    if (hub->stun_given) {
        c.stun_host = hub->stun_host[0] ? hub->stun_host : nullptr;
        c.stun_port = hub->stun_port ? hub->stun_port : 3478;
    } else {
        c.stun_host = kPublicStun;
        c.stun_port = kPublicStunPort;
    }
    c.bind_address = hub->bind[0] ? hub->bind : nullptr;
    c.offerer = offerer ? 1 : 0;
    p->agent = rnet_ice_agent_create(&c, entry_emit, p);
    if (!p->agent) return false;
    p->built = now;
    p->rtt = -1;
    p->next_probe = 0;
    p->path[0] = 0;
    p->next_report = 0;
    p->retry = 0;
    if (rnet_ice_agent_start_gathering(p->agent) != 0) {
        rnet_ice_agent_destroy(p->agent);
        p->agent = nullptr;
        return false;
    }
    return true;
}

void free_entry(HubPeer* p) {
    rnet_ice_agent_destroy(p->agent);
    *p = HubPeer{};
}

void destroy_all(rnet_host_ice* hub) {
    for (auto& p : hub->peers)
        if (p.in_use) free_entry(&p);
    rnet_sig_hold_clear(&hub->held);
}

HubPeer* find_entry(rnet_host_ice* hub, const char* id) {
    for (auto& p : hub->peers)
        if (p.in_use && std::strcmp(p.peer_id, id) == 0) return &p;
    return nullptr;
}

void apply_signal(rnet_host_ice* hub, HubPeer* p, const rnet_ice_signal& s, uint64_t now) {
    if (!p->agent) return;
    if (hub->role == 1 && s.kind == 2) {
        if (s.generation == 0 || s.generation == p->generation) return;
        if (p->generation > 0 && !build_agent(hub, p, false, now)) return;
        p->generation = s.generation;
    } else if (s.generation != p->generation) {
        return;
    }
    if (rnet_ice_agent_is_frozen(p->agent)) return;
    rnet_ice_agent_push_signal(p->agent, &s);
}

void replay_held(rnet_host_ice* hub, HubPeer* p, uint64_t now) {
    const int n = rnet_sig_hold_count(&hub->held, p->peer_id);
    for (int i = 0; i < n; ++i) {
        const rnet_sig_hold_record* r = rnet_sig_hold_get(&hub->held, p->peer_id, i);
        if (r && r->seat == p->seat) apply_signal(hub, p, r->signal, now);
    }
    rnet_sig_hold_drop(&hub->held, p->peer_id);
}

void send_probe(rnet_ice_agent* agent, char kind, uint64_t ms, uint32_t hold) {
    char buf[48];
    const int n = std::snprintf(buf, sizeof buf, "%s%c%llu %u", kProbeHead, kind, static_cast<unsigned long long>(ms),
                                hold);
    if (n > 0 && n <= 47) rnet_ice_agent_send(agent, buf, std::size_t(n));
}

bool parse_probe(const char* d, std::size_t n, char* kind, uint64_t* ms, uint32_t* hold) {
    if (n < 8 || std::memcmp(d, kProbeHead, 7) != 0) return false;
    char text[64];
    std::memcpy(text, d, n);
    text[n] = 0;
    *kind = text[7];
    const char* p = text + 8;
    if (*p < '0' || *p > '9') return false;
    char* end = nullptr;
    const unsigned long long t = std::strtoull(p, &end, 10);
    if (*end != ' ' || end[1] < '0' || end[1] > '9') return false;
    char* end2 = nullptr;
    const unsigned long h = std::strtoul(end + 1, &end2, 10);
    if (*end2 != 0 || h > 0xFFFFFFFFul) return false;
    *ms = t;
    *hold = uint32_t(h);
    return true;
}

void probe_step(HubPeer* p, uint64_t now) {
    char buf[64];
    std::size_t n = 0;
    uint64_t at = 0;
    while (rnet_ice_agent_recv_at(p->agent, buf, 63, &n, &at) == 0) {
        char kind = 0;
        uint64_t ms = 0;
        uint32_t hold = 0;
        if (!parse_probe(buf, n, &kind, &ms, &hold)) continue;
        if (kind == 'Q') {
            if (ms > now || now - ms > kReplyMaxAgeMs) continue;
            const int64_t raw = int64_t(at) - int64_t(ms) - int64_t(hold);
            const int32_t sample = raw > 0 ? int32_t(raw) : 0;
            p->rtt = p->rtt < 0 ? sample : (3 * p->rtt + sample + 2) / 4;
        } else if (kind == 'P') {
            send_probe(p->agent, 'Q', ms, now > at ? uint32_t(now - at) : 0);
        }
    }
    if (now >= p->next_probe) {
        send_probe(p->agent, 'P', now, 0);
        p->next_probe = now + kProbeMs;
    }
}

int send_report(rnet_host_ice* hub, const char* path, const char* ice) {
    if (!hub->report) return -1;
    char text[96];
    if (ice)
        std::snprintf(text, sizeof text, "{\"op\":\"path_report\",\"path\":\"%s\",\"ice\":\"%s\"}", path, ice);
    else
        std::snprintf(text, sizeof text, "{\"op\":\"path_report\",\"path\":\"%s\"}", path);
    return hub->report(text, hub->user);
}

void guest_step(rnet_host_ice* hub, HubPeer* p, uint64_t now) {
    const uint32_t st = rnet_ice_agent_state(p->agent);
    if (st == RNET_ICE_COMPLETED) {
        if (std::strcmp(p->path, "direct") != 0 || now >= p->next_report) {
            char kind[16];
            rnet_ice_agent_selected_info(p->agent, kind, sizeof kind, nullptr, 0, nullptr, 0);
            const bool known = !std::strcmp(kind, "host") || !std::strcmp(kind, "srflx") || !std::strcmp(kind, "prflx");
            if (send_report(hub, "direct", known ? kind : nullptr) == 0) {
                base_copy_text(p->path, sizeof p->path, "direct");
                base_copy_text(hub->last_path, sizeof hub->last_path, "direct");
                ++hub->path_reports;
                p->next_report = now + kReportMs;
            }
        }
        return;
    }
    if (st != RNET_ICE_FAILED && now - p->built <= kStallMs) return;
    if (!p->retry) {
        if (std::strcmp(p->path, "fail") != 0 && send_report(hub, "fail", nullptr) == 0) {
            base_copy_text(p->path, sizeof p->path, "fail");
            base_copy_text(hub->last_path, sizeof hub->last_path, "fail");
            ++hub->path_reports;
        }
        p->retry = now + kRetryMs;
        return;
    }
    if (now < p->retry) return;
    const uint32_t old = p->generation;
    p->generation = old >= 255 ? 1 : old + 1;
    if (!build_agent(hub, p, true, now)) {
        p->generation = old;
        p->retry = now;  // still due
    }
}

}  // namespace

int rnet_host_ice_available() {
    if (s_available >= 0) return s_available;
    return rnet_ice_backend_current() ? 1 : 0;
}

void rnet_host_ice_test_set_available(int available) { s_available = available < 0 ? -1 : available ? 1 : 0; }

int rnet_host_ice_sig_is_ours(int type) { return type >= 131 && type <= 136 ? 1 : 0; }

rnet_host_ice* rnet_host_ice_create() { return new (std::nothrow) rnet_host_ice{}; }

void rnet_host_ice_destroy(rnet_host_ice** hub) {
    if (!hub || !*hub) return;
    destroy_all(*hub);
    delete *hub;
    *hub = nullptr;
}

void rnet_host_ice_destroy_agent(rnet_ice_agent* agent) { rnet_ice_agent_destroy(agent); }

void rnet_host_ice_update(rnet_host_ice* hub, const rnet_host_ice_params* room) {
    if (!hub) return;
    const uint64_t now = rnet_os_monotonic_ms();
    if (!room || !room->enabled || !room->peers) {
        destroy_all(hub);
        hub->role = 0;
        return;
    }
    const int32_t role = room->hosting ? 1 : 2;
    if (role != hub->role) {
        destroy_all(hub);
        hub->last_path[0] = 0;
        hub->role = role;
    }
    hub->emit = room->send_signal;
    hub->report = room->send_relay;
    hub->user = room->user;
    base_copy_text(hub->stun_host, sizeof hub->stun_host, room->stun_host);
    hub->stun_given = room->stun_host ? 1 : 0;
    hub->stun_port = room->stun_port;
    base_copy_text(hub->bind, sizeof hub->bind, room->bind);
    const char* env_bind = base_env("RNET_HOST_ICE_BIND");
    if (!hub->bind[0] && env_bind && env_bind[0]) base_copy_text(hub->bind, sizeof hub->bind, env_bind);
    if (base_env_on("RNET_HOST_ICE_NO_STUN")) {
        hub->stun_given = 1;
        hub->stun_host[0] = 0;
    }
    const int count = room->peer_count < 0 ? 0 : room->peer_count > kRnetHostIceMaxPeers ? kRnetHostIceMaxPeers
                                                                                          : room->peer_count;
    hub->host_id[0] = 0;
    if (role == 2 && count > 0) base_copy_text(hub->host_id, sizeof hub->host_id, room->peers[0].player_id);

    for (auto& p : hub->peers) {
        if (!p.in_use) continue;
        const rnet_host_ice_peer* m = nullptr;
        for (int i = 0; i < count; ++i)
            if (room->peers[i].player_id && room->peers[i].slot >= 0 &&
                std::strcmp(room->peers[i].player_id, p.peer_id) == 0) {
                m = &room->peers[i];
                break;
            }
        if (!m) {
            free_entry(&p);
            continue;
        }
        if (m->slot != p.seat || room->local_slot != p.local_seat) {
            p.seat = m->slot;
            p.local_seat = room->local_slot;
            replay_held(hub, &p, now);
            p.next_report = now;
        }
    }
    for (int i = 0; i < count; ++i) {
        const rnet_host_ice_peer& m = room->peers[i];
        if (!m.player_id || !m.player_id[0] || m.slot < 0 || find_entry(hub, m.player_id)) continue;
        HubPeer* p = nullptr;
        for (auto& f : hub->peers)
            if (!f.in_use) {
                p = &f;
                break;
            }
        if (!p) break;
        *p = HubPeer{};
        p->in_use = 1;
        p->hub = hub;
        base_copy_text(p->peer_id, sizeof p->peer_id, m.player_id);
        p->seat = m.slot;
        p->local_seat = room->local_slot;
        p->generation = role == 2 ? 1 : 0;
        if (!build_agent(hub, p, role == 2, now)) {
            free_entry(p);
            continue;
        }
        replay_held(hub, p, now);
    }
    for (auto& p : hub->peers) {
        if (!p.in_use || !p.agent) continue;
        rnet_ice_agent_poll(p.agent);
        if (rnet_ice_agent_state(p.agent) == RNET_ICE_COMPLETED) {
            rnet_ice_agent_freeze(p.agent);
            probe_step(&p, now);
        }
    }
    if (role == 2)
        for (auto& p : hub->peers)
            if (p.in_use && (p.agent || p.retry)) guest_step(hub, &p, now);
    rnet_sig_hold_expire(&hub->held, now, kHoldMaxMs);
}

int rnet_host_ice_push_signal(rnet_host_ice* hub, const char* player_id, int slot, int type, int flag,
                              const char* text) {
    if (!hub) return -1;
    const bool bad_kind = type != 131 && type != 133 && type != 135;
    if (hub->role == 0 || !player_id || !player_id[0] || slot < 0 || bad_kind || flag < 0 || flag > 255 ||
        (hub->role == 2 && std::strcmp(player_id, hub->host_id) != 0)) {
        ++hub->rejected;
        return -1;
    }
    rnet_ice_signal s;
    s.kind = type == 131 ? 2 : type == 133 ? 4 : 5;
    s.generation = uint8_t(flag);
    s.slot = 255;
    base_copy_text(s.text, sizeof s.text, text);
    HubPeer* p = find_entry(hub, player_id);
    if (p && p->agent && p->seat == slot) {
        apply_signal(hub, p, s, rnet_os_monotonic_ms());
        return 0;
    }
    return rnet_sig_hold_push(&hub->held, player_id, slot, &s, rnet_os_monotonic_ms());
}

void rnet_host_ice_status(const rnet_host_ice* hub, rnet_host_ice_report* out) {
    if (!out) return;
    *out = rnet_host_ice_report{};
    if (!hub) return;
    out->role = hub->role;
    for (const auto& p : hub->peers) {
        if (!p.in_use || out->seat_count >= kRnetHostIceMaxPeers) continue;
        rnet_host_ice_seat& r = out->seats[out->seat_count++];
        base_copy_text(r.peer_id, sizeof r.peer_id, p.peer_id);
        r.seat = p.seat;
        r.state = int32_t(rnet_ice_agent_state(p.agent));
        r.generation = int32_t(p.generation);
        if (r.state == RNET_ICE_COMPLETED) {
            ++out->connected;
            rnet_ice_agent_selected_info(p.agent, r.detail, 8, nullptr, 0, nullptr, 0);
        }
    }
    out->held_refused = hub->held.refused;
    out->rejected = hub->rejected;
    out->path_reports = hub->path_reports;
    base_copy_text(out->last_path, sizeof out->last_path, hub->last_path);
}

rnet_ice_agent* rnet_host_ice_take_completed(rnet_host_ice* hub, const char* player_id) {
    if (!hub || !player_id) return nullptr;
    HubPeer* p = find_entry(hub, player_id);
    if (!p || !p->agent || rnet_ice_agent_state(p->agent) != RNET_ICE_COMPLETED) return nullptr;
    rnet_ice_agent* a = p->agent;
    p->agent = nullptr;
    *p = HubPeer{};
    rnet_ice_agent_set_emit(a, nullptr, nullptr);
    rnet_ice_agent_freeze(a);
    return a;
}

int rnet_host_ice_peer_completed(const rnet_host_ice* hub, const char* player_id) {
    if (!hub || !player_id) return 0;
    const HubPeer* p = find_entry(const_cast<rnet_host_ice*>(hub), player_id);
    return p && p->agent && rnet_ice_agent_state(p->agent) == RNET_ICE_COMPLETED ? 1 : 0;
}

int rnet_host_ice_peer_rtt_ms(const rnet_host_ice* hub, int seat) {
    if (!hub) return -1;
    for (const auto& p : hub->peers)
        if (p.in_use && p.agent && p.seat == seat) return p.rtt;
    return -1;
}

int rnet_host_ice_held_count(const rnet_host_ice* hub, const char* player_id) {
    return hub ? rnet_sig_hold_count(&hub->held, player_id) : 0;
}
