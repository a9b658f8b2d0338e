// Renderer router: forwards every GPU operation to the selected renderer's
// table, keeps the interlace skip parity in step with the renderer, splits
// interlaced fills and reports VRAM changes to the HD texture session.
#include "gpu/gpu_router.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <initializer_list>

#include "gpu/gpu.h"
#include "gpu/gpu_state.h"
#include "gpu/hd_textures.h"

namespace {

// The software slot until the program registers its renderers: draws
// nothing, reads back zeros and keeps the scale at 1.
uint16_t* null_init(uint16_t* vram) { return vram; }
int null_set_scale(int) { return 1; }
int null_one() { return 1; }
int null_zero() { return 0; }
void null_int(int) {}
void null_int2(int, int) {}
void null_int4(int, int, int, int) {}
void null_word(uint32_t) {}
void null_precise(int, int, int, int, int, int, int) {}
void null_weights(int, float, float, float) {}
void null_rect(int, int, int, int, uint16_t) {}
void null_copy(int, int, int, int, int, int) {}
void null_flat(int, int, int, int, int, int, uint16_t) {}
void null_gouraud(int, int, uint32_t, int, int, uint32_t, int, int, uint32_t) {}
void null_textured(int, int, int, int, int, int, int, int, int, int, int, int, uint16_t, uint16_t,
                   uint16_t) {}
void null_shaded_textured(int, int, int, int, uint32_t, int, int, int, int, uint32_t, int, int, int,
                          int, uint32_t, uint16_t, uint16_t, uint16_t, int) {}
void null_textured_rect(int, int, int, int, int, int, int, int, uint16_t) {}
void null_textured_rect_scaled(int, int, int, int, int, int, int, int, uint64_t) {}
void null_shaded_line(int, int, uint32_t, int, int, uint32_t) {}
int null_display(uint32_t*, int, int, int, int, int) { return 0; }
void null_vram_write(int, int, uint16_t) {}
uint16_t null_vram_read(int, int) { return 0; }
void null_transfer_in(int, int, int, int, const uint16_t*) {}
void null_transfer_out(int, int, int w, int h, uint16_t* dst) {
  if (dst && w > 0 && h > 0) std::fill_n(dst, size_t(w) * size_t(h), uint16_t(0));
}
void null_get_draw_area(int* left, int* top, int* right, int* bottom) {
  *left = *top = 0;
  *right = 1023;
  *bottom = 511;
}

constexpr GpuBackend kNoRenderer = {
    "none", null_init, null_set_scale, null_one, null_int, null_zero, null_int2, null_int2,
    null_word, null_int4, null_precise, null_weights, nullptr, nullptr, null_rect, null_copy,
    null_flat, null_gouraud, null_textured, null_shaded_textured, null_rect, null_textured_rect,
    null_textured_rect_scaled, null_rect, null_shaded_line, null_display, null_display,
    null_vram_write, null_vram_read, null_transfer_in, null_transfer_out, null_int4,
    null_get_draw_area, null_int2,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
};

constexpr GpuRenderers kNoRenderers = {&kNoRenderer, nullptr, nullptr};

const GpuRenderers* s_renderers = &kNoRenderers;
const GpuBackend* s_table = &kNoRenderer;
int s_kind = 0;
int s_skip_cache = -2;  // -2: nothing handed to the renderer yet
int s_offset_x = 0, s_offset_y = 0;
uint32_t s_window = 0;
int s_blend = 0;
int s_persp_pending = 0;

void sync_skip_parity() {
  if (!s_table->set_skip_field) return;
  int p = gpu_raster_skipped_row();
  if (p != s_skip_cache) {
    s_skip_cache = p;
    s_table->set_skip_field(p);
  }
}

// --- HD texture reports -----------------------------------------------------

void report_region(int x, int y, int w, int h) {
  if (s_table->hd_texture_note)
    s_table->hd_texture_note(0, x, y, w, h, 0, 0);
  else
    g_gpu_hd_textures->invalidate(x, y, w, h);
}

// The HD session's answers, asked again after each change it tells of.
uint32_t s_hd_seen = 0;
bool s_hd_active = false, s_hd_dumps = false;
[[gnu::noinline]] void ask_hd_session() {
  s_hd_seen = g_gpu_hd_textures_changes;
  s_hd_active = g_gpu_hd_textures->active() != 0;
  s_hd_dumps = g_gpu_hd_textures->dump_enabled() != 0;
}
inline void fresh_hd_answers() {
  if (g_gpu_hd_textures_changes != s_hd_seen) ask_hd_session();
}

// Whether draws are reported: asked before the box is made, since with no
// session active (the usual case) the box is never used.
bool reporting() {
  fresh_hd_answers();
  return s_hd_active;
}

// Inclusive bounding box of a draw, moved by the drawing offset and clipped
// to the renderer's drawing area.
[[gnu::noinline]] void report_draw_box(int x0, int y0, int x1, int y1) {
  x0 += s_offset_x; x1 += s_offset_x;
  y0 += s_offset_y; y1 += s_offset_y;
  int l = 0, t = 0, r = 0, b = 0;
  s_table->get_draw_area(&l, &t, &r, &b);
  if (x0 < l) x0 = l;
  if (y0 < t) y0 = t;
  if (x1 > r) x1 = r;
  if (y1 > b) y1 = b;
  if (x1 < x0 || y1 < y0) return;
  report_region(x0, y0, x1 - x0 + 1, y1 - y0 + 1);
}

void report_triangle(const GrTriangle& t) {
  if (!reporting()) return;
  int lx = t.x[0] < t.x[1] ? t.x[0] : t.x[1], hx = t.x[0] < t.x[1] ? t.x[1] : t.x[0];
  int ly = t.y[0] < t.y[1] ? t.y[0] : t.y[1], hy = t.y[0] < t.y[1] ? t.y[1] : t.y[0];
  if (t.x[2] < lx) lx = t.x[2];
  if (t.x[2] > hx) hx = t.x[2];
  if (t.y[2] < ly) ly = t.y[2];
  if (t.y[2] > hy) hy = t.y[2];
  report_draw_box(lx, ly, hx, hy);
}

void report_rect(int x, int y, int w, int h) {
  if (w < 1 || h < 1 || !reporting()) return;
  report_draw_box(x, y, x + w - 1, y + h - 1);
}

void report_line(int x0, int y0, int x1, int y1) {
  if (!reporting()) return;
  report_draw_box(x0 < x1 ? x0 : x1, y0 < y1 ? y0 : y1, x0 < x1 ? x1 : x0, y0 < y1 ? y1 : y0);
}

// An axis range as reported: the whole page row when it wraps, else mod 256.
void reduce_axis(int lo, int hi, int32_t* out_lo, int32_t* out_hi) {
  // Ends in different 256-texel blocks (a mirrored range may run below 0).
  if ((lo >> 8) != (hi >> 8)) {
    *out_lo = 0;
    *out_hi = 255;
  } else {
    *out_lo = lo & 255;
    *out_hi = hi & 255;
  }
}

bool observing() {
  if (s_kind == 1) return false;
  fresh_hd_answers();
  return s_hd_dumps;
}

void observe_rect(int page, int clut_x, int clut_y, int u0, int v0, int u1, int v1) {
  if (!observing()) return;
  if (s_kind == 2) s_table->vram_read(0, 0);
  int32_t rect[4];
  gr_rect_texel_range(u0, u1, &rect[0], &rect[2]);
  gr_rect_texel_range(v0, v1, &rect[1], &rect[3]);
  g_gpu_hd_textures->observe_draw(page, clut_x, clut_y, rect, s_window, s_blend);
}

void observe_triangle(const GrTriangle& t) {
  if (!observing()) return;
  if (s_kind == 2) s_table->vram_read(0, 0);
  int32_t rect[4];
  gr_triangle_texel_ranges(t.x[0], t.y[0], t.u[0], t.v[0], t.x[1], t.y[1], t.u[1], t.v[1], t.x[2],
                           t.y[2], t.u[2], t.v[2], s_persp_pending, rect);
  g_gpu_hd_textures->observe_draw(t.page, t.clut_x, t.clut_y, rect, s_window, s_blend);
}

// The renderer's answers that change only with its settings, asked once
// after each change rather than once a triangle.
std::atomic<uint32_t> s_answers_gen{1};
uint32_t s_answers_seen = 0;
int s_pgxp_wanted = 0;
int s_frame_gen = 0;

inline void fresh_answers() {
  const uint32_t gen = s_answers_gen.load(std::memory_order_acquire);
  if (gen == s_answers_seen) return;
  // Seen before asking, so a change made while asking is asked again.
  s_answers_seen = gen;
  s_pgxp_wanted = s_table->pgxp_render_wanted ? s_table->pgxp_render_wanted() : 0;
  s_frame_gen = s_table->frame_generation ? s_table->frame_generation() : 0;
}

void select_table(const GpuBackend* table, int kind) {
  s_table = table;
  s_kind = kind;
  gr_renderer_answers_changed();
}

const GpuBackend* opengl_table() { return s_renderers->opengl ? s_renderers->opengl() : nullptr; }
const GpuBackend* vulkan_table() { return s_renderers->vulkan ? s_renderers->vulkan() : nullptr; }

int sign(int64_t v) { return (v > 0) - (v < 0); }

}  // namespace

// --- Texel ranges of HD texture observation ---------------------------------------

void gr_rect_texel_range(int a, int b, int32_t* lo, int32_t* hi) {
  int l = b < a ? b + 1 : a, h = b < a ? a : b - 1;
  reduce_axis(l, h, lo, hi);
}

void gr_triangle_texel_ranges(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1,
                              int x2, int y2, int u2, int v2, int perspective, int32_t rect[4]) {
  int umin = u0, umax = u0, vmin = v0, vmax = v0;
  for (int u : {u1, u2}) {
    if (u < umin) umin = u;
    if (u > umax) umax = u;
  }
  for (int v : {v1, v2}) {
    if (v < vmin) vmin = v;
    if (v > vmax) vmax = v;
  }
  if (!perspective) {
    // The far texel is never sampled without perspective: shrink towards
    // the side the texture grows to. Only the gradients' signs matter.
    int64_t det = int64_t(x1 - x0) * (y2 - y0) - int64_t(x2 - x0) * (y1 - y0);
    int dudx = 0, dvdy = 0;
    if (det != 0) {
      int64_t nu = int64_t(u1 - u0) * (y2 - y0) - int64_t(u2 - u0) * (y1 - y0);
      int64_t nv = int64_t(x1 - x0) * (v2 - v0) - int64_t(x2 - x0) * (v1 - v0);
      dudx = sign(nu) * sign(det);
      dvdy = sign(nv) * sign(det);
    }
    if (umin != umax) {
      if (dudx > 0) --umax;
      else if (dudx < 0) ++umin;
    }
    if (vmin != vmax) {
      if (dvdy > 0) --vmax;
      else if (dvdy < 0) ++vmin;
    }
  }
  reduce_axis(umin, umax, &rect[0], &rect[2]);
  reduce_axis(vmin, vmax, &rect[1], &rect[3]);
}

// --- Selection ---------------------------------------------------------------

void gpu_renderers_set(const GpuRenderers* renderers) {
  const GpuBackend* old_software = s_renderers->software;
  s_renderers = renderers && renderers->software ? renderers : &kNoRenderers;
  if (s_table == old_software) {
    s_skip_cache = -2;
    select_table(s_renderers->software, 0);
  }
}

void gr_set_backend(int kind) {
  s_skip_cache = -2;
  if (kind == 2) {
    if (const GpuBackend* t = vulkan_table()) {
      select_table(t, 2);
      std::printf("kestrix: renderer = vulkan (%s)\n", t->name);
      return;
    }
    std::printf("kestrix: renderer = vulkan requested but unavailable — falling back to software\n");
  } else if (kind == 1) {
    if (const GpuBackend* t = opengl_table()) {
      select_table(t, 1);
      std::printf("kestrix: renderer = opengl (%s)\n", t->name);
      return;
    }
    std::printf("kestrix: renderer = opengl requested but unavailable — falling back to software\n");
  }
  select_table(s_renderers->software, 0);
}

int gr_backend() { return s_kind; }

void gr_refresh_backend() {
  s_skip_cache = -2;
  if (s_kind == 1) {
    // The render thread's start or stop switches between direct and recorded.
    if (const GpuBackend* t = opengl_table()) {
      s_table = t;
      gr_renderer_answers_changed();
    }
  }
}

void gr_init(uint16_t* vram) {
  s_skip_cache = -2;
  g_gpu_hd_textures->set_vram(vram);
  s_table->init(vram);
  s_offset_x = s_offset_y = 0;
  s_window = 0;
  s_persp_pending = 0;
  s_blend = 0;
}

const GpuBackend* gr_current_table() { return s_table; }

void gr_install_table_for_test(const GpuBackend* table, int kind) {
  s_skip_cache = -2;
  if (table)
    select_table(table, kind);
  else
    select_table(s_renderers->software, 0);
}

// --- Plain forwarding ----------------------------------------------------------

int gr_set_scale(int scale) { return s_table->set_scale(scale); }
int gr_scale() { return s_table->scale(); }
void gr_set_texture_filter(int filter) { s_table->set_texture_filter(filter); }
int gr_texture_filter() { return s_table->texture_filter(); }

void gr_set_semi_transparency(int enabled, int mode) {
  s_blend = enabled;
  s_table->set_semi_transparency(enabled, mode);
}

void gr_set_mask_bits(int set, int check) { s_table->set_mask_bits(set, check); }

void gr_set_texture_window(uint32_t window) {
  s_window = window;
  s_table->set_texture_window(window);
}

void gr_set_color_modulation(int r, int g, int b, int raw) {
  s_table->set_color_modulation(r, g, b, raw);
}

void gr_set_precise_triangle(int on, int x0, int y0, int x1, int y1, int x2, int y2) {
  if (s_table->set_precise_triangle) s_table->set_precise_triangle(on, x0, y0, x1, y1, x2, y2);
}

void gr_set_perspective_triangle(int on, float w0, float w1, float w2) {
  s_persp_pending = on && w0 > 0 && w1 > 0 && w2 > 0;
  if (s_table->set_perspective_triangle) s_table->set_perspective_triangle(on, w0, w1, w2);
}

void gr_set_dither(int on) {
  if (s_table->set_dither) s_table->set_dither(on);
}

void gr_set_depth_triangle(int on, float z0, float z1, float z2) {
  if (s_table->set_depth_triangle) s_table->set_depth_triangle(on, z0, z1, z2);
}

int gr_render_display(uint32_t* out, int pitch_bytes, int x, int y, int w, int h) {
  return s_table->render_display(out, pitch_bytes, x, y, w, h);
}

int gr_render_display_hires(uint32_t* out, int pitch_bytes, int x, int y, int w, int h) {
  return s_table->render_display_hires(out, pitch_bytes, x, y, w, h);
}

uint16_t gr_vram_read(int x, int y) { return s_table->vram_read(x, y); }

void gr_vram_transfer_out(int x, int y, int w, int h, uint16_t* dst) {
  s_table->vram_transfer_out(x, y, w, h, dst);
}

void gr_set_draw_area(int left, int top, int right, int bottom) {
  s_table->set_draw_area(left, top, right, bottom);
}

void gr_get_draw_area(int* left, int* top, int* right, int* bottom) {
  s_table->get_draw_area(left, top, right, bottom);
}

void gr_set_draw_offset(int x, int y) {
  s_offset_x = x;
  s_offset_y = y;
  s_table->set_draw_offset(x, y);
}

void gr_wide_configure(int width, int margin) {
  if (s_table->wide_configure) s_table->wide_configure(width, margin);
}

void gr_wide_set_view(int enabled, int shift, int pad_a, int pad_b) {
  if (s_table->wide_set_view) s_table->wide_set_view(enabled, shift, pad_a, pad_b);
}

void gr_wide_set_target(int display_x) {
  if (s_table->wide_set_target) s_table->wide_set_target(display_x);
}

void gr_wide_disable_target() {
  if (s_table->wide_disable_target) s_table->wide_disable_target();
}

void gr_wide_clear(int x, int y, int height, uint16_t colour) {
  if (s_table->wide_clear) s_table->wide_clear(x, y, height, colour);
}

void gr_wide_clear_margins(int x, int y, int rows, uint16_t colour, int flags) {
  if (s_table->wide_clear_margins) s_table->wide_clear_margins(x, y, rows, colour, flags);
}

int gr_render_wide_display(uint32_t* out, int pitch_bytes, int display_x, int y, int height) {
  if (!s_table->render_wide_display) return 0;
  return s_table->render_wide_display(out, pitch_bytes, display_x, y, height);
}

int gr_wide_dump_full(uint32_t* out, int capacity, int* width, int* height, int display_x) {
  if (!s_table->wide_dump_full) return 0;
  return s_table->wide_dump_full(out, capacity, width, height, display_x);
}

void gr_wide_feedback_rect(int src_key, int src_x, int src_y, int dst_x, int dst_y, int w, int h,
                           int r, int g, int b, int raw, int mode) {
  if (s_table->wide_feedback_rect)
    s_table->wide_feedback_rect(src_key, src_x, src_y, dst_x, dst_y, w, h, r, g, b, raw, mode);
}

void gr_display_mode_changed() {
  if (s_table->display_mode_changed) s_table->display_mode_changed();
}

int gr_wide_supported() { return s_table->render_wide_display != nullptr; }

// --- Fills, copies, pixels and uploads -------------------------------------------

void gr_fill_rect(int x, int y, int w, int h, uint16_t colour) {
  int p = gpu_raster_skipped_row();
  if (p < 0) {
    s_table->fill_rect(x, y, w, h, colour);
  } else {
    // Only the rows of the field being drawn; the other field is on screen.
    for (int i = ((y & 1) == p) ? 1 : 0; i < h; i += 2) s_table->fill_rect(x, (y + i) & 511, w, 1, colour);
  }
  if (g_gpu_hd_textures->active()) report_region(x, y, w, h);
}

void gr_copy_rect(int src_x, int src_y, int dst_x, int dst_y, int w, int h) {
  bool hd = g_gpu_hd_textures->active() != 0;
  bool note = s_table->hd_texture_note != nullptr;
  if (hd) {
    if (note) {
      s_table->hd_texture_note(3, dst_x, dst_y, w, h, src_x, src_y);
    } else {
      // Vulkan keeps VRAM on the device: a read brings the CPU copy up to date.
      if (s_kind == 2) s_table->vram_read(0, 0);
      g_gpu_hd_textures->begin_copy(src_x, src_y, dst_x, dst_y, w, h);
    }
  }
  s_table->copy_rect(src_x, src_y, dst_x, dst_y, w, h);
  if (hd) {
    if (note) {
      s_table->hd_texture_note(4, 0, 0, 0, 0, 0, 0);
    } else {
      if (s_kind == 2) s_table->vram_read(0, 0);
      g_gpu_hd_textures->end_copy(0);
    }
  }
}

void gr_vram_write(int x, int y, uint16_t pixel) {
  s_table->vram_write(x, y, pixel);
  if (g_gpu_hd_textures->active()) report_region(x, y, 1, 1);
}

static void report_upload(int x, int y, int w, int h, const uint16_t* pixels) {
  if (!g_gpu_hd_textures->active()) return;
  if (s_table->hd_texture_note)
    s_table->hd_texture_note(1, x, y, w, h, 0, 0);
  else
    g_gpu_hd_textures->track_upload(x, y, w, h, pixels);
}

void gr_vram_transfer_in(int x, int y, int w, int h, const uint16_t* src) {
  s_table->vram_transfer_in(x, y, w, h, src);
  report_upload(x, y, w, h, src);
}

void gr_vram_upload_begin(int x, int y, int w, int h) {
  if (s_table->vram_upload_open) s_table->vram_upload_open(1);
  if (!g_gpu_hd_textures->active()) return;
  if (s_table->hd_texture_note)
    s_table->hd_texture_note(2, x, y, w, h, 0, 0);
  else
    g_gpu_hd_textures->begin_upload(x, y, w, h);
}

void gr_vram_upload_commit(int x, int y, int w, int h, const uint16_t* pixels) {
  s_table->vram_transfer_in(x, y, w, h, pixels);
  report_upload(x, y, w, h, pixels);
  if (s_table->vram_upload_open) s_table->vram_upload_open(0);
}

void gr_vram_upload_set_open(int open) {
  if (s_table->vram_upload_open) s_table->vram_upload_open(open != 0);
}

// --- Draws ---------------------------------------------------------------------------

void gr_draw_flat_triangle(const GrTriangle& t) {
  sync_skip_parity();
  s_table->draw_flat_triangle(t.x[0], t.y[0], t.x[1], t.y[1], t.x[2], t.y[2], t.colour);
  s_persp_pending = 0;
  report_triangle(t);
}

void gr_draw_gouraud_triangle(const GrTriangle& t) {
  sync_skip_parity();
  s_table->draw_gouraud_triangle(t.x[0], t.y[0], t.c[0], t.x[1], t.y[1], t.c[1], t.x[2], t.y[2],
                                 t.c[2]);
  s_persp_pending = 0;
  report_triangle(t);
}

void gr_draw_textured_triangle(const GrTriangle& t) {
  sync_skip_parity();
  observe_triangle(t);
  s_table->draw_textured_triangle(t.x[0], t.y[0], t.u[0], t.v[0], t.x[1], t.y[1], t.u[1], t.v[1],
                                  t.x[2], t.y[2], t.u[2], t.v[2], t.clut_x, t.clut_y, t.page);
  s_persp_pending = 0;
  report_triangle(t);
}

void gr_draw_shaded_textured_triangle(const GrTriangle& t) {
  sync_skip_parity();
  observe_triangle(t);
  s_table->draw_shaded_textured_triangle(t.x[0], t.y[0], t.u[0], t.v[0], t.c[0], t.x[1], t.y[1],
                                         t.u[1], t.v[1], t.c[1], t.x[2], t.y[2], t.u[2], t.v[2],
                                         t.c[2], t.clut_x, t.clut_y, t.page, t.raw);
  s_persp_pending = 0;
  report_triangle(t);
}

namespace {

// True when a draw needs nothing around it: no skip field to send, the kept
// HD answers are current (they do not change during a draw, see
// GpuHdTextures) and want neither reports nor dumps. The draw is then the
// router's tail call and keeps nothing across it.
bool bare_draw() {
  return !s_table->set_skip_field && g_gpu_hd_textures_changes == s_hd_seen && !s_hd_active &&
         !s_hd_dumps;
}

[[gnu::noinline]] void watched_flat_rect(int x, int y, int w, int h, uint16_t colour) {
  sync_skip_parity();
  s_table->draw_flat_rect(x, y, w, h, colour);
  report_rect(x, y, w, h);
}

[[gnu::noinline]] void watched_textured_rect(int x, int y, int w, int h, int u, int v, int clut_x,
                                             int clut_y, uint16_t page) {
  sync_skip_parity();
  observe_rect(page, clut_x, clut_y, u, v, u + w, v + h);
  s_table->draw_textured_rect(x, y, w, h, u, v, clut_x, clut_y, page);
  report_rect(x, y, w, h);
}

[[gnu::noinline]] void watched_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0,
                                                    int u1, int v1, uint64_t packed) {
  sync_skip_parity();
  observe_rect(int((packed >> 32) & 0xFFFF), int(packed & 0xFFFF), int((packed >> 16) & 0xFFFF),
               u0, v0, u1, v1);
  s_table->draw_textured_rect_scaled(x, y, w, h, u0, v0, u1, v1, packed);
  report_rect(x, y, w, h);
}

}  // namespace

void gr_draw_flat_rect(int x, int y, int w, int h, uint16_t colour) {
  if (bare_draw()) return s_table->draw_flat_rect(x, y, w, h, colour);
  watched_flat_rect(x, y, w, h, colour);
}

void gr_draw_textured_rect(int x, int y, int w, int h, int u, int v, int clut_x, int clut_y,
                           uint16_t page) {
  if (bare_draw()) return s_table->draw_textured_rect(x, y, w, h, u, v, clut_x, clut_y, page);
  watched_textured_rect(x, y, w, h, u, v, clut_x, clut_y, page);
}

void gr_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1,
                                  uint64_t packed) {
  if (bare_draw()) return s_table->draw_textured_rect_scaled(x, y, w, h, u0, v0, u1, v1, packed);
  watched_textured_rect_scaled(x, y, w, h, u0, v0, u1, v1, packed);
}

void gr_draw_line(int x0, int y0, int x1, int y1, uint16_t colour) {
  sync_skip_parity();
  s_table->draw_line(x0, y0, x1, y1, colour);
  report_line(x0, y0, x1, y1);
}

void gr_draw_shaded_line(int x0, int y0, uint32_t c0, int x1, int y1, uint32_t c1) {
  sync_skip_parity();
  s_table->draw_shaded_line(x0, y0, c0, x1, y1, c1);
  report_line(x0, y0, x1, y1);
}

// --- Reference-service drawing -------------------------------------------------------

// The polygon's vertices 0-2, or 1-3 for the second half of a quad, which
// reads the page the first half set and does not reload the CLUT.
int gr_draw_source_triangle(const uint32_t* words, int second, const SourceGpuRasterState* raster) {
  if (s_kind != 0 || s_table->scale() != 1) return 0;
  const uint32_t w0 = words[0];
  const int gouraud = int((w0 >> 28) & 1), textured = int((w0 >> 26) & 1);
  const int stride = 1 + gouraud + textured;
  int x[3], y[3];
  uint32_t c[3];
  SourceTextureInfo tex{};
  for (int k = 0; k < 3; ++k) {
    const int j = k + (second ? 1 : 0);
    const uint32_t v = words[1 + j * stride];
    x[k] = gpu_sext11(v) + raster->offset_x;
    y[k] = gpu_sext11(v >> 16) + raster->offset_y;
    c[k] = (gouraud && j > 0 ? words[j * stride] : w0) & 0xFFFFFFu;
    if (textured) tex.uv[k] = uint16_t(words[2 + j * stride]);
  }
  tex.texture_window = raster->texture_window;
  tex.page = uint16_t(raster->texpage & 0x1FF);
  tex.clut = uint16_t(words[2] >> 16);
  tex.raw = int((w0 >> 24) & 1);
  tex.clut_load = second ? 0 : 1;
  // The texture part of the cost is the reference service's to take.
  uint32_t cost = 0;
  const GpuBackend* sw = s_renderers->software;
  if (!sw->draw_source_triangle) return 0;
  return sw->draw_source_triangle(x[0], y[0], x[1], y[1], x[2], y[2], c[0], c[1], c[2], gouraud,
                                 int((raster->texpage >> 9) & 1), raster->skip_active,
                                 int(raster->skip_parity), textured ? &tex : nullptr, &cost);
}

int gr_draw_source_block(const SourceGpuBlock* block, uint32_t* cycles_out) {
  if (cycles_out) *cycles_out = 0;
  if (s_kind != 0 || s_table->scale() != 1) return 0;
  const SourceGpuRasterState& r = block->raster;
  SourceBlockRequest rq{};
  rq.words = block->words;
  rq.draw_mode = r.texpage;
  rq.texture_window = r.texture_window;
  rq.x = block->x;
  rq.y = block->y;
  rq.skip_active = r.skip_active;
  rq.skipped_parity = int(r.skip_parity);
  rq.draw_left = r.clip_x1;
  rq.draw_top = r.clip_y1;
  rq.draw_right = r.clip_x2;
  rq.draw_bottom = r.clip_y2;
  const GpuBackend* sw = s_renderers->software;
  return sw->draw_source_block ? sw->draw_source_block(&rq, cycles_out) : 0;
}

void gr_source_texture_control(int op, uint32_t arg) {
  const GpuBackend* sw = s_renderers->software;
  if (sw->source_texture_control) sw->source_texture_control(op, arg);
}

int gr_perspective_triangle_count() {
  const GpuBackend* sw = s_renderers->software;
  return sw->perspective_triangle_count ? sw->perspective_triangle_count() : 0;
}

uint32_t gr_source_texture_snapshot_bytes() {
  const GpuBackend* sw = s_renderers->software;
  return sw->source_texture_snapshot_bytes ? sw->source_texture_snapshot_bytes() : 0;
}

int gr_source_texture_snapshot_write(PstWriter* w) {
  const GpuBackend* sw = s_renderers->software;
  return sw->source_texture_snapshot_write ? sw->source_texture_snapshot_write(w) : 0;
}

int gr_source_texture_snapshot_read(const uint8_t* buf, uint32_t size, int apply) {
  const GpuBackend* sw = s_renderers->software;
  return sw->source_texture_snapshot_read ? sw->source_texture_snapshot_read(buf, size, apply) : 0;
}

// --- Questions to the renderer in use ------------------------------------------------

int gr_texture_banks_supported() {
  return s_table->texture_banks_supported ? s_table->texture_banks_supported() : 0;
}

int gr_select_texture_bank(int bank) {
  return s_table->select_texture_bank ? s_table->select_texture_bank(bank) : 0;
}

int gr_select_texture_bank_live_clut(uint32_t bank) {
  return s_table->select_texture_bank_live_clut ? s_table->select_texture_bank_live_clut(bank) : 0;
}

void gr_note_wide_triangle_recovery(int oversize) {
  if (s_table->note_wide_triangle_recovery) s_table->note_wide_triangle_recovery(oversize);
}

void gr_renderer_answers_changed() { s_answers_gen.fetch_add(1, std::memory_order_release); }

int gr_frame_generation() {
  fresh_answers();
  return s_frame_gen;
}

void gr_fg_source(const int have[3], const uint32_t words[3][5], const int32_t xs[3],
                  const int32_t ys[3]) {
  if (s_table->fg_source) s_table->fg_source(have, words, xs, ys);
}

int gr_pgxp_render_wanted() {
  fresh_answers();
  return s_pgxp_wanted;
}

int gr_projective_supported() {
  return s_table->projective_supported ? s_table->projective_supported() : 0;
}

void gr_draw_projected_triangle(const double vertices[3][8], int page, int clut_x, int clut_y,
                                int raw, int blend, int perspective) {
  if (s_table->draw_projected_triangle)
    s_table->draw_projected_triangle(vertices, page, clut_x, clut_y, raw, blend, perspective);
}
