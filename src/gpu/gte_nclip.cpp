// NCLIP (signed screen area) and the facing decisions built on it: the last
// two results with their precise signs, and statistics for the debug server.
#include "exec/gte_nclip.h"

#include <atomic>
#include <cstring>

#include "core/core_services.h"
#include "exec/shadow_diff.h"
#include "gpu/gpu_ws.h"
#include "exec/gte.h"
#include "gpu/gte_enhance.h"
#include "gpu/gte_internal.h"
#include "exec/pgxp.h"
#include "core/frame_counter.h"
#include "gpu/mod_counters.h"

using namespace gte_detail;

namespace {

struct NclipRecord {
  int32_t mac0;
  uint8_t valid;
  int8_t sign;
  uint8_t native_wide;
  uint8_t zero_decision;
  uint32_t generation;
};

NclipRecord s_last{};
NclipRecord s_prev{};

uint8_t s_exact_enabled = 1;
uint64_t s_hits = 0, s_fallbacks = 0, s_disagreements = 0;

constexpr int kTableSize = 256;
GteNclipStat s_nclip_func[kTableSize];
GteNclipStat s_nclip_site[kTableSize];
uint32_t s_func_overflow = 0;
uint32_t s_site_overflow = 0;

inline int sign_of(int64_t v) { return v > 0 ? 1 : (v < 0 ? -1 : 0); }

inline bool scopes_open() {
  return gte_replay_side_effects_active() || gte_precision_speculative_active();
}

inline uint32_t frame_stamp() { return static_cast<uint32_t>(s_frame_count); }

// Open-addressed lookup; claims a free slot for a new key. Null when full.
GteNclipStat* stat_slot(GteNclipStat* table, uint32_t& overflow, uint32_t key) {
  uint32_t slot = (key * 0x9E3779B1u) >> 24;
  for (int probe = 0; probe < kTableSize; ++probe) {
    GteNclipStat& r = table[slot];
    if (r.key == key) return &r;
    if (r.key == 0) {
      r = GteNclipStat{key, 0, 0, 0, 0};
      return &r;
    }
    slot = (slot + 1) & (kTableSize - 1);
  }
  ++overflow;
  return nullptr;
}

int copy_stats(const GteNclipStat* table, GteNclipStat* out, int max) {
  if (max < 1 || !out) return 0;
  int n = 0;
  for (int i = 0; i < kTableSize && n < max; ++i) {
    std::atomic_thread_fence(std::memory_order_seq_cst);
    const uint32_t key = table[i].key;
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (key == 0) continue;
    out[n++] = table[i];
  }
  return n;
}

inline int16_t sx_of(uint32_t w) { return static_cast<int16_t>(w & 0xFFFF); }
inline int16_t sy_of(uint32_t w) { return static_cast<int16_t>(w >> 16); }

// Precise sign from the three precise screen positions, with the checks that
// decide whether it may settle a zero or native-wide decision. This and the
// other optional steps stay out of line: NCLIP's common path then saves no
// registers.
__attribute__((noinline)) void exact_sign(const GTEState& s, int32_t mac0) {
  const uint32_t words[3] = {s.SXY0, s.SXY1, s.SXY2};
  int32_t x[3], y[3];
  for (int i = 0; i < 3; ++i) {
    if (!pgxp_get_gte_sxy_checked(i, words[i], 1, &x[i], &y[i])) {
      ++s_fallbacks;
      return;
    }
  }
  ++s_hits;
  const int64_t v = (int64_t{x[1]} - x[0]) * (int64_t{y[2]} - y[0]) -
                    (int64_t{x[2]} - x[0]) * (int64_t{y[1]} - y[0]);
  s_last.sign = static_cast<int8_t>(sign_of(v));
  s_last.valid = 1;
  s_last.generation = gte_geometry_correction_generation();

  const uint32_t h = gte_effective_h(s.H);
  const uint16_t z[3] = {s.SZ1, s.SZ2, s.SZ3};
  bool all_ok = true, matches = true, beyond_any = false, in_range = true, saturated = false;
  for (int i = 0; i < 3; ++i) {
    const int sx = sx_of(words[i]), sy = sy_of(words[i]);
    const int32_t fx = x[i] >> 16, fy = y[i] >> 16;
    const bool ok = fy == sy && fx >= -4095 && fx <= 4095 && z[i] >= h / 2 && z[i] != 0;
    all_ok = all_ok && ok;
    const bool beyond = (sx == 1023 && fx > 1023) || (sx == -1024 && fx < -1024);
    if (beyond) beyond_any = true;
    else if (fx != sx) matches = false;
    if (sx < -1023 || sx > 1022 || sy < -1023 || sy > 1022 || !(2u * z[i] > h)) in_range = false;
    if (sx == -1024 || sx == 1023 || sy == -1024 || sy == 1023) saturated = true;
  }
  const bool consistent = all_ok && matches;
  if (beyond_any) in_range = false;
  s_last.native_wide = (consistent && beyond_any) ? 1 : 0;
  s_last.zero_decision = (mac0 == 0 && !beyond_any && in_range && consistent) ? 1 : 0;

  const bool disagree = (v > 0 && mac0 <= 0) || (v < 0 && mac0 >= 0);
  if (disagree) ++s_disagreements;

  uint32_t key = g_debug_last_store_pc;
  if (key == 0) key = 1;
  if (GteNclipStat* r = stat_slot(s_nclip_func, s_func_overflow, key)) {
    ++r->count;
    if (disagree) ++r->a;
    if (saturated) ++r->b;
    r->last_frame = frame_stamp();
  }
}

__attribute__((noinline)) void render_projective_sign(GTEState& s) {
  psx_mod_counter_add("vr.nclip.render.total", 1);
  const uint32_t words[3] = {s.SXY0, s.SXY1, s.SXY2};
  float rec[3][4];
  bool all = true;
  for (int i = 0; i < 3 && all; ++i) all = pgxp_get_gte_projection(i, words[i], rec[i]) != 0;
  if (all) {
    psx_mod_counter_add("vr.nclip.render.precise", 1);
    // Rows (x, y, w).
    const double a = rec[0][0], b = rec[0][1], c = rec[0][3];
    const double d = rec[1][0], e = rec[1][1], f = rec[1][3];
    const double g = rec[2][0], h = rec[2][1], i = rec[2][3];
    const double det = a * (e * i - f * h) - b * (d * i - f * g) + c * (d * h - e * g);
    const int sg = det > 0 ? 1 : (det < 0 ? -1 : 0);
    if (sg != 0 && sg != sign_of(s.MAC0)) {
      s.MAC0 = sg;
      psx_mod_counter_add("vr.nclip.render.corrected", 1);
    }
  } else {
    psx_mod_counter_add("vr.nclip.render.miss", 1);
  }
  psx_mod_counter_add(s.MAC0 > 0   ? "vr.nclip.render.positive"
                      : s.MAC0 < 0 ? "vr.nclip.render.negative"
                                   : "vr.nclip.render.zero",
                      1);
}

// Precise correction of the integer result.
__attribute__((noinline)) void precise_correct(GTEState& s) {
  const uint32_t words[3] = {s.SXY0, s.SXY1, s.SXY2};
  int64_t v = 0;
  if (pgxp_gte_nclip_precise(words, &v) && v != 0 && sign_of(v) != sign_of(s.MAC0)) {
    const int culling = pgxp_culling() ? 1 : 0;
    if (culling) {
      const uint64_t mag = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
      uint64_t m = 1;
      if (mag >= (uint64_t{1} << 31)) {
        m = (mag + (uint64_t{1} << 31)) >> 32;
        if (m > 0x7FFFFFFF) m = 0x7FFFFFFF;
      }
      s.MAC0 = static_cast<int32_t>(m) * sign_of(v);
    }
    pgxp_note_nclip(1, culling);
  }
}

}  // namespace

namespace Kestrix {

void GTE::gte_nclip(GTEState& s, uint32_t cmd) {
  (void)begin(s, cmd);
  const int64_t sx0 = sx_of(s.SXY0), sy0 = sy_of(s.SXY0);
  const int64_t sx1 = sx_of(s.SXY1), sy1 = sy_of(s.SXY1);
  const int64_t sx2 = sx_of(s.SXY2), sy2 = sy_of(s.SXY2);
  set_mac0(s, sx0 * sy1 + sx1 * sy2 + sx2 * sy0 - sx0 * sy2 - sx1 * sy0 - sx2 * sy1);

  const bool open = scopes_open();

  if (gte_geometry_correction_enabled() && !open && !psx_overlay_shadow_diff_active()) precise_correct(s);

  // Roll the records.
  s_prev = s_last;
  s_prev.valid = (s_last.valid && !open) ? 1 : 0;
  s_prev.zero_decision = 0;
  s_last = NclipRecord{s.MAC0, 0, 0, 0, 0, s_last.generation};

  if (gpu_ws_precise_nclip_enabled() && !open) exact_sign(s, s.MAC0);

  GteRenderPose pose;
  gte_render_pose_get(&pose);
  if (pose.projective && gpu_render_projective_enabled()) render_projective_sign(s);

  finish(s);
}

}  // namespace Kestrix

void gte_nclip_clear_zero_decision() { s_last.zero_decision = 0; }

void gte_nclip_clear_flags() {
  s_last.valid = 0;
  s_prev.valid = 0;
  s_last.zero_decision = 0;
}

int gte_nclip_exact_sign(int32_t mac0, uint32_t site) {
  const int plain = sign_of(mac0);
  const bool match = s_exact_enabled && s_last.valid && s_last.mac0 == mac0;
  const int answer = match ? s_last.sign : plain;
  if (!scopes_open()) {
    if (GteNclipStat* r = stat_slot(s_nclip_site, s_site_overflow, site)) {
      ++r->count;
      if (match && s_last.sign != plain) ++r->a;
      if (!match) ++r->b;
      r->last_frame = frame_stamp();
    }
  }
  return answer;
}

int gte_nclip_zero_positive(int32_t mac0, uint32_t site) {
  if (mac0 != 0) return 0;
  const bool open = scopes_open();
  const bool decision = s_last.mac0 == 0 && s_exact_enabled && gpu_ws_precise_nclip_enabled() &&
                        s_last.valid && s_last.zero_decision &&
                        s_last.generation == gte_geometry_correction_generation() && !open &&
                        !psx_overlay_shadow_diff_active();
  const bool positive = decision && s_last.sign > 0;
  if (!open) {
    if (GteNclipStat* r = stat_slot(s_nclip_site, s_site_overflow, site)) {
      ++r->count;
      if (positive) ++r->a;
      if (!decision) ++r->b;
      r->last_frame = frame_stamp();
    }
  }
  return positive ? 1 : 0;
}

static int native_wide_answer(const NclipRecord& r, int32_t mac0, int* sign) {
  if (r.valid && r.native_wide && r.mac0 == mac0 &&
      r.generation == gte_geometry_correction_generation() && !scopes_open()) {
    if (sign) *sign = r.sign;
    return 1;
  }
  return 0;
}

int gte_nclip_native_wide_sign(int32_t mac0, int* sign) { return native_wide_answer(s_last, mac0, sign); }

int gte_nclip_native_wide_previous_sign(int32_t mac0, int* sign) {
  return native_wide_answer(s_prev, mac0, sign);
}

void gte_nclip_exact_set_enabled(int on) { s_exact_enabled = on ? 1 : 0; }
int gte_nclip_exact_enabled() { return s_exact_enabled; }

void gte_nclip_precise_stats(uint64_t* hits, uint64_t* fallbacks, uint64_t* disagreements) {
  if (hits) *hits = s_hits;
  if (fallbacks) *fallbacks = s_fallbacks;
  if (disagreements) *disagreements = s_disagreements;
}

int gte_nclip_func_stats(GteNclipStat* records, int max) { return copy_stats(s_nclip_func, records, max); }
int gte_nclip_site_stats(GteNclipStat* records, int max) { return copy_stats(s_nclip_site, records, max); }

void gte_nclip_stats_reset() {
  std::memset(s_nclip_func, 0, sizeof(s_nclip_func));
  std::memset(s_nclip_site, 0, sizeof(s_nclip_site));
  s_func_overflow = 0;
  s_site_overflow = 0;
}

uint32_t gte_nclip_func_overflow() { return s_func_overflow; }
uint32_t gte_nclip_site_overflow() { return s_site_overflow; }
