// GPU device registers: state, initialisation and reset, GPUSTAT, GPUREAD and
// the GP1 control port, the display getters and the enhancement switches.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/zero_pages.h"
#include "core/core_services.h"
#include "core/diag.h"
#include "core/interrupts.h"
#include "exec/abi/psx_mod_gpu.h"
#include "gpu/gpu.h"
#include "gpu/gpu_router.h"
#include "core/gpu_services.h"
#include "gpu/gpu_state.h"
#include "gpu/gpu_vram.h"
#include "gpu/gpu_ws.h"
#include "gpu/gpu_ws_policy.h"
#include "gpu/gte_enhance.h"
#include "exec/pgxp.h"
#include "gpu/source_gpu.h"
#include "core/gpu_timeline.h"
#include "core/reference_timing.h"
#include "core/render_pass.h"
#include "base/env_switches.h"

GpuState g_gpu;
GpuDisplayStaging g_gpu_disp;
uint32_t g_gpu_display_x_history[4];
uint32_t g_gpu_display_x_count;
uint64_t g_pollhack_vblank_count;
uint32_t g_gpu_gpustat_poll_count;

uint64_t g_gpu_nw_proj_corr_count;
uint64_t g_gpu_tc_stats[5];
uint32_t g_gpu_quad_capture_armed;
uint32_t g_gpu_quad_capture_count;
uint32_t g_gpu_quad_capture[32][12];

namespace {

int s_power_on_pal = 0;

// Enhancement switches.
int s_projective = 0;
int s_scope_open = 0;
PgxpProjectiveScope s_scope;
int s_nw_proj_corr = 0;
int s_texture_correction = 0;

bool pollhack_enabled() {
  static int cached = -1;
  if (cached < 0) {
    cached = base_env_on("PSX_POLLHACK_VBLANK") ? 1 : 0;
  }
  return cached == 1;
}

bool nonempty_env(const char* name) {
  const char* v = base_env(name);
  return v && v[0];
}

}  // namespace

void gpu_halt_fmt(const char* fmt, uint32_t a, uint32_t b) {
  char buf[96];
  std::snprintf(buf, sizeof buf, fmt, a, b);
  psx_fatal_halt(buf);
}

// --- Initialisation and reset -------------------------------------------------------

void gpu_init() {
  const char* model = base_env("PSX_GPU_DMA_MODEL");
  g_gpu_timing.fifo_model = 0;
  if (model && model[0]) {
    if (std::strcmp(model, "octoshock-2.2.2-vram-upload") == 0)
      g_gpu_timing.fifo_model = 1;
    else if (std::strcmp(model, "octoshock-2.2.2-bounded-linked-list") == 0)
      g_gpu_timing.fifo_model = 2;
    else if (std::strcmp(model, "octoshock-2.2.2-bounded-quad") == 0)
      g_gpu_timing.fifo_model = 3;
    // The reference FIFO only makes sense for a scripted verification run.
    if (g_gpu_timing.fifo_model == 0 || !nonempty_env("PSX_INPUT_ROUTE_FILE"))
      psx_fatal_halt("invalid source GPU configuration");
  }
  g_gpu_timing.fifo_on = g_gpu_timing.fifo_model != 0;
  gpu_timing_reset();
  g_gpu_timing.reserved_fifo_words[0] = g_gpu_timing.reserved_fifo_words[1] = 0;
  source_gpu_runtime_set_dispatch_sink(gpu_source_dispatch);
  gr_source_texture_control(0, 0);
  gpu_reset_state(1);
  g_gpu.video_mode = uint32_t(s_power_on_pal);
  gpu_status_fields_changed();
  psx_video_timing_set_pal(int(g_gpu.video_mode));
  psx_next_service_cycle = 0;
  g_psx_cycle_fast_limit = 0;
}

void gpu_set_power_on_video_mode(int pal) {
  s_power_on_pal = pal != 0;
  g_gpu.video_mode = uint32_t(s_power_on_pal);
  gpu_status_fields_changed();
  psx_video_timing_set_pal(s_power_on_pal);
}

void gpu_reset_state(int clear_vram) {
  gpu_ws_detector_reset();
  if (clear_vram) {
    base_zero_pages(vram, sizeof vram);
    gpu_vram_dirty_mark_all();
  }
  gr_init(vram);
  gpu_timing_reset();

  GpuState& s = g_gpu;
  s.gp0_state = GP0_IDLE;
  s.gp0_words_collected = s.gp0_words_needed = 0;
  std::memset(s.gp0_cmd_buf, 0, sizeof s.gp0_cmd_buf);
  s.gp0_next_source_addr = s.gp0_cmd_source_addr = 0xFFFFFFFFu;
  gpu_ws_tag_tables_clear();

  s.polyline_color = 0;
  s.polyline_prev_c = 0;
  s.polyline_prev_x = s.polyline_prev_y = 0;
  s.polyline_semi_trans = s.polyline_has_prev = 0;
  s.vram_write_x = s.vram_write_y = s.vram_write_w = s.vram_write_h = 0;
  s.vram_write_col = s.vram_write_row = 0;
  s.vram_write_remaining = 0;
  s.vram_read_x = s.vram_read_y = s.vram_read_w = s.vram_read_h = 0;
  s.vram_read_col = s.vram_read_row = 0;
  s.vram_read_active = 0;

  s.texpage_x = s.texpage_y = s.semi_transparency = s.texpage_colors = 0;
  s.dither_enabled = 0;
  gr_set_dither(0);
  s.draw_to_display = s.set_mask_bit = s.check_mask_bit = s.interlace_field = 0;
  s.reverse_flag = s.texture_disable = s.hres2 = s.hres1 = 0;
  s.rect_flip_x = s.rect_flip_y = 0;
  s.draw_area_left = s.draw_area_top = s.draw_area_right = s.draw_area_bottom = 0;
  s.draw_offset_x = s.draw_offset_y = 0;
  g_gpu_disp.half_drawn_left = g_gpu_disp.half_drawn_right = 0;
  g_gpu_disp.split_age_left = g_gpu_disp.split_age_right = 255;
  s.texture_window_value = 0;
  s.vres = 0;
  s.video_mode = 0;
  psx_video_timing_set_pal(0);
  s.display_depth = s.vertical_interlace = 0;
  s.display_disabled = 1;
  s.irq1_flag = 0;
  s.dma_direction = 0;
  gpu_status_fields_changed();
  s.display_area_x = s.display_area_y = 0;
  s.h_display_x1 = 0x200;
  s.h_display_x2 = 0xC00;
  s.v_display_y1 = 16;
  s.v_display_y2 = 256;
  s.gpuread_latch = s.gpuread_data_last = 0;
  g_gpu_disp.depth24_present_hold = g_gpu_disp.depth24_present_hold_active = 0;
  g_gpu_gpustat_poll_count = 0;
  s.lcf = 0;

  gpu_ws_reset_start_values();
  g_gpu_disp.depth24_upload_limit = 0;
  g_gpu_disp.last_vertical_span = 0;
  gr_display_mode_changed();
  std::memset(g_gpu_disp.depth24_rows, 0, sizeof g_gpu_disp.depth24_rows);
  g_gpu_disp.movie_latch = 0;
}

// --- GPUSTAT -------------------------------------------------------------------------

static uint32_t lcf_bit() {
  const GpuState& s = g_gpu;
  if (!(s.vertical_interlace && s.vres)) return s.lcf & 1;
  // The field bit reads 0 while the blanked part of a 480-line frame runs.
  uint64_t lines = s.video_mode ? 314 : 263;
  uint64_t y1 = s.v_display_y1 < lines ? s.v_display_y1 : lines;
  uint64_t y2 = s.v_display_y2 < lines ? s.v_display_y2 : lines;
  uint64_t hidden = s.v_display_y1 < y2 ? lines - (y2 - y1) : lines;
  uint64_t since = interrupts_get_cycles_since_vblank();
  if (since * lines < uint64_t(g_psx_vblank_cycles) * hidden) return 0;
  return s.lcf & 1;
}

// GPUSTAT's bits made by the draw mode, display and DMA fields alone.
static uint32_t status_fields_of(const GpuState& s) {
  uint32_t v = (s.texpage_x & 0xF) | (s.texpage_y & 1) << 4 | (s.semi_transparency & 3) << 5 |
               (s.texpage_colors & 3) << 7 | (s.dither_enabled & 1) << 9 |
               (s.draw_to_display & 1) << 10 | (s.set_mask_bit & 1) << 11 |
               (s.check_mask_bit & 1) << 12 | (s.interlace_field & 1) << 13 |
               (s.reverse_flag & 1) << 14 | (s.texture_disable & 1) << 15 | (s.hres2 & 1) << 16 |
               (s.hres1 & 3) << 17 | (s.vres & 1) << 19 | (s.video_mode & 1) << 20 |
               (s.display_depth & 1) << 21 | (s.vertical_interlace & 1) << 22 |
               (s.display_disabled & 1) << 23 | (s.irq1_flag & 1) << 24;
  if (s.dma_direction >= 1 && s.dma_direction <= 3) v |= 1u << 25;
  return v | (s.dma_direction & 3) << 29;
}

extern "C" int gpu_status_follows_events(void) {
  const GpuState& s = g_gpu;
  // The field bit of a 480-line frame, the status model's raster bits and the
  // reference service's bits move with time; the VBlank stand-in counts reads.
  return !(s.vertical_interlace && s.vres) && !pollhack_enabled() && !interrupts_gpu_status_model_active() &&
         !source_gpu_runtime_active();
}

// Out of line: rare (once a held poll), and inlined it grew the hot paths.
extern "C" __attribute__((noinline)) int gpu_gpustat_reads_again(uint64_t n) {
  if (!gpu_status_follows_events()) return 0;
  // Each read counts itself, back to 0 at 1000 (a larger count read first).
  // No read leaves the count as it is (1000 or more from a restored state too).
  if (n == 0) return 1;
  uint64_t c = g_gpu_gpustat_poll_count;
  if (c >= 1000) {
    c = 0;
    --n;
  }
  g_gpu_gpustat_poll_count = uint32_t((c + n) % 1000);
  return 1;
}

extern "C" uint32_t gpu_read_gpustat(void) {
  GpuState& s = g_gpu;
  if (++g_gpu_gpustat_poll_count >= 1000) {
    g_gpu_gpustat_poll_count = 0;
    if (pollhack_enabled()) {
      ++g_pollhack_vblank_count;
      s.lcf ^= 1;
      psx_irq_raise(0, 0);
      event_ring_record_aux(10, 16, -1);
    }
  }
  if (s.status_stale) {
    s.status_fields = status_fields_of(s);
    s.status_stale = 0;
  }
  uint32_t v = s.status_fields;
  if (s.gp0_state == GP0_IDLE) v |= 1u << 26;
  v |= (s.vram_read_active & 1) << 27;
  v |= 1u << 28;
  v |= lcf_bit() << 31;

  uint32_t raster = 0;
  if (interrupts_raster_gpu_status(&raster)) v = (v & ~0x80002000u) | (raster & 0x80002000u);

  bool reference = source_gpu_runtime_active() != 0;
  if (g_gpu_timing.fifo_on && !reference) {
    uint32_t count = g_gpu_timing.fifo.fifo_count;
    uint32_t busy = s.gp0_state & ~2u;
    uint32_t ready_cmd;
    if (count == 0 && g_gpu_timing.fifo.fifo_budget >= 0) {
      ready_cmd = s.gp0_state == GP0_IDLE;
    } else {
      busy |= count;
      ready_cmd = 0;
    }
    uint32_t dma = (s.dma_direction == 1 && count < 16) || (s.dma_direction == 2 && busy == 0) ||
                   (s.dma_direction == 3 && s.vram_read_active);
    v = (v & ~0x1E000000u) | dma << 25 | ready_cmd << 26 | (s.vram_read_active & 1) << 27 |
        uint32_t(busy == 0) << 28;
  }
  if (reference) v = (v & 0xE1FFFFFFu) | (source_gpu_runtime_status_bits() & 0x1E000000u);
  return v;
}

// --- GPUREAD -------------------------------------------------------------------------

// One pixel of the VRAM-to-CPU transfer; advances the cursor and ends the
// transfer after the last pixel of the last row.
static uint16_t read_next_pixel() {
  GpuState& s = g_gpu;
  uint16_t p = gr_vram_read(int((s.vram_read_x + s.vram_read_col) & 1023),
                            int((s.vram_read_y + s.vram_read_row) & 511));
  if (++s.vram_read_col >= s.vram_read_w) {
    if (uint32_t(s.vram_read_row) + 1 == s.vram_read_h) {
      s.vram_read_active = 0;
    } else {
      ++s.vram_read_row;
      s.vram_read_col = 0;
    }
  }
  return p;
}

extern "C" uint32_t gpu_read_gpuread(void) {
  GpuState& s = g_gpu;
  uint32_t v;
  if (!s.vram_read_active) {
    v = s.gpuread_latch;
  } else {
    uint32_t lo = read_next_pixel();
    uint32_t hi = read_next_pixel();
    v = lo | hi << 16;
    GpuHistory& h = g_gpu_history;
    if (h.c0_current >= 0) {
      GpuC0Record& r = h.c0_history_fwd[h.c0_current & 255];
      if (r.reads >= 0 && r.reads < 4) r.data[r.reads] = v;
      ++r.reads;
      if (!s.vram_read_active) h.c0_current = -1;
    }
  }
  s.gpuread_data_last = v;
  if (source_gpu_runtime_active()) source_gpu_runtime_read();
  return v;
}

// --- GP1 -----------------------------------------------------------------------------

static void gpu_info(uint32_t sel) {
  GpuState& s = g_gpu;
  uint32_t d = s.gpuread_data_last;
  uint32_t v;
  switch (sel & 0xF) {
    case 2: v = (d & 0xFFF00000u) | (s.texture_window_value & 0xFFFFF); break;
    case 3: v = (d & 0xFFF00000u) | s.draw_area_left | s.draw_area_top << 10; break;
    case 4: v = (d & 0xFFF00000u) | s.draw_area_right | s.draw_area_bottom << 10; break;
    case 5:
      v = (d & 0xFFC00000u) | (uint32_t(s.draw_offset_x) & 0x7FF) |
          (uint32_t(s.draw_offset_y) & 0x7FF) << 11;
      break;
    case 7: v = 2; break;
    case 8: v = 0; break;
    default: return;
  }
  s.gpuread_latch = s.gpuread_data_last = v;
}

static void note_display_x(uint32_t x) {
  for (uint32_t i = 0; i < g_gpu_display_x_count; ++i)
    if (g_gpu_display_x_history[i] == x) return;
  if (g_gpu_display_x_count == 4) {
    std::memmove(g_gpu_display_x_history, g_gpu_display_x_history + 1, 3 * sizeof(uint32_t));
    g_gpu_display_x_count = 3;
  }
  g_gpu_display_x_history[g_gpu_display_x_count++] = x;
}

extern "C" void gpu_write_gp1(uint32_t word) {
  GpuState& s = g_gpu;
  source_gpu_runtime_gp1(word);
  interrupts_raster_gp1(word);
  if ((word & 0x3E000000u) == 0 && g_gpu_timing.fifo_on) gpu_timing_reset();
  psx_next_service_cycle = 0;
  g_psx_cycle_fast_limit = 0;
  uint32_t cmd = (word >> 24) & 0x3F;
  uint32_t p = word & 0xFFFFFF;
  switch (cmd) {
    case 0x00:
      gpu_reset_state(0);
      if (source_gpu_runtime_active()) gr_source_texture_control(4, 0);
      break;
    case 0x01:
      if (s.gp0_state == GP0_VRAM_WRITE) gr_vram_upload_set_open(0);
      s.gp0_state = GP0_IDLE;
      s.gp0_words_collected = s.gp0_words_needed = 0;
      s.vram_write_remaining = 0;
      gpu_draw_budget_reset();
      if (g_gpu_timing.fifo_on) gpu_fifo_reset();
      break;
    case 0x02: s.irq1_flag = 0; break;
    case 0x03: {
      uint32_t off = p & 1;
      if (off && !s.display_disabled && g_ws.clear_reveal && gpu_ws_mode() == 2)
        for (uint32_t i = 0; i < g_gpu_display_x_count; ++i)
          gr_wide_clear_margins(int(g_gpu_display_x_history[i]), 0, 512, 0, 3);
      s.display_disabled = off;
      break;
    }
    case 0x04: s.dma_direction = p & 3; break;
    case 0x05:
      s.display_area_x = p & 0x3FF;
      s.display_area_y = (p >> 10) & 0x1FF;
      note_display_x(s.display_area_x);
      gpu_timeline_note(2, s.display_area_x, s.display_area_y);
      break;
    case 0x06:
      s.h_display_x1 = p & 0xFFF;
      s.h_display_x2 = (p >> 12) & 0xFFF;
      break;
    case 0x07: {
      uint32_t y1 = p & 0x3FF, y2 = (p >> 10) & 0x3FF;
      uint32_t span = y2 < y1 ? 0 : y2 - y1;
      if (s.display_depth & 1) {
        if (g_gpu_disp.last_vertical_span && g_gpu_disp.last_vertical_span != span) {
          g_gpu_disp.depth24_upload_limit = 0;
          g_gpu_disp.depth24_present_hold = 3;
          g_gpu_disp.depth24_present_hold_active = 1;
        }
      }
      s.v_display_y1 = y1;
      s.v_display_y2 = y2;
      if (y2 > y1) g_gpu_disp.last_vertical_span = span;
      break;
    }
    case 0x08: {
      s.hres1 = p & 3;
      s.vres = (p >> 2) & 1;
      s.video_mode = (p >> 3) & 1;
      psx_video_timing_set_pal(int(s.video_mode));
      uint32_t depth = (p >> 4) & 1;
      if (depth != s.display_depth) {
        g_gpu_disp.depth24_upload_limit = 0;
        std::memset(g_gpu_disp.depth24_rows, 0, sizeof g_gpu_disp.depth24_rows);
        g_gpu_disp.movie_latch = 0;
      }
      s.display_depth = depth;
      s.vertical_interlace = (p >> 5) & 1;
      if (!s.vertical_interlace) s.interlace_field = 0;
      s.hres2 = (p >> 6) & 1;
      s.reverse_flag = (p >> 7) & 1;
      gr_display_mode_changed();
      break;
    }
    default:
      if (cmd >= 0x10 && cmd <= 0x1F) {
        gpu_info(p);
        break;
      }
      gpu_halt_fmt("GPU GP1 unknown command 0x%02X (word 0x%08X)", cmd, word);
  }
  gpu_status_fields_changed();
}

// --- Getters -------------------------------------------------------------------------

int gpu_video_standard_is_pal() { return int(g_gpu.video_mode & 1); }
int gpu_display_is_interlaced() { return int(g_gpu.vertical_interlace & 1); }
int gpu_display_is_depth24() { return int(g_gpu.display_depth & 1); }

int gpu_raster_skipped_row() {
  const GpuState& s = g_gpu;
  if (s.draw_to_display == 0 && s.vres && s.vertical_interlace)
    return int((s.display_area_y + s.lcf) & 1);
  return -1;
}

void gpu_get_draw_area(int32_t out[6]) {
  out[0] = int32_t(g_gpu.draw_area_left);
  out[1] = int32_t(g_gpu.draw_area_top);
  out[2] = int32_t(g_gpu.draw_area_right);
  out[3] = int32_t(g_gpu.draw_area_bottom);
  out[4] = g_gpu.draw_offset_x;
  out[5] = g_gpu.draw_offset_y;
}

void gpu_get_crtc_debug(uint32_t* x1, uint32_t* x2, uint32_t* y1, uint32_t* y2, uint32_t* hres1,
                        uint32_t* hres2) {
  if (x1) *x1 = g_gpu.h_display_x1;
  if (x2) *x2 = g_gpu.h_display_x2;
  if (y1) *y1 = g_gpu.v_display_y1;
  if (y2) *y2 = g_gpu.v_display_y2;
  if (hres1) *hres1 = g_gpu.hres1;
  if (hres2) *hres2 = g_gpu.hres2;
}

void gpu_observer_video_state(uint32_t out[5]) {
  const GpuState& s = g_gpu;
  out[0] = (s.hres1 & 3) | (s.vres & 1) << 2 | (s.video_mode & 1) << 3 |
           (s.display_depth & 1) << 4 | (s.vertical_interlace & 1) << 5 | (s.hres2 & 1) << 6;
  out[1] = s.v_display_y1;
  out[2] = s.v_display_y2;
  out[3] = s.interlace_field;
  out[4] = s.lcf;
}

int gpu_draw_timing() { return g_gpu_timing.draw_timing; }
void gpu_set_draw_timing(int on) { g_gpu_timing.draw_timing = on != 0; }

// --- Enhancement switches -----------------------------------------------------------

void gpu_pgxp_apply_enable_rule() {
  if (s_texture_correction || gte_geometry_correction_enabled() || gpu_ws_precise_nclip_set())
    pgxp_set_enabled(1);
  else
    pgxp_set_enabled(s_nw_proj_corr);
}

extern "C" void psx_mod_set_render_projective(int on) {
  s_projective = on != 0;
  pgxp_set_projection_tracking(on || s_nw_proj_corr);
}

int gpu_render_projective_begin() {
  if (!s_projective || s_scope_open) return 1;
  int r = pgxp_projective_scope_begin(&s_scope);
  if (r == 1) s_scope_open = 1;
  return r;
}

void gpu_render_projective_end() {
  if (!s_scope_open) return;
  pgxp_projective_scope_end(&s_scope);
  s_scope_open = 0;
}

int gpu_render_projective_enabled() {
  return s_projective && s_scope_open && g_psx_render_pass_active != 0;
}

extern "C" void psx_mod_set_native_wide_projection_correction(int on) {
  s_nw_proj_corr = on != 0;
  g_gpu_nw_proj_corr_count = 0;
  pgxp_set_projection_tracking(on || s_projective);
  gpu_pgxp_apply_enable_rule();
}

uint32_t gpu_ws_native_wide_projection_correction(uint64_t* count_out) {
  if (count_out) *count_out = g_gpu_nw_proj_corr_count;
  return uint32_t(s_nw_proj_corr);
}

extern "C" void psx_mod_set_native_wide_near_clip(int, float) {}

void gpu_texture_correction_set(int on) {
  s_texture_correction = on != 0;
  gpu_pgxp_apply_enable_rule();
}

int gpu_texture_correction_enabled() { return s_texture_correction; }
int gpu_texture_correction_hits() { return gr_perspective_triangle_count(); }

void gpu_texture_correction_stats(uint64_t* attempts, uint64_t* armed, uint64_t* no_correction,
                                  uint64_t* no_source, uint64_t* no_depth) {
  uint64_t* outs[5] = {attempts, armed, no_correction, no_source, no_depth};
  for (int i = 0; i < 5; ++i)
    if (outs[i]) *outs[i] = g_gpu_tc_stats[i];
}

void gpu_arm_shaded_quad_capture() {
  g_gpu_quad_capture_armed = 1;
  g_gpu_quad_capture_count = 0;
}

uint32_t gpu_get_shaded_quad_capture(const uint32_t (**out)[12]) {
  g_gpu_quad_capture_armed = 0;
  if (out) *out = g_gpu_quad_capture;
  return g_gpu_quad_capture_count > 32 ? 32 : g_gpu_quad_capture_count;
}

extern "C" int psx_mod_texture_banks_supported(void) {
  return gr_texture_banks_supported();
}
