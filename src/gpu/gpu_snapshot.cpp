// GPU snapshot section: the core state ("GPR1"), the FIFO model's block
// ("GSQ1") with the reference service's sections when the model is on, and the
// raster clock's section last. Also the render-pass checkpoint, the pass
// state hash and the co-simulation text dump.
#include "gpu/gpu_snapshot.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "core/core_services.h"
#include "core/interrupts.h"
#include "core/irq_state_sections.h"
#include "gpu/gpu.h"
#include "gpu/gpu_router.h"
#include "core/gpu_services.h"
#include "gpu/gpu_state.h"
#include "gpu/gpu_ws.h"
#include "core/pst_walk.h"
#include "gpu/source_gpu.h"

namespace {

constexpr uint32_t kCoreBytes = 296;
constexpr uint32_t kFifoBytes = 236;
constexpr uint32_t kCoreMagic = 0x31525047u;  // "GPR1"
constexpr uint32_t kFifoMagic = 0x31515347u;  // "GSQ1"
constexpr uint32_t kCheckpointBytes = 512;

bool reference_active() { return source_gpu_runtime_active() != 0; }

uint64_t reference_bytes() {
  uint64_t n = source_gpu_runtime_snapshot_bytes();
  if (reference_active()) n += gr_source_texture_snapshot_bytes();
  return n;
}

uint64_t section_bytes() {
  uint64_t n = kCoreBytes;
  if (g_gpu_timing.fifo_on) n += kFifoBytes + reference_bytes();
  return n + interrupts_source_snapshot_bytes();
}

uint32_t hold_word() {
  const GpuDisplayStaging& d = g_gpu_disp;
  return (d.depth24_present_hold & 0xFF) | (d.depth24_present_hold_active ? 0x100u : 0) | 0x200u;
}

// The texture-disable word carries draw mode bits 11-13 shifted down by 11:
// the sprite flips ride in the bits that older snapshots leave 0.
uint32_t draw_mode_high_word() {
  const GpuState& s = g_gpu;
  return (s.texture_disable & 1) | (s.rect_flip_x & 1) << 1 | (s.rect_flip_y & 1) << 2;
}

void set_draw_mode_high(uint32_t v) {
  GpuState& s = g_gpu;
  s.texture_disable = v & 1;
  s.rect_flip_x = (v >> 1) & 1;
  s.rect_flip_y = (v >> 2) & 1;
}

// --- The FIFO block and the tail ---------------------------------------------------------

// Words the FIFO block stores that are not the model's fields.
struct FifoStored {
  uint32_t magic = kFifoMagic;
  uint32_t model = 0;  // the profile, with 0x20 when the reference service runs
};

uint32_t fifo_model_word() {
  return uint32_t(g_gpu_timing.fifo_model) | (reference_active() ? 0x20u : 0);
}

template <class IO>
void fifo_fields(IO& io, GpuTiming& t, FifoStored& v) {
  GpuFifoModel& f = t.fifo;
  io.u32(v.magic);
  io.u32(v.model);
  for (uint32_t& w : f.fifo_words) io.u32(w);
  for (uint32_t& w : f.fifo_sources) io.u32(w);
  for (uint32_t& w : f.fifo_nodes) io.u32(w);
  io.u32(f.fifo_count);
  io.i32(f.fifo_budget);
  io.u64(f.fifo_clock);
  io.u32(t.stall_pending);
  io.i32(t.stall_threshold);
  io.i32(t.quad_second_cost);
  io.u32(t.reserved_fifo_words[0]);
  io.u32(t.reserved_fifo_words[1]);
}

bool emit_fifo(PstWriter* w) {
  FifoStored v;
  v.model = fifo_model_word();
  PstOut o{*w};
  fifo_fields(o, g_gpu_timing, v);
  *w = o.w;
  return o.ok;
}

// Reads the block into `t`; false when it is not one this machine may load.
bool read_fifo_block(const uint8_t* b, GpuTiming& t) {
  FifoStored v;
  PstIn in{pst_reader(b, kFifoBytes)};
  fifo_fields(in, t, v);
  if (!in.ok || v.magic != kFifoMagic || v.model != fifo_model_word()) return false;
  const GpuFifoModel& f = t.fifo;
  for (uint32_t node : f.fifo_nodes)
    if (node >= 0x10000u) return false;
  return f.fifo_count <= 16 && f.fifo_budget <= 256 && t.stall_pending <= 1 && t.quad_second_cost >= 0 &&
         t.reserved_fifo_words[0] <= 2 && t.reserved_fifo_words[1] <= 1;
}

bool fifo_block_ok(const uint8_t* b) {
  GpuTiming probe = g_gpu_timing;
  return read_fifo_block(b, probe);
}

// Everything after the core part: checked, and with apply also loaded.
bool gpu_source_tail_read(const uint8_t* tail, uint64_t size, bool apply) {
  const uint64_t clock_bytes = interrupts_source_snapshot_bytes();
  if (size != section_bytes() - kCoreBytes) return false;
  if (size == 0) return true;
  if (!g_gpu_timing.fifo_on)
    return interrupts_source_snapshot_read(tail, uint32_t(size), apply ? 1 : 0) != 0;
  const uint8_t* clock = tail + (size - clock_bytes);
  if (!interrupts_source_snapshot_read(clock, uint32_t(clock_bytes), 0)) return false;
  if (!fifo_block_ok(tail)) return false;
  const uint64_t ref_bytes = source_gpu_runtime_snapshot_bytes();
  const uint64_t tex_bytes = reference_active() ? gr_source_texture_snapshot_bytes() : 0;
  const uint8_t* ref = tail + kFifoBytes;
  const uint8_t* tex = ref + ref_bytes;
  if (!source_gpu_runtime_snapshot_read(ref, uint32_t(ref_bytes), 0)) return false;
  if (reference_active() && !gr_source_texture_snapshot_read(tex, uint32_t(tex_bytes), 0))
    return false;
  if (!apply) return true;
  interrupts_source_snapshot_read(clock, uint32_t(clock_bytes), 1);
  read_fifo_block(tail, g_gpu_timing);
  source_gpu_runtime_snapshot_read(ref, uint32_t(ref_bytes), 1);
  if (reference_active()) gr_source_texture_snapshot_read(tex, uint32_t(tex_bytes), 1);
  return true;
}

// Words the core part stores that are not the GPU's fields as they stand.
struct CoreStored {
  uint32_t draw_mode_high = 0;
  uint32_t hold = 0;
  uint32_t magic = kCoreMagic;
};

// A 24-bit colour the core part stores in 15 bits; a load widens it as a
// 15-bit colour is widened for drawing.
template <class IO>
void colour15(IO& io, uint32_t& c24) {
  uint16_t c = gpu_color15(c24);
  io.u16(c);
  if constexpr (IO::reading)
    if (io.ok) c24 = gpu_color24_of15(c);
}

template <class IO>
void core_fields(IO& io, GpuState& s, GpuDisplayStaging& d, CoreStored& v) {
  for (uint32_t* w : {&s.texpage_x, &s.texpage_y, &s.semi_transparency, &s.texpage_colors, &s.dither_enabled,
                      &s.draw_to_display})
    io.u32(*w);
  io.u32(v.draw_mode_high);
  for (uint32_t* w : {&s.texture_window_value, &s.set_mask_bit, &s.check_mask_bit, &s.interlace_field,
                      &s.reverse_flag, &s.draw_area_left, &s.draw_area_top, &s.draw_area_right,
                      &s.draw_area_bottom})
    io.u32(*w);
  io.i32(s.draw_offset_x);
  io.i32(s.draw_offset_y);
  for (uint32_t* w : {&s.hres1, &s.hres2, &s.vres, &s.video_mode, &s.display_depth, &s.vertical_interlace,
                      &s.display_disabled, &s.irq1_flag, &s.dma_direction, &s.lcf, &s.display_area_x,
                      &s.display_area_y, &s.h_display_x1, &s.h_display_x2, &s.v_display_y1, &s.v_display_y2,
                      &s.gpuread_latch, &s.gp0_state})
    io.u32(*w);
  for (uint32_t& w : s.gp0_cmd_buf) io.u32(w);
  io.u32(s.gp0_words_collected);
  io.u32(s.gp0_words_needed);
  io.u32(s.gp0_next_source_addr);
  io.u32(s.gp0_cmd_source_addr);
  colour15(io, s.polyline_color);
  io.i32(s.polyline_prev_x);
  io.i32(s.polyline_prev_y);
  colour15(io, s.polyline_prev_c);
  io.u32(s.polyline_semi_trans);
  io.u32(s.polyline_has_prev);
  for (uint32_t* w : {&s.vram_write_x, &s.vram_write_y, &s.vram_write_w, &s.vram_write_h})
    pst_as<uint16_t>(io, *w);
  io.u16(s.vram_write_col);
  io.u16(s.vram_write_row);
  io.u32(s.vram_write_remaining);
  io.u32(s.vram_read_active);
  for (uint32_t* w : {&s.vram_read_x, &s.vram_read_y, &s.vram_read_w, &s.vram_read_h})
    pst_as<uint16_t>(io, *w);
  io.u16(s.vram_read_col);
  io.u16(s.vram_read_row);
  io.u32(d.depth24_upload_limit);
  io.u32(v.hold);
  io.u32(d.last_vertical_span);
  io.u32(v.magic);
  io.u32(s.gpuread_data_last);
}

// The core part as stored, read into a probe so that checks name fields.
struct CoreProbe {
  GpuState s{};
  GpuDisplayStaging d{};
  CoreStored v;
};

bool read_core_probe(const uint8_t* b, CoreProbe& p) {
  PstIn in{pst_reader(b, kCoreBytes)};
  core_fields(in, p.s, p.d, p.v);
  return in.ok;
}

// Field checks of the core part. The index and count fields that steer the
// GP0 state machine and the coordinates that enter arithmetic are always
// checked; the rest only where the reference profiles apply (FIFO model or
// raster clock).
bool core_fields_ok(const CoreProbe& p, bool full) {
  const GpuState& s = p.s;
  const GpuDisplayStaging& d = p.d;
  // Always: state, counts, cursors.
  if (s.gp0_state > 4 || s.gp0_words_collected > 16 || s.gp0_words_needed > 16 ||
      s.vram_write_remaining > 262144)
    return false;
  // Offsets and the polyline's last vertex enter vertex arithmetic: only what
  // GP0 can set them to (wide vertices reach past 11 bits) is taken, so no
  // sum or difference of them overflows.
  for (int32_t v : {s.draw_offset_x, s.draw_offset_y})
    if (v < -1024 || v > 1023) return false;
  for (int32_t v : {s.polyline_prev_x, s.polyline_prev_y})
    if (v < -65536 || v > 65535) return false;
  if (s.vram_write_x > 1023 || s.vram_write_y > 511 || s.vram_write_w > 1024 || s.vram_write_h > 512)
    return false;
  if (s.vram_read_x > 1023 || s.vram_read_y > 511 || s.vram_read_w > 1024 || s.vram_read_h > 512)
    return false;
  // So do the draw area, the display area and the display ranges (the
  // picture's placement and the split-screen test add them): only what the
  // GP0 and GP1 commands can set is taken.
  for (uint32_t v : {s.draw_area_left, s.draw_area_top, s.draw_area_right, s.draw_area_bottom})
    if (v > 1023) return false;
  if (s.display_area_x > 1023 || s.display_area_y > 511) return false;
  if (s.h_display_x1 > 4095 || s.h_display_x2 > 4095 || s.v_display_y1 > 1023 || s.v_display_y2 > 1023)
    return false;
  if (!full) return true;
  if (d.depth24_upload_limit > 1024 || d.last_vertical_span > 1023 || (p.v.hold & ~0x103u) != 0x200u)
    return false;
  if (s.texpage_x > 15 || s.texpage_y > 1 || s.semi_transparency > 3 || s.texpage_colors > 3 ||
      p.v.draw_mode_high > 7 || s.texture_window_value > 0xFFFFF)
    return false;
  if (s.hres1 > 3 || s.dma_direction > 3) return false;
  if (s.polyline_semi_trans > 1 || s.polyline_has_prev > 3 || s.vram_read_active > 1) return false;
  for (uint32_t flag : {s.dither_enabled, s.draw_to_display, s.set_mask_bit, s.check_mask_bit,
                        s.interlace_field, s.reverse_flag, s.hres2, s.vres, s.video_mode, s.display_depth,
                        s.vertical_interlace, s.display_disabled, s.irq1_flag, s.lcf})
    if (flag > 1) return false;
  for (int32_t v : {s.polyline_prev_x, s.polyline_prev_y})
    if (v < -2048 || v > 2047) return false;
  const uint32_t collected = s.gp0_words_collected, needed = s.gp0_words_needed;
  if (s.gp0_state == GP0_GATHER && !(collected > 0 && collected < needed && needed >= 2)) return false;
  if (s.gp0_state == GP0_VRAM_WRITE &&
      (s.vram_write_w == 0 || s.vram_write_h == 0 || s.vram_write_col >= s.vram_write_w ||
       s.vram_write_row >= s.vram_write_h || s.vram_write_remaining == 0))
    return false;
  if (s.vram_read_active && (s.vram_read_w == 0 || s.vram_read_h == 0 || s.vram_read_col >= s.vram_read_w ||
                             s.vram_read_row >= s.vram_read_h))
    return false;
  return true;
}

void resync_renderer(bool with_fifo) {
  const GpuState& s = g_gpu;
  gr_set_draw_area(int(s.draw_area_left), int(s.draw_area_top), int(s.draw_area_right),
                   int(s.draw_area_bottom));
  gr_set_dither(int(s.dither_enabled));
  if (with_fifo) {
    gr_set_mask_bits(int(s.set_mask_bit), int(s.check_mask_bit));
    gr_set_texture_window(s.texture_window_value);
    gr_set_draw_offset(s.draw_offset_x, s.draw_offset_y);
    gr_set_semi_transparency(0, int(s.semi_transparency));
  }
}

// --- Render-pass checkpoint ------------------------------------------------------------------

struct PassCheckpoint {
  uint8_t core[kCheckpointBytes];
  uint32_t length;
  uint32_t poll_count;
  int32_t doff_min, doff_max;
  uint32_t doff_cnt;
  uint32_t half_left, half_right;
  int32_t noted_w, noted_h;
};
PassCheckpoint s_checkpoint;

}  // namespace


int gpu_snap_emit(PstWriter* w) {
  if (!w) return 0;
  CoreStored v;
  v.draw_mode_high = draw_mode_high_word();
  v.hold = hold_word();
  PstOut o{*w};
  core_fields(o, g_gpu, g_gpu_disp, v);
  *w = o.w;
  return o.ok ? 1 : 0;
}

int gpu_snap_parse(PstReader* r) {
  if (!r || pst_r_remaining(r) < kCoreBytes) return 0;
  CoreStored v;
  PstIn in{*r};
  core_fields(in, g_gpu, g_gpu_disp, v);
  *r = in.r;
  set_draw_mode_high(v.draw_mode_high);
  // Every field GPUSTAT is made of came in with the section.
  gpu_status_fields_changed();
  GpuDisplayStaging& d = g_gpu_disp;
  d.depth24_present_hold = v.hold & 0xFF;
  d.depth24_present_hold_active =
      (v.hold & 0x200u) ? (v.hold >> 8) & 1 : uint32_t((v.hold & 0x1FF) != 0);
  return 1;
}

// --- Whole section -----------------------------------------------------------------------------

uint32_t gpu_snapshot_bytes() { return uint32_t(section_bytes()); }
uint32_t gpu_cosim_snapshot_bytes() { return gpu_snapshot_bytes(); }

int gpu_snapshot_write(uint8_t* buf) {
  if (!buf) return 0;
  const uint64_t total = section_bytes();
  PstWriter w = pst_writer(buf, size_t(total));
  if (!gpu_snap_emit(&w)) return 0;
  if (g_gpu_timing.fifo_on) {
    if (!emit_fifo(&w)) return 0;
    PstWriter ref = pst_writer(buf + kCoreBytes + kFifoBytes, size_t(reference_bytes()));
    if (!source_gpu_runtime_snapshot_write(&ref)) return 0;
    if (reference_active() && !gr_source_texture_snapshot_write(&ref)) return 0;
  }
  const uint64_t clock_bytes = interrupts_source_snapshot_bytes();
  if (clock_bytes) interrupts_source_snapshot_write(buf + (total - clock_bytes));
  return 1;
}

int gpu_cosim_snapshot_write(uint8_t* buf) { return gpu_snapshot_write(buf); }

int gpu_snapshot_validate(const uint8_t* buf, uint64_t size) {
  if (!buf) return 1;
  if (size != section_bytes()) return 0;
  if (!gpu_source_tail_read(buf + kCoreBytes, size - kCoreBytes, false)) return 0;
  CoreProbe p;
  if (!read_core_probe(buf, p) || p.v.magic != kCoreMagic) return 0;
  const bool full = g_gpu_timing.fifo_on || interrupts_source_snapshot_bytes() != 0;
  return core_fields_ok(p, full) ? 1 : 0;
}

int gpu_snapshot_read(const uint8_t* buf, uint64_t size) {
  if (!buf || !gpu_snapshot_validate(buf, size)) return 0;
  PstReader r = pst_reader(buf, kCoreBytes);
  gpu_snap_parse(&r);
  gpu_source_tail_read(buf + kCoreBytes, size - kCoreBytes, true);
  gpu_draw_budget_reset();
  psx_video_timing_set_pal(int(g_gpu.video_mode & 1));
  gpu_ws_detector_reset();
  gpu_ws_tag_tables_clear();
  gpu_ws_reset_start_values();
  resync_renderer(g_gpu_timing.fifo_on != 0);
  gr_vram_upload_set_open(g_gpu.gp0_state == GP0_VRAM_WRITE);
  ws_nw_sync_target();
  return 1;
}

void gpu_snapshot_mask_present_helpers(uint8_t* buf, uint64_t size) {
  if (!buf || size < kCoreBytes) return;
  CoreProbe p;
  if (!read_core_probe(buf, p)) return;
  p.d.depth24_upload_limit = 0;
  p.v.hold = 0;
  p.d.last_vertical_span = 0;
  PstOut out{pst_writer(buf, kCoreBytes)};
  core_fields(out, p.s, p.d, p.v);
}

// --- Render-pass checkpoint and state hash -----------------------------------------------

int gpu_pass_checkpoint_save() {
  if (section_bytes() > kCheckpointBytes) return 0;
  PassCheckpoint& c = s_checkpoint;
  PstWriter w = pst_writer(c.core, kCheckpointBytes);
  if (!gpu_snap_emit(&w)) return 0;
  c.length = uint32_t(w.count);
  c.poll_count = g_gpu_gpustat_poll_count;
  c.doff_min = g_doff_min_this;
  c.doff_max = g_doff_max_this;
  c.doff_cnt = g_doff_cnt_this;
  c.half_left = g_gpu_disp.half_drawn_left;
  c.half_right = g_gpu_disp.half_drawn_right;
  c.noted_w = g_gpu_disp.split_noted_w;
  c.noted_h = g_gpu_disp.split_noted_h;
  ws_pass_presentation_save();
  return 1;
}

void gpu_pass_checkpoint_restore() {
  PassCheckpoint& c = s_checkpoint;
  if (!c.length) return;
  PstReader r = pst_reader(c.core, c.length);
  gpu_snap_parse(&r);
  g_gpu_gpustat_poll_count = c.poll_count;
  g_doff_min_this = c.doff_min;
  g_doff_max_this = c.doff_max;
  g_doff_cnt_this = c.doff_cnt;
  g_gpu_disp.half_drawn_left = c.half_left;
  g_gpu_disp.half_drawn_right = c.half_right;
  g_gpu_disp.split_noted_w = c.noted_w;
  g_gpu_disp.split_noted_h = c.noted_h;
  ws_pass_presentation_restore();
  const GpuState& s = g_gpu;
  gr_set_texture_window(s.texture_window_value);
  gr_set_draw_area(int(s.draw_area_left), int(s.draw_area_top), int(s.draw_area_right),
                   int(s.draw_area_bottom));
  gr_set_draw_offset(s.draw_offset_x, s.draw_offset_y);
  gr_set_mask_bits(int(s.set_mask_bit), int(s.check_mask_bit));
  gr_set_dither(int(s.dither_enabled));
  ws_nw_sync_target();
  c.length = 0;
}

uint64_t gpu_pass_state_hash() {
  const uint64_t size = section_bytes();
  if (size > kCheckpointBytes) return 0;
  uint8_t buf[kCheckpointBytes] = {};
  PstWriter w = pst_writer(buf, size_t(size));
  gpu_snap_emit(&w);
  constexpr uint64_t kPrime = 0x100000001B3ull;
  uint64_t h = 0x14650FB0739D0383ull;
  for (uint64_t i = 0; i < size; ++i) {
    h ^= buf[i];
    h *= kPrime;
  }
  return (h ^ g_gpu_gpustat_poll_count) * kPrime;
}

// --- Co-simulation dump ----------------------------------------------------------------------

void gpu_cosim_dump(char* buf, uint64_t size) {
  if (!buf || size < 1) return;
  buf[0] = 0;
  uint64_t used = 0;
  bool failed = false;
  auto put = [&](const char* fmt, auto... args) {
    if (failed || size - used < 2) return;
    int n = std::snprintf(buf + used, size_t(size - used), fmt, args...);
    if (n < 0) {
      failed = true;
      return;
    }
    used += uint64_t(n) < size - used ? uint64_t(n) : size - used - 1;
  };
  auto field = [&](const char* name, uint64_t v) {
    put(" %s %llx", name, static_cast<unsigned long long>(v));
  };
  auto sfield = [&](const char* name, int32_t v) { field(name, uint64_t(int64_t(v))); };
  const GpuState& s = g_gpu;
  field("texpage_x", s.texpage_x);
  field("texpage_y", s.texpage_y);
  field("semi_transparency", s.semi_transparency);
  field("texpage_colors", s.texpage_colors);
  field("dither_enabled", s.dither_enabled);
  field("draw_to_display", s.draw_to_display);
  field("texture_disable", s.texture_disable);
  field("texture_window_value", s.texture_window_value);
  field("set_mask_bit", s.set_mask_bit);
  field("check_mask_bit", s.check_mask_bit);
  field("interlace_field", s.interlace_field);
  field("reverse_flag", s.reverse_flag);
  field("draw_area_left", s.draw_area_left);
  field("draw_area_top", s.draw_area_top);
  field("draw_area_right", s.draw_area_right);
  field("draw_area_bottom", s.draw_area_bottom);
  field("draw_offset_x", uint32_t(s.draw_offset_x));
  sfield("draw_offset_y", s.draw_offset_y);
  field("hres1", s.hres1);
  field("hres2", s.hres2);
  field("vres", s.vres);
  field("video_mode", s.video_mode);
  field("display_depth", s.display_depth);
  field("vertical_interlace", s.vertical_interlace);
  field("display_disabled", s.display_disabled);
  field("irq1_flag", s.irq1_flag);
  field("dma_direction", s.dma_direction);
  field("lcf", s.lcf);
  field("display_area_x", s.display_area_x);
  field("display_area_y", s.display_area_y);
  field("h_display_x1", s.h_display_x1);
  field("h_display_x2", s.h_display_x2);
  field("v_display_y1", s.v_display_y1);
  field("v_display_y2", s.v_display_y2);
  field("gpuread_latch", s.gpuread_latch);
  field("gpuread_data_last", s.gpuread_data_last);
  field("gp0_state", s.gp0_state);
  for (int i = 0; i < 16; ++i) put(" gp0_cmd_buf%d %08x", i, s.gp0_cmd_buf[i]);
  field("gp0_words_collected", s.gp0_words_collected);
  field("gp0_words_needed", s.gp0_words_needed);
  field("gp0_next_source_addr", s.gp0_next_source_addr);
  field("gp0_cmd_source_addr", s.gp0_cmd_source_addr);
  field("polyline_color", s.polyline_color);
  sfield("polyline_prev_x", s.polyline_prev_x);
  sfield("polyline_prev_y", s.polyline_prev_y);
  field("polyline_prev_c", s.polyline_prev_c);
  field("polyline_semi_trans", s.polyline_semi_trans);
  field("polyline_has_prev", s.polyline_has_prev);
  field("vram_write_x", s.vram_write_x);
  field("vram_write_y", s.vram_write_y);
  field("vram_write_w", s.vram_write_w);
  field("vram_write_h", s.vram_write_h);
  field("vram_write_col", s.vram_write_col);
  field("vram_write_row", s.vram_write_row);
  field("vram_write_remaining", s.vram_write_remaining);
  field("vram_read_active", s.vram_read_active);
  field("vram_read_x", s.vram_read_x);
  field("vram_read_y", s.vram_read_y);
  field("vram_read_w", s.vram_read_w);
  field("vram_read_h", s.vram_read_h);
  field("vram_read_col", s.vram_read_col);
  field("vram_read_row", s.vram_read_row);
  put("%s", "\n");
  if (failed) buf[0] = 0;
}
