// GTE register file, register moves, command dispatch, and the lighting,
// colour and matrix commands. Perspective commands live in gte_rtp.cpp and
// NCLIP in gte_nclip.cpp.
#include "exec/gte.h"

#include <cstdio>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/log.h"
#include "core/core_services.h"
#include "gpu/gpu_ws.h"
#include "gpu/gte_enhance.h"
#include "gpu/gte_internal.h"
#include "exec/gte_nclip.h"
#include "exec/pgxp.h"
#include "gpu/projection_hook.h"

using Kestrix::GTE;
using GTEState = Kestrix::GTE::GTEState;

PsxProjectionCommandFn g_psx_projection_command = nullptr;

namespace {

uint8_t s_replay_active = 0;

inline int16_t lo16(uint32_t w) { return static_cast<int16_t>(w & 0xFFFF); }
inline int16_t hi16(uint32_t w) { return static_cast<int16_t>(w >> 16); }
inline uint32_t sext16(uint32_t w) { return static_cast<uint32_t>(static_cast<int32_t>(lo16(w))); }
inline uint32_t zext16(uint32_t w) { return w & 0xFFFF; }
inline uint32_t pair16(int16_t lo, int16_t hi) {
  return static_cast<uint16_t>(lo) | (static_cast<uint32_t>(static_cast<uint16_t>(hi)) << 16);
}

inline uint32_t canonical_flag(uint32_t v) {
  uint32_t f = v & 0x7FFFF000u;
  if (f & kGteFlagErrorMask) f |= 0x80000000u;
  return f;
}

// Data registers stored as sign- or zero-extended halves, and control
// registers stored sign-extended.
inline bool data_is_sext(uint32_t i) { return i == 1 || i == 3 || i == 5 || (i >= 8 && i <= 11); }
inline bool data_is_zext(uint32_t i) { return i == 7 || (i >= 16 && i <= 19); }
inline bool ctrl_is_sext(uint32_t i) {
  return i == 4 || i == 12 || i == 20 || i == 26 || i == 27 || i == 29 || i == 30;
}

inline uint32_t packed_ir_of_words(const uint32_t* data) {
  return gte_pack_ir_colour(lo16(data[9]), lo16(data[10]), lo16(data[11]));
}

// The 16-bit control registers, each held sign-extended.
inline void canonicalize_ctrl_halves(uint32_t* ctrl) {
  ctrl[4] = sext16(ctrl[4]);
  ctrl[12] = sext16(ctrl[12]);
  ctrl[20] = sext16(ctrl[20]);
  ctrl[26] = sext16(ctrl[26]);
  ctrl[27] = sext16(ctrl[27]);
  ctrl[29] = sext16(ctrl[29]);
  ctrl[30] = sext16(ctrl[30]);
}

#if defined(__SSE2__)
// IRGB/ORGB of IR1-IR3 in 16-bit lanes 1-3 (IR0 in lane 0): each clamped to
// 0..0xF80, then its top five bits.
inline uint32_t ir_colour_of_lanes(__m128i ir) {
  __m128i five = _mm_srli_epi16(_mm_min_epi16(_mm_max_epi16(ir, _mm_setzero_si128()), _mm_set1_epi16(0xF80)), 7);
  five = _mm_madd_epi16(five, _mm_set_epi16(0, 0, 0, 0, 1024, 32, 1, 0));
  return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_add_epi32(five, _mm_shuffle_epi32(five, 1))));
}
#endif

// Compiled code writes raw words; bring every data register into canonical
// form.
#if defined(__SSE2__)
void canonicalize_data_words(uint32_t* data) {
  __m128i* w = reinterpret_cast<__m128i*>(data);
  auto sext = [](__m128i v) { return _mm_srai_epi32(_mm_slli_epi32(v, 16), 16); };
  // Words 0-7: VZ0, VZ1 and VZ2 sign-extended, OTZ zero-extended, the
  // vertex pairs and RGBC as they are.
  const __m128i keep0 = _mm_set_epi32(0, -1, 0, -1);
  const __m128i w0 = _mm_loadu_si128(w);
  _mm_storeu_si128(w, _mm_or_si128(_mm_andnot_si128(keep0, sext(w0)), _mm_and_si128(keep0, w0)));
  const __m128i keep1 = _mm_set_epi32(0xFFFF, -1, 0, -1);
  const __m128i w1 = _mm_loadu_si128(w + 1);
  _mm_storeu_si128(w + 1, _mm_or_si128(_mm_and_si128(_mm_set_epi32(0, 0, -1, 0), sext(w1)),
                                       _mm_and_si128(keep1, w1)));
  // IR0-IR3, and IRGB/ORGB from them.
  const __m128i ir = sext(_mm_loadu_si128(w + 2));
  _mm_storeu_si128(w + 2, ir);
  const uint32_t irgb = ir_colour_of_lanes(_mm_packs_epi32(ir, ir));
  // SXY0-SXY2, SXYP reading as SXY2; SZ0-SZ3 zero-extended.
  _mm_storeu_si128(w + 3, _mm_shuffle_epi32(_mm_loadu_si128(w + 3), _MM_SHUFFLE(2, 2, 1, 0)));
  _mm_storeu_si128(w + 4, _mm_and_si128(_mm_loadu_si128(w + 4), _mm_set1_epi32(0xFFFF)));
  data[28] = data[29] = irgb;
  data[31] = gte_leading_bits(data[30]);
}
#else
void canonicalize_data_words(uint32_t* data) {
  data[1] = sext16(data[1]);
  data[3] = sext16(data[3]);
  data[5] = sext16(data[5]);
  data[7] = zext16(data[7]);
  data[8] = sext16(data[8]);
  data[9] = sext16(data[9]);
  data[10] = sext16(data[10]);
  data[11] = sext16(data[11]);
  data[15] = data[14];
  data[16] = zext16(data[16]);
  data[17] = zext16(data[17]);
  data[18] = zext16(data[18]);
  data[19] = zext16(data[19]);
  data[28] = data[29] = packed_ir_of_words(data);
  data[31] = gte_leading_bits(data[30]);
}
#endif

// The same for every register.
void canonicalize_words(uint32_t* data, uint32_t* ctrl) {
  canonicalize_data_words(data);
  canonicalize_ctrl_halves(ctrl);
  ctrl[31] = canonical_flag(ctrl[31]);
}

inline void unpack_matrix(int16_t* m, const uint32_t* w) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  // The nine halves, low first, are the words' first 18 bytes.
  std::memcpy(m, w, 9 * sizeof(int16_t));
#else
  m[0] = lo16(w[0]);
  m[1] = hi16(w[0]);
  m[2] = lo16(w[1]);
  m[3] = hi16(w[1]);
  m[4] = lo16(w[2]);
  m[5] = hi16(w[2]);
  m[6] = lo16(w[3]);
  m[7] = hi16(w[3]);
  m[8] = lo16(w[4]);
#endif
}

inline void pack_matrix(const int16_t* m, uint32_t* w) {
  w[0] = pair16(m[0], m[1]);
  w[1] = pair16(m[2], m[3]);
  w[2] = pair16(m[4], m[5]);
  w[3] = pair16(m[6], m[7]);
  w[4] = static_cast<uint32_t>(static_cast<int32_t>(m[8]));
}

// The first `vertices` vertices (0, 1 or 3), RGBC and IR0-IR3 of a working
// copy.
inline void unpack_vertices_colour(GTEState& s, const uint32_t* d, int vertices = 3) {
  if (vertices > 0) {
    s.VX0 = lo16(d[0]);
    s.VY0 = hi16(d[0]);
    s.VZ0 = lo16(d[1]);
  }
  if (vertices > 1) {
    s.VX1 = lo16(d[2]);
    s.VY1 = hi16(d[2]);
    s.VZ1 = lo16(d[3]);
    s.VX2 = lo16(d[4]);
    s.VY2 = hi16(d[4]);
    s.VZ2 = lo16(d[5]);
  }
  std::memcpy(s.RGBC, &d[6], 4);
  s.IR0 = lo16(d[8]);
  s.IR1 = lo16(d[9]);
  s.IR2 = lo16(d[10]);
  s.IR3 = lo16(d[11]);
}

// The screen, depth and colour FIFOs of a working copy.
inline void unpack_fifos(GTEState& s, const uint32_t* d) {
  s.SXY0 = d[12];
  s.SXY1 = d[13];
  s.SXY2 = d[14];
  s.SZ0 = static_cast<uint16_t>(d[16]);
  s.SZ1 = static_cast<uint16_t>(d[17]);
  s.SZ2 = static_cast<uint16_t>(d[18]);
  s.SZ3 = static_cast<uint16_t>(d[19]);
  s.RGB0 = d[20];
  s.RGB1 = d[21];
  s.RGB2 = d[22];
}

// The rotation and translation of a working copy.
inline void unpack_rotation(GTEState& s, const uint32_t* c) {
  unpack_matrix(s.RT, &c[0]);
  s.TRX = static_cast<int32_t>(c[5]);
  s.TRY = static_cast<int32_t>(c[6]);
  s.TRZ = static_cast<int32_t>(c[7]);
}

// The screen offset, H and the depth-cue factors of a working copy.
inline void unpack_screen(GTEState& s, const uint32_t* c) {
  s.OFX = static_cast<int32_t>(c[24]);
  s.OFY = static_cast<int32_t>(c[25]);
  s.H = static_cast<uint16_t>(c[26]);
  s.DQA = lo16(c[27]);
  s.DQB = static_cast<int32_t>(c[28]);
}

// The screen and depth FIFOs back into the file (SXYP reads as SXY2).
inline void pack_fifos(const GTEState& s, uint32_t* d) {
  d[12] = s.SXY0;
  d[13] = s.SXY1;
  d[14] = d[15] = s.SXY2;
  d[16] = s.SZ0;
  d[17] = s.SZ1;
  d[18] = s.SZ2;
  d[19] = s.SZ3;
}

// The light and colour matrices and the background and far colours.
inline void unpack_lighting(GTEState& s, const uint32_t* c) {
  unpack_matrix(s.LLM, &c[8]);
  s.RBK = static_cast<int32_t>(c[13]);
  s.GBK = static_cast<int32_t>(c[14]);
  s.BBK = static_cast<int32_t>(c[15]);
  unpack_matrix(s.LCM, &c[16]);
  s.RFC = static_cast<int32_t>(c[21]);
  s.GFC = static_cast<int32_t>(c[22]);
  s.BFC = static_cast<int32_t>(c[23]);
}

// What the colour commands write: IR0-IR3 (and IRGB/ORGB), the colour FIFO
// and MAC1-MAC3.
inline void pack_colour_results(const GTEState& s, uint32_t* d) {
#if defined(__SSE2__)
  // From the fields, not their memory: a caller's copy may live in registers.
  const __m128i ir = _mm_set_epi16(0, 0, 0, 0, s.IR3, s.IR2, s.IR1, s.IR0);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(&d[8]), _mm_srai_epi32(_mm_unpacklo_epi16(ir, ir), 16));
  const uint32_t irgb = ir_colour_of_lanes(ir);
#else
  d[8] = static_cast<uint32_t>(int32_t{s.IR0});
  d[9] = static_cast<uint32_t>(int32_t{s.IR1});
  d[10] = static_cast<uint32_t>(int32_t{s.IR2});
  d[11] = static_cast<uint32_t>(int32_t{s.IR3});
  const uint32_t irgb = gte_pack_ir_colour(s.IR1, s.IR2, s.IR3);
#endif
  d[20] = s.RGB0;
  d[21] = s.RGB1;
  d[22] = s.RGB2;
  d[25] = static_cast<uint32_t>(s.MAC1);
  d[26] = static_cast<uint32_t>(s.MAC2);
  d[27] = static_cast<uint32_t>(s.MAC3);
  d[28] = d[29] = irgb;
}

}  // namespace

// ---------------------------------------------------------------------------
// Shared arithmetic

namespace gte_detail {

// The colour FIFO push that ends every colour command.
__attribute__((always_inline)) inline void colour_push(GTEState& s) {
  auto sat = [&](int32_t v, uint32_t bit) -> uint32_t {
    if (v < 0) {
      s.FLAG |= bit;
      return 0;
    }
    if (v > 255) {
      s.FLAG |= bit;
      return 255;
    }
    return static_cast<uint32_t>(v);
  };
  uint32_t r = sat(s.MAC1 >> 4, 1u << 21);
  uint32_t g = sat(s.MAC2 >> 4, 1u << 20);
  uint32_t b = sat(s.MAC3 >> 4, 1u << 19);
  s.RGB0 = s.RGB1;
  s.RGB1 = s.RGB2;
  s.RGB2 = r | (g << 8) | (b << 16) | (static_cast<uint32_t>(s.RGBC[3]) << 24);
}

}  // namespace gte_detail

using namespace gte_detail;

namespace {

// Light transform of a vertex by the light matrix.
__attribute__((always_inline)) inline void light_transform(GTEState& s, const Mode& m, int16_t vx, int16_t vy,
                                                            int16_t vz) {
  // Three products of 16-bit values never leave the 44-bit range.
  _Pragma("GCC unroll 3") for (int i = 0; i < 3; ++i) {
    int64_t sum = int64_t{s.LLM[i * 3]} * vx + int64_t{s.LLM[i * 3 + 1]} * vy +
                  int64_t{s.LLM[i * 3 + 2]} * vz;
    mac_ir_store_in_range(s, m, i + 1, sum);
  }
}

// Background colour plus light colour matrix times IR (IR as before the step).
__attribute__((always_inline)) inline void light_colour(GTEState& s, const Mode& m) {
  const int64_t ir1 = s.IR1, ir2 = s.IR2, ir3 = s.IR3;
  const int64_t bk[3] = {s.RBK, s.GBK, s.BBK};
  if (mac_base_fits(bk[0]) && mac_base_fits(bk[1]) && mac_base_fits(bk[2])) {
    _Pragma("GCC unroll 3") for (int i = 0; i < 3; ++i)
      mac_ir_store_in_range(s, m, i + 1,
                            bk[i] * 4096 + s.LCM[i * 3] * ir1 + s.LCM[i * 3 + 1] * ir2 +
                                s.LCM[i * 3 + 2] * ir3);
    return;
  }
  _Pragma("GCC unroll 3") for (int i = 0; i < 3; ++i) {
    int64_t a = mac_check(s, i + 1, bk[i] * 4096 + s.LCM[i * 3] * ir1);
    a = mac_check(s, i + 1, a + s.LCM[i * 3 + 1] * ir2);
    mac_ir_store(s, m, i + 1, a + s.LCM[i * 3 + 2] * ir3);
  }
}

__attribute__((always_inline)) inline void colour_multiply(GTEState& s, const Mode& m) {
  const int64_t r = s.RGBC[0], g = s.RGBC[1], b = s.RGBC[2];
  int32_t mac[3] = {
      static_cast<int32_t>((r * s.IR1 * 16) >> m.shift),
      static_cast<int32_t>((g * s.IR2 * 16) >> m.shift),
      static_cast<int32_t>((b * s.IR3 * 16) >> m.shift),
  };
  _Pragma("GCC unroll 3") for (int i = 0; i < 3; ++i) set_mac_ir(s, m, i + 1, mac[i]);
}

// Interpolation towards the far colour by IR0, then the colour push. The
// first step saturates what its 32-bit MAC holds: with sf clear a far
// colour past 2^31 / 4096 keeps only the low 32 bits, and their sign.
// Every caller's input is below 2^28 in size, so the second step's sum (input
// plus IR0 times a 16-bit value) never leaves the 44-bit range, nor does
// the first while the far colour fits mac_base_fits.
__attribute__((always_inline)) inline void depth_cue(GTEState& s, const Mode& m, const int64_t in[3]) {
  const int64_t fc[3] = {s.RFC, s.GFC, s.BFC};
  const bool fits = mac_base_fits(fc[0]) && mac_base_fits(fc[1]) && mac_base_fits(fc[2]);
  _Pragma("GCC unroll 3") for (int i = 0; i < 3; ++i) {
    const int64_t d = fc[i] * 4096 - in[i];
    int64_t t = fits ? d : mac_check(s, i + 1, d);
    int64_t ir = ir_clamp(s, i + 1, static_cast<int32_t>(t >> m.shift), false);
    mac_ir_store_in_range(s, m, i + 1, in[i] + int64_t{s.IR0} * ir);
  }
  colour_push(s);
}

__attribute__((always_inline)) inline void colour_ir_terms(const GTEState& s, int64_t out[3]) {
  out[0] = int64_t{s.RGBC[0]} * s.IR1 * 16;
  out[1] = int64_t{s.RGBC[1]} * s.IR2 * 16;
  out[2] = int64_t{s.RGBC[2]} * s.IR3 * 16;
}

__attribute__((always_inline)) inline void vertex(const GTEState& s, int n, int16_t& x, int16_t& y,
                                                   int16_t& z) {
  switch (n) {
    case 0: x = s.VX0; y = s.VY0; z = s.VZ0; break;
    case 1: x = s.VX1; y = s.VY1; z = s.VZ1; break;
    default: x = s.VX2; y = s.VY2; z = s.VZ2; break;
  }
}

__attribute__((always_inline)) inline void ncs_one(GTEState& s, const Mode& m, int n) {
  int16_t x, y, z;
  vertex(s, n, x, y, z);
  light_transform(s, m, x, y, z);
  light_colour(s, m);
  colour_push(s);
}

__attribute__((always_inline)) inline void nccs_one(GTEState& s, const Mode& m, int n) {
  int16_t x, y, z;
  vertex(s, n, x, y, z);
  light_transform(s, m, x, y, z);
  light_colour(s, m);
  colour_multiply(s, m);
  colour_push(s);
}

__attribute__((always_inline)) inline void ncds_one(GTEState& s, const Mode& m, int n) {
  int16_t x, y, z;
  vertex(s, n, x, y, z);
  light_transform(s, m, x, y, z);
  light_colour(s, m);
  int64_t in[3];
  colour_ir_terms(s, in);
  depth_cue(s, m, in);
}

// The lighting and colour command Op (NCS, NCT, NCCS, NCCT, NCDS, NCDT, CC,
// CDP), inlined where it runs so that a working copy local to the caller
// lives in registers.
template <uint32_t Op>
__attribute__((always_inline)) inline void lighting_command(GTEState& s, uint32_t cmd) {
  Mode m = begin(s, cmd);
  if constexpr (Op == 0x1E || Op == 0x20) {
    for (int n = 0; n < (Op == 0x20 ? 3 : 1); ++n) ncs_one(s, m, n);
  } else if constexpr (Op == 0x1B || Op == 0x3F) {
    for (int n = 0; n < (Op == 0x3F ? 3 : 1); ++n) nccs_one(s, m, n);
  } else if constexpr (Op == 0x13 || Op == 0x16) {
    for (int n = 0; n < (Op == 0x16 ? 3 : 1); ++n) ncds_one(s, m, n);
  } else if constexpr (Op == 0x1C) {
    light_colour(s, m);
    colour_multiply(s, m);
    colour_push(s);
  } else {
    static_assert(Op == 0x14);
    light_colour(s, m);
    int64_t in[3];
    colour_ir_terms(s, in);
    depth_cue(s, m, in);
  }
  finish(s);
}

}  // namespace

// ---------------------------------------------------------------------------
// Commands

namespace Kestrix {

void GTE::gte_ncs(GTEState& s, uint32_t cmd) { lighting_command<0x1E>(s, cmd); }
void GTE::gte_nct(GTEState& s, uint32_t cmd) { lighting_command<0x20>(s, cmd); }
void GTE::gte_nccs(GTEState& s, uint32_t cmd) { lighting_command<0x1B>(s, cmd); }
void GTE::gte_ncct(GTEState& s, uint32_t cmd) { lighting_command<0x3F>(s, cmd); }
void GTE::gte_ncds(GTEState& s, uint32_t cmd) { lighting_command<0x13>(s, cmd); }
void GTE::gte_ncdt(GTEState& s, uint32_t cmd) { lighting_command<0x16>(s, cmd); }
void GTE::gte_cc(GTEState& s, uint32_t cmd) { lighting_command<0x1C>(s, cmd); }
void GTE::gte_cdp(GTEState& s, uint32_t cmd) { lighting_command<0x14>(s, cmd); }

void GTE::gte_dpcs(GTEState& s, uint32_t cmd) {
  Mode m = begin(s, cmd);
  const int64_t in[3] = {int64_t{s.RGBC[0]} << 16, int64_t{s.RGBC[1]} << 16,
                         int64_t{s.RGBC[2]} << 16};
  depth_cue(s, m, in);
  finish(s);
}

void GTE::gte_dpct(GTEState& s, uint32_t cmd) {
  Mode m = begin(s, cmd);
  for (int n = 0; n < 3; ++n) {
    // Each push moves the FIFO on, so RGB0 is the next colour every time.
    const uint32_t c = s.RGB0;
    const int64_t in[3] = {int64_t(c & 0xFF) << 16, int64_t((c >> 8) & 0xFF) << 16,
                           int64_t((c >> 16) & 0xFF) << 16};
    depth_cue(s, m, in);
  }
  finish(s);
}

void GTE::gte_dpcl(GTEState& s, uint32_t cmd) {
  Mode m = begin(s, cmd);
  int64_t in[3];
  colour_ir_terms(s, in);
  depth_cue(s, m, in);
  finish(s);
}

void GTE::gte_intpl(GTEState& s, uint32_t cmd) {
  Mode m = begin(s, cmd);
  const int64_t in[3] = {int64_t{s.IR1} * 4096, int64_t{s.IR2} * 4096, int64_t{s.IR3} * 4096};
  depth_cue(s, m, in);
  finish(s);
}

void GTE::gte_op(GTEState& s, uint32_t cmd) {
  Mode m = begin(s, cmd);
  const int64_t d1 = s.RT[0], d2 = s.RT[4], d3 = s.RT[8];
  const int64_t ir1 = s.IR1, ir2 = s.IR2, ir3 = s.IR3;
  int32_t mac[3] = {
      static_cast<int32_t>((ir3 * d2 - ir2 * d3) >> m.shift),
      static_cast<int32_t>((ir1 * d3 - ir3 * d1) >> m.shift),
      static_cast<int32_t>((ir2 * d1 - ir1 * d2) >> m.shift),
  };
  for (int i = 0; i < 3; ++i) set_mac_ir(s, m, i + 1, mac[i]);
  finish(s);
}

void GTE::gte_sqr(GTEState& s, uint32_t cmd) {
  Mode m = begin(s, cmd);
  const int64_t ir[3] = {s.IR1, s.IR2, s.IR3};
  for (int i = 0; i < 3; ++i) set_mac_ir(s, m, i + 1, static_cast<int32_t>((ir[i] * ir[i]) >> m.shift));
  finish(s);
}

void GTE::gte_gpf(GTEState& s, uint32_t cmd) {
  Mode m = begin(s, cmd);
  const int64_t ir0 = s.IR0;
  const int64_t ir[3] = {s.IR1, s.IR2, s.IR3};
  for (int i = 0; i < 3; ++i) set_mac_ir(s, m, i + 1, static_cast<int32_t>((ir0 * ir[i]) >> m.shift));
  colour_push(s);
  finish(s);
}

void GTE::gte_gpl(GTEState& s, uint32_t cmd) {
  Mode m = begin(s, cmd);
  const int64_t ir0 = s.IR0;
  const int64_t ir[3] = {s.IR1, s.IR2, s.IR3};
  const int64_t mac[3] = {s.MAC1, s.MAC2, s.MAC3};
  for (int i = 0; i < 3; ++i) {
    // No 44-bit test or wrap here.
    int64_t v = mac[i] * (int64_t{1} << m.shift) + ir0 * ir[i];
    set_mac_ir(s, m, i + 1, static_cast<int32_t>(v >> m.shift));
  }
  colour_push(s);
  finish(s);
}

void GTE::gte_mvmva(GTEState& s, uint32_t cmd) {
  Mode m = begin(s, cmd);
  const uint32_t mx = (cmd >> 17) & 3, vsel = (cmd >> 15) & 3, cv = (cmd >> 13) & 3;

  int16_t mat[9];
  switch (mx) {
    case 0: std::memcpy(mat, s.RT, sizeof(mat)); break;
    case 1: std::memcpy(mat, s.LLM, sizeof(mat)); break;
    case 2: std::memcpy(mat, s.LCM, sizeof(mat)); break;
    default: {
      // The console reads a garbage matrix here.
      const int16_t r16 = static_cast<int16_t>(s.RGBC[0] * 16);
      const int16_t g[9] = {static_cast<int16_t>(-r16), r16, s.IR0, s.RT[2], s.RT[2], s.RT[2],
                            s.RT[4], s.RT[4], s.RT[4]};
      std::memcpy(mat, g, sizeof(mat));
      break;
    }
  }
  int16_t vec[3];
  if (vsel == 3) {
    vec[0] = s.IR1;
    vec[1] = s.IR2;
    vec[2] = s.IR3;
  } else {
    vertex(s, static_cast<int>(vsel), vec[0], vec[1], vec[2]);
  }
  int64_t tr[3] = {0, 0, 0};
  switch (cv) {
    case 0: tr[0] = int64_t{s.TRX} * 4096; tr[1] = int64_t{s.TRY} * 4096; tr[2] = int64_t{s.TRZ} * 4096; break;
    case 1: tr[0] = int64_t{s.RBK} * 4096; tr[1] = int64_t{s.GBK} * 4096; tr[2] = int64_t{s.BBK} * 4096; break;
    case 2: tr[0] = int64_t{s.RFC} * 4096; tr[1] = int64_t{s.GFC} * 4096; tr[2] = int64_t{s.BFC} * 4096; break;
    default: break;
  }

  for (int i = 0; i < 3; ++i) {
    const int64_t t0 = int64_t{mat[i * 3]} * vec[0];
    const int64_t t1 = int64_t{mat[i * 3 + 1]} * vec[1];
    const int64_t t2 = int64_t{mat[i * 3 + 2]} * vec[2];
    if (cv == 2) {
      // Far-colour quirk: the first term only raises flags, then is lost.
      int64_t first = mac_check(s, i + 1, tr[i] + t0) >> m.shift;
      if (first < -0x8000 || first > 0x7FFF) s.FLAG |= 1u << (25 - (i + 1));
      mac_ir_store(s, m, i + 1, t1 + t2);
    } else {
      int64_t a = mac_check(s, i + 1, tr[i] + t0);
      a = mac_check(s, i + 1, a + t1);
      mac_ir_store(s, m, i + 1, a + t2);
    }
  }
  finish(s);

  if (!s_replay_active) {
    PgxpMvmvaRecord r{};
    r.mx = mx;
    r.v = vsel;
    r.cv = cv;
    r.shift = static_cast<uint32_t>(m.shift);
    std::memcpy(r.matrix, mat, sizeof(mat));
    std::memcpy(r.vector, vec, sizeof(vec));
    std::memcpy(r.translation, tr, sizeof(tr));
    r.mac[0] = s.MAC1;
    r.mac[1] = s.MAC2;
    r.mac[2] = s.MAC3;
    r.ir[0] = s.IR1;
    r.ir[1] = s.IR2;
    r.ir[2] = s.IR3;
    r.flag = s.FLAG;
    pgxp_gte_mvmva(&r);
  }
}

void GTE::gte_avsz3(GTEState& s, uint32_t cmd) {
  (void)begin(s, cmd);
  const int64_t mac0 = int64_t{s.ZSF3} * (int64_t{s.SZ1} + s.SZ2 + s.SZ3);
  set_mac0(s, mac0);
  s.OTZ = otz_clamp(s, mac0 >> 12);
  finish(s);
}

void GTE::gte_avsz4(GTEState& s, uint32_t cmd) {
  (void)begin(s, cmd);
  const int64_t mac0 = int64_t{s.ZSF4} * (int64_t{s.SZ0} + s.SZ1 + s.SZ2 + s.SZ3);
  set_mac0(s, mac0);
  s.OTZ = otz_clamp(s, mac0 >> 12);
  finish(s);
}

// ---------------------------------------------------------------------------
// Working copy

void GTE::unpack(GTEState& s, const uint32_t* d, const uint32_t* c) {
  unpack_vertices_colour(s, d);
  s.OTZ = static_cast<uint16_t>(d[7]);
  unpack_fifos(s, d);
  s.RES1 = d[23];
  s.MAC0 = static_cast<int32_t>(d[24]);
  s.MAC1 = static_cast<int32_t>(d[25]);
  s.MAC2 = static_cast<int32_t>(d[26]);
  s.MAC3 = static_cast<int32_t>(d[27]);
  s.LZCS = d[30];

  unpack_rotation(s, c);
  unpack_lighting(s, c);
  unpack_screen(s, c);
  s.ZSF3 = lo16(c[29]);
  s.ZSF4 = lo16(c[30]);
  s.FLAG = c[31] & 0x7FFFF000u;
}

namespace {

void pack_data(const GTEState& s, uint32_t* d) {
  d[0] = pair16(s.VX0, s.VY0);
  d[1] = static_cast<uint32_t>(int32_t{s.VZ0});
  d[2] = pair16(s.VX1, s.VY1);
  d[3] = static_cast<uint32_t>(int32_t{s.VZ1});
  d[4] = pair16(s.VX2, s.VY2);
  d[5] = static_cast<uint32_t>(int32_t{s.VZ2});
  std::memcpy(&d[6], s.RGBC, 4);
  d[7] = s.OTZ;
  pack_colour_results(s, d);
  pack_fifos(s, d);
  d[23] = s.RES1;
  d[24] = static_cast<uint32_t>(s.MAC0);
  d[30] = s.LZCS;
  d[31] = gte_leading_bits(s.LZCS);
}

void pack_ctrl(const GTEState& s, uint32_t* c) {
  pack_matrix(s.RT, &c[0]);
  c[5] = static_cast<uint32_t>(s.TRX);
  c[6] = static_cast<uint32_t>(s.TRY);
  c[7] = static_cast<uint32_t>(s.TRZ);
  pack_matrix(s.LLM, &c[8]);
  c[13] = static_cast<uint32_t>(s.RBK);
  c[14] = static_cast<uint32_t>(s.GBK);
  c[15] = static_cast<uint32_t>(s.BBK);
  pack_matrix(s.LCM, &c[16]);
  c[21] = static_cast<uint32_t>(s.RFC);
  c[22] = static_cast<uint32_t>(s.GFC);
  c[23] = static_cast<uint32_t>(s.BFC);
  c[24] = static_cast<uint32_t>(s.OFX);
  c[25] = static_cast<uint32_t>(s.OFY);
  c[26] = sext16(s.H);
  c[27] = static_cast<uint32_t>(int32_t{s.DQA});
  c[28] = static_cast<uint32_t>(s.DQB);
  c[29] = static_cast<uint32_t>(int32_t{s.ZSF3});
  c[30] = static_cast<uint32_t>(int32_t{s.ZSF4});
  c[31] = canonical_flag(s.FLAG);
}

}  // namespace

void GTE::pack(const GTEState& s, uint32_t* d, uint32_t* c) {
  pack_data(s, d);
  pack_ctrl(s, c);
}

// Moves on a working copy go through the register-file rules.
void GTE::gte_mtc2(GTEState& s, uint32_t index, uint32_t value) {
  uint32_t d[32], c[32];
  pack(s, d, c);
  gte_regs_write_data(GteRegs{d, c}, index, value);
  unpack(s, d, c);
}

uint32_t GTE::gte_mfc2(const GTEState& s, uint32_t index) {
  uint32_t d[32], c[32];
  pack(s, d, c);
  return gte_regs_read_data(GteRegs{d, c}, index);
}

void GTE::gte_ctc2(GTEState& s, uint32_t index, uint32_t value) {
  uint32_t d[32], c[32];
  pack(s, d, c);
  gte_regs_write_ctrl(GteRegs{d, c}, index, value);
  unpack(s, d, c);
}

uint32_t GTE::gte_cfc2(const GTEState& s, uint32_t index) {
  uint32_t d[32], c[32];
  pack(s, d, c);
  return gte_regs_read_ctrl(GteRegs{d, c}, index);
}

}  // namespace Kestrix

// ---------------------------------------------------------------------------
// Register file

uint32_t gte_pack_ir_colour(int16_t ir1, int16_t ir2, int16_t ir3) {
  auto five = [](int16_t v) -> uint32_t {
    if (v <= 0) return 0;
    if (v < 0xF80) return static_cast<uint32_t>(v) >> 7;
    return 31;
  };
  return five(ir1) | (five(ir2) << 5) | (five(ir3) << 10);
}

uint32_t gte_leading_bits(uint32_t lzcs) {
  if (lzcs == 0 || lzcs == 0xFFFFFFFFu) return 32;
  const uint32_t v = (lzcs & 0x80000000u) ? ~lzcs : lzcs;
  return static_cast<uint32_t>(__builtin_clz(v));
}

uint32_t gte_regs_read_data(GteRegs r, uint32_t i) {
  if (i >= 32) return 0;
  if (data_is_sext(i)) return sext16(r.data[i]);
  if (data_is_zext(i)) return zext16(r.data[i]);
  switch (i) {
    case 15: return r.data[14];
    case 28:
    case 29: return packed_ir_of_words(r.data);
    case 31: return gte_leading_bits(r.data[30]);
    default: return r.data[i];
  }
}

uint32_t gte_regs_read_ctrl(GteRegs r, uint32_t i) {
  if (i >= 32) return 0;
  if (ctrl_is_sext(i)) return sext16(r.ctrl[i]);
  return r.ctrl[i];
}

void gte_regs_write_data(GteRegs r, uint32_t i, uint32_t v) {
  if (i >= 32) return;
  canonicalize_words(r.data, r.ctrl);
  gte_regs_write_data_settled(r, i, v);
}

void gte_regs_write_data_settled(GteRegs r, uint32_t i, uint32_t v) {
  if (i >= 32) return;
  if (gte_data_is_own_word(i)) {
    gte_regs_write_own_word(r, i, v);
    return;
  }
  gte_nclip_clear_zero_decision();
  uint32_t* d = r.data;
  switch (i) {
    case 9: case 10: case 11:
      d[i] = sext16(v);
      d[28] = d[29] = packed_ir_of_words(d);
      break;
    case 12: case 13: case 14:
      gte_regs_write_sxy(r, i, v);
      if (!s_replay_active) pgxp_gte_reg_written(i, v);
      break;
    case 15:
      d[12] = d[13];
      d[13] = d[14];
      d[14] = d[15] = v;
      if (!s_replay_active) pgxp_gte_reg_written(i, v);
      break;
    case 28:
      d[9] = (v & 0x1F) << 7;
      d[10] = (v << 2) & 0xF80;
      d[11] = (v >> 3) & 0xF80;
      d[28] = d[29] = v & 0x7FFF;
      break;
    case 29:
      // ORGB is read-only.
      d[28] = d[29] = packed_ir_of_words(d);
      break;
    case 30:
      d[30] = v;
      d[31] = gte_leading_bits(v);
      break;
    case 31:
      d[31] = gte_leading_bits(d[30]);
      break;
  }
}

void gte_regs_write_ctrl(GteRegs r, uint32_t i, uint32_t v) {
  if (i >= 32) return;
  canonicalize_words(r.data, r.ctrl);
  gte_regs_write_ctrl_settled(r, i, v);
}

void gte_regs_write_ctrl_settled(GteRegs r, uint32_t i, uint32_t v) {
  if (i >= 32) return;
  gte_nclip_clear_zero_decision();
  if (ctrl_is_sext(i)) r.ctrl[i] = sext16(v);
  else if (i == 31) r.ctrl[31] = canonical_flag(v);
  else r.ctrl[i] = v;
}

void gte_regs_canonicalize(GteRegs r) {
  canonicalize_words(r.data, r.ctrl);
  pgxp_invalidate_all();
  gte_geometry_correction_advance();
}

int gte_replay_side_effects_begin() {
  if (s_replay_active) return 0;
  s_replay_active = 1;
  pgxp_suppress_begin();
  return 1;
}

void gte_replay_side_effects_end() {
  if (!s_replay_active) return;
  pgxp_suppress_end();
  s_replay_active = 0;
}

int gte_replay_side_effects_active() { return s_replay_active; }

uint64_t gte_get_exec_count() { return 0; }

// ---------------------------------------------------------------------------
// Dispatch

namespace {

// The file's 16-bit halves and derived words in canonical form, unless
// Settled (the file is so already). FLAG gets its form from the command.
template <bool Settled>
inline void settle_for_command(uint32_t* d, uint32_t* c) {
  if constexpr (!Settled) {
    canonicalize_data_words(d);
    canonicalize_ctrl_halves(c);
  }
}

// NCLIP, AVSZ3 and AVSZ4 read and write a few registers only: they work on
// those, and the rest of the file is brought into the canonical form that a
// whole unpack and pack would leave.
template <bool Settled>
void execute_small(GteRegs regs, uint32_t op, uint32_t cmd) {
  uint32_t* d = regs.data;
  uint32_t* c = regs.ctrl;
  settle_for_command<Settled>(d, c);
  gte_nclip_clear_zero_decision();
  // Each command's copy holds only what it reads. MAC0 and FLAG are not
  // read: each of the three sets them before use. OTZ (word 7) is already
  // canonical after the settle, and NCLIP leaves it.
  auto store = [&](const GTEState& s) {
    pgxp_gte_op_end(op);
    d[24] = static_cast<uint32_t>(s.MAC0);
    c[31] = canonical_flag(s.FLAG);
  };
  GTEState s;
  s.SZ1 = static_cast<uint16_t>(d[17]);
  s.SZ2 = static_cast<uint16_t>(d[18]);
  s.SZ3 = static_cast<uint16_t>(d[19]);
  if (op == 0x06) {
    s.SXY0 = d[12];
    s.SXY1 = d[13];
    s.SXY2 = d[14];
    s.H = static_cast<uint16_t>(c[26]);
    GTE::gte_nclip(s, cmd);
    store(s);
    return;
  }
  if (op == 0x2D) {
    s.ZSF3 = lo16(c[29]);
    GTE::gte_avsz3(s, cmd);
  } else {
    s.SZ0 = static_cast<uint16_t>(d[16]);
    s.ZSF4 = lo16(c[30]);
    GTE::gte_avsz4(s, cmd);
  }
  store(s);
  d[7] = s.OTZ;
}

// The lighting and colour commands (NCS, NCT, NCCS, NCCT, NCDS, NCDT, CC,
// CDP) read the vertices, RGBC, IR0-IR3, RGB1 and RGB2 (each pushes a
// colour at least once), the light and colour matrices and the background
// and far colours; they write MAC1-MAC3 before reading them, IR1-IR3, the
// colour FIFO and FLAG. They work on those, and the rest of the file is
// brought into the canonical form that a whole unpack and pack would leave.
bool is_lighting(uint32_t op) {
  return op == 0x13 || op == 0x16 || op == 0x1B || op == 0x3F || op == 0x1E || op == 0x20 || op == 0x1C ||
         op == 0x14;
}

// Out of line, so the dispatch below stays a jump table of tail calls.
template <bool Settled, uint32_t Op>
__attribute__((noinline)) void execute_lighting_op(GteRegs regs, uint32_t cmd) {
  uint32_t* d = regs.data;
  uint32_t* c = regs.ctrl;
  settle_for_command<Settled>(d, c);
  GTEState s;
  // Only the vertices the command reads.
  constexpr int kVertices =
      (Op == 0x1C || Op == 0x14) ? 0 : (Op == 0x20 || Op == 0x3F || Op == 0x16) ? 3 : 1;
  unpack_vertices_colour(s, d, kVertices);
  s.RGB1 = d[21];
  s.RGB2 = d[22];
  unpack_lighting(s, c);
  gte_nclip_clear_zero_decision();
  lighting_command<Op>(s, cmd);
  pgxp_gte_op_end(Op);
  pack_colour_results(s, d);
  c[31] = canonical_flag(s.FLAG);
}

template <bool Settled>
void execute_lighting(GteRegs regs, uint32_t op, uint32_t cmd) {
  switch (op) {
    case 0x13: execute_lighting_op<Settled, 0x13>(regs, cmd); break;
    case 0x14: execute_lighting_op<Settled, 0x14>(regs, cmd); break;
    case 0x16: execute_lighting_op<Settled, 0x16>(regs, cmd); break;
    case 0x1B: execute_lighting_op<Settled, 0x1B>(regs, cmd); break;
    case 0x1C: execute_lighting_op<Settled, 0x1C>(regs, cmd); break;
    case 0x1E: execute_lighting_op<Settled, 0x1E>(regs, cmd); break;
    case 0x20: execute_lighting_op<Settled, 0x20>(regs, cmd); break;
    default: execute_lighting_op<Settled, 0x3F>(regs, cmd); break;
  }
}

// The projected vertices' sources, after RTPS or RTPT.
void note_fg_sources(const GTEState& s, uint32_t op, const GteCaller& caller) {
  if (s_replay_active || !gte_fg_source_enabled()) return;
  const uint32_t site = caller.ra & 0x1FFFFFFFu;
  const uint32_t h = gte_effective_h(s.H);
  if (op == 0x30) {
    gte_fg_source_note(s.SXY0, site, s.VX0, s.VY0, s.VZ0, s.RT, s.TRX, s.TRY, s.TRZ, h);
    gte_fg_source_note(s.SXY1, site, s.VX1, s.VY1, s.VZ1, s.RT, s.TRX, s.TRY, s.TRZ, h);
    gte_fg_source_note(s.SXY2, site, s.VX2, s.VY2, s.VZ2, s.RT, s.TRX, s.TRY, s.TRZ, h);
  } else {
    gte_fg_source_note(s.SXY2, site, s.VX0, s.VY0, s.VZ0, s.RT, s.TRX, s.TRY, s.TRZ, h);
  }
}

// RTPS and RTPT while no projection hook may rewrite the camera. They read
// the vertices, the screen and depth FIFOs, the rotation and translation, the
// screen offset, H and the depth-cue factors; they write IR0-IR3, the FIFOs,
// MAC0-MAC3 and FLAG. They work on those, and the rest of the file is
// brought into the canonical form that a whole unpack and pack would leave.
template <bool Settled>
void execute_rtp(GteRegs regs, uint32_t op, uint32_t cmd, const GteCaller& caller) {
  uint32_t* d = regs.data;
  uint32_t* c = regs.ctrl;
  settle_for_command<Settled>(d, c);
  GTEState s;
  unpack_vertices_colour(s, d);
  unpack_fifos(s, d);
  unpack_rotation(s, c);
  unpack_screen(s, c);
  if (!s_replay_active) psx_ws_note_gte_project(op == 0x01 ? 1 : 3);
  gte_nclip_clear_zero_decision();
  if (op == 0x01) GTE::gte_rtps(s, cmd);
  else GTE::gte_rtpt(s, cmd);
  pgxp_gte_op_end(op);
  note_fg_sources(s, op, caller);
  pack_colour_results(s, d);
  pack_fifos(s, d);
  d[24] = static_cast<uint32_t>(s.MAC0);
  c[31] = canonical_flag(s.FLAG);
}

// The other commands on a whole working copy.
void execute_whole(GteRegs regs, uint32_t op, uint32_t cmd, const GteCaller& caller) {
  const bool rtp = op == 0x01 || op == 0x30;

  uint32_t saved[8];
  int hooked = 0;
  if (rtp && g_psx_projection_command) {
    std::memcpy(saved, regs.ctrl, sizeof(saved));
    hooked = g_psx_projection_command(caller.cpu, cmd);
  }

  GTEState s;
  GTE::unpack(s, regs.data, regs.ctrl);
  if (rtp && !s_replay_active) psx_ws_note_gte_project(op == 0x01 ? 1 : 3);
  gte_nclip_clear_zero_decision();

  // The colour commands went their own way above.
  switch (op) {
    case 0x01: GTE::gte_rtps(s, cmd); break;
    case 0x06: GTE::gte_nclip(s, cmd); break;
    case 0x0C: GTE::gte_op(s, cmd); break;
    case 0x10: GTE::gte_dpcs(s, cmd); break;
    case 0x11: GTE::gte_intpl(s, cmd); break;
    case 0x12: GTE::gte_mvmva(s, cmd); break;
    case 0x28: GTE::gte_sqr(s, cmd); break;
    case 0x29: GTE::gte_dpcl(s, cmd); break;
    case 0x2A: GTE::gte_dpct(s, cmd); break;
    case 0x2D: GTE::gte_avsz3(s, cmd); break;
    case 0x2E: GTE::gte_avsz4(s, cmd); break;
    case 0x30: GTE::gte_rtpt(s, cmd); break;
    case 0x3D: GTE::gte_gpf(s, cmd); break;
    case 0x3E: GTE::gte_gpl(s, cmd); break;
    default: {
      // The console has no such command; the run cannot continue.
      char msg[96];
      if (caller.pc)
        std::snprintf(msg, sizeof(msg), "GTE: unknown command 0x%07X at pc 0x%08X", cmd & 0x1FFFFFFu,
                      caller.pc);
      else
        std::snprintf(msg, sizeof(msg), "GTE: unknown command 0x%07X", cmd & 0x1FFFFFFu);
      base_logf("kestrix: %s\n", msg);
      psx_fatal_halt(msg);
    }
  }

  pgxp_gte_op_end(op);
  if (rtp) note_fg_sources(s, op, caller);

  // No command changes a control register but FLAG: the others need only
  // their canonical form.
  Kestrix::pack_data(s, regs.data);
  canonicalize_ctrl_halves(regs.ctrl);
  regs.ctrl[31] = canonical_flag(s.FLAG);
  if (hooked) std::memcpy(regs.ctrl, saved, sizeof(saved));
}

template <bool Settled>
void execute(GteRegs regs, uint32_t cmd, const GteCaller& caller) {
  const uint32_t op = cmd & 0x3F;
  if (op == 0x06 || op == 0x2D || op == 0x2E) {
    execute_small<Settled>(regs, op, cmd);
    return;
  }
  if (is_lighting(op)) {
    execute_lighting<Settled>(regs, op, cmd);
    return;
  }
  if ((op == 0x01 || op == 0x30) && !g_psx_projection_command) {
    execute_rtp<Settled>(regs, op, cmd, caller);
    return;
  }
  execute_whole(regs, op, cmd, caller);
}

}  // namespace

void gte_regs_execute(GteRegs regs, uint32_t cmd, const GteCaller& caller) { execute<false>(regs, cmd, caller); }

void gte_regs_execute_settled(GteRegs regs, uint32_t cmd, const GteCaller& caller) {
  execute<true>(regs, cmd, caller);
}
