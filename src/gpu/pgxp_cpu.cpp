// PGXP CPU tracking: the hooks that carry precision shadows along loads,
// stores, COP2 moves, ALU and multiply/divide instructions, and the hook
// table the interpreter and compiled code call them through. None changes
// guest-visible state. Emulation thread only.
#include <cmath>
#include <utility>

#include "exec/abi/psx_abi.h"
#include "exec/interpreter.h"
#include "gpu/pgxp_internal.h"

extern "C" {
// Filled only while tracking is enabled, so an interpreter without tracking
// sees no hook at all.
PsxPgxpHooks pgxp_hooks_table = {nullptr, nullptr, nullptr, nullptr, nullptr};
}

void pgxp_hooks_install(int on) {
  pgxp_hooks_table = on ? PsxPgxpHooks{reinterpret_cast<const void*>(&psx_pgxp_load),
                                       reinterpret_cast<const void*>(&psx_pgxp_store),
                                       reinterpret_cast<const void*>(&psx_pgxp_alu),
                                       reinterpret_cast<const void*>(&psx_pgxp_muldiv),
                                       reinterpret_cast<const void*>(&psx_pgxp_cop2)}
                        : PsxPgxpHooks{nullptr, nullptr, nullptr, nullptr, nullptr};
  // The interpreter's loops read their extras flag as last settled; settle
  // it now so a loop already running sees the hooks come or go.
  interp_refresh_extras();
}

namespace {

constexpr int kHi = 32, kLo = 33;
// The flags of each half: valid bit and fraction bit.
constexpr uint16_t kHalfValid[2] = {PGXP_X_VALID, PGXP_Y_VALID};
constexpr uint16_t kHalfFraction[2] = {PGXP_X_FRACTION, PGXP_Y_FRACTION};

inline uint32_t rt_of(uint32_t i) { return (i >> 16) & 31; }
inline uint32_t rs_of(uint32_t i) { return (i >> 21) & 31; }
inline uint32_t rd_of(uint32_t i) { return (i >> 11) & 31; }
inline int32_t imm_of(uint32_t i) { return int16_t(i & 0xFFFF); }
inline uint32_t half_of(uint32_t w, int h) { return h ? w >> 16 : w & 0xFFFF; }
inline int32_t& precise_half(PGXPValue& v, int h) { return h ? v.y : v.x; }
inline int32_t precise_half(const PGXPValue& v, int h) { return h ? v.y : v.x; }
inline bool fits_s16(uint32_t w) { return int32_t(w) >= -32768 && int32_t(w) <= 32767; }
inline int32_t fixed(double v) { return int32_t(int64_t(std::floor(v * 65536.0))); }

PgxpRegisterShadows& R() { return g_pgxp.regs; }

inline bool scalar_live(const PgxpScalar& s, uint32_t w) { return s.generation == g_pgxp.generation && s.raw == w; }
inline void scalar_drop(PgxpScalar& s) { s.generation = 0; }
inline void scalar_set(PgxpScalar& s, double v, uint32_t w) { s = PgxpScalar{v, w, g_pgxp.generation}; }

// The scalar a register stands for while it holds w: its scalar shadow, or
// a 16-bit value whose shadow has both halves exact.
bool gpr_scalar(uint32_t r, uint32_t w, double* out) {
  if (r == 0) return false;
  const PgxpScalar& s = R().gpr_scalar[r];
  if (scalar_live(s, w)) {
    *out = s.value;
    return true;
  }
  const PGXPValue& v = R().gpr[r];
  const bool sixteen = w <= 0xFFFF || w == uint32_t(int32_t(int16_t(w)));
  if (pgxp_current(v) && v.raw == w && (v.flags & 3) == 3 && sixteen && uint32_t(v.y) == (w & 0xFFFF0000u)) {
    *out = v.x / 65536.0 + (w >= 0x8000 && w <= 0xFFFF ? 65536.0 : 0.0);
    return true;
  }
  return false;
}

// dst becomes a copy of src validated against w, or integer-only.
void copy_or_integer(PGXPValue& dst, PGXPValue* src, uint32_t w) {
  if (src && pgxp_current(*src)) {
    pgxp_validate(*src, w);
    dst = *src;
  } else {
    pgxp_set_integer(dst, w);
  }
}

bool full_word(uint32_t op, uint32_t address, uint32_t whole, uint32_t left, uint32_t right) {
  return op == whole || (op == left && (address & 3) == 3) || (op == right && (address & 3) == 0);
}

// A half of shadow v is usable for operand w when it is exact to w's half.
bool half_usable(const PGXPValue& v, uint32_t w, int h) {
  return pgxp_current(v) && !(v.flags & PGXP_UNCLAMPED) && (v.flags & kHalfValid[h]) &&
         half_of(v.raw, h) == half_of(w, h);
}

bool carries_depth(const PGXPValue* v, uint32_t w) {
  return v && pgxp_current(*v) && (v->flags & 7) == 7 && v->raw == w && v->z != 0;
}

// --- Loads and stores ------------------------------------------------------------

void load_half(PGXPValue& d, uint32_t address, uint32_t value) {
  d = PGXPValue{};
  d.y = int32_t(value & 0xFFFF0000u);
  d.flags = PGXP_Y_VALID;
  d.raw = value;
  d.generation = g_pgxp.generation;
  const PGXPValue* m = pgxp_ptr(address);
  if (!m || !pgxp_current(*m) || (m->flags & PGXP_UNCLAMPED)) return;
  const int h = (address & 2) ? 1 : 0;
  if (!(m->flags & kHalfValid[h]) || half_of(m->raw, h) != (value & 0xFFFF)) return;
  d.x = precise_half(*m, h);
  d.flags = PGXP_X_VALID | PGXP_Y_VALID | ((m->flags & kHalfFraction[h]) ? PGXP_X_FRACTION : 0);
}

void store_word(PGXPValue& m, uint32_t rt, uint32_t value) {
  copy_or_integer(m, rt ? &R().gpr[rt] : nullptr, value);
  if (!g_pgxp.cpu_mode || rt == 0) return;
  double s;
  if (!gpr_scalar(rt, value, &s) || !fits_s16(value)) return;
  const double d = s - int32_t(value);
  if (!(d > -1.0 && d < 2.0)) return;
  m = PGXPValue{};
  m.x = fixed(s);
  m.y = int32_t(value & 0xFFFF0000u);
  m.flags = PGXP_X_VALID | PGXP_Y_VALID | (std::floor(s) != double(int32_t(value)) ? PGXP_X_FRACTION : 0);
  m.raw = value;
  m.generation = g_pgxp.generation;
}

void store_half(PGXPValue& m, uint32_t rt, uint32_t address, uint32_t value) {
  const int h = (address & 2) ? 1 : 0;
  const uint32_t half = value & 0xFFFF;
  if (!pgxp_current(m)) {
    m = PGXPValue{};
    m.generation = g_pgxp.generation;
  }
  m.raw = h ? (m.raw & 0xFFFF) | (half << 16) : (m.raw & 0xFFFF0000u) | half;
  m.flags &= uint16_t(~(kHalfValid[h] | kHalfFraction[h] | PGXP_Z_VALID | PGXP_PROJ_VALID | PGXP_UNCLAMPED));
  m.z = 0;
  if (rt == 0) return;
  const int16_t stored = int16_t(half);
  if (g_pgxp.cpu_mode) {
    const PgxpScalar& s = R().gpr_scalar[rt];
    if (s.generation == g_pgxp.generation && (s.raw & 0xFFFF) == half) {
      const double d = s.value - stored;
      if (d > -1.0 && d < 2.0) {
        precise_half(m, h) = fixed(s.value);
        m.flags |= kHalfValid[h] | (std::floor(s.value) != double(stored) ? kHalfFraction[h] : 0);
        return;
      }
    }
  }
  const PGXPValue& r = R().gpr[rt];
  if (pgxp_current(r) && (r.flags & PGXP_X_VALID) && !(r.flags & PGXP_UNCLAMPED) && (r.raw & 0xFFFF) == half) {
    precise_half(m, h) = r.x;
    m.flags |= kHalfValid[h] | ((r.flags & PGXP_X_FRACTION) ? kHalfFraction[h] : 0);
  }
}

void store_byte(PGXPValue& m, uint32_t address, uint32_t value) {
  if (!pgxp_current(m)) return;
  const uint32_t shift = (address & 3) * 8;
  m.raw = (m.raw & ~(0xFFu << shift)) | ((value & 0xFF) << shift);
  const int h = (address & 2) ? 1 : 0;
  m.flags &= uint16_t(~(kHalfValid[h] | kHalfFraction[h] | PGXP_Z_VALID | PGXP_PROJ_VALID | PGXP_UNCLAMPED));
  m.z = 0;
}

// The FIFO moves of SXY2 and SXYP that a write of either makes.
void sxy_follow(uint32_t reg) {
  if (reg == 15) R().gte_data[14] = R().gte_data[15];
  if (reg == 14) R().gte_data[15] = R().gte_data[14];
}

// --- ALU -------------------------------------------------------------------------

// Add or subtract of two register operands whose low halves do not carry.
void add_sub(PGXPValue& d, bool sub, PGXPValue& A, uint32_t a, PGXPValue& B, uint32_t b, uint32_t result) {
  pgxp_set_integer(d, result);
  const int32_t la = int32_t(a & 0xFFFF), lb = int32_t(b & 0xFFFF);
  const int32_t lr = sub ? la - lb : la + lb;
  if (lr < 0 || lr > 0xFFFF || uint32_t(lr) != (result & 0xFFFF)) return;
  if ((sub ? a - b : a + b) != result) return;
  const bool ax = half_usable(A, a, 0), ay = half_usable(A, a, 1);
  const bool bx = half_usable(B, b, 0), by = half_usable(B, b, 1);
  if (!(ax || ay || bx || by)) return;
  const uint32_t xa = ax ? uint32_t(A.x) : uint32_t(la) << 16, xb = bx ? uint32_t(B.x) : uint32_t(lb) << 16;
  const uint32_t ya = ay ? uint32_t(A.y) : a & 0xFFFF0000u, yb = by ? uint32_t(B.y) : b & 0xFFFF0000u;
  d.x = int32_t(sub ? xa - xb : xa + xb);
  d.y = int32_t(sub ? ya - yb : ya + yb);
  d.flags = PGXP_X_VALID | PGXP_Y_VALID;
  if ((ax && (A.flags & PGXP_X_FRACTION)) || (bx && (B.flags & PGXP_X_FRACTION))) d.flags |= PGXP_X_FRACTION;
  if ((ay && (A.flags & PGXP_Y_FRACTION)) || (by && (B.flags & PGXP_Y_FRACTION))) d.flags |= PGXP_Y_FRACTION;
  const bool a_depth = carries_depth(&A, a), b_depth = carries_depth(&B, b);
  if (a_depth && !b_depth) {
    d.z = A.z;
    d.flags |= PGXP_Z_VALID;
  } else if (!sub && b_depth && !a_depth) {
    d.z = B.z;
    d.flags |= PGXP_Z_VALID;
  }
}

void add_immediate(PGXPValue& d, PGXPValue& A, uint32_t a, int32_t imm, uint32_t result) {
  pgxp_set_integer(d, result);
  const int32_t la = int32_t(a & 0xFFFF), lr = la + imm;
  if (lr < 0 || lr > 0xFFFF || uint32_t(lr) != (result & 0xFFFF)) return;
  if (a + uint32_t(imm) != result || !pgxp_current(A)) return;
  const bool ux = half_usable(A, a, 0), uy = half_usable(A, a, 1);
  if (!ux && !uy) return;
  d.x = int32_t((ux ? uint32_t(A.x) : uint32_t(la) << 16) + (uint32_t(imm) << 16));
  d.y = uy ? A.y : int32_t(a & 0xFFFF0000u);
  d.flags = PGXP_X_VALID | PGXP_Y_VALID;
  if (ux && (A.flags & PGXP_X_FRACTION)) d.flags |= PGXP_X_FRACTION;
  if (uy && (A.flags & PGXP_Y_FRACTION)) d.flags |= PGXP_Y_FRACTION;
  if (ux && uy && (A.flags & PGXP_Z_VALID) && A.z != 0 && a == A.raw) {
    d.z = A.z;
    d.flags |= PGXP_Z_VALID;
  }
}

// Whether shadow v's precise half still agrees with the integer half of w.
bool precise_agrees(const PGXPValue& v, uint32_t w, int h) {
  const uint32_t bits = half_of(w, h);
  const int32_t integer = int16_t(bits);
  const int64_t diff = int64_t(precise_half(v, h)) - int64_t(integer) * 65536;
  if (v.flags & kHalfFraction[h]) return diff > -65536 && diff < 2 * 65536;
  const int32_t s11 = int32_t(bits << 21) >> 21;
  const uint32_t sign_bits = s11 < 0 ? 3u : 0u;
  if (!g_pgxp.preserve_projection || s11 < -1023 || s11 > 1022 || ((bits >> 11) & 3) != sign_bits)
    return (precise_half(v, h) >> 16) == integer;
  return diff > -4 * 65536 && diff < 5 * 65536;
}

bool carries_half(const PGXPValue* v, uint32_t w, uint32_t result, int h) {
  return v && half_usable(*v, w, h) && precise_agrees(*v, w, h) &&
         (half_of(w, h) & 0x7FF) == (half_of(result, h) & 0x7FF);
}

// AND, OR, XOR, NOR and their immediate forms: a half survives when only the
// bits above its low 11 changed.
void bitwise(PGXPValue& d, const PGXPValue* A, uint32_t a, const PGXPValue* B, uint32_t b, uint32_t result) {
  pgxp_set_integer(d, result);
  if (!carries_depth(A, a) && carries_depth(B, b)) {
    std::swap(A, B);
    std::swap(a, b);
  }
  const PGXPValue* giver[2] = {nullptr, nullptr};
  for (int h = 0; h < 2; ++h) {
    const PGXPValue* src = nullptr;
    uint32_t w = 0;
    if (carries_half(A, a, result, h)) {
      src = A;
      w = a;
    } else if (carries_half(B, b, result, h)) {
      src = B;
      w = b;
    }
    if (src) {
      const int32_t delta = int32_t(int16_t(half_of(result, h))) - int32_t(int16_t(half_of(w, h)));
      precise_half(d, h) = int32_t(uint32_t(precise_half(*src, h)) + (uint32_t(delta) << 16));
      d.flags |= kHalfValid[h] | (src->flags & kHalfFraction[h]);
      giver[h] = src;
    } else if (h == 0 ? (result & 0xFFFF) == 0 : result < 0x10000) {
      d.flags |= kHalfValid[h];
    }
  }
  const PGXPValue* g = giver[0];
  if (g && g == giver[1]) {
    const PGXPValue* other = g == A ? B : A;
    const uint32_t gw = g == A ? a : b, ow = g == A ? b : a;
    if (carries_depth(g, gw) && !(carries_depth(other, ow) && other->z == g->z)) {
      d.z = g->z;
      d.flags |= PGXP_Z_VALID;
    }
  }
}

void shift16_left(PGXPValue& d, const PGXPValue& v, uint32_t value, uint32_t result) {
  pgxp_set_integer(d, result);
  d.flags = PGXP_X_VALID;
  if ((v.flags & PGXP_X_VALID) && !(v.flags & PGXP_UNCLAMPED) && (v.raw & 0xFFFF) == (value & 0xFFFF)) {
    d.y = v.x;
    d.flags = PGXP_X_VALID | PGXP_Y_VALID | ((v.flags & PGXP_X_FRACTION) ? PGXP_Y_FRACTION : 0);
  }
}

void shift16_right(PGXPValue& d, const PGXPValue& v, uint32_t value, uint32_t result) {
  pgxp_set_integer(d, result);
  d.y = int32_t(result & 0xFFFF0000u);
  d.flags = PGXP_Y_VALID;
  if ((v.flags & PGXP_Y_VALID) && !(v.flags & PGXP_UNCLAMPED) && (v.raw >> 16) == (value >> 16)) {
    d.x = v.y;
    d.flags = PGXP_X_VALID | PGXP_Y_VALID | ((v.flags & PGXP_Y_FRACTION) ? PGXP_X_FRACTION : 0);
  }
}

// The scalar result of the CPU mode for an ALU instruction, if any.
bool alu_scalar(uint32_t op, uint32_t fn, uint32_t insn, uint32_t result, uint32_t a, uint32_t b, double* s) {
  const uint32_t rs = rs_of(insn), rt = rt_of(insn);
  double x, y;
  if (op == 0) {
    switch (fn) {
    case 0x20: case 0x21: case 0x22: case 0x23: {
      const bool sub = fn >= 0x22;
      const bool hx = gpr_scalar(rs, a, &x), hy = gpr_scalar(rt, b, &y);
      if (!hx && !hy) return false;
      const int64_t exact = sub ? int64_t(int32_t(a)) - int32_t(b) : int64_t(int32_t(a)) + int32_t(b);
      if (exact != int32_t(result)) return false;
      if (!hx) x = int32_t(a);
      if (!hy) y = int32_t(b);
      *s = sub ? x - y : x + y;
      return true;
    }
    case 0x25:
      if (rs == 0) return gpr_scalar(rt, b, s);
      if (rt == 0) return gpr_scalar(rs, a, s);
      return false;
    case 0x00: case 0x04:
      if (!gpr_scalar(rt, a, &x) || int64_t(int32_t(a)) * (int64_t(1) << b) != int32_t(result)) return false;
      *s = std::ldexp(x, int(b));
      return true;
    case 0x02: case 0x06:
      if (int32_t(a) < 0 || !gpr_scalar(rt, a, &x)) return false;
      *s = std::ldexp(x, -int(b));
      return true;
    case 0x03: case 0x07:
      if (!gpr_scalar(rt, a, &x)) return false;
      *s = std::ldexp(x, -int(b));
      return true;
    case 0x10: case 0x12: {
      const PgxpScalar& hl = R().gpr_scalar[fn == 0x10 ? kHi : kLo];
      if (!scalar_live(hl, result)) return false;
      *s = hl.value;
      return true;
    }
    case 0x11: case 0x13: return gpr_scalar(rs, a, s);
    default: return false;
    }
  }
  if (op == 8 || op == 9) {
    const int32_t imm = imm_of(insn);
    if (!gpr_scalar(rs, a, &x) || a + uint32_t(imm) != result) return false;
    *s = x + imm;
    return true;
  }
  return false;
}

void alu_value(PGXPValue& d, uint32_t op, uint32_t fn, uint32_t insn, uint32_t result, uint32_t a, uint32_t b) {
  const uint32_t rs = rs_of(insn), rt = rt_of(insn);
  PgxpRegisterShadows& r = R();
  const bool cpu = g_pgxp.cpu_mode != 0;
  if (op == 0) {
    switch (fn) {
    case 0x20: case 0x21: case 0x22: case 0x23: {
      const bool sub = fn >= 0x22;
      if (rt == 0) return copy_or_integer(d, rs ? &r.gpr[rs] : nullptr, result);
      if (rs == 0 && !sub) return copy_or_integer(d, &r.gpr[rt], result);
      if (!cpu) return pgxp_set_integer(d, result);
      PGXPValue A = r.gpr[rs], B = r.gpr[rt];
      if (rs == 0) pgxp_set_integer(A, 0);
      return add_sub(d, sub, A, a, B, b, result);
    }
    case 0x25:
      if (rs == 0) return copy_or_integer(d, rt ? &r.gpr[rt] : nullptr, result);
      if (rt == 0) return copy_or_integer(d, &r.gpr[rs], result);
      [[fallthrough]];
    case 0x24: case 0x26: case 0x27: {
      const PGXPValue A = r.gpr[rs], B = r.gpr[rt];
      return bitwise(d, &A, a, &B, b, result);
    }
    case 0x00: case 0x04:
      if (cpu && b == 16 && pgxp_current(r.gpr[rt])) return shift16_left(d, r.gpr[rt], a, result);
      return pgxp_set_integer(d, result);
    case 0x02: case 0x06: case 0x03: case 0x07:
      if (cpu && b == 16 && pgxp_current(r.gpr[rt])) return shift16_right(d, r.gpr[rt], a, result);
      return pgxp_set_integer(d, result);
    case 0x10: case 0x12:
      if (cpu) return copy_or_integer(d, &r.gpr[fn == 0x10 ? kHi : kLo], result);
      return pgxp_set_integer(d, result);
    case 0x11: case 0x13:
      if (cpu && rs) return copy_or_integer(d, &r.gpr[rs], result);
      return pgxp_set_integer(d, result);
    default: return pgxp_set_integer(d, result);
    }
  }
  switch (op) {
  case 8: case 9: {
    const int32_t imm = imm_of(insn);
    if (imm == 0) return copy_or_integer(d, rs ? &r.gpr[rs] : nullptr, result);
    if (!cpu || rs == 0) return pgxp_set_integer(d, result);
    PGXPValue A = r.gpr[rs];
    return add_immediate(d, A, a, imm, result);
  }
  case 0xC: case 0xD: case 0xE: {
    const PGXPValue A = r.gpr[rs];
    bitwise(d, rs ? &A : nullptr, a, nullptr, insn & 0xFFFF, result);
    if (op == 0xD && (a & 0xFFFF) == 0 && !(d.flags & PGXP_X_VALID)) {
      d.x = int32_t((insn & 0xFFFF) << 16);
      d.flags |= PGXP_X_VALID;
    }
    return;
  }
  case 0xF:
    pgxp_set_integer(d, result);
    d.y = int32_t(result & 0xFFFF0000u);
    d.flags = PGXP_X_VALID | PGXP_Y_VALID;
    return;
  default: return pgxp_set_integer(d, result);
  }
}

}  // namespace

extern "C" void psx_pgxp_load(CPUState*, uint32_t insn, uint32_t address, uint32_t value) {
  if (!g_pgxp.active) return;
  const uint32_t rt = rt_of(insn), op = insn >> 26;
  if (rt == 0) return;
  scalar_drop(R().gpr_scalar[rt]);
  PGXPValue& d = R().gpr[rt];
  if (full_word(op, address, 0x23, 0x22, 0x26))
    copy_or_integer(d, pgxp_ptr_w(address), value);
  else if (op == 0x21 || op == 0x25)
    load_half(d, address, value);
  else
    pgxp_set_integer(d, value);
}

extern "C" void psx_pgxp_store(CPUState*, uint32_t insn, uint32_t address, uint32_t value) {
  if (!g_pgxp.active) return;
  const uint32_t rt = rt_of(insn), op = insn >> 26;
  PGXPValue* m = pgxp_ptr_w(address);
  if (!m) return;
  if (full_word(op, address, 0x2B, 0x2A, 0x2E)) {
    store_word(*m, rt, value);
    pgxp_store_ring_note(address, value, 0x2B, uint8_t(rt), rt ? &R().gpr[rt] : nullptr, *m);
  } else if (op == 0x29) {
    store_half(*m, rt, address, value);
    pgxp_store_ring_note(address, value, 0x29, uint8_t(rt), rt ? &R().gpr[rt] : nullptr, *m);
  } else if (op == 0x28) {
    store_byte(*m, address, value);
  } else if (op == 0x2A || op == 0x2E) {
    m->generation = 0;
  }
}

extern "C" void psx_pgxp_cop2(CPUState*, uint32_t insn, uint32_t value, uint32_t address) {
  if (!g_pgxp.active) return;
  PgxpRegisterShadows& r = R();
  const uint32_t op = insn >> 26, rt = rt_of(insn), rd = rd_of(insn);
  const bool cpu = g_pgxp.cpu_mode != 0;
  if (op == 0x12) {
    switch (rs_of(insn)) {
    case 0:  // MFC2
      if (rt == 0) return;
      copy_or_integer(r.gpr[rt], &r.gte_data[rd], value);
      if (cpu && scalar_live(r.data_scalar[rd], value))
        r.gpr_scalar[rt] = r.data_scalar[rd];
      else if (cpu)
        scalar_drop(r.gpr_scalar[rt]);
      return;
    case 2:  // CFC2
      if (rt == 0) return;
      if (cpu) {
        copy_or_integer(r.gpr[rt], &r.gte_ctrl[rd], value);
        if (scalar_live(r.ctrl_scalar[rd], value))
          r.gpr_scalar[rt] = r.ctrl_scalar[rd];
        else
          scalar_drop(r.gpr_scalar[rt]);
      } else {
        pgxp_set_integer(r.gpr[rt], value);
        scalar_drop(r.gpr_scalar[rt]);
      }
      return;
    case 4: {  // MTC2
      copy_or_integer(r.gte_data[rd], rt ? &r.gpr[rt] : nullptr, value);
      scalar_drop(r.data_scalar[rd]);
      if (rd >= 8 && rd <= 11 && cpu && rt && fits_s16(value) && scalar_live(r.gpr_scalar[rt], value))
        r.data_scalar[rd] = r.gpr_scalar[rt];
      sxy_follow(rd);
      return;
    }
    case 6:  // CTC2
      if (cpu && rt) {
        copy_or_integer(r.gte_ctrl[rd], &r.gpr[rt], value);
        if (scalar_live(r.gpr_scalar[rt], value))
          r.ctrl_scalar[rd] = r.gpr_scalar[rt];
        else
          scalar_drop(r.ctrl_scalar[rd]);
      } else {
        pgxp_set_integer(r.gte_ctrl[rd], value);
        scalar_drop(r.ctrl_scalar[rd]);
      }
      return;
    default: return;
    }
  }
  if (op == 0x32) {  // LWC2
    copy_or_integer(r.gte_data[rt], pgxp_ptr_w(address), value);
    scalar_drop(r.data_scalar[rt]);
    sxy_follow(rt);
  } else if (op == 0x3A) {  // SWC2
    PGXPValue* m = pgxp_ptr_w(address);
    if (!m) return;
    const bool live = pgxp_current(r.gte_data[rt]);
    const PGXPValue source = r.gte_data[rt];
    copy_or_integer(*m, &r.gte_data[rt], value);
    pgxp_store_ring_note(address, value, 0x3A, uint8_t(rt), live ? &source : nullptr, *m);
  }
}

extern "C" void psx_pgxp_alu(CPUState*, uint32_t insn, uint32_t result, uint32_t a, uint32_t b) {
  if (!g_pgxp.active) return;
  const uint32_t op = insn >> 26, fn = insn & 63;
  uint32_t dest = op == 0 ? rd_of(insn) : rt_of(insn);
  if (op == 0 && fn == 0x11) dest = kHi;
  if (op == 0 && fn == 0x13) dest = kLo;
  if (dest == 0) return;
  double s = 0;
  const bool has_scalar = g_pgxp.cpu_mode && alu_scalar(op, fn, insn, result, a, b, &s);
  PGXPValue d;
  alu_value(d, op, fn, insn, result, a, b);
  R().gpr[dest] = d;
  if (!g_pgxp.cpu_mode) return;
  if (has_scalar)
    scalar_set(R().gpr_scalar[dest], s, result);
  else
    scalar_drop(R().gpr_scalar[dest]);
}

extern "C" void psx_pgxp_muldiv(CPUState*, uint32_t insn, uint32_t hi, uint32_t lo, uint32_t a, uint32_t b) {
  if (!g_pgxp.active) return;
  PgxpRegisterShadows& r = R();
  pgxp_set_integer(r.gpr[kHi], hi);
  pgxp_set_integer(r.gpr[kLo], lo);
  scalar_drop(r.gpr_scalar[kHi]);
  scalar_drop(r.gpr_scalar[kLo]);
  if (!g_pgxp.cpu_mode) return;
  const uint32_t fn = insn & 63;
  const bool is_signed = fn == 0x18 || fn == 0x1A;
  if (!is_signed && (int32_t(a) < 0 || int32_t(b) < 0)) return;
  double x, y;
  const bool hx = gpr_scalar(rs_of(insn), a, &x), hy = gpr_scalar(rt_of(insn), b, &y);
  if (!hx && !hy) return;
  if (!hx) x = is_signed ? double(int32_t(a)) : double(a);
  if (!hy) y = is_signed ? double(int32_t(b)) : double(b);
  if (fn == 0x1A || fn == 0x1B) {
    if (b == 0 || y == 0.0 || (is_signed && a == 0x80000000u && b == 0xFFFFFFFFu)) return;
    scalar_set(r.gpr_scalar[kLo], x / y, lo);
  } else if (fn == 0x18 || fn == 0x19) {
    const int64_t product = is_signed ? int64_t(int32_t(a)) * int32_t(b) : int64_t(uint64_t(a) * b);
    if (product != int64_t(int32_t(lo))) return;
    scalar_set(r.gpr_scalar[kLo], x * y, lo);
  }
}
