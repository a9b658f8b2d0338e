// The present step: turns the GPU's visible display into the window picture
// through one backend (OpenGL, Vulkan, or the software presenter on SDL's 2D
// renderer), composing on the CPU where needed, and records every present in
// a ring. Everything runs on the emulation thread unless noted.
#pragma once
#include <SDL3/SDL.h>

#include <cstddef>
#include <cstdint>

#include "host/host_debug_services.h"
#include "gpu/gpu.h"

// PresentKind, PresentRingEntry, kPresentRingSize, present_ring_total and
// present_ring_get are declared in host/host_debug_services.h.

extern "C" {
// The new entry; the present step may patch it afterwards.
PresentRingEntry* present_ring_commit(uint8_t kind, uint16_t width, uint16_t lines, uint16_t present_width);
// 60 FPS smoothing on or off; any thread.
void psx_smooth_60fps_set(int on);
}

// Backends fixed at start-up; neither OpenGL nor Vulkan: software presenter.
struct PresentBackends {
    bool gl_active = false;
    bool vk_active = false;
    bool headless = false;
};
extern PresentBackends g_present_backends;
void present_backends_set(const PresentBackends& backends);

// The software presenter's resources; they only grow and live until the
// process ends.
struct SoftwarePresenter {
    SDL_Renderer* renderer = nullptr;
    SDL_Texture* texture = nullptr;
    int tex_w = 0, tex_h = 0;
    uint32_t* staging = nullptr;  // 0xAARRGGBB
    size_t staging_capacity = 0;  // pixels
    int logical_w = 0;
    SDL_Rect last_src{}, last_dst{};
    bool last_valid = false;
    int scale_mode = -1;       // last SDL_ScaleMode set on the texture
    int display_filter = 0;    // bilinear display filtering
};
extern SoftwarePresenter g_sw_present;
// Bilinear (non-zero) or nearest scaling of the presented picture.
void present_set_display_filter(int filter);

// The present step; the host frame calls it once it decided to present.
void host_present_frame();
// Clears presentation state at a session start.
void present_session_reset();

void smooth_60_present(uint32_t* pixels, uint32_t width, uint32_t height, bool eligible);
void depth24_cutover_tick(int is24);
// After a state load: the blank-frame countdown ends; with disarm the cut-over
// waits for the next movie and last_movie says whether one is showing now.
void depth24_cutover_note_load(int disarm, int last_movie);
void depth24_stage_scanout(const GpuDisplayInfo* info, uint32_t* dst, uint32_t width);

SDL_Renderer* psx_sdl_create_renderer(SDL_Window* window, int flags, unsigned unused);
int ensure_sdl_pixel_buf_capacity(size_t pixels);
int ensure_sdl_present_texture(int w, int h);
int ensure_sw_sdl_present();
void psx_sdl_render_copy(SDL_Renderer* r, SDL_Texture* t, const SDL_Rect* src, const SDL_Rect* dst);
void software_present_with_telemetry(SDL_Renderer* r);
// Shows the last software picture again over black with the on-screen layer;
// false (nothing shown) without a renderer, or without a picture when
// need_picture is set.
bool software_present_last(bool need_picture);
void configure_core_gl_context_attributes();

// Test seam: releases the presenter's resources (renderer included) and
// clears all present state.
void present_reset_for_test();
