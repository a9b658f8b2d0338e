// Primitive preparation: vertex decode, size rejection, the drawing-area
// test, precise vertices and perspective weights handed to the router, the
// projected draw of textured polygons, and the reference-mode triangle.
#include <cstring>

#include "core/core_services.h"
#include "core/mod_arena.h"
#include "exec/abi/cpu_state.h"
#include "gpu/gpu.h"
#include "gpu/gpu_draw.h"
#include "gpu/gpu_router.h"
#include "gpu/gpu_state.h"
#include "gpu/gpu_ws.h"
#include "gpu/gte_enhance.h"
#include "exec/pgxp.h"
#include "gpu/source_gpu.h"
#include "core/frame_counter.h"
#include "gpu/mod_counters.h"

namespace {

constexpr uint32_t kUnknownSource = 0xFFFFFFFFu;

bool source_known() { return g_gpu.gp0_cmd_source_addr != kUnknownSource; }

bool nw_unpresented() { return gpu_ws_mode() == 2 && !gpu_ws_present_native_43(); }

bool nw_proj_corr() { return gpu_ws_native_wide_projection_correction(nullptr) != 0; }

int stride_of(uint32_t w0) { return 1 + int((w0 >> 26) & 1) + int((w0 >> 28) & 1); }

// Precise X of a vertex clamped at the 11-bit edge, when the record shows it
// lies beyond the clamp. Same record checks as the rejection rescue.
bool precise_x_record(uint32_t addr, uint32_t word, int32_t raw_y, int32_t* px) {
  GtePrecisionRecord rec{};
  uint32_t z = 0;
  int32_t x = 0;
  if (!gte_precision_load_word(addr, word, &x, &rec, &z) || z == 0) return false;
  if (rec.int_y != raw_y) return false;
  if (x < -0x0FFFFFFF || x > 0x0FFFFFFE) return false;
  *px = x;
  return true;
}

}  // namespace

int gpu_host_bg_packet(uint32_t* marker) {
  uint32_t base = 0, size = 0;
  if (!gpu_ws_bg_arena(&base, &size)) return 0;
  uint64_t a = g_gpu.gp0_cmd_source_addr & 0x1FFFFFFFu;
  uint64_t b = base;
  if (a < b + 4 || size < 32 || a == 4) return 0;
  uint64_t rel = a - b - 4;
  if (rel % 32 != 0 || rel > uint64_t(size) - 32) return 0;
  uint32_t m = psx_read_word(uint32_t(a + 24));
  uint32_t tag = m & 0x7FFFFFFFu;
  if (tag != 0x54564247u && tag != 0x54564248u) return 0;
  if (marker) *marker = m;
  return 1;
}

// gpu_vertex_x_wide needs an arena or the native-wide mode (nw_unpresented);
// with neither it is false for every packet.
bool gpu_vertex_x_always_narrow() { return !gpu_ws_bg_arena(nullptr, nullptr) && gpu_ws_mode() != 2; }

bool gpu_vertex_x_wide() {
  // The arena test first, inline: without an arena no packet is a host one.
  if (gpu_ws_bg_arena(nullptr, nullptr) && gpu_host_bg_packet(nullptr)) return true;
  return nw_unpresented() && ws_tagged_world_primitive();
}

int gpu_oversized_triangle_rejected(int a, int b) {
  const int idx[3] = {a, 1, b};
  // Native-wide rescue: every vertex must have a precise record that agrees
  // with what the GTE clamped.
  if (!nw_proj_corr() || !nw_unpresented() || ws_nw_configured_offset() < 1 ||
      gr_backend() != 1 || !source_known())
    return 1;
  const GpuState& s = g_gpu;
  int stride = stride_of(s.gp0_cmd_buf[0]);
  for (int k = 0; k < 3; ++k) {
    int index = idx[k] * stride + 1;
    if (index >= 16) return 1;
    uint32_t word = s.gp0_cmd_buf[index];
    int32_t raw_x, raw_y;
    parse_vertex(word, &raw_x, &raw_y);
    if (raw_y == 1023 || raw_y == -1024) return 1;
    int32_t px;
    if (!precise_x_record(s.gp0_cmd_source_addr + 4u * uint32_t(index), word, raw_y, &px))
      return 1;
    if (!gpu_precise_x_consistent(raw_x, px)) return 1;
  }
  return 0;
}

int gpu_precise_x_consistent(int32_t raw_x, int32_t precise_x) {
  const int32_t whole = precise_x >> 16;
  if (raw_x == 1023) return whole >= 1023;
  if (raw_x == -1024) return whole <= -1024;
  return whole == raw_x;
}

int gpu_perspective_weights(const float depth[3], float w[3]) {
  float inv[3];
  for (int i = 0; i < 3; ++i) inv[i] = 1.0f / depth[i];
  float m = inv[0] > inv[1] ? inv[0] : inv[1];
  m = inv[2] > m ? inv[2] : m;
  if (!(m > 0)) return 0;
  for (int i = 0; i < 3; ++i) w[i] = inv[i] / m;
  return 1;
}

int draw_area_targets_picture() {
  const GpuState& s = g_gpu;
  int base = 0, vw = 0;
  int left = int(s.draw_area_left), right = int(s.draw_area_right);
  int top = int(s.draw_area_top), bottom = int(s.draw_area_bottom);
  if (ws_local_viewport_layout(&base, &vw, nullptr, nullptr) && vw > 0 && right >= base &&
      left < base + vw && bottom >= top)
    return 1;
  GpuDisplayInfo d;
  gpu_get_display_info(&d);
  if (!d.depth24 && !d.disabled && d.width > 0 && d.height > 0 && right >= d.display_x &&
      left < d.display_x + d.width && bottom >= d.display_y && top < d.display_y + d.height)
    return 1;
  for (uint32_t i = 0; i < g_gpu_display_x_count && i < 4; ++i)
    if (g_gpu_display_x_history[i] == s.draw_area_left) return 1;
  return 0;
}

int draw_area_wide_x_margin() {
  if (!nw_unpresented()) return 0;
  int m = ws_nw_configured_offset();
  if (m <= 0) return 0;
  return draw_area_targets_picture() ? m : 0;
}

void draw_area_x_bounds(int* left_out, int* right_out) {
  const GpuState& s = g_gpu;
  int left = int(s.draw_area_left), right = int(s.draw_area_right);
  int m = draw_area_wide_x_margin();
  if (m > 0) {
    int32_t view[5];
    ws_view_packet(view);
    const int shift = view[2];
    int wl = left - m - (shift > 0 ? shift : 0);
    int base = 0, vw = 0, width;
    if (ws_local_viewport_layout(&base, &vw, nullptr, nullptr) && vw > 0) {
      width = vw;
    } else {
      GpuDisplayInfo d;
      gpu_get_display_info(&d);
      width = d.width ? d.width : 320;
    }
    int wr = int(s.draw_area_left) + m + width - 1 - (shift < 0 ? shift : 0);
    left = wl < left ? wl : left;
    right = wr > right ? wr : right;
  }
  *left_out = left;
  *right_out = right;
}

int draw_area_out_bbox(const int32_t* xs, const int32_t* ys, int n) {
  int32_t lx = xs[0], hx = xs[0], ly = ys[0], hy = ys[0];
  for (int i = 1; i < n; ++i) {
    lx = xs[i] < lx ? xs[i] : lx;
    hx = xs[i] > hx ? xs[i] : hx;
    ly = ys[i] < ly ? ys[i] : ly;
    hy = ys[i] > hy ? ys[i] : hy;
  }
  int left, right;
  draw_area_x_bounds_fast(&left, &right);
  const GpuState& s = g_gpu;
  return hx < left || hy < int32_t(s.draw_area_top) || lx > right ||
         ly > int32_t(s.draw_area_bottom);
}

// --- Precise vertices -----------------------------------------------------------------

namespace {

// Frame-generation candidates of the three vertices, resolved against each
// other and handed to the OpenGL renderer.
void forward_fg_source(const int idx[3], const int32_t* xs, const int32_t* ys) {
  const GpuState& s = g_gpu;
  uint32_t cand[3][2][6];
  int count[3];
  for (int i = 0; i < 3; ++i) {
    count[i] = gte_fg_source_lookup(s.gp0_cmd_buf[idx[i]], cand[i]);
    if (count[i] < 0 || count[i] > 2) count[i] = 0;
  }
  int have[3] = {0, 0, 0};
  uint32_t out[3][5] = {};
  for (int i = 0; i < 3; ++i) {
    const uint32_t* pick = nullptr;
    if (count[i] == 1) {
      pick = cand[i][0];
    } else if (count[i] == 2) {
      // Prefer the candidate sharing its second word with a resolved neighbour.
      for (int j = 0; j < 3 && !pick; ++j) {
        if (j == i || count[j] != 1) continue;
        for (int c = 0; c < 2; ++c)
          if (cand[i][c][1] == cand[j][0][1]) {
            pick = cand[i][c];
            break;
          }
      }
      // Otherwise the one whose fifth word is nearer a resolved neighbour's.
      for (int j = 0; j < 3 && !pick; ++j) {
        if (j == i || count[j] != 1) continue;
        int64_t ref = int32_t(cand[j][0][4]);
        int64_t d0 = int64_t(int32_t(cand[i][0][4])) - ref;
        int64_t d1 = int64_t(int32_t(cand[i][1][4])) - ref;
        d0 = d0 < 0 ? -d0 : d0;
        d1 = d1 < 0 ? -d1 : d1;
        pick = d1 < d0 ? cand[i][1] : cand[i][0];
      }
    }
    if (pick) {
      have[i] = 1;
      out[i][0] = pick[0];
      out[i][1] = pick[2];
      out[i][2] = pick[3];
      out[i][3] = pick[4];
      out[i][4] = pick[5];
    }
  }
  gr_fg_source(have, out, xs, ys);
}

// What an OpenGL triangle also hands over: whether it was rescued from
// oversize, and its frame-generation source.
[[gnu::noinline]] void note_gl_triangle(const int idx[3], const int32_t* xs, const int32_t* ys, bool corr) {
  const GpuState& s = g_gpu;
  int oversize = 0;
  if (corr && nw_unpresented()) {
    int32_t rx[3], ry[3];
    for (int i = 0; i < 3; ++i) parse_vertex(s.gp0_cmd_buf[idx[i]], &rx[i], &ry[i]);
    int32_t lx = rx[0], hx = rx[0], ly = ry[0], hy = ry[0];
    for (int i = 1; i < 3; ++i) {
      lx = rx[i] < lx ? rx[i] : lx;
      hx = rx[i] > hx ? rx[i] : hx;
      ly = ry[i] < ly ? ry[i] : ly;
      hy = ry[i] > hy ? ry[i] : hy;
    }
    oversize = (hx - lx > 1023 || hy - ly > 511) ? 1 : 0;
  }
  gr_note_wide_triangle_recovery(oversize);
  int fg = gr_frame_generation() ? 1 : 0;
  if (fg != (gte_fg_source_enabled() ? 1 : 0)) gte_fg_source_set(fg);
  if (gte_fg_source_enabled()) forward_fg_source(idx, xs, ys);
}

// The precise vertices and depths of a triangle, with geometry or
// projection correction on.
[[gnu::noinline]] void hand_precise_vertices(const int idx[3], const int32_t* xs, const int32_t* ys, bool geom,
                                             bool corr, bool depth_wanted) {
  const GpuState& s = g_gpu;
  const bool known = source_known();
  const bool rescue = corr && nw_unpresented() && ws_nw_configured_offset() >= 1;
  int32_t fx[3], fy[3];
  float depth[3];
  int resolved[3] = {0, 0, 0};
  int32_t raw_x[3], raw_y[3];
  bool any_precise = false;
  int resolved_count = 0;
  for (int i = 0; i < 3; ++i) {
    uint32_t word = s.gp0_cmd_buf[idx[i]];
    parse_vertex(word, &raw_x[i], &raw_y[i]);
    uint32_t addr = known ? s.gp0_cmd_source_addr + 4u * uint32_t(idx[i]) : kUnknownSource;
    int32_t px = int32_t(uint32_t(raw_x[i]) << 16), py = int32_t(uint32_t(raw_y[i]) << 16);
    uint32_t z = 0;
    if (geom && pgxp_get_precise_vertex(addr, word, raw_x[i], raw_y[i], &px, &py, &z)) {
      resolved[i] = 1;
      ++resolved_count;
      any_precise = true;
    }
    depth[i] = float(z);
    if (z == 0xFFFF) {
      float u = pgxp_get_unclamped_depth(addr, word);
      if (u > 0) depth[i] = u;
    }
    if (rescue && known && (raw_x[i] == 1023 || raw_x[i] == -1024)) {
      int32_t wx;
      if (precise_x_record(addr, word, raw_y[i], &wx) &&
          (raw_x[i] == -1024 ? wx < -1024 * 65536 : wx >= 1024 * 65536)) {
        px = wx;
        any_precise = true;
        ++g_gpu_nw_proj_corr_count;
      }
    }
    fx[i] = int32_t(uint32_t(px) + (uint32_t(xs[i] - raw_x[i]) << 16));
    fy[i] = int32_t(uint32_t(py) + (uint32_t(ys[i] - raw_y[i]) << 16));
  }
  if (geom) {
    pgxp_note_triangle(resolved_count);
    PgxpTriangleDetail d{};
    for (int i = 0; i < 3; ++i) {
      d.resolved |= uint8_t(resolved[i] ? 1u << i : 0u);
      d.index[i] = uint8_t(idx[i]);
      d.word[i] = s.gp0_cmd_buf[idx[i]];
      d.x[i] = fx[i];
      d.y[i] = fy[i];
      d.depth[i] = depth[i];
    }
    d.frame = uint32_t(s_frame_count);
    d.source = s.gp0_cmd_source_addr;
    d.opcode = uint8_t(s.gp0_cmd_buf[0] >> 24);
    pgxp_note_triangle_detail(&d);
  }
  const bool use_depth = depth_wanted && depth[0] != 0 && depth[1] != 0 && depth[2] != 0;
  if (any_precise || use_depth) {
    gr_set_precise_triangle(1, fx[0], fy[0], fx[1], fy[1], fx[2], fy[2]);
    if (use_depth) gr_set_depth_triangle(1, depth[0], depth[1], depth[2]);
  } else {
    gr_set_precise_triangle(0, 0, 0, 0, 0, 0, 0);
  }
}

// Turns perspective off, which only prepare_texture_triangle turns on, and
// depth when the renderer draws it; returns whether it does.
bool clear_perspective_and_depth() {
  gr_set_perspective_triangle(0, 0, 0, 0);
  const bool depth_wanted = gr_pgxp_render_wanted() != 0;
  if (depth_wanted) gr_set_depth_triangle(0, 0, 0, 0);
  return depth_wanted;
}

// The precise part with the OpenGL renderer or a correction on.
void prepare_precise(int i0, int i1, int i2, const int32_t* xs, const int32_t* ys) {
  const int idx[3] = {i0, i1, i2};
  const bool corr = nw_proj_corr();
  if (gr_backend() == 1) note_gl_triangle(idx, xs, ys, corr);
  const bool depth_wanted = clear_perspective_and_depth();
  const bool geom = gte_geometry_correction_enabled() != 0;
  if (!geom && !corr) {
    gr_set_precise_triangle(0, 0, 0, 0, 0, 0, 0);
    return;
  }
  hand_precise_vertices(idx, xs, ys, geom, corr, depth_wanted);
}

void note_texture_uncorrected() {
  ++g_gpu_tc_stats[0];
  ++g_gpu_tc_stats[2];
}

void prepare_texture_triangle(int i0, int i1, int i2) {
  const GpuState& s = g_gpu;
  if (!gpu_texture_correction_enabled()) return note_texture_uncorrected();
  ++g_gpu_tc_stats[0];
  if (!source_known()) {
    ++g_gpu_tc_stats[3];
    return;
  }
  const int idx[3] = {i0, i1, i2};
  float depth[3];
  for (int i = 0; i < 3; ++i) {
    uint32_t word = s.gp0_cmd_buf[idx[i]];
    uint32_t key = psx_gpu_packet_key(s.gp0_cmd_source_addr + 4u * uint32_t(idx[i]));
    uint32_t z = 0;
    if (!gte_precision_load_word(key, word, nullptr, nullptr, &z) || z == 0) {
      ++g_gpu_tc_stats[4];
      return;
    }
    depth[i] = float(z);
    if (z == 0xFFFF) {
      float u = pgxp_get_unclamped_depth(key, word);
      if (u > 0) depth[i] = u;
    }
  }
  float w[3];
  if (gpu_perspective_weights(depth, w)) {
    ++g_gpu_tc_stats[1];
    gr_set_perspective_triangle(1, w[0], w[1], w[2]);
  } else {
    ++g_gpu_tc_stats[4];
  }
}

// Out of line: most triangles need neither part, and then cost no frame.
[[gnu::noinline]] void prepare_corrected(int i0, int i1, int i2, const int32_t* xs, const int32_t* ys,
                                         bool textured) {
  prepare_precise(i0, i1, i2, xs, ys);
  if (textured) prepare_texture_triangle(i0, i1, i2);
}

}  // namespace

// With the software renderer and no correction (the usual case) nothing
// needs the vertices after the first call, so none is kept across it. The
// renderer's calls here change none of the settings tested first.
void prepare_triangle(int i0, int i1, int i2, const int32_t* xs, const int32_t* ys, bool textured) {
  if (gr_backend() == 1 || nw_proj_corr() || gte_geometry_correction_enabled() ||
      (textured && gpu_texture_correction_enabled()))
    return prepare_corrected(i0, i1, i2, xs, ys, textured);
  clear_perspective_and_depth();
  gr_set_precise_triangle(0, 0, 0, 0, 0, 0, 0);
  if (textured) note_texture_uncorrected();
}

// --- Projected textured polygons ------------------------------------------------------

namespace {

// Out of line: its frame of vertices costs every textured polygon, and most
// never get past the tests before it.
[[gnu::noinline]] int projective_draw(bool vr) {
  GpuState& s = g_gpu;
  const uint32_t* w = s.gp0_cmd_buf;
  const uint32_t w0 = w[0];
  const bool gouraud = (w0 >> 28) & 1, quad = (w0 >> 27) & 1;
  const int n = quad ? 4 : 3;
  const int stride = gouraud ? 3 : 2;
  double v[4][8];
  bool draw = vr;
  for (int k = 0; k < n; ++k) {
    int xy = 1 + k * stride;
    float p[4];
    if (!pgxp_load_projection(s.gp0_cmd_source_addr + 4u * uint32_t(xy), w[xy], p)) {
      if (vr) {
        static const char* const kMiss[3] = {"vr.projective.miss0", "vr.projective.miss1",
                                              "vr.projective.miss2"};
        psx_mod_counter_add(kMiss[k < 2 ? k : 2], 1);
      }
      return 0;
    }
    uint32_t uv = w[xy + 1];
    uint32_t c = gouraud ? w[xy - 1] : w0;
    v[k][0] = p[0] + double(s.draw_offset_x) * p[2];
    v[k][1] = p[1] + double(s.draw_offset_y) * p[2];
    v[k][2] = p[2];
    v[k][3] = double(uv & 0xFF);
    v[k][4] = double((uv >> 8) & 0xFF);
    v[k][5] = double(c & 0xFF) / 255.0;
    v[k][6] = double((c >> 8) & 0xFF) / 255.0;
    v[k][7] = double((c >> 16) & 0xFF) / 255.0;
    int32_t rx = gpu_sext11(w[xy]), ry = gpu_sext11(w[xy] >> 16);
    if (p[2] < p[3] || rx == -1024 || rx == 1023 || ry == -1024 || ry == 1023) draw = true;
  }
  if (!draw) return 0;
  if (vr) psx_mod_counter_add("vr.projective.draw", 1);
  uint32_t page = (w[2 + stride] >> 16) & 0x1FF;
  apply_texpage(page);
  int clut_x = int((w[2] >> 12) & 0x3F0), clut_y = int((w[2] >> 22) & 0x1FF);
  int raw = int((w0 >> 24) & 1);
  int blend = ((w0 >> 25) & 1) ? int((page >> 5) & 3) : -1;
  int persp = (vr || gpu_texture_correction_enabled()) ? 1 : 0;
  double tri[3][8];
  std::memcpy(tri, v, sizeof tri);
  gr_draw_projected_triangle(tri, int(page), clut_x, clut_y, raw, blend, persp);
  if (quad) {
    std::memcpy(tri[0], v[2], sizeof tri[0]);
    std::memcpy(tri[1], v[1], sizeof tri[1]);
    std::memcpy(tri[2], v[3], sizeof tri[2]);
    gr_draw_projected_triangle(tri, int(page), clut_x, clut_y, raw, blend, persp);
  }
  return 1;
}

}  // namespace

int native_wide_projective_draw() {
  const bool gl_projective = gr_projective_supported();
  bool vr = false;
  if (gpu_render_projective_enabled() && gl_projective) {
    if (!source_known()) return 0;
    vr = true;
    psx_mod_counter_add("vr.projective.packet", 1);
  } else if (!(pgxp_projection_tracking() && nw_proj_corr() && nw_unpresented() &&
               ws_nw_configured_offset() >= 1 && gl_projective && source_known())) {
    return 0;
  }
  return projective_draw(vr);
}

// --- Reference-mode triangle --------------------------------------------------------------

void gpu_source_draw_triangle(const uint32_t* words, int second) {
  GpuState& s = g_gpu;
  SourceGpuServiceState service;
  source_gpu_runtime_copy(nullptr, &service);
  const SourceGpuRasterState raster = source_gpu_raster_state_of(service);
  uint32_t w0 = words[0];
  bool textured = (w0 >> 26) & 1;
  int stride = stride_of(w0);
  if (textured && !second) {
    uint32_t page = (words[2 + stride] >> 16) & 0xFFFF;
    gr_source_texture_control(5, page);
    apply_texpage(page);
  }
  gr_set_semi_transparency(int((w0 >> 25) & 1), int(s.semi_transparency));
  // The service charges the triangle's time itself (polygon_cost).
  if (!gr_draw_source_triangle(words, second, &raster))
    psx_fatal_halt(
        "Source GPU triangle requires native software rendering without geometry enhancement");
}

// --- X extent ------------------------------------------------------------------------------

void prim_sx_extent(uint32_t opcode, int32_t* min_x, int32_t* max_x) {
  const uint32_t* w = g_gpu.gp0_cmd_buf;
  uint32_t base = 0, size = 0;
  const bool wide = gpu_ws_bg_arena(&base, &size) && gpu_vertex_x_wide();
  auto decode = [&](uint32_t word) {
    return wide ? int32_t(int16_t(word & 0xFFFF)) : gpu_sext11(word);
  };
  opcode &= 0xFF;
  if (opcode >= 0x20 && opcode <= 0x3F) {
    uint32_t w0 = uint32_t(opcode) << 24;
    int n = (opcode & 0x08) ? 4 : 3;
    int stride = stride_of(w0);
    int32_t lo = decode(w[1]), hi = lo;
    for (int k = 1; k < n; ++k) {
      int32_t x = decode(w[1 + k * stride]);
      lo = x < lo ? x : lo;
      hi = x > hi ? x : hi;
    }
    *min_x = lo;
    *max_x = hi;
    return;
  }
  *min_x = *max_x = decode(w[1]);
}
