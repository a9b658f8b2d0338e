// The present step: picture kind, one backend present, CPU composition with
// 60 FPS smoothing and frame blending, the 24-bit movie cut-over and the
// present ring.
#include "host/present.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/device_regs.h"
#include "devices/mdec.h"
#include "core/cdrom_regs.h"
#include "exec/abi/cpu_state.h"
#include "gpu/gpu_router.h"
#include "core/gpu_services.h"
#include "gpu/gpu_ws.h"
#include "core/frame_counter.h"
#include "host/frame_pacing.h"
#include "host/host_frame.h"
#include "host/host_osd.h"
#include "host/host_settings.h"
#include "host/host_video.h"
#include "host/netplay_present.h"
#include "host/present_services.h"
#include "net/netplay_services.h"
#include "render/gl/gl_backend.h"
#include "render/vulkan/vk_backend.h"
#include "base/env_switches.h"

PresentBackends g_present_backends;
void present_backends_set(const PresentBackends& backends) { g_present_backends = backends; }

// The SDL present of a composed picture (present_sw.cpp).
void present_sw_draw(int width, int rows, int lines, int fit, int is24);

namespace {

PresentRingEntry s_pres_ring[kPresentRingSize];
uint64_t s_pres_ring_total = 0;

uint32_t s_last_sim_tick = 0;

struct Smooth60State {
    std::vector<uint32_t> prev;
    uint64_t hash = 0;
    uint32_t width = 0, height = 0;
    uint8_t valid = 0, repeat_seen = 0, announced = 0;
};
Smooth60State s_smooth;

constexpr uint32_t kBlendPixels = 0x50000;
int s_blend_wanted = -1;  // PSX_FRAME_BLEND, read once
uint32_t s_blend_count = 0;
uint32_t s_blend_prev[kBlendPixels];

struct Depth24Cutover {
    uint8_t armed = 0;
    int32_t countdown = 0;
    int32_t prev_active = 0;
};
Depth24Cutover s_cut;

void smooth_clear() {
    s_smooth.prev.clear();
    s_smooth.hash = 0;
    s_smooth.width = s_smooth.height = 0;
    s_smooth.valid = 0;
    s_smooth.repeat_seen = 0;
}

inline uint32_t average_pixel(uint32_t a, uint32_t b) {
    return 0xFF000000u | (((a >> 1) & 0x7F7F7Fu) + ((b >> 1) & 0x7F7F7Fu));
}

int frame_blend_wanted() {
    if (s_blend_wanted < 0) {
        s_blend_wanted = base_env_on("PSX_FRAME_BLEND") ? 1 : 0;
    }
    return s_blend_wanted;
}

// The flag start-up sets from the settings; any thread may change it.
bool smoothing_on() { return g_host_settings.smooth_60fps.load(std::memory_order_acquire) != 0; }

uint16_t sat16(uint64_t v) { return v > 65535 ? 65535 : static_cast<uint16_t>(v); }

}  // namespace

extern "C" PresentRingEntry* present_ring_commit(uint8_t kind, uint16_t width, uint16_t lines,
                                                 uint16_t present_width) {
    PresentRingEntry& e = s_pres_ring[s_pres_ring_total % kPresentRingSize];
    e = PresentRingEntry{};
    e.frame = static_cast<uint32_t>(s_frame_count);
    e.display_width = width;
    e.lines = lines;
    e.present_width = present_width;
    e.kind = kind;
    GpuWsDebug ws{};
    gpu_ws_get_debug(&ws);
    e.ws_extra = ws.nw_extra < 0 ? 0 : sat16(static_cast<uint64_t>(ws.nw_extra));
    e.ws_game_mode = static_cast<uint8_t>(ws.game_mode);
    e.ws_native43 = static_cast<uint8_t>(ws.present_native_43);
    // Tag stamps are 32-bit frames, so the age is an unsigned 32-bit difference.
    const uint32_t since_tag = static_cast<uint32_t>(ws.cur_frame) - static_cast<uint32_t>(ws.last_tag_frame);
    e.frames_since_3d = since_tag > INT32_MAX ? 0x7FFFFFFF : static_cast<int32_t>(since_tag);
    e.ws_counter_a = ws.gte_verts < 0 ? 0 : sat16(static_cast<uint64_t>(ws.gte_verts));
    e.ws_counter_b = ws.ovh_prims < 0 ? 0 : sat16(static_cast<uint64_t>(ws.ovh_prims));
    e.ws_flag = ws.backdrop.veto ? 1 : 0;
    ++s_pres_ring_total;
    return &e;
}

extern "C" uint64_t present_ring_total(void) { return s_pres_ring_total; }

extern "C" int present_ring_get(uint64_t index, void* out) {
    if (!out || index >= s_pres_ring_total || s_pres_ring_total - index > kPresentRingSize) return 0;
    std::memcpy(out, &s_pres_ring[index % kPresentRingSize], sizeof(PresentRingEntry));
    return 1;
}

extern "C" void psx_smooth_60fps_set(int on) { g_host_settings.smooth_60fps.store(on ? 1 : 0, std::memory_order_release); }

void smooth_60_present(uint32_t* pixels, uint32_t width, uint32_t height, bool eligible) {
    if (!pixels || !eligible || !smoothing_on()) {
        if (s_smooth.valid) smooth_clear();
        return;
    }
    const uint64_t n = static_cast<uint64_t>(width) * height;
    if (n == 0) {
        smooth_clear();
        return;
    }
    const uint64_t stride = (n >> 12) > 1 ? (n >> 12) : 1;
    uint64_t hash = 0x14650FB0739D0383ull;
    for (uint64_t i = 0; i < n; i += stride) hash = (hash ^ pixels[i]) * 0x100000001B3ull;
    hash = (hash ^ n) * 0x100000001B3ull;

    if (!s_smooth.valid || s_smooth.width != width || s_smooth.height != height) {
        s_smooth.prev.assign(pixels, pixels + n);
        s_smooth.hash = hash;
        s_smooth.width = width;
        s_smooth.height = height;
        s_smooth.valid = 1;
        s_smooth.repeat_seen = 0;
        return;
    }
    uint32_t* prev = s_smooth.prev.data();
    if (hash == s_smooth.hash && std::memcmp(prev, pixels, n * 4) == 0) {
        s_smooth.repeat_seen = 1;
        return;
    }
    if (!s_smooth.repeat_seen) {
        // The game runs at the full rate: nothing to smooth.
        s_smooth.hash = hash;
        std::memcpy(prev, pixels, n * 4);
        return;
    }
    uint64_t samples = 0, large = 0, sum = 0;
    for (uint64_t i = 0; i < n; i += stride) {
        const uint32_t a = pixels[i], b = prev[i];
        int d = 0;
        for (int sh = 0; sh < 24; sh += 8) {
            const int x = static_cast<int>((a >> sh) & 0xFF) - static_cast<int>((b >> sh) & 0xFF);
            d += x < 0 ? -x : x;
        }
        ++samples;
        sum += static_cast<uint64_t>(d);
        if (d > 320) ++large;
    }
    if (4 * large > 3 * samples && sum > 360 * samples) {
        // A scene cut is shown as it is.
        s_smooth.repeat_seen = 0;
        s_smooth.hash = hash;
        std::memcpy(prev, pixels, n * 4);
        return;
    }
    if (!s_smooth.announced) {
        s_smooth.announced = 1;
        std::printf("kestrix: 60 FPS smoothing active (guest timing preserved)\n");
        std::fflush(stdout);
    }
    for (uint64_t i = 0; i < n; ++i) {
        const uint32_t fresh = pixels[i];
        pixels[i] = average_pixel(fresh, prev[i]);
        prev[i] = fresh;
    }
    s_smooth.repeat_seen = 0;
    s_smooth.hash = hash;
}

void depth24_cutover_tick(int is24) {
    if (!is24) {
        s_cut.countdown = 0;
        s_cut.prev_active = 0;
        s_cut.armed = 1;
        return;
    }
    const int a3 = mdec_recently_active(3) ? 1 : 0;
    const int a30 = mdec_recently_active(30) ? 1 : 0;
    if (!a30) s_cut.armed = 1;
    if (a3 && !s_cut.prev_active && s_cut.armed) {
        s_cut.countdown = 2;
        s_cut.armed = 0;
    }
    s_cut.prev_active = a3;
}

void depth24_cutover_note_load(int disarm, int last_movie) {
    s_cut.countdown = 0;
    if (!disarm) return;
    s_cut.armed = 0;
    s_cut.prev_active = last_movie ? 1 : 0;
}

void depth24_stage_scanout(const GpuDisplayInfo* info, uint32_t* dst, uint32_t width) {
    if (!info || !dst || width == 0) return;
    uint32_t margin = static_cast<uint32_t>(g_host_settings.depth24_trailing_margin < 0
                                                ? 0
                                                : g_host_settings.depth24_trailing_margin);
    if (gpu_depth24_crop_to_picture() && !g_host_settings.has_depth24_trailing_margin) margin = 0;
    const int staged = gpu_depth24_stage_scanout(info, dst, width, margin);
    if (width >= 8 && staged > 0 && s_cut.countdown > 0) {
        --s_cut.countdown;
        const uint64_t n = static_cast<uint64_t>(width) *
                           static_cast<uint64_t>(info->screen_height > 0 ? info->screen_height : 0);
        for (uint64_t i = 0; i < n; ++i) dst[i] = 0xFF000000u;
    }
}

namespace {

void present_blank_once() {
    HostFrameState& f = g_host_frame;
    if (f.blank_presented && !f.state_just_loaded) return;
    f.blank_presented = 1;
    f.state_just_loaded = 0;
    if (g_present_backends.gl_active) {
        gl_renderer_present_blank();
    } else if (g_present_backends.vk_active) {
        vk_renderer_present_blank();
    } else {
        SoftwarePresenter& p = g_sw_present;
        if ((!p.renderer || !p.texture || !p.staging) && ensure_sw_sdl_present() != 0) return;
        SDL_SetRenderDrawColor(p.renderer, 0, 0, 0, 255);
        SDL_RenderClear(p.renderer);
        host_osd_draw_sdl(p.renderer);
        software_present_with_telemetry(p.renderer);
    }
}

}  // namespace

void host_present_frame() {
    HostFrameState& f = g_host_frame;
    const PresentBackends& be = g_present_backends;
    if (gpu_depth24_present_hold_tick()) return;

    // Rollback resimulation shows the last picture unless the tick is new.
    if (psx_netplay_is_resimulating()) {
        const uint32_t sim = psx_netplay_sim_tick();
        const bool new_tick = sim != 0 && sim != 0xFFFFFFFFu && sim > s_last_sim_tick;
        if (psx_netplay_rb_fmv_media_active() ||
            (!new_tick && !netplay_replay_catchup_should_live_present(psx_netplay_rb_confirmed_remaining()))) {
            netplay_hold_last_present_tick();
            return;
        }
        if (new_tick) s_last_sim_tick = sim;
    }

    if (f.state_just_loaded && be.gl_active) gl_renderer_flush_cpu_uploads();

    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    const int is24 = info.depth24 ? 1 : 0;
    depth24_cutover_tick(is24);

    const int width = info.width, height = info.height;
    if (info.disabled || width == 0 || height == 0) {
        if (s_smooth.valid) smooth_clear();
        present_ring_commit(kPresentBlank, static_cast<uint16_t>(width), static_cast<uint16_t>(height), 0);
        present_blank_once();
        return;
    }

    f.blank_presented = 0;
    f.state_just_loaded = 0;
    const int netplay = psx_netplay_active() ? 1 : 0;
    int lines = (is24 && info.screen_height != 0) ? info.screen_height : height;
    const bool placed = info.placed_on && !is24 && !netplay;
    int native43;
    if (placed) {
        lines = info.placed_height;
        native43 = 1;
    } else {
        native43 = (is24 || f.boot_screen) ? 1 : (gpu_ws_present_native_43() ? 1 : 0);
    }
    if (be.gl_active) gl_renderer_set_interpolation_suspended((native43 || mdec_recently_active(2)) ? 1 : 0);

    // This player's view in a netplay match.
    uint32_t lx = 0, ly = 0, lw = 0, lh = 0;
    const bool local_view = netplay_game_local_view(info, &lx, &ly, &lw, &lh) != 0;
    const int slot = local_view ? -1 : netplay_local_viewport_slot();
    const bool wide_viewport = slot >= 0 && !f.boot_screen && ws_native_wide_active() && gr_wide_supported() &&
                               gpu_ws_netplay_local_viewport_width() > 0;

    bool wide = !is24 && !native43 && !f.boot_screen && ws_native_wide_active() && gr_wide_supported() &&
                !local_view && (slot < 0 || wide_viewport);
    int W;
    if (wide)
        W = wide_viewport ? gpu_ws_netplay_local_viewport_width() : width + ws_nw_extra();
    else
        W = placed ? info.placed_width : width;
    if (W <= 0 || lines <= 0) return;

    // Composition scale: the internal scale on the software path, taken as
    // the scale the renderer actually draws its scaled copy at, so the
    // staging buffer is sized for what is written into it.
    const int sw_mode = netplay_sw_gpu_mode_set();
    const int internal = host_internal_scale();
    const int rscale = gr_scale() < 1 ? 1 : gr_scale();
    int c = (be.gl_active || sw_mode || internal < 2 || is24 || placed) ? 1 : rscale;

    int stage_scale = rscale > internal ? rscale : internal;
    stage_scale = stage_scale < 1 ? 1 : stage_scale > 4 ? 4 : stage_scale;
    if (c > stage_scale) stage_scale = c;
    const uint64_t tall = static_cast<uint64_t>(lines > height ? lines : height);
    if (!ensure_sdl_pixel_buf_capacity(static_cast<size_t>(tall * static_cast<uint64_t>(W) * stage_scale * stage_scale)))
        return;

    int t;
    if (f.boot_screen)
        t = 0;
    else if (host_ws_vsplit_default_aspect())
        t = host_ws_projection_mode() == 2 ? 1 : 0;
    else
        t = psx_ws_get_native_wide();

    PresentRingEntry* entry = present_ring_commit(native43 ? kPresentNative43 : wide ? kPresentWide : kPresentCanonical,
                                                  static_cast<uint16_t>(width), static_cast<uint16_t>(lines),
                                                  static_cast<uint16_t>(W));
    const int filter = g_sw_present.display_filter;
    const int sw_only = netplay_sw_gpu_only();
    const int fit_vram = t ? t : native43;

    if (be.gl_active && !sw_only) {
        if (local_view) {
            gl_renderer_present_vram(info.display_x + static_cast<int>(lx), info.display_y + static_cast<int>(ly),
                                     static_cast<int>(lw), static_cast<int>(lh), filter, 1);
            netplay_note_present();
            return;
        }
        if (!is24 && slot >= 0 && !wide_viewport) {
            gl_renderer_present_vram(info.display_x + (slot == 1 ? width - width / 2 : 0), info.display_y, width / 2,
                                     height, filter, 0);
            netplay_note_present();
            return;
        }
        if (!is24 && !placed) {
            if (wide) {
                const int x = wide_viewport ? gpu_ws_netplay_local_viewport_base_x() : info.display_x;
                if (gl_renderer_present_wide_fbo(x, info.display_y, height, filter)) {
                    netplay_note_present();
                    return;
                }
            } else {
                gl_renderer_present_vram(info.display_x, info.display_y, W, height, filter, fit_vram);
                netplay_note_present();
                return;
            }
        }
    }
    if (be.gl_active && !is24) gl_renderer_sync_cpu();

    uint32_t* staging = g_sw_present.staging;
    if (be.vk_active && slot < 0) {
        if (is24) {
            depth24_stage_scanout(&info, staging, static_cast<uint32_t>(W));
            vk_renderer_present_cpu(staging, W, lines, 0, native43);
        } else if (placed) {
            vk_renderer_sync_cpu();
            gpu_display_stage_placed(&info, staging);
            vk_renderer_present_cpu(staging, W, lines, filter, 1);
        } else if (!wide || !vk_renderer_present_wide(info.display_x, info.display_y, height, filter)) {
            vk_renderer_present_vram(info.display_x, info.display_y, W, height, filter, fit_vram);
        }
        netplay_note_present();
        return;
    }

    // CPU composition.
    int fit = (is24 || native43 || (t && !wide)) ? 1 : 0;
    if (wide) {
        const int k = rscale;
        const int x = wide_viewport ? gpu_ws_netplay_local_viewport_base_x() : info.display_x;
        const uint64_t need = static_cast<uint64_t>(height) * k * (static_cast<uint64_t>(W) * k);
        if (g_sw_present.staging_capacity < need ||
            gr_render_wide_display(staging, W * k * 4, x, info.display_y, height) < 1) {
            entry->kind = kPresentCanonical;
            entry->wide_fallback = 1;
            entry->present_width = static_cast<uint16_t>(width);
            W = width;
            wide = false;
        } else {
            c = k;
        }
    }
    if (!wide) {
        if (c < 2) {
            if (is24) {
                depth24_stage_scanout(&info, staging, static_cast<uint32_t>(W));
            } else if (placed) {
                gpu_display_stage_placed(&info, staging);
            } else {
                for (int y = 0; y < height; ++y)
                    gpu_display_row_argb(&info, static_cast<uint32_t>(y), staging + static_cast<size_t>(y) * W,
                                         static_cast<uint32_t>(W));
            }
        } else {
            gr_render_display_hires(staging, W * c * 4, info.display_x, info.display_y, W, height);
        }
    }

    int R = W * c;
    int H = lines * c;
    bool cut = false;
    if (local_view) {
        // The view is kept inside the composed picture.
        if (lx > static_cast<uint32_t>(W)) lx = static_cast<uint32_t>(W);
        if (lw > static_cast<uint32_t>(W) - lx) lw = static_cast<uint32_t>(W) - lx;
        if (ly > static_cast<uint32_t>(lines)) ly = static_cast<uint32_t>(lines);
        if (lh > static_cast<uint32_t>(lines) - ly) lh = static_cast<uint32_t>(lines) - ly;
        const int rows = static_cast<int>(lh) * c, cols = static_cast<int>(lw) * c;
        for (int row = 0; row < rows; ++row)
            std::memmove(staging + static_cast<size_t>(row) * cols,
                         staging + (static_cast<size_t>(ly) * c + row) * R + static_cast<size_t>(lx) * c,
                         static_cast<size_t>(cols) * 4);
        R = cols;
        H = rows;
        fit = 1;
        cut = true;
    } else if (crop_present_to_netplay_local_viewport(staging, &R, H)) {
        fit = 0;
        cut = true;
    }

    smooth_60_present(staging, static_cast<uint32_t>(R), static_cast<uint32_t>(H),
                      !be.gl_active && !be.vk_active && !is24 && !native43);

    const bool software = !be.gl_active && !be.vk_active;
    if (frame_blend_wanted() && software && !is24 && !wide && !placed && c == 1 &&
        !smoothing_on()) {
        const uint64_t n = cut ? static_cast<uint64_t>(H) * R : static_cast<uint64_t>(height) * W;
        if (n <= kBlendPixels) {
            if (n != s_blend_count) {
                std::memcpy(s_blend_prev, staging, n * 4);
                s_blend_count = static_cast<uint32_t>(n);
            } else {
                for (uint64_t i = 0; i < n; ++i) {
                    const uint32_t fresh = staging[i];
                    staging[i] = average_pixel(fresh, s_blend_prev[i]);
                    s_blend_prev[i] = fresh;
                }
            }
        }
    }

    const int out_w = local_view ? static_cast<int>(lw) * c : R;
    const int out_h = local_view ? static_cast<int>(lh) * c : lines * c;
    if (be.gl_active) {
        gl_renderer_set_fmv_filter(int(g_host_look.movie_filter));
        gl_renderer_note_present_depth24(is24);
        gl_renderer_present(staging, out_w, out_h, filter, fit, 0, psx_cycle_count, s_frame_count,
                            host_rollback_snapshot_loads(), cdrom_get_stream_generation(),
                            cdrom_get_stream_start_lba(), static_cast<uint32_t>(cdrom_get_delivered_lba()),
                            mdec_get_decode_count());
        netplay_note_present();
        return;
    }
    present_sw_draw(out_w, out_h, lines, fit, is24);
}

void present_session_reset() {
    HostFrameState& f = g_host_frame;
    f.blank_presented = 0;
    f.state_just_loaded = 0;
    f.load_present_counter = 0;
    f.movie_present_counter = 0;
    f.netplay_movie_countdown = 0;
    g_sw_present.last_valid = false;
    netplay_present_hold_reset();
    g_cadence.pacer_deadline = 0;
    s_cut.countdown = 0;
    s_cut.armed = 0;
    gpu_vblank_clear_deferred_present();
    smooth_clear();
}

void present_state_reset_for_test() {
    s_pres_ring_total = 0;
    s_last_sim_tick = 0;
    smooth_clear();
    s_smooth.announced = 0;
    s_blend_wanted = -1;
    s_blend_count = 0;
    s_cut = Depth24Cutover{};
    g_present_backends = PresentBackends{};
}
