// CPU-to-VRAM pixel stream, the hand-over of finished uploads, and the
// dirty-row bitmap that savestates and netplay use to copy changed rows only.
#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>

#include "core/device_regs.h"
#include "core/diag.h"
#include "core/gpu_services.h"
#include "gpu/gpu_draw.h"
#include "gpu/gpu_router.h"
#include "gpu/gpu_state.h"
#include "gpu/gpu_vram.h"
#include "gpu/mod_gpu_hooks.h"
#include "base/env_switches.h"

int32_t g_psx_vram_dirty_tracking = 0;
alignas(64) uint16_t vram_write_pixels[GPU_VRAM_WIDTH * GPU_VRAM_HEIGHT];

namespace {
uint64_t s_dirty_rows[8];
// 1 when the bitmap lists exactly the rows changed since the last clear.
uint8_t s_dirty_exact = 1;

void set_all_rows() {
  std::memset(s_dirty_rows, 0xFF, sizeof s_dirty_rows);
  s_dirty_exact = 0;
}
}  // namespace

uint16_t* gpu_get_vram() { return vram; }
uint16_t* gpu_get_vram_ptr() { return vram; }
uint32_t gpu_get_vram_bytes() { return uint32_t(sizeof vram); }

uint16_t gpu_vram_peek(uint32_t x, uint32_t y) {
  if (x >= uint32_t(GPU_VRAM_WIDTH) || y >= uint32_t(GPU_VRAM_HEIGHT)) return 0;
  return gr_vram_read(int(x), int(y));
}

uint32_t gpu_dma_vram_upload_words() { return g_gpu.vram_write_remaining; }

namespace {

// Words are stored as their two pixels lie in VRAM.
static_assert(std::endian::native == std::endian::little);

// The current upload's record keeps its first four data words.
void note_upload_words(const uint32_t* words, uint32_t count) {
  GpuHistory& h = g_gpu_history;
  if (h.a0_current < 0 || h.a0_current >= 128) return;
  GpuA0Record& r = h.a0_history[h.a0_current];
  uint32_t n = 0;
  for (; n < count && r.words < 4; ++n, ++r.words)
    if (r.words >= 0) r.data[r.words] = words[n];
  r.words += int32_t(count - n);
}

// Words of the current row whose two pixels land inside it, with no mask
// test: those are stored together. With `to_end` the word that ends the row
// counts too (only where it cannot end the write).
uint32_t words_inside_row(const GpuState& s, bool to_end) {
  const uint32_t end = s.vram_write_w + (to_end ? 1u : 0u);
  if (s.check_mask_bit || s.vram_write_col + 2u >= end) return 0;
  return (end - s.vram_write_col - 1u) / 2u;
}

// k words at dst, each its two pixels as they lie, with set2's mask bits.
inline void store_words_as_they_lie(uint16_t* dst, const uint32_t* words, uint32_t k, uint32_t set2) {
  for (uint32_t i = 0; i < k; ++i) {
    const uint32_t v = words[i] | set2;
    std::memcpy(dst + 2u * i, &v, 4);
  }
}

// Stores k such words (at most words_inside_row) and moves the cursor past
// them; the row and the count are the caller's.
void store_inside_row(const uint32_t* words, uint32_t k) {
  GpuState& s = g_gpu;
  const uint16_t set = s.set_mask_bit ? 0x8000 : 0;
  const uint32_t y = (s.vram_write_y + s.vram_write_row) & 511;
  uint16_t* row = &vram[y * GPU_VRAM_WIDTH];
  uint32_t x = s.vram_write_x + s.vram_write_col;
  if (uint64_t(x) + 2u * uint64_t(k) <= uint64_t(GPU_VRAM_WIDTH)) {
    // No wrap: each word is its two pixels as they lie in the row.
    store_words_as_they_lie(row + x, words, k, uint32_t(set) * 0x10001u);
  } else {
    for (uint32_t i = 0; i < k; ++i, x += 2) {
      row[x & 1023] = uint16_t((words[i] & 0xFFFF) | set);
      row[(x + 1u) & 1023] = uint16_t((words[i] >> 16) | set);
    }
  }
  if (g_psx_vram_dirty_tracking) gpu_vram_dirty_mark_row_impl(int(y));
  s.vram_write_col = uint16_t(s.vram_write_col + 2u * k);
}

// From column 0, rows of even width that do not wrap at the right edge are
// w/2 words each: whole rows of the run are stored as they lie, one dirty
// mark a row. Returns the words taken (none ends the write: the caller's).
uint32_t store_whole_rows(const uint32_t* words, uint32_t count) {
  GpuState& s = g_gpu;
  const uint32_t w = s.vram_write_w, x = s.vram_write_x;
  if (s.vram_write_col != 0 || (w & 1u) || w == 0 || s.check_mask_bit || x + w > uint32_t(GPU_VRAM_WIDTH)) return 0;
  const uint32_t per = w / 2u, rows = count / per;
  const uint32_t set2 = s.set_mask_bit ? 0x80008000u : 0u;
  for (uint32_t r = 0; r < rows; ++r) {
    const uint32_t y = (s.vram_write_y + s.vram_write_row + r) & 511;
    uint16_t* dst = &vram[y * GPU_VRAM_WIDTH + x];
    store_words_as_they_lie(dst, words + r * per, per, set2);
    if (g_psx_vram_dirty_tracking) gpu_vram_dirty_mark_row_impl(int(y));
  }
  s.vram_write_row = uint16_t(s.vram_write_row + rows);
  s.vram_write_remaining -= rows * per;
  return rows * per;
}

void write_pixels(uint32_t word) {
  GpuState& s = g_gpu;
  // Most words of an upload land both pixels inside the current row.
  if (words_inside_row(s, false) != 0) {
    store_inside_row(&word, 1);
  } else {
    for (int half = 0; half < 2; ++half) {
      uint16_t pixel = uint16_t(half ? word >> 16 : word & 0xFFFF);
      uint32_t x = (s.vram_write_x + s.vram_write_col) & 1023;
      uint32_t y = (s.vram_write_y + s.vram_write_row) & 511;
      // A masked target keeps its pixel but the cursor still moves on.
      if (!(s.check_mask_bit && (gr_vram_read(int(x), int(y)) & 0x8000))) {
        vram[y * GPU_VRAM_WIDTH + x] = s.set_mask_bit ? uint16_t(pixel | 0x8000) : pixel;
        if (g_psx_vram_dirty_tracking) gpu_vram_dirty_mark_row_impl(int(y));
      }
      if (++s.vram_write_col >= s.vram_write_w) {
        s.vram_write_col = 0;
        if (++s.vram_write_row >= s.vram_write_h) {
          gp0_commit_cpu_to_vram();
          return;
        }
      }
    }
  }
  if (s.vram_write_remaining) --s.vram_write_remaining;
  if (s.vram_write_remaining == 0) gp0_commit_cpu_to_vram();
}

}  // namespace

void gpu_vram_write_word(uint32_t word) {
  note_upload_words(&word, 1);
  write_pixels(word);
}

uint32_t gpu_vram_write_words_before_end() {
  const GpuState& s = g_gpu;
  if (s.gp0_state != GP0_VRAM_WRITE || s.vram_write_row >= s.vram_write_h || s.vram_write_col >= s.vram_write_w)
    return 0;
  // The write ends at its count or at its last row, whichever comes first.
  const uint64_t pixels = uint64_t(s.vram_write_h - s.vram_write_row) * s.vram_write_w - s.vram_write_col;
  const uint64_t left = std::min<uint64_t>(s.vram_write_remaining, (pixels + 1) / 2);
  return left > 1 ? uint32_t(left - 1) : 0;
}

uint32_t gpu_vram_run_room(void) {
  if (g_gpu_timing.fifo_on || source_gpu_runtime_active()) return 0;
  return gpu_vram_write_words_before_end();
}

void gpu_write_gp0_vram_run(const uint32_t* words, uint32_t count) {
  const int saved_phase = g_exec_phase;
  psx_exec_phase_set(PSX_EXEC_PHASE_GPU);
  g_gpu_counters.gp0_words += count;
  note_upload_words(words, count);
  GpuState& s = g_gpu;
  // None of these words ends the write, so the count only goes down and a
  // word that ends a row only moves the cursor to the next.
  for (uint32_t n = 0; n < count;) {
    if (s.vram_write_col == 0 && count - n >= s.vram_write_w / 2u) {
      n += store_whole_rows(words + n, count - n);
      if (n == count) break;
    }
    const uint32_t k = std::min(count - n, words_inside_row(s, true));
    if (k == 0) {
      write_pixels(words[n++]);
      continue;
    }
    store_inside_row(words + n, k);
    if (s.vram_write_col == s.vram_write_w) {
      s.vram_write_col = 0;
      ++s.vram_write_row;
    }
    s.vram_write_remaining -= k;
    n += k;
  }
  psx_exec_phase_set(saved_phase);
}

void gp0_commit_cpu_to_vram() {
  GpuState& s = g_gpu;
  GpuDisplayStaging& d = g_gpu_disp;
  uint32_t x = s.vram_write_x, y = s.vram_write_y, w = s.vram_write_w, h = s.vram_write_h;
  // The cursor fields come from the command or a checked snapshot, but the
  // copy must never leave the buffers whatever they hold.
  if (w > uint32_t(GPU_VRAM_WIDTH)) w = GPU_VRAM_WIDTH;
  if (h > uint32_t(GPU_VRAM_HEIGHT)) h = GPU_VRAM_HEIGHT;
  if (w && h) {
    for (uint32_t r = 0; r < h; ++r) {
      const uint16_t* src = &vram[((y + r) & 511) * GPU_VRAM_WIDTH];
      uint16_t* dst = &vram_write_pixels[r * w];
      if (x <= uint32_t(GPU_VRAM_WIDTH) - w) std::memcpy(dst, src + x, w * sizeof(uint16_t));
      else for (uint32_t c = 0; c < w; ++c) dst[c] = src[(x + c) & 1023];
    }
  }
  gr_vram_upload_commit(int(x), int(y), int(w), int(h), vram_write_pixels);
  if (s.display_depth & 1) {
    if (mdec_recently_active(10)) {
      if (!d.movie_latch) std::memset(d.depth24_rows, 0, sizeof d.depth24_rows);
      d.movie_latch = 1;
      for (uint32_t r = 0; r < h; ++r) d.depth24_rows[(y + r) & 511] = 1;
    } else {
      d.movie_latch = 0;
    }
    if (w && int32_t(d.depth24_present_hold) <= 0) {
      uint32_t edge = x + w > 1024 ? 1024 : x + w;
      if (edge > d.depth24_upload_limit) d.depth24_upload_limit = edge;
    }
  }
  s.gp0_state = GP0_IDLE;
  s.vram_write_remaining = 0;
  g_gpu_history.a0_current = -1;
  g_gpu_mod_hooks->vram_upload(int32_t(x), int32_t(y), int32_t(w), int32_t(h));
}

void gpu_vram_dirty_set_tracking(int on) {
  g_psx_vram_dirty_tracking = on != 0;
  // Turning tracking on means nothing is known: every row counts as dirty.
  if (on) {
    set_all_rows();
  } else {
    std::memset(s_dirty_rows, 0, sizeof s_dirty_rows);
    s_dirty_exact = 1;
  }
}

int gpu_vram_dirty_tracking() { return g_psx_vram_dirty_tracking != 0; }

void gpu_vram_dirty_mark_row_impl(int row) {
  row &= 511;
  s_dirty_rows[row >> 6] |= uint64_t(1) << (row & 63);
}

void gpu_vram_dirty_mark_rows(int y, int count) {
  if (count <= 0 || !g_psx_vram_dirty_tracking) return;
  if (count >= 512) {
    set_all_rows();
    return;
  }
  for (int i = 0; i < count; ++i) gpu_vram_dirty_mark_row_impl(y + i);
}

void gpu_vram_dirty_mark_rect(int x, int y, int w, int h) {
  (void)x;
  if (!g_psx_vram_dirty_tracking || w <= 0 || h <= 0) return;
  if (h > 511) {
    set_all_rows();
    return;
  }
  for (int i = 0; i < h; ++i) gpu_vram_dirty_mark_row_impl(y + i);
}

void gpu_vram_dirty_mark_all() {
  if (g_psx_vram_dirty_tracking) set_all_rows();
}

void gpu_vram_dirty_clear() {
  if (!g_psx_vram_dirty_tracking) return;
  std::memset(s_dirty_rows, 0, sizeof s_dirty_rows);
  s_dirty_exact = 1;
}

int gpu_vram_dirty_any() {
  if (!g_psx_vram_dirty_tracking || !s_dirty_exact) return 1;
  for (uint64_t w : s_dirty_rows)
    if (w) return 1;
  return 0;
}

int gpu_vram_dirty_row_count() {
  if (!g_psx_vram_dirty_tracking || !s_dirty_exact) return 512;
  int n = 0;
  for (uint64_t w : s_dirty_rows) n += std::popcount(w);
  return n;
}

const uint64_t* gpu_vram_dirty_mask() { return s_dirty_rows; }

int gpu_vram_dirty_verify_parse(const char* v) { return (v && v[0] && v[0] != '0') ? 1 : 0; }

int gpu_vram_dirty_verify_enabled() {
  static const int cached = gpu_vram_dirty_verify_parse(base_env("PSX_NET_VRAM_DIRTY_VERIFY"));
  return cached;
}
