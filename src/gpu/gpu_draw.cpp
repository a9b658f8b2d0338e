// Drawing commands: polygons (20-3F), single lines (40-47, 50-57) and
// rectangles (60-7F). Each handler decodes its words, runs the preparation
// steps and the draw-time widescreen transforms, adds the drawing offset and
// calls the router.
#include <cstdlib>

#include "exec/abi/cpu_state.h"
#include "gpu/gpu.h"
#include "gpu/gpu_draw.h"
#include "gpu/gpu_router.h"
#include "gpu/gpu_state.h"
#include "gpu/gpu_ws.h"
#include "gpu/gpu_ws_policy.h"
#include "gpu/ws_tags.h"
#include "gpu/gte_enhance.h"
#include "exec/pgxp.h"
#include "core/frame_counter.h"
#include "gpu/mod_gpu_hooks.h"

// Every textured polygon sets the draw mode from its page, drawn or not.
void apply_texpage(uint32_t page) {
  GpuState& s = g_gpu;
  s.texpage_x = page & 0xF;
  s.texpage_y = (page >> 4) & 1;
  s.semi_transparency = (page >> 5) & 3;
  s.texpage_colors = (page >> 7) & 3;
  gpu_status_fields_changed();
}

namespace {

bool nw_unpresented() { return gpu_ws_mode() == 2 && !gpu_ws_present_native_43(); }

uint16_t current_page() {
  const GpuState& s = g_gpu;
  return uint16_t((s.texpage_x & 0xF) | (s.texpage_y & 1) << 4 | (s.semi_transparency & 3) << 5 |
                  (s.texpage_colors & 3) << 7);
}

// Far end of a textured rectangle's texel range along one side: a flipped
// side reads from its start texel downwards.
int texel_end(int start, int size, uint32_t flip) { return flip ? start - size : start + size; }

// The console starts an x-flipped row at the odd texel of the start's pair
// (u0 | 1, then down); a y-flipped column starts at v0 itself.
int flipped_u(int u, uint32_t flip_x) { return flip_x ? (u | 1) : u; }

uint64_t pack_clut_page(int clut_x, int clut_y, uint32_t page) {
  return uint64_t(uint16_t(clut_x)) | uint64_t(uint16_t(clut_y)) << 16 |
         uint64_t(uint16_t(page)) << 32;
}

int display_height_or(int fallback) {
  GpuDisplayInfo d;
  gpu_get_display_info(&d);
  return d.height ? d.height : fallback;
}

// Split-screen divider context: native-wide, local viewport active; gives the
// display centre and height.
bool divider_context(int* centre, int* height) {
  if (!nw_unpresented()) return false;
  int base = 0, vw = 0;
  if (!ws_local_viewport_layout(&base, &vw, nullptr, nullptr)) return false;
  GpuDisplayInfo d;
  gpu_get_display_info(&d);
  *centre = d.display_x + d.width / 2;
  *height = d.height;
  return true;
}

// Inline: every sprite asks, and the call cost as much as the test.
[[gnu::always_inline]] inline bool rect_in_area(int x, int y, int w, int h) {
  const GpuState& s = g_gpu;
  int left, right;
  draw_area_x_bounds_fast(&left, &right);
  return left < x + w && right >= x && int(s.draw_area_top) < y + h &&
         int(s.draw_area_bottom) >= y;
}

[[gnu::always_inline]] inline bool point_in_area(int x, int y) {
  const GpuState& s = g_gpu;
  int left, right;
  draw_area_x_bounds_fast(&left, &right);
  return left <= x && x <= right && int(s.draw_area_top) <= y && y <= int(s.draw_area_bottom);
}

void set_modulation(uint32_t w0) {
  gr_set_color_modulation(int(w0 & 0xFF), int((w0 >> 8) & 0xFF), int((w0 >> 16) & 0xFF),
                          int((w0 >> 24) & 1));
}

void set_semi(uint32_t w0) {
  gr_set_semi_transparency(int((w0 >> 25) & 1), int(g_gpu.semi_transparency));
}

// --- Polygons -----------------------------------------------------------------------------

struct Poly {
  uint32_t w0;
  bool gouraud, quad, textured;
  int stride;
  int32_t xs[4], ys[4];
  int u[4], v[4];
  uint32_t c[4];  // 24-bit colours
  int clut_x, clut_y;
  uint32_t page;
};

int xy_index(const Poly& p, int k) { return 1 + k * p.stride; }

void draw_triangle(const Poly& p, int a, int b, int c) {
  GrTriangle t;
  const int k[3] = {a, b, c};
  for (int i = 0; i < 3; ++i) {
    t.x[i] = p.xs[k[i]];
    t.y[i] = p.ys[k[i]];
  }
  if (p.textured) {
    for (int i = 0; i < 3; ++i) {
      t.u[i] = p.u[k[i]];
      t.v[i] = p.v[k[i]];
    }
    t.clut_x = uint16_t(p.clut_x);
    t.clut_y = uint16_t(p.clut_y);
    t.page = uint16_t(p.page);
  }
  if (p.gouraud)
    for (int i = 0; i < 3; ++i) t.c[i] = p.c[k[i]];
  if (p.textured && p.gouraud) {
    t.raw = int((p.w0 >> 24) & 1);
    gr_draw_shaded_textured_triangle(t);
  } else if (p.textured) {
    gr_draw_textured_triangle(t);
  } else if (p.gouraud) {
    gr_draw_gouraud_triangle(t);
  } else {
    t.colour = gpu_color15(p.w0);
    gr_draw_flat_triangle(t);
  }
}

void prepare_and_draw(const Poly& p, int a, int b, int c) {
  int32_t xs[3] = {p.xs[a], p.xs[b], p.xs[c]};
  int32_t ys[3] = {p.ys[a], p.ys[b], p.ys[c]};
  int i0 = xy_index(p, a), i1 = xy_index(p, b), i2 = xy_index(p, c);
  prepare_triangle(i0, i1, i2, xs, ys, p.textured);
  draw_triangle(p, a, b, c);
}

// The words of a polygon whose shading, texturing and vertex count are
// constants: its vertex loop then has no tests and a fixed stride.
template <bool Gouraud, bool Textured, int N>
void decode_poly_as(Poly& p) {
  const uint32_t* w = g_gpu.gp0_cmd_buf;
  p.w0 = w[0];
  p.gouraud = Gouraud;
  p.quad = N == 4;
  p.textured = Textured;
  constexpr int stride = 1 + Gouraud + Textured;
  p.stride = stride;
  const bool narrow = gpu_vertex_x_always_narrow();
  for (int k = 0; k < N; ++k) {
    const int xy = 1 + k * stride;
    parse_vertex(w[xy], &p.xs[k], &p.ys[k], narrow);
    p.c[k] = (Gouraud ? w[xy - 1] : p.w0) & 0xFFFFFF;
    if constexpr (Textured) {
      p.u[k] = int(w[xy + 1] & 0xFF);
      p.v[k] = int((w[xy + 1] >> 8) & 0xFF);
    }
  }
  if constexpr (Textured) {
    p.clut_x = int((w[2] >> 12) & 0x3F0);
    p.clut_y = int((w[2] >> 22) & 0x1FF);
    p.page = (w[2 + stride] >> 16) & 0x1FF;
    apply_texpage(p.page);
  }
  // Only textured polygons read their texels, CLUT and page.
}

void decode_poly(Poly& p) {
  const uint32_t w0 = g_gpu.gp0_cmd_buf[0];
  switch ((w0 >> 26) & 7) {  // textured, quad, Gouraud
    case 0: return decode_poly_as<false, false, 3>(p);
    case 1: return decode_poly_as<false, true, 3>(p);
    case 2: return decode_poly_as<false, false, 4>(p);
    case 3: return decode_poly_as<false, true, 4>(p);
    case 4: return decode_poly_as<true, false, 3>(p);
    case 5: return decode_poly_as<true, true, 3>(p);
    case 6: return decode_poly_as<true, false, 4>(p);
    default: return decode_poly_as<true, true, 4>(p);
  }
}

void add_offset(int32_t* xs, int32_t* ys, int n) {
  for (int i = 0; i < n; ++i) {
    xs[i] += g_gpu.draw_offset_x;
    ys[i] += g_gpu.draw_offset_y;
  }
}

uint32_t exec_triangle(Poly& p, uint32_t opcode) {
  GpuState& s = g_gpu;
  if (p.textured && native_wide_projective_draw()) return 0;
  decode_poly(p);
  if (gpu_triangle_rejected(p.xs, p.ys, 0, 2)) return 0;
  if (!ws_draw_rules_off()) {
    ws_auto_ui_transform_part(p.xs, p.ys, 3);
    ws_nw_hud_shift_vertices(p.xs, 3);
  }
  add_offset(p.xs, p.ys, 3);
  if (draw_area_out_bbox(p.xs, p.ys, 3)) return 0;
  int bank = 0;
  if (opcode >= 0x34 && opcode <= 0x37) {
    bank = g_gpu_mod_hooks->packet_bank(s.gp0_cmd_source_addr, s.gp0_cmd_buf, 9);
    if (bank && !(gr_select_texture_bank(bank))) return 0;
  }
  if (p.textured && !p.gouraud) set_modulation(p.w0);
  set_semi(p.w0);
  int i0 = xy_index(p, 0), i1 = xy_index(p, 1), i2 = xy_index(p, 2);
  prepare_triangle(i0, i1, i2, p.xs, p.ys, p.textured);
  if (bank) {
    float weights[3], pos[6];
    if (g_gpu_mod_hooks->packet_precision(s.gp0_cmd_source_addr, weights, pos)) {
      int32_t fx[3], fy[3];
      for (int i = 0; i < 3; ++i) {
        fx[i] = int32_t((double(pos[2 * i]) + s.draw_offset_x) * 65536.0);
        fy[i] = int32_t((double(pos[2 * i + 1]) + s.draw_offset_y) * 65536.0);
      }
      gr_set_precise_triangle(1, fx[0], fy[0], fx[1], fy[1], fx[2], fy[2]);
      gr_set_perspective_triangle(1, weights[0], weights[1], weights[2]);
    }
  }
  draw_triangle(p, 0, 1, 2);
  if (bank) gr_select_texture_bank(0);
  return 0;
}

bool sprite_order(const int32_t* xs, const int32_t* ys) {
  return ys[0] == ys[1] && ys[2] == ys[3] && xs[0] == xs[2] && xs[1] == xs[3];
}

void capture_shaded_quad(const Poly& p) {
  if (!g_gpu_quad_capture_armed) return;
  uint32_t n = g_gpu_quad_capture_count;
  if (n < 32) {
    uint32_t* r = g_gpu_quad_capture[n];
    for (int k = 0; k < 4; ++k) {
      r[k] = uint32_t(p.xs[k]);
      r[4 + k] = uint32_t(p.ys[k]);
      r[8 + k] = p.c[k];
    }
    g_gpu_quad_capture_count = n + 1;
  }
}

uint32_t exec_quad(Poly& p, uint32_t opcode) {
  GpuState& s = g_gpu;
  if (p.textured && native_wide_projective_draw()) return 0;
  decode_poly(p);
  const bool r1 = gpu_triangle_rejected(p.xs, p.ys, 0, 2) != 0;
  const bool r2 = gpu_triangle_rejected(p.xs, p.ys, 2, 3) != 0;
  if (r1 && r2) return 0;
  const uint16_t colour15 = gpu_color15(p.w0);
  const int semi = int((p.w0 >> 25) & 1);
  const uint32_t group = opcode & 0xFC;
  const bool ws = !ws_draw_rules_off();

  if (group == 0x28) {
    int centre = 0, height = 0;
    if (ws && (p.w0 & 0xFFFFFF) == 0 && !semi && sprite_order(p.xs, p.ys) && p.xs[0] < p.xs[1] &&
        divider_context(&centre, &height) && p.xs[0] + s.draw_offset_x >= centre - 1 &&
        p.xs[1] + s.draw_offset_x <= centre + 1 && p.ys[0] < 1 && p.ys[2] >= height) {
      gr_wide_disable_target();
      gr_set_semi_transparency(0, int(s.semi_transparency));
      gr_draw_flat_rect(p.xs[0] + s.draw_offset_x, p.ys[0] + s.draw_offset_y, p.xs[1] - p.xs[0],
                        p.ys[2] - p.ys[0], colour15);
      ws_nw_sync_target();
      return 0;
    }
    // Tagged masks and reveal edges keep their own geometry.
    bool own_geometry = false;
    if (!ws || !ws_nw_radial_mask_transform(p.xs, p.ys)) {
      own_geometry = ws && ws_nw_flat_quad_fills(p.xs, p.ys, colour15, semi) != 0;
      if (ws && !own_geometry) {
        ws_auto_ui_transform_quad(p.xs, p.ys);
        ws_screen_transform_quad(p.xs);
      }
      if (!own_geometry && sprite_order(p.xs, p.ys) && p.xs[0] < p.xs[1] && p.xs[0] < 1 &&
          p.ys[0] < 1 && p.xs[1] >= ws_disp_w() && p.ys[2] >= display_height_or(240)) {
        int x = p.xs[0], width = p.xs[1] - p.xs[0];
        ws_expand_fullscreen_rect(&x, p.ys[0], &width, p.ys[2] - p.ys[0]);
        gr_set_semi_transparency(semi, int(s.semi_transparency));
        gr_draw_flat_rect(x + s.draw_offset_x, p.ys[0] + s.draw_offset_y, width,
                          p.ys[2] - p.ys[0], colour15);
        return 0;
      }
    }
    if (ws && !own_geometry) {
      ws_nw_backdrop_stretch_quad(p.xs, p.ys);
      ws_nw_hud_shift_vertices(p.xs, 4);
    }
  } else if (!ws) {
    // None of the rules below changes a quad.
  } else if (group == 0x2C) {
    int anchor = 0;
    if (ws_tagged_anchor(&anchor))
      for (int k = 0; k < 4; ++k) p.xs[k] = ws_squash_around(p.xs[k], anchor);
    if (const int sides = ws_nw_reveal_edges(9)) {
      ws_nw_reveal_fills(sides, p.xs, p.ys, 1);
    } else {
      ws_auto_ui_transform_quad(p.xs, p.ys);
      ws_nw_backdrop_stretch_quad(p.xs, p.ys);
      ws_nw_hud_shift_vertices(p.xs, 4);
    }
  } else if (group == 0x38) {
    if (!ws_nw_radial_mask_transform(p.xs, p.ys)) {
      ws_screen_transform_quad(p.xs);
      ws_auto_ui_transform_quad(p.xs, p.ys);
      ws_nw_backdrop_stretch_quad(p.xs, p.ys);
      ws_nw_hud_shift_vertices(p.xs, 4);
    }
  } else {
    ws_screen_transform_quad(p.xs);
    ws_auto_ui_transform_quad(p.xs, p.ys);
    ws_nw_hud_shift_vertices(p.xs, 4);
  }

  add_offset(p.xs, p.ys, 4);
  if (draw_area_out_bbox(p.xs, p.ys, 4)) return 0;
  if (p.gouraud) capture_shaded_quad(p);
  if (p.textured && !p.gouraud) set_modulation(p.w0);
  set_semi(p.w0);

  if (group == 0x28 && semi && ws_axis_aligned_quad(p.xs, p.ys)) {
    int32_t lx = p.xs[0], hx = p.xs[0], ly = p.ys[0], hy = p.ys[0];
    for (int k = 1; k < 4; ++k) {
      lx = p.xs[k] < lx ? p.xs[k] : lx;
      hx = p.xs[k] > hx ? p.xs[k] : hx;
      ly = p.ys[k] < ly ? p.ys[k] : ly;
      hy = p.ys[k] > hy ? p.ys[k] : hy;
    }
    if (hx > lx && hy > ly) {
      // One rectangle blends the shared diagonal once.
      gr_draw_flat_rect(lx, ly, hx - lx, hy - ly, colour15);
      return 0;
    }
  }
  if (group == 0x2C && sprite_order(p.xs, p.ys) && p.v[0] == p.v[1] && p.v[2] == p.v[3] &&
      p.u[0] == p.u[2] && p.u[1] == p.u[3]) {
    bool as_rect = true;
    if ((gte_geometry_correction_enabled() || gpu_texture_correction_enabled()) &&
        s.gp0_cmd_source_addr != 0xFFFFFFFFu) {
      int precise = 0;
      for (int k = 0; k < 4; ++k) {
        int xy = xy_index(p, k);
        if (pgxp_probe_precise_vertex(s.gp0_cmd_source_addr + 4u * uint32_t(xy),
                                      s.gp0_cmd_buf[xy], p.xs[k], p.ys[k]) == 2)
          ++precise;
      }
      if (precise == 4) {
        pgxp_note_rect_bypass(1);
        as_rect = false;
      } else if (precise > 0) {
        pgxp_note_rect_bypass(0);
      }
    }
    if (as_rect) {
      int x = p.xs[0] < p.xs[1] ? p.xs[0] : p.xs[1];
      int y = p.ys[0] < p.ys[2] ? p.ys[0] : p.ys[2];
      int width = std::abs(p.xs[1] - p.xs[0]), height = std::abs(p.ys[2] - p.ys[0]);
      // Texture origin at the texcoord of the smaller edge.
      int u_from = p.xs[0] <= p.xs[1] ? p.u[0] : p.u[1];
      int u_to = p.xs[0] <= p.xs[1] ? p.u[1] : p.u[0];
      int v_from = p.ys[0] <= p.ys[2] ? p.v[0] : p.v[2];
      int v_to = p.ys[0] <= p.ys[2] ? p.v[2] : p.v[0];
      // The mapping is separable, so reading each pixel's texel rounded to
      // the nearest gives what the two triangles give on the console.
      if (width && height && u_to - u_from == width && v_to - v_from == height)
        gr_draw_textured_rect(x, y, width, height, u_from, v_from, p.clut_x, p.clut_y,
                              uint16_t(p.page));
      else
        gr_draw_textured_rect_scaled(x, y, width, height, u_from, v_from, u_to, v_to,
                                     pack_clut_page(p.clut_x, p.clut_y, p.page) |
                                         kRectTexelsNearest);
      return 0;
    }
  }
  if (!r1) prepare_and_draw(p, 0, 1, 2);
  if (!r2) prepare_and_draw(p, 2, 1, 3);
  return 0;
}

}  // namespace

uint32_t gp0_exec_polygon(uint32_t opcode) {
  Poly p;
  opcode &= 0xFF;
  uint32_t w0 = g_gpu.gp0_cmd_buf[0];
  p.w0 = w0;
  p.gouraud = (w0 >> 28) & 1;
  p.quad = (w0 >> 27) & 1;
  p.textured = (w0 >> 26) & 1;
  return p.quad ? exec_quad(p, opcode) : exec_triangle(p, opcode);
}

// --- Lines ----------------------------------------------------------------------------------

uint32_t gp0_exec_line(uint32_t) {
  const GpuState& s = g_gpu;
  const uint32_t* w = s.gp0_cmd_buf;
  const uint32_t w0 = w[0];
  const bool gouraud = (w0 >> 28) & 1;
  int32_t xs[2], ys[2];
  parse_vertex(w[1], &xs[0], &ys[0]);
  parse_vertex(gouraud ? w[3] : w[2], &xs[1], &ys[1]);
  if (std::abs(xs[1] - xs[0]) > 1023 || std::abs(ys[1] - ys[0]) > 511) return 0;
  const uint16_t c0 = gpu_color15(w0);
  const bool ws = !ws_draw_rules_off();
  if (ws && !gouraud) {
    int centre = 0, height = 0;
    int top = ys[0] < ys[1] ? ys[0] : ys[1], bottom = ys[0] < ys[1] ? ys[1] : ys[0];
    if ((w0 & 0xFFFFFF) == 0 && !((w0 >> 25) & 1) && xs[0] == xs[1] &&
        divider_context(&centre, &height) && centre - 1 <= xs[0] + s.draw_offset_x &&
        xs[0] + s.draw_offset_x <= centre && top < 1 && bottom + 1 >= height) {
      int ox = s.draw_offset_x, oy = s.draw_offset_y;
      gr_wide_disable_target();
      gr_set_semi_transparency(0, int(s.semi_transparency));
      gr_draw_line(xs[0] + ox, ys[0] + oy, xs[0] + ox, ys[1] + oy, c0);
      ws_nw_sync_target();
      return 0;
    }
  }
  if (ws) ws_nw_hud_shift_vertices(xs, 2);
  add_offset(xs, ys, 2);
  if (draw_area_out_bbox(xs, ys, 2)) return 0;
  set_semi(w0);
  if (gouraud)
    gr_draw_shaded_line(xs[0], ys[0], w0 & 0xFFFFFF, xs[1], ys[1], w[2] & 0xFFFFFF);
  else
    gr_draw_line(xs[0], ys[0], xs[1], ys[1], c0);
  return 0;
}

// --- Rectangles --------------------------------------------------------------------------------

namespace {

uint32_t exec_flat_rect_variable() {
  const GpuState& s = g_gpu;
  const uint32_t* w = s.gp0_cmd_buf;
  const uint32_t w0 = w[0];
  const uint16_t colour15 = gpu_color15(w0);
  int32_t x, y;
  parse_vertex(w[1], &x, &y);
  // Sizes beyond the limits are clamped here, not masked.
  int width = int(w[2] & 0xFFFF), height = int(w[2] >> 16);
  width = width > 1023 ? 1023 : width;
  height = height > 511 ? 511 : height;

  const bool ws = !ws_draw_rules_off();
  int centre = 0, disp_h = 0;
  if (ws && (w0 & 0xFFFFFF) == 0 && !((w0 >> 25) & 1) && divider_context(&centre, &disp_h) &&
      x + s.draw_offset_x >= centre - 1 && x + width + s.draw_offset_x <= centre + 1 && y < 1 &&
      width != 0 && y + height >= disp_h) {
    gr_wide_disable_target();
    gr_set_semi_transparency(0, int(s.semi_transparency));
    gr_draw_flat_rect(x + s.draw_offset_x, y + s.draw_offset_y, width, height, colour15);
    ws_nw_sync_target();
    return 0;
  }
  int xi = x, yi = y;
  if (ws) {
    ws_expand_fullscreen_rect(&xi, yi, &width, height);
    if (ws_squash_active() && width > 0) {
      const WsScreenTag* tag = ws_screen_tag();
      if (tag) {
        xi = ws_squash_around(xi, tag->anchor_x);
        width = ws_squash_width(width);
      } else {
        ws_auto_ui_transform_rect(&xi, &yi, &width, &height);
      }
    }
    xi += ws_nw_hud_shift(xi, width);
  }
  xi += s.draw_offset_x;
  yi += s.draw_offset_y;
  if (width > 0 && height > 0 && rect_in_area(xi, yi, width, height)) {
    set_semi(w0);
    gr_draw_flat_rect(xi, yi, width, height, colour15);
  }
  return 0;
}

uint32_t exec_flat_rect_fixed(int size) {
  const GpuState& s = g_gpu;
  const uint32_t w0 = s.gp0_cmd_buf[0];
  int32_t x, y;
  parse_vertex(s.gp0_cmd_buf[1], &x, &y);
  int xi = x, yi = y, h = size, w = size;
  if (!ws_draw_rules_off()) {
    w = ws_sprt_fixed_transform(&xi, &yi, size, &h);
    if (w == 0 || w == size) w = size;
    if (size == 1) w = h = 1;
    xi += ws_nw_hud_shift(xi, size);
  }
  xi += s.draw_offset_x;
  yi += s.draw_offset_y;
  if (size == 1 && !point_in_area(xi, yi)) return 0;
  if (size == 8 && !rect_in_area(xi, yi, w, h)) return 0;
  set_semi(w0);
  gr_draw_flat_rect(xi, yi, w, h, gpu_color15(w0));
  return 0;
}

// Position, texture coordinates and CLUT of a textured rectangle's words.
struct TexRectHead {
  int32_t x, y;
  int u, v, clut_x, clut_y;
};

TexRectHead decode_textured_rect_head(const uint32_t* w) {
  TexRectHead t{};
  parse_vertex(w[1], &t.x, &t.y);
  const uint32_t uvw = w[2];
  t.u = int(uvw & 0xFF);
  t.v = int((uvw >> 8) & 0xFF);
  t.clut_x = int((uvw >> 12) & 0x3F0);
  t.clut_y = int((uvw >> 22) & 0x1FF);
  return t;
}

uint32_t exec_textured_rect_fixed(int size) {
  const GpuState& s = g_gpu;
  const uint32_t* w = s.gp0_cmd_buf;
  const uint32_t w0 = w[0];
  const TexRectHead t = decode_textured_rect_head(w);
  const int32_t x = t.x, y = t.y;
  const int u = t.u, v = t.v, clut_x = t.clut_x, clut_y = t.clut_y;
  const uint16_t page = current_page();
  int xi = x, yi = y, dw = size, dh = size;
  uint32_t marker = 0;
  const bool host_bg = size == 16 && gpu_host_bg_packet(&marker);
  if (!host_bg && !ws_draw_rules_off()) {
    int r = ws_sprt_fixed_transform(&xi, &yi, size, &dh);
    dw = (r == 0 || r == size) ? size : r;
    if (size == 1) dw = dh = 1;
    xi += ws_nw_hud_shift(xi, size);
  }
  xi += s.draw_offset_x;
  yi += s.draw_offset_y;
  if (size != 1 && !rect_in_area(xi, yi, dw, dh)) return 0;
  bool banked = false;
  if (host_bg && (marker & 0x7FFFFFFFu) == 0x54564248u) {
    uint32_t word3 = psx_read_word((s.gp0_cmd_source_addr & 0x1FFFFFFFu) + 12u);
    if (word3 >= 0x10000u) {
      if (!(gr_select_texture_bank_live_clut(word3 >> 16)))
        return 0;
      banked = true;
    }
  }
  set_modulation(w0);
  set_semi(w0);
  if (host_bg && (marker & 0x80000000u))
    gr_draw_textured_rect_scaled(xi, yi, 16, 16, u + 15, v, u - 1, v + 16,
                                 pack_clut_page(clut_x, clut_y, page));
  else if (dw == size && dh == size && !s.rect_flip_x && !s.rect_flip_y)
    gr_draw_textured_rect(xi, yi, size, size, u, v, clut_x, clut_y, page);
  else
    gr_draw_textured_rect_scaled(xi, yi, dw, dh, flipped_u(u, s.rect_flip_x), v,
                                 texel_end(flipped_u(u, s.rect_flip_x), size, s.rect_flip_x),
                                 texel_end(v, size, s.rect_flip_y), pack_clut_page(clut_x, clut_y, page));
  if (banked) gr_select_texture_bank(0);
  return 0;
}

uint32_t exec_textured_rect_variable() {
  const GpuState& s = g_gpu;
  const uint32_t* w = s.gp0_cmd_buf;
  const uint32_t w0 = w[0];
  const TexRectHead t = decode_textured_rect_head(w);
  const int32_t x = t.x, y = t.y;
  const int u = t.u, v = t.v, clut_x = t.clut_x, clut_y = t.clut_y;
  const uint16_t page = current_page();
  const int width = int(w[3] & 0x3FF), height = int((w[3] >> 16) & 0x1FF);

  const bool ws = !ws_draw_rules_off();
  const uint32_t src = s.gp0_cmd_source_addr;
  if (ws && nw_unpresented() && height > 0 && (src & 3) == 0 &&
      (src & 0x1FFFFFFFu) < uint32_t(g_psx_ram_size) && src != 0xFFFFFFFFu &&
      ws_reveal_clear_tag_match(src, 4, uint32_t(s_frame_count)) && draw_area_targets_picture()) {
    int first = y + s.draw_offset_y;
    first = first > int(s.draw_area_top) ? first : int(s.draw_area_top);
    int end = y + s.draw_offset_y + height;
    end = end < int(s.draw_area_bottom) + 1 ? end : int(s.draw_area_bottom) + 1;
    if (end > first) gr_wide_clear_margins(int(s.draw_area_left), first, end - first, 0, 3);
  }
  const WsScreenTag* tag = ws ? ws_screen_tag() : nullptr;
  if (tag && tag->tile_width > 0 && width && height) {
    ws_tile_rect(tag, x, y, width, height, u, v, clut_x, clut_y, page);
    return 0;
  }
  int xi = x, yi = y, dw = width, dh = height;
  if (ws && ws_squash_active() && dw >= 1) {
    int anchor = 0;
    if (ws_tagged_anchor(&anchor)) {
      xi = ws_squash_around(xi, anchor);
      dw = ws_squash_width(dw);
    } else if (!ws_auto_ui_transform_rect(&xi, &yi, &dw, &dh) && ws_hud_sprite_squash()) {
      xi = ws_squash_around(xi, ws_hud_thirds_anchor(xi, dw));
      dw = ws_squash_width(dw);
    }
  }
  if (ws) xi += ws_nw_hud_shift(xi, dw);
  xi += s.draw_offset_x;
  yi += s.draw_offset_y;
  if (dw > 0 && dh > 0 && rect_in_area(xi, yi, dw, dh)) {
    set_modulation(w0);
    set_semi(w0);
    // At the texel width the rows stay one texel each, as many as are drawn.
    const int texel_rows = dw == width ? dh : height;
    if (dw == width && !s.rect_flip_x && !s.rect_flip_y)
      gr_draw_textured_rect(xi, yi, width, dh, u, v, clut_x, clut_y, page);
    else
      gr_draw_textured_rect_scaled(xi, yi, dw, dh, flipped_u(u, s.rect_flip_x), v,
                                   texel_end(flipped_u(u, s.rect_flip_x), width, s.rect_flip_x),
                                   texel_end(v, texel_rows, s.rect_flip_y), pack_clut_page(clut_x, clut_y, page));
  }
  if (!ws) return 0;
  ws_nw_rect_repeat_tags(xi, yi, dw, dh, u, v, clut_x, clut_y, page);
  ws_nw_rect_feedback_tags(xi, yi, dw, dh, u, v, w0 & 0xFFFFFF, int((w0 >> 24) & 1),
                           int((w0 >> 25) & 1));
  return 0;
}

}  // namespace

uint32_t gp0_exec_rect(uint32_t opcode) {
  opcode &= 0xFF;
  const bool textured = (opcode >> 2) & 1;
  static const int kSizes[4] = {0, 1, 8, 16};
  const int size = kSizes[(opcode >> 3) & 3];
  if (size == 0) return textured ? exec_textured_rect_variable() : exec_flat_rect_variable();
  return textured ? exec_textured_rect_fixed(size) : exec_flat_rect_fixed(size);
}
