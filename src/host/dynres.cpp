// Dynamic resolution: set-up from the renderer's ceiling and the session
// floor, the per-frame steering that feeds the controllers, the forced level,
// the status JSON and the CSV trace.
#include "host/dynres.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/device_regs.h"
#include "net/netplay_services.h"
#include "exec/abi/psx_abi.h"
#include "exec/overlay_autocompile.h"
#include "gpu/gpu.h"
#include "host/frame_pacing.h"
#include "host/host_settings.h"
#include "host/host_window.h"
#include "host/internal_resolution.h"
#include "host/present.h"
#include "host/scale_renderer.h"
#include "base/env_switches.h"

namespace {

struct Dynres {
    bool enabled = false;
    DynresState res;
    DynrtState rt;
    int floor = 1, ceiling = 1;
    // Steering readings.
    bool first = true;
    double prev_now = 0;
    double pacing_wait = 0, pacing_wait_seen = 0;
    double step_time = 0, step_time_seen = 0;
    double ledger_seen = 0;
    double savestate_hold = 0;
    int win_w = -1, win_h = -1;
    bool seen_started = false;
    int rt_mode = 0;
    ScaleRenderThreadCosts rt_seen;
    uint64_t windows_seen = 0;
    // Trace and reporting.
    FILE* trace = nullptr;
    double setup_time = -1;
    bool rt_header = false;
    bool step_logged = true;
    int step_from = 0, step_to = 0;
    double step_ms = 0, step_interval_ms = 0;
    const char* shown = "";
    double hold_until = 0, now = 0;
};
Dynres g;

int env_int(const char* name, int fallback) {
    return int(base_env_int(name, INT_MIN, INT_MAX).value_or(fallback));
}

int requested_setting() {
    const int e = env_int("PSX_DYNRES", -1);
    return e < 0 ? g_ir.display : e != 0;
}

int primary_display_lines() {
    const SDL_DisplayID d = SDL_GetPrimaryDisplay();
    const SDL_DisplayMode* m = d ? SDL_GetCurrentDisplayMode(d) : nullptr;
    if (!m) return 0;
    const float density = m->pixel_density > 0.0f ? m->pixel_density : 1.0f;
    int h = int(std::lround(double(m->h) * density));
    const int cap = g_host_settings.match_display_max_lines;
    return cap > 0 && h > cap ? cap : h;
}

int floor_scale(int request) {
    const int B = g_ir.reference_lines > 0 ? g_ir.reference_lines : 240;
    if (request <= -101 && request >= -132) return -request - 100;
    int target = request;
    if (request == -1 || request == -2) target = primary_display_lines();
    else if (request < 2) return 1;
    return target > B ? (target + B - 1) / B : 1;
}

void close_trace() {
    if (g.trace) std::fclose(g.trace);
    g.trace = nullptr;
}

int renderer_level() { return scale_renderer()->level(); }

}  // namespace

int dynres_enabled() { return g.enabled ? 1 : 0; }
const DynresState& dynres_state() { return g.res; }
const DynrtState& dynrt_state() { return g.rt; }
void dynres_note_pacing_wait(double seconds) { g.pacing_wait += std::max(seconds, 0.0); }
void dynres_request_savestate_hold() { g.savestate_hold = 2.0; }

void dynres_reset() {
    close_trace();
    g = Dynres{};
}

void dynres_setup() {
    dynres_reset();
    const int ceiling = g_present_backends.gl_active ? scale_renderer()->dynres_ceiling() : 1;
    if (ceiling <= 1) {
        if (requested_setting() && g_present_backends.gl_active)
            std::printf("kestrix: dynamic resolution off: the internal scale is fixed here (1x, the high-resolution "
                        "window, or dual raster)\n");
        return;
    }
    int request = g_ir.dynres_floor;
    if (const char* e = base_env("PSX_DYNRES_MIN"); e && *e) {
        int v = 0;
        if (psx_ir_parse(e, &v)) request = v;
    }
    const int in_force = g_ir.env_override ? g_ir.env_override : g_ir.display ? -2 : g_ir.request;
    if ((request == -1 || request == -2) && in_force != 0) request = in_force;
    g.ceiling = std::min(ceiling, 32);
    g.floor = std::clamp(floor_scale(request), 1, g.ceiling);
    dynres_init(&g.res, nullptr, g.floor, g.ceiling, g.ceiling);
    dynrt_init(&g.rt, nullptr, g.floor, g.ceiling, g.ceiling);
    g.enabled = g.floor < g.ceiling;
    if (const int f = env_int("PSX_DYNRES_FORCE", 0); f > 0) {
        g.enabled = true;
        dynres_force(&g.res, f);
        dynrt_force(&g.rt, f);
        scale_renderer()->step_now(g.res.level);
    }
    if (const char* path = base_env("PSX_DYNRES_TRACE"); path && *path) {
        g.trace = std::fopen(path, "w");
        if (g.trace) std::fputs("t_s,level,load,late,vblank_hz,decision\n", g.trace);
    }
    const int B = g_ir.reference_lines > 0 ? g_ir.reference_lines : 240;
    std::printf("kestrix: dynamic resolution %s: %dx..%dx (%d..%d lines)\n",
                g.floor < g.ceiling ? "on" : "inert (floor = ceiling)", g.floor, g.ceiling, g.floor * B,
                g.ceiling * B);
}

void dynres_after_resolution_change(int old_display) {
    if (!requested_setting()) {
        g.enabled = false;
        return;
    }
    if (old_display && g.enabled) return;
    dynres_setup();
    if (!g.enabled && g_present_backends.gl_active && scale_renderer()->dynres_ceiling() >= 2) g.enabled = true;
}

void dynres_apply_level(int n) {
    const int from = renderer_level();
    if (n == from) return;
    const uint64_t t0 = SDL_GetPerformanceCounter();
    const int ok = scale_renderer()->step_now(n);
    const double s = double(SDL_GetPerformanceCounter() - t0) / double(SDL_GetPerformanceFrequency());
    if (!ok) return;
    dynres_note_step_cost(&g.res, s);
    g.step_time += s;
    g.step_from = from, g.step_to = n, g.step_ms = s * 1000.0;
    g.step_logged = false;
}

DynresFrameInputs dynres_frame_inputs() {
    DynresFrameInputs in;
    in.now_s = double(host_perf_counter()) / double(host_perf_frequency());
    in.period_ms = g_cadence.pacing_period_ms;
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    in.display_off = info.disabled || info.depth24;
    in.fmv = mdec_recently_active(2);
    in.fast_forward = psx_presentation_fast_forward();
    in.game_started = fntrace_is_game_started();
    in.overlay_compile = autocompile_busy();
    in.resimulating = psx_netplay_is_resimulating();
    if (sdl_window) SDL_GetWindowSizeInPixels(sdl_window, &in.window_w, &in.window_h);
    return in;
}

void dynres_frame_step(const DynresFrameInputs& in) {
    ScaleRenderer* r = scale_renderer();
    const double ledger = r->ledger().waits_s;
    const int rt_now = r->render_thread_running() ? 1 : 0;
    if (g.setup_time < 0) g.setup_time = in.now_s;
    g.now = in.now_s;
    if (g.first) {
        g.first = false;
        g.prev_now = in.now_s;
        g.ledger_seen = ledger;
        g.pacing_wait_seen = g.pacing_wait;
        g.step_time_seen = g.step_time;
        g.rt_mode = rt_now;
        g.rt_seen = r->render_thread_costs();
        g.win_w = in.window_w, g.win_h = in.window_h;
        g.seen_started = in.game_started != 0;
        return;
    }
    const double interval = in.now_s - g.prev_now;
    g.prev_now = in.now_s;
    const double busy = interval - (g.pacing_wait - g.pacing_wait_seen) - (ledger - g.ledger_seen) -
                        (g.step_time - g.step_time_seen);
    g.pacing_wait_seen = g.pacing_wait, g.ledger_seen = ledger, g.step_time_seen = g.step_time;
    if (!g.step_logged) {
        g.step_interval_ms = interval * 1000.0;
        if (g.trace)
            std::fprintf(g.trace, "%.3f,%d,,,,step %d->%d %.2f ms interval %.2f ms\n", in.now_s - g.setup_time,
                         g.step_to, g.step_from, g.step_to, g.step_ms, g.step_interval_ms);
        g.step_logged = true;
    }

    // Hold and reason, later steps replacing earlier ones unless said.
    double hold = 0;
    const char* reason = "";
    bool suppressed = false;
    if (in.display_off || in.fmv) {
        hold = 1.0, reason = "FMV or no display", suppressed = true;
    } else if (in.fast_forward) {
        hold = 1.0, reason = "fast-forward", suppressed = true;
    } else if (!in.game_started) {
        reason = "boot", suppressed = true;
    } else if (!g.seen_started) {
        hold = 5.0, reason = "game entry";
    }
    if (in.game_started) g.seen_started = true;
    if (in.overlay_compile || in.resimulating) {
        hold = 1.0, reason = in.resimulating ? "resim" : "overlay compile", suppressed = true;
    }
    if ((in.window_w != g.win_w || in.window_h != g.win_h) && g.win_w >= 0) hold = 1.0, reason = "window resize";
    g.win_w = in.window_w, g.win_h = in.window_h;
    bool game_entry = !std::strcmp(reason, "game entry") && !suppressed && hold > 0;
    if (g.savestate_hold > 0) {
        if (g.savestate_hold > hold && !suppressed) game_entry = true;
        hold = std::max(hold, g.savestate_hold);
        reason = "savestate load";
        g.savestate_hold = 0;
    }
    if (rt_now != g.rt_mode) {
        hold = std::max(hold, 1.0);
        if (!*reason) reason = rt_now ? "render thread started" : "render thread stopped";
        const int level = renderer_level() > 0 ? renderer_level() : g.ceiling;
        if (rt_now) {
            const int forced = g.rt.forced;
            dynrt_init(&g.rt, &g.rt.p, g.floor, g.ceiling, level);
            if (forced) dynrt_force(&g.rt, forced);
            g.rt_seen = r->render_thread_costs();
        } else {
            const int forced = g.res.forced;
            dynres_init(&g.res, &g.res.p, g.floor, g.ceiling, level);
            if (forced) dynres_force(&g.res, forced);
        }
        g.rt_mode = rt_now;
    }
    if (*reason) g.shown = reason;
    if (hold > 0) g.hold_until = std::max(g.hold_until, in.now_s + hold);

    const double period = in.period_ms / 1000.0;
    int level;
    if (!g.rt_mode) {
        const uint64_t before = g.res.windows;
        if (hold > 0) dynres_hold(&g.res, in.now_s, hold);
        const DynresSample x{period, interval, busy, suppressed ? 1 : 0};
        level = dynres_sample(&g.res, &x, in.now_s);
        if (g.res.windows != before && g.trace) {
            const char* why = g.res.reason_time == in.now_s ? g.res.reason : "";
            std::fprintf(g.trace, "%.3f,%d,%.3f,%d,%.2f,%s\n", in.now_s - g.setup_time, g.res.level, g.res.load,
                         int(g.res.last_late), g.res.rate, why);
        }
    } else {
        if (game_entry) hold = std::min(hold, 0.5);
        if (!std::strcmp(reason, "savestate load") || !std::strcmp(reason, "game entry") ||
            !std::strcmp(reason, "window resize"))
            dynrt_arm_descent(&g.rt);
        if (hold > 0) dynrt_hold(&g.rt, in.now_s, hold);
        const ScaleRenderThreadCosts c = r->render_thread_costs();
        const DynrtSample x{period,
                            interval,
                            int(c.frames - g.rt_seen.frames),
                            c.cost_s - g.rt_seen.cost_s,
                            c.backpressure_s - g.rt_seen.backpressure_s,
                            suppressed ? 1 : 0,
                            c.frame_gen_s - g.rt_seen.frame_gen_s};
        g.rt_seen = c;
        const int prev = g.rt.level;
        const uint64_t before = g.rt.windows;
        level = dynrt_sample(&g.rt, &x, in.now_s);
        if (level < prev) r->frame_gen_hold(0, 0.25);
        else if (g.rt.over_count >= 1 && g.rt.scaled_share >= 1.0 - g.rt.p.over_margin) r->frame_gen_hold(1, 0.1);
        if (g.rt.windows != before && g.trace) {
            if (!g.rt_header)
                std::fputs("# render thread: t_s,level,load,bp_share,guest_hz,cpu_ms,gpu_ms,guest_bound,decision\n",
                           g.trace);
            g.rt_header = true;
            const char* why = g.rt.reason_time == in.now_s ? g.rt.reason : "";
            std::fprintf(g.trace, "%.3f,%d,%.3f,%.3f,%.2f,%.2f,%.2f,%d,%s\n", in.now_s - g.setup_time, g.rt.level,
                         g.rt.load, g.rt.bp_share, g.rt.guest_hz, c.cpu_ms, c.gpu_ms, g.rt.guest_bound ? 1 : 0, why);
            std::fflush(g.trace);
        }
    }
    dynres_apply_level(level);
}

extern "C" void psx_dynres_summary(int* enabled, int* level, int* floor, int* ceiling) {
    if (enabled) *enabled = g.enabled ? 1 : 0;
    if (level) *level = renderer_level();
    if (floor) *floor = g.enabled ? g.floor : 0;
    if (ceiling) *ceiling = scale_renderer()->dynres_ceiling();
}

extern "C" int psx_dynres_force(int level) {
    if (!g.enabled) return -1;
    const int l = g.rt_mode ? dynrt_force(&g.rt, level) : dynres_force(&g.res, level);
    dynres_apply_level(l);
    return l;
}

namespace {

struct Json {
    char* buf;
    size_t size, len = 0;
    void add(const char* fmt, ...) {
        char tmp[512];
        va_list ap;
        va_start(ap, fmt);
        const int n = std::vsnprintf(tmp, sizeof tmp, fmt, ap);
        va_end(ap);
        if (n <= 0) return;
        const char* sep = len ? "," : "";
        const int m = std::snprintf(len < size ? buf + len : nullptr, len < size ? size - len : 0, "%s%s", sep, tmp);
        if (m > 0) len += size_t(m);
    }
};

std::string up_blocked_object(const DynresLevels& lv, int floor, int ceiling, double now) {
    std::string s = "{";
    for (int l = floor; l <= ceiling && s.size() < 232; ++l) {
        const double left = std::max(0.0, lv.up_blocked_until[l] - now);
        if (left <= 0) continue;
        char m[32];
        std::snprintf(m, sizeof m, "%s\"%d\":%.1f", s.size() > 1 ? "," : "", l, left);
        s += m;
    }
    return s + "}";
}

}  // namespace

extern "C" int psx_dynres_status_json(char* buf, size_t size) {
    if (!buf || size == 0) return 0;
    buf[0] = 0;
    Json j{buf, size};
    const int B = g_ir.reference_lines > 0 ? g_ir.reference_lines : 240;
    const int level = renderer_level();
    const double hold_s = std::max(0.0, g.hold_until - g.now);
    // The members both controllers report, in the order both use.
    auto levels = [&](const auto& s) {
        j.add("\"enabled\":%d", g.enabled ? 1 : 0);
        j.add("\"requested\":%d", requested_setting());
        j.add("\"ceiling\":%d", g.ceiling);
        j.add("\"floor\":%d", g.floor);
        j.add("\"level\":%d", level);
        j.add("\"internal_lines\":%d", level * B);
        j.add("\"forced\":%d", s.forced);
        j.add("\"load\":%.3f", s.load);
    };
    auto counters = [&](const auto& s) {
        j.add("\"hold\":\"%s\"", g.shown);
        j.add("\"hold_s\":%.2f", hold_s);
        j.add("\"last_reason\":\"%s\"", s.reason);
        j.add("\"downs\":%llu", (unsigned long long)s.downs);
        j.add("\"ups\":%llu", (unsigned long long)s.ups);
        j.add("\"undos\":%llu", (unsigned long long)s.undos);
        j.add("\"relapses\":%llu", (unsigned long long)s.relapses);
        j.add("\"windows\":%llu", (unsigned long long)s.windows);
        j.add("\"held_windows\":%llu", (unsigned long long)s.held);
    };
    if (!g.rt_mode) {
        const DynresState& s = g.res;
        levels(s);
        j.add("\"late\":%u", s.last_late);
        j.add("\"vblank_hz\":%.2f", s.rate);
        j.add("\"scaled_share\":%.3f", s.alpha);
        counters(s);
        const ScaleStepStats st = scale_renderer()->step_stats();
        j.add("\"steps\":%llu", (unsigned long long)(s.downs + s.ups + s.undos));
        j.add("\"deferred\":%llu", (unsigned long long)st.deferred);
        j.add("\"last_from\":%d", g.step_from);
        j.add("\"last_to\":%d", g.step_to);
        j.add("\"last_ms\":%.2f", g.step_ms);
        j.add("\"last_interval_ms\":%.2f", g.step_interval_ms);
        j.add("\"last_prep_ms\":%.2f", st.prep_ms);
        j.add("\"last_seed_ms\":%.2f", st.seed_ms);
        j.add("\"last_rects_ms\":%.2f", st.rects_ms);
        j.add("\"last_wide_ms\":%.2f", st.wide_ms);
        j.add("\"hr_reallocs\":%llu", (unsigned long long)st.surface_reallocs);
        j.add("\"wide_reallocs\":%llu", (unsigned long long)st.wide_reallocs);
        j.add("\"step_cost_ms\":%.3f", s.step_cost * 1000.0);
        j.add("\"down_blocked_s\":%.1f", std::max(0.0, s.down_blocked_until - g.now));
        j.add("\"up_blocked\":%s", up_blocked_object(s.lv, g.floor, g.ceiling, g.now).c_str());
    } else {
        const DynrtState& s = g.rt;
        const ScaleRenderThreadCosts c = scale_renderer()->render_thread_costs();
        j.add("\"mode\":\"render_thread\"");
        levels(s);
        j.add("\"budget\":%.3f", 1.0 - s.p.over_margin);
        j.add("\"bp_share\":%.3f", s.bp_share);
        j.add("\"guest_hz\":%.2f", s.guest_hz);
        j.add("\"cpu_ms\":%.2f", c.cpu_ms);
        j.add("\"gpu_ms\":%.2f", c.gpu_ms);
        j.add("\"guest_bound\":%d", s.guest_bound ? 1 : 0);
        j.add("\"over\":%d", s.over_count);
        j.add("\"scaled_share\":%.3f", s.scaled_share);
        counters(s);
        j.add("\"guest_bound_windows\":%llu", (unsigned long long)s.guest_bound_windows);
        j.add("\"thin_windows\":%llu", (unsigned long long)s.thin);
        j.add("\"steps\":%llu", (unsigned long long)(s.downs + s.ups + s.undos));
        j.add("\"last_from\":%d", g.step_from);
        j.add("\"last_to\":%d", g.step_to);
        j.add("\"last_ms\":%.2f", g.step_ms);
        j.add("\"frames_measured\":%llu", (unsigned long long)c.frames);
        j.add("\"gpu_frames\":%llu", (unsigned long long)c.frames);
        j.add("\"frames_dropped\":0");
        j.add("\"down_blocked_s\":%.1f", std::max(0.0, s.down_blocked_until - g.now));
        j.add("\"up_blocked\":%s", up_blocked_object(s.lv, g.floor, g.ceiling, g.now).c_str());
        j.add("\"fast_downs\":%llu", (unsigned long long)s.fast_downs);
        j.add("\"descent_armed\":%d", s.descent_armed ? 1 : 0);
    }
    return int(std::min(j.len, size - 1));
}
