// Fills, VRAM-to-VRAM copies, single pixels and transfers. All wrap at the
// VRAM edges, ignore the draw area and keep the scaled copy in step.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "render/sw/sw_internal.h"
#include "render/sw/sw_raster.h"

namespace {

inline int wrap(int v, int n) {
  int r = v % n;
  return r < 0 ? r + n : r;
}

// Writes the s x s block of native pixel (x, y) in the scaled copy.
void scaled_block_set(int x, int y, uint16_t value) {
  const int s = g_sw.scale;
  for (int r = 0; r < s; ++r) {
    uint16_t* row = g_sw.scaled + size_t(wrap(s * y + r, g_sw.scaled_h)) * g_sw.scaled_w;
    for (int c = 0; c < s; ++c) row[wrap(s * x + c, g_sw.scaled_w)] = value;
  }
}

// n pixels of one colour: eight to a store, four stores a turn (a frame's
// clear is most of a fill's pixels). The last store may overlap the one
// before it, which only writes the same colour again.
inline void fill_run(uint16_t* p, int n, uint16_t colour) {
  if (n < 8) {
    for (int j = 0; j < n; ++j) p[j] = colour;
    return;
  }
  typedef uint16_t v8u __attribute__((vector_size(16)));
  const v8u c = v8u{} + colour;
  int j = 0;
  for (; j + 32 <= n; j += 32) {
    __builtin_memcpy(p + j, &c, sizeof c);
    __builtin_memcpy(p + j + 8, &c, sizeof c);
    __builtin_memcpy(p + j + 16, &c, sizeof c);
    __builtin_memcpy(p + j + 24, &c, sizeof c);
  }
  for (; j + 8 <= n; j += 8) __builtin_memcpy(p + j, &c, sizeof c);
  if (j < n) __builtin_memcpy(p + n - 8, &c, sizeof c);
}

}  // namespace

void sw_fill_rect(int x, int y, int w, int h, uint16_t colour) {
  ++g_sw.change_counter;
  if (w > 0 && h > 0) {
    // Past one full turn the wrap only rewrites the same pixels.
    const int x0 = x & 1023, y0 = y & 511;
    const int cw = w < 1024 ? w : 1024, ch = h < 512 ? h : 512;
    for (int i = 0; i < ch; ++i) {
      uint16_t* row = g_sw.vram + (((y0 + i) & 511) << 10);
      if (x0 + cw <= 1024) {
        fill_run(row + x0, cw, colour);
      } else {
        for (int j = 0; j < cw; ++j) row[(x0 + j) & 1023] = colour;
      }
    }
  }
  gpu_vram_dirty_mark_rect(x & 1023, y & 511, w, h);
  if (g_sw.scaled) {
    ++g_sw.change_counter;
    const int s = g_sw.scale;
    const int64_t ws = std::min<int64_t>(int64_t(w) * s, g_sw.scaled_w);
    const int64_t hs = std::min<int64_t>(int64_t(h) * s, g_sw.scaled_h);
    if (ws > 0 && hs > 0) {
      const int cx = s * (x & 1023), cy = s * (y & 511);
      for (int64_t r = 0; r < hs; ++r) {
        uint16_t* row = g_sw.scaled + size_t((cy + r) % g_sw.scaled_h) * g_sw.scaled_w;
        for (int64_t c = 0; c < ws; ++c) row[(cx + c) % g_sw.scaled_w] = colour;
      }
    }
  }
}

// The console's copy buffer, in pixels.
constexpr int kCopyChunk = 128;

void sw_copy_rect(int src_x, int src_y, int dst_x, int dst_y, int w, int h) {
  ++g_sw.change_counter;
  // The row buffer holds one VRAM row; wider copies cannot be meant.
  if (w > 1024) w = 1024;
  const int s = g_sw.scale;
  // The scaled source block of one row, kept between copies: a copy is
  // never partly done for want of memory.
  thread_local std::vector<uint16_t> s_block;
  uint16_t* block = nullptr;
  if (g_sw.scaled && w > 0) {
    s_block.resize(size_t(s) * size_t(w) * size_t(s));
    block = s_block.data();
  }
  uint16_t rowbuf[1024];
  const int bw = w * s;  // pixels per row of the temporary block
  const uint16_t add = g_sw.set_mask ? 0x8000 : 0;
  for (int i = 0; i < h; ++i) {
    const int sy = (src_y + i) & 511, dy = (dst_y + i) & 511;
    const uint16_t* srow = g_sw.vram + (sy << 10);
    uint16_t* drow = g_sw.vram + (dy << 10);
    // The console copies through a 128-pixel buffer: a chunk is read whole
    // before any of it is written, after the chunks before it.
    for (int j0 = 0; j0 < w; j0 += kCopyChunk) {
      const int j1 = std::min(w, j0 + kCopyChunk);
      for (int j = j0; j < j1; ++j) rowbuf[j] = srow[(src_x + j) & 1023];
      if (block) {
        for (int r = 0; r < s; ++r) {
          const uint16_t* crow = g_sw.scaled + size_t((s * sy + r) % g_sw.scaled_h) * g_sw.scaled_w;
          for (int j = j0; j < j1; ++j) {
            const int cx = s * ((src_x + j) & 1023);
            for (int k = 0; k < s; ++k) block[r * bw + j * s + k] = crow[(cx + k) % g_sw.scaled_w];
          }
        }
      }
      for (int j = j0; j < j1; ++j) {
        const int dx = (dst_x + j) & 1023;
        if (g_sw.check_mask && (drow[dx] & 0x8000)) continue;
        drow[dx] = rowbuf[j] | add;
        if (block) {
          for (int r = 0; r < s; ++r) {
            uint16_t* crow = g_sw.scaled + size_t((s * dy + r) % g_sw.scaled_h) * g_sw.scaled_w;
            for (int k = 0; k < s; ++k)
              crow[(s * dx + k) % g_sw.scaled_w] = block[r * bw + j * s + k] | add;
          }
        }
      }
    }
    if (g_psx_vram_dirty_tracking) gpu_vram_dirty_mark_row_impl(dy);
  }
}

void sw_vram_write(int x, int y, uint16_t value) {
  ++g_sw.change_counter;
  x &= 1023;
  y &= 511;
  g_sw.vram[(y << 10) + x] = value;
  if (g_psx_vram_dirty_tracking) gpu_vram_dirty_mark_row_impl(y);
  if (g_sw.scaled) scaled_block_set(x, y, value);
}

uint16_t sw_vram_read(int x, int y) { return g_sw.vram[((y & 511) << 10) + (x & 1023)]; }

void sw_vram_transfer_in(int x, int y, int w, int h, const uint16_t* src) {
  if (w <= 0 || h <= 0 || !src || !g_sw.vram) return;
  ++g_sw.change_counter;
  if (x == 0 && y == 0 && w == 1024 && h == 512) {
    std::memcpy(g_sw.vram, src, 1024 * 512 * sizeof(uint16_t));
    gpu_vram_dirty_mark_all();
    if (g_sw.scaled) {
      ++g_sw.change_counter;
      const int s = g_sw.scale;
      for (int vy = 0; vy < 512; ++vy) {
        uint16_t* first = g_sw.scaled + size_t(s * vy) * g_sw.scaled_w;
        const uint16_t* vrow = g_sw.vram + (vy << 10);
        for (int vx = 0; vx < 1024; ++vx)
          for (int k = 0; k < s; ++k) first[s * vx + k] = vrow[vx];
        for (int r = 1; r < s; ++r)
          std::memcpy(first + size_t(r) * g_sw.scaled_w, first, size_t(g_sw.scaled_w) * sizeof(uint16_t));
      }
    }
    return;
  }
  const int x0 = x & 1023, y0 = y & 511;
  if (!g_sw.scaled && x0 + w <= 1024 && y0 + h <= 512) {
    for (int i = 0; i < h; ++i)
      std::memcpy(g_sw.vram + ((y0 + i) << 10) + x0, src + size_t(i) * w, size_t(w) * sizeof(uint16_t));
    gpu_vram_dirty_mark_rect(x0, y0, w, h);
    return;
  }
  for (int i = 0; i < h; ++i) {
    const int vy = (y + i) & 511;
    const uint16_t* srow = src + size_t(i) * w;
    for (int j = 0; j < w; ++j) {
      const int vx = (x + j) & 1023;
      g_sw.vram[(vy << 10) + vx] = srow[j];
      if (g_sw.scaled) scaled_block_set(vx, vy, srow[j]);
    }
    if (g_psx_vram_dirty_tracking) gpu_vram_dirty_mark_row_impl(vy);
  }
}

void sw_vram_transfer_out(int x, int y, int w, int h, uint16_t* dst) {
  if (w <= 0 || h <= 0 || !dst || !g_sw.vram) return;
  if (x == 0 && y == 0 && w == 1024 && h == 512) {
    std::memcpy(dst, g_sw.vram, 1024 * 512 * sizeof(uint16_t));
    return;
  }
  const int x0 = x & 1023, y0 = y & 511;
  if (x0 + w <= 1024 && y0 + h <= 512) {
    for (int i = 0; i < h; ++i)
      std::memcpy(dst + size_t(i) * w, g_sw.vram + ((y0 + i) << 10) + x0, size_t(w) * sizeof(uint16_t));
    return;
  }
  for (int i = 0; i < h; ++i)
    for (int j = 0; j < w; ++j)
      dst[size_t(i) * w + j] = g_sw.vram[(((y + i) & 511) << 10) + ((x + j) & 1023)];
}
