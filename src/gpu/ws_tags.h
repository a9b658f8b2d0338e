// Widescreen primitive tags, UI prepass items and the draw-time lookups that
// share them: the tag tables, their insertion and lookup rules, and the
// helpers the HUD transforms and the prepass both use. Internals of the GPU
// front end; emulation thread only.
#pragma once
#include <cstdint>

#include "gpu/gpu_ws.h"

constexpr uint32_t kWsTagSlots = 4096;
constexpr uint32_t kWsSmallSlots = 256;
constexpr int kWsTagProbes = 8;
constexpr int kWsRoleProbes = 4;
// A tag counts for the frame it was made in and the two after it.
constexpr uint32_t kWsTagMaxAge = 2;
constexpr uint32_t kWsUnknownSource = 0xFFFFFFFFu;
constexpr uint32_t kWsMaxCommandWords = 12;

constexpr uint64_t kWsHashBasis = 0x14650FB0739D0383ull;
constexpr uint64_t kWsHashPrime = 0x100000001B3ull;
constexpr uint64_t kWsEmptyHash = 0x44BD2BD473CCF799ull;

// Guard of a command: its word count and the content hash of its words.
struct WsGuard {
  uint32_t count;
  uint64_t hash;
};
// One word into the content hash, its four bytes from the lowest.
inline uint64_t ws_hash_word(uint64_t h, uint32_t w) {
  for (int b = 0; b < 4; ++b) h = (h ^ ((w >> (8 * b)) & 0xFFu)) * kWsHashPrime;
  return h;
}
inline uint64_t ws_hash_finish(uint64_t h, uint32_t n) { return (h ^ n) * kWsHashPrime; }
uint64_t ws_guard_hash(const uint32_t* words, uint32_t n);
WsGuard ws_prepass_packet_guard(const uint32_t* words, uint32_t n);

// HUD anchor, background, reveal-clear, screen-mask and reveal-edge entries.
struct WsAnchorTag {
  uint32_t key, frame;
  uint8_t value;  // 0xFF left, else 1 for a nonzero argument, 0
  uint8_t in_use, projected;
  uint32_t words;
  uint64_t hash;
};

struct WsSmallTag {  // repeat and feedback tables
  uint32_t key, frame;
  int32_t value;
  uint8_t in_use;
  uint32_t words;
  uint64_t hash;
};

struct WsRadialTag {
  uint32_t key, frame;
  uint8_t value, in_use, projected;
  uint64_t words, hash;
  float radius;
};

struct WsScreenTagEntry {  // key 0: free
  uint32_t key, frame;
  int32_t arg, total, strip, kind;  // kind 0 sprite anchor, 1 screen primitive
  uint64_t words, hash;
  int32_t stretch[4];  // lo, hi, argument, extra
};

struct WsRoleEntry {  // key 0: free
  uint32_t key, frame;
  uint8_t hud_anchor;  // 0xFF left, 1 right, 0 none
  uint8_t world;
};

constexpr uint32_t kWsGteSxyEntries = 524288;

// Everything a render pass saves and restores together.
struct WsTagTables {
  WsAnchorTag hud[kWsTagSlots], background[kWsTagSlots], reveal_clear[kWsTagSlots];
  WsAnchorTag screen_mask[kWsTagSlots], reveal_edge[kWsTagSlots];
  WsRadialTag radial[kWsTagSlots];
  WsSmallTag repeat[kWsSmallSlots], feedback[kWsSmallSlots];
  WsScreenTagEntry tags[kWsTagSlots];
  WsRoleEntry roles[kWsTagSlots];
  GpuWsTagStats hud_stats, bg_stats;
  uint32_t bg_tag_frame;
  int32_t bg_tagged, reveal_edges_seen;
  // Backdrop phase: cleared on the first note of a frame, set by the first
  // shaded polygon.
  uint32_t phase_frame;
  int32_t phase_set;
  // Packet span seen by the backdrop query this frame.
  uint32_t span_frame, span_lo, span_hi;
  uint32_t dbg_match_n, dbg_match_tagged;
  int32_t gte_tracking;
  uint16_t gte_sxy[kWsGteSxyEntries];
};
extern WsTagTables g_ws_tags;

// Anchor-table operations shared by the taggers and the draw-time lookups.
void ws_hud_anchor_insert_stored(WsAnchorTag* table, uint32_t key, int side, int projected,
                                 const WsGuard* guard, uint32_t frame);
// 0 none, -1 stale, -2 guard mismatch against the current command, 1 hit.
int ws_hud_anchor_lookup_result_ex(const WsAnchorTag* table, uint32_t key, uint32_t words, uint32_t frame,
                                   int* side, int* projected);

// Value of a repeat or feedback tag for the current command, or 0.
int ws_repeat_rect_tag_lookup(const WsSmallTag* table, uint32_t key, uint32_t words, uint32_t frame);

// The GP0 engine's current command words and their count (0 when unknown).
uint32_t ws_current_words(const uint32_t** words);
// Current packet address (first command word), or kWsUnknownSource.
uint32_t ws_current_source();
// The squash ratio is not 1:1 and the frame is not presented as native 4:3.
bool ws_squash_active();
// squash(x, a) = a + round((x - a) * den / num), halves away from zero.
int32_t ws_squash_round(int64_t d);
int32_t ws_squash_around(int32_t x, int32_t a);
int32_t ws_squash_width(int32_t w);
int ws_picture_height();
// Anchor by the element's centre in the left, middle or right third of the
// picture: its left edge, centre or right edge.
int ws_hud_thirds_anchor(int x, int w);

// The split-screen duplicate dispatch: -1 none, else the pass number.
void ws_set_duplicate_pass(int pass);

// Native-wide option flags read by the HUD shift and the backdrop query.
int ws_nw_hud_tag_rects();

// --- UI prepass -------------------------------------------------------------------
struct WsUiItem {
  uint32_t gkey;
  int32_t x, w, y, h;
  int32_t anchor, group;
  uint32_t src;
  uint16_t rank;
  int32_t y2, h2;
  int32_t offset;
  uint8_t op, full_width, split, not_axis;
  int32_t vanchor;
  uint64_t words, hash;
};

// The item of the current packet whose guard matches the current command;
// a key match with a changed guard discards the prepass. Null when none.
const WsUiItem* ws_auto_ui_item();
void ws_ui_note_transform();
// Auto-UI state for the widescreen debug record.
void ws_ui_debug(int32_t* dense, int32_t* rank, int64_t* candidates, int64_t* transforms);
// Forgets the prepass (the auto-UI option changed).
void ws_ui_prepass_option_reset();
void ws_ui_pass_save();
void ws_ui_pass_restore();
