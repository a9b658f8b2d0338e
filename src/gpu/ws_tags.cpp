// Widescreen primitive tags: the tables title code, mods, the GTE and the UI
// prepass fill with packet roles, their insertion, age and guard rules, the
// queries the GP0 engine and the renderers make per primitive, and the
// native-wide options read beside them. Emulation thread only.
#include "gpu/ws_tags.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/zero_pages.h"
#include "core/memory.h"
#include "core/mod_arena.h"
#include "exec/abi/cpu_state.h"
#include "exec/abi/psx_mod_machine.h"
#include "gpu/gpu.h"
#include "gpu/gpu_state.h"
#include "gpu/gpu_ws_policy.h"
#include "gpu/ws_title_config.h"

WsTagTables g_ws_tags;
WsNwOptions g_ws_nw;
int g_ws_tex_edge_pct;
uint32_t g_dbg_match_n, g_dbg_match_tagged;

namespace {

// Renderer tests fix the backdrop answer; negative leaves it to the rules.
int s_backdrop_answer = -1;
WsTagTables s_pass_copy;

bool fresh(uint32_t stamp, uint32_t now) { return now - stamp <= kWsTagMaxAge; }

// Insertion common to every table: the first probed slot that is free or
// holds the key; else the last probed slot older than 2 frames; else home.
template <class E, class Free>
E& insert_slot(E* table, uint32_t mask, int probes, uint32_t key, uint32_t now, Free is_free) {
  const uint32_t home = (key >> 2) & mask;
  E* stale = nullptr;
  for (int i = 0; i < probes; ++i) {
    E& e = table[(home + uint32_t(i)) & mask];
    if (is_free(e) || e.key == key) return e;
    if (now - e.frame > kWsTagMaxAge) stale = &e;
  }
  return stale ? *stale : table[home];
}

template <class E>
E& insert_used(E* table, uint32_t mask, uint32_t key, uint32_t now) {
  return insert_slot(table, mask, kWsTagProbes, key, now, [](const E& e) { return !e.in_use; });
}

WsScreenTagEntry& insert_screen(uint32_t key, uint32_t now) {
  return insert_slot(g_ws_tags.tags, kWsTagSlots - 1, kWsTagProbes, key, now,
                     [](const WsScreenTagEntry& e) { return e.key == 0; });
}

WsRoleEntry& insert_role(uint32_t key, uint32_t now) {
  return insert_slot(g_ws_tags.roles, kWsTagSlots - 1, kWsRoleProbes, key, now,
                     [](const WsRoleEntry& e) { return e.key == 0; });
}

uint8_t side_value(int arg) { return arg < 0 ? 0xFF : (arg ? 1 : 0); }

bool header_ok(uint32_t a) { return (a & 3u) == 0 && a <= 0xFFFFFFFBu; }

// The command after header a, when a is a usable packet header.
bool packet_command(uint32_t a, uint32_t* words, uint32_t* count) {
  return header_ok(a) && ws_hud_command_words(a + 4u, words, count);
}

bool nw_wide() { return g_ws.mode == 2 && ws_target_wide(); }

uint32_t now_frame() { return ws_frame(); }

// Stores an anchor-style tag with the guard of the command at a + 4.
void store_anchor(WsAnchorTag* table, uint32_t a, int arg, int projected, const uint32_t* words, uint32_t n) {
  const WsGuard g = ws_prepass_packet_guard(words, n);
  ws_hud_anchor_insert_stored(table, psx_gpu_packet_key(a + 4u), arg, projected, &g, now_frame());
}

void store_small(WsSmallTag* table, uint32_t a, int32_t value, const uint32_t* words, uint32_t n) {
  const uint32_t key = psx_gpu_packet_key(a + 4u);
  WsSmallTag& e = insert_used(table, kWsSmallSlots - 1, key, now_frame());
  const WsGuard g = ws_prepass_packet_guard(words, n);
  e = {key, now_frame(), value, 1, g.count, g.hash};
}

void tag_hud(uint32_t a, int anchor, int projected) {
  GpuWsTagStats& st = g_ws_tags.hud_stats;
  ++st.tag_calls;
  uint32_t w[16], n = 0;
  const bool mode_ok = nw_wide() || (g_ws.mode == 1 && g_ws.squash_num != g_ws.squash_den);
  if (!mode_ok || !packet_command(a, w, &n)) {
    ++st.tag_rejected;
    return;
  }
  store_anchor(g_ws_tags.hud, a, anchor, projected, w, n);
  st.last_tag_frame = now_frame();
}

bool is_rect_64_65(uint32_t w0) { return (w0 >> 24) == 0x64u || (w0 >> 24) == 0x65u; }

bool is_flat_quad5(const uint32_t* w, uint32_t n, uint32_t lo, uint32_t hi) {
  const uint32_t op = w[0] >> 24;
  return n == 5 && op >= lo && op <= hi;
}

void screen_tag(uint32_t a, int arg, int total, int strip, const int32_t* stretch) {
  uint32_t w[16], n = 0;
  if (g_ws.mode == 0 || !packet_command(a, w, &n)) return;
  const uint32_t key = psx_gpu_packet_key(a);
  const uint32_t now = now_frame();
  WsScreenTagEntry& e = insert_screen(key, now);
  const WsGuard g = ws_prepass_packet_guard(w, n);
  e = {};
  e.key = key;
  e.frame = now;
  e.arg = arg;
  e.total = total;
  e.strip = strip;
  e.kind = 1;
  e.words = g.count;
  e.hash = g.hash;
  if (stretch) std::copy(stretch, stretch + 4, e.stretch);
}

// Whether the screen-tag entry matches the current command in a pass.
bool screen_entry_matches(const WsScreenTagEntry& e, bool guarded_pass, const uint32_t* words, uint32_t n) {
  if (e.kind == 0) return true;
  if (!guarded_pass) return false;
  if (n == 0) return e.words == 0 && e.hash == kWsEmptyHash;
  return e.words == n && e.hash == ws_guard_hash(words, n);
}

int backdrop_rules() {
  WsTagTables& t = g_ws_tags;
  const uint32_t now = now_frame();
  const uint32_t src = ws_current_source();
  const uint32_t* words = nullptr;
  const uint32_t n = ws_current_words(&words);
  if (t.bg_tagged && g_ws.mode == 2 && !gpu_ws_present_native_43() && fresh(t.bg_tag_frame, now) &&
      src != kWsUnknownSource && n >= 1 && n <= kWsMaxCommandWords && src < 0x00200000u && (src & 3u) == 0) {
    int side = 0, projected = 0;
    const int r = ws_hud_anchor_lookup_result_ex(t.background, src & 0x1FFFFFFFu, n, now, &side, &projected);
    if (r == 1) {
      ++t.bg_stats.hit;
      t.bg_stats.last_hit_frame = now;
      return 1;
    }
    if (r == -1) ++t.bg_stats.stale;
    if (r == -2) ++t.bg_stats.guard_mismatch;
  }
  if (src != kWsUnknownSource) {
    if (t.span_frame != now) {
      t.span_frame = now;
      t.span_lo = t.span_hi = src;
    }
    t.span_lo = std::min(t.span_lo, src);
    t.span_hi = std::max(t.span_hi, src);
  }
  if (ws_tagged_world_primitive()) return 0;
  if (g_ws_nw.textured_edges && n >= 1 && (words[0] & 0xE4000000u) == 0x24000000u) return 2;
  const bool new_frame = t.phase_frame != now;
  if (new_frame) {
    t.phase_frame = now;
    t.phase_set = 0;
  }
  if (g_ws_nw.phase_backdrop) return new_frame || !t.phase_set ? 1 : 0;
  if (t.phase_set) return 0;
  return psx_ws_prim_is_tagged();
}

}  // namespace

// --- Guards and table operations ---------------------------------------------------------

uint64_t ws_guard_hash(const uint32_t* words, uint32_t n) {
  uint64_t h = kWsHashBasis;
  for (uint32_t i = 0; i < n; ++i) h = ws_hash_word(h, words[i]);
  return ws_hash_finish(h, n);
}

WsGuard ws_prepass_packet_guard(const uint32_t* words, uint32_t n) { return {n, ws_guard_hash(words, n)}; }

void ws_hud_anchor_insert_stored(WsAnchorTag* table, uint32_t key, int side, int projected,
                                 const WsGuard* guard, uint32_t frame) {
  if (!table || !guard) return;
  WsAnchorTag& e = insert_used(table, kWsTagSlots - 1, key, frame);
  e = {key, frame, side_value(side), 1, uint8_t(projected ? 1 : 0), guard->count, guard->hash};
}

int ws_hud_anchor_lookup_result_ex(const WsAnchorTag* table, uint32_t key, uint32_t words, uint32_t frame,
                                   int* side, int* projected) {
  const uint32_t home = (key >> 2) & (kWsTagSlots - 1);
  for (int i = 0; i < kWsTagProbes; ++i) {
    const WsAnchorTag& e = table[(home + uint32_t(i)) & (kWsTagSlots - 1)];
    if (!e.in_use || e.key != key) continue;
    if (frame < e.frame || frame - e.frame > kWsTagMaxAge) return -1;
    const uint32_t* cur = nullptr;
    const uint32_t n = ws_current_words(&cur);
    if (e.words != words || words > n || e.hash != ws_guard_hash(cur, words)) return -2;
    if (side) *side = e.value == 0xFF ? -1 : int(e.value);
    if (projected) *projected = e.projected;
    return 1;
  }
  return 0;
}

uint32_t ws_current_words(const uint32_t** words) {
  const GpuState& s = g_gpu;
  if (words) *words = s.gp0_cmd_buf;
  return s.gp0_words_collected <= 16 ? s.gp0_words_collected : 0;
}

uint32_t ws_current_source() { return g_gpu.gp0_cmd_source_addr; }

int ws_hud_command_words(uint32_t address, uint32_t* words, uint32_t* count) {
  if (!words || !count || (address & 3u)) return 0;
  const uint32_t phys = address & 0x1FFFFFFFu;
  const uint8_t* base = nullptr;
  uint64_t room = 0;
  if (phys < g_psx_ram_size) {
    base = memory_get_ram_ptr() + phys;
    room = g_psx_ram_size - phys;
  } else if (psx_mod_gpu_dma_memory_contains(phys, 4)) {
    base = psx_mod_gpu_dma_read_view(phys, 4);
    room = 4;
    while (room < 64 && psx_mod_gpu_dma_memory_contains(phys, uint32_t(room + 4))) room += 4;
  }
  if (!base || room < 4) return 0;
  uint32_t w0;
  std::memcpy(&w0, base, 4);
  if (w0 <= 0x1FFFFFFFu) return 0;
  const int n = gp0_command_word_count(w0 >> 24);
  if (n <= 0 || n > 16 || uint64_t(n) * 4u > room) return 0;
  std::memcpy(words, base, size_t(n) * 4u);
  *count = uint32_t(n);
  return 1;
}

// --- Taggers -------------------------------------------------------------------------------

void gpu_ws_tag_hud_prim(uint32_t a, int anchor) { tag_hud(a, anchor, 0); }
void gpu_ws_tag_hud_prim_projected(uint32_t a, int anchor) { tag_hud(a, anchor, 1); }

void gpu_ws_tag_background_prim(uint32_t a) {
  GpuWsTagStats& st = g_ws_tags.bg_stats;
  ++st.tag_calls;
  uint32_t w[16], n = 0;
  const bool ok = nw_wide() && packet_command(a, w, &n);
  const uint32_t op = ok ? w[0] >> 24 : 0;
  const bool opaque_poly = op >= 0x20 && op < 0x40 && !(w[0] & (1u << 25));
  if (!ok || !(opaque_poly || is_rect_64_65(w[0]))) {
    ++st.tag_rejected;
    return;
  }
  store_anchor(g_ws_tags.background, a, 0, 0, w, n);
  st.last_tag_frame = now_frame();
  g_ws_tags.bg_tagged = 1;
  g_ws_tags.bg_tag_frame = now_frame();
}

void gpu_ws_tag_black_reveal_rect(uint32_t a) {
  uint32_t w[16], n = 0;
  if (!nw_wide() || !packet_command(a, w, &n) || !is_rect_64_65(w[0])) return;
  store_anchor(g_ws_tags.reveal_clear, a, 0, 0, w, n);
}

void gpu_ws_tag_repeat_rect(uint32_t a, int count) {
  uint32_t w[16], n = 0;
  if (!nw_wide() || count < 1 || count > 4096 || !packet_command(a, w, &n) || !is_rect_64_65(w[0])) return;
  const int u = int(w[2] & 0xFF);
  const int width = int(w[3] & 0xFFFF), height = int(w[3] >> 16);
  if (width < 1 || width > 256 || height < 1 || height > 511 || u + width > 256) return;
  store_small(g_ws_tags.repeat, a, count, w, n);
}

void gpu_ws_tag_feedback_rect(uint32_t a) {
  uint32_t w[16], n = 0;
  if (!nw_wide() || !packet_command(a, w, &n)) return;
  const uint32_t op = w[0] >> 24;
  if (op < 0x64 || op > 0x67) return;
  store_small(g_ws_tags.feedback, a, 1, w, n);
}

void gpu_ws_tag_screen_mask_quad(uint32_t a) {
  uint32_t w[16], n = 0;
  if (!nw_wide() || !packet_command(a, w, &n)) return;
  const uint32_t op = w[0] >> 24;
  if (n != 5 || (op != 0x28 && op != 0x2A)) return;
  store_anchor(g_ws_tags.screen_mask, a, 0, 0, w, n);
}

void gpu_ws_tag_reveal_edge_quad(uint32_t a, int side) {
  uint32_t w[16], n = 0;
  if (!nw_wide() || !packet_command(a, w, &n)) return;
  const int s = side & 3;
  if (s == 0) return;
  bool ok = is_flat_quad5(w, n, 0x28, 0x2B);
  const uint32_t op = w[0] >> 24;
  if (!ok && n == 9 && op >= 0x2C && op <= 0x2F) {
    const uint32_t uv = w[2] & 0xFFFFu;
    ok = (w[4] & 0xFFFFu) == uv && (w[6] & 0xFFFFu) == uv && (w[8] & 0xFFFFu) == uv;
  }
  if (!ok) return;
  // Both sides are stored as "none", which the GP0 engine reads as both.
  store_anchor(g_ws_tags.reveal_edge, a, s == 1 ? -1 : (s == 2 ? 1 : 0), 0, w, n);
  g_ws_tags.reveal_edges_seen = 1;
}

void gpu_ws_tag_radial_screen_mask_quad(uint32_t a, float radius) {
  uint32_t w[16], n = 0;
  if (!nw_wide() || !std::isfinite(radius) || radius < 1.0f || radius > 64.0f) return;
  if (!packet_command(a, w, &n)) return;
  const uint32_t op = w[0] >> 24;
  const bool flat = n == 5 && (op == 0x28 || op == 0x2A);
  const bool gouraud = n == 8 && (op == 0x38 || op == 0x3A);
  if (!flat && !gouraud) return;
  const uint32_t key = psx_gpu_packet_key(a + 4u);
  WsRadialTag& e = insert_used(g_ws_tags.radial, kWsTagSlots - 1, key, now_frame());
  const WsGuard g = ws_prepass_packet_guard(w, n);
  e = {key, now_frame(), 0, 1, 0, g.count, g.hash, radius};
}

void gpu_ws_tag_screen_prim(uint32_t a, int arg) { screen_tag(a, arg, 0, 0, nullptr); }

void gpu_ws_tag_tiled_strip(uint32_t a, int arg, int total, int strip) {
  if (strip <= 0 || strip > 256 || total < strip || total > 4096) return;
  screen_tag(a, arg, total, strip, nullptr);
}

void gpu_ws_tag_stretched_prim(uint32_t a, int lo, int hi, int arg, int extra) {
  if (lo >= hi) return;
  const int32_t range[4] = {lo, hi, arg, extra};
  screen_tag(a, arg, 0, 0, range);
}

extern "C" void psx_ws_sprite_tag(CPUState* cpu) {
  if (!cpu || g_ws.mode == 0 || g_ws.sprite_anchor == 0) return;
  const uint32_t key = psx_gpu_packet_key(cpu->gpr[4]);
  if (key == 0) return;
  const uint32_t anchor_addr = uint32_t(g_ws.sprite_anchor);
  const int16_t anchor = int16_t(cpu->read_half ? cpu->read_half(anchor_addr) : psx_read_half(anchor_addr));
  const uint32_t now = now_frame();
  // Guard fields stay as they were: a sprite tag has no content hash.
  WsScreenTagEntry& e = insert_screen(key, now);
  e.key = key;
  e.frame = now;
  e.arg = anchor;
  e.total = e.strip = 0;
  e.kind = 0;
  g_ws_scene.last_tag_frame = now;
}

int gpu_ws_tag_hud_primitive(uint32_t a, int anchor) {
  const uint32_t key = psx_gpu_packet_key(a);
  WsRoleEntry& e = insert_role(key, now_frame());
  if (e.key != key) e = {};
  e.key = key;
  e.frame = now_frame();
  e.hud_anchor = side_value(anchor);
  return 1;
}

int gpu_ws_tag_world_primitive(uint32_t a, int world) {
  const uint32_t key = psx_gpu_packet_key(a);
  WsRoleEntry& e = insert_role(key, now_frame());
  if (e.key != key) e = {};
  e.key = key;
  e.frame = now_frame();
  e.world = world ? 1 : 0;
  return 1;
}

// --- Queries ---------------------------------------------------------------------------------

int psx_ws_prim_is_tagged() {
  const uint32_t src = ws_current_source();
  if (g_ws.mode == 0 || src == kWsUnknownSource) return 0;
  const uint32_t now = now_frame();
  const uint32_t* words = nullptr;
  const uint32_t n = ws_current_words(&words);
  for (int pass = 0; pass < 2; ++pass) {
    const uint32_t key = psx_gpu_packet_key(pass == 0 ? src - 4u : src);
    const bool guarded = pass == 0 && g_ws.mode == 1;
    const uint32_t home = (key >> 2) & (kWsTagSlots - 1);
    for (int i = 0; i < kWsTagProbes; ++i) {
      const WsScreenTagEntry& e = g_ws_tags.tags[(home + uint32_t(i)) & (kWsTagSlots - 1)];
      if (e.key == key && fresh(e.frame, now) && screen_entry_matches(e, guarded, words, n)) return 1;
    }
  }
  return 0;
}

int ws_tagged_world_primitive() {
  const uint32_t src = ws_current_source();
  if (src == kWsUnknownSource) return 0;
  const uint32_t key = psx_gpu_packet_key(src - 4u);
  const uint32_t home = (key >> 2) & (kWsTagSlots - 1);
  const uint32_t now = now_frame();
  for (int i = 0; i < kWsRoleProbes; ++i) {
    const WsRoleEntry& e = g_ws_tags.roles[(home + uint32_t(i)) & (kWsTagSlots - 1)];
    if (e.key == key && key != 0 && fresh(e.frame, now)) return e.world;
  }
  return 0;
}

int psx_ws_prim_in_backdrop() {
  if (s_backdrop_answer >= 0) return s_backdrop_answer;
  return backdrop_rules();
}

void gpu_ws_backdrop_answer_for_test(int answer) { s_backdrop_answer = answer < 0 ? -1 : answer; }

int gpu_ws_background_stretch_active() {
  return g_ws_tags.bg_tagged && g_ws.mode == 2 && !gpu_ws_present_native_43() &&
                 fresh(g_ws_tags.bg_tag_frame, now_frame())
             ? 1
             : 0;
}

int gpu_ws_background_requires_full_composite() {
  return nw_wide() && (g_ws_tags.bg_tagged || g_ws_nw.phase_backdrop || g_ws_nw.flat_backdrop) ? 1 : 0;
}

int gpu_ws_nw_flat_backdrop_enabled() { return g_ws_nw.flat_backdrop; }

void ws_bg_phase_note(uint32_t command) {
  WsTagTables& t = g_ws_tags;
  const uint32_t now = now_frame();
  if (t.phase_frame != now) {
    t.phase_frame = now;
    t.phase_set = 0;
  }
  if (((command & 0xFFu) >> 4) == 3u) {
    t.phase_set = 1;
    g_ws_scene.last_3d_frame = now;
  }
}

void psx_ws_dbg_gate_frame_snapshot() {
  g_dbg_match_n = g_ws_tags.dbg_match_n;
  g_dbg_match_tagged = g_ws_tags.dbg_match_tagged;
  g_ws_tags.dbg_match_n = g_ws_tags.dbg_match_tagged = 0;
}

// --- GTE screen positions ----------------------------------------------------------------------

namespace {
uint32_t sxy_index(int x, int y) { return (uint32_t(y + 256) & 511u) << 10 | (uint32_t(x + 512) & 1023u); }
}  // namespace

namespace {
// During a render pass the notes of the megabyte screen-position table are
// undone from this journal rather than by copying the table both ways.
bool s_sxy_journal_on = false;
std::vector<std::pair<uint32_t, uint16_t>> s_sxy_journal;
}  // namespace

int gpu_ws_gte_sxy_noting() { return g_ws_tags.gte_tracking && ws_squash_active() ? 1 : 0; }

void gpu_ws_note_gte_sxy(int x, int y) {
  if (!gpu_ws_gte_sxy_noting()) return;
  const uint32_t i = sxy_index(x, y);
  if (s_sxy_journal_on) s_sxy_journal.emplace_back(i, g_ws_tags.gte_sxy[i]);
  g_ws_tags.gte_sxy[i] = uint16_t((now_frame() & 0x7FFFu) | 0x8000u);
}

int gpu_ws_gte_sxy_recent(int x, int y) {
  if (!g_ws_tags.gte_tracking) return 0;
  const uint16_t stamp = g_ws_tags.gte_sxy[sxy_index(x, y)];
  return stamp != 0 && ((now_frame() - stamp) & 0x7FFFu) < 9 ? 1 : 0;
}

void gpu_ws_set_gte_sxy_tracking(int on) { g_ws_tags.gte_tracking = on ? 1 : 0; }

// --- Statistics, options, lifecycle ----------------------------------------------------------------

void gpu_ws_get_tag_stats(GpuWsTagStats* hud, GpuWsTagStats* background) {
  if (hud) *hud = g_ws_tags.hud_stats;
  if (background) *background = g_ws_tags.bg_stats;
}

void gpu_ws_get_role_stats(GpuWsTagStats* hud, GpuWsTagStats* world) {
  if (hud) *hud = {};
  if (world) *world = {};
}

void gpu_ws_set_nw_hud_corners(int on) { g_ws_nw.hud_corners = on ? 1 : 0; }
void gpu_ws_set_nw_hud_tag_rects(int on) { g_ws_nw.hud_tag_rects = on ? 1 : 0; }
void gpu_ws_set_nw_left_hud_packet_range(uint32_t lo, uint32_t hi) {
  g_ws_nw.left_hud_lo = lo & 0x1FFFFFFFu;
  g_ws_nw.left_hud_hi = hi & 0x1FFFFFFFu;
}
void gpu_ws_set_nw_backdrop(int on) { g_ws_nw.backdrop = on ? 1 : 0; }
void gpu_ws_set_nw_flat_backdrop(int on) { g_ws_nw.flat_backdrop = on ? 1 : 0; }
void gpu_ws_set_nw_phase_backdrop(int on) { g_ws_nw.phase_backdrop = on ? 1 : 0; }
void gpu_ws_set_nw_textured_edges(int on, int scale_percent) {
  g_ws_nw.textured_edges = on ? 1 : 0;
  g_ws_tex_edge_pct = scale_percent <= 0 ? 0 : std::clamp(scale_percent, 100, 400);
}
int ws_nw_hud_tag_rects() { return g_ws_nw.hud_tag_rects; }

void gpu_ws_tag_tables_clear() {
  WsTagTables& t = g_ws_tags;
  // The tag tables, hud to feedback, lie back to back and an empty tag is all
  // zero: one page-wise clear leaves untouched pages alone.
  static_assert(std::is_trivially_copyable_v<WsAnchorTag> && std::is_trivially_copyable_v<WsRadialTag> &&
                std::is_trivially_copyable_v<WsSmallTag>);
  static_assert(offsetof(WsTagTables, hud) == 0 && offsetof(WsTagTables, tags) == offsetof(WsTagTables, feedback) +
                sizeof(WsTagTables::feedback));
  base_zero_pages(&t, offsetof(WsTagTables, tags));
  t.bg_tagged = 0;
  t.reveal_edges_seen = 0;
}

// A render pass re-renders a frame for another view: the tables and the
// prepass it sees must be the ones of the frame, and stay so afterwards.
// The screen-position table is the last member: everything before it is
// copied, the table itself journaled.
constexpr std::size_t kWsTagsCopied = offsetof(WsTagTables, gte_sxy);
static_assert(sizeof(WsTagTables) - kWsTagsCopied - sizeof(WsTagTables::gte_sxy) < alignof(WsTagTables),
              "the table ends the record");

void ws_pass_presentation_save() {
  std::memcpy(static_cast<void*>(&s_pass_copy), &g_ws_tags, kWsTagsCopied);
  s_sxy_journal.clear();
  s_sxy_journal_on = true;
  ws_ui_pass_save();
  ws_bdx_pass_save();
}

void ws_pass_presentation_restore() {
  std::memcpy(static_cast<void*>(&g_ws_tags), &s_pass_copy, kWsTagsCopied);
  if (s_sxy_journal_on)
    for (auto it = s_sxy_journal.rbegin(); it != s_sxy_journal.rend(); ++it) g_ws_tags.gte_sxy[it->first] = it->second;
  s_sxy_journal.clear();
  s_sxy_journal_on = false;
  ws_ui_pass_restore();
  ws_bdx_pass_restore();
}
