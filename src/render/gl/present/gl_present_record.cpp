// The present record: every drawn present runs the post effects and the
// shared local-view drawing, reports its composition to the host and leaves
// an entry in the present ring. Around it the optional GPU timing fills the
// per-present performance ring; beside it the small presentation reports.
#include <SDL3/SDL_timer.h>
#include <SDL3/SDL_video.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/frame_counter.h"
#include "core/present_overlays.h"
#include "exec/abi/psx_video_telemetry.h"
#include "gpu/gpu_ws.h"
#include "render/gl/gl_backend.h"
#include "render/gl/gl_present_queue.h"
#include "render/gl/present/fmv_hd.h"
#include "render/gl/present/postfx.h"
#include "render/gl/present/present_internal.h"
#include "base/env_switches.h"

namespace kxgl {

FramePerfRing s_frame_perf;

namespace {

constexpr uint64_t kPresRing = 4096;
PresRecord s_pres_ring[kPresRing];
uint64_t s_pres_seq = 0;
int s_probe = -1;  // PSX_GL_PRESENT_PROBE, read once

int16_t i16(int v) { return int16_t(std::clamp(v, -32768, 32767)); }

bool probe_on() {
    if (s_probe < 0) {
        s_probe = base_env_on("PSX_GL_PRESENT_PROBE") ? 1 : 0;
    }
    return s_probe == 1;
}

void read_rgb(GLuint fbo, int x, int y, uint8_t out[3]) {
    glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(x, y, 1, 1, GL_RGB, GL_UNSIGNED_BYTE, out);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
}

// GPU timing of presents: four rotating slots, read back three presents
// later when the slot comes round again.
constexpr int kSlots = 4;
constexpr int kMarkPairs = 1024;  // half a timestamp ring
struct PerfSlot {
    double interval_ms, cpu_ms, counter_change;
    double stats[5];
    int source;
    uint64_t seq, frame;
    int frame_query;  // its frame query was begun
    int marks, lost;  // native-wide timestamp pairs recorded, and those without room
    bool mark_open;
};
struct PerfState {
    int slot;
    uint64_t seq, presents;
    uint64_t enter_ticks, last_enter_ticks;
    bool frame_open, present_open;
    uint64_t prims, flush_ticks, batches;  // running totals at the last snapshot
    PerfSlot slots[kSlots];
} s_perf;

bool perf_skipped() {
    return rt_on_render_thread() && (rth_measure_on() || rth_fg_on()) && rth_measure_stats().timer == 1;
}

double ticks_ms(uint64_t t) { return double(t) * 1000.0 / double(g.perf_freq ? g.perf_freq : 1); }

double query_ms(GLuint q) {
    GLuint64 ns = 0;
    glGetQueryObjectui64v(q, GL_QUERY_RESULT, &ns);
    return double(ns) / 1e6;
}

double marks_ms(const PerfSlot& s, const GLuint* ring) {
    double ms = 0.0;
    for (int i = 0; ring && i < s.marks; ++i) {
        GLuint64 a = 0, b = 0;
        glGetQueryObjectui64v(ring[2 * i], GL_QUERY_RESULT, &a);
        glGetQueryObjectui64v(ring[2 * i + 1], GL_QUERY_RESULT, &b);
        if (b > a) ms += double(b - a) / 1e6;
    }
    return ms;
}

}  // namespace

void pres_record(int kind, int vx, int vy, int sw, int sh, int px, int py, int pw, int ph) {
    int W = 0, H = 0;
    window_size(&W, &H);
    if ((kind == kPresentVram || kind == kPresentWide || kind == kPresentBlendPair) && pfx_any_active())
        postfx_present(kind != kPresentBlendPair, 1, px, py, pw, ph);
    if (kind != kPresentPair) local_view_draw(&px, &py, &pw, &ph);
    g_present_host->telemetry_compose(PSX_PRESENTER_OPENGL, uint32_t(g.effective_scale), uint32_t(sw), uint32_t(sh),
                                uint32_t(W), uint32_t(H), uint32_t(pw), uint32_t(ph));
    PresRecord r{};
    r.frame = uint32_t(s_frame_count);
    r.ticks = uint32_t(SDL_GetTicks());
    r.kind = uint8_t(kind);
    r.vram_x = i16(vx), r.vram_y = i16(vy), r.src_w = i16(sw), r.src_h = i16(sh);
    r.pic_x = i16(px), r.pic_y = i16(py), r.pic_w = i16(pw), r.pic_h = i16(ph);
    if (probe_on()) {
        r.gl_error = int16_t(glGetError());
        if (pw > 0 && ph > 0) read_rgb(0, px + pw / 2, py + ph / 2, r.window_rgb);
        if (kind == kPresentVram && sw > 0 && sh > 0 && g.hr_fbo) {
            const int S = g.surface_scale;
            read_rgb(g.hr_fbo, (vx + sw / 2) * S, (vy + sh / 2) * S, r.source_rgb);
            r.source_sampled = 1;
        }
        glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    }
    s_pres_ring[s_pres_seq % kPresRing] = r;
    ++s_pres_seq;
}

uint64_t pres_record_count() { return s_pres_seq; }

bool pres_record_get(uint64_t seq, PresRecord* out) {
    if (!out || seq >= s_pres_seq || s_pres_seq - seq > kPresRing) return false;
    *out = s_pres_ring[seq % kPresRing];
    return true;
}

void pres_probe_reread() {
    s_probe = -1;
    s_pres_seq = 0;
}

void gl_perf_present_enter() {
    if (!rt_on_render_thread()) psx_ws_dbg_gate_frame_snapshot();
    if (!g.timing || perf_skipped()) return;
    const uint64_t now = SDL_GetPerformanceCounter();
    PerfSlot& s = s_perf.slots[s_perf.slot];
    s.interval_ms = s_perf.last_enter_ticks ? ticks_ms(now - s_perf.last_enter_ticks) : 0.0;
    s_perf.last_enter_ticks = s_perf.enter_ticks = now;
    s.counter_change = double(bs.scene_prims - s_perf.prims);
    const uint64_t batches = bs.flushes + bs.tex_flushes;
    s.stats[0] = ticks_ms(bs.flush_ticks - s_perf.flush_ticks);
    s.stats[1] = ticks_ms(s_frame_wide.cpu_ticks);
    s.stats[2] = double(batches - s_perf.batches);
    s.stats[3] = double(s_frame_wide.target_sets);
    s.stats[4] = double(s_frame_wide.fbo_creations);
    s_perf.prims = bs.scene_prims;
    s_perf.flush_ticks = bs.flush_ticks;
    s_perf.batches = batches;
    s_frame_wide = FrameWideWork{};
    if (s_perf.frame_open) {
        glEndQuery(GL_TIME_ELAPSED);
        s_perf.frame_open = false;
    }
    glBeginQuery(GL_TIME_ELAPSED, g.present_q[s_perf.slot]);
    s_perf.present_open = true;
}

void gl_perf_present_exit(int source) {
    if (!g.timing || !s_perf.present_open) return;
    s_perf.present_open = false;
    glEndQuery(GL_TIME_ELAPSED);
    PerfSlot& s = s_perf.slots[s_perf.slot];
    s.cpu_ms = ticks_ms(SDL_GetPerformanceCounter() - s_perf.enter_ticks);
    s.source = source;
    s.seq = s_perf.seq;
    s.frame = s_frame_count;
    const int next = (s_perf.slot + 1) % kSlots;
    if (++s_perf.presents >= kSlots) {
        const PerfSlot& o = s_perf.slots[next];
        FramePerfRecord r{};
        r.total_ms = o.interval_ms;
        r.present_wall_ms = o.cpu_ms;
        r.scene_gpu_ms = o.frame_query ? query_ms(g.scene_q[next]) : 0.0;
        r.present_gpu_ms = query_ms(g.present_q[next]);
        r.wide_gpu_ms = marks_ms(o, g.ts_rings[next]);
        r.prims = o.counter_change;
        r.wide_passes = double(o.marks + o.lost);
        r.cpu_flush_ms = o.stats[0];
        r.cpu_wide_ms = o.stats[1];
        r.batches = o.stats[2];
        r.wide_target_sets = o.stats[3];
        r.fbo_creations = o.stats[4];
        r.wide_frame = o.source;
        r.own = double(o.seq);
        r.frame = o.frame;
        s_frame_perf.rec[s_frame_perf.total % kFramePerfRecords] = r;
        ++s_frame_perf.total;
    }
    ++s_perf.seq;
    PerfSlot& n = s_perf.slots[next];
    n.marks = n.lost = 0;
    n.mark_open = false;
    s_perf.slot = next;
    glBeginQuery(GL_TIME_ELAPSED, g.scene_q[next]);
    s_perf.slots[next].frame_query = 1;
    s_perf.frame_open = true;
}

void wide_gpu_mark_begin() {
    if (!g.timing || perf_skipped()) return;
    PerfSlot& s = s_perf.slots[s_perf.slot];
    GLuint* ring = g.ts_rings[s_perf.slot];
    if (!ring || s.mark_open) return;
    if (s.marks >= kMarkPairs) {
        ++s.lost;
        return;
    }
    glQueryCounter(ring[2 * s.marks], GL_TIMESTAMP);
    s.mark_open = true;
}

void wide_gpu_mark_end() {
    if (!g.timing) return;
    PerfSlot& s = s_perf.slots[s_perf.slot];
    if (!s.mark_open) return;
    glQueryCounter(g.ts_rings[s_perf.slot][2 * s.marks + 1], GL_TIMESTAMP);
    ++s.marks;
    s.mark_open = false;
}

void gl_perf_reset() {
    if (s_perf.frame_open && g.context && glEndQuery) glEndQuery(GL_TIME_ELAPSED);
    s_perf = PerfState{};
}

}  // namespace kxgl

using namespace kxgl;

int gl_renderer_present_thread_json(char* buf, int size) {
    if (!buf || size <= 0) return 0;
    PresentThreadStats st{};
    pt_get_stats(&st);
    const double avg = st.presents ? double(st.present_ns) / double(st.presents) / 1e6 : 0.0;
    return std::snprintf(buf, size_t(size),
                         "\"present_thread\":{\"active\":%d,\"slots\":%d,\"submits\":%llu,\"presents\":%llu,"
                         "\"waits\":%llu,\"wait_ms\":%.3f,\"swap_ms_avg\":%.3f,\"swap_ms_max\":%.3f,"
                         "\"queued_high\":%d}",
                         gl_renderer_present_thread_active(), int(st.slots), (unsigned long long)st.submits,
                         (unsigned long long)st.presents, (unsigned long long)st.waits, double(st.wait_ns) / 1e6, avg,
                         double(st.present_ns_max) / 1e6, int(st.queued_high));
}

void gl_renderer_render_thread_costs(uint64_t out[6]) {
    if (!out) return;
    const RthMeasureStats m = rth_measure_stats();
    const uint64_t costs[6] = {m.cpu_ns, m.gpu_ns, m.frame_ns, m.samples, m.discarded, m.completed};
    std::memcpy(out, costs, sizeof costs);
}

void gl_renderer_scale_info(GlScaleInfo* out) {
    borrow_if_needed("scale_info");
    if (!out) return;
    GlScaleInfo r{};
    const int S = g.effective_scale;
    r.requested = g.requested_scale;
    r.active = g.active ? S : 0;
    r.largest_allowed = decide_scale(kMaxScale, g.gpu_limit, g.budget, '0').surface_scale;
    r.max_texture = g.gpu_limit;
    r.clamp_reasons = g.window_mode ? (S < g.requested_scale ? 1 : 0) : g.clamp_reasons;
    r.alloc_retries = g.alloc_retries;
    r.budget_mib = int32_t(g.budget >> 20);
    r.level = g.active ? g.surface_scale : 0;
    r.surface_w = r.level * kVramW;
    r.surface_h = r.level * kVramH;
    if (g.window) SDL_GetWindowSizeInPixels(g.window, &r.window_w, &r.window_h);
    r.hires_windows = g.window_mode ? 1 : 0;
    HiwTile tiles[kHiwMaxTiles];
    const int n = hiw_tiles(tiles);
    // The tile of the last presented columns, else the first.
    int pick = n ? 0 : -1;
    const int x0 = ps.last_rect[0], x1 = ps.last_rect[0] + ps.last_rect[2];
    for (int i = n - 1; i >= 0; --i)
        if (tiles[i].start <= x0 && x1 <= tiles[i].end) pick = i;
    uint64_t bytes = 0;
    for (int i = 0; i < n; ++i) bytes += uint64_t(tiles[i].end - tiles[i].start) * 4096ull * uint64_t(S) * uint64_t(S);
    if (pick >= 0) {
        r.tile_start = tiles[pick].start;
        r.tile_width = tiles[pick].end - tiles[pick].start;
        r.tile_px_w = r.tile_width * S;
        r.tile_px_h = kVramH * S;
    }
    r.tiles_allocated = int32_t(hiw_stats.tiles_created);
    r.tile_count = n;
    r.tiles_mib = int32_t(bytes >> 20);
    r.dyn_ceiling = g.active ? dyn_ceiling() : 0;
    *out = r;
}

int gl_renderer_fmv_hd_debug_json(char* buf, int size) {
    borrow_if_needed("fmv_hd_debug_json");
    return buf && size > 0 ? gpu_fmv_hd_debug_json(buf, size_t(size)) : 0;
}
