// Host frame diagnostics.
#include "host/host_frame_diag.h"

#include <SDL3/SDL.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include <algorithm>

#include "base/host_clock.h"
#include "core/crash_trace.h"
#include "core/interrupts.h"
#include "core/dirty_ram.h"
#include "host/frame_pacing.h"
#include "host/host_osd.h"
#include "host/host_window.h"
#include "exec/abi/psx_video_telemetry.h"
#include "net/netplay_services.h"
#include "base/env_switches.h"

StackProf g_stack_prof = {};
RuntimePerfAccum g_runtime_perf = {};
uint64_t g_host_pacing_ticks = 0;

namespace {

double ticks_ms(uint64_t ticks) { return static_cast<double>(ticks) * 1000.0 / static_cast<double>(host_perf_frequency()); }

struct DiagState {
    bool first_done = false;

    // Frame report.
    int report_ms = -1;
    uint64_t report_start_ns = 0, report_last_ns = 0;
    uint64_t report_start_frame = 0, report_last_frame = 0;
    uint64_t report_last_pacing = 0;

    // Exit timer.
    int64_t exit_after_ms = -1;

    // Runtime performance.
    bool perf_on = false;
    uint32_t perf_interval_ms = 5000;
    uint64_t bench_start = 0, bench_end = 0;
    bool bench_started = false, bench_printed = false;
    RuntimePerfAccum bench_base{};
    uint64_t bench_base_counter = 0, bench_base_frame = 0, bench_dirty_insns = 0, bench_dirty_dispatches = 0;
    bool perf_has_base = false;
    uint64_t perf_base_counter = 0, perf_base_frame = 0, perf_base_insns = 0, perf_base_dispatches = 0;
    RuntimePerfAccum perf_base{};

    // Frame-rate readout.
    bool fps_on = false;
    uint64_t fps_start_counter = 0, fps_start_frame = 0;
    bool fps_window = false;
    std::string saved_title;
    bool title_saved = false;
};
DiagState s;

void read_first_frame_settings() {
    s.first_done = true;
    s.report_ms = int(base_env_int("PSX_FRAME_REPORT_MS", 0, INT32_MAX).value_or(s.report_ms));
    if (s.report_ms >= 0) {
        std::printf("kestrix: frame report every %d ms\n", s.report_ms);
        s.report_start_ns = s.report_last_ns = base_host_now_ns();
    }
    s.exit_after_ms = psx_exit_timer_env_ms();
    if (s.exit_after_ms >= 0) {
        std::printf("kestrix: will exit after %lld ms (PSX_EXIT_AFTER_MS)\n", static_cast<long long>(s.exit_after_ms));
        psx_exit_timer_arm(s.exit_after_ms);
    }
    std::fflush(stdout);
    s.perf_on = base_env_on("PSX_RUNTIME_PERF_DIAG");
    if (s.perf_on) {
        if (const char* v = base_env("PSX_RUNTIME_PERF_DIAG_MS"); v && !runtime_perf_parse_interval(v, &s.perf_interval_ms))
            std::fprintf(stderr, "kestrix: ignoring invalid PSX_RUNTIME_PERF_DIAG_MS='%s'\n", v);
        if (const char* v = base_env("PSX_BENCH_WINDOW"); v && !runtime_perf_parse_bench_window(v, &s.bench_start, &s.bench_end))
            std::fprintf(stderr,
                         "kestrix: ignoring invalid PSX_BENCH_WINDOW='%s' (expected start:end, start >= 1, end > start)\n", v);
        std::printf("kestrix: runtime perf diagnostics enabled: interval=%u ms", s.perf_interval_ms);
        if (s.bench_start) std::printf(", bench=%llu:%llu", static_cast<unsigned long long>(s.bench_start),
                                       static_cast<unsigned long long>(s.bench_end));
        std::printf("\n");
    }
    s.fps_on = base_env_on("PSX_FPS_TELEMETRY");
}

void frame_report(uint64_t frame) {
    if (s.report_ms < 0) return;
    const uint64_t now = base_host_now_ns();
    const uint64_t since_ms = (now - s.report_last_ns) / 1000000u;
    if (since_ms < static_cast<uint64_t>(s.report_ms) || now == s.report_last_ns) return;
    const double w = static_cast<double>(now - s.report_last_ns) / 1e9;
    const double total = static_cast<double>(now - s.report_start_ns) / 1e9;
    const double fps = static_cast<double>(frame - s.report_last_frame) / w;
    const double avg = total > 0.0 ? static_cast<double>(frame - s.report_start_frame) / total : 0.0;
    const double pacing_s = ticks_ms(g_host_pacing_ticks - s.report_last_pacing) / 1000.0;
    // Without the render thread there are no render waits or render time.
    const double emu_busy = 100.0 * (1.0 - pacing_s / w);
    std::printf("kestrix: frames=%llu elapsed_ms=%llu fps=%.1f avg_fps=%.1f emu_busy=%.1f%% render_busy=%.1f%% "
                "dynres=%d load=%.2f gen_fps=%.1f real_fps=%.1f\n",
                static_cast<unsigned long long>(frame),
                static_cast<unsigned long long>((now - s.report_start_ns) / 1000000u), fps, avg, emu_busy, 0.0, 0,
                0.0, 0.0, 0.0);
    std::fflush(stdout);
    s.report_last_ns = now;
    s.report_last_frame = frame;
    s.report_last_pacing = g_host_pacing_ticks;
}

void exit_timer() {
    if (s.exit_after_ms >= 0 && psx_exit_timer_due()) psx_exit_timer_end();
}

void runtime_perf(uint64_t frame) {
    if (!s.perf_on) return;
    const uint64_t now = host_perf_counter();
    if (g_runtime_perf.frame_end_stamp && now >= g_runtime_perf.frame_end_stamp)
        g_runtime_perf.guest_work += now - g_runtime_perf.frame_end_stamp;

    if (s.bench_start && frame == s.bench_start) {
        s.bench_started = true;
        s.bench_base = g_runtime_perf;
        s.bench_base_counter = now;
        s.bench_base_frame = frame;
        s.bench_dirty_insns = g_dirty_ram_insns_run;
        s.bench_dirty_dispatches = g_dirty_window_dispatches;
    } else if (s.bench_started && !s.bench_printed && frame == s.bench_end) {
        s.bench_printed = true;
        const RuntimePerfAccum& a = g_runtime_perf;
        const RuntimePerfAccum& b = s.bench_base;
        std::printf("[BENCH] window=%llu:%llu frames=%llu wall_ms=%.3f guest_work_ms=%.3f pacer_ms=%.3f canonical_ms=%.3f "
                    "sim_ms=%.3f autocapture_main_ms=%.3f provider_poll_ms=%.3f dirty_insns=+%llu dirty_dispatches=+%llu "
                    "overlay_native=+%llu overlay_interp=+%llu overlay_loads=+%u overlay_invalidations=+%u "
                    "overlay_unregistered=+%u overlay_stale=+%llu overlay_revalidations=+%u capture_triggers=+%u "
                    "capture_overlays=+%d capture_last_dispatch_delta=%llu\n",
                    static_cast<unsigned long long>(s.bench_start), static_cast<unsigned long long>(s.bench_end),
                    static_cast<unsigned long long>(frame - s.bench_base_frame), ticks_ms(now - s.bench_base_counter),
                    ticks_ms(a.guest_work - b.guest_work), ticks_ms(a.pacer - b.pacer),
                    ticks_ms(a.canonical_present - b.canonical_present), ticks_ms(a.guest_work - b.guest_work),
                    ticks_ms(a.autocapture - b.autocapture), ticks_ms(a.provider_poll - b.provider_poll),
                    static_cast<unsigned long long>(g_dirty_ram_insns_run - s.bench_dirty_insns),
                    static_cast<unsigned long long>(g_dirty_window_dispatches - s.bench_dirty_dispatches), 0ull, 0ull,
                    0u, 0u, 0u, 0ull, 0u, 0u, 0, 0ull);
        std::fflush(stdout);
    }

    if (!s.perf_has_base) {
        s.perf_has_base = true;
        s.perf_base_counter = now;
        s.perf_base_frame = frame;
        s.perf_base = g_runtime_perf;
        s.perf_base_insns = g_dirty_ram_insns_run;
        s.perf_base_dispatches = g_dirty_window_dispatches;
        return;
    }
    if (now < s.perf_base_counter) return;
    const uint64_t el = now - s.perf_base_counter;
    if (ticks_ms(el) < s.perf_interval_ms) return;
    const double sec = ticks_ms(el) / 1000.0;
    auto rate = [&](uint64_t a, uint64_t b) { return ticks_ms(a - b) / sec; };
    const RuntimePerfAccum& a = g_runtime_perf;
    const RuntimePerfAccum& b = s.perf_base;
    // Audio, GL and overlay figures come from services not present here and
    // report as zero until they exist.
    std::printf("kestrix: runtime cadence: guest=%.2f Hz, spu=%.1f Hz, audio_fill=%.1f ms, underruns=+%llu, "
                "overflows=+%llu, corr=%+.5f; GL upload=%.1f calls/s %.1f rect/s %.2f Mpix/s, cpu=%.1f tex=%.1f "
                "draw=%.1f ms/s; work guest=%.1f pacer=%.1f canonical=%.1f sim=%.1f autocapture=%.1f "
                "provider_poll=%.1f ms/s, dirty=%.0f insn/s %.0f dispatch/s; overlay native=+%llu interp=+%llu "
                "hot_native_owner=0x%08X/activations>=+%llu shadow=+%llu div=+%llu first_div=0x%08X loads=+%u "
                "revalidations=+%u load_wall=%.1f ms max=%.1f last=%.1f ms; capture triggers=+%u overlays=+%d "
                "last_dispatch_delta=%llu\n",
                static_cast<double>(frame - s.perf_base_frame) / sec, 0.0, 0.0, 0ull, 0ull, 0.0, 0.0, 0.0, 0.0, 0.0,
                0.0, 0.0, rate(a.guest_work, b.guest_work), rate(a.pacer, b.pacer),
                rate(a.canonical_present, b.canonical_present), rate(a.guest_work, b.guest_work),
                rate(a.autocapture, b.autocapture), rate(a.provider_poll, b.provider_poll),
                static_cast<double>(g_dirty_ram_insns_run - s.perf_base_insns) / sec,
                static_cast<double>(g_dirty_window_dispatches - s.perf_base_dispatches) / sec, 0ull, 0ull, 0u, 0ull,
                0ull, 0ull, 0u, 0u, 0u, 0.0, 0.0, 0.0, 0u, 0, 0ull);
    std::printf("kestrix: GL readback=%.1f/s cpu_mirrored_prims=%.1f/s\n", 0.0, 0.0);
    std::fflush(stdout);
    s.perf_base_counter = now;
    s.perf_base_frame = frame;
    s.perf_base = g_runtime_perf;
    s.perf_base_insns = g_dirty_ram_insns_run;
    s.perf_base_dispatches = g_dirty_window_dispatches;
}

void fps_restore_title() {
    if (s.title_saved && sdl_window) SDL_SetWindowTitle(sdl_window, s.saved_title.c_str());
}

struct NetplayTiming {
    int decided = -1;
    uint64_t frames = 0;
    uint64_t guest_ticks = 0, admit_ticks = 0;
    uint64_t last_present = 0;
    std::vector<uint32_t> gaps_ms;
};
NetplayTiming s_np;

void fps_readout(uint64_t frame, bool headless) {
    if (!s.fps_on) return;
    const uint64_t now = host_perf_counter();
    if (!s.fps_window) {
        s.fps_window = true;
        s.fps_start_counter = now;
        s.fps_start_frame = frame;
        if (!s.title_saved && sdl_window) {
            const char* t = SDL_GetWindowTitle(sdl_window);
            s.saved_title = t ? t : "";
            s.title_saved = true;
        }
        return;
    }
    if (now < s.fps_start_counter || ticks_ms(now - s.fps_start_counter) < 1000.0) return;
    const double sec = ticks_ms(now - s.fps_start_counter) / 1000.0;
    const uint64_t frames = frame - s.fps_start_frame;
    const double game = static_cast<double>(frames) / sec;
    const double speed = game / (psx_video_timing_is_pal() ? 50.0 : 59.94);
    // The display rate is the interpolator's output rate, which only the
    // OpenGL presenter has; this build presents each guest frame.
    const double display = 0.0;
    if (!headless) {
        char text[256];
        if (sdl_window) {
            PsxVideoCadenceReport cadence{};
            const bool have = psx_video_telemetry_cadence(1000, 0, &cadence) != nullptr;
            fps_readout_title(text, sizeof text, s.saved_title.c_str(), game, speed, display, have ? &cadence : nullptr);
            SDL_SetWindowTitle(sdl_window, text);
        }
        fps_readout_status(text, sizeof text, game, speed, display);
        host_osd_set_status(text);
    }
    if (netplay_timing_on() && s_np.frames > 0) {
        const double n = static_cast<double>(s_np.frames);
        const uint64_t replayed = psx_netplay_rb_take_replay_ticks();
        const double replay = frames ? 100.0 * static_cast<double>(replayed) / static_cast<double>(frames) : 0.0;
        uint32_t p95 = 0, max = 0;
        if (!s_np.gaps_ms.empty()) {
            std::sort(s_np.gaps_ms.begin(), s_np.gaps_ms.end());
            const size_t count = s_np.gaps_ms.size();
            p95 = s_np.gaps_ms[(count * 95 - 95) / 100];
            max = s_np.gaps_ms.back();
        }
        std::fprintf(stderr,
                     "[FPS] game: %.1f fps (%.2fx) | frames: %llu | guest=%.2f ms/f admit=%.2f ms/f replay=%.0f%% "
                     "present_gap_p95=%u ms max=%u ms (n=%llu)\n",
                     game, speed, static_cast<unsigned long long>(frame), ticks_ms(s_np.guest_ticks) / n,
                     ticks_ms(s_np.admit_ticks) / n, replay, p95, max,
                     static_cast<unsigned long long>(s_np.gaps_ms.size()));
        s_np.frames = 0;
        s_np.guest_ticks = s_np.admit_ticks = 0;
        s_np.gaps_ms.clear();
    } else {
        std::fprintf(stderr, "[FPS] game: %.1f fps (%.2fx) | frames: %llu\n", game, speed,
                     static_cast<unsigned long long>(frame));
    }
    std::fflush(stderr);
    s.fps_window = false;
}

}  // namespace

bool runtime_perf_diag_on() { return s.perf_on; }

void fps_readout_title(char* out, size_t size, const char* saved, double game, double speed, double display,
                       const PsxVideoCadenceReport* cadence) {
    if (!out || size == 0) return;
    if (!saved) saved = "";
    int n = display > 0.0 ? std::snprintf(out, size, "%s  [Game %.0f fps %.2fx | Display %.0f fps]", saved, game,
                                          speed, display)
                          : std::snprintf(out, size, "%s  [Game %.0f fps %.2fx]", saved, game, speed);
    if (n < 0 || static_cast<size_t>(n) >= size || !cadence) return;
    std::snprintf(out + n, size - static_cast<size_t>(n), " [Present %.1f fps, %u hitch, max %u ms]", cadence->fps,
                  cadence->hitches, cadence->max_us / 1000u);
}

void fps_readout_status(char* out, size_t size, double game, double speed, double display) {
    if (!out || size == 0) return;
    if (display > 0.0)
        std::snprintf(out, size, "Game %.0f FPS  %.2fx | Display %.0f FPS", game, speed, display);
    else
        std::snprintf(out, size, "Game %.0f FPS  %.2fx", game, speed);
}

bool netplay_timing_on() {
    if (s_np.decided < 0) s_np.decided = base_env_on("PSX_NETPLAY_TIMING") ? 1 : 0;
    return s_np.decided == 1;
}

void netplay_timing_note_frame(uint64_t guest_ticks, uint64_t admit_ticks) {
    if (!netplay_timing_on()) return;
    ++s_np.frames;
    s_np.guest_ticks += guest_ticks;
    s_np.admit_ticks += admit_ticks;
}

void netplay_timing_note_present(uint64_t now_ticks) {
    if (!netplay_timing_on()) return;
    // Bounded: a window without a readout must not grow it without end.
    if (s_np.last_present && now_ticks > s_np.last_present && s_np.gaps_ms.size() < 4096)
        s_np.gaps_ms.push_back(static_cast<uint32_t>(ticks_ms(now_ticks - s_np.last_present)));
    s_np.last_present = now_ticks;
}

RuntimePerfSectionScope::RuntimePerfSectionScope(uint64_t* accumulator)
    : start_(s.perf_on ? host_perf_counter() : 0), acc_(accumulator) {}

RuntimePerfSectionScope::~RuntimePerfSectionScope() {
    if (!start_ || !acc_) return;
    const uint64_t now = host_perf_counter();
    if (now >= start_) *acc_ += now - start_;
}

RuntimePerfFrameScope::~RuntimePerfFrameScope() {
    if (s.perf_on) g_runtime_perf.frame_end_stamp = host_perf_counter();
}

bool runtime_perf_parse_interval(const char* text, uint32_t* interval_ms) {
    if (!text || !text[0]) return false;
    uint64_t v = 0;
    for (const char* p = text; *p; ++p) {
        if (*p < '0' || *p > '9') return false;
        v = v * 10 + static_cast<uint64_t>(*p - '0');
        if (v > 600000) v = 600001;  // saturate; capped below
    }
    if (v < 250) v = 250;
    if (v > 600000) v = 600000;
    *interval_ms = static_cast<uint32_t>(v);
    return true;
}

bool runtime_perf_parse_bench_window(const char* text, uint64_t* start, uint64_t* end) {
    if (!text) return false;
    unsigned long long a = 0, b = 0;
    int used = 0;
    if (std::sscanf(text, "%llu:%llu%n", &a, &b, &used) != 2 || text[used] != '\0') return false;
    if (text[0] < '0' || text[0] > '9') return false;
    if (a < 1 || b <= a) return false;
    *start = a;
    *end = b;
    return true;
}

void host_frame_diagnostics(uint64_t frame) {
    if (!s.first_done) read_first_frame_settings();
    frame_report(frame);
    exit_timer();
    runtime_perf(frame);
    if (!psx_netplay_in_load_barrier()) fps_readout(frame, sdl_window == nullptr);
}

void host_frame_stack_profile(uint64_t frame) {
    g_stack_prof.latest_frame = static_cast<uint32_t>(frame);
    if ((frame & 0x7F) == 0) {
        g_stack_prof.ring[g_stack_prof.counter & 0x1FF] = {static_cast<uint32_t>(frame), 0};
        ++g_stack_prof.counter;
    }
}

void host_fps_readout_toggle() {
    s.fps_on = !s.fps_on;
    s.fps_window = false;
    if (!s.fps_on) {
        fps_restore_title();
        host_osd_set_status(nullptr);
    }
    // The next readout saves the title afresh.
    s.title_saved = false;
}

bool host_fps_readout_on() { return s.fps_on; }

void host_frame_diag_reset_for_test() {
    s = DiagState{};
    psx_exit_timer_arm(-1);
    g_runtime_perf = {};
    g_host_pacing_ticks = 0;
    g_stack_prof = {};
    s_np = NetplayTiming{};
}
