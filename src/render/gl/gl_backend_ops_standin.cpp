// Least OpenGL backend operations: the primitive pipeline is not built, so
// every operation runs on the software rasterizer, which keeps the CPU VRAM
// exact, and whatever it may have changed is queued for upload to GL.
#include <algorithm>

#include "gpu/render_backends.h"
#include "render/gl/gl_internal.h"
#include "render/sw/sw_raster.h"

namespace kxgl {

namespace {

void cpu_wrote() {
    if (g.active) up_add(0, 0, kVramW - 1, kVramH - 1);
}

template <auto M>
struct Sw;
template <typename R, typename... A, R (*GpuBackend::*M)(A...)>
struct Sw<M> {
    static R call(A... a) { return (SW_BACKEND.*M)(a...); }
    static void drawn(A... a) {
        (SW_BACKEND.*M)(a...);
        cpu_wrote();
    }
    // The CPU side reads: GL's drawing must be in the CPU VRAM first.
    static R read(A... a) {
        depth24_upload_policy();
        ensure_cpu();
        return (SW_BACKEND.*M)(a...);
    }
};

uint16_t* glb_init(uint16_t* vram) {
    c.cpu_vram = vram;
    // A GPU reset that clears VRAM writes it behind the backend: the surfaces
    // take the whole of it again, or the old picture stays until redrawn.
    if (g.active) up_add(0, 0, kVramW - 1, kVramH - 1);
    return sw_renderer_init(vram);
}

int glb_set_scale(int s) {
    g.requested_scale = std::clamp(s, 1, kMaxScale);
    sw_renderer_set_scale(1);
    return g.requested_scale;
}

int glb_scale() { return g.effective_scale; }

void glb_set_texture_filter(int f) {
    ds.filter = f >= 0 && f < 4 ? f : 0;
    sw_set_texture_filter(f != 0);
}

int glb_texture_filter() { return ds.filter; }
void glb_set_dither(int on) { ds.dither = on != 0; }

void glb_set_skip_field(int v) { g.skip_field = v < 0 ? -1 : (v & 1); }

void glb_vram_write(int x, int y, uint16_t value) {
    depth24_upload_policy();
    sw_vram_write(x, y, value);
    up_add(x & (kVramW - 1), y & (kVramH - 1), x & (kVramW - 1), y & (kVramH - 1));
}

void glb_vram_transfer_in(int x, int y, int w, int h, const uint16_t* words) {
    depth24_upload_policy();
    sw_vram_transfer_in(x, y, w, h, words);
    up_add_transfer(x, y, w, h);
    coh_log(kCohCpuWrite, x, y, x + w - 1, y + h - 1);
}

}  // namespace

const GpuBackend GL_BACKEND = {
    "opengl",
    glb_init,
    glb_set_scale,
    glb_scale,
    glb_set_texture_filter,
    glb_texture_filter,
    Sw<&GpuBackend::set_semi_transparency>::call,
    Sw<&GpuBackend::set_mask_bits>::call,
    Sw<&GpuBackend::set_texture_window>::call,
    Sw<&GpuBackend::set_color_modulation>::call,
    Sw<&GpuBackend::set_precise_triangle>::call,
    Sw<&GpuBackend::set_perspective_triangle>::call,
    glb_set_dither,
    glb_set_skip_field,
    Sw<&GpuBackend::fill_rect>::drawn,
    Sw<&GpuBackend::copy_rect>::drawn,
    Sw<&GpuBackend::draw_flat_triangle>::drawn,
    Sw<&GpuBackend::draw_gouraud_triangle>::drawn,
    Sw<&GpuBackend::draw_textured_triangle>::drawn,
    Sw<&GpuBackend::draw_shaded_textured_triangle>::drawn,
    Sw<&GpuBackend::draw_flat_rect>::drawn,
    Sw<&GpuBackend::draw_textured_rect>::drawn,
    Sw<&GpuBackend::draw_textured_rect_scaled>::drawn,
    Sw<&GpuBackend::draw_line>::drawn,
    Sw<&GpuBackend::draw_shaded_line>::drawn,
    Sw<&GpuBackend::render_display>::read,
    Sw<&GpuBackend::render_display_hires>::read,
    glb_vram_write,
    Sw<&GpuBackend::vram_read>::read,
    glb_vram_transfer_in,
    Sw<&GpuBackend::vram_transfer_out>::read,
    Sw<&GpuBackend::set_draw_area>::call,
    Sw<&GpuBackend::get_draw_area>::call,
    Sw<&GpuBackend::set_draw_offset>::call,
    Sw<&GpuBackend::wide_configure>::call,
    Sw<&GpuBackend::wide_set_view>::call,
    Sw<&GpuBackend::wide_set_target>::call,
    Sw<&GpuBackend::wide_disable_target>::call,
    Sw<&GpuBackend::wide_clear>::call,
    Sw<&GpuBackend::wide_clear_margins>::call,
    Sw<&GpuBackend::render_wide_display>::call,
    Sw<&GpuBackend::wide_dump_full>::call,
    nullptr,  // set_depth_triangle: no depth buffer without the pipeline
    nullptr,  // hd_texture_note: only the recording table has it
    nullptr,  // vram_upload_open: only the recording table has it
    Sw<&GpuBackend::wide_feedback_rect>::call,
    depth24_upload_policy,
};

}  // namespace kxgl
