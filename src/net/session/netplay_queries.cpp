// The small questions the rest of the program asks of the match, many times
// a frame: plain reads of g_np and of the peer session. "Active" is the
// active flag with a session. Emulation thread.
#include <cstdlib>
#include <cstring>

#include "core/netplay_hooks.h"
#include "net/netplay_services.h"
#include "net/session/netplay_internal.h"
#include "net/session/rollback/netplay_rb.h"
#include "base/env_switches.h"

namespace {

constexpr uint32_t kDefaultLivenessMs = 1500;
constexpr uint32_t kMinLivenessMs = 500, kMaxLivenessMs = 60000;
// The first ticks load and settle; a silent peer is not judged yet.
constexpr uint32_t kLivenessGraceTicks = 48;
constexpr uint32_t kIceStateFailed = 5;

int s_test_active = 0;

inline bool active() { return g_np.active && g_np.session; }

uint32_t liveness_env_ms() {
    static const uint32_t ms = [] {
        const char* v = base_env("PSX_NET_LIVENESS_MS");
        if (!v || !*v) return kDefaultLivenessMs;
        char* end = nullptr;
        const unsigned long n = std::strtoul(v, &end, 10);
        if (end == v || *end || n < kMinLivenessMs || n > kMaxLivenessMs) return kDefaultLivenessMs;
        return uint32_t(n);
    }();
    return ms;
}

}  // namespace

void netplay_test_set_active(int on) {
    s_test_active = on ? 1 : 0;
    psx_netplay_set_engaged(psx_netplay_active());
}

int psx_netplay_active() { return active() ? 1 : s_test_active; }

int psx_netplay_is_running() { return active() && rnet_session_is_running(g_np.session) ? 1 : 0; }

int psx_netplay_is_resimulating() { return active() && g_np.rollback && psx_netplay_rb_is_resimulating() ? 1 : 0; }

int psx_netplay_rollback_mode() { return active() && g_np.rollback ? 1 : 0; }

uint32_t psx_netplay_sim_tick() { return active() ? rnet_session_sim_tick(g_np.session) : 0; }

const char* psx_netplay_transport_name() {
    if (!active()) return "none";
    return g_np.ice_hub ? "ice_hub" : g_np.ice ? "ice" : "lan";
}

int psx_netplay_ice_failed() {
    return active() && g_np.ice && rnet_session_ice_state(g_np.session) == kIceStateFailed ? 1 : 0;
}

int psx_netplay_is_spectator() { return g_np.session && g_np.spectator ? 1 : 0; }

int psx_netplay_host_spectates() { return g_np.session && g_np.host_spectates ? 1 : 0; }

int psx_netplay_local_slot() { return active() ? g_np.local_slot : -1; }

int psx_netplay_local_port() {
    if (!active() || g_np.spectator) return -1;
    const int slot = g_np.local_slot;
    if (slot < 0 || slot >= 3) return -1;
    if (g_np_side.port_map_present) return g_np_side.port_map[slot];
    if (g_np_side.host_spectates) return slot - 1;
    return slot;
}

int psx_netplay_input_player() { return active() ? g_np.input_player : 0; }

int psx_netplay_seat_count() { return active() ? g_np.seat_count : 0; }

uint32_t psx_netplay_peer_seats() { return g_np_side.peer_seat_mask; }

int psx_netplay_is_host() { return active() && g_np.local_slot == 0 ? 1 : 0; }

bool psx_netplay_sim_pad(int slot, PsxNetPad* out) {
    if (!out || slot < 0 || slot > 2 || !active() || slot >= g_np.seat_count) return false;
    if (!g_np_side.last_pad_valid[slot] || g_np_side.last_pad_tick[slot] != rnet_session_sim_tick(g_np.session))
        return false;
    *out = g_np_side.last_pad[slot];
    return true;
}

int psx_netplay_input_desync(uint32_t* tick, uint32_t* local_hash, uint32_t* remote_hash) {
    uint32_t t = 0, l = 0, r = 0;
    const int set = active() && rnet_session_input_desync(g_np.session, &t, &l, &r) ? 1 : 0;
    if (tick) *tick = set ? t : 0;
    if (local_hash) *local_hash = set ? l : 0;
    if (remote_hash) *remote_hash = set ? r : 0;
    return set;
}

int psx_netplay_state_desync(uint32_t* tick, uint32_t* local_hash, uint32_t* remote_hash) {
    const NetplayStateDesync& sd = g_np_side.state_desync;
    const int set = active() && !g_np.rollback && sd.set ? 1 : 0;
    if (tick) *tick = set ? sd.tick : 0;
    if (local_hash) *local_hash = set ? sd.local : 0;
    if (remote_hash) *remote_hash = set ? sd.peer : 0;
    return set;
}

uint64_t np_boot_mismatch_since_ms() {
    if (const uint64_t since = psx_netplay_rb_boot_dig0_mismatch_since_ms()) return since;
    const NetplayStateDesync& sd = g_np_side.state_desync;
    return active() && sd.set && sd.tick == 0 && !sd.after_load ? sd.since_ms : 0;
}

int psx_netplay_peer_disconnected(uint32_t timeout_ms) {
    return active() && rnet_session_peer_disconnected(g_np.session, timeout_ms) ? 1 : 0;
}

void psx_netplay_touch_peer_liveness() {
    if (active()) rnet_session_touch_peer_liveness(g_np.session);
}

uint32_t psx_netplay_running_liveness_timeout_ms() {
    if (!active()) return kDefaultLivenessMs;
    // Waiting for the peer's boot is not silence. A prediction-cap freeze
    // holds only our own admission: the peer still sends every pump, so a
    // peer that went quiet during one has gone.
    const char* tag = np_sched_admit_stall_tag();
    if (tag && (!std::strcmp(tag, "boot_tip_wait") || !std::strcmp(tag, "boot_dig0_wait"))) return 0;
    if (rnet_session_sim_tick(g_np.session) < kLivenessGraceTicks) return 0;
    return liveness_env_ms();
}

uint32_t psx_netplay_resolved_through() { return active() ? rnet_hc_resolved_through(&g_np.hc) : 0; }

int psx_netplay_hash_confirm_through(uint32_t tick) {
    return active() && rnet_hc_confirm_through(&g_np.hc, tick) ? 1 : 0;
}
