// Display views of the debug server: the video settings, the display
// aspect, the scanline overlay, the display timing and dynamic resolution,
// served by the host and the renderer. Emulation thread only.
#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "debug/debug_commands.h"
#include "debug/debug_server.h"
#include "host/host_debug_services.h"
#include "exec/abi/psx_video_resolution.h"
#include "gpu/gpu.h"
#include "gpu/gpu_router.h"
#include "gpu/gpu_vram.h"
#include "render/gl/gl_backend.h"

namespace {

// {"id":N,"ok":true, then the members a service wrote (none: just the head).
void send_members(int id, int (*write)(char*, size_t), char* buf, size_t size) {
    buf[0] = 0;
    write(buf, size);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true%s%s}", id, buf[0] ? "," : "", buf);
}

constexpr long kFieldAbsent = -1000000;

// A 64-bit hash of all of VRAM in row order, from the CPU copy brought up to
// date first, so a scale step that loses pixels shows as a changed hash.
uint64_t vram_hash() {
    constexpr uint64_t kPrime = 0x100000001B3ull;
    gl_renderer_sync_cpu();
    uint64_t h = 0x14650FB0739D0383ull;
    for (uint32_t y = 0; y < 512; ++y)
        for (uint32_t x = 0; x < 1024; ++x) {
            const uint16_t w = gpu_vram_peek(x, y);
            h = ((h ^ (w & 0xFFu)) * kPrime ^ (w >> 8)) * kPrime;
        }
    return h;
}

}  // namespace

void cmd_video_info(int id, const char*) {
    int dyn_on = 0, dyn_level = 0, dyn_floor = 0, dyn_ceiling = 0;
    psx_dynres_summary(&dyn_on, &dyn_level, &dyn_floor, &dyn_ceiling);
    int preset = 0, reference = 0, requested = 0, hidpi = 0, win_w = 0, win_h = 0, draw_w = 0, draw_h = 0;
    psx_video_resolution_info(&preset, &reference, &requested, &hidpi, &win_w, &win_h, &draw_w, &draw_h);
    GlScaleInfo gl{};
    gl_renderer_scale_info(&gl);
    const int gl_on = gl.active != 0;
    GpuDisplayInfo d{};
    gpu_get_display_info(&d);
    const int scale = gr_scale();
    const int backend = gr_backend();
    const char* backend_name = backend == 1 ? "opengl" : backend == 2 ? "vulkan" : "software";
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"dynamic\":%d,\"level\":%d,\"floor\":%d,\"alloc_scale\":%d,\"backend\":\"%s\","
        "\"preset\":%d,\"reference_lines\":%d,\"requested_scale\":%d,\"effective_scale\":%d,\"texture_filter\":%d,"
        "\"internal_lines\":%d,\"gl\":%d,\"gl_max_dim\":%d,\"gl_max_scale\":%d,\"gl_swap_interval\":%d,"
        "\"gl_clamp_reason\":%d,\"gl_alloc_retries\":%d,\"gl_budget_mib\":%d,\"fbo_w\":%d,\"fbo_h\":%d,"
        "\"hidpi_window\":%d,\"window_w\":%d,\"window_h\":%d,\"drawable_w\":%d,\"drawable_h\":%d,"
        "\"display_x\":%d,\"display_y\":%d,\"display_w\":%d,\"display_h\":%d,\"hr_scale\":%d,\"windowed\":%d,"
        "\"hires_window_x\":%d,\"hires_window_w\":%d,\"hires_fbo_w\":%d,\"hires_fbo_h\":%d,"
        "\"hires_window_grows\":%d,\"hires_window_tiles\":%d,\"hires_window_mib\":%d}",
        id, dyn_on, dyn_level, dyn_floor, gl_on ? gl.level : 0, backend_name, preset, reference, requested, scale,
        gr_texture_filter(), d.height * (scale < 2 ? 1 : scale), gl_on, gl.max_texture, gl.largest_allowed,
        gl_renderer_get_swap_interval(), gl.clamp_reasons, gl.alloc_retries, gl.budget_mib, gl.surface_w,
        gl.surface_h, hidpi, win_w, win_h, draw_w, draw_h, d.display_x, d.display_y, d.width, d.height, gl.active,
        gl.hires_windows, gl.tile_start, gl.tile_width, gl.tile_px_w, gl.tile_px_h, gl.tiles_allocated,
        gl.tile_count, gl.tiles_mib);
}

void cmd_video_set(int id, const char* line) {
    const long ir = json_get_int(line, "internal_resolution", kFieldAbsent);
    const long ss = json_get_int(line, "supersample", kFieldAbsent);
    if (ir == kFieldAbsent && ss == kFieldAbsent)
        return send_error(id, "video_set needs internal_resolution and/or supersample");
    if (ir != kFieldAbsent && !(ir == -2 || ir == -1 || ir == 1 || (ir >= 2 && ir <= 8640)))
        return send_error(id, "invalid internal_resolution (1 native, -1 match display, -2 auto, 2..8640 lines)");
    if (ss != kFieldAbsent && (ss < 1000 || ss > 4000))
        return send_error(id, "invalid supersample (1000..4000 thousandths)");
    PsxHostVideoSettings want{};
    psx_video_current(&want);
    if (ir != kFieldAbsent) want.internal_resolution = int32_t(ir);
    if (ss != kFieldAbsent) want.supersampling_milli = int32_t(ss);
    const unsigned restart = psx_video_apply_live(&want);
    int applied_ir = 0, applied_ss = 0, live = 0, pending = 0;
    psx_video_resolution_applied(&applied_ir, &applied_ss, &live, &pending);
    // The text carries its own line end, so an empty line follows the reply.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"restart\":%u,\"internal_resolution\":%d,\"supersample\":%d,"
                          "\"applied_internal_resolution\":%d,\"applied_supersample\":%d,\"live_capable\":%d,"
                          "\"restart_pending\":%d}\n",
                          id, restart, want.internal_resolution, want.supersampling_milli, applied_ir, applied_ss, live,
                          pending);
}

void cmd_display_aspect(int id, const char* line) {
    const long num = json_get_int(line, "num", -1);
    const long den = json_get_int(line, "den", -1);
    const int adaptive = json_get_int(line, "adaptive", 0) != 0;
    if (num < 0 || num > 99 || den < 0 || den > 99 || !psx_debug_display_aspect(int(num), int(den), adaptive))
        return send_error(id, "invalid display aspect (4:3 or wider, terms 1..99)");
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"num\":%ld,\"den\":%ld,\"adaptive\":%d}", id, num, den, adaptive);
}

void cmd_scanline(int id, const char* line) {
    float strength = 0;
    int on = psx_video_get_scanlines(&strength);
    const long want_on = json_get_int(line, "on", -1);
    const long pct = json_get_int(line, "pct", -1);
    if (want_on >= 0) on = want_on != 0;
    if (pct >= 0 && pct <= 100) strength = float(pct) / 100.0f;
    psx_video_set_scanlines(on, strength);
    on = psx_video_get_scanlines(&strength);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"scanlines\":%d,\"strength_pct\":%d}", id, on,
                          int(strength * 100.0f + 0.5f));
}

void cmd_display_timing(int id, const char*) {
    static char buf[4096];
    send_members(id, psx_display_timing_json, buf, sizeof buf);
}

void cmd_dynres(int id, const char*) {
    static char buf[2048];
    send_members(id, psx_dynres_status_json, buf, sizeof buf);
}

void cmd_dynres_force(int id, const char* line) {
    const long scale = json_get_int(line, "scale", -1);
    if (scale < 0) return send_error(id, "need scale (0 releases)");
    const int level = psx_dynres_force(scale > 1 << 20 ? 1 << 20 : int(scale));
    if (level < 0) return send_error(id, "dynamic resolution is not on");
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"level\":%d,\"forced\":%d}", id, level, scale != 0);
}

void cmd_dynres_check(int id, const char* line) {
    char seq[256];
    if (!json_get_str(line, "seq", seq, sizeof seq)) return send_error(id, "need seq");
    DynresStats st{};
    gl_renderer_dynres_stats(&st);
    if (st.ceiling <= 1) return send_error(id, "runtime scale steps are not available");
    const int restore = int(st.scale);
    const uint64_t hash0 = vram_hash();
    static char steps[4096];
    DebugTextBlock b{steps, sizeof steps};
    steps[0] = 0;
    int mismatches = 0;
    for (const char* tok = seq; tok && b.used < 3936;) {
        const int to = atoi(tok);
        tok = strchr(tok, ',');
        if (tok) ++tok;
        const int ok = gl_renderer_step_internal_scale_now(to);
        gl_renderer_dynres_stats(&st);
        const int same = vram_hash() == hash0;
        mismatches += !same;
        b.add("%s{\"to\":%d,\"ok\":%d,\"level\":%u,\"same\":%d,\"ms\":%.3f,\"rects\":%u}", b.used ? "," : "", to,
              ok, st.scale, same, st.last_total_ms, st.rects_kept);
    }
    gl_renderer_step_internal_scale_now(restore);
    mismatches += vram_hash() != hash0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"hash0\":\"%016" PRIx64 "\",\"mismatches\":%d,\"restored\":%d,"
                          "\"steps\":[%s]}",
                          id, hash0, mismatches, restore, steps);
}
