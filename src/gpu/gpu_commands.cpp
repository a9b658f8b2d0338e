// GP0 command dispatch: the switch over the 256 opcodes and the commands
// that change state or move VRAM rectangles (fill, copy, transfer set-up and
// the drawing environment E1-E6).
#include <cstring>

#include "core/debug_hooks.h"
#include "core/device_regs.h"
#include "exec/abi/cpu_state.h"
#include "gpu/gpu.h"
#include "gpu/gpu_draw.h"
#include "gpu/gpu_router.h"
#include "gpu/gpu_state.h"
#include "gpu/gpu_ws.h"
#include "gpu/ws_tags.h"
#include "core/frame_counter.h"
#include "core/gpu_timeline.h"

GpuHistory g_gpu_history = [] {
  GpuHistory h{};
  h.a0_current = -1;
  h.c0_current = -1;
  h.c0_latest = -1;
  return h;
}();
int32_t g_doff_min_this;
int32_t g_doff_max_this;
uint32_t g_doff_cnt_this;

namespace {

// Guest word at a virtual address when it lies inside RAM, else 0.
uint32_t ram_word(uint32_t addr) {
  uint32_t phys = addr & 0x1FFFFFFFu;
  if (!g_psx_ram || phys >= 0x00800000u) return 0;
  uint64_t off = phys & g_psx_ram_mask & ~3u;
  if (off + 4 > g_psx_ram_size) return 0;
  uint32_t v;
  std::memcpy(&v, g_psx_ram + off, 4);
  return v;
}

bool display_x_recorded(uint32_t x) {
  for (uint32_t i = 0; i < g_gpu_display_x_count; ++i)
    if (g_gpu_display_x_history[i] == x) return true;
  return false;
}

[[noreturn]] void unimplemented(uint32_t opcode) {
  gpu_halt_fmt("GPU GP0 unimplemented command 0x%02X (word 0x%08X)", opcode, g_gpu.gp0_cmd_buf[0]);
}

uint32_t exec_copy() {
  const uint32_t* w = g_gpu.gp0_cmd_buf;
  int sx = int(w[1] & 0x3FF), sy = int((w[1] >> 16) & 0x1FF);
  int dx = int(w[2] & 0x3FF), dy = int((w[2] >> 16) & 0x1FF);
  int width = int(w[3] & 0x3FF), height = int((w[3] >> 16) & 0x1FF);
  if (width == 0) width = 1024;
  if (height == 0) height = 512;
  gr_copy_rect(sx, sy, dx, dy, width, height);

  if (!(g_gpu.display_depth & 1)) return 0;
  // Rows holding an uploaded 24-bit picture travel with the copy.
  GpuDisplayStaging& d = g_gpu_disp;
  if (!mdec_recently_active(10)) {
    d.movie_latch = 0;
    return 0;
  }
  if (!d.movie_latch) {
    std::memset(d.depth24_rows, 0, sizeof d.depth24_rows);
    d.movie_latch = 1;
  }
  uint8_t snap[512];
  for (int i = 0; i < height; ++i) snap[i] = d.depth24_rows[(sy + i) & 511];
  for (int i = 0; i < height; ++i)
    if (snap[i]) d.depth24_rows[(dy + i) & 511] = 1;
  return 0;
}

// The rectangle of an A0/C0 transfer; a size of 0 means the whole extent.
template <typename T>
void decode_transfer_rect(const uint32_t* w, T& x, T& y, T& width, T& height) {
  x = T(w[1] & 0x3FF);
  y = T((w[1] >> 16) & 0x1FF);
  width = T(w[2] & 0x3FF);
  height = T((w[2] >> 16) & 0x1FF);
  if (width == 0) width = 1024;
  if (height == 0) height = 512;
}

uint32_t exec_vram_write_setup() {
  GpuState& s = g_gpu;
  const uint32_t* w = s.gp0_cmd_buf;
  decode_transfer_rect(w, s.vram_write_x, s.vram_write_y, s.vram_write_w, s.vram_write_h);
  gr_vram_upload_begin(int(s.vram_write_x), int(s.vram_write_y), int(s.vram_write_w),
                       int(s.vram_write_h));

  GpuHistory& h = g_gpu_history;
  h.a0_current = -1;
  if (h.a0_count < 128) {
    GpuA0Record& r = h.a0_history[h.a0_count];
    std::memset(&r, 0, sizeof r);
    r.x = uint16_t(s.vram_write_x);
    r.y = uint16_t(s.vram_write_y);
    r.w = uint16_t(s.vram_write_w);
    r.h = uint16_t(s.vram_write_h);
    r.func = g_debug_current_func_addr;
    r.frame = uint32_t(s_frame_count);
    if (const CPUState* cpu = debug_cpu_ptr) {
      r.sp = cpu->gpr[29];
      r.ra = cpu->gpr[31];
      r.s1 = cpu->gpr[17];
      r.s2 = cpu->gpr[18];
      r.a0 = cpu->gpr[4];
      r.a1 = cpu->gpr[5];
      for (uint32_t i = 0; i < 10; ++i) r.stack[i] = ram_word(r.sp + 4 * i);
    }
    h.a0_current = int32_t(h.a0_count++);
  }

  s.vram_write_col = s.vram_write_row = 0;
  uint32_t pixels = s.vram_write_w * s.vram_write_h;
  s.vram_write_remaining = (pixels + 1) / 2;
  if (pixels != 0) s.gp0_state = GP0_VRAM_WRITE;
  return 0;
}

uint32_t exec_vram_read_setup() {
  GpuState& s = g_gpu;
  const uint32_t* w = s.gp0_cmd_buf;
  decode_transfer_rect(w, s.vram_read_x, s.vram_read_y, s.vram_read_w, s.vram_read_h);

  GpuHistory& h = g_gpu_history;
  uint32_t slot = uint32_t(h.c0_total & 0xFF);
  ++h.c0_total;
  GpuC0Record& r = h.c0_history_fwd[slot];
  std::memset(&r, 0, sizeof r);
  r.x = uint16_t(s.vram_read_x);
  r.y = uint16_t(s.vram_read_y);
  r.w = uint16_t(s.vram_read_w);
  r.h = uint16_t(s.vram_read_h);
  r.func = g_debug_current_func_addr;
  if (const CPUState* cpu = debug_cpu_ptr) {
    r.sp = cpu->gpr[29];
    r.s1 = cpu->gpr[17];
  }
  r.frame = uint32_t(s_frame_count);
  h.c0_current = int32_t(slot);
  h.c0_latest = int32_t(slot);

  s.vram_read_col = s.vram_read_row = 0;
  s.vram_read_active = 1;
  return 0;
}

uint32_t exec_texture_window() {
  g_gpu.texture_window_value = g_gpu.gp0_cmd_buf[0] & 0xFFFFF;
  gr_set_texture_window(g_gpu.texture_window_value);
  return 0;
}

uint32_t exec_mask_bits() {
  uint32_t w = g_gpu.gp0_cmd_buf[0];
  g_gpu.set_mask_bit = w & 1;
  g_gpu.check_mask_bit = (w >> 1) & 1;
  gpu_status_fields_changed();
  gr_set_mask_bits(int(g_gpu.set_mask_bit), int(g_gpu.check_mask_bit));
  return 0;
}

void send_draw_area() {
  const GpuState& s = g_gpu;
  gr_set_draw_area(int(s.draw_area_left), int(s.draw_area_top), int(s.draw_area_right),
                   int(s.draw_area_bottom));
}

}  // namespace

// --- Execution ---------------------------------------------------------------------------------

void gp0_execute_command() {
  uint32_t opcode = g_gpu.gp0_cmd_buf[0] >> 24;
  ++g_gpu_counters.opcode_count[opcode];
  int runs = gpu_ws_command_bookkeeping(opcode);
  GpuCounters& c = g_gpu_counters;
  if (opcode <= 0x01) ++c.gp0_nop;
  else if (opcode == 0x02) ++c.gp0_fill;
  else if (opcode >= 0x20 && opcode <= 0x7F) ++c.gp0_draw;
  else if (opcode >= 0x80 && opcode <= 0xDF) ++c.gp0_copy;
  else if (opcode >= 0xE1 && opcode <= 0xE6) ++c.gp0_env;
  if (runs == 2) {
    // The shared split-screen UI element, once for each half.
    ws_set_duplicate_pass(0);
    gp0_dispatch_command(opcode);
    ws_set_duplicate_pass(1);
    gp0_dispatch_command(opcode);
    ws_set_duplicate_pass(-1);
    return;
  }
  gp0_dispatch_command(opcode);
}

uint32_t gp0_dispatch_command(uint32_t opcode) {
  opcode &= 0xFF;
  if (opcode == 0x02) return gp0_exec_fill_rect();
  if (opcode < 0x1F) return 0;
  if (opcode == 0x1F) unimplemented(opcode);
  if (opcode < 0x40) return gp0_exec_polygon(opcode);
  if (opcode < 0x60) {
    // Polylines are walked word by word by the port and never come here.
    if (opcode & 0x08) unimplemented(opcode);
    return gp0_exec_line(opcode);
  }
  if (opcode < 0x80) return gp0_exec_rect(opcode);
  if (opcode < 0xA0) return exec_copy();
  if (opcode < 0xC0) return exec_vram_write_setup();
  if (opcode < 0xE0) return exec_vram_read_setup();
  switch (opcode) {
    case 0xE1: return gp0_exec_draw_mode();
    case 0xE2: return exec_texture_window();
    case 0xE3: return gp0_exec_draw_area_tl();
    case 0xE4: return gp0_exec_draw_area_br();
    case 0xE5: return gp0_exec_draw_offset();
    case 0xE6: return exec_mask_bits();
    default: break;
  }
  if (opcode < 0xF0 || opcode == 0xFF) return 0;
  unimplemented(opcode);
}

uint32_t gp0_exec_fill_rect() {
  const uint32_t* w = g_gpu.gp0_cmd_buf;
  int x = int(w[1] & 0x3F0), y = int((w[1] >> 16) & 0x1FF);
  int width = int(((w[2] & 0x3FF) + 15) & 0x7F0);
  int height = int((w[2] >> 16) & 0x1FF);
  uint16_t colour = gpu_color15(w[0]);
  gr_fill_rect(x, y, width, height, colour);
  gpu_timeline_note(9, uint32_t(x) | uint32_t(y) << 16, uint32_t(width) | uint32_t(height) << 16);

  if (gpu_ws_mode() == 2 && !gpu_ws_present_native_43()) {
    const GpuState& s = g_gpu;
    int base = 0, vw = 0;
    if (display_x_recorded(uint32_t(x))) {
      gr_wide_clear(x, y, height, colour);
    } else if (ws_local_viewport_layout(&base, &vw, nullptr, nullptr) && vw > 0 &&
               int(s.draw_area_right) >= base && int(s.draw_area_left) < base + vw &&
               s.draw_area_bottom >= s.draw_area_top && x == base) {
      gr_wide_clear(x, y, height, colour);
    }
  }
  return 0;
}

uint32_t gp0_exec_draw_mode() {
  GpuState& s = g_gpu;
  uint32_t w = s.gp0_cmd_buf[0];
  s.texpage_x = w & 0xF;
  s.texpage_y = (w >> 4) & 1;
  s.semi_transparency = (w >> 5) & 3;
  s.texpage_colors = (w >> 7) & 3;
  s.dither_enabled = (w >> 9) & 1;
  gr_set_dither(int(s.dither_enabled));
  s.draw_to_display = (w >> 10) & 1;
  s.texture_disable = 0;
  gpu_status_fields_changed();
  s.rect_flip_x = (w >> 12) & 1;
  s.rect_flip_y = (w >> 13) & 1;
  return 0;
}

uint32_t gp0_exec_draw_area_tl() {
  GpuState& s = g_gpu;
  uint32_t w = s.gp0_cmd_buf[0];
  s.draw_area_left = w & 0x3FF;
  s.draw_area_top = (w >> 10) & 0x3FF;
  split_trace_note_draw_area();
  send_draw_area();
  ws_nw_sync_target();
  gpu_timeline_note(3, s.draw_area_left, s.draw_area_top);
  return 0;
}

uint32_t gp0_exec_draw_area_br() {
  GpuState& s = g_gpu;
  uint32_t w = s.gp0_cmd_buf[0];
  s.draw_area_right = w & 0x3FF;
  s.draw_area_bottom = (w >> 10) & 0x3FF;
  split_trace_note_draw_area();
  send_draw_area();
  ws_nw_sync_target();
  return 0;
}

uint32_t gp0_exec_draw_offset() {
  GpuState& s = g_gpu;
  uint32_t w = s.gp0_cmd_buf[0];
  s.draw_offset_x = gpu_sext11(w);
  s.draw_offset_y = gpu_sext11(w >> 11);
  if (s.draw_offset_y < g_doff_min_this) g_doff_min_this = s.draw_offset_y;
  if (s.draw_offset_y > g_doff_max_this) g_doff_max_this = s.draw_offset_y;
  ++g_doff_cnt_this;
  gr_set_draw_offset(s.draw_offset_x, s.draw_offset_y);
  return 0;
}

void split_trace_note_draw_area() {
  GpuDisplayInfo d;
  gpu_get_display_info(&d);
  const GpuState& s = g_gpu;
  if (d.depth24 || d.disabled) return;
  if (d.width < 256 || (d.width & 1) || d.height < 128) return;
  if (d.display_x + d.width > 1024 || d.display_y + d.height > 512) return;
  int left = int(s.draw_area_left), right = int(s.draw_area_right);
  int top = int(s.draw_area_top), bottom = int(s.draw_area_bottom);
  if (right <= left || bottom <= top) return;

  int t = d.width >= 288 ? d.width / 32 : 8;
  GpuDisplayStaging& g = g_gpu_disp;
  if (g.split_noted_w != 0 && (g.split_noted_w != d.width || g.split_noted_h != d.height)) {
    g.half_drawn_left = g.half_drawn_right = 0;
  }
  g.split_noted_w = d.width;
  g.split_noted_h = d.height;

  int c = d.display_x + d.width / 2;
  if (left <= d.display_x + t && c - 1 - t <= right && right <= c - 1 + t) g.half_drawn_left = 1;
  if (c - t <= left && left <= c + t && right >= d.display_x + d.width - 1 - t) g.half_drawn_right = 1;
}
