// The screen-position tables of the GTE (geometry correction, foreground
// sources), their generation, and the speculative and checkpoint scopes that
// keep them consistent across replays and rollbacks. Emulation thread only.
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "exec/abi/psx_abi.h"
#include "exec/gte_nclip.h"
#include "exec/pgxp.h"
#include "gpu/gpu.h"
#include "gpu/gte_enhance.h"

namespace {

constexpr int kSide = 2048;
constexpr size_t kCells = size_t(kSide) * kSide;

struct GcEntry {
  int32_t x, y;
  uint32_t generation;
  uint32_t conflict;
};
static_assert(sizeof(GcEntry) == 16, "geometry-correction entry");

struct JournalItem {
  GcEntry* entry;
  GcEntry old;
};

struct GeometryCorrection {
  GcEntry* table = nullptr;
  int enabled = 0;
  uint32_t generation = 1;
  uint32_t lookups = 0, hits = 0, stale = 0, conflicts = 0;
  // Checkpoint.
  uint32_t depth = 0;
  uint64_t* bitmap = nullptr;
  JournalItem* journal = nullptr;
  size_t journal_count = 0, journal_capacity = 0;
  GcEntry* saved_table = nullptr;
  uint32_t saved_generation = 0, saved_spec_depth = 0;
  int saved_pending = 0;
  int overflow = 0;
};
GeometryCorrection s_gc;

// Speculative scopes.
uint32_t s_spec_depth = 0;
int s_spec_pending = 0;

constexpr uint32_t kJournalFirst = 16384;

// Index of a screen position, or -1 outside -1024..1023.
int64_t cell_index(int32_t sx, int32_t sy) {
  if (sx < -1024 || sx > 1023 || sy < -1024 || sy > 1023) return -1;
  return int64_t(sy + 1024) * kSide + (sx + 1024);
}
int64_t cell_of_word(uint32_t sxy) { return cell_index(int16_t(sxy & 0xFFFF), int16_t(sxy >> 16)); }

void advance_generation() {
  gte_nclip_clear_flags();
  if (++s_gc.generation != 0) return;
  if (s_gc.table) std::memset(s_gc.table, 0, kCells * sizeof(GcEntry));
  s_gc.generation = 1;
}

void journal(GcEntry& e, int64_t index) {
  if (s_gc.depth == 0) return;
  if (!s_gc.bitmap || s_gc.saved_table != s_gc.table) {
    s_gc.overflow = 1;
    return;
  }
  uint64_t& word = s_gc.bitmap[index >> 6];
  const uint64_t bit = uint64_t{1} << (index & 63);
  if (word & bit) return;
  if (s_gc.journal_count == s_gc.journal_capacity) {
    const size_t cap = s_gc.journal_capacity ? s_gc.journal_capacity * 2 : kJournalFirst;
    void* p = std::realloc(s_gc.journal, cap * sizeof(JournalItem));
    if (!p) {
      s_gc.overflow = 1;
      return;
    }
    s_gc.journal = static_cast<JournalItem*>(p);
    s_gc.journal_capacity = cap;
  }
  s_gc.journal[s_gc.journal_count++] = JournalItem{&e, e};
  word |= bit;
}

int lookup(uint32_t sxy, int32_t* x, int32_t* y, bool count) {
  if (s_spec_depth > 0 || !s_gc.enabled || !s_gc.table) return 0;
  const int64_t i = cell_of_word(sxy);
  if (i < 0) return 0;
  if (count) ++s_gc.lookups;
  const GcEntry& e = s_gc.table[i];
  if (e.generation != s_gc.generation) {
    if (count) ++s_gc.stale;
    return 0;
  }
  if (e.conflict) {
    if (count) ++s_gc.conflicts;
    return 0;
  }
  if (count) ++s_gc.hits;
  if (x) *x = e.x;
  if (y) *y = e.y;
  return 1;
}

// --- Foreground sources -----------------------------------------------------

struct FgCell {
  uint32_t primary, secondary, stamp;  // stamp = frame * 2 + conflict bit
};
struct FgRecord {
  uint32_t id, hash, site;
  int32_t cam[3];
  uint32_t h;
};
static_assert(sizeof(FgRecord) == 28, "foreground-source record");
constexpr uint32_t kFgRing = 131072;

FgCell* s_fg_cells = nullptr;
FgRecord* s_fg_ring = nullptr;
uint32_t s_fg_last_id = 0;

uint32_t fnv1a(const uint32_t (&words)[4]) {
  uint32_t h = 0x811C9DC5u;
  for (uint32_t w : words)
    for (int b = 0; b < 4; ++b) {
      h ^= (w >> (8 * b)) & 0xFFu;
      h *= 0x01000193u;
    }
  return h;
}

const FgRecord* held(uint32_t id) {
  if (id == 0) return nullptr;
  const FgRecord& r = s_fg_ring[id & (kFgRing - 1)];
  return r.id == id ? &r : nullptr;
}

bool same_source(const FgRecord* a, const FgRecord& b) {
  if (!a) return false;
  for (int k = 0; k < 3; ++k) {
    const int64_t d = int64_t(a->cam[k]) - b.cam[k];
    if (d < -2 || d > 2) return false;
  }
  return true;
}

}  // namespace

// --- Geometry correction ----------------------------------------------------------

void gte_geometry_correction_set(int on) {
  s_gc.lookups = s_gc.hits = s_gc.stale = s_gc.conflicts = 0;
  s_gc.enabled = on != 0;
  if (s_gc.enabled && !s_gc.table) {
    s_gc.table = static_cast<GcEntry*>(std::calloc(kCells, sizeof(GcEntry)));
    if (!s_gc.table) s_gc.enabled = 0;
  }
  advance_generation();
  gpu_pgxp_apply_enable_rule();
}

int gte_geometry_correction_enabled() { return s_gc.enabled; }
uint32_t gte_geometry_correction_hits() { return s_gc.hits; }
uint32_t gte_geometry_correction_generation() { return s_gc.generation; }

void gte_geometry_correction_stats(uint32_t* lookups, uint32_t* hits, uint32_t* stale, uint32_t* conflicts) {
  if (lookups) *lookups = s_gc.lookups;
  if (hits) *hits = s_gc.hits;
  if (stale) *stale = s_gc.stale;
  if (conflicts) *conflicts = s_gc.conflicts;
}

int gte_geometry_correction_lookup(uint32_t sxy, int32_t* x, int32_t* y) { return lookup(sxy, x, y, true); }
int gte_geometry_correction_lookup_probe(uint32_t sxy, int32_t* x, int32_t* y) {
  return lookup(sxy, x, y, false);
}

void gte_geometry_correction_note(int32_t x, int32_t y, int sx, int sy) {
  if (!s_gc.enabled || !s_gc.table) return;
  const int64_t i = cell_index(sx, sy);
  if (i < 0) return;
  GcEntry& e = s_gc.table[i];
  journal(e, i);
  if (e.generation == s_gc.generation) {
    if (e.x != x || e.y != y) e.conflict = 1;
  } else {
    e.conflict = 0;
    e.generation = s_gc.generation;
  }
  e.x = x;
  e.y = y;
}

void gte_geometry_correction_advance() {
  if (s_spec_depth > 0)
    s_spec_pending = 1;
  else
    advance_generation();
}

// --- Timeline and scopes ----------------------------------------------------------

void gte_precision_timeline_invalidate() {
  pgxp_invalidate_all();
  gte_geometry_correction_advance();
}

void gte_precision_speculative_begin() {
  if (s_spec_depth++ == 0) s_spec_pending = 0;
  pgxp_suppress_begin();
}

void gte_precision_speculative_end() {
  if (s_spec_depth == 0) return;
  pgxp_suppress_end();
  if (--s_spec_depth == 0 && s_spec_pending) {
    advance_generation();
    s_spec_pending = 0;
  }
}

int gte_precision_speculative_active() { return s_spec_depth > 0; }

void gte_precision_checkpoint_begin() {
  pgxp_checkpoint_begin();
  if (s_gc.depth++ > 0) return;
  if (s_gc.table && !s_gc.bitmap) {
    s_gc.bitmap = static_cast<uint64_t*>(std::calloc(kCells / 64, sizeof(uint64_t)));
    if (!s_gc.bitmap) s_gc.overflow = 1;
  }
  s_gc.journal_count = 0;
  s_gc.saved_table = s_gc.table;
  s_gc.saved_generation = s_gc.generation;
  s_gc.saved_spec_depth = s_spec_depth;
  s_gc.saved_pending = s_spec_pending;
}

void gte_precision_checkpoint_rollback() {
  if (s_gc.depth > 0 && --s_gc.depth == 0) {
    const GcEntry* base = s_gc.saved_table;
    for (size_t i = s_gc.journal_count; i-- > 0;) {
      const JournalItem& item = s_gc.journal[i];
      *item.entry = item.old;
      const size_t index = size_t(item.entry - base);
      s_gc.bitmap[index >> 6] &= ~(uint64_t{1} << (index & 63));
    }
    s_gc.journal_count = 0;
    s_spec_depth = s_gc.saved_spec_depth;
    s_spec_pending = s_gc.saved_pending;
    // An invalidation inside the checkpoint (a savestate load) moved the
    // generation on; restoring it would bring back what that dropped.
    if (!s_gc.overflow && s_gc.table == s_gc.saved_table && s_gc.generation == s_gc.saved_generation) {
      s_gc.generation = s_gc.saved_generation;
    } else {
      s_gc.overflow = 0;
      advance_generation();
    }
  }
  pgxp_checkpoint_rollback();
}

// --- Precision wrappers -------------------------------------------------------------

void gte_precision_tracking_set(int on) { pgxp_set_enabled(on); }

extern "C" void gte_precision_store_word(uint32_t address, uint32_t reg) {
  if (reg >= 12 && reg <= 15 && !gte_replay_side_effects_active()) pgxp_store_gte_reg(address, reg);
}

int gte_precision_load_word(uint32_t key, uint32_t word, int32_t* precise_x, GtePrecisionRecord* record,
                            uint32_t* z) {
  if (s_spec_depth > 0) return 0;
  int32_t x = 0, y = 0;
  uint32_t depth = 0;
  if (!pgxp_load_precise_word(key, word, &x, &y, &depth)) return 0;
  if (precise_x) *precise_x = x;
  if (record) *record = GtePrecisionRecord{int16_t(word & 0xFFFF), int16_t(word >> 16), x, y};
  if (z) *z = depth;
  return 1;
}

void gte_precision_invalidate_word(uint32_t) {}

// --- Foreground sources -----------------------------------------------------------

void gte_fg_source_set(int on) {
  if (on && !s_fg_cells) {
    s_fg_cells = static_cast<FgCell*>(std::calloc(kCells, sizeof(FgCell)));
    s_fg_ring = static_cast<FgRecord*>(std::calloc(kFgRing, sizeof(FgRecord)));
    if (s_fg_cells && s_fg_ring) return;
  } else if (on) {
    return;
  }
  std::free(s_fg_cells);
  std::free(s_fg_ring);
  s_fg_cells = nullptr;
  s_fg_ring = nullptr;
}

int gte_fg_source_enabled() { return s_fg_cells != nullptr; }

void gte_fg_source_note(uint32_t sxy, uint32_t site, int16_t vx, int16_t vy, int16_t vz, const int16_t* rt,
                        int32_t trx, int32_t try_, int32_t trz, uint32_t h) {
  if (!s_fg_cells) return;
  const int64_t cell_at = cell_of_word(sxy);
  if (cell_at < 0) return;
  const uint32_t id = (s_fg_last_id == 0 || s_fg_last_id == 0xFFFFFFFFu) ? 1 : s_fg_last_id + 1;
  s_fg_last_id = id;
  uint32_t hash = fnv1a({site, uint16_t(vx), uint16_t(vy), uint16_t(vz)});
  if (hash <= 1) hash = 1;
  FgRecord& r = s_fg_ring[id & (kFgRing - 1)];
  r.id = id;
  r.hash = hash;
  r.site = site;
  const int32_t tr[3] = {trx, try_, trz};
  for (int k = 0; k < 3; ++k) {
    const int64_t sum = int64_t(tr[k]) * 4096 + int64_t(rt[k * 3]) * vx + int64_t(rt[k * 3 + 1]) * vy +
                        int64_t(rt[k * 3 + 2]) * vz;
    r.cam[k] = int32_t(uint32_t(uint64_t(sum >> 12)));
  }
  r.h = h;

  FgCell& c = s_fg_cells[cell_at];
  const uint32_t frame = uint32_t(s_frame_count + 1) & 0x7FFFFFFFu;
  if ((c.stamp >> 1) != frame) {
    c = FgCell{id, 0, frame * 2};
    return;
  }
  if (same_source(held(c.primary), r)) {
    if (hash < held(c.primary)->hash) c.primary = id;
    return;
  }
  if (c.secondary == 0) {
    c.secondary = id;
  } else if (same_source(held(c.secondary), r)) {
    if (hash < held(c.secondary)->hash) c.secondary = id;
  } else {
    c.stamp |= 1u;
  }
}

int gte_fg_source_lookup(uint32_t sxy, uint32_t out[2][6]) {
  if (!s_fg_cells) return 0;
  const int64_t i = cell_of_word(sxy);
  if (i < 0) return 0;
  const FgCell& c = s_fg_cells[i];
  const uint32_t age = (uint32_t(s_frame_count + 1) & 0x7FFFFFFFu) - (c.stamp >> 1);
  if (c.primary == 0 || (c.stamp & 1u) || age > 4) return 0;
  int n = 0;
  for (uint32_t id : {c.primary, c.secondary}) {
    const FgRecord* r = held(id);
    if (!r) continue;
    const uint32_t fields[6] = {r->hash, r->site, uint32_t(r->cam[0]), uint32_t(r->cam[1]), uint32_t(r->cam[2]),
                                r->h};
    std::memcpy(out[n++], fields, sizeof fields);
  }
  return n;
}
