// Start-button bisect and consumer lines, the CD bisect window and the
// fork-recovery markers. Two copies of a game log the same lines so that a
// divergence can be pinned to a tick. Emulation thread.
#include "net/session/netplay_traces.h"

#include <cstdio>
#include <cstring>

#include "base/env_switches.h"
#include "base/host_clock.h"
#include "cdrom/cdrom_debug.h"
#include "cdrom/cdrom_load_accel.h"
#include "core/interrupts.h"
#include "devices/mdec.h"
#include "gpu/gpu.h"
#include "net/netplay_services.h"
#include "net/session/netplay_internal.h"
#include "net/session/rollback/netplay_digest.h"
#include "net/session/rollback/netplay_rb.h"

namespace {

constexpr uint32_t kCdWindowFirst = 150, kCdWindowLast = 250, kCdArmLength = 48, kCdArmMax = 4095;

// -1 unread, else 0/1.
struct Switch {
    const char* name;
    const char* message;  // null: none
    int state;
};

Switch s_switches[] = {
    {"PSX_START_BISECT",
     "kestrix: start-bisect ON (PSX_START_BISECT=1 — every SDL/cap/stage/sio Start sample; hold Start 1s offline + "
     "online; compare streams)\n",
     -1},
    {"PSX_START_BISECT_NO_GC_UPDATE_IN_ADMIT", "kestrix: start-bisect NO GameControllerUpdate in admit spin\n", -1},
    {"PSX_START_BISECT_NO_TIPHOLD_CAPTURE", "kestrix: start-bisect NO TipHold capture refresh\n", -1},
    {"PSX_START_BISECT_NO_CATCHUP", "kestrix: start-bisect NO catch-up budget\n", -1},
    {"PSX_START_BISECT_NO_REPLAY_PRODUCE", "kestrix: start-bisect NO Replay tip produce\n", -1},
    {"PSX_START_BISECT_SPIN", nullptr, -1},
    {"PSX_START_CONSUMER",
     "kestrix: start-consumer ON (PSX_START_CONSUMER=1 — per-sim Start bit at SIO apply; hold Start offline + "
     "online; compare game-visible timelines)\n",
     -1},
};
enum SwitchIndex { kBisect, kNoGcUpdate, kNoTipHold, kNoCatchup, kNoReplayProduce, kSpin, kConsumer };

int switch_on(SwitchIndex i) {
    Switch& s = s_switches[i];
    if (s.state < 0) {
        s.state = base_env_on(s.name) ? 1 : 0;
        if (s.state && s.message) std::fputs(s.message, stderr);
    }
    return s.state;
}

uint32_t wall_ms() { return uint32_t(base_host_now_ns() / 1000000u); }

const char* mode_text() { return psx_netplay_active() ? "online" : "offline"; }

const char* sample_text(int v) { return v < 0 ? "na" : v ? "1" : "0"; }

uint32_t s_bisect_lines = 0;

struct ConsumerSlot {
    uint32_t tick;
    int start;
    bool written;
};
uint32_t s_consumer_lines = 0;
uint32_t s_consumer_offline_frame = 0;
ConsumerSlot s_consumer_slots[3] = {};

struct CdBisect {
    int state = -1;  // -1 unread
    uint32_t first = kCdWindowFirst, last = kCdWindowLast, arm_len = kCdArmLength;
    uint32_t armed_end = 0;
    bool logged_any = false;
    uint32_t last_logged = 0;
};
CdBisect s_cd;

bool cd_on() {
    if (s_cd.state < 0) np_cd_bisect_init();
    return s_cd.state == 1;
}

bool cd_in_window(uint32_t tick) {
    return (tick >= s_cd.first && tick <= s_cd.last) || (s_cd.armed_end && tick < s_cd.armed_end);
}

// A decimal number made only of digits; false otherwise or past 32 bits.
bool parse_u32(const char* p, const char* end, uint32_t* out) {
    if (p == end) return false;
    uint64_t v = 0;
    for (; p != end; ++p) {
        if (*p < '0' || *p > '9') return false;
        v = v * 10 + uint64_t(*p - '0');
        if (v > 0xFFFFFFFFu) return false;
    }
    *out = uint32_t(v);
    return true;
}

}  // namespace

int psx_start_bisect_enabled() { return switch_on(kBisect); }
int psx_start_bisect_no_gc_update_in_admit() { return switch_on(kNoGcUpdate); }
int psx_start_bisect_no_tiphold_capture() { return switch_on(kNoTipHold); }
int psx_start_bisect_no_catchup() { return switch_on(kNoCatchup); }
int psx_start_bisect_no_replay_produce() { return switch_on(kNoReplayProduce); }
int psx_start_bisect_spin_log() { return switch_on(kSpin); }
int psx_start_consumer_enabled() { return switch_on(kConsumer); }

void psx_start_bisect_log(const char* path, int64_t sim, int sdl, int cap, int deb, int sio, int latch, int tip_hold,
                          int resim) {
    if (!switch_on(kBisect)) return;
    ++s_bisect_lines;
    std::fprintf(stderr,
                 "kestrix: start-bisect n=%u mode=%s path=%s wall_ms=%u sim=%u sdl=%s cap=%s deb=%s sio=%s latch=%d "
                 "tip_hold=%d resim=%d\n",
                 s_bisect_lines, mode_text(), path ? path : "?", wall_ms(), uint32_t(sim), sample_text(sdl),
                 sample_text(cap), sample_text(deb), sample_text(sio), latch ? 1 : 0, tip_hold ? 1 : 0,
                 resim ? 1 : 0);
    std::fflush(stderr);
}

uint32_t psx_start_consumer_offline_frame() { return switch_on(kConsumer) ? ++s_consumer_offline_frame : 0; }

void psx_start_consumer_note(int slot, uint32_t tick, uint16_t buttons) {
    if (slot < 0 || slot > 2 || !switch_on(kConsumer)) return;
    ConsumerSlot& s = s_consumer_slots[slot];
    // Active low: a clear bit 3 is a pressed Start.
    const int start = (buttons & 0x0008) ? 0 : 1;
    if (s.written && s.tick == tick && s.start == start) return;
    const char* edge = (!s.written || s.start == start) ? "-" : start ? "↓" : "↑";
    ++s_consumer_lines;
    std::fprintf(stderr,
                 "kestrix: start-consumer n=%u mode=%s sim=%u slot=%d start=%d edge=%s buttons=%04x wall_ms=%u "
                 "resim=%d\n",
                 s_consumer_lines, mode_text(), tick, slot, start, edge, buttons, wall_ms(),
                 psx_netplay_rb_is_resimulating() ? 1 : 0);
    s.tick = tick;
    s.start = start;
    s.written = true;
}

void np_cd_bisect_init() {
    if (s_cd.state >= 0) return;
    const char* v = base_env("PSX_RB_CD_BISECT");
    s_cd.state = (v && v[0] && v[0] != '0') ? 1 : 0;
    if (!s_cd.state) return;
    // "first-last": the dash must come after the first character, so "-5"
    // is no window.
    if (const char* dash = v[0] ? std::strchr(v + 1, '-') : nullptr) {
        uint32_t a = 0, b = 0;
        if (parse_u32(v, dash, &a) && parse_u32(dash + 1, dash + std::strlen(dash), &b) && b >= a) {
            s_cd.first = a;
            s_cd.last = b;
        }
    }
    if (const char* arm = base_env("PSX_RB_CD_BISECT_ARM"); arm && arm[0]) {
        uint32_t n = 0;
        if (parse_u32(arm, arm + std::strlen(arm), &n) && n >= 1 && n <= kCdArmMax) s_cd.arm_len = n;
    }
    std::fprintf(stderr,
                 "kestrix: rb CD bisect ON sim=%u..%u +arm=%u after media flush_resume (per-tick crumbs + cd-cmd "
                 "ISSUE/QUEUE/DONE; diff peer lines by cyc, ignore resim=1)\n",
                 s_cd.first, s_cd.last, s_cd.arm_len);
}

void psx_netplay_cd_bisect_arm(uint32_t tick, uint32_t length) {
    if (!cd_on()) return;
    uint64_t len = length ? length : s_cd.arm_len ? s_cd.arm_len : kCdArmLength;
    const uint64_t end = uint64_t(tick) + len;
    s_cd.armed_end = end > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(end);
    std::fprintf(stderr, "kestrix: rb CD bisect arm sim=%u..%u (media flush_resume)\n", tick, s_cd.armed_end - 1);
}

int np_cd_bisect_active_at(uint32_t tick) {
    if (!cd_on()) return 0;
    if (psx_netplay_active()) return cd_in_window(tick) ? 1 : 0;
    return (s_cd.first == 0 || s_cd.armed_end) ? 1 : 0;
}

// The drive passes a tag naming its crumb; the window is the same for all.
int psx_netplay_cd_bisect_active(const char*) {
    if (s_cd.state == 0) return 0;
    return np_cd_bisect_active_at(psx_netplay_sim_tick());
}

void np_cd_bisect_tick(uint32_t tick) {
    if (!cd_on() || !g_np.cpu) return;
    if (!cd_in_window(tick)) return;
    if (s_cd.logged_any && s_cd.last_logged == tick) return;
    s_cd.logged_any = true;
    s_cd.last_logged = tick;

    CPUState view{};
    psx_netplay_rb_cpu_for_present_digest(&view, g_np.cpu);
    CdromDebugSnapshot cd{};
    cdrom_debug_snapshot(&cd);
    NetplayCoreDigestParts parts{};
    netplay_core_digest_parts(g_np.cpu, &parts);
    MdecDebugState md{};
    mdec_debug_get_state(&md);
    std::fprintf(stderr,
                 "kestrix: rb cd-bisect sim=%u cyc=%llu csv=%u pc=%08x i_stat=%08x clk=%08x cd=%08x rd=%d "
                 "reading=%d present_d=%d pend=%d/%d pend_cmd=%02x div=%d lba=%d rMSF=%02d:%02d:%02d mode=%02x "
                 "irq_f=%02x irq_e=%02x sec_av=%d sec_pos=%d mdec_age=%llu mdec_busy=%u in=%u out=%u/%u "
                 "depth24=%d xa=%d fmv_pend=%d\n",
                 tick, static_cast<unsigned long long>(psx_get_cycle_count()), interrupts_get_cycles_since_vblank(),
                 view.pc, cd.i_stat, parts.clock, netplay_cdrom_digest(), cd.read_countdown, cd.reading,
                 cd.until_irq_not_before, cd.pending_active, cd.until_pending, cd.pending_cmd, cd.speed,
                 cd.delivered_lba, cd.head_min, cd.head_sec, cd.head_frame, cd.mode, cd.irq_flags, cd.irq_enable,
                 cd.data_available, cd.fifo_pos, static_cast<unsigned long long>(mdec_color_age_cycles()), md.busy,
                 md.input_count, md.output_pos, md.output_size, gpu_display_is_depth24(), cdrom_xa_stream_active(),
                 cdrom_fmv_stream_pending());
    std::fflush(stderr);
}

void np_cd_bisect_reset_arming() {
    s_cd.armed_end = 0;
    s_cd.logged_any = false;
    s_cd.last_logged = 0;
}

void np_cd_bisect_test_set(int on, uint32_t first, uint32_t last, uint32_t arm_len) {
    s_cd = CdBisect{};
    if (!on) return;
    s_cd.state = 1;
    s_cd.first = first;
    s_cd.last = last;
    s_cd.arm_len = arm_len;
}

NpCdBisectView np_cd_bisect_view() {
    cd_on();
    return {s_cd.state == 1, s_cd.first, s_cd.last, s_cd.arm_len, s_cd.armed_end};
}

// The drive's tests open the window over every tick.
void netplay_test_set_cd_bisect(int open) { np_cd_bisect_test_set(open, 0, 0xFFFFFFFFu, kCdArmLength); }

void np_start_traces_test_reset() {
    for (Switch& s : s_switches) s.state = -1;
    s_bisect_lines = 0;
    s_consumer_lines = 0;
    s_consumer_offline_frame = 0;
    for (ConsumerSlot& s : s_consumer_slots) s = ConsumerSlot{};
    s_cd = CdBisect{};
    psx_netplay_hc_fork_recovery_clear();
}
