// The render thread's side of the ring: each record becomes the call the
// emulation thread would have made on the direct backend, with the frame's
// cost measured around it and stale presents dropped when the thread lags.
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "render/gl/gl_backend.h"
#include "render/gl/gl_internal.h"
#include "render/gl/present/present_internal.h"
#include "gpu/gpu_ws.h"
#include "base/env_switches.h"

namespace kxgl {

namespace {

constexpr int kGroups = 8, kPerGroup = 4;

struct Exec {
    // Backdrop classification of the record being executed.
    int cls_present, cls_tagged, cls_phase;
    // The widescreen values last sent with op 33.
    int ws_flat, ws_viewport, ws_full;
    int32_t view[4];  // the words of the last wide view (op 23)
    int last_skipped;
    int depth_on;
    float depth[3];
    int dither;
};
Exec x;

struct Measure {
    int timer = -1;  // -1 unknown, 0 off, 1 on
    GLuint q[kGroups * kPerGroup];
    int open, invalid, paused;
    int query_open;
    uint64_t pause_start, pause_idle, excluded;
    int lost[kGroups];  // a group whose GPU time is not measured
    uint64_t started, completed;
    int in_group[kGroups];
    int issued;
    uint64_t cpu_start, idle_start;
    uint64_t cpu_group[kGroups];
    double cpu_avg, gpu_avg;
    int have_cpu, have_gpu;
};
Measure m;

std::atomic<uint64_t> s_cpu_ns{0}, s_gpu_ns{0}, s_frame_ns{0}, s_samples{0}, s_discarded{0};
std::atomic<int> s_measure_on{0};
// The moving averages as other threads read them.
std::atomic<double> s_cpu_avg{0.0}, s_gpu_avg{0.0};

const int32_t* w32(const uint8_t* p) { return reinterpret_cast<const int32_t*>(p); }

float f32(int32_t v) {
    float f;
    std::memcpy(&f, &v, 4);
    return f;
}

bool timer_wanted() {
    if (!glGenQueries || !glBeginQuery || !glEndQuery || !glGetQueryObjectui64v) return false;
    const char* v = base_env("PSX_DYNRES_GPU_TIMER");
    return !v || v[0] != '0';
}

GLuint group_query(uint64_t frame, int k) { return m.q[(frame % kGroups) * kPerGroup + k]; }

// Updates one of the frame's averages and publishes both.
void ema(double* avg, int* have, double sample) {
    *avg = *have ? 0.1 * sample + 0.9 * *avg : sample;
    *have = 1;
    s_cpu_avg.store(m.cpu_avg, std::memory_order_relaxed);
    s_gpu_avg.store(m.gpu_avg, std::memory_order_relaxed);
}

void measure_start() {
    if (m.timer < 0) {
        m.timer = timer_wanted() ? 1 : 0;
        if (m.timer) glGenQueries(kGroups * kPerGroup, m.q);
    }
    m.open = 1;
    m.invalid = m.paused = 0;
    m.excluded = 0;
    m.cpu_start = rt_now_ns();
    m.idle_start = rth_swap_and_wait_ns();
    m.issued = m.timer == 1 && m.started - m.completed < kGroups;
    if (m.issued) {
        const int g_ = int(m.started % kGroups);
        m.in_group[g_] = 1;
        m.lost[g_] = 0;
        glBeginQuery(GL_TIME_ELAPSED, group_query(m.started, 0));
        m.query_open = 1;
    }
}

void measure_read_back() {
    while (m.completed < m.started) {
        const int g_ = int(m.completed % kGroups);
        const int n = std::clamp(m.in_group[g_], 1, kPerGroup);
        GLuint64 ready = 0;
        glGetQueryObjectui64v(group_query(m.completed, n - 1), GL_QUERY_RESULT_AVAILABLE, &ready);
        if (!ready) break;
        uint64_t gpu = 0;
        for (int k = 0; k < n; ++k) {
            GLuint64 v = 0;
            glGetQueryObjectui64v(group_query(m.completed, k), GL_QUERY_RESULT, &v);
            gpu += v;
        }
        const uint64_t cpu = m.cpu_group[g_];
        ++m.completed;
        if (m.lost[g_]) {
            // More segments than queries: only the CPU time counts.
            s_cpu_ns.fetch_add(cpu);
            s_samples.fetch_add(1);
            ema(&m.cpu_avg, &m.have_cpu, double(cpu) * 1e-9);
            continue;
        }
        s_cpu_ns.fetch_add(cpu);
        s_gpu_ns.fetch_add(gpu);
        s_frame_ns.fetch_add(std::max(cpu, gpu));
        s_samples.fetch_add(1);
        ema(&m.cpu_avg, &m.have_cpu, double(cpu) * 1e-9);
        ema(&m.gpu_avg, &m.have_gpu, double(gpu) * 1e-9);
    }
}

void measure_end() {
    m.open = 0;
    if (m.invalid) {
        if (m.issued) {
            if (m.query_open) glEndQuery(GL_TIME_ELAPSED);
            m.query_open = 0;
            ++m.started;
            m.completed = m.started;
        }
        s_discarded.fetch_add(1);
        return;
    }
    const uint64_t now = rt_now_ns();
    const uint64_t idle = rth_swap_and_wait_ns() - m.idle_start;
    const uint64_t spent = now - m.cpu_start - std::min(m.excluded, now - m.cpu_start);
    const uint64_t cpu = spent > idle ? spent - idle : 0;
    if (m.issued) {
        if (m.query_open) glEndQuery(GL_TIME_ELAPSED);
        m.query_open = 0;
        m.cpu_group[m.started % kGroups] = cpu;
        ++m.started;
    } else {
        s_cpu_ns.fetch_add(cpu);
        s_samples.fetch_add(1);
        ema(&m.cpu_avg, &m.have_cpu, double(cpu) * 1e-9);
    }
    if (m.timer == 1) measure_read_back();
}

void present_record(int op, const uint8_t* payload, uint32_t bytes) {
    const bool stale = !x.last_skipped && rt_frames_ahead() > 1;
    if (rth_fg_on()) {
        PresentHead head;
        std::memcpy(&head, payload, sizeof head);
        const int behind = x.last_skipped && rt_frames_ahead() > 1;
        const int32_t planned = rth_fg_present(op, head.values, stale ? 1 : 0, behind);
        if (planned < 0) return;  // a repeat while in-between frames show
        if (planned > 0) {
            x.last_skipped = 0;
            fg_run_begin(op, payload, bytes, planned);
            return;
        }
    }
    if (stale) {
        rth_count_stale_present();
        x.last_skipped = 1;
        return;
    }
    x.last_skipped = 0;
    rth_present_payload(op, payload);
}

}  // namespace

void gl_rth_exec(void*, const RingRecordHeader* h, const uint8_t* p) {
    const int op = h->op;
    const int mode = h->mode;
    x.cls_present = mode & 1;
    x.cls_tagged = (mode >> 1) & 1;
    x.cls_phase = (mode >> 2) & 3;
    if (op == 37) {
        if (m.open) measure_end();
        x.cls_present = 0;
        return;
    }
    if (!m.open && (s_measure_on.load(std::memory_order_relaxed) || rth_fg_on())) measure_start();
    if (rth_fg_on()) rth_fg_capture(h, p);
    rth_exec_op(h, p);
}

void rth_exec_op(const RingRecordHeader* h, const uint8_t* p) {
    const int op = h->op;
    const int mode = h->mode;
    x.cls_present = mode & 1;
    x.cls_tagged = (mode >> 1) & 1;
    x.cls_phase = (mode >> 2) & 3;
    const GpuBackend& b = GL_BACKEND;
    const int32_t* w = w32(p);
    switch (op) {
    case 1: b.set_semi_transparency(w[0], w[1]); break;
    case 2: b.set_mask_bits(w[0], w[1]); break;
    case 3: b.set_texture_window(uint32_t(w[0])); break;
    case 4: b.set_color_modulation(w[0], w[1], w[2], w[3]); break;
    case 5: b.set_precise_triangle(w[0], w[1], w[2], w[3], w[4], w[5], w[6]); break;
    case 6: b.set_perspective_triangle(w[0], f32(w[1]), f32(w[2]), f32(w[3])); break;
    case 7: b.fill_rect(w[0], w[1], w[2], w[3], uint16_t(w[4])); break;
    case 8: b.copy_rect(w[0], w[1], w[2], w[3], w[4], w[5]); break;
    case 9: b.draw_flat_triangle(w[0], w[1], w[2], w[3], w[4], w[5], uint16_t(w[6])); break;
    case 10:
        b.draw_gouraud_triangle(w[0], w[1], uint32_t(w[2]), w[3], w[4], uint32_t(w[5]), w[6], w[7], uint32_t(w[8]));
        break;
    case 11:
        b.draw_textured_triangle(w[0], w[1], w[2], w[3], w[4], w[5], w[6], w[7], w[8], w[9], w[10], w[11],
                                 uint16_t(w[12]), uint16_t(w[13]), uint16_t(w[14]));
        break;
    case 12:
        b.draw_shaded_textured_triangle(w[0], w[1], w[2], w[3], uint32_t(w[4]), w[5], w[6], w[7], w[8],
                                        uint32_t(w[9]), w[10], w[11], w[12], w[13], uint32_t(w[14]),
                                        uint16_t(w[15]), uint16_t(w[16]), uint16_t(w[17]), w[18]);
        break;
    case 13: b.draw_flat_rect(w[0], w[1], w[2], w[3], uint16_t(w[4])); break;
    case 14: b.draw_textured_rect(w[0], w[1], w[2], w[3], w[4], w[5], w[6], w[7], uint16_t(w[8])); break;
    case 15:
        b.draw_textured_rect_scaled(w[0], w[1], w[2], w[3], w[4], w[5], w[6], w[7],
                                    uint64_t(uint32_t(w[8]) & 0xFFFF) | (uint64_t(uint32_t(w[9]) & 0xFFFF) << 16) |
                                        (uint64_t(uint32_t(w[10])) << 32));
        break;
    case 16: b.draw_line(w[0], w[1], w[2], w[3], uint16_t(w[4])); break;
    case 17: b.draw_shaded_line(w[0], w[1], uint32_t(w[2]), w[3], w[4], uint32_t(w[5])); break;
    case 18: b.vram_write(w[0], w[1], uint16_t(w[2])); break;
    case 19: b.vram_transfer_in(w[0], w[1], w[2], w[3], reinterpret_cast<const uint16_t*>(p + 16)); break;
    case 20: b.set_draw_area(w[0], w[1], w[2], w[3]); break;
    case 21: b.set_draw_offset(w[0], w[1]); break;
    case 22: b.wide_configure(w[0], w[1]); break;
    case 23:
        std::memcpy(x.view, w, sizeof x.view);
        b.wide_set_view(w[0], w[1], w[2], w[3]);
        break;
    case 24: b.wide_set_target(w[0]); break;
    case 25: b.wide_disable_target(); break;
    case 26: b.wide_clear(w[0], w[1], w[2], uint16_t(w[3])); break;
    case 27: b.wide_clear_margins(w[0], w[1], w[2], uint16_t(w[3]), w[4]); break;
    case 28: {
        double v[3][8];
        std::memcpy(v, p, sizeof v);
        const int32_t* k = w32(p + 192);
        gl_renderer_draw_projected_triangle(v, k[0], k[1], k[2], k[3], k[4], k[5]);
        break;
    }
    case 29: gl_renderer_note_wide_triangle_recovery(w[0]); break;
    case 30: gl_renderer_set_interpolation_suspended(w[0]); break;
    case 31:
    case 32: present_record(op, p, h->payload); break;
    case 33:
        x.ws_flat = w[0], x.ws_viewport = w[1], x.ws_full = w[2];
        break;
    case 36: dyn_exec_record(w); break;
    case 38: fg_note_source(w); break;
    case 34:
        gl_renderer_fbo_peek(w[0], w[1], w[2], w[3],
                             reinterpret_cast<uint16_t*>(uintptr_t(uint32_t(w[4])) |
                                                         (uintptr_t(uint64_t(uint32_t(w[5])) << 32))));
        break;
    case 39:
        b.set_depth_triangle(w[0], f32(w[1]), f32(w[2]), f32(w[3]));
        x.depth_on = w[0] && f32(w[1]) > 0 && f32(w[2]) > 0 && f32(w[3]) > 0;
        for (int i = 0; i < 3; ++i) x.depth[i] = f32(w[1 + i]);
        break;
    case 40: hd_note_exec(w[0], w[1], w[2], w[3], w[4], w[5], w[6]); break;
    case 41:
        x.dither = w[0] != 0;
        b.set_dither(x.dither);
        break;
    case 42: b.wide_feedback_rect(w[0], w[1], w[2], w[3], w[4], w[5], w[6], w[7], w[8], w[9], w[10], w[11]); break;
    case 43: rth_shadow_to_main(); break;
    case 44: b.set_skip_field(w[0]); break;
    default: break;  // 35 and 37 carry nothing to run here; unknown ops run nothing
    }
    x.cls_present = 0;
}

void rth_exec_reset() {
    x = Exec{};
    if (m.timer == 1 && glDeleteQueries) glDeleteQueries(kGroups * kPerGroup, m.q);
    m = Measure{};
    s_cpu_avg.store(0.0), s_gpu_avg.store(0.0);
}

void rth_measure_set(int on) { s_measure_on.store(on ? 1 : 0); }
int rth_measure_on() { return s_measure_on.load(); }

void rth_measure_pause() {
    if (!m.open || m.paused) return;
    m.paused = 1;
    m.pause_start = rt_now_ns();
    m.pause_idle = rth_swap_and_wait_ns();
    if (m.query_open) glEndQuery(GL_TIME_ELAPSED);
    m.query_open = 0;
}

void rth_measure_resume() {
    if (!m.paused) return;
    m.paused = 0;
    m.excluded += rt_now_ns() - m.pause_start;
    // The waits inside the pause are in the excluded time already.
    m.idle_start += rth_swap_and_wait_ns() - m.pause_idle;
    if (!m.issued) return;
    const int g_ = int(m.started % kGroups);
    if (m.in_group[g_] >= kPerGroup) {
        m.lost[g_] = 1;
        return;
    }
    glBeginQuery(GL_TIME_ELAPSED, group_query(m.started, m.in_group[g_]++));
    m.query_open = 1;
}

int rth_measure_query_open() { return m.query_open; }

void rth_measure_void() {
    if (m.open) m.invalid = 1;
}

RthMeasureStats rth_measure_stats() {
    return RthMeasureStats{s_cpu_ns.load(), s_gpu_ns.load(), s_frame_ns.load(), s_samples.load(),
                           s_discarded.load(), m.timer, m.started, m.completed};
}

double rth_measure_cpu_frame_s() { return s_cpu_avg.load(std::memory_order_relaxed); }

double rth_measure_gpu_frame_s() { return s_gpu_avg.load(std::memory_order_relaxed); }

uint64_t rth_swap_and_wait_ns() { return rt_render_idle_ns() + swap_time_total_ns(); }

int rth_exec_classified(int* tagged, int* phase) {
    if (tagged) *tagged = x.cls_tagged;
    if (phase) *phase = x.cls_phase;
    return x.cls_present;
}

void rth_exec_ws_values(int* flat, int* viewport, int* full) {
    if (flat) *flat = x.ws_flat;
    if (viewport) *viewport = x.ws_viewport;
    if (full) *full = x.ws_full;
}

void rth_exec_view_words(int32_t out[4]) { std::memcpy(out, x.view, sizeof x.view); }

int ws_flat_backdrop() { return rt_on_render_thread() ? x.ws_flat : gpu_ws_nw_flat_backdrop_enabled() ? 1 : 0; }
int ws_prim_phase() { return rt_on_render_thread() ? x.cls_phase : psx_ws_prim_in_backdrop() & 3; }
int ws_prim_tagged() { return rt_on_render_thread() ? x.cls_tagged : psx_ws_prim_is_tagged() ? 1 : 0; }
int ws_local_viewport_width() {
    return rt_on_render_thread() ? x.ws_viewport : gpu_ws_netplay_local_viewport_width();
}
int ws_full_composite() {
    return rt_on_render_thread() ? x.ws_full : gpu_ws_background_requires_full_composite() ? 1 : 0;
}

}  // namespace kxgl
