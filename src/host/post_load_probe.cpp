// Post-load probe: watches the first frames after a savestate load and
// prints where the guest is and whether the GPU still receives work.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/host_clock.h"
#include "core/exceptions.h"
#include "core/guest_kernel.h"
#include "core/idle_skip.h"
#include "core/debug_hooks.h"
#include "exec/abi/cpu_state.h"
#include "core/dirty_ram.h"
#include "exec/overlay_loader.h"
#include "gpu/gpu.h"
#include "host/host_frame_diag.h"
#include "render/gl/gl_backend.h"
#include "base/env_switches.h"

namespace {

struct PcCount {
    uint32_t pc;
    uint32_t count;
};
struct PcList {
    PcCount e[8];
    int n = 0;
    void add(uint32_t pc) {
        for (int i = 0; i < n; ++i)
            if (e[i].pc == pc) {
                if (e[i].count != 0xFFFFFFFFu) ++e[i].count;
                return;
            }
        if (n < 8) e[n++] = PcCount{pc, 1};
    }
};

struct ProbeState {
    int remaining = 0;
    int n = 0;
    uint64_t swap_tot = 0, skip_tot = 0, dirty_tot = 0, gp0_tot = 0;
    PostLoadProbeSample prev{};
    bool stalled = false;
    int stall_frames = 0;
    PcList stall_pcs, live_pcs;
};
ProbeState s;

void print_list(std::FILE* out, const char* name, const char* when, const PcList& list) {
    std::fprintf(out, "post_load_probe %s (%s):", name, when);
    for (int i = 0; i < list.n; ++i) std::fprintf(out, " 0x%08X\xC3\x97%u", list.e[i].pc, list.e[i].count);
    std::fputc('\n', out);
}

unsigned long long d(uint64_t now, uint64_t before) {
    return static_cast<unsigned long long>(now >= before ? now - before : 0);
}

}  // namespace

PostLoadProbeSample post_load_probe_sample() {
    PostLoadProbeSample p{};
    if (CPUState* cpu = debug_cpu_ptr) {
        p.live = cpu->pc;
        p.ra = cpu->gpr[31];
        p.sr = cpu->cop0[12];
        p.cause = cpu->cop0[13];
        p.iec = (p.sr & 1u) ? 1 : 0;
        p.im2 = (p.sr >> 10) & 1u;
        p.tcb = psx_sched_current_tcb(cpu);
    }
    p.irq_pc = psx_last_irq_check_pc();
    p.resume = psx_compiled_irq_resume_pc();
    GpuDisplayInfo di{};
    gpu_get_display_info(&di);
    p.fb_w = static_cast<uint32_t>(di.width);
    p.fb_h = static_cast<uint32_t>(di.height);
    p.fb_x = static_cast<uint32_t>(di.display_x);
    p.fb_y = static_cast<uint32_t>(di.display_y);
    p.display_disabled = di.disabled;
    p.depth24 = di.depth24;
    p.gp0 = gpu_get_gp0_count();
    uint64_t total = 0, since = 0, cool = 0, delivered = 0, nested = 0;
    int in_exc = 0;
    psx_get_freeze_diag(&total, &since, &in_exc, &cool, &delivered, &nested);
    p.in_exception = in_exc;
    p.cooldown = static_cast<int32_t>(cool);
    p.istat = i_stat;
    p.imask = i_mask;
    p.dirty_blocks = g_dirty_ram_blocks_run;
    p.dirty_insns = g_dirty_ram_insns_run;
    p.dirty_pumps = g_dirty_pump_count;
    p.cycles = psx_get_cycle_count();
    p.host_ns = base_host_now_ns();
    psx_interrupt_check_path_diag(&p.chk[0], &p.chk[1], &p.chk[2], &p.chk[3], &p.chk[4], &p.chk[5]);
    const OverlayCiSkipDiag ci = overlay_loader_get_ci_skip_diag();
    p.ci[0] = ci.unit_deferred;
    p.ci[1] = ci.suppressed;
    p.ci[2] = ci.no_pending;
    p.ci[3] = ci.masked;
    p.ci[4] = ci.delivered;
    p.ci[5] = ci.not_needed;
    p.idle_skips = g_idle_skip_count;
    p.idle_skip_cycles = g_idle_skip_cycles;
    return p;
}

void post_load_probe_start(int frames, const PostLoadProbeSample& baseline) {
    s = ProbeState{};
    s.remaining = frames > 0 ? frames : 0;
    s.prev = baseline;
}

void post_load_probe_arm() {
    if (!base_env_on("PSX_POST_LOAD_PROBE")) return;
    post_load_probe_start(300, post_load_probe_sample());
    gl_renderer_present_probe_reset();
    std::fprintf(stderr, "savestate: post_load_probe armed (300 vblanks; PSX_POST_LOAD_PROBE=1; live_pc/ci/adv diag on)\n");
}

int post_load_probe_remaining() { return s.remaining; }

void post_load_probe_frame(const PostLoadProbeSample& c, int turbo, int reached, std::FILE* out) {
    if (s.remaining <= 0) return;
    --s.remaining;
    ++s.n;
    const PostLoadProbeSample& b = s.prev;
    s.swap_tot += c.swaps;
    s.skip_tot += c.skips;
    s.dirty_tot += c.dirty_marks;
    const uint64_t gp0 = d(c.gp0, b.gp0);
    s.gp0_tot += gp0;

    const bool stall = gp0 == 0;
    if (stall) {
        ++s.stall_frames;
        s.stalled = true;
        s.stall_pcs.add(c.irq_pc ? c.irq_pc : c.resume);
        s.stall_pcs.add(c.func);
        s.live_pcs.add(c.live);
    } else if (s.stalled) {
        std::fprintf(out,
                     "post_load_probe STALL_END at #%d after %d vblanks (irq_pc=0x%08X resume=0x%08X func=0x%08X "
                     "live=0x%08X ra=0x%08X unit=%d disp=%d)\n",
                     s.n, s.stall_frames, c.irq_pc, c.resume, c.func, c.live, c.ra, c.unit, c.disp);
        print_list(out, "stall_pcs", "end", s.stall_pcs);
        print_list(out, "live_pcs", "end", s.live_pcs);
        s.stalled = false;
        s.stall_frames = 0;
        s.stall_pcs = PcList{};
        s.live_pcs = PcList{};
    }

    const bool last = s.remaining == 0;
    if (stall || s.n <= 32 || s.n % 15 == 0 || last) {
        const double host_ms = c.host_ns >= b.host_ns ? double(c.host_ns - b.host_ns) / 1e6 : 0.0;
        std::fprintf(
            out,
            "post_load_probe #%d: live=0x%08X ra=0x%08X irq_pc=0x%08X resume=0x%08X func=0x%08X store=0x%08X "
            "idle=0x%08X unit=%d disp=%d turbo=%d reached=%d swap=%llu skip=%llu dirty_marks=%llu force=%d "
            "rect_dirty=%d fb=%ux%u@(%u,%u) dis=%d d24=%d gp0=%llu cd(pend=%d cmd=0x%02X dly=%d read=%d rdly=%d "
            "xa=%d wait=%d boost=%d) exc=%d cool=%d istat=0x%X imask=0x%X vb(r=%llu d=%llu a=%llu) tcb=0x%08X "
            "gp9f8=%d gpA48=%d dirty_blks=%llu dins=%llu dpump=%llu stores=%llu sr=0x%08X iec=%d im2=%d "
            "cause=0x%08X cyc=%llu host_ms=%.2f chk(e=%llu fsr=%llu fn=%llu mid=%llu eval=%llu irq=%llu) "
            "ci(unit=%llu supp=%llu none=%llu sr=%llu deliv=%llu enter=%llu) adv(n=%llu sum=%llu max=%u svc=%llu) "
            "idle_skip(n=%llu cyc=%llu) hz(n=%llu cyc=%llu)\n",
            s.n, c.live, c.ra, c.irq_pc, c.resume, c.func, c.store, c.idle, c.unit, c.disp, turbo, reached,
            static_cast<unsigned long long>(c.swaps), static_cast<unsigned long long>(c.skips),
            static_cast<unsigned long long>(c.dirty_marks), c.force, c.rect_dirty, c.fb_w, c.fb_h, c.fb_x, c.fb_y,
            c.display_disabled, c.depth24, static_cast<unsigned long long>(gp0), c.cd_pending, c.cd_cmd & 0xFF,
            c.cd_delay, c.cd_reading, c.cd_read_delay, c.cd_xa, c.cd_wait, c.cd_boost, c.in_exception, c.cooldown,
            c.istat, c.imask, d(c.vb_requested, b.vb_requested), d(c.vb_delivered, b.vb_delivered),
            d(c.vb_acked, b.vb_acked), c.tcb, c.gp9f8, c.gpA48, d(c.dirty_blocks, b.dirty_blocks),
            d(c.dirty_insns, b.dirty_insns), d(c.dirty_pumps, b.dirty_pumps), d(c.guest_stores, b.guest_stores), c.sr,
            c.iec, c.im2, c.cause, d(c.cycles, b.cycles), host_ms, d(c.chk[0], b.chk[0]), d(c.chk[1], b.chk[1]),
            d(c.chk[2], b.chk[2]), d(c.chk[3], b.chk[3]), d(c.chk[4], b.chk[4]), d(c.chk[5], b.chk[5]),
            d(c.ci[0], b.ci[0]), d(c.ci[1], b.ci[1]), d(c.ci[2], b.ci[2]), d(c.ci[3], b.ci[3]), d(c.ci[4], b.ci[4]),
            d(c.ci[5], b.ci[5]), d(c.adv_calls, b.adv_calls), d(c.adv_sum, b.adv_sum), c.adv_max,
            d(c.adv_service, b.adv_service), d(c.idle_skips, b.idle_skips), d(c.idle_skip_cycles, b.idle_skip_cycles),
            d(c.hz_n, b.hz_n), d(c.hz_cycles, b.hz_cycles));
    }
    s.prev = c;

    if (last) {
        if (s.stalled) {
            print_list(out, "stall_pcs", "done-still-stalled", s.stall_pcs);
            print_list(out, "live_pcs", "done-still-stalled", s.live_pcs);
        }
        std::fprintf(out, "post_load_probe DONE: n=%d swap_tot=%llu skip_tot=%llu dirty_tot=%llu gp0_tot=%llu\n", s.n,
                     static_cast<unsigned long long>(s.swap_tot), static_cast<unsigned long long>(s.skip_tot),
                     static_cast<unsigned long long>(s.dirty_tot), static_cast<unsigned long long>(s.gp0_tot));
    }
    std::fflush(out);
}

PostLoadProbeScope::~PostLoadProbeScope() {
    if (s.remaining <= 0) return;
    post_load_probe_frame(post_load_probe_sample(), turbo_ ? *turbo_ : 0, reached_ ? *reached_ : 0, stderr);
}
