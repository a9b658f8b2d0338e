// Least drawing commands until vertex preparation (precise vertices,
// widescreen) and the full primitive rules exist: each command is decoded and
// handed to the router as it stands.
#include "gpu/gpu_draw.h"

#include <initializer_list>

#include "gpu/gpu_router.h"
#include "gpu/gpu_state.h"

namespace {

struct Vertex {
  int x, y;
  int u, v;
  uint32_t colour;  // 24-bit
};

bool too_large(const Vertex& a, const Vertex& b, const Vertex& c) {
  int lx = a.x, hx = a.x, ly = a.y, hy = a.y;
  for (const Vertex* p : {&b, &c}) {
    if (p->x < lx) lx = p->x;
    if (p->x > hx) hx = p->x;
    if (p->y < ly) ly = p->y;
    if (p->y > hy) hy = p->y;
  }
  return hx - lx > 1023 || hy - ly > 511;
}

uint16_t c15(uint32_t c) { return gpu_color15(c); }

uint16_t current_page() {
  const GpuState& s = g_gpu;
  return uint16_t((s.texpage_x & 0xF) | (s.texpage_y & 1) << 4 | (s.semi_transparency & 3) << 5 |
                  (s.texpage_colors & 3) << 7);
}

}  // namespace

uint32_t gp0_exec_polygon(uint32_t) {
  const uint32_t* w = g_gpu.gp0_cmd_buf;
  uint32_t w0 = w[0];
  bool gouraud = (w0 >> 28) & 1, quad = (w0 >> 27) & 1, textured = (w0 >> 26) & 1;
  bool semi = (w0 >> 25) & 1, raw = (w0 >> 24) & 1;
  int n = quad ? 4 : 3;
  Vertex v[4];
  uint16_t clut_x = 0, clut_y = 0, page = current_page();
  int i = 1;
  for (int k = 0; k < n; ++k) {
    v[k].colour = (k == 0 || !gouraud) ? (w0 & 0xFFFFFF) : (w[i++] & 0xFFFFFF);
    uint32_t pos = w[i++];
    v[k].x = g_gpu.draw_offset_x + gpu_sext11(pos);
    v[k].y = g_gpu.draw_offset_y + gpu_sext11(pos >> 16);
    v[k].u = v[k].v = 0;
    if (textured) {
      uint32_t uv = w[i++];
      v[k].u = int(uv & 0xFF);
      v[k].v = int((uv >> 8) & 0xFF);
      if (k == 0) {
        clut_x = uint16_t(((uv >> 16) & 0x3F) * 16);
        clut_y = uint16_t((uv >> 22) & 0x1FF);
      } else if (k == 1) {
        page = uint16_t((uv >> 16) & 0x1FF);
      }
    }
  }
  int mode = textured ? int((page >> 5) & 3) : int(g_gpu.semi_transparency);
  gr_set_semi_transparency(semi, mode);
  if (textured)
    gr_set_color_modulation(int(w0 & 0xFF), int((w0 >> 8) & 0xFF), int((w0 >> 16) & 0xFF), raw);
  for (int t = 0; t < n - 2; ++t) {
    const Vertex& a = v[t];
    const Vertex& b = v[t + 1];
    const Vertex& c = v[t + 2];
    if (too_large(a, b, c)) continue;
    if (textured && gouraud && !raw)
      gr_draw_shaded_textured_triangle(a.x, a.y, a.u, a.v, a.colour, b.x, b.y, b.u, b.v, b.colour,
                                       c.x, c.y, c.u, c.v, c.colour, clut_x, clut_y, page, raw);
    else if (textured)
      gr_draw_textured_triangle(a.x, a.y, a.u, a.v, b.x, b.y, b.u, b.v, c.x, c.y, c.u, c.v, clut_x,
                                clut_y, page);
    else if (gouraud)
      gr_draw_gouraud_triangle(a.x, a.y, c15(a.colour), b.x, b.y, c15(b.colour), c.x, c.y,
                               c15(c.colour));
    else
      gr_draw_flat_triangle(a.x, a.y, b.x, b.y, c.x, c.y, c15(a.colour));
  }
  return 0;
}

uint32_t gp0_exec_line(uint32_t) {
  const uint32_t* w = g_gpu.gp0_cmd_buf;
  bool gouraud = (w[0] >> 28) & 1;
  uint32_t p0 = w[1], p1 = gouraud ? w[3] : w[2];
  int x0 = g_gpu.draw_offset_x + gpu_sext11(p0), y0 = g_gpu.draw_offset_y + gpu_sext11(p0 >> 16);
  int x1 = g_gpu.draw_offset_x + gpu_sext11(p1), y1 = g_gpu.draw_offset_y + gpu_sext11(p1 >> 16);
  gr_set_semi_transparency(int((w[0] >> 25) & 1), int(g_gpu.semi_transparency));
  int dx = x1 - x0, dy = y1 - y0;
  if (dx > 1023 || dx < -1023 || dy > 511 || dy < -511) return 0;
  if (gouraud)
    gr_draw_shaded_line(x0, y0, c15(w[0]), x1, y1, c15(w[2]));
  else
    gr_draw_line(x0, y0, x1, y1, c15(w[0]));
  return 0;
}

uint32_t gp0_exec_rect(uint32_t) {
  const uint32_t* w = g_gpu.gp0_cmd_buf;
  uint32_t w0 = w[0];
  bool textured = (w0 >> 26) & 1;
  int x = g_gpu.draw_offset_x + gpu_sext11(w[1]);
  int y = g_gpu.draw_offset_y + gpu_sext11(w[1] >> 16);
  int wd, ht;
  switch ((w0 >> 27) & 3) {
    case 0: {
      uint32_t size = textured ? w[3] : w[2];
      wd = int(size & 0x3FF);
      ht = int((size >> 16) & 0x1FF);
      break;
    }
    case 1: wd = ht = 1; break;
    case 2: wd = ht = 8; break;
    default: wd = ht = 16; break;
  }
  uint16_t page = current_page();
  gr_set_semi_transparency(int((w0 >> 25) & 1), int(g_gpu.semi_transparency));
  if (!textured) {
    gr_draw_flat_rect(x, y, wd, ht, c15(w0));
    return 0;
  }
  uint32_t uv = w[2];
  gr_set_color_modulation(int(w0 & 0xFF), int((w0 >> 8) & 0xFF), int((w0 >> 16) & 0xFF),
                          int((w0 >> 24) & 1));
  gr_draw_textured_rect(x, y, wd, ht, int(uv & 0xFF), int((uv >> 8) & 0xFF),
                        int(((uv >> 16) & 0x3F) * 16), int((uv >> 22) & 0x1FF), page);
  return 0;
}
