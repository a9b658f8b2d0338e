// Load acceleration: speed settings, warm routes (known Setloc sequences
// replayed at their own rate), the burst ring, silent-read statistics, the
// host's read-state queries and the turbo-loads gate. Emulation thread only.
#include <chrono>
#include <cstdio>
#include <cstring>

#include "cdrom/cdrom_load_accel.h"
#include "cdrom/cdrom_state.h"
#include "core/cdrom_regs.h"
#include "core/frame_counter.h"
#include "core/silent_read_stats.h"

namespace cdrom {

namespace {

constexpr int kMaxRoutes = 16;
constexpr int kMaxRouteEntries = 64;
constexpr int32_t kInstantRateMax = 4096;
constexpr int32_t kBurstGapFrames = 30;
constexpr uint64_t kGateMask = (uint64_t{1} << 60) - 1;
constexpr int kGateEngageReads = 40;

struct WarmRoute {
    int32_t arm_lba;
    int32_t lbas[kMaxRouteEntries];
    int32_t count;
    int32_t rate;
};

WarmRoute s_warm_routes[kMaxRoutes];
CdromBurst s_bursts[kCdromBurstSlots];
uint64_t s_burst_total = 0;

int32_t clamp_rate(int64_t v) { return v < 2 ? 1 : v > kInstantRateMax ? kInstantRateMax : static_cast<int32_t>(v); }

int64_t monotonic_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void matcher_reset() {
    g_cd.warm_armed = 0;
    g_cd.warm_arm_lba = -1;
    g_cd.warm_active = 0;
    g_cd.warm_route = -1;
    g_cd.warm_last_lba = -1;
}

void drop_route() {
    matcher_reset();
    g_cd.warm_next = 0;
    g_cd.warm_mismatches++;
}

bool route_valid(int32_t r) { return r >= 0 && r < g_cd.warm_route_count && r < kMaxRoutes; }

}  // namespace

void warm_route_on_setloc(int32_t lba) {
    if (!g_cd.warm_configured || !g_cd.warm_enabled) return;
    for (int32_t r = 0; r < g_cd.warm_route_count; r++) {
        if (s_warm_routes[r].arm_lba != lba) continue;
        g_cd.warm_armed = 1;
        g_cd.warm_active = 0;
        g_cd.warm_arm_lba = lba;
        g_cd.warm_route = -1;
        g_cd.warm_next = 0;
        g_cd.warm_last_lba = lba;
        return;
    }
    if (g_cd.warm_active) {
        if (lba == g_cd.warm_last_lba) return;
        const bool valid = route_valid(g_cd.warm_route);
        if (valid && g_cd.warm_next < s_warm_routes[g_cd.warm_route].count &&
            s_warm_routes[g_cd.warm_route].lbas[g_cd.warm_next] == lba) {
            g_cd.warm_last_lba = lba;
            g_cd.warm_next++;
        } else {
            drop_route();
        }
        return;
    }
    if (!g_cd.warm_armed) return;
    for (int32_t r = 0; r < g_cd.warm_route_count; r++) {
        if (s_warm_routes[r].arm_lba != g_cd.warm_arm_lba || s_warm_routes[r].lbas[0] != lba) continue;
        g_cd.warm_armed = 0;
        g_cd.warm_active = 1;
        g_cd.warm_arm_lba = -1;
        g_cd.warm_route = r;
        g_cd.warm_next = 1;
        g_cd.warm_last_lba = lba;
        g_cd.warm_matches++;
        return;
    }
    g_cd.warm_armed = 0;
    g_cd.warm_arm_lba = -1;
    g_cd.warm_mismatches++;
}

void warm_route_disarm() {
    matcher_reset();
    g_cd.warm_next = 0;
}

int32_t warm_route_rate() { return route_valid(g_cd.warm_route) ? s_warm_routes[g_cd.warm_route].rate : 32; }

namespace {
// A burst ended at most 30 frames ago. One stamped after the current frame
// is from a timeline left behind by a state load and counts as over.
bool burst_recent(const CdromBurst& b, int32_t frame) {
    return b.last_frame <= frame && int64_t{b.last_frame} + kBurstGapFrames >= frame;
}
}  // namespace

void burst_note_sector() {
    const int32_t f = static_cast<int32_t>(s_frame_count);
    const int64_t t = monotonic_ms();
    CdromBurst* b = s_burst_total ? &s_bursts[(s_burst_total - 1) % kCdromBurstSlots] : nullptr;
    if (b && burst_recent(*b, f)) {
        b->sectors++;
    } else {
        b = &s_bursts[s_burst_total % kCdromBurstSlots];
        s_burst_total++;
        *b = CdromBurst{f, f, t, t, 1, 0, 0};
    }
    b->last_frame = f;
    b->last_ms = t;
    b->rate = g_cd.warm_active ? warm_route_rate() : g_cd.instant_rate;
    b->speed = g_cd.warm_active ? 0 : g_cd.speed;
    if (g_cd.warm_active) g_cd.warm_sectors++;
}

void silent_read_note(bool start) {
    const int64_t records = static_cast<int64_t>(cdrom_timing_total());
    if (g_cd.silent_probe == records) {
        g_cd.silent_starts++;
        if (++g_cd.silent_run > g_cd.silent_run_max) g_cd.silent_run_max = g_cd.silent_run;
    } else {
        g_cd.silent_run = 0;
    }
    if (start) {
        g_cd.silent_probe = records;
        g_cd.read_starts++;
    } else {
        g_cd.silent_probe = -1;
    }
}

}  // namespace cdrom

using namespace cdrom;

extern "C" {

int cdrom_get_speed(void) { return g_cd.speed; }
void cdrom_set_speed(int value) { g_cd.speed = value; }
int cdrom_get_game_speed(void) { return g_cd.game_speed; }
void cdrom_set_game_speed(int value) { g_cd.game_speed = value; }
void cdrom_notify_game_started(void) { g_cd.speed = g_cd.game_speed; }
int cdrom_get_instant_rate(void) { return g_cd.instant_rate; }
void cdrom_set_instant_rate(int value) {
    g_cd.instant_rate = value < 1 ? 1 : value > kInstantRateMax ? kInstantRateMax : value;
}

int cdrom_register_warm_route(int arm_lba, const uint32_t* lbas, size_t count, int rate) {
    if (arm_lba < 0 || !lbas || count < 1 || count > kMaxRouteEntries || g_cd.warm_route_count >= kMaxRoutes)
        return 0;
    WarmRoute& r = s_warm_routes[g_cd.warm_route_count++];
    r.arm_lba = arm_lba;
    r.count = static_cast<int32_t>(count);
    for (size_t i = 0; i < count; i++) r.lbas[i] = static_cast<int32_t>(lbas[i]);
    r.rate = clamp_rate(rate);
    g_cd.warm_configured = 1;
    g_cd.warm_enabled = 1;
    warm_route_disarm();
    return 1;
}

void cdrom_warm_route_set_enabled(int on) {
    g_cd.warm_enabled = on ? 1 : 0;
    if (!on) warm_route_disarm();
}

int cdrom_warm_route_stats_json(char* buffer, size_t size) {
    if (!buffer || size < 1) return 0;
    const bool active = g_cd.warm_active != 0;
    const int32_t shown = active ? g_cd.warm_route : g_cd.warm_route_count > 0 ? 0 : -1;
    const bool known = route_valid(shown);
    const WarmRoute* r = known ? &s_warm_routes[shown] : nullptr;
    const int n = std::snprintf(
        buffer, size,
        "\"configured\":%d,\"enabled\":%d,\"armed\":%d,\"active\":%d,\"routes\":%d,\"active_route\":%d,"
        "\"arm_lba\":%d,\"route_entries\":%d,\"next_entry\":%d,\"rate\":%d,\"matches\":%llu,\"mismatches\":%llu,"
        "\"sectors\":%llu,\"consumer_waits\":%llu,\"consumer_wait_cycles\":%llu",
        g_cd.warm_configured, g_cd.warm_enabled, g_cd.warm_armed, g_cd.warm_active, g_cd.warm_route_count,
        active ? g_cd.warm_route : -1, r ? r->arm_lba : -1, r ? r->count : 0, g_cd.warm_next, r ? r->rate : 0,
        static_cast<unsigned long long>(g_cd.warm_matches), static_cast<unsigned long long>(g_cd.warm_mismatches),
        static_cast<unsigned long long>(g_cd.warm_sectors), static_cast<unsigned long long>(g_cd.warm_consumer_waits),
        static_cast<unsigned long long>(g_cd.warm_consumer_wait_cycles));
    if (n < 0) return 0;
    return static_cast<size_t>(n) < size ? n : static_cast<int>(size - 1);
}

int cdrom_get_bursts(CdromBurst* out, int max) {
    if (!out || max <= 0) return 0;
    uint64_t n = s_burst_total < kCdromBurstSlots ? s_burst_total : kCdromBurstSlots;
    if (n > static_cast<uint64_t>(max)) n = static_cast<uint64_t>(max);
    for (uint64_t i = 0; i < n; i++) out[i] = s_bursts[(s_burst_total - 1 - i) % kCdromBurstSlots];
    return static_cast<int>(n);
}

uint64_t cdrom_get_burst_total(void) { return s_burst_total; }

int cdrom_load_in_progress(void) {
    if (g_cd.xa_streaming) return 0;
    if (g_cd.reading) return 1;
    if (!s_burst_total) return 0;
    const CdromBurst& b = s_bursts[(s_burst_total - 1) % kCdromBurstSlots];
    return burst_recent(b, static_cast<int32_t>(s_frame_count)) ? 1 : 0;
}

int cdrom_data_load_read_now(void) {
    return g_cd.reading && !g_cd.xa_streaming && !(g_cd.mode & 0x40) && !g_cd.cdda_playing ? 1 : 0;
}
int cdrom_data_read_active(void) { return g_cd.reading && !g_cd.xa_streaming ? 1 : 0; }
int cdrom_xa_mode_enabled(void) { return (g_cd.mode & 0x40) ? 1 : 0; }
int cdrom_xa_stream_active(void) { return g_cd.xa_streaming ? 1 : 0; }
int cdrom_fmv_stream_pending(void) { return g_cd.xa_streaming || (g_cd.reading && (g_cd.mode & 0x68)) ? 1 : 0; }
uint32_t cdrom_get_stream_start_lba(void) { return static_cast<uint32_t>(g_cd.setloc_lba); }
int cdrom_get_delivered_lba(void) { return g_cd.delivered_lba; }
uint64_t cdrom_get_stream_generation(void) { return g_cd.stream_generation; }
uint64_t cdrom_get_dataready_fires(void) { return g_cd.dataready_fires; }

void cdrom_resync_deadlines_after_restore(void) {
    if (!g_cd.reading)
        g_cd.next_sector_at = 0;
    else if (g_cd.read_countdown > 0)
        g_cd.next_sector_at = now() + static_cast<uint64_t>(g_cd.read_countdown);
    g_cd.lid_deadline = 0;
    g_cd.lid_open = 0;
    g_cd.shell_open_latch = 0;
    g_cd.lid_irq_pending = 0;
    g_cd.lid_notice_pending = 0;
    g_cd.lid_irq_status = 0;
}

void turbo_loads_gate_reset(TurboLoadsGate* gate) {
    if (gate) *gate = TurboLoadsGate{0, 0, 0};
}

int turbo_loads_gate_allowed(int enabled, int netplay, int resimulating, int route_armed) {
    return enabled && !netplay && !resimulating && !route_armed ? 1 : 0;
}

int turbo_loads_gate_window_reads(const TurboLoadsGate* gate) {
    return gate ? __builtin_popcountll(gate->window) : 0;
}

int turbo_loads_gate_step(TurboLoadsGate* gate, int read_now, int keep, int hold_frames) {
    if (!gate) return 0;
    gate->window = ((gate->window << 1) | (read_now ? 1u : 0u)) & kGateMask;
    if (!gate->engaged) {
        if (turbo_loads_gate_window_reads(gate) < kGateEngageReads) return 0;
        gate->engaged = 1;
    }
    if (read_now || keep) {
        gate->hold = hold_frames;
    } else if (gate->hold-- <= 0) {
        turbo_loads_gate_reset(gate);
        return 0;
    }
    return 1;
}

}  // extern "C"

void cdrom_silent_read_stats(uint32_t* read_starts, uint32_t* silent_reads, uint32_t* silent_run_max) {
    if (read_starts) *read_starts = static_cast<uint32_t>(g_cd.read_starts);
    if (silent_reads) *silent_reads = static_cast<uint32_t>(g_cd.silent_starts);
    if (silent_run_max) *silent_run_max = static_cast<uint32_t>(g_cd.silent_run_max);
}
