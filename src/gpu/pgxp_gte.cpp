// Precision at the GTE and the GPU: the SXY shadow FIFO that follows the
// GTE's screen FIFO, precise projection and NCLIP, MVMVA scalars, and the
// lookups primitive preparation makes for each vertex word. Emulation thread only.
#include <cmath>
#include <cstring>

#include "gpu/gte_enhance.h"
#include "gpu/pgxp_internal.h"

namespace {

constexpr uint16_t kBothHalves = PGXP_X_VALID | PGXP_Y_VALID;
constexpr uint32_t kUnknownAddress = 0xFFFFFFFFu;

PgxpWordMiss s_miss_ring[kPgxpWordMissCapacity];
uint64_t s_miss_total = 0;

PgxpRegisterShadows& R() { return g_pgxp.regs; }
PGXPValue& sxy(int i) { return g_pgxp.regs.gte_data[12 + i]; }
PgxpStats& stats() { return g_pgxp.stats; }

int32_t low_half(uint32_t w) { return int16_t(w & 0xFFFF); }
int32_t high_half(uint32_t w) { return int16_t(w >> 16); }
int32_t sign11(uint32_t half) { return int32_t(half << 21) >> 21; }

// A coordinate the GTE saturated to the 11-bit range keeps its overflow in
// bits 11-12 of the raw half; within that window precise values may stray.
bool in_overflow_window(int32_t coord, uint32_t raw_half) {
  if (coord < -1023 || coord > 1022 || !g_pgxp.preserve_projection) return false;
  const uint32_t bits = (raw_half >> 11) & 3u;
  return bits == (coord < 0 ? 3u : 0u);
}

bool window_or_integer(int32_t precise, int32_t coord, uint32_t raw_half) {
  const int64_t d = int64_t(precise) - int64_t(coord) * 65536;
  if (in_overflow_window(coord, raw_half)) return d >= -0x3FFFF && d <= 0x4FFFF;
  return (precise >> 16) == coord;
}

bool half_consistent(int32_t precise, int32_t coord, bool fraction, uint32_t raw_half) {
  if (fraction) {
    const int64_t d = int64_t(precise) - int64_t(coord) * 65536;
    return d >= -0xFFFF && d <= 0x1FFFF;
  }
  return window_or_integer(precise, coord, raw_half);
}

float half_distance(int32_t precise, int32_t coord, bool fraction) {
  const float e = float(int64_t(precise) - int64_t(coord) * 65536) / 65536.0f;
  if (!fraction) return std::fabs(e);
  if (e < 0) return -e;
  return e > 1 ? e - 1 : 0.0f;
}

bool both_halves(const PGXPValue& v) { return (v.flags & kBothHalves) == kBothHalves; }

void push_fifo() {
  sxy(0) = sxy(1);
  sxy(1) = sxy(2);
}

void note_miss(uint32_t address, uint32_t raw, const PGXPValue* shadow, uint32_t shadow_raw, uint8_t live,
               uint8_t reason) {
  PgxpWordMiss& m = s_miss_ring[s_miss_total & (kPgxpWordMissCapacity - 1)];
  m.sequence = s_miss_total;
  m.address = address;
  m.packet = raw;
  m.shadow_raw = shadow_raw;
  m.flags = shadow ? uint8_t(shadow->flags) : 0;
  m.live = live;
  m.reason = reason;
  ++s_miss_total;
}

// Moves a precise half that followed the GTE's 16-bit coordinate onto the
// 11-bit coordinate the GP0 engine decoded from the same half.
int32_t to_gp0_coordinate(int32_t precise, int32_t coord, uint32_t half) {
  const int32_t wide = int16_t(half);
  const uint32_t top = (half >> 11) & 0x1Fu;
  const bool uniform = top == ((half & 0x8000u) ? 0x1Fu : 0u);
  if (coord == sign11(half) && coord != wide && !uniform)
    return int32_t(uint32_t(precise) + uint32_t(coord - wide) * 65536u);
  return precise;
}

// Precise input of one matrix or vector element: the half's precise value
// when it agrees with the element.
bool precise_element(const PGXPValue& v, int h, int16_t element, double* out) {
  if (!pgxp_current(v) || !(v.flags & (h ? PGXP_Y_VALID : PGXP_X_VALID))) return false;
  const uint32_t raw_half = h ? v.raw >> 16 : v.raw & 0xFFFF;
  if (int16_t(raw_half) != element) return false;
  const int32_t p = h ? v.y : v.x;
  const bool fraction = v.flags & (h ? PGXP_Y_FRACTION : PGXP_X_FRACTION);
  const double d = p / 65536.0;
  if (fraction) {
    if (!(d - element >= -1.0 && d - element <= 2.0)) return false;
  } else if ((p >> 16) != element) {
    return false;
  }
  *out = d;
  return true;
}

// A 16-bit register value from its scalar, else from its word shadow.
bool precise_scalar_or_word(const PgxpScalar& sc, const PGXPValue& v, uint32_t raw, double* out) {
  if (scalar_live(sc, raw)) {
    *out = sc.value;
    return true;
  }
  if (!pgxp_current(v) || v.raw != raw || !both_halves(v) || !fits_s16(raw)) return false;
  if (uint32_t(v.y) != (raw & 0xFFFF0000u)) return false;
  *out = v.x / 65536.0;
  return true;
}

void mvmva_scalars(const PgxpMvmvaRecord& r) {
  static constexpr int kMatrixBase[3] = {0, 8, 16};
  PgxpRegisterShadows& s = R();
  bool any = false;
  double m[9], v[3], t[3];
  for (int k = 0; k < 9; ++k) {
    const PGXPValue& word = s.gte_ctrl[kMatrixBase[r.mx] + k / 2];
    const bool p = precise_element(word, k & 1, r.matrix[k], &m[k]);
    if (!p) m[k] = r.matrix[k];
    any |= p;
  }
  for (int i = 0; i < 3; ++i) {
    bool p;
    if (r.v < 3) {
      const PGXPValue& w = i < 2 ? s.gte_data[r.v * 2] : s.gte_data[r.v * 2 + 1];
      p = precise_element(w, i == 1 ? 1 : 0, r.vector[i], &v[i]);
    } else {
      p = precise_scalar_or_word(s.data_scalar[9 + i], s.gte_data[9 + i], uint32_t(int32_t(r.vector[i])), &v[i]);
    }
    if (!p) v[i] = r.vector[i];
    any |= p;
  }
  for (int i = 0; i < 3; ++i) {
    t[i] = double(r.translation[i]);
    if (r.cv == 3) continue;
    const int reg = (r.cv == 0 ? 5 : 13) + i;
    const uint32_t raw = uint32_t(int32_t(r.translation[i] / 4096));
    double p;
    if (precise_scalar_or_word(s.ctrl_scalar[reg], s.gte_ctrl[reg], raw, &p)) {
      t[i] = p * 4096.0;
      any = true;
    }
  }
  if (!any) return;
  static constexpr uint32_t kMacOverflow[3] = {(1u << 30) | (1u << 27), (1u << 29) | (1u << 26),
                                               (1u << 28) | (1u << 25)};
  for (int i = 0; i < 3; ++i) {
    if (r.flag & kMacOverflow[i]) continue;
    int64_t exact = r.translation[i];
    for (int k = 0; k < 3; ++k) exact += int64_t(r.matrix[i * 3 + k]) * r.vector[k];
    if ((exact >> r.shift) != r.mac[i]) continue;
    double sum = t[i];
    for (int k = 0; k < 3; ++k) sum += m[i * 3 + k] * v[k];
    const double value = sum / (r.shift ? 4096.0 : 1.0);
    const uint32_t mac_raw = uint32_t(r.mac[i]);
    scalar_set(s.data_scalar[25 + i], value, mac_raw);
    if (!(r.flag & (1u << (24 - i))) && r.ir[i] == r.mac[i])
      scalar_set(s.data_scalar[9 + i], value, uint32_t(int32_t(r.ir[i])));
  }
}

}  // namespace

// --- GTE side -----------------------------------------------------------------

void pgxp_gte_op_end(uint32_t op) {
  if (!g_pgxp.active) return;
  PgxpRegisterShadows& s = R();
  scalar_drop(s.data_scalar[24]);
  if (op == 0x06 || op == 0x12 || op == 0x2D || op == 0x2E) return;
  for (int i = 8; i <= 11; ++i) scalar_drop(s.data_scalar[i]);
  for (int i = 25; i <= 27; ++i) scalar_drop(s.data_scalar[i]);
}

void pgxp_gte_push_sxy(int32_t x, int32_t y, uint32_t z, uint32_t raw) {
  if (!g_pgxp.active) return;
  ++stats().produced;
  push_fifo();
  PGXPValue& v = sxy(2);
  v.x = x;
  v.y = y;
  v.z = uint16_t(z);
  v.flags = z != 0 ? (kBothHalves | PGXP_Z_VALID) : kBothHalves;
  v.raw = raw;
  v.generation = g_pgxp.generation;
  sxy(3) = v;
}

void pgxp_gte_mark_unclamped(int32_t depth) {
  if (!g_pgxp.active) return;
  sxy(2).flags |= PGXP_UNCLAMPED;
  sxy(2).projection[2] = float(depth);
  sxy(3) = sxy(2);
}

void pgxp_gte_set_projection(const float* record) {
  if (!record || !g_pgxp.active || !g_pgxp.projection_tracking) return;
  std::memcpy(sxy(2).projection, record, sizeof sxy(2).projection);
  sxy(2).flags |= PGXP_PROJ_VALID;
  sxy(3) = sxy(2);
}

int pgxp_project_precise(int64_t x, int64_t y, int64_t z, int shift, int32_t ir1, int32_t ir2, uint32_t sz3,
                         uint32_t h, int32_t ofx, int32_t ofy, uint32_t mul, uint32_t div, int32_t* px,
                         int32_t* py) {
  if (shift != 12 || div == 0 || z <= 4095) return 0;
  const int64_t z12 = z >> 12;
  const bool unsaturated = (x >> 12) == ir1 && (y >> 12) == ir2 && z < 0x10000000;
  if (unsaturated) {
    if (int64_t(sz3) != z12) return 0;
  } else {
    constexpr int64_t kLimit = int64_t{1} << 43;
    auto within = [](int64_t v) { return v >= -kLimit && v <= kLimit; };
    auto clamp16 = [](int64_t v) { return v < -0x8000 ? -0x8000 : v > 0x7FFF ? 0x7FFF : v; };
    if (!within(x) || !within(y) || !within(z) || !g_pgxp.preserve_projection) return 0;
    if (ir1 != clamp16(x >> 12) || ir2 != clamp16(y >> 12)) return 0;
    if (int64_t(sz3) != (z12 > 0xFFFF ? 0xFFFF : z12)) return 0;
  }
  if (int64_t(h) >= 2 * z12) return 0;
  constexpr double kLo = -268435456.0, kHi = 268435455.0;
  const double k = double(h) * 65536.0 / double(z);
  const double fx = k * double(x) * double(mul) / double(div) + double(ofx);
  const double fy = k * double(y) + double(ofy);
  *px = int32_t(std::floor(std::min(std::max(fx, kLo), kHi)));
  *py = int32_t(std::floor(std::min(std::max(fy, kLo), kHi)));
  return unsaturated ? 1 : 2;
}

int pgxp_ppp_accept(int32_t px, int32_t py, uint32_t sxy_word) {
  if (window_or_integer(px, low_half(sxy_word), sxy_word & 0xFFFF) &&
      window_or_integer(py, high_half(sxy_word), sxy_word >> 16)) {
    ++stats().ppp_produced;
    return 1;
  }
  ++stats().ppp_window_fallback;
  return 0;
}

int pgxp_accept(int32_t x, int32_t y, int32_t sx, int32_t sy, uint32_t raw, uint32_t flags) {
  const bool fx = flags & PGXP_X_FRACTION, fy = flags & PGXP_Y_FRACTION;
  if (!((flags & PGXP_UNCLAMPED) && g_pgxp.preserve_projection)) {
    if (!half_consistent(x, sx, fx, raw & 0xFFFF) || !half_consistent(y, sy, fy, raw >> 16)) return 1;
  }
  const float tolerance = g_pgxp.tolerance;
  if (std::isnan(tolerance) || tolerance < 0) return 0;
  if (half_distance(x, sx, fx) > tolerance || half_distance(y, sy, fy) > tolerance) return 2;
  return 0;
}

void pgxp_gte_reg_written(uint32_t index, uint32_t value) {
  if (!g_pgxp.active || index >= 32) return;
  if (index == 15) {
    push_fifo();
    pgxp_set_integer(sxy(2), value);
  } else {
    pgxp_set_integer(R().gte_data[index], value);
  }
  if (index == 14 || index == 15) sxy(3) = sxy(2);
}

void pgxp_store_gte_reg(uint32_t address, uint32_t reg) {
  if (!g_pgxp.active) return;
  const PGXPValue& source = R().gte_data[reg & 31];
  if (!pgxp_current(source)) return;
  PGXPValue* m = pgxp_ptr_w(address);
  if (!m) return;
  ++stats().swc2_stores;
  *m = source;
}

extern "C" int pgxp_store_flagged_gte_sxy(uint32_t address, uint32_t reg, uint32_t reg_value, uint32_t stored) {
  if (!g_pgxp.active || (address & 3u) || reg < 12 || reg > 15) return 0;
  if (((reg_value ^ stored) & 0x07FF07FFu) != 0) return 0;
  const PGXPValue& v = R().gte_data[reg];
  constexpr uint16_t kAll = kBothHalves | PGXP_Z_VALID;
  if (!pgxp_current(v) || v.raw != reg_value || v.z == 0 || (v.flags & kAll) != kAll) return 0;
  const int64_t x = int64_t(v.x) + int64_t(low_half(stored) - low_half(reg_value)) * 65536;
  const int64_t y = int64_t(v.y) + int64_t(high_half(stored) - high_half(reg_value)) * 65536;
  if (x != int32_t(x) || y != int32_t(y)) return 0;
  PGXPValue* m = pgxp_ptr_w(address);
  if (!m) return 0;
  *m = v;
  m->raw = stored;
  m->x = int32_t(x);
  m->y = int32_t(y);
  return 1;
}

void pgxp_gte_mvmva(const PgxpMvmvaRecord* record) {
  if (!record || !g_pgxp.active) return;
  const PgxpMvmvaRecord& r = *record;
  PgxpRegisterShadows& s = R();
  for (int i = 0; i < 3; ++i) {
    pgxp_set_integer(s.gte_data[25 + i], uint32_t(r.mac[i]));
    pgxp_set_integer(s.gte_data[9 + i], uint32_t(int32_t(r.ir[i])));
    scalar_drop(s.data_scalar[25 + i]);
    scalar_drop(s.data_scalar[9 + i]);
  }
  if (g_pgxp.cpu_mode && r.mx <= 2 && r.cv != 2) mvmva_scalars(r);
}

int pgxp_gte_nclip_precise(const uint32_t* words, int64_t* cross) {
  if (!g_pgxp.active || !words || !cross) return 0;
  int64_t x[3], y[3];
  for (int i = 0; i < 3; ++i) {
    const PGXPValue& v = sxy(i);
    if (!pgxp_current(v) || !both_halves(v) || v.raw != words[i]) return 0;
    if (pgxp_accept(v.x, v.y, low_half(words[i]), high_half(words[i]), words[i], v.flags) != 0) return 0;
    x[i] = v.x;
    y[i] = v.y;
  }
  *cross = (y[2] - y[0]) * (x[1] - x[0]) + (x[0] - x[2]) * (y[1] - y[0]);
  ++stats().nclip_precise;
  return 1;
}

int pgxp_get_gte_sxy_checked(int i, uint32_t raw, int check, int32_t* x, int32_t* y) {
  if (i < 0 || i > 3) return 0;
  const PGXPValue& v = sxy(i);
  if (!pgxp_current(v) || !both_halves(v) || (check && v.raw != raw)) return 0;
  if (x) *x = v.x;
  if (y) *y = v.y;
  return 1;
}

int pgxp_get_gte_sxy(int i, int32_t* x, int32_t* y) { return pgxp_get_gte_sxy_checked(i, 0, 0, x, y); }

int pgxp_get_gte_projection(int i, uint32_t raw, float* record) {
  if (!g_pgxp.enabled || !g_pgxp.projection_tracking || i < 0 || i > 3 || !record) return 0;
  const PGXPValue& v = sxy(i);
  constexpr uint16_t kNeed = kBothHalves | PGXP_PROJ_VALID;
  if (!pgxp_current(v) || v.raw != raw || (v.flags & kNeed) != kNeed) return 0;
  std::memcpy(record, v.projection, sizeof v.projection);
  return 1;
}

// --- GPU side -----------------------------------------------------------------

namespace {

enum Source { kNone, kTable, kShadow };

// The shadow or table answer for a vertex word before the GP0 adjustment;
// counts mismatches only when `count` is set.
Source find_vertex(uint32_t address, uint32_t raw, bool count, int32_t* x, int32_t* y, uint32_t* z,
                   uint32_t* flags) {
  if (address != kUnknownAddress && g_pgxp.enabled) {
    const PGXPValue* v = pgxp_ptr(address);
    if (v && pgxp_current(*v) && (v->flags & kBothHalves)) {
      if (both_halves(*v) && v->raw == raw) {
        *x = v->x;
        *y = v->y;
        *z = (v->flags & PGXP_Z_VALID) ? v->z : 0;
        *flags = v->flags;
        return kShadow;
      }
      if (count) ++stats().value_mismatch;
    }
  }
  if (!g_pgxp.position_fallback) return kNone;
  const int found = count ? gte_geometry_correction_lookup(raw, x, y) : gte_geometry_correction_lookup_probe(raw, x, y);
  if (!found) return kNone;
  *z = 0;
  *flags = 0;
  return kTable;
}

}  // namespace

int pgxp_get_precise_vertex(uint32_t address, uint32_t raw, int32_t sx, int32_t sy, int32_t* px, int32_t* py,
                            uint32_t* pz) {
  ++stats().lookups;
  int32_t x = 0, y = 0;
  uint32_t z = 0, flags = 0;
  const Source source = find_vertex(address, raw, true, &x, &y, &z, &flags);
  int verdict = 1;
  if (source != kNone) {
    x = to_gp0_coordinate(x, sx, raw & 0xFFFF);
    y = to_gp0_coordinate(y, sy, raw >> 16);
    verdict = pgxp_accept(x, y, sx, sy, raw, flags);
  }
  if (source != kNone && verdict == 0) {
    ++(source == kShadow ? stats().dataflow_hit : stats().fallback_hit);
    if (z != 0) ++stats().w_valid;
    *px = x;
    *py = y;
    *pz = z;
    return source == kShadow ? 2 : 1;
  }
  ++stats().native;
  if (source != kNone && verdict == 1) {
    ++stats().trunc_reject;
    z = 0;
  } else if (source != kNone) {
    ++stats().tolerance_reject;
    if (z != 0) ++stats().depth_only;
  }
  *px = int32_t(uint32_t(sx) << 16);
  *py = int32_t(uint32_t(sy) << 16);
  *pz = source == kNone ? 0 : z;
  return 0;
}

int pgxp_probe_precise_vertex(uint32_t address, uint32_t raw, int32_t sx, int32_t sy) {
  int32_t x = 0, y = 0;
  uint32_t z = 0, flags = 0;
  const Source source = find_vertex(address, raw, false, &x, &y, &z, &flags);
  if (source == kNone) return 0;
  x = to_gp0_coordinate(x, sx, raw & 0xFFFF);
  y = to_gp0_coordinate(y, sy, raw >> 16);
  if (pgxp_accept(x, y, sx, sy, raw, flags) != 0) return 0;
  return source == kShadow ? 2 : 1;
}

int pgxp_load_precise_word(uint32_t address, uint32_t raw, int32_t* x, int32_t* y, uint32_t* z) {
  if (!g_pgxp.enabled) return 0;
  ++stats().word_lookups;
  const PGXPValue* v = pgxp_ptr(address);
  if (!v) {
    ++stats().word_untracked;
    note_miss(address, raw, nullptr, 0, 0, kPgxpMissUntracked);
    return 0;
  }
  if (!pgxp_current(*v)) {
    ++stats().word_untracked;
    note_miss(address, raw, v, v->raw, 0, kPgxpMissUntracked);
    return 0;
  }
  if (v->raw != raw) {
    ++stats().word_mismatch;
    note_miss(address, raw, v, v->raw, 1, kPgxpMissMismatch);
    return 0;
  }
  if (!both_halves(*v)) {
    ++stats().word_partial;
    note_miss(address, raw, v, raw, 1, kPgxpMissPartial);
    return 0;
  }
  const bool has_z = v->flags & PGXP_Z_VALID;
  if (x) *x = v->x;
  if (y) *y = v->y;
  if (z) *z = has_z ? v->z : 0;
  if (has_z && v->z != 0) {
    ++stats().word_hit;
    return 1;
  }
  ++stats().word_no_z;
  note_miss(address, raw, v, v->raw, 1, kPgxpMissNoZ);
  return 0;
}

int pgxp_load_projection(uint32_t address, uint32_t raw, float out[4]) {
  if (!g_pgxp.enabled || !g_pgxp.projection_tracking || !out) return 0;
  const PGXPValue* v = pgxp_ptr(address);
  constexpr uint16_t kNeed = kBothHalves | PGXP_PROJ_VALID;
  if (!v || !pgxp_current(*v) || v->raw != raw || (v->flags & kNeed) != kNeed) return 0;
  std::memcpy(out, v->projection, sizeof v->projection);
  return 1;
}

float pgxp_get_unclamped_depth(uint32_t address, uint32_t raw) {
  if (!g_pgxp.active || !g_pgxp.preserve_projection) return 0.0f;
  const PGXPValue* v = pgxp_ptr(address);
  constexpr uint16_t kNeed = PGXP_Z_VALID | PGXP_UNCLAMPED;
  if (!v || !pgxp_current(*v) || v->raw != raw || (v->flags & kNeed) != kNeed) return 0.0f;
  return v->projection[2];
}

uint64_t pgxp_word_miss_ring(const PgxpWordMiss** ring, uint32_t* capacity) {
  if (ring) *ring = s_miss_ring;
  if (capacity) *capacity = kPgxpWordMissCapacity;
  return s_miss_total;
}

void pgxp_gte_test_reset() {
  std::memset(s_miss_ring, 0, sizeof s_miss_ring);
  s_miss_total = 0;
}
