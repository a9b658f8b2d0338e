// The port through which the GPU's router and the OpenGL renderer report to
// the HD texture pack session and lease its replacement images. The GPU owns
// it; app fills it with the session at boot. Emulation thread (the image
// leases on the render thread).
#pragma once
#include <cstdint>

// A replacement image for one textured draw, leased from the session until
// released. Pixels are RGBA8 rows of pitch bytes; the two keys identify the
// content; the source rectangle is the page-space area the image replaces.
struct HdImage {
    const uint8_t* pixels;
    int width, height, pitch;
    uint64_t key_a, key_b;
    int src_x, src_y, src_w, src_h;
    int mode;
    void* lease;
};
struct GpuHdTextures {
    // Both answers change only with the session's settings, between draws,
    // and the session then calls gpu_hd_textures_answers_changed(): the
    // router keeps them from one change to the next.
    int (*active)();
    int (*dump_enabled)();
    void (*set_vram)(uint16_t* vram);
    void (*invalidate)(int x, int y, int w, int h);
    void (*track_upload)(int x, int y, int w, int h, const uint16_t* pixels);
    void (*begin_upload)(int x, int y, int w, int h);
    void (*begin_copy)(int src_x, int src_y, int dst_x, int dst_y, int w, int h);
    void (*end_copy)(int x);
    // Re-stages the replacement textures from the whole VRAM (after a state
    // load).
    void (*restage)();
    // rect = u_min, v_min, u_max, v_max.
    void (*observe_draw)(int page, int clut_x, int clut_y, const int32_t rect[4], uint32_t texture_window,
                         int blend_enabled);
    // Nonzero with the image filled when the draw has a replacement.
    // limits = u_min, v_min, u_max, v_max.
    int (*acquire_gl_draw)(int page, int clut_x, int clut_y, const int limits[4], uint32_t texture_window,
                           int semi_transparent, HdImage* out);
    void (*release_image)(HdImage* image);
    // Counts a draw that used a replacement.
    void (*note_applied)();
    // Counts a GL cache insertion (0) or eviction (1); returns its argument.
    int (*note_gl_cache)(int evicted);
};

// The session in use; never null. The defaults are no session: never
// active, no dumps, no replacement images, nothing counted.
extern const GpuHdTextures* g_gpu_hd_textures;
const GpuHdTextures* gpu_hd_textures_default();
// Null restores the defaults.
void gpu_hd_textures_set(const GpuHdTextures* session);
// Told by the session, on the emulation thread (the count is a plain word),
// after a change of settings that may change active() or dump_enabled();
// installing a session counts as one.
void gpu_hd_textures_answers_changed();
// Counts those changes (never 0), for whoever keeps the answers.
extern uint32_t g_gpu_hd_textures_changes;
