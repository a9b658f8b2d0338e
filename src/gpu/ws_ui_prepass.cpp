// UI prepass over the display list: before a linked-list transfer starts,
// walks the ordering table, picks the small axis-aligned primitives of the
// last slot (the HUD) and the panels behind them, groups and anchors them;
// during the transfer, checks every node against what the walk saw. Also
// keeps the rank of the node being sent. Emulation thread only.
#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/memory.h"
#include "core/mod_arena.h"
#include "exec/abi/psx_mod_machine.h"
#include "gpu/gpu.h"
#include "gpu/gpu_state.h"
#include "gpu/gpu_ws_policy.h"
#include "gpu/ws_tags.h"

namespace {

constexpr uint32_t kMaxNodes = 8192;
constexpr uint32_t kMaxItems = 2048;
constexpr uint32_t kWalkLimit = 262145;
constexpr uint32_t kListEnd = 0xFFFFFFu;
constexpr uint16_t kNoRank = 0xFFFF;
constexpr int kJoinGap = 24;
constexpr int kJoinVertical = 4;
constexpr int kDenseItems = 32;
constexpr int kDroppedRecords = 8;
constexpr uint32_t kGoldenKey = 0x9E3779B1u;

struct Node {
  uint32_t key, header;
  uint64_t words, hash;
};

struct Dropped {
  int32_t x, y, w, h;
  uint16_t rank;
  uint8_t op;
};

enum Reject { kOpcode, kNotAxis, kDegenerate, kTooBig, kCap, kRank, kRejectCount };

struct Prepass {
  Node nodes[kMaxNodes];
  uint16_t order[kMaxNodes];
  uint32_t order_generation, order_count;
  WsUiItem items[kMaxItems];
  uint16_t item_order[kMaxItems];  // items sorted by source key
  uint32_t item_count, node_count, generation;
  uint16_t hud_rank;
  int32_t dense;
  uint32_t rejected[kRejectCount];
  uint32_t stale, stale_why[5], stale_addr;
  uint32_t backing_panels, enclosed_parts;
  Dropped dropped[kDroppedRecords];
  uint32_t dropped_count;
  int64_t candidates, transforms;
};

Prepass s_pp;
Prepass s_pass_copy;
uint16_t s_node_rank = kNoRank;

// Working copies of one selection.
uint8_t s_keep[kMaxItems];
WsUiCompact s_compact[kMaxItems];
int s_parent[kMaxItems];
// Per-group extents, indexed by the group's representative.
int32_t s_lo[kMaxItems], s_hi[kMaxItems];

void discard() {
  s_pp.item_count = s_pp.node_count = 0;
  ++s_pp.generation;
}

void mark_stale(int reason, uint32_t key) {
  ++s_pp.stale;
  ++s_pp.stale_why[reason];
  s_pp.stale_addr = key;
  discard();
  s_pp.hud_rank = kNoRank;
}

// One word of the list at a resolved address.
uint32_t list_word(uint32_t a) {
  a = psx_mod_gpu_dma_resolve_address(a);
  if (a < g_psx_ram_size) {
    uint32_t v;
    std::memcpy(&v, memory_get_ram_ptr() + a, 4);
    return v;
  }
  const uint8_t* p = psx_mod_gpu_dma_read_view(a, 4);
  if (!p) return 0;
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// Guard hash of the node's payload words, read as the walker reads them.
uint64_t node_hash(uint32_t node, uint32_t count) {
  uint64_t h = kWsHashBasis;
  for (uint32_t i = 0; i < count; ++i) h = ws_hash_word(h, list_word(node + 4u + 4u * i));
  return ws_hash_finish(h, count);
}

const Node* find_node(uint32_t address) {
  if (s_pp.order_generation != s_pp.generation || s_pp.order_count != s_pp.node_count) {
    for (uint32_t i = 0; i < s_pp.node_count; ++i) s_pp.order[i] = uint16_t(i);
    std::qsort(s_pp.order, s_pp.node_count, sizeof s_pp.order[0], ws_ui_prepass_order_cmp);
    s_pp.order_generation = s_pp.generation;
    s_pp.order_count = s_pp.node_count;
  }
  const uint32_t key = psx_gpu_packet_key(address);
  const uint16_t* begin = s_pp.order;
  const uint16_t* end = begin + s_pp.node_count;
  const uint16_t* it =
      std::lower_bound(begin, end, key, [](uint16_t i, uint32_t k) { return s_pp.nodes[i].key < k; });
  return it != end && s_pp.nodes[*it].key == key ? &s_pp.nodes[*it] : nullptr;
}

int display_height() {
  GpuDisplayInfo d;
  gpu_get_display_info(&d);
  return d.height;
}

// Display X of the draw area: the display's, or a recorded display start
// that equals the draw-area left or holds it within one display width.
int draw_area_display_x(int left) {
  GpuDisplayInfo d;
  gpu_get_display_info(&d);
  const int w = d.width ? d.width : 320;
  if (left >= d.display_x && left < d.display_x + w) return d.display_x;
  const uint32_t n = std::min<uint32_t>(g_gpu_display_x_count, 4);
  for (uint32_t i = 0; i < n; ++i)
    if (int(g_gpu_display_x_history[i]) == left) return left;
  for (uint32_t i = 0; i < n; ++i) {
    const int h = int(g_gpu_display_x_history[i]);
    if (left >= h && left < h + w) return h;
  }
  return d.display_x;
}

int32_t coord11(uint32_t v) { return int32_t(v << 21) >> 21; }
int32_t coord16(uint32_t v) { return int32_t(int16_t(v)); }

struct Env {
  int left, right, offset_x;
  // Draw offset minus the draw area's display X, kept while both stay.
  int p_left = INT_MIN, p_offset = INT_MIN, p = 0;
  int offset_p() {
    if (p_left != left || p_offset != offset_x) {
      p_left = left;
      p_offset = offset_x;
      p = offset_x - draw_area_display_x(left);
    }
    return p;
  }
};

struct Walk {
  uint16_t rank = kNoRank;
  uint16_t hud_rank = kNoRank;
  int W, Z, base, disp_w;
};

bool is_plain_panel(uint8_t op) {
  return (op >= 0x60 && op <= 0x63) || (op >= 0x28 && op <= 0x2B) || (op >= 0x38 && op <= 0x3B);
}

uint32_t grouping_key(const uint32_t* w, uint32_t n, uint8_t op, bool textured, int32_t cy) {
  const bool rect = (op >> 5) == 3;
  uint32_t k = (rect || textured) && n >= 3 ? (w[2] >> 16) * kGoldenKey : 0;
  if (textured && !rect) {
    const int stride = 1 + 1 + ((op & 0x10) ? 1 : 0);
    k ^= (w[2 + stride] >> 5) & 0xFF800u;
  }
  if (cy >= 0) k ^= uint32_t(cy / 3) & 0xF8u;
  k ^= rect ? 2u : 1u;
  return k ? k : 1u;
}

// One drawing command of the list as a candidate item.
void candidate(const uint32_t* w, uint32_t n, uint32_t address, Env& env, const Walk& walk) {
  Prepass& p = s_pp;
  const uint8_t op = uint8_t(w[0] >> 24);
  if (walk.rank == kNoRank) return;
  if (p.item_count >= kMaxItems) {
    ++p.rejected[kCap];
    return;
  }
  uint32_t bg_base = 0, bg_size = 0;
  const uint32_t phys = address & 0x1FFFFFFFu;
  const bool wide16 = (gpu_ws_bg_arena(&bg_base, &bg_size) && phys >= bg_base && phys - bg_base < bg_size);
  auto cx = [&](uint32_t v) { return wide16 ? coord16(v) : coord11(v); };
  auto cyv = [&](uint32_t v) { return wide16 ? coord16(v >> 16) : coord11(v >> 16); };
  int32_t x0, x1, y0, y1;
  bool not_axis = false;
  const bool textured = (op >> 5) == 1 ? (op & 0x04) != 0 : ((op >> 5) == 3 && (op & 0x04) != 0);
  if ((op >> 5) == 1) {
    const bool quad = (op & 0x08) != 0;
    const int stride = 1 + (textured ? 1 : 0) + ((op & 0x10) ? 1 : 0);
    const int nv = quad ? 4 : 3;
    int32_t xs[4], ys[4];
    for (int k = 0; k < nv; ++k) {
      const uint32_t v = w[1 + k * stride];
      xs[k] = cx(v);
      ys[k] = cyv(v);
    }
    x0 = *std::min_element(xs, xs + nv);
    x1 = *std::max_element(xs, xs + nv);
    y0 = *std::min_element(ys, ys + nv);
    y1 = *std::max_element(ys, ys + nv);
    if (!quad) {
      not_axis = true;
    } else if (!ws_axis_aligned_quad(xs, ys)) {
      not_axis = true;
      ++p.rejected[kNotAxis];
    }
  } else if ((op >> 5) == 2) {
    ++p.rejected[kOpcode];
    return;
  } else {
    x0 = cx(w[1]);
    y0 = cyv(w[1]);
    int32_t ww, hh;
    switch ((op >> 3) & 3) {
      case 1: ww = hh = 1; break;
      case 2: ww = hh = 8; break;
      case 3: ww = hh = 16; break;
      default: {
        const uint32_t size = w[textured ? 3 : 2];
        ww = std::min<int32_t>(int32_t(size & 0xFFFF), 1023);
        hh = std::min<int32_t>(int32_t(size >> 16), 511);
      }
    }
    if (ww == 0 || hh == 0) {
      ++p.rejected[kDegenerate];
      return;
    }
    x1 = x0 + ww;
    y1 = y0 + hh;
  }
  const int W = walk.W, Z = walk.Z, base = walk.base;
  const int P = env.offset_p();
  const bool spans = x0 + P <= base + W / 64 && x1 + P >= base + W - W / 64;
  if (spans || (x1 - x0 > W / 2 && y1 - y0 > Z / 4) || (x1 - x0 >= W / 4 && y1 - y0 >= Z / 2)) {
    ++p.rejected[kTooBig];
    return;
  }
  const WsGuard g = ws_prepass_packet_guard(w, n);
  WsUiItem& it = p.items[p.item_count++];
  it = {};
  it.gkey = grouping_key(w, n, op, textured, (y0 + y1) / 2);
  it.x = x0 + P - base;
  it.w = x1 - x0;
  it.y = it.y2 = y0;
  it.h = it.h2 = y1 - y0;
  it.group = int32_t(p.item_count - 1);
  it.src = psx_gpu_packet_key(address);
  it.rank = walk.rank;
  it.offset = P;
  it.op = op;
  it.full_width = env.right - env.left + 1 >= walk.disp_w ? 1 : 0;
  it.not_axis = not_axis ? 1 : 0;
  it.words = g.count;
  it.hash = g.hash;
}

// Parses the commands of one node.
void parse_node(uint32_t node, uint32_t count, Env& env, Walk& walk) {
  uint32_t w[16];
  uint32_t i = 0;
  while (i < count) {
    const uint32_t first = list_word(node + 4u + 4u * i);
    const int n = gp0_command_word_count(first >> 24);
    if (n <= 0 || (first >> 29) == 5u || i + uint32_t(n) > count || n > 16) return;
    w[0] = first;
    for (int k = 1; k < n; ++k) w[k] = list_word(node + 4u + 4u * (i + uint32_t(k)));
    const uint8_t op = uint8_t(first >> 24);
    if (op == 0xE3) env.left = int(first & 0x3FF);
    else if (op == 0xE4) env.right = int(first & 0x3FF);
    else if (op == 0xE5) env.offset_x = coord11(first);
    if (op >= 0x20 && walk.rank != kNoRank && (walk.hud_rank == kNoRank || walk.rank > walk.hud_rank))
      walk.hud_rank = walk.rank;
    if (op >= 0x20 && op < 0x80) candidate(w, uint32_t(n), node + 4u + 4u * i, env, walk);
    i += uint32_t(n);
  }
}

bool overlaps_x(const WsUiItem& a, const WsUiItem& b) { return a.x < b.x + b.w && b.x < a.x + a.w; }

int gap(int a0, int a1, int b0, int b1) { return a0 < b1 && b0 < a1 ? 0 : std::max(a0, b0) - std::min(a1, b1); }

bool encloses(const WsUiItem& o, const WsUiItem& i) {
  return o.x <= i.x && i.x + i.w <= o.x + o.w && o.y <= i.y && i.y + i.h <= o.y + o.h;
}

// The item lies inside the union of the kept axis-aligned items overlapping it.
bool inside_union(const WsUiItem& it, uint32_t n) {
  int xs[2 * kMaxItems + 2], ys[2 * kMaxItems + 2];
  static uint32_t cover[kMaxItems];
  int nx = 0, ny = 0;
  uint32_t nc = 0;
  xs[nx++] = it.x;
  xs[nx++] = it.x + it.w;
  ys[ny++] = it.y;
  ys[ny++] = it.y + it.h;
  for (uint32_t j = 0; j < n; ++j) {
    const WsUiItem& k = s_pp.items[j];
    if (!s_keep[j] || k.not_axis || &k == &it) continue;
    if (!(overlaps_x(k, it) && k.y < it.y + it.h && it.y < k.y + k.h)) continue;
    cover[nc++] = j;
    xs[nx++] = std::clamp(k.x, it.x, it.x + it.w);
    xs[nx++] = std::clamp(k.x + k.w, it.x, it.x + it.w);
    ys[ny++] = std::clamp(k.y, it.y, it.y + it.h);
    ys[ny++] = std::clamp(k.y + k.h, it.y, it.y + it.h);
  }
  if (nc == 0) return false;
  std::sort(xs, xs + nx);
  std::sort(ys, ys + ny);
  nx = int(std::unique(xs, xs + nx) - xs);
  ny = int(std::unique(ys, ys + ny) - ys);
  for (int a = 0; a + 1 < nx; ++a)
    for (int b = 0; b + 1 < ny; ++b) {
      // Doubled cell centre, so that every comparison stays integral.
      const int64_t mx = int64_t(xs[a]) + xs[a + 1], my = int64_t(ys[b]) + ys[b + 1];
      bool covered = false;
      for (uint32_t c = 0; c < nc && !covered; ++c) {
        const WsUiItem& k = s_pp.items[cover[c]];
        covered = 2 * int64_t(k.x) <= mx && mx <= 2 * int64_t(k.x + k.w) && 2 * int64_t(k.y) <= my &&
                  my <= 2 * int64_t(k.y + k.h);
      }
      if (!covered) return false;
    }
  return true;
}

void select_items(const Walk& walk) {
  Prepass& p = s_pp;
  const uint32_t n = p.item_count;
  const uint16_t hud = walk.hud_rank;
  p.hud_rank = hud;
  for (uint32_t i = 0; i < n; ++i) s_keep[i] = p.items[i].rank == hud && !p.items[i].not_axis;

  int t = -1;
  for (uint32_t i = 0; i < n; ++i)
    if (!p.items[i].not_axis && p.items[i].rank < hud) t = std::max(t, int(p.items[i].rank));
  const int Z = display_height(), W = walk.W;
  const int quarter_h = Z ? Z / 4 : 60;
  for (bool changed = t >= 0; changed;) {
    changed = false;
    for (uint32_t i = 0; i < n; ++i) {
      const WsUiItem& it = p.items[i];
      if (s_keep[i] || it.not_axis || it.rank != uint16_t(t)) continue;
      const bool plain = is_plain_panel(it.op);
      for (uint32_t k = 0; k < n; ++k) {
        if (!s_keep[k] || k == i) continue;
        const WsUiItem& kept = p.items[k];
        if (plain && encloses(it, kept)) {
          ++p.backing_panels;
          s_keep[i] = 1;
        } else if (it.w <= W / 4 && it.h <= quarter_h && overlaps_x(it, kept) &&
                   gap(it.y, it.y + it.h, kept.y, kept.y + kept.h) < 5) {
          s_keep[i] = 1;
        }
        if (s_keep[i]) {
          changed = true;
          break;
        }
      }
    }
  }
  for (uint32_t i = 0; i < n; ++i) {
    const WsUiItem& it = p.items[i];
    if (!s_keep[i] && it.rank == hud && it.not_axis && inside_union(it, n)) {
      s_keep[i] = 1;
      ++p.enclosed_parts;
    }
  }
  uint32_t kept = 0, dropped = 0;
  for (uint32_t i = 0; i < n; ++i) {
    if (s_keep[i]) {
      p.items[kept++] = p.items[i];
      continue;
    }
    if (dropped < kDroppedRecords) {
      const WsUiItem& it = p.items[i];
      p.dropped[dropped] = {it.x, it.y, it.w, it.h, it.rank, it.op};
    }
    ++dropped;
  }
  p.dropped_count = std::min<uint32_t>(dropped, kDroppedRecords);
  p.rejected[kRank] = dropped;
  p.item_count = kept;

  const bool split_native = g_ws.netplay_viewport && g_ws.viewport_native_wide && ws_split_active();
  p.dense = kept >= uint32_t(kDenseItems) && !g_ws.gte_game_mode && !split_native ? 1 : 0;

  for (uint32_t i = 0; i < kept; ++i) {
    const WsUiItem& it = p.items[i];
    s_compact[i] = {it.gkey, it.x, it.w, it.y, it.h, 0, int32_t(i)};
  }
  ws_ui_group_assign(s_compact, int(kept), W, p.dense, g_ws.auto_ui_in_place);
  for (uint32_t i = 0; i < kept; ++i) {
    p.items[i].anchor = walk.base + s_compact[i].anchor - p.items[i].offset;
    p.items[i].group = s_compact[i].group;
  }

  // Vertical anchors: the group's top above the middle, else its bottom.
  const int half = Z ? Z / 2 : 120;
  for (uint32_t i = 0; i < kept; ++i) {
    s_lo[i] = INT32_MAX;
    s_hi[i] = INT32_MIN;
  }
  for (uint32_t i = 0; i < kept; ++i) {
    const int32_t g = p.items[i].group;
    s_lo[g] = std::min(s_lo[g], p.items[i].y);
    s_hi[g] = std::max(s_hi[g], p.items[i].y + p.items[i].h);
  }
  for (uint32_t i = 0; i < kept; ++i) {
    const int32_t top = s_lo[p.items[i].group], bottom = s_hi[p.items[i].group];
    p.items[i].vanchor = (top + bottom) / 2 < half ? top : bottom;
  }

  // The netplay split view's projection renderer: full-width groups centred
  // on the split line stay on it.
  if (g_ws.netplay_viewport && g_ws.mode != 2 && ws_split_active()) {
    const int Zq = (Z ? Z : 240) / 4;
    for (uint32_t i = 0; i < kept; ++i) {
      if (p.items[i].group != int32_t(i)) continue;
      int lo = p.items[i].x, hi = lo + p.items[i].w, top = p.items[i].y, bottom = top + p.items[i].h;
      bool all_full = true;
      for (uint32_t j = 0; j < kept; ++j)
        if (p.items[j].group == int32_t(i)) {
          lo = std::min(lo, p.items[j].x);
          hi = std::max(hi, p.items[j].x + p.items[j].w);
          top = std::min(top, p.items[j].y);
          bottom = std::max(bottom, p.items[j].y + p.items[j].h);
          all_full = all_full && p.items[j].full_width;
        }
      if (!all_full || !(lo < W / 2 && W / 2 < hi) || hi - lo > W / 2 || bottom - top > Zq) continue;
      for (uint32_t j = 0; j < kept; ++j)
        if (p.items[j].group == int32_t(i)) {
          p.items[j].split = 1;
          p.items[j].anchor = walk.base + W / 2 - p.items[j].offset;
        }
    }
  }

  for (uint32_t i = 0; i < kept; ++i) p.item_order[i] = uint16_t(i);
  std::sort(p.item_order, p.item_order + kept, [](uint16_t a, uint16_t b) {
    return s_pp.items[a].src != s_pp.items[b].src ? s_pp.items[a].src < s_pp.items[b].src : a < b;
  });
}

int find_root(int i) {
  while (s_parent[i] != i) i = s_parent[i] = s_parent[s_parent[i]];
  return i;
}

void appendf(char* buf, int size, int& len, const char* fmt, ...) __attribute__((format(printf, 4, 5)));
void appendf(char* buf, int size, int& len, const char* fmt, ...) {
  if (len >= size - 1) return;
  va_list ap;
  va_start(ap, fmt);
  const int n = vsnprintf(buf + len, size_t(size - len), fmt, ap);
  va_end(ap);
  if (n < 0) return;
  len = std::min(len + n, size - 1);
}

}  // namespace

int ws_ui_prepass_order_cmp(const void* a, const void* b) {
  const uint16_t i = *static_cast<const uint16_t*>(a), j = *static_cast<const uint16_t*>(b);
  const uint32_t ki = s_pp.nodes[i].key, kj = s_pp.nodes[j].key;
  if (ki != kj) return ki < kj ? -1 : 1;
  return (i > j) - (i < j);
}

// --- Node rank --------------------------------------------------------------------------------

void gpu_ws_begin_linked_list(uint32_t) { s_node_rank = kNoRank; }
void gpu_ws_end_linked_list() { s_node_rank = kNoRank; }

void gpu_set_gp0_linked_list_node(uint32_t, uint32_t count) {
  if (count == 0) ++s_node_rank;
}

void gpu_ws_restore_linked_list_rank(uint32_t rank) { s_node_rank = uint16_t(rank); }

int gpu_ws_linked_list_rank() { return s_node_rank == kNoRank ? -1 : int(s_node_rank); }

// --- Prepass ----------------------------------------------------------------------------------

void gpu_ws_prepass_linked_list(uint32_t address) {
  Prepass& p = s_pp;
  p.item_count = p.node_count = p.dropped_count = 0;
  ++p.generation;
  p.hud_rank = kNoRank;
  std::fill(p.rejected, p.rejected + kRejectCount, 0u);
  p.backing_panels = p.enclosed_parts = 0;
  if (!g_ws.auto_ui_squash || !ws_squash_active()) return;

  Walk walk;
  walk.W = ws_picture_width();
  const int H = display_height();
  walk.Z = H ? H : 240;
  walk.base = ws_disp_x();
  GpuDisplayInfo d;
  gpu_get_display_info(&d);
  walk.disp_w = d.width ? d.width : 320;
  const GpuState& s = g_gpu;
  Env env{int(s.draw_area_left), int(s.draw_area_right), s.draw_offset_x};

  uint32_t a = psx_mod_gpu_dma_resolve_address(address);
  for (uint32_t walked = 0;; ++walked) {
    if (p.node_count >= kMaxNodes) {
      ++p.rejected[kCap];
      discard();
      return;
    }
    if (walked >= kWalkLimit) {
      discard();
      return;
    }
    const uint32_t header = list_word(a);
    const uint32_t count = header >> 24;
    p.nodes[p.node_count++] = {psx_gpu_packet_key(a), header, count, node_hash(a, count)};
    if (count == 0) ++walk.rank;
    else parse_node(a, count, env, walk);
    const uint32_t next = header & 0xFFFFFFu;
    if (next == kListEnd) break;
    a = psx_mod_gpu_dma_resolve_address(next);
  }
  if (p.item_count) select_items(walk);
}

void gpu_ws_validate_linked_list_header(uint32_t address, uint32_t header) {
  if (!s_pp.item_count) return;
  const Node* n = find_node(address);
  if (!n) mark_stale(2, psx_gpu_packet_key(address));
  else if (n->header != header) mark_stale(3, n->key);
}

void gpu_ws_validate_linked_list_node(uint32_t address, uint32_t count) {
  if (!s_pp.item_count) return;
  const Node* n = find_node(address);
  if (!n) return;
  if (n->words != count || n->hash != node_hash(address, count)) mark_stale(4, n->key);
}

// --- Grouping ---------------------------------------------------------------------------------

int ws_ui_anchor_for_bounds(int x, int w, int W) {
  const int64_t t = 6 * int64_t(x) + 3 * int64_t(w);
  if (t < 2 * int64_t(W)) return 0;
  if (t > 4 * int64_t(W)) return W;
  return W / 2;
}

void ws_ui_group_assign(WsUiCompact* items, int n, int W, int dense, int in_place) {
  if (!items || n <= 0) return;
  if (dense || n > int(kMaxItems)) {
    for (int i = 0; i < n; ++i) {
      items[i].anchor = dense ? W / 2 : ws_ui_anchor_for_bounds(items[i].x, items[i].w, W);
      items[i].group = i;
    }
    return;
  }
  for (int i = 0; i < n; ++i) s_parent[i] = i;
  for (int j = 0; j < n; ++j)
    for (int l = j + 1; l < n; ++l) {
      const WsUiCompact& a = items[j];
      const WsUiCompact& b = items[l];
      const int hgap = gap(a.x, a.x + a.w, b.x, b.x + b.w);
      const int vgap = gap(a.y, a.y + a.h, b.y, b.y + b.h);
      const bool overlap = a.x < b.x + b.w && b.x < a.x + a.w;
      const bool join = (overlap && vgap <= kJoinVertical) || (a.key == b.key && hgap <= kJoinGap) ||
                        (l == j + 1 && hgap <= kJoinGap && vgap <= kJoinVertical);
      if (join) s_parent[find_root(l)] = find_root(j);
    }
  for (int i = 0; i < n; ++i) {
    s_lo[i] = INT32_MAX;
    s_hi[i] = INT32_MIN;
  }
  for (int i = 0; i < n; ++i) {
    const int r = find_root(i);
    s_lo[r] = std::min(s_lo[r], items[i].x);
    s_hi[r] = std::max(s_hi[r], items[i].x + items[i].w);
  }
  for (int i = 0; i < n; ++i) {
    const int r = find_root(i);
    const int lo = s_lo[r], hi = s_hi[r];
    items[i].anchor = in_place ? (lo + hi) / 2 : ws_ui_anchor_for_bounds(lo, hi - lo, W);
    items[i].group = r;
  }
}

// --- Draw-time side ---------------------------------------------------------------------------

const WsUiItem* ws_auto_ui_item() {
  Prepass& p = s_pp;
  if (!g_ws.auto_ui_squash || !ws_squash_active() || !p.item_count) return nullptr;
  const uint32_t src = ws_current_source();
  if (src == kWsUnknownSource) return nullptr;
  const uint32_t key = psx_gpu_packet_key(src);
  const uint16_t* begin = p.item_order;
  const uint16_t* end = begin + p.item_count;
  const uint16_t* it =
      std::lower_bound(begin, end, key, [](uint16_t i, uint32_t k) { return s_pp.items[i].src < k; });
  if (it == end || p.items[*it].src != key) return nullptr;
  const WsUiItem& item = p.items[*it];
  const uint32_t* words = nullptr;
  const uint32_t n = ws_current_words(&words);
  if (item.words != n) {
    mark_stale(0, key);
    return nullptr;
  }
  if (item.hash != ws_guard_hash(words, n)) {
    mark_stale(1, key);
    return nullptr;
  }
  ++p.candidates;
  return &item;
}

void ws_ui_note_transform() { ++s_pp.transforms; }

void ws_ui_debug(int32_t* dense, int32_t* rank, int64_t* candidates, int64_t* transforms) {
  if (dense) *dense = s_pp.dense;
  if (rank) *rank = s_pp.hud_rank == kNoRank ? -1 : s_pp.hud_rank;
  if (candidates) *candidates = s_pp.candidates;
  if (transforms) *transforms = s_pp.transforms;
}

void ws_ui_prepass_option_reset() {
  s_pp.item_count = s_pp.node_count = 0;
  s_pp.hud_rank = kNoRank;
  s_pp.rejected[kRank] = 0;
  s_pp.dropped_count = 0;
  ++s_pp.generation;
}

void ws_ui_pass_save() { s_pass_copy = s_pp; }
void ws_ui_pass_restore() { s_pp = s_pass_copy; }

int psx_ws_ui_groups_json(char* buf, int size) {
  if (!buf || size <= 0) return 0;
  const Prepass& p = s_pp;
  int len = 0;
  buf[0] = '\0';
  appendf(buf, size, len,
          "\"active\":%d,\"squash\":%d,\"dense\":%d,\"rank\":%d,\"disp_x\":%d,\"disp_w\":%d,\"join_gap\":%d,"
          "\"rejected\":{\"opcode\":%u,\"not_axis\":%u,\"degenerate\":%u,\"too_big\":%u,\"cap\":%u,\"rank\":%u,"
          "\"stale\":%u},\"stale_why\":[%u,%u,%u,%u,%u],\"stale_addr\":\"0x%08X\",\"backing_panels\":%u,"
          "\"enclosed_parts\":%u,\"n\":%u,",
          ws_squash_active() ? 1 : 0, g_ws.auto_ui_squash, p.dense, p.hud_rank == kNoRank ? -1 : int(p.hud_rank),
          ws_disp_x(), ws_disp_w(), kJoinGap, p.rejected[kOpcode], p.rejected[kNotAxis], p.rejected[kDegenerate],
          p.rejected[kTooBig], p.rejected[kCap], p.rejected[kRank], p.stale, p.stale_why[0], p.stale_why[1],
          p.stale_why[2], p.stale_why[3], p.stale_why[4], p.stale_addr, p.backing_panels, p.enclosed_parts,
          p.item_count);
  appendf(buf, size, len, "\"rank_dropped\":[");
  for (uint32_t i = 0; i < p.dropped_count && size - len >= 120; ++i) {
    const Dropped& d = p.dropped[i];
    appendf(buf, size, len, "%s{\"op\":\"%02x\",\"rank\":%u,\"x\":%d,\"w\":%d,\"y\":%d,\"h\":%d}", i ? "," : "",
            d.op, unsigned(d.rank), d.x, d.w, d.y, d.h);
  }
  appendf(buf, size, len, "],\"items\":[");
  for (uint32_t i = 0; i < p.item_count && size - len >= 220; ++i) {
    const WsUiItem& it = p.items[i];
    const int centre = it.y + it.h / 2;
    appendf(buf, size, len,
            "%s{\"i\":%u,\"op\":\"%02x\",\"key\":\"%08x\",\"root\":%u,\"x\":%d,\"w\":%d,\"y\":%d,\"h\":%d,"
            "\"band\":%u,\"family\":%u,\"anchor\":%d,\"src\":\"%08x\"}",
            i ? "," : "", i, it.op, it.gkey, unsigned(it.group), it.x, it.w, it.y, it.h,
            centre < 0 ? 0u : unsigned(centre / 24) & 31u, it.op < 0x60 ? 1u : 2u, it.anchor, it.src);
  }
  appendf(buf, size, len, "]");
  return len;
}
