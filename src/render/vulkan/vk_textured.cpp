// Textured triangles and sprites: one textured batch reading the raw mirror,
// drawn in two passes so that texels with bit 15 set the mask bit.
#include "render/vulkan/vk_backend.h"
#include "render/vulkan/vk_internal.h"
#include "render/sw/sw_raster.h"

#include <algorithm>
#include <cmath>

namespace kxvk {

namespace {

struct TexPoint {
    float x, y, u, v, r, g, b, one, page_x, page_y, clut_x, clut_y, depth, raw, umin, vmin, umax, vmax, weight;
};
struct TexVertex {
    TexPoint p;
    // At 1x a triangle's texels and colours by the console's rule: its
    // leftmost vertex, 1, then the base, x and y gradients of u and v, then
    // those of red, green and blue; all zero when it does not use it.
    int32_t plane[24];
};
static_assert(sizeof(TexVertex) == kTexVertexBytes);

// The record of a triangle at 1x, from its integer positions, coordinates
// and 8-bit colours.
void console_record(const TexturedTriangle& tri, int32_t* r) {
    int xs[3], ys[3], values[5][3];
    for (int i = 0; i < 3; ++i) {
        xs[i] = int(tri.x[i]);
        ys[i] = int(tri.y[i]);
        values[0][i] = int(tri.u[i]);
        values[1][i] = int(tri.v[i]);
        for (int k = 0; k < 3; ++k) values[2 + k][i] = int(tri.colour[i][k] * 255.0f + 0.5f);
    }
    sw_console_record(xs, ys, values, r);
}

struct TexPush {
    float bias, x_offset, half_width;
    int32_t pass, set_mask, filter;
    int32_t unused[2];
    int32_t window[4];
};
static_assert(sizeof(TexPush) == 48);

// The span rule: coordinates in more than one 256-texel block (a mirrored
// sprite may run below 0) read it whole.
void span(int* lo, int* hi) {
    if ((*lo >> 8) != (*hi >> 8)) {
        *lo = 0;
        *hi = 255;
    } else {
        *lo &= 255;
        *hi &= 255;
    }
}

bool overlaps(int ax0, int ay0, int ax1, int ay1, const Rect& r) {  // a: end exclusive
    return r.x0 < ax1 && ax0 <= r.x1 && r.y0 < ay1 && ay0 <= r.y1;
}

void set_colour(float c[3][3], int r, int gr, int b) {
    for (int i = 0; i < 3; ++i) {
        c[i][0] = float(r) / 255.0f;
        c[i][1] = float(gr) / 255.0f;
        c[i][2] = float(b) / 255.0f;
    }
}

}  // namespace

void tex_bounds_axis(float c[3], const float x[3], const float y[3], int persp, int* lo, int* hi) {
    float mn = std::min({c[0], c[1], c[2]}), mx = std::max({c[0], c[1], c[2]});
    int l = int(std::floor(mn)), h = int(std::floor(mx));
    if (!persp) {
        const float area = (x[1] - x[0]) * (y[2] - y[0]) - (x[2] - x[0]) * (y[1] - y[0]);
        if (area != 0.0f) {
            const float dx = c[0] * (y[1] - y[2]) + c[1] * (y[2] - y[0]) + c[2] * (y[0] - y[1]);
            const float dy = c[0] * (x[2] - x[1]) + c[1] * (x[0] - x[2]) + c[2] * (x[1] - x[0]);
            float grad = 0.0f;
            if (dx != 0.0f && dy == 0.0f) grad = dx;
            if (dy != 0.0f && dx == 0.0f) grad = dy;
            if (area < 0.0f) grad = -grad;
            if (grad > 0.0f && l < h) --h;
            if (grad < 0.0f && l < h) ++l;
            if (grad < 0.0f)
                for (int i = 0; i < 3; ++i) c[i] += 1.0f;
        }
    }
    span(&l, &h);
    *lo = l;
    *hi = h;
}

void sprite_bounds_axis(int* start, int* end, int* lo, int* hi) {
    int l = std::min(*start, *end), h = std::max(*start, *end);
    if (*end > *start && l < h) --h;
    if (*end < *start && l < h) ++l;
    span(&l, &h);
    if (*end < *start) {  // mirrored: both ends move one texel on
        ++*start;
        ++*end;
    }
    *lo = l;
    *hi = h;
}

void gpu_textured_triangle(const TexturedTriangle& tri) {
    if (!g.targets_ready) return;
    float u[3] = {tri.u[0], tri.u[1], tri.u[2]}, v[3] = {tri.v[0], tri.v[1], tri.v[2]};
    int b[4];
    if (tri.bounds) {
        std::copy(tri.bounds, tri.bounds + 4, b);
    } else {
        tex_bounds_axis(u, tri.x, tri.y, d.persp, &b[0], &b[2]);
        tex_bounds_axis(v, tri.x, tri.y, d.persp, &b[1], &b[3]);
    }
    const int page_x = int(tri.attr & 15) * 64, page_y = int(tri.attr & 16) * 16;
    int depth = int((tri.attr >> 7) & 3);
    if (depth == 3) depth = 2;

    flush_geometry();
    flush_cpu_upload();
    if (g.pack_valid) {
        static constexpr int kPageWidth[3] = {64, 128, 256};
        bool hit = overlaps(page_x, page_y, page_x + kPageWidth[depth], page_y + 256, g.pack_rect);
        if (depth < 2)
            hit = hit || overlaps(tri.clut_x, tri.clut_y, tri.clut_x + (depth == 0 ? 16 : 256), tri.clut_y + 1,
                                  g.pack_rect);
        if (hit) {
            flush_tex_batch();
            pack_flush();
        }
    }
    const int blend = tri.blend;
    const int win[4] = {d.win_mask_x, d.win_mask_y, d.win_off_x, d.win_off_y};
    TexBatch& bt = g.tex;
    if (g.tex_count && (blend >= 0 || bt.blend >= 0 || bt.set_mask != d.set_mask || bt.check_mask != d.check_mask ||
                        bt.filter != d.filter || !std::equal(win, win + 4, bt.win)))
        flush_tex_batch();
    if (g.tex_base + g.tex_count >= kTexVertices - 2) {
        flush_tex_batch();
        if (g.tex_base >= kTexVertices - 2) vk_gpu_sync_internal();
    }
    if (g.tex_count == 0) {
        bt.blend = blend;
        bt.set_mask = d.set_mask;
        bt.check_mask = d.check_mask;
        bt.filter = d.filter;
        std::copy(win, win + 4, bt.win);
    }
    const float xy[6] = {tri.x[0], tri.y[0], tri.x[1], tri.y[1], tri.x[2], tri.y[2]};
    // Under mask check texel mask bits reach the stencil only in the second
    // pass, after the batch's colour (one that sets the mask marks its pixels
    // in the first), so none of an opaque batch may draw over another's
    // pixels. A blended batch holds one triangle.
    if (blend < 0 && d.check_mask && !d.set_mask && !bt.mask_late.join(xy, 3, d.precise)) {
        flush_tex_batch();
        bt.mask_late.join(xy, 3, d.precise);
    }
    if (settle_on(blend)) bt.run.join(xy, 3, d.precise);
    int32_t plane[24] = {};
    if (g.scale == 1 && !tri.bounds && !d.precise && !d.persp && d.filter == 0) console_record(tri, plane);
    TexVertex* out = static_cast<TexVertex*>(g.tex_ptr) + g.tex_base + g.tex_count;
    for (int i = 0; i < 3; ++i) {
        std::copy(plane, plane + 24, out[i].plane);
        out[i].p = {tri.x[i],         tri.y[i],         u[i],          v[i],          tri.colour[i][0],
                  tri.colour[i][1], tri.colour[i][2], 1.0f,          float(page_x), float(page_y),
                  float(tri.clut_x), float(tri.clut_y), float(depth), float(tri.raw), float(b[0]),
                  float(b[1]),      float(b[2]),      float(b[3]),   d.persp ? d.w[i] : 0.0f};
    }
    g.tex_count += 3;

    const float mnx = std::min({tri.x[0], tri.x[1], tri.x[2]}), mxx = std::max({tri.x[0], tri.x[1], tri.x[2]});
    const float mny = std::min({tri.y[0], tri.y[1], tri.y[2]}), mxy = std::max({tri.y[0], tri.y[1], tri.y[2]});
    const int grow = d.precise ? 1 : 0;
    const int x0 = std::max(int(std::floor(mnx)), d.area_x0), y0 = std::max(int(std::floor(mny)), d.area_y0);
    const int x1 = std::min(int(std::ceil(mxx)) + grow, d.area_x1), y1 = std::min(int(std::ceil(mxy)) + grow, d.area_y1);
    if (x0 <= x1 && y0 <= y1) grow_pack_rect(x0, y0, x1, y1);
    g.cpu_stale = 1;
}

void gpu_textured_rect(int x, int y, int w, int h, int u0, int v0, int u1, int v1, uint32_t attr, int clut_x,
                       int clut_y, int blend) {
    int b[4];
    sprite_bounds_axis(&u0, &u1, &b[0], &b[2]);
    sprite_bounds_axis(&v0, &v1, &b[1], &b[3]);
    TexturedTriangle t{};
    set_colour(t.colour, d.mod_r, d.mod_g, d.mod_b);
    t.attr = attr;
    t.clut_x = clut_x;
    t.clut_y = clut_y;
    t.blend = blend;
    t.raw = d.raw;
    t.bounds = b;
    const float X0 = float(x), Y0 = float(y), X1 = float(x + w), Y1 = float(y + h);
    const float U0 = float(u0), V0 = float(v0), U1 = float(u1), V1 = float(v1);
    const float tris[2][3][4] = {{{X0, Y0, U0, V0}, {X1, Y0, U1, V0}, {X0, Y1, U0, V1}},
                                 {{X1, Y0, U1, V0}, {X0, Y1, U0, V1}, {X1, Y1, U1, V1}}};
    for (const auto& tri : tris) {
        for (int i = 0; i < 3; ++i) {
            t.x[i] = tri[i][0];
            t.y[i] = tri[i][1];
            t.u[i] = tri[i][2];
            t.v[i] = tri[i][3];
        }
        gpu_textured_triangle(t);
    }
}

void flush_tex_batch() {
    if (!g.tex_count || !g.targets_ready) return;
    ++g.counters.tex;
    const uint32_t first = g.tex_base, n = g.tex_count;
    g.tex_base += n;
    g.tex_count = 0;
    const TexBatch& b = g.tex;
    const bool semi = b.blend >= 0;
    VkPipeline p1 = get_pipeline(1, 0, stencil_variant(b.check_mask, b.set_mask), 0);
    VkPipeline p2 = get_pipeline(1, semi ? b.blend + 1 : 0, b.check_mask ? 2 : 0, semi ? 0 : 1);
    // A batch whose pipelines cannot be made is never recorded.
    VkCommandBuffer cb = p1 && p2 ? begin_oneshot() : VK_NULL_HANDLE;
    if (cb) {
        img_to(cb, g.raw.image, &g.raw.layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
        cb = begin_vram_pass();
    }
    if (cb) {
        set_area_scissor(cb);
        g.fn.vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, g.pl_tex, 0, 1, &g.tex_set, 0, nullptr);
        const VkDeviceSize offset = 0;
        g.fn.vkCmdBindVertexBuffers(cb, 0, 1, &g.tex_buf, &offset);
        TexPush push{draw_bias(), 0.0f, 512.0f, 0, b.set_mask, b.filter, {0, 0},
                     {b.win[0], b.win[1], b.win[2], b.win[3]}};
        // Both passes: texels of the batch's kind, then those with bit 15.
        auto draw_both = [&] {
            const VkShaderStageFlags stages = VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT;
            push.pass = semi ? 1 : 0;
            g.fn.vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, p1);
            g.fn.vkCmdSetStencilReference(cb, VK_STENCIL_FACE_FRONT_AND_BACK,
                                          stencil_reference(b.check_mask, b.set_mask));
            g.fn.vkCmdPushConstants(cb, g.pl_tex, stages, 0, sizeof push, &push);
            g.fn.vkCmdDraw(cb, n, 1, first, 0);
            push.pass = 2;
            g.fn.vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, p2);
            g.fn.vkCmdSetStencilReference(cb, VK_STENCIL_FACE_FRONT_AND_BACK, b.check_mask ? 0u : 1u);
            g.fn.vkCmdPushConstants(cb, g.pl_tex, stages, 0, sizeof push, &push);
            g.fn.vkCmdDraw(cb, n, 1, first, 0);
        };
        draw_both();
        settle_draw(cb, g.tex.run);
        end_vram_pass(cb);
        if (wide_active() >= 0) {
            wide_pass_begin(cb);
            push.x_offset = wide_x_offset();
            push.half_width = float(wide_width()) * 0.5f;
            draw_both();
            g.fn.vkCmdEndRenderPass(cb);
        }
    }
    g.tex.run.n = g.tex.mask_late.n = 0;
    g.cpu_stale = 1;
}

}  // namespace kxvk

using namespace kxvk;

namespace {

void textured_triangle(const int* xy, const int* uv, float colour[3][3], uint16_t clut_x, uint16_t clut_y,
                       uint16_t page, int raw) {
    TexturedTriangle t{};
    for (int i = 0; i < 3; ++i) {
        t.x[i] = d.precise ? d.px[i] : float(xy[2 * i]);
        t.y[i] = d.precise ? d.py[i] : float(xy[2 * i + 1]);
        t.u[i] = float(uv[2 * i]);
        t.v[i] = float(uv[2 * i + 1]);
        for (int k = 0; k < 3; ++k) t.colour[i][k] = colour[i][k];
    }
    t.attr = page;
    t.clut_x = clut_x;
    t.clut_y = clut_y;
    t.blend = current_blend();
    t.raw = raw;
    gpu_textured_triangle(t);
    end_triangle();
}

}  // namespace

void vkb_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2,
                                int u2, int v2, uint16_t clut_x, uint16_t clut_y, uint16_t page) {
    const int xy[6] = {x0, y0, x1, y1, x2, y2}, uv[6] = {u0, v0, u1, v1, u2, v2};
    float c[3][3];
    set_colour(c, d.mod_r, d.mod_g, d.mod_b);
    textured_triangle(xy, uv, c, clut_x, clut_y, page, d.raw);
}

void vkb_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, uint32_t c0, int x1, int y1, int u1, int v1,
                                       uint32_t c1, int x2, int y2, int u2, int v2, uint32_t c2, uint16_t clut_x,
                                       uint16_t clut_y, uint16_t page, int raw) {
    const int xy[6] = {x0, y0, x1, y1, x2, y2}, uv[6] = {u0, v0, u1, v1, u2, v2};
    const uint32_t cs[3] = {c0, c1, c2};
    float c[3][3];
    for (int i = 0; i < 3; ++i)
        for (int k = 0; k < 3; ++k) c[i][k] = float((cs[i] >> (8 * k)) & 0xFF) / 255.0f;
    textured_triangle(xy, uv, c, clut_x, clut_y, page, raw);
}

void vkb_draw_textured_rect(int x, int y, int w, int h, int u, int v, int clut_x, int clut_y, uint16_t page) {
    gpu_textured_rect(x, y, w, h, u, v, u + w, v + h, page, clut_x, clut_y, current_blend());
}

void vkb_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1, uint64_t packed) {
    gpu_textured_rect(x, y, w, h, u0, v0, u1, v1, uint32_t((packed >> 32) & 0xFFFF), int(packed & 0xFFFF),
                      int((packed >> 16) & 0xFFFF), current_blend());
}
