// Untextured triangles, rectangles and lines: one flat batch, drawn in a
// single pass when its blend or mask settings change or the VRAM is needed.
#include "render/vulkan/vk_backend.h"
#include "render/vulkan/vk_internal.h"
#include "render/sw/sw_line_geometry.h"
#include "render/sw/sw_raster.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace kxvk {

namespace {

struct FlatPoint {
    float x, y, r, g, b, a;
};
struct FlatVertex {
    FlatPoint p;
    // At 1x a Gouraud triangle's colours by the console's rule: its leftmost
    // vertex, 1, then the base, x and y gradients of red, green and blue.
    int32_t plane[12];
};
static_assert(sizeof(FlatVertex) == kFlatVertexBytes);

void flat_prologue() {
    flush_cpu_upload();
    flush_tex_batch();
    const int blend = current_blend();
    FlatBatch& b = g.flat;
    if (g.flat_count &&
        (b.blend != blend || b.set_mask != d.set_mask || b.check_mask != d.check_mask))
        flush_geometry();
    if (g.flat_count == 0) {
        b.blend = blend;
        b.set_mask = d.set_mask;
        b.check_mask = d.check_mask;
    }
}

// Room for n more vertices at the end of the buffer.
void make_room(uint32_t n) {
    if (g.flat_count + g.flat_base + n > kFlatVertices) {
        flush_geometry();
        if (g.flat_base >= kFlatVertices + 1 - n) vk_gpu_sync_internal();
    }
}

void put(const FlatPoint& v, const int32_t* plane = nullptr) {
    FlatVertex* out = static_cast<FlatVertex*>(g.flat_ptr) + g.flat_base + g.flat_count;
    out->p = v;
    if (plane)
        std::memcpy(out->plane, plane, sizeof out->plane);
    else
        std::memset(out->plane, 0, sizeof out->plane);
    ++g.flat_count;
}

void grow_box(float x, float y) {
    if (std::isnan(x) || std::isnan(y)) return;
    FlatBatch& b = g.flat;
    const int x0 = int(std::floor(x)), x1 = int(std::ceil(x)), y0 = int(std::floor(y)), y1 = int(std::ceil(y));
    if (!b.box_valid) {
        b.box_x0 = x0;
        b.box_x1 = x1;
        b.box_y0 = y0;
        b.box_y1 = y1;
        b.box_valid = 1;
        return;
    }
    b.box_x0 = std::min(b.box_x0, x0);
    b.box_x1 = std::max(b.box_x1, x1);
    b.box_y0 = std::min(b.box_y0, y0);
    b.box_y1 = std::max(b.box_y1, y1);
}

// A blended primitive of the batch that may blend over another's pixels
// starts a batch of its own.
void settle_join(const float* xy, int count) {
    FlatBatch& b = g.flat;
    if (!settle_on(b.blend)) return;
    const bool moves = count == 3 && d.precise;
    // A line's pixels all go in the batch it joins.
    if (count == 2) make_room(6 * uint32_t(std::max(std::fabs(xy[2] - xy[0]), std::fabs(xy[3] - xy[1])) + 1.0f));
    if (b.run.join(xy, count, moves)) return;
    flush_geometry();
    b.run.join(xy, count, moves);
}

// A flat or Gouraud triangle at its integer or precise positions.
void flat_triangle(const float c[3][3], int x0, int y0, int x1, int y1, int x2, int y2,
                   const int32_t* plane = nullptr) {
    flat_prologue();
    const float xy[6] = {d.precise ? d.px[0] : float(x0), d.precise ? d.py[0] : float(y0),
                         d.precise ? d.px[1] : float(x1), d.precise ? d.py[1] : float(y1),
                         d.precise ? d.px[2] : float(x2), d.precise ? d.py[2] : float(y2)};
    settle_join(xy, 3);
    if (d.precise)
        tri3(c, d.px[0], d.py[0], d.px[1], d.py[1], d.px[2], d.py[2]);
    else
        tri3(c, float(x0), float(y0), float(x1), float(y1), float(x2), float(y2), plane);
    end_triangle();
}

}  // namespace

void tri3(const float c[3][3], float x0, float y0, float x1, float y1, float x2, float y2, const int32_t* plane) {
    if (!g.targets_ready) return;
    make_room(3);
    const float a = float(g.flat.set_mask);
    put({x0, y0, c[0][0], c[0][1], c[0][2], a}, plane);
    put({x1, y1, c[1][0], c[1][1], c[1][2], a}, plane);
    put({x2, y2, c[2][0], c[2][1], c[2][2], a}, plane);
    grow_box(x0, y0);
    grow_box(x1, y1);
    grow_box(x2, y2);
    // A read before the batch is drawn must draw it: the CPU VRAM is stale.
    g.cpu_stale = 1;
}

// A line at scale 2 or more: the parallelogram one pixel across the minor
// axis and half a pixel past each end along the major one, through the pixel
// centres.
void line_quad(float x0, float y0, float x1, float y1, const float c0[3], const float c1[3]) {
    if (!g.targets_ready) return;
    const SwLineQuad q = sw_line_quad(x0, y0, x1, y1);
    make_room(6);
    const float a = float(g.flat.set_mask);
    const FlatPoint s0{q.x[0], q.y[0], c0[0], c0[1], c0[2], a}, q0{q.x[1], q.y[1], c1[0], c1[1], c1[2], a};
    const FlatPoint s1{q.x[2], q.y[2], c0[0], c0[1], c0[2], a}, q1{q.x[3], q.y[3], c1[0], c1[1], c1[2], a};
    put(s0);
    put(q0);
    put(s1);
    put(q0);
    put(s1);
    put(q1);
    for (const FlatPoint* v : {&s0, &q0, &s1, &q1}) grow_box(v->x, v->y);
    g.cpu_stale = 1;
}

namespace {

// A line at scale 1: the pixels of the console's walk, both ends included,
// each a square, with the colour stepped as the console steps it; a sloped
// edge of any quad would take pixels by the host's tie rule instead. Colours
// are 24-bit.
void line_points(int x0, int y0, uint32_t c0, int x1, int y1, uint32_t c1) {
    SwLineWalk walk(x0, y0, x1, y1);
    for (int64_t j = 0; j <= walk.n; ++j, walk.next()) {
        float rgb[3];
        colour_of(sw_line_colour(c0, c1, j, walk.n, walk.reversed), rgb);
        const float col[3][3] = {{rgb[0], rgb[1], rgb[2]}, {rgb[0], rgb[1], rgb[2]}, {rgb[0], rgb[1], rgb[2]}};
        const float l = float(walk.x), t = float(walk.y);
        tri3(col, l, t, l + 1.0f, t, l + 1.0f, t + 1.0f);
        tri3(col, l, t, l + 1.0f, t + 1.0f, l, t + 1.0f);
    }
}

void draw_line(int x0, int y0, uint32_t c0, int x1, int y1, uint32_t c1) {
    flat_prologue();
    const float xy[4] = {float(x0), float(y0), float(x1), float(y1)};
    settle_join(xy, 2);
    if (g.scale == 1) return line_points(x0, y0, c0, x1, y1, c1);
    float a[3], b[3];
    colour_of(gpu_color15(c0), a);
    colour_of(gpu_color15(c1), b);
    line_quad(float(x0), float(y0), float(x1), float(y1), a, b);
}

}  // namespace

bool settle_on(int blend) { return blend >= 0 && g.scale == 1 && g.logic_op; }

void settle_draw(VkCommandBuffer cb, SwBlendRun& run) {
    int r[4];
    const bool any = run.bounds(r);
    run.n = 0;
    VkPipeline p = any ? get_pipeline(3, 0, 0, 0) : VK_NULL_HANDLE;
    if (!p) return;
    const BlitPush pc{position_bias(), 0, 0, 1, {0, 0}, {0, 0}, {r[0], r[1], r[2], r[3]}};
    g.fn.vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, p);
    g.fn.vkCmdPushConstants(cb, g.pl_blit, VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0, sizeof pc,
                            &pc);
    g.fn.vkCmdDraw(cb, 6, 1, 0, 0);
}

void flush_geometry() {
    if (!g.flat_count || !g.targets_ready) return;
    ++g.counters.geo;
    const uint32_t first = g.flat_base, n = g.flat_count;
    g.flat_base += n;
    g.flat_count = 0;
    const FlatBatch& b = g.flat;
    // A batch whose pipeline cannot be made is never recorded: its vertices go.
    VkPipeline p = get_pipeline(0, b.blend < 0 ? 0 : b.blend + 1, stencil_variant(b.check_mask, b.set_mask), 0);
    VkCommandBuffer cb = p ? begin_vram_pass() : VK_NULL_HANDLE;
    if (cb) {
        set_area_scissor(cb);
        g.fn.vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, p);
        g.fn.vkCmdSetStencilReference(cb, VK_STENCIL_FACE_FRONT_AND_BACK,
                                      stencil_reference(b.check_mask, b.set_mask));
        const float push[3] = {draw_bias(), 0.0f, 512.0f};
        g.fn.vkCmdPushConstants(cb, g.pl_geo, VK_SHADER_STAGE_VERTEX_BIT, 0, sizeof push, push);
        const VkDeviceSize offset = 0;
        g.fn.vkCmdBindVertexBuffers(cb, 0, 1, &g.flat_buf, &offset);
        g.fn.vkCmdDraw(cb, n, 1, first, 0);
        settle_draw(cb, g.flat.run);
        end_vram_pass(cb);
        if (wide_active() >= 0 && !b.skip_wide) {
            wide_pass_begin(cb);
            const float wide_push[3] = {draw_bias(), wide_x_offset(), float(wide_width()) * 0.5f};
            g.fn.vkCmdPushConstants(cb, g.pl_geo, VK_SHADER_STAGE_VERTEX_BIT, 0, sizeof wide_push, wide_push);
            g.fn.vkCmdDraw(cb, n, 1, first, 0);
            g.fn.vkCmdEndRenderPass(cb);
        }
    }
    g.flat.skip_wide = 0;
    g.flat.run.n = 0;
    FlatBatch& fb = g.flat;
    if (fb.box_valid) {
        const int x0 = std::max(fb.box_x0, d.area_x0), y0 = std::max(fb.box_y0, d.area_y0);
        const int x1 = std::min(fb.box_x1, d.area_x1), y1 = std::min(fb.box_y1, d.area_y1);
        if (x0 <= x1 && y0 <= y1) grow_pack_rect(x0, y0, x1, y1);
        fb.box_valid = 0;
    }
    g.cpu_stale = 1;
}

}  // namespace kxvk

using namespace kxvk;

void vkb_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t colour) {
    float c[3][3];
    colour_of(colour, c[0]);
    std::memcpy(c[1], c[0], sizeof c[0]);
    std::memcpy(c[2], c[0], sizeof c[0]);
    flat_triangle(c, x0, y0, x1, y1, x2, y2);
}

void vkb_draw_gouraud_triangle(int x0, int y0, uint32_t c0, int x1, int y1, uint32_t c1, int x2, int y2,
                               uint32_t c2) {
    float c[3][3];
    colour_of(gpu_color15(c0), c[0]);
    colour_of(gpu_color15(c1), c[1]);
    colour_of(gpu_color15(c2), c[2]);
    if (g.scale != 1 || d.precise) return flat_triangle(c, x0, y0, x1, y1, x2, y2);
    // At 1x the console's rule shades it, as in the other renderers.
    const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2};
    const uint32_t cs[3] = {c0, c1, c2};
    int values[3][3];
    for (int i = 0; i < 3; ++i)
        for (int k = 0; k < 3; ++k) values[k][i] = int((cs[i] >> (8 * k)) & 0xFF);
    SwConsolePlane plane;
    plane.setup(xs, ys, values, 3);
    int32_t rec[12] = {int32_t(plane.xr), int32_t(plane.yr), 1};
    for (int k = 0; k < 3; ++k) {
        rec[3 + k] = int32_t(uint32_t(uint64_t(plane.base[k])));
        rec[6 + k] = int32_t(uint32_t(uint64_t(plane.ddx[k])));
        rec[9 + k] = int32_t(uint32_t(uint64_t(plane.ddy[k])));
    }
    flat_triangle(c, x0, y0, x1, y1, x2, y2, rec);
}

void vkb_draw_flat_rect(int x, int y, int w, int h, uint16_t colour) {
    float c[3][3];
    colour_of(colour, c[0]);
    std::memcpy(c[1], c[0], sizeof c[0]);
    std::memcpy(c[2], c[0], sizeof c[0]);
    const float x0 = float(x), y0 = float(y), x1 = float(x + w), y1 = float(y + h);
    const int W = wide_width(), central = W - 2 * wide_margin(), key = wide_active_key();
    const bool full_width = wide_active() >= 0 && central >= 1 && x <= key && x + w - key >= central;
    const float halves[2][6] = {{x0, y0, x1, y0, x1, y1}, {x0, y0, x1, y1, x0, y1}};
    if (!full_width) {
        flat_prologue();
        settle_join(halves[0], 3);
        settle_join(halves[1], 3);
        tri3(c, x0, y0, x1, y0, x1, y1);
        tri3(c, x0, y0, x1, y1, x0, y1);
        return;
    }
    // The rectangle spans the whole picture: it is drawn into VRAM and
    // across the whole native-wide surface at the same rows.
    flush_tex_batch();
    flush_geometry();
    flat_prologue();
    g.flat.skip_wide = 1;
    settle_join(halves[0], 3);
    settle_join(halves[1], 3);
    tri3(c, x0, y0, x1, y0, x1, y1);
    tri3(c, x0, y0, x1, y1, x0, y1);
    flush_geometry();
    make_room(6);
    const float a = float(d.set_mask), wf = float(W);
    FlatVertex* out = static_cast<FlatVertex*>(g.flat_ptr) + g.flat_base + g.flat_count;
    const float quad[6][2] = {{0, y0}, {wf, y0}, {wf, y1}, {0, y0}, {wf, y1}, {0, y1}};
    for (int i = 0; i < 6; ++i) {
        out[i].p = {quad[i][0], quad[i][1], c[0][0], c[0][1], c[0][2], a};
        std::memset(out[i].plane, 0, sizeof out[i].plane);
    }
    const uint32_t first = g.flat_base + g.flat_count;
    g.flat_base += 6;
    const int blend = d.semi_on ? d.semi_mode + 1 : 0;
    VkPipeline p = get_pipeline(0, blend, stencil_variant(d.check_mask, d.set_mask), 0);
    VkCommandBuffer cb = p ? begin_oneshot() : VK_NULL_HANDLE;
    if (!cb) return;
    wide_pass_begin(cb);
    g.fn.vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, p);
    g.fn.vkCmdSetStencilReference(cb, VK_STENCIL_FACE_FRONT_AND_BACK, stencil_reference(d.check_mask, d.set_mask));
    const float push[3] = {draw_bias(), 0.0f, wf * 0.5f};
    g.fn.vkCmdPushConstants(cb, g.pl_geo, VK_SHADER_STAGE_VERTEX_BIT, 0, sizeof push, push);
    const VkDeviceSize offset = 0;
    g.fn.vkCmdBindVertexBuffers(cb, 0, 1, &g.flat_buf, &offset);
    g.fn.vkCmdDraw(cb, 6, 1, first, 0);
    g.fn.vkCmdEndRenderPass(cb);
    g.gpu_pending = 1;
}

void vkb_draw_line(int x0, int y0, int x1, int y1, uint16_t colour) {
    const uint32_t c = gpu_color24_of15(colour);
    draw_line(x0, y0, c, x1, y1, c);
}

void vkb_draw_shaded_line(int x0, int y0, uint32_t c0, int x1, int y1, uint32_t c1) {
    draw_line(x0, y0, c0, x1, y1, c1);
}
