// MDEC decoder: commands arrive through the data port or DMA channel 0, a
// decode runs whole when its last parameter arrives, and the pixels wait in
// the output buffer until the guest drains them.
#include "devices/mdec.h"
#include "devices/mdec_internal.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/log.h"
#include "core/pst_walk.h"
#include "exec/abi/cpu_state.h"

namespace {

constexpr int64_t kNever = -1000;
constexpr uint32_t kParamsInitial = 256;
constexpr uint32_t kOutputInitial = 4096;

struct MdecState {
    uint32_t command, expected_halfwords, input_count;
    uint16_t* params;
    uint32_t params_cap;
    uint8_t* out;
    uint32_t output_size, output_pos, out_cap;
    uint8_t luma[64], chroma[64];
    int16_t scale[64];
    // Every scale entry lies in -4096..4095, as a table loaded by command
    // does (its halfwords shifted right by 3); a snapshot may bring others.
    uint8_t scale_narrow = 1;
    uint8_t output_bit15, output_signed, output_depth, current_block;
    uint8_t busy, input_full, enable_dma_in, enable_dma_out;
    uint32_t last_status;
    uint32_t decode_macroblocks, decode_blocks, decode_stop_reason, decode_input_pos, decode_input_end;
    uint32_t dma_in_words, dma_out_words, dma_read_underflows;
};

MdecState s;
uint32_t s_decode_count = 0;
int64_t s_last_color_cycle = kNever;
uint32_t s_alloc_drops = 0;

// Standard zig-zag order: coefficient k's row-major place.
constexpr uint8_t kZigzag[64] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63,
};

// At quantisation scale 0 the console takes every coefficient, the DC too,
// times 2 and stores them in row order, without the zig-zag.
constexpr std::array<uint8_t, 64> kLinear = [] {
    std::array<uint8_t, 64> t{};
    for (int k = 0; k < 64; ++k) t[size_t(k)] = uint8_t(k);
    return t;
}();

void note_alloc_drop(const char* what) {
    if (s_alloc_drops++ == 0) base_logf("[mdec] out of memory: %s dropped", what);
}

// Grows a buffer from initial, doubling, to hold need elements.
template <typename T>
bool grow(T** buf, uint32_t* cap, uint64_t need, uint32_t initial) {
    if (need <= *cap && *buf) return true;
    uint64_t c = *cap ? *cap : initial;
    while (c < need) c *= 2;
    if (c > 0xFFFFFFFFu) return false;
    void* p = std::realloc(*buf, size_t(c) * sizeof(T));
    if (!p) return false;
    *buf = static_cast<T*>(p);
    *cap = uint32_t(c);
    return true;
}

inline bool output_pending() { return s.output_pos < s.output_size; }
inline bool params_missing() { return s.busy && s.input_count < s.expected_halfwords; }
inline bool accepting_input() { return !output_pending() && (!s.busy || s.input_count < s.expected_halfwords); }

int64_t now_cycle() { return int64_t(psx_get_cycle_count()); }

uint32_t status_value() {
    uint32_t v = params_missing() ? ((((s.expected_halfwords - s.input_count + 1) >> 1) - 1) & 0xFFFFu) : 0xFFFFu;
    v |= uint32_t(s.current_block & 7u) << 16;
    v |= uint32_t(s.output_bit15 & 1u) << 23;
    v |= uint32_t(s.output_signed & 1u) << 24;
    v |= uint32_t(s.output_depth & 3u) << 25;
    const bool pending = output_pending();
    const bool accepting = accepting_input();
    if (s.enable_dma_out && pending) v |= 1u << 27;
    if (s.enable_dma_in && accepting) v |= 1u << 28;
    if (s.busy || (pending && s.output_size - s.output_pos > 128u)) v |= 1u << 29;
    if (!accepting) v |= 1u << 30;
    if (!pending) v |= 1u << 31;
    return v;
}

void reset_fields() {
    MdecState keep = s;
    s = MdecState{};
    std::memcpy(s.luma, keep.luma, sizeof s.luma);
    std::memcpy(s.chroma, keep.chroma, sizeof s.chroma);
    std::memcpy(s.scale, keep.scale, sizeof s.scale);
    s.scale_narrow = keep.scale_narrow;
    s.params = keep.params;
    s.params_cap = keep.params_cap;
    s.out = keep.out;
    s.out_cap = keep.out_cap;
    s.output_depth = 3;
    s.current_block = 4;
}

inline int32_t sext10(uint32_t h) { return int32_t(h << 22) >> 22; }
inline int32_t sext9_clamp(int32_t v) {
    v = int32_t(uint32_t(v) << 23) >> 23;
    return v < -128 ? -128 : (v > 127 ? 127 : v);
}
inline int32_t clamp_coef(int32_t c) { return c < -0x4000 ? -0x4000 : (c > 0x3FFF ? 0x3FFF : c); }
inline int32_t round_term(int32_t v) { return v < 0 ? 8 : (v > 0 ? -8 : 0); }

// A row of zeros transforms to zeros.
inline bool row_is_zero(const int16_t* c, int u) {
    for (int col = 0; col < 8; ++col)
        if (c[u * 8 + col] != 0) return false;
    return true;
}

// The IDCT in 64-bit sums, for a scale table with entries outside the
// narrow range.
void idct_wide(const int16_t* c, int8_t* px) {
    const int16_t* m = s.scale;
    int64_t t[64] = {};
    for (int u = 0; u < 8; ++u) {
        if (row_is_zero(c, u)) continue;
        for (int x = 0; x < 8; ++x) {
            const int64_t f = m[x * 8 + u];  // a loaded scale table may hold any 16-bit value
            for (int col = 0; col < 8; ++col) t[x * 8 + col] += f * c[u * 8 + col];
        }
    }
    for (int i = 0; i < 64; ++i) t[i] = int16_t(t[i] >> 15);
    for (int r = 0; r < 8; ++r) {
        for (int x = 0; x < 8; ++x) {
            const int16_t* mm = m + x * 8;
            int64_t sum = 0;
            for (int u = 0; u < 8; ++u) sum += t[r * 8 + u] * mm[u];
            px[r * 8 + x] = int8_t(sext9_clamp(int32_t((sum + 0x4000) >> 15)));
        }
    }
}

bool scale_is_narrow(const int16_t* m) {
    for (int i = 0; i < 64; ++i)
        if (m[i] < -4096 || m[i] > 4095) return false;
    return true;
}

// With a narrow table every product of a coefficient (at most 2^14) and an
// entry fits 2^26 and a sum of eight 2^29, so 32-bit sums give the 64-bit
// results exactly; the first pass's values then fit 16 bits untruncated.
#if defined(__SSE2__)
inline __m128i load8(const int16_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

// Eight sums out[j] = sum over i of a_i[j] * b[i], two i at a time: a[p]
// holds the pairs (a_2p[j], a_2p+1[j]) for j 0-3 ([p][0]) and 4-7 ([p][1]);
// b's 32-bit word p is the pair (b[2p], b[2p+1]). Pairs from N on are zero.
template <int N>
inline void pair_sums(const __m128i (*a)[2], __m128i b, __m128i* lo, __m128i* hi) {
    __m128i l = _mm_setzero_si128(), h = _mm_setzero_si128();
    auto add = [&](int p, __m128i bp) {
        l = _mm_add_epi32(l, _mm_madd_epi16(a[p][0], bp));
        h = _mm_add_epi32(h, _mm_madd_epi16(a[p][1], bp));
    };
    add(0, _mm_shuffle_epi32(b, 0x00));
    if (N > 1) add(1, _mm_shuffle_epi32(b, 0x55));
    if (N > 2) add(2, _mm_shuffle_epi32(b, 0xAA));
    if (N > 3) add(3, _mm_shuffle_epi32(b, 0xFF));
    *lo = l;
    *hi = h;
}

// First pass: t row x = sum over u of m[x][u] * coefficient row u, over the
// coefficient rows below 2 * N. The console truncates this pass.
template <int N>
void rows_pass(const __m128i (*crow)[2], const int16_t* m, __m128i* t) {
    for (int x = 0; x < 8; ++x) {
        __m128i lo, hi;
        pair_sums<N>(crow, load8(m + x * 8), &lo, &hi);
        t[x] = _mm_packs_epi32(_mm_srai_epi32(lo, 15), _mm_srai_epi32(hi, 15));
    }
}

// Second pass: pixel row r = sum over columns of t[r][col] * m[x][col], over
// the columns below 2 * N; rounded, 9 bits signed kept, clamped to 8 (the
// saturating packs clamp).
template <int N>
void pixels_pass(const __m128i (*mcol)[2], const __m128i* t, int8_t* px) {
    const __m128i round = _mm_set1_epi32(0x4000);
    for (int r = 0; r < 8; ++r) {
        __m128i lo, hi;
        pair_sums<N>(mcol, t[r], &lo, &hi);
        lo = _mm_srai_epi32(_mm_add_epi32(lo, round), 15);
        hi = _mm_srai_epi32(_mm_add_epi32(hi, round), 15);
        lo = _mm_srai_epi32(_mm_slli_epi32(lo, 23), 23);
        hi = _mm_srai_epi32(_mm_slli_epi32(hi, 23), 23);
        const __m128i w = _mm_packs_epi32(lo, hi);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(px + r * 8), _mm_packs_epi16(w, w));
    }
}

// How many pairs of a 4-bit mask of nonzero pairs are needed (the highest
// nonzero one and those below).
inline int pairs_needed(int nonzero) { return nonzero >= 8 ? 4 : nonzero >= 4 ? 3 : nonzero >= 2 ? 2 : 1; }

void idct(const int16_t* c, int8_t* px) {
    const int16_t* m = s.scale;
    if (!s.scale_narrow) {
        idct_wide(c, px);
        return;
    }
    // Coefficient rows interleaved in pairs, and which pairs of rows and of
    // columns hold anything.
    __m128i crow[4][2];
    __m128i any = _mm_setzero_si128();
    int rows = 0;
    for (int p = 0; p < 4; ++p) {
        const __m128i r0 = load8(c + p * 16), r1 = load8(c + p * 16 + 8);
        crow[p][0] = _mm_unpacklo_epi16(r0, r1);
        crow[p][1] = _mm_unpackhi_epi16(r0, r1);
        const __m128i both = _mm_or_si128(r0, r1);
        any = _mm_or_si128(any, both);
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(both, _mm_setzero_si128())) != 0xFFFF) rows |= 1 << p;
    }
    if (rows == 0) {
        // Every sum is 0, and so is every pixel.
        std::memset(px, 0, 64);
        return;
    }
    const int cols = ~_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(any, _mm_setzero_si128()))) & 0xF;
    __m128i t[8];
    switch (pairs_needed(rows)) {
        case 1: rows_pass<1>(crow, m, t); break;
        case 2: rows_pass<2>(crow, m, t); break;
        case 3: rows_pass<3>(crow, m, t); break;
        default: rows_pass<4>(crow, m, t); break;
    }
    // The table's rows x as 32-bit pairs of columns, gathered by pair: a
    // transpose of two 4 x 4 blocks of words.
    __m128i mcol[4][2];
    for (int h = 0; h < 2; ++h) {
        const __m128i m0 = load8(m + h * 32), m1 = load8(m + h * 32 + 8);
        const __m128i m2 = load8(m + h * 32 + 16), m3 = load8(m + h * 32 + 24);
        const __m128i a = _mm_unpacklo_epi32(m0, m1), b = _mm_unpacklo_epi32(m2, m3);
        const __m128i e = _mm_unpackhi_epi32(m0, m1), f = _mm_unpackhi_epi32(m2, m3);
        mcol[0][h] = _mm_unpacklo_epi64(a, b);
        mcol[1][h] = _mm_unpackhi_epi64(a, b);
        mcol[2][h] = _mm_unpacklo_epi64(e, f);
        mcol[3][h] = _mm_unpackhi_epi64(e, f);
    }
    // A column of coefficients that is all zero leaves the same column of t so.
    switch (pairs_needed(cols)) {
        case 1: pixels_pass<1>(mcol, t, px); break;
        case 2: pixels_pass<2>(mcol, t, px); break;
        case 3: pixels_pass<3>(mcol, t, px); break;
        default: pixels_pass<4>(mcol, t, px); break;
    }
}
#else
void idct(const int16_t* c, int8_t* px) {
    const int16_t* m = s.scale;
    if (!s.scale_narrow) {
        idct_wide(c, px);
        return;
    }
    int32_t t[64] = {};
    for (int u = 0; u < 8; ++u) {
        if (row_is_zero(c, u)) continue;
        for (int x = 0; x < 8; ++x)
            for (int col = 0; col < 8; ++col) t[x * 8 + col] += int32_t(m[x * 8 + u]) * c[u * 8 + col];
    }
    for (int i = 0; i < 64; ++i) t[i] = int16_t(t[i] >> 15);
    for (int r = 0; r < 8; ++r)
        for (int x = 0; x < 8; ++x) {
            int32_t sum = 0;
            for (int u = 0; u < 8; ++u) sum += t[r * 8 + u] * m[x * 8 + u];
            px[r * 8 + x] = int8_t(sext9_clamp((sum + 0x4000) >> 15));
        }
}
#endif

}  // namespace

// Decodes one block from the halfwords at *pos; false when it cannot start.
bool mdec_decode_block(const uint16_t* in, uint32_t* pos, uint32_t end, const uint8_t* q, int8_t* px) {
    uint32_t p = *pos;
    while (p < end && in[p] == 0xFE00u) ++p;
    if (p >= end) {
        *pos = end;
        return false;
    }
    int16_t coef[64] = {};
    const uint32_t dc = in[p++];
    const int32_t scale = int32_t(dc >> 10);
    const uint8_t* order = scale == 0 ? kLinear.data() : kZigzag;
    int32_t v = sext10(dc);
    int32_t c = q[0] == 0 || scale == 0 ? 32 * v : 16 * v * q[0] + round_term(v);
    coef[0] = int16_t(clamp_coef(c));
    ++s.decode_blocks;
    uint32_t k = 0;
    while (p < end) {
        const uint32_t h = in[p++];
        if (h == 0xFE00u) break;
        k += (h >> 10) + 1;
        if (k > 63) break;
        v = sext10(h);
        const int32_t f = int32_t(q[k]) * scale;
        // A positive product rounds its eighth half up; a negative one floors.
        c = f == 0 ? 32 * v : 16 * ((v * f + (v > 0 ? 4 : 0)) >> 3) + round_term(v);
        coef[order[k]] = int16_t(clamp_coef(c));
        if (k == 63) break;
    }
    *pos = p;
    idct(coef, px);
    return true;
}

uint8_t mdec_component(int32_t y, int32_t d) { return uint8_t(sext9_clamp(y + d) + 128); }

uint32_t mdec_five(uint8_t v) {
    const uint32_t f = ((v & 0xFCu) + 4u) >> 3;
    return f > 31 ? 31u : f;
}

uint32_t mdec_mono_bytes(const int8_t* px, uint32_t depth, bool is_signed, uint8_t* buf) {
    if ((depth & 3u) == 1) {
        const uint8_t x = is_signed ? 0 : 0x80;
        for (int i = 0; i < 64; ++i) buf[i] = uint8_t(px[i]) ^ x;
        return 64;
    }
    auto nib = [](int8_t v) {
        const int32_t n = (int32_t(v) + 136) >> 4;
        return uint8_t(n > 15 ? 15 : n);
    };
    const uint8_t x = is_signed ? 0x88 : 0;
    for (int i = 0; i < 32; ++i) buf[i] = uint8_t(nib(px[2 * i]) | nib(px[2 * i + 1]) << 4) ^ x;
    return 32;
}

#if defined(__SSE2__)
namespace {

// Colour differences of a chroma row (8 samples) in 16-bit lanes; each lies
// in -256..255.
struct ChromaRow {
    __m128i r, g, b;
};

inline __m128i widen8(const int8_t* p) {
    const __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
    return _mm_srai_epi16(_mm_unpacklo_epi8(_mm_setzero_si128(), v), 8);
}

// (a * k.lo + b * k.hi + 128) >> 8 per lane, in 32-bit sums.
inline __m128i scaled_pair(__m128i a, __m128i b, int16_t k_lo, int16_t k_hi) {
    const __m128i k = _mm_set1_epi32(int32_t(uint32_t(uint16_t(k_hi)) << 16 | uint16_t(k_lo)));
    const __m128i round = _mm_set1_epi32(128);
    const __m128i lo = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(a, b), k), round), 8);
    const __m128i hi = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(a, b), k), round), 8);
    return _mm_packs_epi32(lo, hi);
}

inline ChromaRow chroma_row(const int8_t* cr, const int8_t* cb) {
    const __m128i vr = widen8(cr), vb = widen8(cb);
    const __m128i zero = _mm_setzero_si128();
    // -88 * Cb fits 16 bits, so its low five bits clear there as in 32.
    const __m128i gb = _mm_and_si128(_mm_mullo_epi16(vb, _mm_set1_epi16(-88)), _mm_set1_epi16(int16_t(0xFFE0)));
    return ChromaRow{scaled_pair(vr, zero, 359, 0), scaled_pair(gb, vr, 1, -183), scaled_pair(vb, zero, 454, 0)};
}

// Y plus a colour difference, 9-bit wrap and clamp to -128..127.
inline __m128i component16(__m128i y, __m128i d) {
    const __m128i v = _mm_srai_epi16(_mm_slli_epi16(_mm_add_epi16(y, d), 7), 7);
    return _mm_min_epi16(_mm_max_epi16(v, _mm_set1_epi16(-128)), _mm_set1_epi16(127));
}

// A clamped component as the 5 bits of its unsigned value.
inline __m128i five16(__m128i c) {
    const __m128i u = _mm_add_epi16(c, _mm_set1_epi16(128));
    const __m128i f = _mm_srli_epi16(_mm_add_epi16(_mm_and_si128(u, _mm_set1_epi16(0xFC)), _mm_set1_epi16(4)), 3);
    return _mm_min_epi16(f, _mm_set1_epi16(31));
}

}  // namespace

uint32_t mdec_colour_macroblock(const int8_t blk[6][64], uint32_t depth, bool is_signed, bool bit15, uint8_t* out) {
    const bool depth24 = (depth & 3u) == 2;
    const __m128i bx = _mm_set1_epi8(int8_t(is_signed ? 0 : 0x80));  // the +128, cancelled when signed
    const __m128i hx = _mm_set1_epi16(int16_t((is_signed ? 0x4210u : 0u) | (bit15 ? 0x8000u : 0u)));
    ChromaRow c{};
    for (int i = 0; i < 16; ++i) {
        // Luma blocks 2-3 hold the top half, 4-5 the bottom; left then right.
        const int8_t* yl = blk[2 + (i >= 8 ? 2 : 0)] + (i & 7) * 8;
        if ((i & 1) == 0) c = chroma_row(blk[0] + (i >> 1) * 8, blk[1] + (i >> 1) * 8);
        const __m128i y[2] = {widen8(yl), widen8(yl + 64)};
        // Each colour difference serves two pixels side by side.
        const __m128i dr[2] = {_mm_unpacklo_epi16(c.r, c.r), _mm_unpackhi_epi16(c.r, c.r)};
        const __m128i dg[2] = {_mm_unpacklo_epi16(c.g, c.g), _mm_unpackhi_epi16(c.g, c.g)};
        const __m128i db[2] = {_mm_unpacklo_epi16(c.b, c.b), _mm_unpackhi_epi16(c.b, c.b)};
        if (depth24) {
            alignas(16) uint8_t rgb[3][16];
            const __m128i* d[3] = {dr, dg, db};
            for (int k = 0; k < 3; ++k) {
                const __m128i v = _mm_packs_epi16(component16(y[0], d[k][0]), component16(y[1], d[k][1]));
                _mm_store_si128(reinterpret_cast<__m128i*>(rgb[k]), _mm_xor_si128(v, bx));
            }
            uint8_t* o = out + i * 48;
            for (int j = 0; j < 16; ++j) {
                o[j * 3] = rgb[0][j];
                o[j * 3 + 1] = rgb[1][j];
                o[j * 3 + 2] = rgb[2][j];
            }
        } else {
            for (int h = 0; h < 2; ++h) {
                const __m128i r5 = five16(component16(y[h], dr[h]));
                const __m128i g5 = five16(component16(y[h], dg[h]));
                const __m128i b5 = five16(component16(y[h], db[h]));
                const __m128i v = _mm_or_si128(_mm_or_si128(r5, _mm_slli_epi16(g5, 5)), _mm_slli_epi16(b5, 10));
                // x86 is little-endian: the halfwords are the output bytes.
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i * 32 + h * 16), _mm_xor_si128(v, hx));
            }
        }
    }
    return depth24 ? 768u : 512u;
}
#else
namespace {

// One row of 16 pixels from row-sized arrays, so the loop over them is
// straight-line per pixel.
template <bool Depth24>
void convert_row(const int32_t* y, const int32_t* d_r, const int32_t* d_g, const int32_t* d_b, uint8_t sx,
                 uint16_t hx, uint8_t* out) {
    uint8_t r[16], g[16], b[16];
    for (int j = 0; j < 16; ++j) {
        r[j] = mdec_component(y[j], d_r[j]);
        g[j] = mdec_component(y[j], d_g[j]);
        b[j] = mdec_component(y[j], d_b[j]);
    }
    for (int j = 0; j < 16; ++j) {
        if constexpr (Depth24) {
            out[j * 3] = r[j] ^ sx;
            out[j * 3 + 1] = g[j] ^ sx;
            out[j * 3 + 2] = b[j] ^ sx;
        } else {
            const uint16_t h = uint16_t((mdec_five(r[j]) | mdec_five(g[j]) << 5 | mdec_five(b[j]) << 10) ^ hx);
            out[j * 2] = uint8_t(h);
            out[j * 2 + 1] = uint8_t(h >> 8);
        }
    }
}

}  // namespace

uint32_t mdec_colour_macroblock(const int8_t blk[6][64], uint32_t depth, bool is_signed, bool bit15, uint8_t* out) {
    const int8_t* cr = blk[0];
    const int8_t* cb = blk[1];
    // Colour differences once per chroma sample, shared by four pixels.
    int32_t d_r[64], d_g[64], d_b[64];
    for (int k = 0; k < 64; ++k) {
        const int32_t vr = cr[k], vb = cb[k];
        d_r[k] = (359 * vr + 128) >> 8;
        d_g[k] = (int32_t(uint32_t(-88 * vb) & ~31u) + (-183 * vr) + 128) >> 8;
        d_b[k] = (454 * vb + 128) >> 8;
    }
    const bool depth24 = (depth & 3u) == 2;
    const uint8_t sx = is_signed ? 0x80 : 0;
    const uint16_t hx = uint16_t((is_signed ? 0x4210u : 0u) | (bit15 ? 0x8000u : 0u));
    for (int i = 0; i < 16; ++i) {
        // Luma blocks 2-3 hold the top half, 4-5 the bottom; left then right.
        const int8_t* yl = blk[2 + (i >= 8 ? 2 : 0)] + (i & 7) * 8;
        int32_t y[16], rr[16], gg[16], bb[16];
        for (int j = 0; j < 8; ++j) {
            y[j] = yl[j];
            y[j + 8] = yl[64 + j];
        }
        const int k0 = (i >> 1) * 8;
        for (int j = 0; j < 16; ++j) {
            rr[j] = d_r[k0 + (j >> 1)];
            gg[j] = d_g[k0 + (j >> 1)];
            bb[j] = d_b[k0 + (j >> 1)];
        }
        if (depth24)
            convert_row<true>(y, rr, gg, bb, sx, hx, out + i * 48);
        else
            convert_row<false>(y, rr, gg, bb, sx, hx, out + i * 32);
    }
    return depth24 ? 768u : 512u;
}
#endif

MdecShared mdec_shared_tables() { return MdecShared{s.luma, s.chroma, s.scale, &s.scale_narrow}; }

namespace {

bool decode_rle_block(const uint8_t* q, uint32_t* pos, uint32_t end, int8_t* px) {
    return mdec_decode_block(s.params, pos, end, q, px);
}

bool append_output(const uint8_t* bytes, uint32_t n) {
    if (!grow(&s.out, &s.out_cap, uint64_t(s.output_size) + n, kOutputInitial)) {
        note_alloc_drop("decoded output");
        return false;
    }
    std::memcpy(s.out + s.output_size, bytes, n);
    s.output_size += n;
    return true;
}

void convert_macroblock(const int8_t blk[6][64]) {
    uint8_t buf[768];
    append_output(buf, mdec_colour_macroblock(blk, s.output_depth, s.output_signed, s.output_bit15, buf));
}

void output_mono(const int8_t* px) {
    uint8_t buf[64];
    append_output(buf, mdec_mono_bytes(px, s.output_depth, s.output_signed, buf));
}

void run_decode() {
    ++s_decode_count;
    s.output_size = 0;
    s.output_pos = 0;
    s.decode_macroblocks = s.decode_blocks = s.decode_stop_reason = 0;
    s.decode_input_pos = 0;
    s.dma_in_words = s.dma_out_words = s.dma_read_underflows = 0;
    const uint32_t end = s.input_count;
    s.decode_input_end = end;
    uint32_t pos = 0;
    if ((s.output_depth & 3u) >= 2) {
        int8_t blk[6][64];
        while (pos < end && !s.decode_stop_reason) {
            for (int b = 0; b < 6; ++b) {
                if (!decode_rle_block(b < 2 ? s.chroma : s.luma, &pos, end, blk[b])) {
                    s.decode_stop_reason = uint32_t(2 + b);
                    break;
                }
            }
            if (s.decode_stop_reason) break;
            convert_macroblock(blk);
            ++s.decode_macroblocks;
        }
        s_last_color_cycle = now_cycle();
    } else {
        int8_t px[64];
        while (pos < end) {
            if (!decode_rle_block(s.luma, &pos, end, px)) {
                s.decode_stop_reason = 4;
                break;
            }
            output_mono(px);
        }
    }
    if (!s.decode_stop_reason) s.decode_stop_reason = 1;
    s.decode_input_pos = pos;
}

void execute() {
    const uint32_t kind = s.command >> 29;
    if (kind == 1) {
        run_decode();
    } else if (kind == 2) {
        // Counts come from the command word or a loaded snapshot: bounded to
        // the tables' size.
        uint8_t bytes[128] = {};
        const uint32_t n = s.expected_halfwords < 64 ? s.expected_halfwords : 64;
        for (uint32_t i = 0; i < n; ++i) {
            bytes[2 * i] = uint8_t(s.params[i]);
            bytes[2 * i + 1] = uint8_t(s.params[i] >> 8);
        }
        std::memcpy(s.luma, bytes, 64);
        std::memcpy(s.chroma, (s.command & 1u) ? bytes + 64 : bytes, 64);
    } else if (kind == 3) {
        const uint32_t n = s.expected_halfwords < 64 ? s.expected_halfwords : 64;
        for (uint32_t j = 0; j < 64; ++j)
            s.scale[((j & 7u) << 3) | (j >> 3)] = j < n ? mdec_scale_entry(s.params[j]) : int16_t(0);
        s.scale_narrow = 1;
    }
    s.busy = 0;
    s.input_count = 0;
    s.expected_halfwords = 0;
}

void start_command(uint32_t word) {
    s.command = word;
    s.output_bit15 = (word >> 25) & 1u;
    s.output_signed = (word >> 26) & 1u;
    s.output_depth = (word >> 27) & 3u;
    s.current_block = 4;
    s.busy = 1;
    s.input_count = 0;
    uint32_t need = 0;
    switch (word >> 29) {
        case 1:
            // A decode discards output nobody read.
            s.output_size = s.output_pos = 0;
            need = 2 * (word & 0xFFFFu);
            break;
        case 2: need = (word & 1u) ? 64 : 32; break;
        case 3: need = 64; break;
        default:
            s.busy = 0;
            s.expected_halfwords = 0;
            return;
    }
    if (need == 0 || !grow(&s.params, &s.params_cap, need, kParamsInitial)) {
        if (need) note_alloc_drop("command");
        s.busy = 0;
        s.expected_halfwords = 0;
        return;
    }
    s.expected_halfwords = need;
}

void write_data(uint32_t word) {
    if (params_missing()) {
        s.params[s.input_count++] = uint16_t(word);
        if (s.input_count < s.expected_halfwords) s.params[s.input_count++] = uint16_t(word >> 16);
        if (s.input_count >= s.expected_halfwords) execute();
        return;
    }
    start_command(word);
}

void write_control(uint32_t v) {
    if (v & 0x80000000u) reset_fields();
    s.enable_dma_in = (v >> 30) & 1u;
    s.enable_dma_out = (v >> 29) & 1u;
}

}  // namespace

void mdec_init() {
    std::free(s.params);
    std::free(s.out);
    s = MdecState{};
    std::memset(s.luma, 1, sizeof s.luma);
    std::memset(s.chroma, 1, sizeof s.chroma);
    s.output_depth = 3;
    s.current_block = 4;
    s_last_color_cycle = kNever;
    mdec_source_init();
    if (mdec_source_active()) {
        // The reference decoder's tables start empty.
        std::memset(s.luma, 0, sizeof s.luma);
        std::memset(s.chroma, 0, sizeof s.chroma);
        std::memset(s.scale, 0, sizeof s.scale);
    }
}

void mdec_shutdown() {
    std::free(s.params);
    std::free(s.out);
    s.params = nullptr;
    s.out = nullptr;
    s.params_cap = s.out_cap = 0;
    s.output_size = s.output_pos = 0;
    s.busy = 0;
    s.input_count = s.expected_halfwords = 0;
}

uint32_t mdec_get_decode_count() { return s_decode_count; }

int64_t mdec_color_age_cycles() {
    if (s_last_color_cycle == kNever) return -1;
    const int64_t age = now_cycle() - s_last_color_cycle;
    return age < 0 ? -1 : age;
}

uint32_t mdec_alloc_drops() { return s_alloc_drops; }

void mdec_debug_get_state(MdecDebugState* o) {
    if (!o) return;
    *o = MdecDebugState{s.command,        s.expected_halfwords, s.input_count,      s.output_size,
                        s.output_pos,     s.output_depth,       s.output_signed,    s.output_bit15,
                        s.busy,           s.input_full,         s.enable_dma_in,    s.enable_dma_out,
                        s.last_status,    s.decode_macroblocks, s.decode_blocks,    s.decode_stop_reason,
                        s.decode_input_pos, s.decode_input_end, s.dma_in_words,     s.dma_out_words,
                        s.dma_read_underflows};
}

uint32_t mdec_debug_get_event_total() { return 0; }
uint32_t mdec_debug_copy_events(MdecDebugEvent*, uint64_t, uint64_t, uint32_t) { return 0; }
void mdec_debug_clear() {}

extern "C" {

uint32_t mdec_read(uint32_t addr) {
    if (mdec_source_active()) return (addr & 7u) == 0 ? mdec_source_data_read() : mdec_source_status();
    if ((addr & 7u) == 0) return mdec_dma_read_word();
    s.last_status = status_value();
    return s.last_status;
}

void mdec_write(uint32_t addr, uint32_t value) {
    if (mdec_source_active()) {
        if ((addr & 7u) == 0)
            mdec_source_data_write(value);
        else
            mdec_source_control_write(value);
        return;
    }
    if ((addr & 7u) == 0) write_data(value);
    else write_control(value);
}

int mdec_recently_active(uint32_t n) {
    if (s_last_color_cycle == kNever) return 0;
    const int64_t age = now_cycle() - s_last_color_cycle;
    return age >= 0 && age <= int64_t(n) * 338688 + 169344;
}

int mdec_dma_write_ready(void) { return mdec_source_active() ? mdec_source_in_ready() : accepting_input(); }
int mdec_dma_read_ready(void) { return mdec_source_active() ? mdec_source_out_ready() : output_pending(); }
void mdec_dma_write_word(uint32_t word) {
    if (mdec_source_active())
        mdec_source_dma_write_words(&word, 1);
    else
        write_data(word);
}

uint32_t mdec_dma_write_words(const uint32_t* words, uint32_t count) {
    if (mdec_source_active()) return mdec_source_dma_write_words(words, count);
    uint32_t took = 0;
    while (took < count && !output_pending()) {
        if (!params_missing()) {
            start_command(words[took++]);
            continue;
        }
        const uint32_t missing = s.expected_halfwords - s.input_count;
        uint32_t n = (missing + 1) / 2;
        if (n > count - took) n = count - took;
        uint16_t* dst = s.params + s.input_count;
        const uint32_t halves = n * 2 > missing ? missing : n * 2;
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        // A word's halfwords, low first, are its bytes in order.
        std::memcpy(dst, words + took, size_t(halves) * 2);
#else
        for (uint32_t i = 0; i < halves; ++i) dst[i] = uint16_t(words[took + i / 2] >> (16 * (i & 1)));
#endif
        s.input_count += halves;
        took += n;
        if (s.input_count >= s.expected_halfwords) execute();
    }
    return took;
}

uint32_t mdec_dma_read_word(void) {
    if (mdec_source_active()) {
        int32_t offset = 0;
        return mdec_source_dma_read(&offset);
    }
    if (!output_pending()) {
        ++s.dma_read_underflows;
        return 0;
    }
    uint32_t w = 0;
    const uint32_t left = s.output_size - s.output_pos;
    const uint32_t n = left < 4 ? left : 4;
    for (uint32_t i = 0; i < n; ++i) w |= uint32_t(s.out[s.output_pos + i]) << (8 * i);
    s.output_pos += n;
    ++s.dma_out_words;
    if (s.output_pos >= s.output_size) s.output_pos = s.output_size = 0;
    return w;
}

uint32_t mdec_dma_read_words(uint32_t* words, uint32_t count) {
    uint32_t n = 0;
    if (mdec_source_active()) {
        while (n < count && mdec_source_out_ready()) words[n++] = mdec_dma_read_word();
        return n;
    }
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    // Whole words in one copy; a partial last word goes the single way.
    if (output_pending()) {
        const uint32_t whole = (s.output_size - s.output_pos) / 4;
        n = count < whole ? count : whole;
        std::memcpy(words, s.out + s.output_pos, size_t(n) * 4);
        s.output_pos += n * 4;
        s.dma_out_words += n;
        if (s.output_pos >= s.output_size) s.output_pos = s.output_size = 0;
    }
#endif
    while (n < count && output_pending()) words[n++] = mdec_dma_read_word();
    return n;
}

void mdec_debug_dma_in_start(uint32_t, uint32_t) {}
void mdec_debug_dma_in_end(uint32_t, uint32_t words) { s.dma_in_words += words; }
void mdec_debug_dma_out_start(uint32_t, uint32_t) {}
void mdec_debug_dma_out_end(uint32_t, uint32_t) {}

}  // extern "C"

// --- Snapshot section 15 ------------------------------------------------------

namespace {

constexpr uint32_t kSectionVersion = 2;
constexpr uint32_t kFixedBytes = 340;

inline uint32_t rd32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
inline void wr32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

struct Parsed {
    uint32_t version, c, n;
    int64_t age;
};

// The fixed block, written and read by one walk over its fields (the
// cursors of core/pst_walk.h); the offsets follow from the order.
template <class IO>
void fixed_fields(IO& io, MdecState& m, uint32_t& version, uint64_t& age) {
    io.u32(version);
    for (uint32_t* w : {&m.command, &m.expected_halfwords, &m.last_status, &m.decode_macroblocks, &m.decode_blocks,
                        &m.decode_stop_reason, &m.decode_input_pos, &m.decode_input_end, &m.dma_in_words,
                        &m.dma_out_words, &m.dma_read_underflows, &m.output_pos})
        io.u32(*w);
    io.gap(8);
    for (uint8_t* f : {&m.output_bit15, &m.output_signed, &m.output_depth, &m.current_block, &m.busy, &m.input_full,
                       &m.enable_dma_in, &m.enable_dma_out})
        io.u8(*f);
    io.bytes(m.luma, sizeof m.luma);
    io.bytes(m.chroma, sizeof m.chroma);
    for (int16_t& v : m.scale) io.i16(v);
    io.u32(m.input_count);
    io.u32(m.output_size);
    io.u64(age);
}


bool parse_header(const uint8_t* b, size_t size, Parsed* p) {
    if (!b || size < kFixedBytes) return false;
    p->version = rd32(b);
    if (p->version != 1 && p->version != 2) return false;
    const uint32_t expected = rd32(b + 8);
    const uint32_t output_pos = rd32(b + 48);
    p->c = rd32(b + 324);
    p->n = rd32(b + 328);
    p->age = int64_t(uint64_t(rd32(b + 332)) | uint64_t(rd32(b + 336)) << 32);
    if (p->c > 0x400000u || expected > 0x400000u || p->n > 0x800000u || p->n < output_pos) return false;
    const uint64_t body = uint64_t(kFixedBytes) + 2ull * p->c + p->n;
    if (uint64_t(size) < body) return false;
    // The reference decoder's tail must follow exactly; otherwise trailing
    // bytes are ignored.
    if (mdec_source_active()) return mdec_source_tail_parse(b + body, size - body, nullptr);
    return true;
}

bool grow_for(const uint8_t* b, const Parsed& p) {
    uint32_t need = p.c > rd32(b + 8) ? p.c : rd32(b + 8);
    if (mdec_source_active()) {
        // The reference decoder never grows an empty buffer.
        if (need && !grow(&s.params, &s.params_cap, need, kParamsInitial)) return false;
        return !p.n || grow(&s.out, &s.out_cap, p.n, kOutputInitial);
    }
    if (need < 1) need = 1;
    if (!grow(&s.params, &s.params_cap, need, kParamsInitial)) return false;
    return grow(&s.out, &s.out_cap, p.n ? p.n : 1u, kOutputInitial);
}

}  // namespace

uint32_t mdec_snapshot_bytes() {
    const uint64_t n = uint64_t(kFixedBytes) + 2ull * s.input_count + s.output_size + mdec_source_tail_bytes();
    return n > 0xFFFFFFFFu ? 0u : uint32_t(n);
}

void mdec_snapshot_write(uint8_t* b) {
    if (!b || mdec_snapshot_bytes() == 0) return;
    uint32_t version = kSectionVersion;
    uint64_t age = uint64_t(mdec_color_age_cycles());
    PstOut w{pst_writer(b, kFixedBytes)};
    fixed_fields(w, s, version, age);
    uint8_t* p = b + kFixedBytes;
    for (uint32_t i = 0; i < s.input_count; ++i) {
        p[2 * i] = uint8_t(s.params[i]);
        p[2 * i + 1] = uint8_t(s.params[i] >> 8);
    }
    if (s.output_size) std::memcpy(p + 2ull * s.input_count, s.out, s.output_size);
    if (mdec_source_active()) mdec_source_tail_write(p + 2ull * s.input_count + s.output_size);
}

bool mdec_snapshot_validate(const uint8_t* bytes, size_t size) {
    Parsed p;
    return parse_header(bytes, size, &p);
}

bool mdec_snapshot_prepare(const uint8_t* bytes, size_t size) {
    Parsed p;
    return parse_header(bytes, size, &p) && grow_for(bytes, p);
}

bool mdec_snapshot_read(const uint8_t* b, size_t size) {
    Parsed p;
    if (!parse_header(b, size, &p) || !grow_for(b, p)) return false;
    MdecState n = s;
    uint32_t version = 0;
    uint64_t age = 0;
    PstIn r{pst_reader(b, kFixedBytes)};
    fixed_fields(r, n, version, age);
    n.scale_narrow = scale_is_narrow(n.scale);
    n.input_count = p.c;
    n.output_size = p.n;
    const uint8_t* src = b + kFixedBytes;
    MdecSourceState tail{};
    if (mdec_source_active() &&
        !mdec_source_tail_parse(src + 2ull * p.c + p.n, size - kFixedBytes - 2ull * p.c - p.n, &tail))
        return false;
    for (uint32_t i = 0; i < p.c; ++i) n.params[i] = uint16_t(src[2 * i] | src[2 * i + 1] << 8);
    if (p.n) std::memcpy(n.out, src + 2ull * p.c, p.n);
    s = n;
    if (mdec_source_active()) mdec_source_state() = tail;
    // Negative ages other than -1 would stamp a decode in the future: never.
    const int64_t now = now_cycle();
    const bool never = p.age < 0 || p.age > now || (p.version == 1 && p.age == 1000);
    s_last_color_cycle = never ? kNever : now - p.age;
    return true;
}
