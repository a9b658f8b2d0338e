// The determinism self-check: in a single-player run it snapshots the
// machine at a safe point, records a window of frames (pads and digests),
// rewinds and replays the window three times with the recorded pads, and
// reports whether the second and third replays agree frame by frame.
// Emulation thread. A rewind jumps back into the scheduler without
// returning, so nothing on that path holds a destructor or a lock.
#include "net/session/netplay_selfcheck.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/env_switches.h"
#include "core/exceptions.h"
#include "core/exec_services.h"
#include "core/gpu_services.h"
#include "core/guest_kernel.h"
#include "core/idle_skip.h"
#include "core/interrupts.h"
#include "core/irq_state_sections.h"
#include "core/netplay_hooks.h"
#include "core/scheduler.h"
#include "devices/spu.h"
#include "exec/abi/psx_abi.h"
#include "exec/overlay_loader.h"
#include "gpu/gpu.h"
#include "net/netplay_boot.h"
#include "net/netplay_services.h"
#include "net/session/netplay_host_port.h"
#include "net/session/rollback/netplay_digest.h"
#include "net/session/rollback/netplay_rb.h"
#include "state/boot_state.h"
#include "state/session_services.h"
#include "core/frame_counter.h"

namespace {

enum ScState { kOff = 0, kArmed = 1, kAwaitSnap = 2, kRecording = 3, kAwaitLoad = 4, kReplaying = 5 };

constexpr uint32_t kFirstWindowFrame = 900;
constexpr uint32_t kDeadlineFrames = 10;
constexpr uint32_t kMaxSpan = 120;
constexpr int kPadRows = 8;
constexpr int kGprListMax = 12;
constexpr uint16_t kMashStart = 0x0008;
// Directions, face buttons and shoulder buttons of the active-low word.
constexpr uint16_t kMashBits[12] = {0x0010, 0x0040, 0x0080, 0x0020, 0x1000, 0x2000,
                                    0x4000, 0x8000, 0x0400, 0x0800, 0x0100, 0x0200};

struct ScRef {
    ScRecord rec;
    uint32_t gpr[32];
    uint64_t cycles;
    uint32_t csv;
    uint32_t pc;
};

struct ScPostLoad {
    ScRecord rec;
    uint32_t gpr[32];
    uint32_t pc;
    uint64_t cycles;
    uint64_t host_frames;
};

struct Settings {
    uint32_t interval = 600, span = 32, prime = 1;
    int fault = 0, mash = 0;
    uint32_t mash_rate = 75, mash_seed = 0xC0FFEE;
};

struct SelfCheck {
    int selfcheck_state = kOff;
    Settings set;
    uint32_t frame = 0;
    uint32_t next_window = kFirstWindowFrame;
    uint32_t deadline = 0;
    uint32_t window = 0;
    uint32_t window_start = 0;
    CPUState* cpu = nullptr;
    uint32_t bios_word = 0, entry_word = 0;
    uint8_t* snap = nullptr;
    size_t snap_size = 0;
    uint32_t saved_csv = 0;
    uint64_t saved_host_frames = 0;
    PsxNetPad rows[kPadRows] = {};
    ScRecord recording[kMaxSpan] = {};
    ScRef ref[kMaxSpan] = {};
    ScPostLoad post{};
    uint32_t prime_left = 0;
    int priming = 0;
    int pass = 0;
    uint32_t index = 0;
    uint32_t cold_mismatch = 0, cold_first = 0;
    uint32_t warm_mismatch = 0, warm_first = 0;
    uint32_t drift = 0, drift_first = 0;
    char drift_parts[128] = {};
    uint32_t passes = 0, fails = 0;
    uint16_t mash_mask = 0xFFFF;
    uint32_t mash_state = 0xC0FFEE;
    uint32_t mash_hold = 0;
    int64_t mash_key = -1;
    uint32_t mash_edges = 0;
    int load_requested = 0;
    int freeze = 0;
};

SelfCheck s_sc;

// A number setting clamped to its range; absent or not a number gives the
// default.
uint32_t setting(const char* name, uint32_t fallback, uint32_t lo, uint32_t hi) {
    const auto n = base_env_int(name, 0, LLONG_MAX);
    if (!n) return fallback;
    if (*n < lo) return lo;
    if (*n > hi) return hi;
    return uint32_t(*n);
}

int switch_setting(const char* name) {
    return base_env_on(name) ? 1 : 0;
}

void set_freeze(int on) {
    s_sc.freeze = on;
    overlay_loader_set_load_freeze(on);
}

void free_snap() {
    std::free(s_sc.snap);
    s_sc.snap = nullptr;
    s_sc.snap_size = 0;
}

void clear_rows() {
    for (PsxNetPad& r : s_sc.rows) r = PsxNetPad{0xFFFF, 0x80, 0x80, 0x80, 0x80, 0, 0};
}

void capture(const CPUState* cpu, ScRecord* r) {
    CPUState view{};
    psx_netplay_rb_cpu_for_present_digest(&view, cpu);
    NetplayCoreDigestParts p{};
    netplay_core_digest_parts(&view, &p);
    r->core[0] = p.cpu;
    r->core[1] = p.clock;
    r->core[2] = p.timer;
    r->core[3] = p.ram;
    r->core[4] = p.dirty;
    r->core[5] = p.mod;
    r->core[6] = p.core;
    r->av = netplay_av_digest();
    r->aux = netplay_aux_digest();
    r->cd = netplay_cdrom_digest();
    r->spad = netplay_spad_digest();
    r->dma = netplay_dma_digest();
    NetplaySioDigestParts sio{};
    netplay_sio_digest_parts(&sio);
    std::memcpy(r->sio, sio.part, sizeof r->sio);
}

void store_ref(uint32_t i, const ScRecord& rec) {
    ScRef& r = s_sc.ref[i];
    r.rec = rec;
    std::memcpy(r.gpr, s_sc.cpu->gpr, sizeof r.gpr);
    r.cycles = psx_get_cycle_count();
    r.csv = interrupts_get_cycles_since_vblank();
    r.pc = s_sc.cpu->pc;
}

void dump_gpr_diff(const char* label, const uint32_t* ref, const uint32_t* cur) {
    char list[kGprListMax * 24] = {};
    size_t used = 0;
    int n = 0;
    for (int r = 0; r < 32 && n < kGprListMax; ++r) {
        if (ref[r] == cur[r]) continue;
        used += size_t(std::snprintf(list + used, sizeof list - used, "%sr%d=%08x/%08x", n ? " " : "", r, ref[r],
                                     cur[r]));
        ++n;
    }
    std::fprintf(stderr, "kestrix: selfcheck %s gpr_diff n=%d %s%s\n", label, n, n ? list : "(none)",
                 n == kGprListMax ? " ..." : "");
}

void cancel(const char* why) {
    std::fprintf(stderr, "kestrix: selfcheck win#%u aborted (%s)\n", s_sc.window, why);
    free_snap();
    set_freeze(0);
    s_sc.load_requested = 0;
    s_sc.priming = 0;
    s_sc.selfcheck_state = kArmed;
    s_sc.next_window = s_sc.frame + s_sc.set.interval;
}

void request_rewind() {
    s_sc.selfcheck_state = kAwaitLoad;
    s_sc.load_requested = 1;
    s_sc.deadline = s_sc.frame + kDeadlineFrames;
}

void report() {
    const uint32_t span = s_sc.set.span;
    char drift[200];
    if (s_sc.drift)
        std::snprintf(drift, sizeof drift, "restore-drift %u/%u (first idx=%u parts=%s)", s_sc.drift, span,
                      s_sc.drift_first, s_sc.drift_parts);
    else
        std::snprintf(drift, sizeof drift, "restore-drift 0/%u", span);
    if (s_sc.warm_mismatch) {
        ++s_sc.fails;
        std::fprintf(stderr,
                     "kestrix: selfcheck win#%u FAIL warm-resim(#2vs#3) mismatched=%u/%u first_idx=%u; cold(#1vs#2) "
                     "mismatched=%u/%u first_idx=%u; %s (pass=%u fail=%u)",
                     s_sc.window, s_sc.warm_mismatch, span, s_sc.warm_first, s_sc.cold_mismatch, span,
                     s_sc.cold_first, drift, s_sc.passes, s_sc.fails);
    } else {
        ++s_sc.passes;
        std::fprintf(stderr,
                     "kestrix: selfcheck win#%u PASS warm-resim(#2vs#3) %u/%u; cold(#1vs#2) mismatched=%u/%u; %s "
                     "(pass=%u fail=%u)",
                     s_sc.window, span, span, s_sc.cold_mismatch, span, drift, s_sc.passes, s_sc.fails);
    }
    if (s_sc.set.mash) std::fprintf(stderr, " mash_edges=%u", s_sc.mash_edges);
    std::fputc('\n', stderr);
    std::fflush(stderr);
    set_freeze(0);
}

// One replayed frame: the recorded pads in, a fresh record out, compared by
// pass.
void replay_frame() {
    const uint32_t i = s_sc.index;
    const uint32_t span = s_sc.set.span;
    if (i >= span) return;
    for (int port = 0; port < 2; ++port)
        if (s_sc.recording[i].pads[port].present) psx_pad_apply_to_sio(port, s_sc.recording[i].pads[port]);
    ScRecord cur{};
    std::memcpy(cur.pads, s_sc.recording[i].pads, sizeof cur.pads);
    capture(s_sc.cpu, &cur);
    char parts[128];
    const bool last = i + 1 == span;
    if (s_sc.priming) {
        s_sc.index = i + 1;
        if (!last) return;
        if (--s_sc.prime_left > 0) {
            std::fprintf(stderr, "kestrix: selfcheck win#%u ambient-prime pass done (%u left)\n", s_sc.window,
                         s_sc.prime_left);
        } else {
            std::fprintf(stderr, "kestrix: selfcheck win#%u ambient-prime done — starting counted resims\n",
                         s_sc.window);
            s_sc.priming = 0;
            s_sc.pass = 0;
        }
        request_rewind();
        return;
    }
    const ScRef& ref = s_sc.ref[i];
    if (s_sc.pass == 1) {
        store_ref(i, cur);
        if (sc_diff_parts(s_sc.recording[i], cur, parts, sizeof parts)) {
            if (!s_sc.drift++) {
                s_sc.drift_first = i;
                std::snprintf(s_sc.drift_parts, sizeof s_sc.drift_parts, "%s", parts);
            }
        }
    } else if (s_sc.pass == 2) {
        if (sc_diff_parts(ref.rec, cur, parts, sizeof parts)) {
            if (!s_sc.cold_mismatch++) {
                s_sc.cold_first = i;
                std::fprintf(stderr, "kestrix: selfcheck win#%u COLD idx=%u parts=%s raw_pc=%08x/%08x\n",
                             s_sc.window, i, parts, ref.pc, s_sc.cpu->pc);
                char label[64];
                std::snprintf(label, sizeof label, "win#%u cold idx=%u", s_sc.window, i);
                dump_gpr_diff(label, ref.gpr, s_sc.cpu->gpr);
            }
        }
        store_ref(i, cur);
    } else if (s_sc.pass == 3) {
        if (sc_diff_parts(ref.rec, cur, parts, sizeof parts)) {
            const bool first = !s_sc.warm_mismatch++;
            if (first) s_sc.warm_first = i;
            const uint64_t cyc = psx_get_cycle_count();
            std::fprintf(stderr,
                         "kestrix: selfcheck win#%u DIVERGE idx=%u parts=%s core=%08x/%08x ram=%08x/%08x "
                         "cpu=%08x/%08x clk=%08x/%08x av=%08x/%08x cd=%08x/%08x sioT=%08x/%08x cyc=%llu/%llu "
                         "d_cyc=%lld csv=%u/%u host_f=%llu raw_pc=%08x/%08x\n",
                         s_sc.window, i, parts, ref.rec.core[6], cur.core[6], ref.rec.core[3], cur.core[3],
                         ref.rec.core[0], cur.core[0], ref.rec.core[1], cur.core[1], ref.rec.av, cur.av, ref.rec.cd,
                         cur.cd, ref.rec.sio[3], cur.sio[3], static_cast<unsigned long long>(ref.cycles),
                         static_cast<unsigned long long>(cyc), static_cast<long long>(cyc - ref.cycles), ref.csv,
                         interrupts_get_cycles_since_vblank(), static_cast<unsigned long long>(s_frame_count), ref.pc,
                         s_sc.cpu->pc);
            if (first) {
                char label[48];
                std::snprintf(label, sizeof label, "win#%u idx=%u", s_sc.window, i);
                dump_gpr_diff(label, ref.gpr, s_sc.cpu->gpr);
            }
        }
    }
    s_sc.index = i + 1;
    if (!last) return;
    if (s_sc.pass == 1 && s_sc.set.fault) {
        const uint32_t at = span / 2;
        s_sc.ref[at].rec.core[3] ^= 1u;
        std::fprintf(stderr, "kestrix: selfcheck win#%u fault injected idx=%u\n", s_sc.window, at);
    }
    if (s_sc.pass < 3) {
        request_rewind();
        return;
    }
    report();
    free_snap();
    s_sc.load_requested = 0;
    s_sc.selfcheck_state = kArmed;
    s_sc.next_window = s_sc.frame + s_sc.set.interval;
}

void post_load_begin(const char* via) {
    const uint32_t span = s_sc.set.span;
    const uint32_t pc = s_sc.cpu->pc;
    if (s_sc.priming) {
        s_sc.selfcheck_state = kReplaying;
        std::fprintf(stderr, "kestrix: selfcheck win#%u ambient-prime begin pc=0x%08x span=%u via=%s\n", s_sc.window,
                     pc, span, via);
        return;
    }
    if (s_sc.pass == 0) {
        s_sc.cold_mismatch = s_sc.cold_first = 0;
        s_sc.warm_mismatch = s_sc.warm_first = 0;
        s_sc.drift = s_sc.drift_first = 0;
        s_sc.drift_parts[0] = '\0';
    }
    ++s_sc.pass;
    s_sc.selfcheck_state = kReplaying;
    ScRecord cur{};
    capture(s_sc.cpu, &cur);
    const uint64_t cyc = psx_get_cycle_count();
    const int ovl = 0;
    if (s_sc.pass == 1) {
        ScPostLoad& p = s_sc.post;
        p.rec = cur;
        std::memcpy(p.gpr, s_sc.cpu->gpr, sizeof p.gpr);
        p.pc = pc;
        p.cycles = cyc;
        p.host_frames = s_frame_count;
        std::fprintf(stderr,
                     "kestrix: selfcheck win#%u replay#1 begin pc=0x%08x span=%u post_load core=%08x ram=%08x "
                     "cpu=%08x clk=%08x cyc=%llu host_f=%llu ovl=%d freeze=%d\n",
                     s_sc.window, pc, span, cur.core[6], cur.core[3], cur.core[0], cur.core[1],
                     static_cast<unsigned long long>(cyc), static_cast<unsigned long long>(s_frame_count), ovl,
                     s_sc.freeze);
        return;
    }
    const ScPostLoad& p = s_sc.post;
    char parts[128];
    const int n = sc_diff_parts(p.rec, cur, parts, sizeof parts);
    const bool gpr_differ = std::memcmp(p.gpr, s_sc.cpu->gpr, sizeof p.gpr) != 0;
    std::fprintf(stderr,
                 "kestrix: selfcheck win#%u replay#%d begin pc=0x%08x span=%u post_load %s parts=%s core=%08x/%08x "
                 "ram=%08x/%08x cpu=%08x/%08x clk=%08x/%08x cyc=%llu/%llu host_f=%llu/%llu ovl=%d freeze=%d\n",
                 s_sc.window, s_sc.pass, pc, span, n ? "MISMATCH" : "MATCH", n ? parts : "-", p.rec.core[6],
                 cur.core[6], p.rec.core[3], cur.core[3], p.rec.core[0], cur.core[0], p.rec.core[1], cur.core[1],
                 static_cast<unsigned long long>(p.cycles), static_cast<unsigned long long>(cyc),
                 static_cast<unsigned long long>(p.host_frames), static_cast<unsigned long long>(s_frame_count), ovl,
                 s_sc.freeze);
    char label[48];
    if (n) {
        std::snprintf(label, sizeof label, "win#%u post_load", s_sc.window);
        dump_gpr_diff(label, p.gpr, s_sc.cpu->gpr);
    } else if (gpr_differ) {
        std::snprintf(label, sizeof label, "win#%u post_load_gpr", s_sc.window);
        dump_gpr_diff(label, p.gpr, s_sc.cpu->gpr);
    }
    if (pc != p.pc) std::fprintf(stderr, "kestrix: selfcheck win#%u post_load PC 0x%08x vs 0x%08x\n", s_sc.window, pc, p.pc);
}

// The rewind: loads the window snapshot and resumes at its pc; returns only
// when the window was cancelled.
void do_load(const char* via) {
    if (!s_sc.cpu) return cancel("load with null cpu");
    if (!s_sc.snap) return cancel("no snap blob");
    s_sc.load_requested = 0;
    std::fprintf(stderr,
                 "kestrix: selfcheck win#%u load ambient pre pass=%d via=%s dirty_resume=%08x irq_resume=%08x "
                 "irq_chk_pc=%08x irq_chk_cyc=%llu tot_chk=%llu fast_m=%u code_gen=%u stores=%llu irqctx=%llu "
                 "ls_sup=%d ls_mode=%d idle_skip=%d ovl=%d txt_div=%u kb_clean=%llu kb_mism=%llu\n",
                 s_sc.window, s_sc.priming ? 0 : s_sc.pass + 1, via, g_dirty_safe_resume_pc,
                 psx_compiled_irq_resume_pc(), psx_last_irq_check_pc(),
                 static_cast<unsigned long long>(psx_last_irq_check_cycle()),
                 static_cast<unsigned long long>(psx_interrupt_total_checks()), 0u, 0u, 0ull, 0ull, 0, 0,
                 g_idle_skip_enabled, 0, 0u, 0ull, 0ull);
    if (!boot_state_load_buffer(s_sc.snap, s_sc.snap_size, s_sc.bios_word, s_sc.entry_word, s_sc.cpu))
        return cancel("snap load failed");
    psx_cycles_resync_after_restore();
    interrupts_resync_after_restore();
    interrupts_set_cycles_since_vblank(s_sc.saved_csv);
    psx_frame_count_set(s_sc.saved_host_frames);
    overlay_loader_clear_lazy_miss();
    spu_cd_audio_reset();
    gpu_vblank_release_present_flush_guard();
    gpu_vblank_clear_deferred_present();
    netplay_host_port()->rb_snap_loaded();
    s_sc.index = 0;
    post_load_begin(via);
    psx_scheduler_resume_at(s_sc.cpu->pc);
}

uint32_t pick_pc(const CPUState* cpu, uint32_t given) {
    const uint32_t candidates[] = {given, psx_last_irq_check_pc(), psx_compiled_irq_resume_pc(), cpu->gpr[31],
                                   cpu->pc};
    for (uint32_t pc : candidates)
        if (rb_resume_pc_ok(pc)) return pc;
    return 0;
}

void take_snapshot(CPUState* cpu, uint32_t given) {
    const uint32_t pc = pick_pc(cpu, given);
    if (!pc) return;
    CPUState copy = *cpu;
    copy.pc = pc;
    uint8_t* data = nullptr;
    size_t size = 0;
    if (!boot_state_save_buffer_raw(&copy, s_sc.bios_word, s_sc.entry_word, &data, &size)) return cancel("snap save failed");
    free_snap();
    s_sc.snap = data;
    s_sc.snap_size = size;
    s_sc.window_start = s_sc.frame;
    s_sc.saved_csv = interrupts_get_cycles_since_vblank();
    s_sc.saved_host_frames = s_frame_count;
    s_sc.selfcheck_state = kRecording;
    std::fprintf(stderr,
                 "kestrix: selfcheck win#%u snap boundary=%u pc=0x%08x bytes=%zu span=%u csv=%u host_f=%llu%s\n",
                 s_sc.window, s_sc.frame, pc, size, s_sc.set.span, s_sc.saved_csv,
                 static_cast<unsigned long long>(s_sc.saved_host_frames), pc != given ? " (picked)" : "");
}

}  // namespace

uint32_t sc_mash_next(uint32_t x) {
    x ^= x << 13;
    x ^= x >> 17;
    if (x == 0) return 0xA5A5A5A5u;
    x ^= x << 5;
    return x;
}

int sc_diff_parts(const ScRecord& a, const ScRecord& b, char* names, size_t cap) {
    const struct {
        const char* name;
        uint32_t x, y;
    } parts[] = {{"cpu", a.core[0], b.core[0]}, {"clk", a.core[1], b.core[1]}, {"tim", a.core[2], b.core[2]},
                 {"ram", a.core[3], b.core[3]}, {"dirty", a.core[4], b.core[4]}, {"av", a.av, b.av},
                 {"aux", a.aux, b.aux},         {"cd", a.cd, b.cd},             {"spad", a.spad, b.spad},
                 {"dma", a.dma, b.dma},         {"sioR", a.sio[0], b.sio[0]},   {"sioP", a.sio[1], b.sio[1]},
                 {"sioM", a.sio[2], b.sio[2]},  {"sioT", a.sio[3], b.sio[3]}};
    char text[128] = {};
    size_t used = 0;
    int n = 0;
    for (const auto& p : parts) {
        if (p.x == p.y) continue;
        const int w = std::snprintf(text + used, sizeof text - used, "%s%s", n ? "," : "", p.name);
        if (w > 0) used = used + size_t(w) < sizeof text ? used + size_t(w) : sizeof text - 1;
        ++n;
    }
    if (names && cap) std::snprintf(names, cap, "%s", text);
    return n;
}

void psx_selfcheck_init(CPUState* cpu, uint32_t bios_word, uint32_t entry_word) {
    if (!base_env_on("PSX_RB_SELFCHECK")) return;
    if (!psx_hle_scheduler_enabled()) {
        std::fprintf(stderr, "kestrix: selfcheck disabled — requires the HLE scheduler (rewind longjmp)\n");
        return;
    }
    // A second boot arms the check afresh.
    free_snap();
    s_sc.load_requested = 0;
    s_sc.priming = 0;
    s_sc.cpu = cpu;
    s_sc.bios_word = bios_word;
    s_sc.entry_word = entry_word;
    Settings& st = s_sc.set;
    st.interval = setting("PSX_RB_SELFCHECK_INTERVAL", 600, 120, 1000000);
    st.span = setting("PSX_RB_SELFCHECK_SPAN", 32, 4, kMaxSpan);
    st.fault = switch_setting("PSX_RB_SELFCHECK_FAULT");
    st.prime = setting("PSX_RB_SELFCHECK_PRIME", 1, 0, 4);
    st.mash = switch_setting("PSX_RB_SELFCHECK_MASH");
    st.mash_rate = setting("PSX_RB_SELFCHECK_MASH_RATE", 75, 1, 100);
    st.mash_seed = setting("PSX_RB_SELFCHECK_MASH_SEED", 0xC0FFEE, 1, 0xFFFFFFFFu);
    s_sc.mash_mask = 0xFFFF;
    s_sc.mash_state = st.mash_seed;
    s_sc.mash_hold = 0;
    s_sc.mash_key = -1;
    s_sc.mash_edges = 0;
    s_sc.next_window = kFirstWindowFrame;
    s_sc.selfcheck_state = kArmed;
    // The machine's hot paths ask the hooks only while engaged.
    psx_netplay_set_engaged(1);
    // Idle skipping asks the hooks and stays off while the check is engaged;
    // its switch belongs to core, so it is only reported here.
    if (g_idle_skip_enabled == 1) std::fprintf(stderr, "kestrix: selfcheck — idle_skip forced off\n");
    std::fprintf(stderr, "kestrix: selfcheck enabled interval=%u span=%u fault=%d prime=%u mash=%d rate=%u seed=%u\n",
                 st.interval, st.span, st.fault, st.prime, st.mash, st.mash_rate, st.mash_seed);
}

int psx_selfcheck_enabled() { return s_sc.selfcheck_state != kOff; }
int psx_selfcheck_defer_present() { return s_sc.selfcheck_state >= kAwaitSnap ? 1 : 0; }
int psx_selfcheck_resim_active() { return s_sc.selfcheck_state >= kRecording ? 1 : 0; }
int psx_selfcheck_input_locked() { return s_sc.selfcheck_state >= kRecording ? 1 : 0; }
int psx_selfcheck_replay_input() { return s_sc.selfcheck_state >= kAwaitLoad ? 1 : 0; }

void psx_selfcheck_note_pad(int port, uint16_t buttons, uint8_t a0, uint8_t a1, uint8_t a2, uint8_t a3, int mode) {
    if ((s_sc.selfcheck_state != kAwaitSnap && s_sc.selfcheck_state != kRecording) || port < 0 || port >= kPadRows) return;
    s_sc.rows[port] = PsxNetPad{buttons, a0, a1, a2, a3, uint8_t(mode), 1};
}

bool psx_selfcheck_mash_override(uint16_t* out) {
    if (!s_sc.set.mash || s_sc.selfcheck_state < kArmed || s_sc.selfcheck_state > kRecording) return false;
    if (s_sc.mash_key != int64_t(s_sc.frame)) {
        s_sc.mash_key = s_sc.frame;
        if (s_sc.mash_hold) {
            --s_sc.mash_hold;
        } else {
            const uint16_t prev = s_sc.mash_mask;
            const uint32_t s1 = sc_mash_next(s_sc.mash_state);
            if (s1 % 100 < s_sc.set.mash_rate) {
                const uint32_t s2 = sc_mash_next(s1);
                const uint32_t presses = s2 % 3 + 1;
                uint32_t s = s2;
                uint16_t bits = 0;
                for (uint32_t k = 0; k < presses; ++k) {
                    s = sc_mash_next(s);
                    bits |= kMashBits[s % 12];
                }
                const uint32_t s3 = sc_mash_next(s);
                if (s3 % 100 < 8) bits |= kMashStart;
                s_sc.mash_mask = uint16_t(~bits);
                const uint32_t s4 = sc_mash_next(s3);
                s_sc.mash_state = s4;
                s_sc.mash_hold = s4 % 3 + 1;
            } else {
                s_sc.mash_mask = 0xFFFF;
                const uint32_t s2 = sc_mash_next(s1);
                s_sc.mash_state = s2;
                s_sc.mash_hold = s2 % 3;
            }
            if (s_sc.mash_mask != prev) ++s_sc.mash_edges;
        }
    }
    if (out) *out = s_sc.mash_mask;
    return true;
}

void psx_selfcheck_finish_frame(int hold) {
    if (s_sc.selfcheck_state == kOff) return;
    if (psx_netplay_active()) {
        std::fprintf(stderr, "kestrix: selfcheck off (netplay active)\n");
        free_snap();
        set_freeze(0);
        s_sc.selfcheck_state = kOff;
        return;
    }
    if (s_sc.selfcheck_state == kReplaying) psx_scheduler_top_level_resume_clear();
    ++s_sc.frame;
    switch (s_sc.selfcheck_state) {
    case kArmed:
        if (hold || s_sc.frame < s_sc.next_window || !fntrace_is_game_started() || gpu_display_is_depth24() ||
            savestate_pending())
            return;
        ++s_sc.window;
        clear_rows();
        set_freeze(1);
        s_sc.selfcheck_state = kAwaitSnap;
        s_sc.deadline = s_sc.frame + kDeadlineFrames;
        return;
    case kAwaitSnap:
        clear_rows();
        if (s_sc.frame > s_sc.deadline) cancel("no BB-edge save opportunity");
        return;
    case kRecording: {
        if (savestate_pending()) return cancel("user savestate during record");
        // The snapshot was taken during the frame the counter then showed.
        const uint32_t k = s_sc.frame - 1 - s_sc.window_start;
        if (k < s_sc.set.span) {
            ScRecord& r = s_sc.recording[k];
            std::memcpy(r.pads, s_sc.rows, sizeof r.pads);
            capture(s_sc.cpu, &r);
        }
        clear_rows();
        if (k + 1 >= s_sc.set.span) {
            s_sc.pass = 0;
            s_sc.prime_left = s_sc.set.prime;
            s_sc.priming = s_sc.set.prime != 0;
            request_rewind();
        }
        return;
    }
    case kAwaitLoad:
        if (s_sc.frame > s_sc.deadline) cancel("no BB-edge load opportunity");
        return;
    case kReplaying:
        if (savestate_pending()) return cancel("user savestate during replay");
        replay_frame();
        return;
    default:
        return;
    }
}

void psx_selfcheck_flush_load() {
    if (s_sc.selfcheck_state == kAwaitLoad && s_sc.load_requested && !psx_netplay_active()) do_load("present");
}

void psx_selfcheck_poll(CPUState* cpu, uint32_t pc) {
    if (psx_netplay_active()) return;
    if (s_sc.selfcheck_state == kAwaitSnap)
        take_snapshot(cpu, pc);
    else if (s_sc.selfcheck_state == kAwaitLoad && !s_sc.load_requested)
        do_load("poll");
}

ScView np_selfcheck_view() {
    const Settings& st = s_sc.set;
    return {s_sc.selfcheck_state,    s_sc.frame,        s_sc.next_window, s_sc.deadline,   s_sc.window,
            s_sc.window_start, st.interval,   st.span,          st.prime,        st.fault,
            st.mash,       st.mash_rate,      st.mash_seed,     s_sc.mash_edges, s_sc.load_requested,
            s_sc.passes,   s_sc.fails};
}

void np_selfcheck_test_reset() {
    free_snap();
    s_sc = SelfCheck{};
    psx_netplay_set_engaged(psx_netplay_active());
}

void np_selfcheck_test_set_state(int state) { s_sc.selfcheck_state = state; }

void np_selfcheck_test_set_next_window(uint32_t frame) { s_sc.next_window = frame; }
