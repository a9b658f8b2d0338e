// VK_BACKEND: the router's operation table for the Vulkan renderer. Drawing
// goes to the GPU batches; fills, VRAM writes and transfers go through the
// software rasterizer, which keeps the CPU VRAM exact, and are queued for
// upload; reads bring the CPU VRAM up to date from the GPU first.
#include "render/vulkan/vk_backend.h"
#include "render/sw/sw_raster.h"
#include "render/vulkan/vk_internal.h"

#include <algorithm>

namespace kxvk {
DrawState d;
}  // namespace kxvk

using namespace kxvk;

uint16_t* vkb_init(uint16_t* vram) {
    g.cpu_vram = vram;
    d = DrawState{};  // every GPU reset starts from the defaults; the scale stays
    return sw_renderer_init(vram);
}

int vkb_set_scale(int s) {
    if (s < 1 || s > 4 || s == g.scale) return g.scale;
    // The images are made for one scale: a new one after init remakes them.
    if (g.ready) {
        rebuild_scaled_targets(s);
    } else {
        g.scale = s;
    }
    return g.scale;
}

int vkb_scale() { return g.scale; }
void vkb_set_texture_filter(int on) { d.filter = on != 0; }
int vkb_texture_filter() { return d.filter; }

void vkb_set_semi_transparency(int on, int mode) {
    d.semi_on = on != 0;
    d.semi_mode = mode & 3;
}

void vkb_set_mask_bits(int set, int check) {
    d.set_mask = set != 0;
    d.check_mask = check != 0;
}

void vkb_set_texture_window(uint32_t w) {
    d.win_mask_x = int(w & 31);
    d.win_mask_y = int((w >> 5) & 31);
    d.win_off_x = int((w >> 10) & 31);
    d.win_off_y = int((w >> 15) & 31);
}

void vkb_set_color_modulation(int r, int gr, int b, int raw) {
    d.mod_r = r;
    d.mod_g = gr;
    d.mod_b = b;
    d.raw = raw != 0;
}

void vkb_set_precise_triangle(int on, int x0, int y0, int x1, int y1, int x2, int y2) {
    d.precise = on != 0;
    if (!d.precise) return;
    const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2};
    for (int i = 0; i < 3; ++i) {
        d.px[i] = float(xs[i]) / 65536.0f;
        d.py[i] = float(ys[i]) / 65536.0f;
    }
}

void vkb_set_perspective_triangle(int on, float w0, float w1, float w2) {
    d.persp = on && w0 > 0.0f && w1 > 0.0f && w2 > 0.0f;
    d.w[0] = w0;
    d.w[1] = w1;
    d.w[2] = w2;
    sw_set_perspective_triangle(on, w0, w1, w2);
}

void vkb_fill_rect(int x, int y, int w, int h, uint16_t colour) {
    sw_fill_rect(x, y, w, h, colour);
    // The fill wraps at the VRAM edges in the CPU VRAM, so the upload does
    // too: a clipped upload would leave the wrapped part stale on the GPU,
    // and the next readback would undo it in the CPU VRAM as well.
    if (g.ready) up_add_transfer(x, y, w, h);
}

namespace {

// One rectangle through the scratch image, so that it reads nothing it
// writes.
void scratch_copy(int sx, int sy, int dx, int dy, int w, int h) {
    const int s = g.scale;
    VkCommandBuffer cb = begin_oneshot();
    if (!cb) return;
    img_to(cb, g.vram.image, &g.vram.layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    img_to(cb, g.scratch.image, &g.scratch.layout, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    VkImageCopy region{};
    region.srcSubresource = region.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    region.srcOffset = region.dstOffset = {sx * s, sy * s, 0};
    region.extent = {uint32_t(w * s), uint32_t(h * s), 1};
    g.fn.vkCmdCopyImage(cb, g.vram.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, g.scratch.image,
                        VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
    g.gpu_pending = 1;
    ++g.counters.blit;
    VkDescriptorSet set = blit_set_for(g.scratch.view);
    const int set_m = d.set_mask, check = d.check_mask;
    VkPipeline p1 = get_pipeline(2, 0, stencil_variant(check, set_m), 0);
    VkPipeline p2 = get_pipeline(2, 0, check ? 2 : 0, 0);
    cb = begin_oneshot();  // the synchronisation above may have submitted it
    if (cb) img_to(cb, g.scratch.image, &g.scratch.layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    cb = (cb && p1 && p2) ? begin_vram_pass() : VK_NULL_HANDLE;
    if (cb) {
        VkRect2D sc{{dx * s, dy * s}, {uint32_t(w * s), uint32_t(h * s)}};
        g.fn.vkCmdSetScissor(cb, 0, 1, &sc);
        g.fn.vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, g.pl_blit, 0, 1, &set, 0, nullptr);
        BlitPush pc{position_bias(), 1, set_m, 1, {s * (sx - dx), s * (sy - dy)}, {0, 0}, {dx, dy, dx + w, dy + h}};
        const VkShaderStageFlags stages = VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT;
        g.fn.vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, p1);
        g.fn.vkCmdSetStencilReference(cb, VK_STENCIL_FACE_FRONT_AND_BACK, stencil_reference(check, set_m));
        g.fn.vkCmdPushConstants(cb, g.pl_blit, stages, 0, sizeof pc, &pc);
        g.fn.vkCmdDraw(cb, 6, 1, 0, 0);
        pc.pass = 2;
        g.fn.vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, p2);
        g.fn.vkCmdSetStencilReference(cb, VK_STENCIL_FACE_FRONT_AND_BACK, check ? 0u : 1u);
        g.fn.vkCmdPushConstants(cb, g.pl_blit, stages, 0, sizeof pc, &pc);
        g.fn.vkCmdDraw(cb, 6, 1, 0, 0);
        end_vram_pass(cb);
    }
}

}  // namespace

void vkb_copy_rect(int sx, int sy, int dx, int dy, int w, int h) {
    if (!g.ready || w <= 0 || h <= 0) return;
    flush_cpu_upload();
    flush_tex_batch();
    flush_geometry();
    w = std::min({w, 1024 - sx, 1024 - dx});
    h = std::min({h, 512 - sy, 512 - dy});
    if (w <= 0 || h <= 0) return;
    ++g.counters.copy;
    // The console copies row by row through a 128-pixel buffer: a copy
    // downward onto itself reads rows it has already written, and one to
    // the right along the same rows reads the chunks before it.
    const bool overlap = sx < dx + w && dx < sx + w && sy < dy + h && dy < sy + h;
    if (overlap && dy > sy) {
        for (int i = 0; i < h; ++i) scratch_copy(sx, sy + i, dx, dy + i, w, 1);
    } else if (overlap && dy == sy && dx > sx && w > 128) {
        for (int k = 0; k < w; k += 128) scratch_copy(sx + k, sy, dx + k, dy, std::min(128, w - k), h);
    } else {
        scratch_copy(sx, sy, dx, dy, w, h);
    }
    grow_pack_rect(dx, dy, dx + w - 1, dy + h - 1);
    g.cpu_stale = 1;
    // The CPU copy only approximates (no overlap or mask handling); the next
    // readback replaces it.
    if (g.cpu_vram)
        for (int i = 0; i < h; ++i)
            for (int k = 0; k < w; ++k)
                g.cpu_vram[size_t(dy + i) * 1024 + size_t(dx + k)] = g.cpu_vram[size_t(sy + i) * 1024 + size_t(sx + k)];
}

int vkb_render_display(uint32_t* out, int pitch, int x, int y, int w, int h) {
    ensure_cpu();
    return sw_render_display(out, pitch, x, y, w, h);
}

int vkb_render_display_hires(uint32_t* out, int pitch, int x, int y, int w, int h) {
    ensure_cpu();
    return sw_render_display_hires(out, pitch, x, y, w, h);
}

void vkb_vram_write(int x, int y, uint16_t word) {
    sw_vram_write(x, y, word);
    depth24_note_write(x, y);
}

uint16_t vkb_vram_read(int x, int y) {
    ensure_cpu();
    if (!g.cpu_vram) return 0;
    return g.cpu_vram[size_t(y & 511) * 1024 + size_t(x & 1023)];
}

void vkb_vram_transfer_in(int x, int y, int w, int h, const uint16_t* words) {
    sw_vram_transfer_in(x, y, w, h, words);
    depth24_note_transfer(x, y, w, h);
}

void vkb_vram_transfer_out(int x, int y, int w, int h, uint16_t* words) {
    ensure_cpu();
    if (w <= 0 || h <= 0) return;
    if (!g.cpu_vram) {
        std::fill(words, words + size_t(w) * size_t(h), uint16_t(0));
        return;
    }
    sw_vram_transfer_out(x, y, w, h, words);
}

void vkb_set_draw_area(int x0, int y0, int x1, int y1) {
    if (x0 == d.area_x0 && y0 == d.area_y0 && x1 == d.area_x1 && y1 == d.area_y1) return;
    // The batches' scissors take the area current when they are drawn.
    flush_tex_batch();
    flush_geometry();
    d.area_x0 = x0;
    d.area_y0 = y0;
    d.area_x1 = x1;
    d.area_y1 = y1;
}

void vkb_get_draw_area(int* x0, int* y0, int* x1, int* y1) {
    if (x0) *x0 = d.area_x0;
    if (y0) *y0 = d.area_y0;
    if (x1) *x1 = d.area_x1;
    if (y1) *y1 = d.area_y1;
}

void vkb_set_draw_offset(int, int) {}

const GpuBackend VK_BACKEND = {
    "vulkan",
    vkb_init,
    vkb_set_scale,
    vkb_scale,
    vkb_set_texture_filter,
    vkb_texture_filter,
    vkb_set_semi_transparency,
    vkb_set_mask_bits,
    vkb_set_texture_window,
    vkb_set_color_modulation,
    vkb_set_precise_triangle,
    vkb_set_perspective_triangle,
    nullptr,  // dither: the GPU draws undithered
    nullptr,  // skip field
    vkb_fill_rect,
    vkb_copy_rect,
    vkb_draw_flat_triangle,
    vkb_draw_gouraud_triangle,
    vkb_draw_textured_triangle,
    vkb_draw_shaded_textured_triangle,
    vkb_draw_flat_rect,
    vkb_draw_textured_rect,
    vkb_draw_textured_rect_scaled,
    vkb_draw_line,
    vkb_draw_shaded_line,
    vkb_render_display,
    vkb_render_display_hires,
    vkb_vram_write,
    vkb_vram_read,
    vkb_vram_transfer_in,
    vkb_vram_transfer_out,
    vkb_set_draw_area,
    vkb_get_draw_area,
    vkb_set_draw_offset,
    vkb_wide_configure,
    vkb_wide_set_view,
    vkb_wide_set_target,
    vkb_wide_disable_target,
    vkb_wide_clear,
    vkb_wide_clear_margins,
    vkb_render_wide_display,
    nullptr,  // wide dump
    nullptr,  // depth triangle
    nullptr,  // HD texture note
    nullptr,  // upload window
    nullptr,  // wide feedback rectangle
    nullptr,  // display mode change
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,  // front-end questions
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,  // reference drawing
};

const GpuBackend* vk_backend_get() { return &VK_BACKEND; }
