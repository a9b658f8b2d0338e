// Screenshot commands of the debug server: pictures of the emulated display
// written as PNG by the runtime's own writer. Emulation thread only.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "base/png_write.h"
#include "debug/debug_commands.h"
#include "debug/debug_server_bounds.h"
#include "debug/debug_server.h"
#include "host/host_debug_services.h"  // host_osd_image
#include "gpu/gpu.h"
#include "gpu/gpu_router.h"
#include "gpu/gpu_ws.h"
#include "exec/abi/psx_video_telemetry.h"  // present_shot_request
#include "render/gl/gl_backend.h"
#include "render/vulkan/vk_backend.h"

namespace {

constexpr int kMaxShotW = 640;
constexpr int kMaxShotH = 512;
constexpr int kWideFullPixels = 4194304;
constexpr size_t kWideBudgetFloor = 67108864;
constexpr size_t kWideBudgetCeil = 268435456;

// 0x00RRGGBB pixels (rows of `stride` pixels) to packed RGB rows of w.
uint8_t* argb_to_rgb(const uint32_t* px, size_t stride, int w, int h) {
    uint8_t* rgb = static_cast<uint8_t*>(malloc(size_t(w) * size_t(h) * 3));
    if (!rgb) return nullptr;
    uint8_t* o = rgb;
    for (int y = 0; y < h; ++y) {
        const uint32_t* row = px + size_t(y) * stride;
        for (int x = 0; x < w; ++x) {
            *o++ = uint8_t(row[x] >> 16);
            *o++ = uint8_t(row[x] >> 8);
            *o++ = uint8_t(row[x]);
        }
    }
    return rgb;
}

int render_scale() {
    const int s = gr_scale();
    return s < 1 ? 1 : s;
}

bool display_off(const GpuDisplayInfo& d) { return d.disabled || d.width <= 0 || d.height <= 0; }

// The path field (its default when absent or empty) as a file under the
// debug output folder; false after replying a refusal.
bool get_path(int id, const char* line, char* out, size_t size, const char* def) {
    if (!json_get_str(line, "path", out, size) || !out[0]) snprintf(out, size, "%s", def);
    return debug_output_in_place(id, "path", out, size);
}

// The widened display as it is presented. Null on success.
const char* write_wide_png_impl(const char* path, int* out_w, int* out_h) {
    gl_renderer_sync_cpu();
    if (!gr_wide_supported()) return "active backend has no wide compositor";
    const int extra = ws_nw_extra();
    if (extra <= 0) return "native-wide not engaged (extra=0; need a wide game frame)";
    GpuDisplayInfo d{};
    gpu_get_display_info(&d);
    if (display_off(d)) return "display disabled";
    const int s = render_scale();
    int width = d.width + extra, base_x = d.display_x;
    if (gpu_ws_netplay_local_viewport_width() > 0) {
        width = gpu_ws_netplay_local_viewport_width();
        base_x = gpu_ws_netplay_local_viewport_base_x();
    }
    const int W = s * width, H = s * d.height;
    uint32_t* px = static_cast<uint32_t*>(calloc(size_t(W) * size_t(H), 4));
    if (!px) return "alloc failed";
    if (gr_render_wide_display(px, 4 * W, base_x, d.display_y, d.height) <= 0) {
        free(px);
        return "no wide surface for displayed buffer";
    }
    uint8_t* rgb = argb_to_rgb(px, size_t(W), W, H);
    free(px);
    if (!rgb) return "alloc failed";
    const char* err = debug_output_write_png(path, rgb, W, H, "cannot open file", "png encode failed");
    free(rgb);
    if (err) return err;
    if (out_w) *out_w = W;
    if (out_h) *out_h = H;
    return nullptr;
}

}  // namespace

const char* write_wide_png(const char* path, int* width, int* height) {
    return write_wide_png_impl(path, width, height);
}

void cmd_wide_shot(int id, const char* line) {
    char path[512];
    if (!get_path(id, line, path, sizeof path, "psx_wide.png")) return;
    int w = 0, h = 0;
    if (const char* err = write_wide_png(path, &w, &h)) return send_error(id, err);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"path\":\"%s\",\"width\":%d,\"height\":%d}", id, path, w, h);
}

void cmd_screenshot_file(int id, const char* line) {
    char path[512];
    if (!get_path(id, line, path, sizeof path, "psx_screenshot.png")) return;
    GpuDisplayInfo d{};
    gpu_get_display_info(&d);
    if (display_off(d)) return send_error(id, "display disabled");
    if (!d.depth24) {
        gl_renderer_sync_cpu();
        vk_renderer_sync_cpu();
    }
    const int w = d.width > kMaxShotW ? kMaxShotW : d.width;
    const int h = d.height > kMaxShotH ? kMaxShotH : d.height;
    uint8_t* rgb = static_cast<uint8_t*>(malloc(size_t(w) * size_t(h) * 3));
    if (!rgb) return send_error(id, "alloc failed");
    uint8_t* o = rgb;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x, o += 3) gpu_display_pixel_rgb(&d, uint32_t(x), uint32_t(y), o, o + 1, o + 2);
    const char* err = debug_output_write_png(path, rgb, w, h, "cannot open file", "png encode failed");
    free(rgb);
    if (err) return send_error(id, err);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"path\":\"%s\",\"width\":%u,\"height\":%u}", id, path, unsigned(w),
                          unsigned(h));
}

void cmd_screenshot(int id, const char* line) {
    if (gr_wide_supported() && ws_nw_extra() > 0) return cmd_wide_shot(id, line);
    cmd_screenshot_file(id, line);
}

void cmd_screenshot_hires(int id, const char* line) {
    char path[512];
    if (!get_path(id, line, path, sizeof path, "psx_screenshot_hires.png")) return;
    GpuDisplayInfo d{};
    gpu_get_display_info(&d);
    if (display_off(d)) return send_error(id, "display disabled");
    if (d.depth24) return send_error(id, "24bpp scanout (unsupported)");
    int s = render_scale();
    const int w = d.width > kMaxShotW ? kMaxShotW : d.width;
    const int h = d.height > kMaxShotH ? kMaxShotH : d.height;
    int W = s * w, H = s * h;
    uint32_t* px = static_cast<uint32_t*>(calloc(size_t(W) * size_t(H), 4));
    if (!px) return send_error(id, "alloc failed");
    bool got = false;
    if (gr_backend() == 1 && s >= 2)
        got = gl_renderer_read_display_hires(d.display_x, d.display_y, w, h, px, W * H) == W * H;
    if (!got) got = gr_render_display_hires(px, 4 * W, d.display_x, d.display_y, w, h) >= W * H;
    if (!got) {
        got = gr_render_display(px, 4 * w, d.display_x, d.display_y, w, h) >= w * h;
        s = 1;
        W = w;
        H = h;
    }
    if (!got) {
        free(px);
        return send_error(id, "no display surface");
    }
    uint8_t* rgb = argb_to_rgb(px, size_t(W), W, H);
    free(px);
    if (!rgb) return send_error(id, "alloc failed");
    const char* err = debug_output_write_png(path, rgb, W, H, "cannot open file", "png encode failed");
    free(rgb);
    if (err) return send_error(id, err);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"path\":\"%s\",\"width\":%u,\"height\":%u,\"scale\":%d}", id, path,
                          unsigned(W), unsigned(H), s);
}

void cmd_screenshot_wide_hires(int id, const char* line) {
    GpuDisplayInfo d{};
    gpu_get_display_info(&d);
    const long base_x = json_get_int(line, "base_x", d.display_x);
    char path[512];
    if (!get_path(id, line, path, sizeof path, "psx_screenshot_wide_hires.png")) return;
    if (d.disabled || d.height <= 0) return send_error(id, "display disabled");
    const int s = render_scale();
    size_t budget = kWideBudgetFloor;
    const uint64_t est = uint64_t(s) * uint64_t(s) * uint64_t(ws_nw_present_width() > 0 ? ws_nw_present_width() : 0) *
                         uint64_t(d.display_y + d.height > 0 ? d.display_y + d.height : 0);
    if (est > kWideBudgetFloor && est < kWideBudgetCeil) budget = size_t(est);
    uint32_t* px = static_cast<uint32_t*>(malloc(budget * 4));
    if (!px) return send_error(id, "alloc failed");
    int sw = 0, sh = 0;
    if (gr_wide_dump_full(px, int(budget), &sw, &sh, int(base_x)) < 1 || sw < 1 || sh < 1 ||
        uint64_t(sw) * uint64_t(sh) > budget) {
        free(px);
        return send_error(id, "no wide surface (native-wide not engaged?)");
    }
    int r0 = s * d.display_y;
    if (r0 < 0) r0 = 0;
    int rows = s * d.height;
    if (rows > sh - r0) rows = sh - r0;
    if (rows < 1) {
        free(px);
        return send_error(id, "display band outside the surface");
    }
    uint8_t* rgb = argb_to_rgb(px + size_t(r0) * size_t(sw), size_t(sw), sw, rows);
    free(px);
    if (!rgb) return send_error(id, "alloc failed");
    const char* err = debug_output_write_png(path, rgb, sw, rows, "cannot open file", "png encode failed");
    free(rgb);
    if (err) return send_error(id, err);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"path\":\"%s\",\"width\":%d,\"height\":%d,\"scale\":%d}", id, path, sw,
                          rows, s);
}

void cmd_wide_full(int id, const char* line) {
    const long base_x = json_get_int(line, "base_x", 0);
    const long alpha = json_get_int(line, "alpha", 0);
    char path[512];
    if (!get_path(id, line, path, sizeof path, "psx_wide_full.png")) return;
    gl_renderer_sync_cpu();
    uint32_t* px = static_cast<uint32_t*>(malloc(size_t(kWideFullPixels) * 4));
    if (!px) return send_error(id, "alloc failed");
    int w = 0, h = 0;
    if (gr_wide_dump_full(px, kWideFullPixels, &w, &h, int(base_x)) < 1 || w < 1 || h < 1 ||
        uint64_t(w) * uint64_t(h) > uint64_t(kWideFullPixels)) {
        free(px);
        return send_error(id, "no wide surface (SW backend? native-wide engaged?)");
    }
    if (alpha != 0)
        for (size_t i = 0; i < size_t(w) * size_t(h); ++i) {
            const uint32_t a = px[i] >> 24;
            px[i] = a << 16 | a << 8 | a;
        }
    uint8_t* rgb = argb_to_rgb(px, size_t(w), w, h);
    free(px);
    if (!rgb) return send_error(id, "alloc failed");
    const char* err = debug_output_write_png(path, rgb, w, h, "cannot open file", "png encode failed");
    free(rgb);
    if (err) return send_error(id, err);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"path\":\"%s\",\"width\":%d,\"height\":%d}", id, path, w, h);
}

void cmd_dump_buffer(int id, const char* line) {
    const long y0 = json_get_int(line, "y", 0);
    char path[512];
    if (!get_path(id, line, path, sizeof path, "psx_buffer.png")) return;
    gl_renderer_sync_cpu();
    vk_renderer_sync_cpu();
    constexpr int W = 512, H = 240;
    GpuDisplayInfo d{};
    d.display_x = 0;
    d.display_y = int32_t(y0);
    d.width = W;
    d.height = H;
    d.depth24 = 0;
    uint8_t* rgb = static_cast<uint8_t*>(malloc(size_t(W) * H * 3));
    if (!rgb) return send_error(id, "alloc failed");
    uint8_t* o = rgb;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x, o += 3) gpu_display_pixel_rgb(&d, uint32_t(x), uint32_t(y), o, o + 1, o + 2);
    const char* err = debug_output_write_png(path, rgb, W, H, "cannot open file", "png encode failed");
    free(rgb);
    if (err) return send_error(id, err);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"path\":\"%s\",\"y\":%d}", id, path, int(y0));
}

void cmd_host_osd_shot(int id, const char* line) {
    char path[512];
    if (!json_get_str(line, "path", path, sizeof path) || !path[0]) return send_error(id, "need path");
    if (!debug_output_in_place(id, "path", path, sizeof path)) return;
    uint32_t* px = nullptr;
    int w = 0, h = 0;
    if (!host_osd_image(&px, &w, &h) || !px || w < 1 || h < 1) return send_error(id, "no host OSD text image");
    uint8_t* rgb = argb_to_rgb(px, size_t(w), w, h);
    if (!rgb) return send_error(id, "alloc failed");
    const char* err = debug_output_write_png(path, rgb, w, h, "png write failed", "png write failed");
    free(rgb);
    if (err) return send_error(id, err);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"width\":%d,\"height\":%d}", id, w, h);
}

void cmd_present_shot(int id, const char* line) {
    char path[512];
    if (!get_path(id, line, path, sizeof path, "psx_present_shot.png")) return;
    const int seq = int(present_shot_seq());
    if (!present_shot_request(path))
        return send_error(id, "present_shot unavailable (headless, or the Vulkan backend which has no present readback)");
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"path\":\"%s\",\"staged\":true,\"seq\":%d}", id, path, seq);
}

void cmd_present_shot_seq(int id, const char*) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"seq\":%d,\"wrote\":%d}", id, int(present_shot_seq()),
                          present_shot_ok());
}
