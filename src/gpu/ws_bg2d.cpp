// Wide 2D backgrounds for tile-column engines: widened column counts and
// start positions, per-layer packet views, and the refill of ring columns
// the 4:3 picture never needed. Map and layer offsets are those of the
// `tarvel` engine.
#include "gpu/ws_bg2d.h"

#include <algorithm>

#include "core/memory.h"
#include "exec/abi/cpu_state.h"
#include "gpu/gpu.h"
#include "gpu/gpu_router.h"
#include "gpu/gpu_state.h"
#include "gpu/gpu_ws.h"
#include "gpu/gpu_ws_policy.h"
#include "gpu/ws_title_config.h"

namespace {

constexpr int kLayers = 8;
constexpr uint32_t kPhysMask = 0x1FFFFFFFu;
// Scratchpad words holding the page table and the tile data.
constexpr uint32_t kPageTablePtr = 0x1F800004u;
constexpr uint32_t kTileDataPtr = 0x1F800008u;

struct LayerRecord {
  uint32_t begin, end, frame;
  int32_t view[5];
};

struct Bg2d {
  WsBg2dConfig cfg{0x800971F8u, 0x800A21B8u, 0x800CD338u, 0x8008EC10u, 64, 3, 84, 1000};
  int32_t parent_links = 1;
  int32_t game_cols = 21;
  int32_t cur_layer = -1;
  uint32_t layer_mask = 0;
  uint32_t arena_addr = 0, arena_size = 0;
  uint32_t generations = 0;
  uint32_t hook_frame = uint32_t(-1);
  uint32_t refill_frame = uint32_t(-1);
  int32_t freshfix = 1, refill_cols = 0;
  uint32_t stage_frame = uint32_t(-1), stage_count = 0;
  LayerRecord layers[kLayers] = {{0, 0, uint32_t(-1), {}}, {0, 0, uint32_t(-1), {}}, {0, 0, uint32_t(-1), {}},
                                 {0, 0, uint32_t(-1), {}}, {0, 0, uint32_t(-1), {}}, {0, 0, uint32_t(-1), {}},
                                 {0, 0, uint32_t(-1), {}}, {0, 0, uint32_t(-1), {}}};
};
Bg2d s_bg;

bool native_wide_unpresented() { return gpu_ws_mode() == 2 && !gpu_ws_present_native_43(); }

// Picture the background widens: a display width of 0 counts as narrow.
bool picture_narrow() { return ws_disp_w() <= 384; }

bool widening_applies() { return s_bg.arena_size == 0 && native_wide_unpresented() && picture_narrow(); }

bool recent(uint32_t frame) { return ws_frame() - frame <= 1; }

uint32_t layer_addr(int layer) { return s_bg.cfg.layer_base + uint32_t(layer) * s_bg.cfg.layer_struct_stride; }

int32_t scroll_x(int layer) { return int16_t(psx_read_half(layer_addr(layer) + 10)); }
int32_t scroll_y(int layer) { return int16_t(psx_read_half(layer_addr(layer) + 14)); }
int first_page(int layer) { return psx_read_byte(layer_addr(layer) + 77); }
int last_page(int layer) { return psx_read_byte(layer_addr(layer) + 78); }
uint8_t link_byte(int layer) { return psx_read_byte(layer_addr(layer) + 82); }

// Scroll of a layer, plus its parent's when parent links are on.
void layer_scroll(int layer, int32_t* x, int32_t* y) {
  *x = scroll_x(layer);
  *y = scroll_y(layer);
  const int parent = int8_t(link_byte(layer));
  if (s_bg.parent_links && parent >= 0 && uint32_t(parent) < s_bg.cfg.layer_count) {
    *x += scroll_x(parent);
    *y += scroll_y(parent);
  }
}

uint32_t ring_entry(int layer, uint32_t column, uint32_t row) {
  const uint32_t cols = s_bg.cfg.ring_cols;
  return s_bg.cfg.ring_base + uint32_t(layer) * cols * 64u + (column + row * cols) * 2u;
}

void edge_columns(int* left, int* right) {
  *left = *right = 0;
  if (!widening_applies()) return;
  int32_t v[5];
  ws_bg2d_layer_view(v, s_bg.cur_layer);
  *left = v[0] > 0 ? (v[0] + 15) / 16 : 0;
  *right = (v[1] + 15) / 16;
}

// The first column-count or start-column hook of a frame samples the view
// and refills the rings.
void frame_hook() {
  const uint32_t now = ws_frame();
  if (s_bg.hook_frame == now) return;
  s_bg.hook_frame = now;
  ws_view_sample();
  psx_ws_tarvel_bg_refill_all();
}

}  // namespace

void gpu_ws_bg2d_configure(uint32_t layer_base, uint32_t ring_base, uint32_t map_size_addr,
                           uint32_t layer_stride_addr, uint32_t ring_cols, uint32_t layer_count,
                           uint32_t layer_struct_stride, uint32_t packet_cap) {
  s_bg.cfg = {layer_base, ring_base, map_size_addr, layer_stride_addr,
              ring_cols,  layer_count, layer_struct_stride, packet_cap};
}

void gpu_ws_bg2d_config(WsBg2dConfig* out) {
  if (out) *out = s_bg.cfg;
}

void gpu_ws_bg2d_set_parent_links(int on) { s_bg.parent_links = on ? 1 : 0; }

void gpu_ws_bg2d_set_host_arena(uint32_t address, uint32_t size) {
  s_bg.arena_addr = address & kPhysMask;
  s_bg.arena_size = (address & 31u) == 0 && size >= 32 ? size : 0;
}

int gpu_ws_bg_arena(uint32_t* base, uint32_t* size) {
  if (s_bg.arena_size == 0) return 0;
  if (base) *base = s_bg.arena_addr;
  if (size) *size = s_bg.arena_size;
  return 1;
}

uint32_t gpu_ws_bg2d_generation() { return s_bg.generations; }

void ws_bg2d_reset() {
  const WsBg2dConfig cfg = s_bg.cfg;
  const uint32_t addr = s_bg.arena_addr, size = s_bg.arena_size;
  const int32_t links = s_bg.parent_links, fresh = s_bg.freshfix;
  const uint32_t generations = s_bg.generations;
  s_bg = Bg2d{};
  s_bg.generations = generations;
  s_bg.cfg = cfg;
  s_bg.arena_addr = addr;
  s_bg.arena_size = size;
  s_bg.parent_links = links;
  s_bg.freshfix = fresh;
}

int ws_bg2d_layer_view(int32_t* view, int layer) {
  const int e = ws_nw_configured_offset();
  if (ws_view_enabled() && recent(g_ws.view_frame)) {
    std::copy(g_ws.view, g_ws.view + 5, view);
  } else {
    const int32_t base[5] = {e, e, 0, 0, 0};
    std::copy(base, base + 5, view);
  }
  if (layer < 0 || layer >= kLayers || !ws_view_enabled() || !((s_bg.layer_mask >> layer) & 1) ||
      !(link_byte(layer) & 0x80))
    return e;
  const int64_t x = scroll_x(layer), t = ws_disp_w(), B = t + 2 * int64_t(e);
  const int64_t v = int64_t(first_page(layer)) * 256, A = int64_t(last_page(layer)) * 256 + 256;
  if (B <= A - v && x >= v && A >= x + t) {
    const int64_t L = std::max(std::min<int64_t>(view[2] + e, x - v), x + B - A);
    view[0] = int32_t(L);
    view[2] = int32_t(L - e);
    view[1] = int32_t(2 * e - L);
  } else if (s_bg.arena_size && B > A - v && A > v) {
    const int64_t pad = B - (A - v);
    view[3] = int32_t(pad / 2);
    view[4] = int32_t(pad - pad / 2);
    view[2] = int32_t(x - v - e + view[3]);
    view[0] = int32_t(std::max<int64_t>(x - v, 0));
    view[1] = int32_t(std::max<int64_t>(A - (x + t), 0));
  }
  return e;
}

int gpu_ws_bg2d_begin_view_layer(int index, uint32_t packet_address, uint32_t mask) {
  if (s_bg.arena_size) {
    ws_view_sample();
    if (index == 0) ++s_bg.generations;
  }
  const int enabled = ws_view_enabled();
  if (index >= 0 && index < kLayers && enabled) {
    s_bg.layer_mask = mask;
    s_bg.cur_layer = index;
    const uint32_t a = packet_address & kPhysMask;
    s_bg.layers[index].begin = s_bg.layers[index].end = a;
    s_bg.layers[index].frame = ws_frame();
  }
  return enabled;
}

void gpu_ws_bg2d_end_view_layer(int index, uint32_t packet_address) {
  if (index >= 0 && index < kLayers && ws_view_enabled()) {
    s_bg.layers[index].end = packet_address & kPhysMask;
    ws_bg2d_layer_view(s_bg.layers[index].view, index);
  }
  s_bg.cur_layer = -1;
}

int gpu_ws_bg2d_get_view(int index, int32_t* view) {
  if (!view || !native_wide_unpresented() || !picture_narrow()) return 0;
  ws_bg2d_layer_view(view, index);
  return ws_disp_w();
}

int ws_bg2d_packet_view(uint32_t source, int32_t* view) {
  const uint32_t a = source & kPhysMask;
  for (const LayerRecord& r : s_bg.layers) {
    if (!recent(r.frame) || a < r.begin || a >= r.end) continue;
    std::copy(r.view, r.view + 5, view);
    return 1;
  }
  return 0;
}

// --- Hooks ----------------------------------------------------------------------------

int32_t psx_ws_bg2d_cols(int32_t count) {
  s_bg.game_cols = count;
  frame_hook();
  int l = 0, r = 0;
  edge_columns(&l, &r);
  return count + l + r;
}

int32_t psx_ws_bg2d_startcol(int32_t column, int32_t mask) {
  frame_hook();
  int l = 0, r = 0;
  edge_columns(&l, &r);
  return (column - l) & mask;
}

int32_t psx_ws_bg2d_startx(int32_t x) {
  int l = 0, r = 0;
  edge_columns(&l, &r);
  return x - 16 * l;
}

int32_t psx_ws_bg2d_stream_left(int32_t x) { return psx_ws_bg2d_startx(x); }

int32_t psx_ws_bg2d_stream_right(int32_t x) {
  int l = 0, r = 0;
  edge_columns(&l, &r);
  return x + 16 * r;
}

int32_t psx_ws_bg2d_undercap(int32_t n, int32_t cap) {
  int l = 0, r = 0;
  edge_columns(&l, &r);
  return n < (l + r > 0 ? int32_t(s_bg.cfg.packet_cap) : cap) ? 1 : 0;
}

int32_t psx_ws_tarvel_bg_cols(int32_t count) { return psx_ws_bg2d_cols(count); }
int32_t psx_ws_tarvel_bg_stream_right(int32_t x) { return psx_ws_bg2d_stream_right(x); }
int32_t psx_ws_tarvel_bg_startx(int32_t x) { return psx_ws_bg2d_startx(x); }
int32_t psx_ws_tarvel_bg_stream_left(int32_t x) { return psx_ws_bg2d_stream_left(x); }
int32_t psx_ws_tarvel_bg_startcol(int32_t column) { return psx_ws_bg2d_startcol(column, 0x3F); }
int32_t psx_ws_tarvel_bg_undercap(int32_t n) { return psx_ws_bg2d_undercap(n, 1000); }
uint32_t psx_ws_tarvel_bg_bufbase(uint32_t address) { return address; }

void psx_ws_tarvel_bg_stage_init(void) {
  const uint32_t now = ws_frame();
  if (!g_ws.clear_reveal || gpu_ws_mode() != 2 || s_bg.stage_frame == now) return;
  s_bg.stage_frame = now;
  ++s_bg.stage_count;
  if (s_bg.arena_size) return;
  for (uint32_t i = 0; i < g_gpu_display_x_count && i < 4; ++i)
    gr_wide_clear_margins(int(g_gpu_display_x_history[i]), 0, 512, 0, 3);
}

int bg2d_fill_column(int layer, int x, int y, int scroll, int write, int* total, int* bad) {
  if (x < 0) return 0;
  const int mn = first_page(layer), mx = last_page(layer);
  if (x < mn * 256) return 2;
  int page = x >> 8;
  if (page < mn) {
    if (mn * 256 - 256 >= scroll) return 2;
    page += mx - mn + 1;
  } else if (page > mx) {
    if (scroll >= mx * 256 + 256) return 2;
    page += mn - mx - 1;
  }
  const uint32_t P = psx_read_byte(s_bg.cfg.map_size_addr);
  const uint32_t T = psx_read_word(kPageTablePtr), D = psx_read_word(kTileDataPtr);
  if (T == 0 || D == 0 || P == 0) return 0;
  const uint32_t table = T + uint32_t(page) + uint32_t(layer) * psx_read_half(s_bg.cfg.layer_stride_addr);
  const int ry = std::max(y, 0);
  uint32_t E = uint32_t(ry) >> 8;
  uint32_t id = psx_read_byte(table + P * E);
  uint32_t ring_row = (uint32_t(ry) >> 4) & 31u, k = (uint32_t(ry) >> 4) & 15u;
  const int rows = y < 0 ? 17 : 18;
  const uint32_t cols = s_bg.cfg.ring_cols;
  const uint32_t column = (uint32_t(x % int(16 * cols)) / 16u) & (cols - 1);
  for (int i = 0; i < rows; ++i) {
    const uint32_t src = D + (column & 15u) * 2u + k * 32u + id * 512u;
    const uint32_t dst = ring_entry(layer, column, ring_row);
    const uint16_t tile = psx_read_half(src);
    if (write) {
      psx_host_write_half(dst, tile);
    } else {
      if (total) ++*total;
      if (bad && psx_read_half(dst) != tile) ++*bad;
    }
    if (k == 15) {
      ++E;
      id = psx_read_byte(table + P * E);
      k = 0;
    } else {
      ++k;
    }
    ring_row = (ring_row + 1) & 31u;
  }
  return 1;
}

void psx_ws_tarvel_bg_refill_all(void) {
  const uint32_t now = ws_frame();
  if (s_bg.arena_size || !s_bg.freshfix || !native_wide_unpresented() || !picture_narrow() ||
      ws_nw_configured_offset() <= 0 || s_bg.refill_frame == now)
    return;
  s_bg.refill_frame = now;
  s_bg.refill_cols = 0;
  const uint32_t cols = s_bg.cfg.ring_cols;
  for (uint32_t i = 0; i < s_bg.cfg.layer_count && i < uint32_t(kLayers); ++i) {
    const int layer = int(i);
    int32_t x = 0, y = 0;
    layer_scroll(layer, &x, &y);
    int32_t v[5];
    ws_bg2d_layer_view(v, layer);
    const int L = v[0], R = v[1];
    for (int j = -((L + 15) / 16); j < (R + 15) / 16 + s_bg.game_cols; ++j) {
      if (x + 16 * j < 0) {
        const uint32_t column = uint32_t(x / 16 + j) & (cols - 1);
        const int rows = y - 16 >= 0 ? 18 : 17;
        uint32_t row = uint32_t((std::max(y, 16) - 16) >> 4) & 31u;
        for (int r = 0; r < rows; ++r, row = (row + 1) & 31u) psx_host_write_half(ring_entry(layer, column, row), 0);
        continue;
      }
      if (bg2d_fill_column(layer, x + 16 * j, y - 16, x, 1, nullptr, nullptr)) ++s_bg.refill_cols;
    }
  }
}

void gpu_ws_tarvel_set_freshfix(int on) { s_bg.freshfix = on ? 1 : 0; }
int gpu_ws_tarvel_freshfix_get() { return s_bg.freshfix; }
int gpu_ws_tarvel_refill_cols() { return s_bg.refill_cols; }

int gpu_ws_tarvel_validate(int* bad) {
  int total = 0, mismatches = 0;
  for (uint32_t i = 0; i < s_bg.cfg.layer_count && i < uint32_t(kLayers); ++i) {
    int32_t x = 0, y = 0;
    layer_scroll(int(i), &x, &y);
    for (int j = 0; j < s_bg.game_cols; ++j) bg2d_fill_column(int(i), x + 16 * j, y - 16, x, 0, &total, &mismatches);
  }
  if (bad) *bad = mismatches;
  return total;
}
