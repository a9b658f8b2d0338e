// Arithmetic shared by the GTE command files.
#pragma once
#include <cstdint>

#include "exec/gte.h"

namespace gte_detail {

using GTEState = Kestrix::GTE::GTEState;

struct Mode {
  int shift;  // 12 with sf, else 0
  bool lm;    // IR lower limit 0 instead of -0x8000
};

inline Mode begin(GTEState& s, uint32_t cmd) {
  s.FLAG = 0;
  return Mode{(cmd & (1u << 19)) ? 12 : 0, (cmd & (1u << 10)) != 0};
}

inline void finish(GTEState& s) {
  if (s.FLAG & kGteFlagErrorMask) s.FLAG |= 0x80000000u;
}

inline int64_t wrap44(int64_t v) {
  return static_cast<int64_t>(static_cast<uint64_t>(v) << 20) >> 20;
}

// Tests a MAC sum of component i (1-3) against the 44-bit range and wraps it.
// In range exactly when v >> 43 is 0 or -1, and then the wrap keeps it.
// Inlined whole: an outlined flag path would take the working copy's address.
__attribute__((always_inline)) inline int64_t mac_check(GTEState& s, int i, int64_t v) {
  if (__builtin_expect(uint64_t((v >> 43) + 1) > 1, 0)) {
    s.FLAG |= v >= 0 ? 1u << (31 - i) : 1u << (28 - i);
    return wrap44(v);
  }
  return v;
}

// Clamps to the IR range of component i (1-3).
__attribute__((always_inline)) inline int16_t ir_clamp(GTEState& s, int i, int64_t v, bool lm) {
  const int64_t lo = lm ? 0 : -0x8000;
  if (v < lo) {
    s.FLAG |= 1u << (25 - i);
    return static_cast<int16_t>(lo);
  }
  if (v > 0x7FFF) {
    s.FLAG |= 1u << (25 - i);
    return 0x7FFF;
  }
  return static_cast<int16_t>(v);
}

__attribute__((always_inline)) inline void set_mac_ir(GTEState& s, const Mode& m, int i, int32_t mac) {
  const int16_t ir = ir_clamp(s, i, mac, m.lm);
  switch (i) {
    case 1: s.MAC1 = mac; s.IR1 = ir; break;
    case 2: s.MAC2 = mac; s.IR2 = ir; break;
    default: s.MAC3 = mac; s.IR3 = ir; break;
  }
}

// MAC/IR store of a sum known inside the 44-bit range.
__attribute__((always_inline)) inline void mac_ir_store_in_range(GTEState& s, const Mode& m, int i,
                                                                 int64_t sum) {
  set_mac_ir(s, m, i, static_cast<int32_t>(sum >> m.shift));
}

// MAC/IR store of a 44-bit sum. Inlined so that a caller's working copy
// never has its address taken and can live in registers.
__attribute__((always_inline)) inline void mac_ir_store(GTEState& s, const Mode& m, int i, int64_t sum) {
  mac_ir_store_in_range(s, m, i, mac_check(s, i, sum));
}

// True when 4096 * v plus three products of 16-bit values cannot leave the
// 44-bit range at any partial sum (|4096 v| < 2^42, each product <= 2^30),
// so the sums need no range checks.
inline bool mac_base_fits(int64_t v) {
  return static_cast<uint64_t>(v + (int64_t{1} << 30)) < (uint64_t{1} << 31);
}

// MAC0 with its 32-bit range flags.
inline void set_mac0(GTEState& s, int64_t v) {
  if (v >= (int64_t{1} << 31)) s.FLAG |= 1u << 16;
  else if (v < -(int64_t{1} << 31)) s.FLAG |= 1u << 15;
  s.MAC0 = static_cast<int32_t>(v);
}

inline uint16_t otz_clamp(GTEState& s, int64_t v) {
  if (v < 0) {
    s.FLAG |= 1u << 18;
    return 0;
  }
  if (v > 0xFFFF) {
    s.FLAG |= 1u << 18;
    return 0xFFFF;
  }
  return static_cast<uint16_t>(v);
}

}  // namespace gte_detail
