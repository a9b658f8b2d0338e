// The link simulator: received datagrams are held for a configured latency
// (with jitter) or dropped as loss, from RNET_SIM_LATENCY_MS, _JITTER_MS,
// _LOSS_PCT and _SEED. A testing aid; one per transport, on its thread.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "net/transport/rnet_transport.h"
#include "base/env_switches.h"

namespace {

constexpr uint32_t kMaxLossPct = 90;
constexpr uint32_t kMaxLatencyMs = 2000;
constexpr uint32_t kDefaultSeed = 0x5EED1234u;
constexpr uint64_t kBannerEveryMs = 10000;

// Unsigned decimal; *present is false when unset or without digits.
uint64_t env_number(const char* name, bool* present) {
    const auto n = base_env_int(name, 0, LLONG_MAX);
    *present = n.has_value();
    return n ? uint64_t(*n) : 0;
}

uint32_t env_u32_or_zero(const char* name) {
    bool present = false;
    const uint64_t n = env_number(name, &present);
    return present && n <= 0xFFFFFFFFull ? uint32_t(n) : 0;
}

uint32_t next_random(rnet_netsim* s) {
    uint32_t x = s->rng;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    s->rng = x;
    return x;
}

void print_engaged(const rnet_netsim* s, uint32_t queue_shown) {
    std::fprintf(stderr,
                 "rnet: *** LINK SIMULATOR ENGAGED *** +%ums recv delay, +/-%ums jitter, %u%% loss (this side "
                 "only; peer adds its own). held=%llu dropped=%llu overflow=%llu queue=%u/%u\n",
                 s->latency_ms, s->jitter_ms, s->loss_pct, (unsigned long long)s->held,
                 (unsigned long long)s->dropped, (unsigned long long)s->overflow, queue_shown, kRnetSimQueue);
    std::fflush(stderr);
}

}  // namespace

rnet_netsim* rnet_netsim_create() {
    uint32_t latency = env_u32_or_zero("RNET_SIM_LATENCY_MS");
    uint32_t loss = env_u32_or_zero("RNET_SIM_LOSS_PCT");
    if (latency == 0 && loss == 0) return nullptr;
    if (loss > kMaxLossPct) {
        std::fprintf(stderr,
                     "rnet: RNET_SIM_LOSS_PCT=%u clamped to 90 — above that the handshakes never complete and "
                     "the run measures nothing\n",
                     loss);
        std::fflush(stderr);
        loss = kMaxLossPct;
    }
    if (latency > kMaxLatencyMs) {
        std::fprintf(stderr,
                     "rnet: RNET_SIM_LATENCY_MS=%u exceeds the %u ms ceiling — refusing to engage (a hold that "
                     "long is indistinguishable from a hung link)\n",
                     latency, kMaxLatencyMs);
        std::fflush(stderr);
        return nullptr;
    }
    uint32_t jitter = env_u32_or_zero("RNET_SIM_JITTER_MS");
    if (jitter > latency) {
        std::fprintf(stderr,
                     "rnet: RNET_SIM_JITTER_MS=%u clamped to the %u ms latency (a wider spread would need "
                     "negative delay)\n",
                     jitter, latency);
        std::fflush(stderr);
        jitter = latency;
    }
    bool seed_present = false;
    const uint64_t seed = env_number("RNET_SIM_SEED", &seed_present);
    auto* s = static_cast<rnet_netsim*>(std::calloc(1, sizeof(rnet_netsim)));
    if (!s) return nullptr;
    s->latency_ms = latency;
    s->jitter_ms = jitter;
    s->loss_pct = loss;
    s->rng = seed_present && seed != 0 && seed <= 0xFFFFFFFFull ? uint32_t(seed) : kDefaultSeed;
    print_engaged(s, 0);
    s->next_banner_ms = rnet_os_monotonic_ms() + kBannerEveryMs;
    return s;
}

rnet_netsim* rnet_netsim_destroy(rnet_netsim* sim) {
    if (!sim) return nullptr;
    std::fprintf(stderr, "rnet: link simulator released — held=%llu dropped=%llu overflow=%llu peak queue=%u\n",
                 (unsigned long long)sim->held, (unsigned long long)sim->dropped,
                 (unsigned long long)sim->overflow, sim->peak);
    std::fflush(stderr);
    std::free(sim);
    return nullptr;
}

int rnet_netsim_hold(rnet_netsim* sim, const void* data, size_t length, const rnet_endpoint* from) {
    if (!sim || !data || length < 1 || length > kRnetMaxDatagram) return 0;
    if (sim->loss_pct && next_random(sim) % 100 < sim->loss_pct) {
        sim->dropped++;
        return 1;
    }
    for (rnet_netsim_entry& e : sim->queue) {
        if (e.occupied) continue;
        uint64_t delay = sim->latency_ms;
        if (sim->jitter_ms) {
            const uint32_t spread = 2 * sim->jitter_ms + 1;
            delay = delay + next_random(sim) % spread - sim->jitter_ms;
        }
        std::memcpy(e.bytes, data, length);
        e.length = length;
        e.due_ms = rnet_os_monotonic_ms() + delay;
        if (from) e.from = *from;
        else std::memset(&e.from, 0, sizeof e.from);
        e.occupied = 1;
        sim->held++;
        sim->queued++;
        if (sim->queued > sim->peak) sim->peak = sim->queued;
        return 1;
    }
    sim->overflow++;
    std::fprintf(stderr,
                 "rnet: LINK SIMULATOR OVERFLOW — hold queue full at %u, delivering undelayed (total %llu). "
                 "Timings in this run are NOT the configured ones.\n",
                 kRnetSimQueue, (unsigned long long)sim->overflow);
    std::fflush(stderr);
    return 0;
}

int rnet_netsim_due(rnet_netsim* sim, void* buffer, size_t capacity, rnet_endpoint* from) {
    if (!sim || !buffer) return 0;
    const uint64_t now = rnet_os_monotonic_ms();
    rnet_netsim_entry* best = nullptr;
    for (rnet_netsim_entry& e : sim->queue)
        if (e.occupied && e.due_ms <= now && (!best || e.due_ms < best->due_ms)) best = &e;
    if (!best) return 0;
    best->occupied = 0;
    sim->queued--;
    if (best->length > capacity) {
        std::fprintf(stderr,
                     "rnet: link simulator dropping a %u-byte datagram into a %u-byte buffer — this is a caller "
                     "bug, not simulated loss\n",
                     unsigned(best->length), unsigned(capacity));
        std::fflush(stderr);
        return 0;
    }
    std::memcpy(buffer, best->bytes, best->length);
    if (from) *from = best->from;
    return int(best->length);
}

void rnet_netsim_heartbeat(rnet_netsim* sim) {
    if (!sim) return;
    const uint64_t now = rnet_os_monotonic_ms();
    if (now < sim->next_banner_ms) return;
    print_engaged(sim, sim->peak);
    sim->next_banner_ms = now + kBannerEveryMs;
}
