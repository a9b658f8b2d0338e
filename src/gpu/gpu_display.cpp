// VBlank: the field toggle, per-frame resets, interrupt 0 and the host frame
// callback (deferred to the next safe interrupt check during netplay); the
// description of the visible picture; and the staging of 24-bit and placed
// pictures into ARGB rows.
#include <cstring>

#include "core/core_services.h"
#include "core/exceptions.h"
#include "core/interrupts.h"
#include "core/device_regs.h"
#include "gpu/gpu.h"
#include "core/gpu_services.h"
#include "gpu/gpu_state.h"
#include "gpu/gpu_vram.h"
#include "core/gpu_timeline.h"
#include "gpu/mod_gpu_hooks.h"
#include "core/netplay_hooks.h"

int32_t g_doff_min_last;
int32_t g_doff_max_last;
uint32_t g_doff_cnt_last;

namespace {

void (*s_vblank_callback)() = nullptr;
int s_present_pending = 0;
int s_present_flush_guard = 0;
int s_depth24_crop = 0;

constexpr uint32_t kBlack = 0xFF000000u;

void update_split_age(uint32_t& age, uint32_t& drawn) {
  if (drawn)
    age = 0;
  else if (age < 255)
    ++age;
  drawn = 0;
}

// Follows MDEC activity: the uploaded-row flags restart with each movie.
bool movie_active() {
  GpuDisplayStaging& d = g_gpu_disp;
  bool active = mdec_recently_active(10) != 0;
  if (active && !d.movie_latch) std::memset(d.depth24_rows, 0, sizeof d.depth24_rows);
  d.movie_latch = active ? 1 : 0;
  return active;
}

}  // namespace

// --- VBlank ----------------------------------------------------------------------------------

extern "C" void gpu_vblank_tick(void) {
  GpuState& s = g_gpu;
  GpuDisplayStaging& d = g_gpu_disp;
  s.lcf ^= 1;
  gpu_timeline_note(1, s.lcf, 0);
  if (s.vertical_interlace) {
    s.interlace_field = 1 - (s.lcf & 1);
    gpu_status_fields_changed();
  }

  int32_t hold = int32_t(d.depth24_present_hold);
  d.depth24_present_hold_active = hold > 0;
  if (hold > 0) d.depth24_present_hold = uint32_t(hold - 1);

  if (g_doff_cnt_this != 0) {
    g_doff_min_last = g_doff_min_this;
    g_doff_max_last = g_doff_max_this;
    g_doff_cnt_last = g_doff_cnt_this;
  }
  g_doff_min_this = 2147483647;
  g_doff_max_this = -2147483647;
  g_doff_cnt_this = 0;

  if (d.split_noted_w != 0 &&
      (d.split_noted_w != d.split_vblank_w || d.split_noted_h != d.split_vblank_h)) {
    d.split_age_left = d.split_age_right = 255;
    d.split_vblank_w = d.split_noted_w;
    d.split_vblank_h = d.split_noted_h;
  }
  update_split_age(d.split_age_left, d.half_drawn_left);
  update_split_age(d.split_age_right, d.half_drawn_right);
  d.split_noted_w = d.split_noted_h = 0;

  g_gpu_gpustat_poll_count = 0;
  g_gpu_mod_hooks->on_vblank();
  psx_irq_raise(0, 0);

  if (!s_vblank_callback) return;
  if (psx_netplay_hooks_active()) {
    s_present_pending = 1;
    return;
  }
  s_vblank_callback();
}

void gpu_set_vblank_callback(void (*fn)()) { s_vblank_callback = fn; }
void gpu_vblank_arm_deferred_present() { s_present_pending = 1; }

void gpu_vblank_clear_deferred_present() {
  s_present_pending = 0;
  s_present_flush_guard = 0;
}

int gpu_vblank_present_pending() { return s_present_pending; }
void gpu_vblank_release_present_flush_guard() { s_present_flush_guard = 0; }

extern "C" void gpu_vblank_flush_present(void) {
  if (s_present_flush_guard || !s_present_pending || psx_get_in_exception()) return;
  if (psx_netplay_hooks_active()) {
    if (sio_hold_present_for_card()) return;
    uint32_t pc = psx_compiled_irq_resume_pc();
    if (pc == 0) pc = psx_last_irq_check_pc();
    if (psx_netplay_wait_loop_pc(pc)) return;
    if (pc == 0 && psx_netplay_wait_loop_pc(g_psx_netplay_hooks->rb_sticky_bb_pc())) return;
  }
  s_present_flush_guard = 1;
  while (s_present_pending && s_vblank_callback) {
    s_present_pending = 0;
    s_vblank_callback();
  }
  s_present_pending = 0;
  s_present_flush_guard = 0;
}

// --- Display information -------------------------------------------------------------------

int gpu_dot_clock_divider(uint32_t hres1) {
  static const int kDividers[4] = {10, 8, 5, 4};
  return kDividers[hres1 & 3];
}

static uint32_t mode_divider(const GpuState& s) {
  return s.hres2 ? 7 : uint32_t(gpu_dot_clock_divider(s.hres1));
}

int gpu_display_mode_width() {
  const GpuState& s = g_gpu;
  static const uint32_t kWidths[4] = {256, 320, 512, 640};
  const uint32_t divider = mode_divider(s);
  uint32_t w = s.hres2 ? 368 : kWidths[s.hres1 & 3];
  const uint32_t x1 = s.h_display_x1, x2 = s.h_display_x2;
  if (x2 > x1 && divider != 0) {
    w = ((x2 - x1) / divider + 2) & ~3u;
    if (w == 0) w = 4;
  }
  return int(w < 640 ? w : 640);
}

void gpu_get_display_info(GpuDisplayInfo* out) {
  if (!out) return;
  const GpuState& s = g_gpu;
  std::memset(out, 0, sizeof *out);
  out->display_x = int32_t(s.display_area_x);
  out->display_y = int32_t(s.display_area_y);
  out->depth24 = int32_t(s.display_depth & 1);
  out->disabled = int32_t(s.display_disabled);

  out->width = gpu_display_mode_width();
  const uint32_t divider = mode_divider(s);
  const uint32_t x1 = s.h_display_x1, x2 = s.h_display_x2;

  const bool pal = s.video_mode & 1;
  const int32_t top = pal ? 20 : 16, limit = pal ? 308 : 256;
  int32_t nominal = pal ? 288 : 240;
  int32_t visible, first, clip, offset = 0;
  bool empty;
  const int32_t y1 = int32_t(s.v_display_y1), y2 = int32_t(s.v_display_y2);
  if (s.v_display_y2 > s.v_display_y1) {
    int32_t a = y1 > top ? y1 : top;
    int32_t b = y2 > top ? y2 : top;
    b = b < limit ? b : limit;
    if (b > a) {
      visible = b - a;
      first = a - top;
      clip = y1 < top ? top - y1 : 0;
      offset = int16_t((a + b - (pal ? 326 : 272)) / 2);
      empty = false;
    } else {
      visible = first = clip = 0;
      empty = true;
    }
  } else {
    visible = nominal = 240;
    first = clip = 0;
    empty = true;
  }
  const int32_t scale = s.vres ? 2 : 1;
  visible *= scale;
  nominal *= scale;
  first *= scale;
  clip *= scale;

  if (out->depth24) {
    int32_t h = first < nominal ? (nominal - first < visible ? nominal - first : visible) : 0;
    if (s_depth24_crop && h) {
      out->screen_height = h;
      out->screen_origin_y = 0;
    } else {
      out->screen_height = nominal;
      out->screen_origin_y = first < nominal ? first : nominal;
    }
    out->height = h;
    out->source_offset_y = clip;
  } else {
    out->height = visible < 512 ? visible : 512;
    out->screen_height = out->height;
    if (x2 > x1 && !empty) {
      int32_t full = int32_t((2560 / divider + 2) & ~3u);
      if (full >= out->width && nominal >= visible &&
          (full > 2 * out->width || 2 * visible < nominal)) {
        out->placed_on = 1;
        out->placed_width = full;
        out->placed_height = nominal;
        int32_t px = x1 > 608 ? int32_t((x1 - 608) / divider) : 0;
        out->placed_x = px < full - out->width ? px : full - out->width;
        out->placed_y = first < nominal - visible ? first : nominal - visible;
      }
    }
  }
  out->screen_offset_y = empty ? 0 : offset * scale;
}

// --- 24-bit pictures ------------------------------------------------------------------------

void gpu_set_depth24_crop_to_picture(int on) { s_depth24_crop = on != 0; }
int gpu_depth24_crop_to_picture() { return s_depth24_crop; }

uint32_t gpu_depth24_rgb_limit(uint32_t display_x, uint32_t width) {
  if (width == 0 || !(g_gpu.display_depth & 1)) return width;
  uint32_t limit = g_gpu_disp.depth24_upload_limit;
  uint32_t g = display_x & 1023;
  if (limit == 0 || g >= limit) return 0;
  uint32_t e = (limit - g) * 2;
  if (e < 4) return 0;
  return e / 3 < width ? e / 3 : width;
}

void gpu_depth24_upload_span_reset() { g_gpu_disp.depth24_upload_limit = 0; }
int gpu_depth24_present_hold_tick() { return int(g_gpu_disp.depth24_present_hold_active); }

void gpu_depth24_on_savestate_loaded() {
  GpuDisplayStaging& d = g_gpu_disp;
  d.depth24_present_hold = 0;
  d.depth24_present_hold_active = 0;
  std::memset(d.depth24_rows, 0, sizeof d.depth24_rows);
  d.movie_latch = 0;
}

void gpu_depth24_present_row(const GpuDisplayInfo* info, uint32_t line, uint32_t* out,
                             uint32_t count) {
  if (!info || !out) return;
  uint32_t row = (uint32_t(info->display_y) + line) & 511;
  if (movie_active() && !g_gpu_disp.depth24_rows[row]) {
    for (uint32_t i = 0; i < count; ++i) out[i] = kBlack;
    return;
  }
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&vram[row * GPU_VRAM_WIDTH]);
  uint32_t d = (uint32_t(info->display_x) & 1023) * 2;
  uint32_t n = d >= 2046 ? 0 : (2045 - d) / 3 + 1;
  uint32_t m = n < count ? n : count;
  for (uint32_t i = 0; i < m; ++i) {
    const uint8_t* p = bytes + d + 3 * i;
    out[i] = kBlack | uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
  }
  for (uint32_t i = m; i < count; ++i) out[i] = kBlack;
}

int gpu_depth24_stage_scanout(const GpuDisplayInfo* info, uint32_t* out, uint32_t stride,
                              uint32_t right_keep) {
  if (!info || !out || stride == 0 || info->screen_height <= 0) return 0;
  const uint32_t sh = uint32_t(info->screen_height);
  for (uint64_t i = 0; i < uint64_t(stride) * sh; ++i) out[i] = kBlack;
  const uint32_t origin = uint32_t(info->screen_origin_y < 0 ? 0 : info->screen_origin_y);
  uint32_t rows = 0;
  if (origin < sh) {
    uint32_t h = uint32_t(info->height < 0 ? 0 : info->height);
    rows = h < sh - origin ? h : sh - origin;
    for (uint32_t i = 0; i < rows; ++i)
      gpu_depth24_present_row(info, uint32_t(info->source_offset_y) + i,
                              out + uint64_t(origin + i) * stride, stride);
  }
  if (right_keep < stride && stride >= 8 && (right_keep != 0 || s_depth24_crop)) {
    uint32_t f = stride;
    if (info->depth24) {
      uint32_t limit = g_gpu_disp.depth24_upload_limit;
      uint32_t g = uint32_t(info->display_x) & 1023;
      f = 0;
      if (g < limit && (limit - g) * 2 > 3) {
        uint32_t v = (limit - g) * 2 / 3;
        f = v < stride ? v : stride;
      }
    }
    uint32_t kept = (f > 0 && f < stride - right_keep) ? f : stride - right_keep;
    for (uint32_t i = 0; i < rows; ++i) {
      uint32_t* row = out + uint64_t(origin + i) * stride;
      for (uint32_t x = kept; x < stride; ++x) row[x] = kBlack;
    }
  }
  return int(rows);
}

int gpu_display_stage_placed(const GpuDisplayInfo* info, uint32_t* out) {
  if (!info || !out || !info->placed_on || info->depth24 || info->placed_width <= 0 ||
      info->placed_height <= 0 || info->placed_x < 0 || info->placed_y < 0 ||
      info->placed_x > info->placed_width || info->placed_y > info->placed_height)
    return 0;
  const uint32_t pw = uint32_t(info->placed_width), ph = uint32_t(info->placed_height);
  for (uint64_t i = 0; i < uint64_t(pw) * ph; ++i) out[i] = kBlack;
  uint32_t w = uint32_t(info->width < 0 ? 0 : info->width);
  uint32_t h = uint32_t(info->height < 0 ? 0 : info->height);
  uint32_t cols = w < pw - uint32_t(info->placed_x) ? w : pw - uint32_t(info->placed_x);
  uint32_t rows = h < ph - uint32_t(info->placed_y) ? h : ph - uint32_t(info->placed_y);
  for (uint32_t y = 0; y < rows; ++y) {
    uint32_t* row = out + uint64_t(uint32_t(info->placed_y) + y) * pw + uint32_t(info->placed_x);
    for (uint32_t x = 0; x < cols; ++x) row[x] = gpu_display_pixel_argb(info, x, y);
  }
  return int(rows);
}
