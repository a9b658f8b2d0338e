#include "gpu_test_util.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>

#include "exec/abi/cpu_state.h"
#include "gpu/gpu.h"
#include "gpu/gpu_router.h"
#include "core/gpu_services.h"

namespace {

std::vector<std::string> s_log;

void rec(const char* name, std::initializer_list<long long> args) {
  std::string line = name;
  for (long long a : args) line += " " + std::to_string(a);
  s_log.push_back(line);
}

void recf(const char* name, std::initializer_list<double> args) {
  std::string line = name;
  char buf[32];
  for (double a : args) {
    std::snprintf(buf, sizeof buf, " %g", a);
    line += buf;
  }
  s_log.push_back(line);
}

int s_scale = 1, s_filter = 0;
int s_area[4] = {0, 0, 0, 0};

uint16_t* r_init(uint16_t*) { rec("init", {}); return nullptr; }
int r_set_scale(int s) { rec("set_scale", {s}); s_scale = s; return s; }
int r_scale() { return s_scale; }
void r_set_texture_filter(int f) { rec("set_texture_filter", {f}); s_filter = f; }
int r_texture_filter() { return s_filter; }
void r_set_semi(int e, int m) { rec("set_semi_transparency", {e, m}); }
void r_set_mask(int s, int c) { rec("set_mask_bits", {s, c}); }
void r_set_window(uint32_t w) { rec("set_texture_window", {w}); }
void r_set_mod(int r, int g, int b, int raw) { rec("set_color_modulation", {r, g, b, raw}); }
void r_precise(int on, int a, int b, int c, int d, int e, int f) {
  rec("set_precise_triangle", {on, a, b, c, d, e, f});
}
void r_persp(int on, float a, float b, float c) { recf("set_perspective_triangle", {double(on), a, b, c}); }
void r_dither(int on) { rec("set_dither", {on}); }
void r_skip(int p) { rec("set_skip_field", {p}); }
void r_fill(int x, int y, int w, int h, uint16_t c) { rec("fill_rect", {x, y, w, h, c}); }
void r_copy(int a, int b, int c, int d, int e, int f) { rec("copy_rect", {a, b, c, d, e, f}); }
void r_flat_tri(int a, int b, int c, int d, int e, int f, uint16_t col) {
  rec("draw_flat_triangle", {a, b, c, d, e, f, col});
}
void r_gouraud_tri(int a, int b, uint32_t c0, int c, int d, uint32_t c1, int e, int f, uint32_t c2) {
  rec("draw_gouraud_triangle", {a, b, c0, c, d, c1, e, f, c2});
}
void r_tex_tri(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2,
               int u2, int v2, uint16_t cx, uint16_t cy, uint16_t page) {
  rec("draw_textured_triangle", {x0, y0, u0, v0, x1, y1, u1, v1, x2, y2, u2, v2, cx, cy, page});
}
void r_shaded_tex_tri(int x0, int y0, int u0, int v0, uint32_t c0, int x1, int y1, int u1, int v1,
                      uint32_t c1, int x2, int y2, int u2, int v2, uint32_t c2, uint16_t cx,
                      uint16_t cy, uint16_t page, int raw) {
  rec("draw_shaded_textured_triangle",
      {x0, y0, u0, v0, c0, x1, y1, u1, v1, c1, x2, y2, u2, v2, c2, cx, cy, page, raw});
}
void r_flat_rect(int x, int y, int w, int h, uint16_t c) { rec("draw_flat_rect", {x, y, w, h, c}); }
void r_tex_rect(int x, int y, int w, int h, int u, int v, int cx, int cy, uint16_t page) {
  rec("draw_textured_rect", {x, y, w, h, u, v, cx, cy, page});
}
void r_tex_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1, uint64_t p) {
  rec("draw_textured_rect_scaled", {x, y, w, h, u0, v0, u1, v1, (long long)p});
}
void r_line(int a, int b, int c, int d, uint16_t col) { rec("draw_line", {a, b, c, d, col}); }
void r_shaded_line(int a, int b, uint32_t c0, int c, int d, uint32_t c1) {
  rec("draw_shaded_line", {a, b, c0, c, d, c1});
}
int r_render(uint32_t*, int p, int x, int y, int w, int h) { rec("render_display", {p, x, y, w, h}); return w * h; }
int r_render_hi(uint32_t*, int p, int x, int y, int w, int h) {
  rec("render_display_hires", {p, x, y, w, h});
  return w * h;
}
void r_vram_write(int x, int y, uint16_t p) { rec("vram_write", {x, y, p}); }
uint16_t r_vram_read(int x, int y) { return uint16_t(x + 1024 * y); }
void r_transfer_in(int x, int y, int w, int h, const uint16_t* src) {
  rec("vram_transfer_in", {x, y, w, h, src[0]});
}
void r_transfer_out(int x, int y, int w, int h, uint16_t*) { rec("vram_transfer_out", {x, y, w, h}); }
void r_set_area(int l, int t, int r, int b) {
  rec("set_draw_area", {l, t, r, b});
  s_area[0] = l; s_area[1] = t; s_area[2] = r; s_area[3] = b;
}
void r_get_area(int* l, int* t, int* r, int* b) {
  *l = s_area[0]; *t = s_area[1]; *r = s_area[2]; *b = s_area[3];
}
void r_set_offset(int x, int y) { rec("set_draw_offset", {x, y}); }
void r_wide_configure(int w, int m) { rec("wide_configure", {w, m}); }
void r_wide_view(int e, int s, int a, int b) { rec("wide_set_view", {e, s, a, b}); }
void r_wide_target(int k) { rec("wide_set_target", {k}); }
void r_wide_disable() { rec("wide_disable_target", {}); }
void r_wide_clear(int k, int y, int h, uint16_t c) { rec("wide_clear", {k, y, h, c}); }
void r_wide_margins(int k, int y, int h, uint16_t c, int f) { rec("wide_clear_margins", {k, y, h, c, f}); }
int r_render_wide(uint32_t*, int p, int k, int y, int h) { rec("render_wide_display", {p, k, y, h}); return 7; }
int r_wide_dump(uint32_t*, int cap, int*, int*, int k) { rec("wide_dump_full", {cap, k}); return 9; }
void r_depth(int on, float a, float b, float c) { recf("set_depth_triangle", {double(on), a, b, c}); }
void r_hd(int k, int a, int b, int c, int d, int e, int f) { rec("hd_texture_note", {k, a, b, c, d, e, f}); }
void r_upload_open(int o) { rec("vram_upload_open", {o}); }
void r_feedback(int k, int sx, int sy, int dx, int dy, int w, int h, int r, int g, int b, int raw, int m) {
  rec("wide_feedback_rect", {k, sx, sy, dx, dy, w, h, r, g, b, raw, m});
}
void r_mode_changed() { rec("display_mode_changed", {}); }

const GpuBackend kRecording = {
    "recording", r_init, r_set_scale, r_scale, r_set_texture_filter, r_texture_filter, r_set_semi,
    r_set_mask, r_set_window, r_set_mod, r_precise, r_persp, r_dither, r_skip, r_fill, r_copy,
    r_flat_tri, r_gouraud_tri, r_tex_tri, r_shaded_tex_tri, r_flat_rect, r_tex_rect,
    r_tex_rect_scaled, r_line, r_shaded_line, r_render, r_render_hi, r_vram_write, r_vram_read,
    r_transfer_in, r_transfer_out, r_set_area, r_get_area, r_set_offset, r_wide_configure,
    r_wide_view, r_wide_target, r_wide_disable, r_wide_clear, r_wide_margins, r_render_wide,
    r_wide_dump, r_depth, r_hd, r_upload_open, r_feedback, r_mode_changed,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
};

GpuBackend minimal_table() {
  GpuBackend t = kRecording;
  t.name = "recording-minimal";
  t.set_precise_triangle = nullptr;
  t.set_perspective_triangle = nullptr;
  t.set_dither = nullptr;
  t.set_skip_field = nullptr;
  t.wide_configure = nullptr;
  t.wide_set_view = nullptr;
  t.wide_set_target = nullptr;
  t.wide_disable_target = nullptr;
  t.wide_clear = nullptr;
  t.wide_clear_margins = nullptr;
  t.render_wide_display = nullptr;
  t.wide_dump_full = nullptr;
  t.set_depth_triangle = nullptr;
  t.hd_texture_note = nullptr;
  t.vram_upload_open = nullptr;
  t.wide_feedback_rect = nullptr;
  t.display_mode_changed = nullptr;
  return t;
}
const GpuBackend kMinimal = minimal_table();

}  // namespace

const GpuBackend* recording_backend() { return &kRecording; }
const GpuBackend* recording_backend_minimal() { return &kMinimal; }
std::vector<std::string>& recording_log() { return s_log; }

std::string recording_log_text() {
  std::string out;
  for (const std::string& l : s_log) out += l + "\n";
  return out;
}

void gp0(std::initializer_list<uint32_t> words) {
  for (uint32_t w : words) gpu_write_gp0(w);
}

void gp0(const std::vector<uint32_t>& words) {
  for (uint32_t w : words) gpu_write_gp0(w);
}

void GpuTest::start(const GpuBackend* table, int kind) {
  unsetenv("PSX_GPU_DMA_MODEL");
  psx_cycle_count = 0;
  s_scale = 1;
  s_area[0] = s_area[1] = s_area[2] = s_area[3] = 0;
  gpu_set_draw_timing(0);
  gpu_set_power_on_video_mode(0);
  gr_install_table_for_test(table, kind);
  gpu_init();
  s_log.clear();
}

void GpuTest::TearDown() {
  gpu_set_draw_timing(0);
  gr_install_table_for_test(nullptr, 0);
}
