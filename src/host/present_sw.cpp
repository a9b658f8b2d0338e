// The software presenter: SDL's 2D renderer of the game window, one
// streaming ARGB texture and the staging buffer, all of which only grow, and
// the SDL present of a composed picture with its letterboxing and the
// slow-present guard.
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "gpu/gpu_router.h"
#include "host/frame_pacing.h"
#include "core/gpu_timeline.h"
#include "host/host_osd.h"
#include "host/host_video.h"
#include "host/host_window.h"
#include "host/netplay_present.h"
#include "host/present.h"
#include "host/present_services.h"
#include "core/present_stats.h"

SoftwarePresenter g_sw_present;

void present_set_display_filter(int filter) { g_sw_present.display_filter = filter; }

void present_state_reset_for_test();

namespace {

std::vector<uint32_t> s_guard_row;  // opaque black, grows with the width

int present_scale() {
    if (netplay_sw_gpu_mode_set()) return 1;
    return host_internal_scale();
}

}  // namespace

SDL_Renderer* psx_sdl_create_renderer(SDL_Window* window, int flags, unsigned) {
    SDL_Renderer* r = SDL_CreateRenderer(window, nullptr);
    if (r && (flags & 2)) SDL_SetRenderVSync(r, 1);
    return r;
}

int ensure_sdl_pixel_buf_capacity(size_t pixels) {
    SoftwarePresenter& p = g_sw_present;
    if (p.staging && p.staging_capacity >= pixels) return 1;
    void* grown = (pixels > SIZE_MAX / 4) ? nullptr : std::realloc(p.staging, pixels * 4);
    if (!grown) {
        std::fprintf(stderr, "kestrix: failed to allocate %zu present pixels\n", pixels);
        return 0;
    }
    p.staging = static_cast<uint32_t*>(grown);
    p.staging_capacity = pixels;
    return 1;
}

int ensure_sdl_present_texture(int w, int h) {
    SoftwarePresenter& p = g_sw_present;
    if (p.texture && p.tex_w >= w && p.tex_h >= h) return 0;
    if (!p.renderer) return -1;
    const int nw = w > p.tex_w ? w : p.tex_w;
    const int nh = h > p.tex_h ? h : p.tex_h;
    SDL_Texture* t = SDL_CreateTexture(p.renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, nw, nh);
    if (!t) {
        std::fprintf(stderr, "kestrix: SDL_CreateTexture %dx%d failed: %s\n", nw, nh, SDL_GetError());
        return -1;
    }
    const SDL_ScaleMode mode = p.display_filter ? SDL_SCALEMODE_LINEAR : SDL_SCALEMODE_NEAREST;
    SDL_SetTextureScaleMode(t, mode);
    p.scale_mode = mode;
    if (p.texture) SDL_DestroyTexture(p.texture);
    p.texture = t;
    p.tex_w = nw;
    p.tex_h = nh;
    return 0;
}

int ensure_sw_sdl_present() {
    SoftwarePresenter& p = g_sw_present;
    if (!sdl_window) return -1;
    if (!p.renderer) {
        p.renderer = SDL_CreateRenderer(sdl_window, nullptr);
        if (p.renderer && present_effective_swap_interval() != 0) SDL_SetRenderVSync(p.renderer, 1);
        if (!p.renderer) p.renderer = SDL_CreateRenderer(sdl_window, nullptr);
        if (!p.renderer) {
            std::fprintf(stderr, "kestrix: netplay SW present: SDL_CreateRenderer failed: %s\n", SDL_GetError());
            return -1;
        }
        const int H = netplay_sw_gpu_mode_set() ? 480 : host_internal_scale() * 480;
        int num = 4, den = 3;
        host_display_aspect(&num, &den);
        int64_t W = den > 0 ? static_cast<int64_t>(H) * num / den : 0;
        if (W <= 0 || W > 1 << 20) W = 640;
        SDL_SetRenderLogicalPresentation(p.renderer, static_cast<int>(W), H, SDL_LOGICAL_PRESENTATION_LETTERBOX);
        p.logical_w = static_cast<int>(W);
    }
    if (!p.texture) {
        const int q = present_scale();
        if (ensure_sdl_present_texture(q * 640, q * 576) != 0) {
            std::fprintf(stderr, "kestrix: netplay SW present: SDL_CreateTexture failed: %s\n", SDL_GetError());
            return -1;
        }
    }
    if (!p.staging) {
        int q = netplay_sw_gpu_mode_set() ? 1 : host_internal_scale();
        if (q > 4) q = 4;
        const size_t n = static_cast<size_t>(q) * q * 368640u;
        if (!ensure_sdl_pixel_buf_capacity(n)) {
            std::fprintf(stderr, "kestrix: netplay SW present: staging alloc failed\n");
            return -1;
        }
    }
    return 0;
}

void psx_sdl_render_copy(SDL_Renderer* r, SDL_Texture* t, const SDL_Rect* src, const SDL_Rect* dst) {
    SDL_FRect fs, fd;
    if (src) SDL_RectToFRect(src, &fs);
    if (dst) SDL_RectToFRect(dst, &fd);
    SDL_RenderTexture(r, t, src ? &fs : nullptr, dst ? &fd : nullptr);
}

void software_present_with_telemetry(SDL_Renderer* r) {
    present_shot_software_take(r);
    int ow = 0, oh = 0;
    if (!SDL_GetRenderOutputSize(r, &ow, &oh)) ow = oh = 0;
    psx_video_telemetry_compose(1, static_cast<uint32_t>(gr_scale()), 0, 0, static_cast<uint32_t>(ow),
                                static_cast<uint32_t>(oh), 0, 0);
    const bool ok = SDL_RenderPresent(r);
    psx_video_telemetry_present(ok ? 1 : 0);
}

void configure_core_gl_context_attributes() {
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 8);
}

// The SDL present of the staged picture (width x rows pixels).
void present_sw_draw(int width, int rows, int lines, int fit, int is24) {
    SoftwarePresenter& p = g_sw_present;
    if ((!p.renderer || !p.texture) && ensure_sw_sdl_present() != 0) return;
    if (!p.renderer || !p.texture) return;
    if (ensure_sdl_present_texture(width > 1 ? width : 1, rows > 1 ? rows : 1) != 0) return;
    if (width > 0 && rows > 0) {
        const SDL_Rect up{0, 0, width, rows};
        SDL_UpdateTexture(p.texture, &up, p.staging, width * 4);
    }

    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    gpu_timeline_note(6, 3, static_cast<uint32_t>(info.display_x) | (static_cast<uint32_t>(info.display_y) << 16));

    // A black row under the picture keeps filtering from pulling in stale
    // texture rows.
    const int ps = present_scale();
    if (width >= 1 && rows >= 1 && rows < ps * 576 && rows < p.tex_h) {
        if (s_guard_row.size() < static_cast<size_t>(width)) s_guard_row.assign(static_cast<size_t>(width), 0xFF000000u);
        const SDL_Rect guard{0, rows, width, 1};
        SDL_UpdateTexture(p.texture, &guard, s_guard_row.data(), width * 4);
    }

    SDL_Rect dst;
    dst.w = fit ? ps * 640 : p.logical_w;
    dst.x = (p.logical_w - dst.w) / 2;
    dst.y = 0;
    dst.h = ps * 480;
    if (fit && lines >= 1 && lines <= 239) {
        const int h = static_cast<int>(static_cast<int64_t>(ps) * 480 * lines / 240);
        dst.h = h > 1 ? h : 1;
        dst.y = (ps * 480 - dst.h) / 2;
    }

    const int mode = (is24 || !p.display_filter) ? SDL_SCALEMODE_NEAREST : SDL_SCALEMODE_LINEAR;
    if (mode != p.scale_mode) {
        SDL_SetTextureScaleMode(p.texture, static_cast<SDL_ScaleMode>(mode));
        p.scale_mode = mode;
    }

    const SDL_Rect src{0, 0, width, rows};
    SDL_SetRenderDrawColor(p.renderer, 0, 0, 0, 255);
    SDL_RenderClear(p.renderer);
    psx_sdl_render_copy(p.renderer, p.texture, &src, &dst);
    host_osd_draw_sdl(p.renderer);
    p.last_src = src;
    p.last_dst = dst;
    p.last_valid = true;

    latency_ring_mark(2);
    const uint64_t t0 = host_perf_counter();
    software_present_with_telemetry(p.renderer);
    const uint64_t spent = host_perf_counter() - t0;
    latency_ring_mark(3);
    netplay_note_present();

    // A present that blocks for a quarter second, three times, means the
    // driver's vsync cannot be trusted: turn it off for good.
    const uint64_t freq = host_perf_frequency();
    if (!g_present_vsync_disabled && freq && spent * 1000 / freq >= 251) {
        if (present_stats_note_slow() >= 3 && SDL_SetRenderVSync(p.renderer, 0)) present_stats_set_vsync_disabled(1);
    }
}

void present_reset_for_test() {
    SoftwarePresenter& p = g_sw_present;
    host_osd_release_sdl_textures();
    if (p.texture) SDL_DestroyTexture(p.texture);
    if (p.renderer) SDL_DestroyRenderer(p.renderer);
    std::free(p.staging);
    p = SoftwarePresenter{};
    s_guard_row.clear();
    present_stats_reset();
    present_state_reset_for_test();
}

bool software_present_last(bool need_picture) {
    SoftwarePresenter& p = g_sw_present;
    const bool picture = p.texture && p.last_valid;
    if (!p.renderer || (need_picture && !picture)) return false;
    SDL_SetRenderDrawColor(p.renderer, 0, 0, 0, 255);
    SDL_RenderClear(p.renderer);
    if (picture) {
        SDL_FRect src{}, dst{};
        SDL_RectToFRect(&p.last_src, &src);
        SDL_RectToFRect(&p.last_dst, &dst);
        SDL_RenderTexture(p.renderer, p.texture, &src, &dst);
    }
    host_osd_draw_sdl(p.renderer);
    software_present_with_telemetry(p.renderer);
    return true;
}
