// Least presentation services: the post-effect chains, GPU present timing,
// frame generation, the centre
// copy of a native-wide surface is blocked only by a set view. A present
// record is a ring entry with the composition reported to the host (no
// post-effect chain runs); frame generation
// never defers a frame.
#include <SDL3/SDL_timer.h>

#include "core/frame_counter.h"
#include "exec/abi/psx_video_telemetry.h"
#include "render/gl/present/present_internal.h"

namespace kxgl {

namespace {

constexpr uint64_t kPresRing = 4096;
PresRecord s_ring[kPresRing];
uint64_t s_seq = 0;

int16_t i16(int v) { return int16_t(v < -32768 ? -32768 : v > 32767 ? 32767 : v); }

}  // namespace

void pres_record(int kind, int vx, int vy, int sw, int sh, int px, int py, int pw, int ph) {
    int W = 0, H = 0;
    window_size(&W, &H);
    psx_video_telemetry_compose(PSX_PRESENTER_OPENGL, uint32_t(g.effective_scale), uint32_t(sw), uint32_t(sh),
                                uint32_t(W), uint32_t(H), uint32_t(pw), uint32_t(ph));
    PresRecord& r = s_ring[s_seq % kPresRing];
    r = PresRecord{uint32_t(s_frame_count), uint32_t(SDL_GetTicks()), uint8_t(kind), i16(vx), i16(vy), i16(sw),
                   i16(sh), i16(px), i16(py), i16(pw), i16(ph)};
    ++s_seq;
}

uint64_t pres_record_count() { return s_seq; }

bool pres_record_get(uint64_t seq, PresRecord* out) {
    if (seq >= s_seq || s_seq - seq > kPresRing || !out) return false;
    *out = s_ring[seq % kPresRing];
    return true;
}

// GPU present timing is not built: while timing is on, each present writes
// the CPU side of its frame record (GPU times stay 0).
namespace {
uint64_t s_enter_ticks, s_last_exit_ticks;
}  // namespace

void gl_perf_present_enter() { s_enter_ticks = SDL_GetPerformanceCounter(); }

void gl_perf_present_exit(int wide) {
    if (!g.timing) return;
    const uint64_t now = SDL_GetPerformanceCounter();
    const double ms = 1000.0 / double(g.perf_freq ? g.perf_freq : 1);
    const double total = s_last_exit_ticks ? double(now - s_last_exit_ticks) * ms : 0.0;
    const double wall = s_enter_ticks && now >= s_enter_ticks ? double(now - s_enter_ticks) * ms : 0.0;
    s_last_exit_ticks = now;
    frame_perf_write(total, wall, wide);
}

int wide_blit_blocked() { return wide_view_enabled(); }
void postfx_note_source(GLuint, int, int, int, int, float, float) {}
void postfx_note_center(GLuint, int, int, int, int, float, float) {}
int fg_defers_real_frame() { return 0; }
int fg_presenting_generated() { return 0; }
uint64_t fg_tick(void*, uint64_t) { return 0; }

}  // namespace kxgl
