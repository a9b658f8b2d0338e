// This player's part of a split-screen picture, shed while the peer lags
// behind, and the two statistics the admission and catch-up read. Emulation
// thread.
#include <cstdio>
#include <cstdlib>

#include "net/netplay_services.h"
#include "net/session/netplay_internal.h"
#include "base/env_switches.h"

namespace {

constexpr uint32_t kVramWidth = 1024, kVramHeight = 512;
// A resimulation replays older ticks; a stamp this far ahead is kept.
constexpr uint32_t kStampAheadTicks = 64;
constexpr uint32_t kStaleTicks = 8;
constexpr int32_t kShedMargin = 4;
constexpr uint32_t kShedHoldTicks = 60;
constexpr uint32_t kShedHoldJumpTicks = 120;

struct LocalView {
    uint32_t x, y, w, h, stamp;
    uint8_t valid;
} s_view{};

struct ShedState {
    uint8_t shedding;
    uint32_t hold_until;
    uint64_t checks;
} s_shed{};

inline bool active() { return psx_netplay_active() && g_np.session; }

rnet_session_stats stats() {
    rnet_session_stats st{};
    rnet_session_get_stats(g_np.session, &st);
    return st;
}

bool shed_switch_on() {
    static const bool on = [] {
        return base_env_on("PSX_NET_LOCAL_VIEW_SHED", true);
    }();
    return on;
}

// b - a in ticks, wrapping.
inline int64_t ahead(uint32_t a, uint32_t b) { return int32_t(b - a); }

}  // namespace

uint32_t np_local_view_record(uint32_t tick, uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
    if (x >= kVramWidth || y >= kVramHeight || !w || !h || uint64_t(x) + w > kVramWidth ||
        uint64_t(y) + h > kVramHeight)
        return tick;
    uint32_t stamp = tick;
    if (s_view.valid) {
        const int64_t lead = ahead(tick, s_view.stamp);
        if (lead >= 1 && lead <= int64_t(kStampAheadTicks)) stamp = s_view.stamp;
    }
    s_view = LocalView{x, y, w, h, stamp, 1};
    return stamp;
}

int np_local_view_use(uint32_t tick, uint32_t disp_w, uint32_t disp_h, uint32_t* x, uint32_t* y, uint32_t* w,
                      uint32_t* h) {
    if (!s_view.valid) return 0;
    const int64_t d = ahead(tick, s_view.stamp);
    if (d < -int64_t(kStaleTicks) || d > int64_t(kStampAheadTicks)) return 0;
    if (uint64_t(s_view.x) + s_view.w > disp_w || uint64_t(s_view.y) + s_view.h > disp_h) return 0;
    if (x) *x = s_view.x;
    if (y) *y = s_view.y;
    if (w) *w = s_view.w;
    if (h) *h = s_view.h;
    return 1;
}

int np_local_view_shed_step(uint32_t tick, int32_t remote_lead, int32_t delay) {
    if (delay == 0) delay = 2;
    const int64_t margin = int64_t(remote_lead) - delay;
    const uint8_t was = s_shed.shedding;
    if (!s_shed.shedding) {
        if (margin >= kShedMargin) {
            s_shed.shedding = 1;
            s_shed.hold_until = tick + kShedHoldTicks;
            s_shed.checks = 0;
        }
    } else {
        const int64_t to_hold = ahead(tick, s_shed.hold_until);
        if (to_hold > int64_t(kShedHoldJumpTicks)) s_shed.hold_until = tick + kShedHoldTicks;
        if (!(margin > 1 || ahead(tick, s_shed.hold_until) > 0)) s_shed.shedding = 0;
    }
    if (s_shed.shedding != was)
        std::fprintf(stderr, "kestrix: netplay own view %s (sim=%u remote_lead=%d D=%d; %llu checks shed)\n",
                     s_shed.shedding ? "SHED: this peer is behind, presenting the shared frame" : "restored: caught up",
                     tick, remote_lead, delay, static_cast<unsigned long long>(s_shed.checks));
    if (s_shed.shedding) ++s_shed.checks;
    return s_shed.shedding;
}

void np_local_view_reset() {
    s_view = LocalView{};
    s_shed = ShedState{};
}

uint32_t psx_netplay_present_local_view(uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
    const uint32_t tick = psx_netplay_sim_tick();
    if (!active()) return tick;
    return np_local_view_record(tick, x, y, w, h);
}

int psx_netplay_local_view(uint32_t disp_w, uint32_t disp_h, uint32_t* x, uint32_t* y, uint32_t* w, uint32_t* h) {
    if (!active()) return 0;
    return np_local_view_use(psx_netplay_sim_tick(), disp_w, disp_h, x, y, w, h);
}

void psx_netplay_local_view_clear() { s_view = LocalView{}; }

int psx_netplay_local_view_shed() {
    if (!active() || !shed_switch_on()) return 0;
    const rnet_session_stats st = stats();
    return np_local_view_shed_step(st.sim_tick, st.remote_lead, st.input_delay);
}

int psx_netplay_remote_lead() { return active() ? stats().remote_lead : 0; }

int psx_netplay_input_delay() {
    if (!active()) return 2;
    const int d = stats().input_delay;
    return d ? d : 2;
}
