// The software renderer's operation table.
#include "render/sw/sw_raster.h"

namespace {

// The router passes the texture source of a stretched rectangle packed.
void sw_draw_textured_rect_scaled_packed(int x, int y, int w, int h, int u0, int v0, int u1, int v1,
                                         uint64_t packed) {
  sw_draw_textured_rect_scaled(x, y, w, h, u0, v0, u1, v1, uint16_t(packed & 0xFFFF),
                               uint16_t((packed >> 16) & 0xFFFF), uint16_t((packed >> 32) & 0xFFFF),
                               (packed & kRectTexelsNearest) != 0);
}

}  // namespace

const GpuBackend SW_BACKEND = {
    "software",
    sw_renderer_init,
    sw_renderer_set_scale,
    sw_renderer_scale,
    sw_set_texture_filter,
    sw_texture_filter,
    sw_set_semi_transparency,
    sw_set_mask_bits,
    sw_set_texture_window,
    sw_set_color_modulation,
    sw_set_precise_triangle,
    sw_set_perspective_triangle,
    nullptr,  // set_dither: no dithering outside reference mode
    nullptr,  // set_skip_field: the parity is read at draw time
    sw_fill_rect,
    sw_copy_rect,
    sw_draw_flat_triangle,
    sw_draw_gouraud_triangle,
    sw_draw_textured_triangle,
    sw_draw_shaded_textured_triangle,
    sw_draw_flat_rect,
    sw_draw_textured_rect,
    sw_draw_textured_rect_scaled_packed,
    sw_draw_line,
    sw_draw_shaded_line,
    sw_render_display,
    sw_render_display_hires,
    sw_vram_write,
    sw_vram_read,
    sw_vram_transfer_in,
    sw_vram_transfer_out,
    sw_set_draw_area,
    sw_get_draw_area,
    sw_set_draw_offset,
    sw_wide_configure,
    sw_wide_set_view,
    sw_wide_set_target,
    sw_wide_disable_target,
    sw_wide_clear,
    sw_wide_clear_margins,
    sw_render_wide_display,
    sw_wide_dump_full,
    nullptr,  // set_depth_triangle
    nullptr,  // hd_texture_note: the router reports to HD textures itself
    nullptr,  // vram_upload_open
    sw_wide_feedback_rect,
    nullptr,  // display_mode_changed
    nullptr,  // texture_banks_supported: texture banks are OpenGL's
    nullptr,  // select_texture_bank
    nullptr,  // select_texture_bank_live_clut
    nullptr,  // note_wide_triangle_recovery
    nullptr,  // frame_generation
    nullptr,  // fg_source
    nullptr,  // pgxp_render_wanted
    nullptr,  // projective_supported
    nullptr,  // draw_projected_triangle
    sw_perspective_triangle_count,
    sw_draw_source_triangle,
    sw_draw_source_block,
    sw_source_texture_control,
    sw_source_texture_snapshot_bytes,
    sw_source_texture_snapshot_write,
    sw_source_texture_snapshot_read,
};
