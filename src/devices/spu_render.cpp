// SPU render block: per output frame the sweeps, the voices (ADPCM decode,
// interpolation or noise, envelope, pitch), CD audio, capture, noise clock,
// half-rate reverb and main volume.
#include "devices/audio_trace.h"
#include "devices/spu_banks.h"
#include "devices/spu_clock.h"
#include "devices/spu_envelope.h"
#include "devices/spu_events.h"
#include "devices/spu_internal.h"
#include "devices/spu_shadow.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

const int16_t spu_gauss_table[512] = {
#include "devices/spu_gauss_table.inc"
};

namespace {

int16_t s_block[SPU_BLOCK_MAX_FRAMES * 2];
SpuShadowTap s_shadow_tap;
// Per voice while the tap is on: its decoded block with the first and last
// samples repeated, so the four tapped samples of index i (clamped to the
// block) are the four from pad[i].
int16_t s_tap_pad[SPU_ALL_VOICES][32];
uint32_t s_shadow_tap_count = 0;

inline int32_t clamp16(int32_t v) { return v < -32768 ? -32768 : (v > 32767 ? 32767 : v); }

// One channel of a frame's output: its dry mix and reverb, at the main volume.
inline int32_t main_out(int32_t dry, int32_t rev, int32_t main) { return clamp16((clamp16(dry + rev) * main) >> 15); }

// The block's peak after a frame of output (left, right), counting the frame
// when it is not silent.
inline int32_t frame_peak(int32_t left, int32_t right, int32_t block_peak) {
    const int32_t peak = std::max(left < 0 ? -left : left, right < 0 ? -right : right);
    if (peak != 0) ++g_spu.frames_nonzero;
    return std::max(block_peak, peak);
}

// SPU RAM holds little-endian halfwords; a little-endian host moves them whole.
inline int16_t load16(const uint8_t* p) {
    if constexpr (std::endian::native == std::endian::little) {
        int16_t v;
        std::memcpy(&v, p, 2);
        return v;
    }
    return int16_t(uint16_t(p[0] | (p[1] << 8)));
}

inline void store16(uint8_t* p, int32_t v) {
    if constexpr (std::endian::native == std::endian::little) {
        const int16_t h = int16_t(v);
        std::memcpy(p, &h, 2);
        return;
    }
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

// store16 of v[0..n) at p, p + 2, ...
inline void store16_run(uint8_t* p, const int32_t* v, int n) {
    int i = 0;
#if defined(__SSE2__)
    if constexpr (std::endian::native == std::endian::little) {
        // packs after sign-extending each low half: the truncation of int16_t(v).
        auto low = [](const int32_t* q) {
            const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
            return _mm_srai_epi32(_mm_slli_epi32(x, 16), 16);
        };
        for (; i + 8 <= n; i += 8)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 2 * i), _mm_packs_epi32(low(v + i), low(v + i + 4)));
    }
#endif
    for (; i < n; ++i) store16(p + 2 * i, v[i]);
}

inline int16_t ram16(uint32_t a) { return load16(&g_spu.ram[a]); }
inline void store16(uint32_t a, int32_t v) { store16(&g_spu.ram[a], v); }

// may_irq: the IRQ was armed when the block began. Nothing in a block arms
// it (the control register is fixed and a block only sets the flag), so
// without it no access can raise it.
inline void capture_write(uint32_t a, int32_t v, bool may_irq) {
    if (may_irq) spu_irq_test(a, a + 1);
    store16(a, v);
}

// (a * b) >> 15 with an arithmetic (flooring) shift.
inline int32_t mul15(int32_t a, int32_t b) { return int32_t((int64_t(a) * b) >> 15); }

// Decodes one 16-byte ADPCM block (null: the end-of-data block) into the
// voice's sample buffer, keeping the last three samples as history.
void decode_block(SpuVoice& vc, const uint8_t* src) {
    static constexpr int32_t f0[5] = {0, 60, 115, 98, 122};
    static constexpr int32_t f1[5] = {0, 0, -52, -55, -60};
    static constexpr uint8_t silent_end[16] = {0x00, 0x01};
    if (!src) src = silent_end;
    int16_t* s = vc.samples;
    s[0] = s[28];
    s[1] = s[29];
    s[2] = s[30];
    const uint8_t header = src[0];
    uint32_t shift = header & 0xF;
    if (shift > 12) shift = 12;
    const uint32_t filter = header < 0x50 ? uint32_t(header >> 4) : 0;
    const int32_t a = f0[filter];
    const int32_t b = f1[filter];
    // The shifted nibbles first, apart from the filter's chain of samples;
    // each fits 16 bits.
#if defined(__SSE2__)
    alignas(16) int16_t raw[32];
    {
        // The block's 16 bytes in two loads, then the 14 data bytes widened.
        const __m128i blk = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(src)),
                                               _mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + 8)));
        const __m128i data = _mm_srli_si128(blk, 2);
        const __m128i count = _mm_cvtsi32_si128(int(shift));
        const __m128i top = _mm_set1_epi16(0xF0);
        __m128i* r = reinterpret_cast<__m128i*>(raw);
        for (int h = 0; h < 2; ++h) {
            const __m128i w = h == 0 ? _mm_unpacklo_epi8(data, _mm_setzero_si128())
                                     : _mm_unpackhi_epi8(data, _mm_setzero_si128());
            const __m128i lo = _mm_sra_epi16(_mm_slli_epi16(w, 12), count);
            const __m128i hi = _mm_sra_epi16(_mm_slli_epi16(_mm_and_si128(w, top), 8), count);
            _mm_store_si128(r + 2 * h, _mm_unpacklo_epi16(lo, hi));
            _mm_store_si128(r + 2 * h + 1, _mm_unpackhi_epi16(lo, hi));
        }
    }
#else
    int16_t raw[28];
    for (int k = 0; k < 14; ++k) {
        const uint32_t byte = src[2 + k];
        raw[2 * k] = int16_t(int32_t(int16_t(uint16_t(byte << 12))) >> shift);
        raw[2 * k + 1] = int16_t(int32_t(int16_t(uint16_t((byte & 0xF0) << 8))) >> shift);
    }
#endif
    int32_t h1 = vc.adpcm_h1;
    int32_t h2 = vc.adpcm_h2;
    int16_t* out = s + 3;
    if (filter == 0) {
        // No prediction: the nibbles are the samples.
        std::memcpy(out, raw, sizeof(int16_t) * 28);
        h1 = raw[27];
        h2 = raw[26];
    } else {
        // raw + ((b*h2 + a*h1 + 32) >> 6) == (a*h1 + (b*h2 + 32 + raw*64)) >> 6
        // exactly (raw*64 is a whole multiple of 64); only the product of
        // the previous sample, one add and the shift stay on the chain.
        for (int k = 0; k < 28; ++k) {
            const int32_t off = b * h2 + (raw[k] * 64 + 32);
            int32_t x = (a * h1 + off) >> 6;
            // Rarely taken: a branch keeps the clamp off the chain of samples.
            if (uint32_t(x + 32768) > 0xFFFFu) [[unlikely]]
                x = clamp16(x);
            out[k] = int16_t(x);
            h2 = h1;
            h1 = x;
        }
    }
    vc.adpcm_h1 = int16_t(h1);
    vc.adpcm_h2 = int16_t(h2);
}

void tap_pad(int v, const int16_t* samples) {
    int16_t* pad = s_tap_pad[v];
    const int16_t* blk = &samples[3];
    pad[0] = blk[0];
    std::memcpy(pad + 1, blk, sizeof(int16_t) * 28);
    pad[29] = pad[30] = pad[31] = blk[27];
}

// Fetches and decodes the voice's next block, following an end flag first.
void fetch_block(int v, SpuVoice& vc) {
    const bool hw = v < SPU_HW_VOICES;
    uint32_t addr;
    if (!(vc.flags & 1)) {
        addr = vc.cur_addr;
    } else {
        addr = vc.repeat_addr;
        vc.cur_addr = addr;
        if (!(vc.flags & 2)) {
            if (vc.active) spu_log_voice_event(SPU_EV_END_STOP, v, addr);
            vc.env_phase = SPU_PHASE_RELEASE;
            vc.env_counter = 0;
            vc.env_level = 0;
        } else if (vc.active) {
            spu_log_voice_event(SPU_EV_END_LOOP, v, addr);
        }
    }
    const uint8_t* src = nullptr;
    uint8_t bank_block[16];
    if (vc.bank != 0) {
        if (spu_sample_bank_block(vc.bank, addr, bank_block)) src = bank_block;
    } else {
        // Addresses stay 16-byte aligned inside RAM; the mask only guards
        // against a record restored from elsewhere.
        addr &= 0x7FFF0;
        spu_irq_test(addr, addr + 15);
        src = &g_spu.ram[addr];
    }
    decode_block(vc, src);
    const uint8_t flags = src ? src[1] : 0x01;
    if (flags & 4) {
        vc.repeat_addr = addr;
        if (hw) g_spu.regs[v * 8 + SPU_V_REPEAT] = uint16_t(addr >> 3);
    }
    vc.flags = flags;
    vc.cur_addr = (addr + 16) & 0x7FFFF;
    if (hw && (flags & 1)) g_spu.endx |= 1u << v;
    vc.sample_index -= 28;
}

// The four taps of each interpolation phase side by side, oldest sample's
// tap first, so one phase reads one small row.
struct GaussRows {
    int16_t row[256][4];
    GaussRows() {
        for (int n = 0; n < 256; ++n) {
            row[n][0] = spu_gauss_table[255 - n];
            row[n][1] = spu_gauss_table[511 - n];
            row[n][2] = spu_gauss_table[256 + n];
            row[n][3] = spu_gauss_table[n];
        }
    }
};
const GaussRows s_gauss_rows;

template <class Voice>
inline int32_t gauss(const Voice& vc) {
    const int16_t* g = s_gauss_rows.row[(vc.pitch_counter >> 4) & 0xFF];
    // samples[i + 3] is block sample i; i - 3 .. i therefore start at samples[i].
    const int16_t* s = &vc.samples[vc.sample_index];
#if defined(__SSE2__)
    // The same four products and sum: no product or pair sum reaches 2^31.
    const __m128i p = _mm_madd_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(g)),
                                     _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s)));
    const int32_t sum = _mm_cvtsi128_si32(_mm_add_epi32(p, _mm_shuffle_epi32(p, 0x55)));
#else
    const int32_t sum = g[0] * s[0] + g[1] * s[1] + g[2] * s[2] + g[3] * s[3];
#endif
    return int16_t(sum >> 15);
}

// The reverb work area of one step: its start, its size up to the end of
// RAM and the step's position, read once (the step's own stores to RAM
// cannot move them).
// The position's bit 0 is cleared up front: the base, the registers' and
// the offsets' byte addresses are all even and the area's size is even, so
// an odd position would wrap to the same even address less one, which is
// what the address's own cleared bit 0 gave.
struct RevArea {
    // rel: the position less the start, which every address adds.
    int64_t base, size, rel;
    RevArea()
        : base(int64_t(g_spu.regs[SPU_R_REV_BASE]) * 8),
          size(int64_t(SPU_RAM_BYTES) - base),
          rel(int64_t(g_spu.reverb_cur & ~1u) - base) {}
};

// Work-area address of a reverb register plus a byte offset, wrapped into
// [start, end of RAM).
[[gnu::always_inline]] inline uint32_t rev_addr(const RevArea& ar, uint16_t reg, int32_t offset) {
    int64_t x = int64_t(reg) * 8 + ar.rel + offset;
    if (uint64_t(x) >= uint64_t(ar.size)) [[unlikely]] {
        x %= ar.size;
        if (x < 0) x += ar.size;
    }
    return uint32_t(ar.base + x);
}

inline uint16_t rr(uint32_t byte_offset) { return g_spu.regs[byte_offset >> 1]; }
inline int32_t rs(uint32_t byte_offset) { return int16_t(g_spu.regs[byte_offset >> 1]); }

// The offset a step's access adds to a register's address: none, a
// halfword back, or the first or second all-pass's.
enum RevOff { kRevAt, kRevBack, kRevApf1, kRevApf2 };

// Those offsets in bytes, from the all-pass registers.
struct RevOffsets {
    int32_t o1 = -int32_t(rr(0x1C0)) * 8;
    int32_t o2 = -int32_t(rr(0x1C2)) * 8;
    [[gnu::always_inline]] int32_t of(RevOff off) const {
        return off == kRevAt ? 0 : off == kRevBack ? -2 : off == kRevApf1 ? o1 : o2;
    }
};

// A reverb step's work-area accesses as the step makes them, wrapping each
// address into the area.
template <bool MayIrq>
struct RevWrapped {
    RevArea ar;
    RevOffsets offsets;
    [[gnu::always_inline]] int32_t read(uint32_t reg, RevOff off) const {
        const uint32_t a = rev_addr(ar, rr(reg), offsets.of(off));
        if (MayIrq) spu_irq_test(a, a + 1);
        return ram16(a);
    }
    [[gnu::always_inline]] void write(uint32_t reg, int32_t value) const {
        const uint32_t a = rev_addr(ar, rr(reg), 0);
        if (MayIrq) spu_irq_test(a, a + 1);
        store16(a, clamp16(value));
    }
};

// The same accesses at byte offsets from the step's position, fixed for a
// block whose steps' addresses all lie in the area unwrapped (RevFlat).
struct RevFlatIo {
    const std::ptrdiff_t* at;  // by access: RevFlat::at
    uint8_t* pos;         // the position in RAM
    static constexpr uint32_t slot(uint32_t reg, RevOff off) { return ((reg - 0x1C0) >> 1) * 4 + off; }
    [[gnu::always_inline]] int32_t read(uint32_t reg, RevOff off) const { return load16(pos + at[slot(reg, off)]); }
    [[gnu::always_inline]] void write(uint32_t reg, int32_t value) const {
        store16(pos + at[slot(reg, kRevAt)], clamp16(value));
    }
};

// One step's arithmetic on the work area through io (RevWrapped or
// RevFlatIo); it gives the step's output (left, right). We: the step
// writes the area.
// The registers are read where they are used: the step's stores go to RAM
// only, and copies of all of them would not fit in registers.
struct RevOut {
    int32_t l, r;
};
template <bool We, class Io>
[[gnu::always_inline]] inline RevOut reverb_math(Io& io, int32_t in_l, int32_t in_r) {
    const int32_t lin = mul15(rs(0x1FC), in_l);
    const int32_t rin = mul15(rs(0x1FE), in_r);

    // Same-side and different-side reflections.
    auto reflect = [&](uint32_t dst, uint32_t src, int32_t in) __attribute__((always_inline)) {
        const int32_t prev = io.read(dst, kRevBack);
        const int32_t wall = mul15(rs(0x1CE), io.read(src, kRevAt));
        if (We) io.write(dst, prev + mul15(rs(0x1C4), in + wall - prev));
    };
    reflect(0x1D4, 0x1E0, lin);
    reflect(0x1D6, 0x1E2, rin);
    reflect(0x1E4, 0x1F2, lin);
    reflect(0x1E6, 0x1F0, rin);

    // Early echo (combs) into the first all-pass.
    auto comb = [&](uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4, uint32_t apf1) __attribute__((always_inline)) {
        int32_t x = mul15(rs(0x1C6), io.read(c1, kRevAt));
        x += mul15(rs(0x1C8), io.read(c2, kRevAt));
        x += mul15(rs(0x1CA), io.read(c3, kRevAt));
        x += mul15(rs(0x1CC), io.read(c4, kRevAt));
        x -= mul15(rs(0x1D0), io.read(apf1, kRevApf1));
        if (We) io.write(apf1, x);
        return x;
    };
    const int32_t l = comb(0x1D8, 0x1DC, 0x1E8, 0x1EC, 0x1F4);
    const int32_t r = comb(0x1DA, 0x1DE, 0x1EA, 0x1EE, 0x1F6);

    auto apf2 = [&](uint32_t apf1, uint32_t apf2, int32_t x) __attribute__((always_inline)) {
        int32_t y = io.read(apf1, kRevApf1) + mul15(rs(0x1D0), clamp16(x));
        y -= mul15(rs(0x1D2), io.read(apf2, kRevApf2));
        if (We) io.write(apf2, y);
        return y;
    };
    const int32_t l2 = apf2(0x1F4, 0x1F8, l);
    const int32_t r2 = apf2(0x1F6, 0x1FA, r);

    const int32_t out_l = clamp16(io.read(0x1F8, kRevApf2) + mul15(rs(0x1D2), clamp16(l2)));
    const int32_t out_r = clamp16(io.read(0x1FA, kRevApf2) + mul15(rs(0x1D2), clamp16(r2)));
    return RevOut{clamp16((out_l * rs(0x184)) >> 15), clamp16((out_r * rs(0x186)) >> 15)};
}

// MayIrq: the IRQ is armed at the step's start (a read or write may raise
// it); We: the step writes the work area.
template <bool MayIrq, bool We>
void reverb_step(int32_t in_l, int32_t in_r) {
    const uint32_t start = uint32_t(g_spu.regs[SPU_R_REV_BASE]) * 8;
    // Nothing written, silent output volumes and no IRQ a read could raise:
    // the step's only effects are a zero output and the moved position.
    RevOut out{0, 0};
    if (We || rs(0x184) != 0 || rs(0x186) != 0 || MayIrq) {
        const RevWrapped<MayIrq> io;
        out = reverb_math<We>(io, in_l, in_r);
    }
    g_spu.reverb_out_l = out.l;
    g_spu.reverb_out_r = out.r;
    g_spu.reverb_cur = std::max(start, (g_spu.reverb_cur + 2) & 0x7FFFEu);
}

// The reverb steps of a block with no IRQ armed, when none of the block's
// steps wraps an address or the position: each access is then at a fixed
// byte offset from the position, which moves a halfword a step. The offsets
// come from a run of the step's arithmetic that records them.
struct RevFlat {
    std::ptrdiff_t at[128];  // by RevFlatIo::slot
    bool ok = false;
    // Silent output volumes: with writes off, a step touches no RAM.
    bool quiet = rs(0x184) == 0 && rs(0x186) == 0;
    struct Record {
        RevFlat& f;
        RevOffsets offsets;
        int32_t lo, hi;
        int32_t read(uint32_t reg, RevOff off) {
            return note(RevFlatIo::slot(reg, off), int32_t(rr(reg)) * 8 + offsets.of(off));
        }
        void write(uint32_t reg, int32_t) { (void)note(RevFlatIo::slot(reg, kRevAt), int32_t(rr(reg)) * 8); }
        int32_t note(uint32_t slot, int32_t at) {
            f.at[slot] = at;
            lo = std::min(lo, at);
            hi = std::max(hi, at);
            return 0;
        }
    };
    // steps: at most this many steps follow; we: they write the area.
    RevFlat(int steps, bool we) {
        const int64_t base = int64_t(g_spu.regs[SPU_R_REV_BASE]) * 8;
        const int64_t pos = int64_t(g_spu.reverb_cur & ~1u);
        if (steps <= 0 || pos < base || pos + 2 * int64_t(steps) > 0x7FFFE) return;
        if (!we && quiet) {
            ok = true;
            return;
        }
        Record rec{*this, RevOffsets{}, 0, 0};
        reverb_math<true>(rec, 0, 0);
        ok = pos + rec.lo >= base && pos + 2 * int64_t(steps - 1) + rec.hi < int64_t(SPU_RAM_BYTES);
    }
    template <bool We>
    [[gnu::always_inline]] void step(int32_t in_l, int32_t in_r) const {
        const uint32_t pos = g_spu.reverb_cur & ~1u;
        RevOut out{0, 0};
        if (We || !quiet) {
            const RevFlatIo io{at, &g_spu.ram[pos]};
            out = reverb_math<We>(io, in_l, in_r);
        }
        g_spu.reverb_out_l = out.l;
        g_spu.reverb_out_r = out.r;
        g_spu.reverb_cur = pos + 2;
    }
};

// One frame of the half-rate reverb, given the frame's reverb input: the
// first frame of a pair keeps it, the second steps on the pair's mean. Gives
// the frame's reverb output. step(in_l, in_r): the step.
template <class Step>
[[gnu::always_inline]] inline void reverb_frame(int32_t rin_l, int32_t rin_r, int32_t* rev_l, int32_t* rev_r,
                                                const Step& step) {
    SpuState& st = g_spu;
    if (st.reverb_phase == 0) {
        st.reverb_in_l = rin_l;
        st.reverb_in_r = rin_r;
        st.reverb_phase = 1;
        *rev_l = st.reverb_out_l;
        *rev_r = st.reverb_out_r;
        return;
    }
    const int32_t in_l = clamp16((st.reverb_in_l + rin_l) >> 1);
    const int32_t in_r = clamp16((st.reverb_in_r + rin_r) >> 1);
    const int32_t prev_l = st.reverb_out_l;
    const int32_t prev_r = st.reverb_out_r;
    step(in_l, in_r);
    st.reverb_phase = 0;
    *rev_l = (prev_l + st.reverb_out_l) >> 1;
    *rev_r = (prev_r + st.reverb_out_r) >> 1;
}

// A block's reverb step: flat where its plan allows (no IRQ can fire then),
// else each address wrapped. may_fire: the IRQ is armed now.
[[gnu::always_inline]] inline void reverb_block_step(const RevFlat& flat, bool may_fire, bool we, int32_t in_l,
                                                     int32_t in_r) {
    if (may_fire)
        we ? reverb_step<true, true>(in_l, in_r) : reverb_step<true, false>(in_l, in_r);
    else if (flat.ok)
        we ? flat.step<true>(in_l, in_r) : flat.step<false>(in_l, in_r);
    else
        we ? reverb_step<false, true>(in_l, in_r) : reverb_step<false, false>(in_l, in_r);
}

[[gnu::always_inline]] inline void noise_clock(uint16_t ctrl) {
    const uint32_t shift = (ctrl >> 10) & 0xF;
    const uint32_t step = shift == 15 ? 4 : ((ctrl >> 8) & 3) + 4;
    const uint32_t timer = g_spu.noise_timer;
    const uint32_t a = (timer & (0u - (1u << shift)) & 0x3FFF) + (1u << shift);
    const uint32_t counter = ((timer >> 14) & 7) + (a >> 14) * step;
    g_spu.noise_timer = (a & 0x3FFF) | ((counter & 7) << 14);
    if (counter >= 8) {
        const uint32_t l = g_spu.noise_lfsr;
        const uint32_t fb = ((l >> 15) ^ (l >> 12) ^ (l >> 11) ^ (l >> 10) ^ 1) & 1;
        g_spu.noise_lfsr = uint16_t((l << 1) | fb);
    }
}

bool voices_can_sound(int nv) {
    for (int v = 0; v < nv; ++v)
        if (g_spu.voices[v].active) return true;
    for (int v = 0; v < SPU_HW_VOICES; ++v)
        if (g_spu.regs[v * 8 + SPU_V_PITCH] != 0 || g_spu.voices[v].sample_index >= 28) return true;
    return false;
}

// What stays fixed for a whole block (register writes catch up first, so
// nothing below changes inside a block).
struct BlockContext {
    uint32_t eon, non, pmon;
    // Bit 0 noise, bit 1 reverb, for every processed voice.
    uint8_t mode[SPU_ALL_VOICES];
    SpuShadowTap* tap;
    // ADSR registers decoded once per block for the voices active at its
    // start (no voice becomes active inside a block).
    SpuEnvParams env[SPU_ALL_VOICES];
};

struct FrameMix {
    int32_t dry_l, dry_r, rin_l, rin_r;
    int32_t prev_out;
};

// A voice's pitch and volume registers, fixed for a block.
struct VoiceRegs {
    uint16_t pitch, vol_l, vol_r;
};

// What one voice takes from the block context.
struct VoiceSetup {
    const SpuEnvParams* env;
    uint32_t mode;
    bool pitch_mod;
    SpuShadowTap* tap;
    // The tap takes this voice's volumes every frame (they sweep).
    bool tap_vols;
};

// The fields of a voice that each frame steps, copied out of its record
// while a block runs it voice by voice: the copy's address never leaves the
// loop, so they stay in registers. A fetch works on the record in between.
struct HotVoice {
    int32_t active;
    int32_t sample_index;
    uint32_t pitch_counter;
    uint16_t env_level;
    uint32_t env_counter;
    uint8_t env_phase;
    const int16_t* samples;  // the record's

    explicit HotVoice(const SpuVoice& r)
        : active(r.active),
          sample_index(r.sample_index),
          pitch_counter(r.pitch_counter),
          env_level(r.env_level),
          env_counter(r.env_counter),
          env_phase(r.env_phase),
          samples(r.samples) {}
    void store(SpuVoice& r) const {
        r.active = active;
        r.sample_index = sample_index;
        r.pitch_counter = pitch_counter;
        r.env_level = env_level;
        r.env_counter = env_counter;
        r.env_phase = env_phase;
    }
};

// Fetches the next block into the voice's samples; returns them.
[[gnu::always_inline]] inline const int16_t* fetch_for(int v, SpuVoice& vc) {
    fetch_block(v, vc);
    return vc.samples;
}
[[gnu::always_inline]] inline const int16_t* fetch_for(int v, HotVoice& h) {
    SpuVoice& record = g_spu.voices[v];
    h.store(record);
    fetch_block(v, record);
    h = HotVoice(record);
    return record.samples;
}

// A voice's volumes for this frame (after the frame's sweep step).
struct VoiceVols {
    int32_t l, r;
};
inline VoiceVols voice_vols(int v, const VoiceRegs& vr) {
    return VoiceVols{spu_volume_of(vr.vol_l, g_spu.voice_sweep[v][0]),
                     spu_volume_of(vr.vol_r, g_spu.voice_sweep[v][1])};
}

// One voice for frame f of the block, given the noise generator's value and
// the voice's volumes for the frame; returns its output (after the
// envelope, before the volumes). Voice is the record or a HotVoice of it;
// without Tap the shadow tap is known to be off; with Active the voice is
// known to be active.
template <bool HW, bool Tap, bool Active = false, class Voice>
[[gnu::always_inline]] inline int32_t run_voice(int v, Voice& vc, const VoiceRegs& vr, const VoiceSetup& bc,
                                                FrameMix& mix, int16_t noise, int f, VoiceVols vols) {
    if (!Active && !vc.active && (!HW || (vr.pitch == 0 && vc.sample_index < 28))) return 0;
    SpuShadowTap* const block_tap = Tap ? bc.tap : nullptr;
    if (vc.sample_index >= 28) [[unlikely]] {
        const int16_t* samples = fetch_for(v, vc);
        if (block_tap) tap_pad(v, samples);
    }

    const uint32_t mode = bc.mode;
    int32_t sample;
    if (!Active && !vc.active)
        sample = 0;
    else if (mode & 1)
        sample = noise;
    else
        sample = gauss(vc);
    const int32_t out = clamp16((int32_t(vc.env_level) * sample) >> 15);

    SpuShadowTap* tap = nullptr;
    if (Active || vc.active) {
        if (block_tap) {
            tap = block_tap;
            std::memcpy(tap->samples[v][f], &s_tap_pad[v][vc.sample_index], sizeof(tap->samples[v][f]));
            tap->pitch_counter[v][f] = uint16_t(vc.pitch_counter);
            tap->env_level[v][f] = vc.env_level;
            tap->frames[v] = uint16_t(f + 1);
        }
        spu_adsr_step(*bc.env, vc);
    }
    if (vc.env_phase == SPU_PHASE_RELEASE && vc.env_level == 0) vc.active = 0;

    uint32_t step = vr.pitch;
    if (HW && v > 0 && bc.pitch_mod) step = ((uint32_t(mix.prev_out + 0x8000) * step) >> 15) & 0xFFFF;
    if (step > 0x4000) step = 0x4000;
    vc.pitch_counter += step;
    vc.sample_index += int32_t(vc.pitch_counter >> 12);
    vc.pitch_counter &= 0xFFF;

    const int32_t vol_l = vols.l;
    const int32_t vol_r = vols.r;
    if (tap && bc.tap_vols) {
        tap->vol_l[v][f] = int16_t(vol_l / 2);
        tap->vol_r[v][f] = int16_t(vol_r / 2);
    }
    if (out != 0) {
        const int32_t pl = (vol_l * out) >> 15;
        const int32_t pr = (vol_r * out) >> 15;
        mix.dry_l += pl;
        mix.dry_r += pr;
        if (mode & 2) {
            mix.rin_l += pl;
            mix.rin_r += pr;
        }
    }
    return out;
}

VoiceSetup setup_of(const BlockContext& bc, int v) {
    // Private voices (from 24) are never pitch-modulated; the register only
    // has bits for hardware voices.
    const bool pmon = v < SPU_HW_VOICES && ((bc.pmon >> v) & 1) != 0;
    return VoiceSetup{&bc.env[v], bc.mode[v], pmon, bc.tap, bc.tap && ((bc.tap->vol_sweeps >> v) & 1)};
}

// Sums of the voices for each frame of a block, and the outputs of voices
// 1 and 3 that the capture buffers take.
struct BlockMix {
    int32_t dry_l[SPU_BLOCK_MAX_FRAMES], dry_r[SPU_BLOCK_MAX_FRAMES];
    int32_t rin_l[SPU_BLOCK_MAX_FRAMES], rin_r[SPU_BLOCK_MAX_FRAMES];
    int32_t out1[SPU_BLOCK_MAX_FRAMES], out3[SPU_BLOCK_MAX_FRAMES];
    int32_t prev[SPU_BLOCK_MAX_FRAMES], cur[SPU_BLOCK_MAX_FRAMES], unwanted[SPU_BLOCK_MAX_FRAMES];
    int16_t noise[SPU_BLOCK_MAX_FRAMES];
};
BlockMix s_mix;

// Whether the sounding voices read no RAM that the block writes (the
// capture buffers, and the reverb work area while reverb writes): then
// running each voice through the whole block, one voice after another,
// gives what running all voices frame by frame gives. A voice fetches at
// most one block per 7 frames (four samples a frame at most), each from
// its current address onward or from a repeat address it started with or
// passed.
bool voices_read_apart(int count, int nv, uint16_t ctrl, const VoiceRegs* regs) {
    const SpuState& st = g_spu;
    const uint32_t reach = (uint32_t(count) * 4 / 28 + 3) * 16;
    const uint32_t written_above = (ctrl & 0x80) ? uint32_t(st.regs[SPU_R_REV_BASE]) * 8 : SPU_RAM_BYTES;
    auto apart = [&](uint32_t a) {
        a &= 0x7FFF0;
        return a >= 0x1000 && a + reach <= written_above;
    };
    for (int v = 0; v < nv; ++v) {
        const SpuVoice& vc = st.voices[v];
        const bool fetches = vc.active || (v < SPU_HW_VOICES && (regs[v].pitch != 0 || vc.sample_index >= 28));
        if (!fetches || vc.bank != 0) continue;
        if (!apart(vc.cur_addr) || !apart(vc.repeat_addr)) return false;
    }
    return true;
}

// Frames [from, live) of a voice that is not active, not pitch-modulated and
// not tapped: it outputs nothing and adds nothing, so only its volume sweeps,
// its position (at a fixed step) and the block fetches that position reaches
// move; the frames between two fetches are stepped at once.
template <bool HW, bool Sweeping>
void run_silent_frames(int v, HotVoice& vc, uint16_t pitch, uint16_t vol_l, uint16_t vol_r, int from, int live,
                       int32_t* out_row) {
    if (from >= live) return;
    if (Sweeping) {
        SpuSweep* const sw = g_spu.voice_sweep[v];
        for (int f = from; f < live; ++f) {
            spu_sweep_step(sw[0], vol_l);
            spu_sweep_step(sw[1], vol_r);
        }
    }
    if (out_row != s_mix.unwanted) std::memset(out_row + from, 0, sizeof(int32_t) * size_t(live - from));
    if (!HW) return;
    // The position in 1/4096 samples: a frame adds the step to it.
    const int64_t step = std::min<uint32_t>(pitch, 0x4000);
    constexpr int64_t kBlockEnd = int64_t(28) << 12;
    for (int f = from; f < live;) {
        if (vc.sample_index >= 28) fetch_for(v, vc);
        const int64_t pos = int64_t(vc.sample_index) * 4096 + vc.pitch_counter;
        // Frames until one starts at or past the block's end.
        int64_t n = live - f;
        if (step != 0) n = std::min(n, pos >= kBlockEnd ? 1 : (kBlockEnd - pos + step - 1) / step);
        const int64_t next = pos + n * step;
        vc.sample_index = int32_t(next >> 12);
        vc.pitch_counter = uint32_t(next & 0xFFF);
        f += int(n);
    }
}

// How an active voice's envelope moves while its phase holds: each frame
// adds inc to the counter, and a frame whose counter sets bit 15 clears it
// and sets the level to add + level + (mul * level >> 15), clamped to
// [0, 0x7FFF]. That holds while the level stays in [lo, hi]; a step that
// leaves it changes the phase, the rate band or the voice's activity.
struct EnvRun {
    uint32_t inc;
    int32_t add, mul, lo, hi;
};

// The run the voice's envelope is in; false where the next step may change
// more than the counter without firing (an attack at its top, a decay below
// its sustain level, a release at zero) or the level leaves 15 bits.
bool env_run_of(const SpuEnvParams& p, const HotVoice& vc, EnvRun* r) {
    const int32_t level = vc.env_level;
    if (level > 0x7FFF) return false;
    *r = EnvRun{0, 0, 0, 0, 0x7FFF};
    switch (vc.env_phase) {
    case SPU_PHASE_ATTACK: {
        if (level == 0x7FFF) return false;
        SpuRate x = p.attack;
        const bool high = level >= 0x6000;
        if (p.attack_exp && high) spu_slow_high_increase(p.attack_rate, x);
        spu_min_inc(x, p.attack_rate == 0x7F);
        r->inc = x.inc;
        r->add = x.step;
        r->hi = p.attack_exp && !high ? 0x5FFF : 0x7FFE;
        return true;
    }
    case SPU_PHASE_DECAY:
        if (level < int32_t(p.sustain_threshold)) return false;
        r->inc = p.decay_inc;
        r->mul = p.decay_base;
        r->lo = int32_t(p.sustain_threshold);
        return true;
    case SPU_PHASE_SUSTAIN: {
        const SpuRate x = spu_sustain_rate(p, uint16_t(level));
        r->inc = x.inc;
        if (p.sustain_exp && p.sustain_dec) r->mul = p.sustain.step;
        else r->add = x.step;
        if (p.sustain_exp && !p.sustain_dec) {
            if (level >= 0x6000) r->lo = 0x6000;
            else r->hi = 0x5FFF;
        }
        return true;
    }
    case SPU_PHASE_RELEASE:
        if (level == 0) return false;
        r->inc = p.release_inc;
        (p.release_exp ? r->mul : r->add) = p.release_base;
        r->lo = 1;
        return true;
    default:
        return false;
    }
}

// Frames (at most left) from now that an active voice, stepping its
// position by step, runs in one envelope run and inside its decoded block:
// 0 when the next frame must fetch or may leave the run. The level is at
// most 0x7FFF, so level * sample >> 15 needs no clamp.
int run_frames(const HotVoice& vc, const SpuEnvParams& env, uint32_t step, int left, EnvRun* run) {
    if (vc.sample_index >= 28 || !env_run_of(env, vc, run)) return 0;
    int64_t n = left;
    if (step != 0) {
        const int64_t pos = int64_t(vc.sample_index) * 4096 + vc.pitch_counter;
        n = std::min<int64_t>(n, ((int64_t(28) << 12) - pos + step - 1) / step);
    }
    return n > 0 ? int(n) : 0;
}

// Of n frames, how many from now step the counter without setting bit 15.
int quiet_frames(uint32_t counter, uint32_t inc, int n) {
    if (counter >= 0x8000) return 0;
    if (inc == 0) return n;
    return int(std::min<int64_t>(n, (int64_t(0x8000) - counter + inc - 1) / inc - 1));
}

#if defined(__SSE2__)
// Frames [f, f + 4 * quads) of a held voice at fixed volumes: four frames
// at a time, each lane the scalar frame's exact value. pos is the position
// in 1/4096 samples (index 0 .. 27 at each frame's start). Each product is
// 16 by 16 bits as in the scalar loop: pmaddwd against a zero high half
// forms it from the low 16 bits of a lane, read as signed, which is also
// the int16 the scalar loop narrows the sample to.
template <bool Noise>
uint32_t held_quads(const int16_t* samples, uint32_t pos, uint32_t step, int32_t level, VoiceVols vols, bool reverb,
                    int f, int quads, BlockMix& m, int32_t* out_row) {
    const __m128i lv = _mm_set1_epi32(level);
    const __m128i vl = _mm_set1_epi32(int32_t(uint16_t(vols.l)));
    const __m128i vr = _mm_set1_epi32(int32_t(uint16_t(vols.r)));
    auto at = [](const void* p) { return _mm_loadl_epi64(static_cast<const __m128i*>(p)); };
    for (int q = 0; q < quads; ++q, f += 4) {
        __m128i sample;
        if (Noise) {
            const __m128i n = at(&m.noise[f]);
            sample = _mm_unpacklo_epi16(n, n);
            pos += 4 * step;
        } else {
            __m128i g[4], w[4];
            for (int k = 0; k < 4; ++k) {
                g[k] = at(s_gauss_rows.row[(pos >> 4) & 0xFF]);
                w[k] = at(&samples[pos >> 12]);
                pos += step;
            }
            const __m128i p01 = _mm_madd_epi16(_mm_unpacklo_epi64(g[0], g[1]), _mm_unpacklo_epi64(w[0], w[1]));
            const __m128i p23 = _mm_madd_epi16(_mm_unpacklo_epi64(g[2], g[3]), _mm_unpacklo_epi64(w[2], w[3]));
            const __m128 a = _mm_castsi128_ps(p01), b = _mm_castsi128_ps(p23);
            const __m128i sum = _mm_add_epi32(_mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0))),
                                              _mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1))));
            sample = _mm_srai_epi32(sum, 15);
        }
        const __m128i out = _mm_srai_epi32(_mm_madd_epi16(sample, lv), 15);
        const __m128i pl = _mm_srai_epi32(_mm_madd_epi16(out, vl), 15);
        const __m128i pr = _mm_srai_epi32(_mm_madd_epi16(out, vr), 15);
        auto add = [](int32_t* row, __m128i x) {
            __m128i* r = reinterpret_cast<__m128i*>(row);
            _mm_storeu_si128(r, _mm_add_epi32(_mm_loadu_si128(r), x));
        };
        add(&m.dry_l[f], pl);
        add(&m.dry_r[f], pr);
        if (reverb) {
            add(&m.rin_l[f], pl);
            add(&m.rin_r[f], pr);
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(&out_row[f]), out);
    }
    return pos;
}
#endif

// Frames [0, live) of a sounding voice into the block sums, with the shadow
// tap on or off and the voice's volumes sweeping or fixed through the block.
template <bool HW, bool Tap, bool Sweeping>
void run_live_frames(int v, HotVoice& voice, const VoiceRegs& block_regs, const VoiceSetup& block_setup, int live,
                     BlockMix& m, int32_t* out_row) {
    SpuState& st = g_spu;
    // Copies whose addresses stay here, so that no store in the loop (the
    // sums, the tap, a fetch) can be taken to change them.
    HotVoice vc = voice;
    const VoiceRegs regs = block_regs;
    const SpuEnvParams env = *block_setup.env;
    VoiceSetup setup = block_setup;
    setup.env = &env;
    const bool reverb = (setup.mode & 2) != 0;
    VoiceVols vols{};
    if (!Sweeping) vols = voice_vols(v, regs);
    auto frame = [&](int f, auto active) __attribute__((always_inline)) {
        if (Sweeping) {
            spu_sweep_step(st.voice_sweep[v][0], regs.vol_l);
            spu_sweep_step(st.voice_sweep[v][1], regs.vol_r);
            vols = voice_vols(v, regs);
        }
        // Only what the voice reads or adds to is loaded and stored.
        FrameMix mix{m.dry_l[f], m.dry_r[f], 0, 0, setup.pitch_mod ? m.prev[f] : 0};
        const int32_t out = run_voice<HW, Tap, decltype(active)::value>(v, vc, regs, setup, mix, m.noise[f], f, vols);
        m.dry_l[f] = mix.dry_l;
        m.dry_r[f] = mix.dry_r;
        if (reverb) {
            m.rin_l[f] += mix.rin_l;
            m.rin_r[f] += mix.rin_r;
        }
        out_row[f] = out;
    };
    if (!Tap && !setup.pitch_mod) {
        // Active frames until the envelope ends, then the silent rest. Runs
        // of frames inside one envelope run and before the next block fetch
        // go without the full step: a level held until the counter fires,
        // or one that the counter steps in place.
        const uint32_t step = std::min<uint32_t>(regs.pitch, 0x4000);
        const bool noise = (setup.mode & 1) != 0;
        // One frame at the given level; returns its output.
        auto run_frame = [&](int f, int32_t level) __attribute__((always_inline)) {
            if (Sweeping) {
                spu_sweep_step(st.voice_sweep[v][0], regs.vol_l);
                spu_sweep_step(st.voice_sweep[v][1], regs.vol_r);
                vols = voice_vols(v, regs);
            }
            const int32_t sample = noise ? int32_t(m.noise[f]) : gauss(vc);
            const int32_t out = (level * sample) >> 15;
            vc.pitch_counter += step;
            vc.sample_index += int32_t(vc.pitch_counter >> 12);
            vc.pitch_counter &= 0xFFF;
            if (out != 0) {
                const int32_t pl = (vols.l * out) >> 15;
                const int32_t pr = (vols.r * out) >> 15;
                m.dry_l[f] += pl;
                m.dry_r[f] += pr;
                if (reverb) {
                    m.rin_l[f] += pl;
                    m.rin_r[f] += pr;
                }
            }
            out_row[f] = out;
        };
        int f = 0;
        while (f < live && vc.active) {
            EnvRun run;
            const int n = run_frames(vc, env, step, live - f, &run);
            if (n == 0) {
                frame(f, std::true_type{});
                ++f;
                continue;
            }
            if (quiet_frames(vc.env_counter, run.inc, n) >= n) {
                // The counter does not fire: the level holds.
                const int32_t level = vc.env_level;
                const int end = f + n;
#if defined(__SSE2__)
                if (!Sweeping && n >= 4 && vc.sample_index >= 0 && vc.pitch_counter <= 0xFFF) {
                    const int quads = n / 4;
                    const uint32_t pos0 = uint32_t(vc.sample_index) * 4096 + vc.pitch_counter;
                    const uint32_t pos =
                        noise ? held_quads<true>(vc.samples, pos0, step, level, vols, reverb, f, quads, m, out_row)
                              : held_quads<false>(vc.samples, pos0, step, level, vols, reverb, f, quads, m, out_row);
                    vc.sample_index = int32_t(pos >> 12);
                    vc.pitch_counter = pos & 0xFFF;
                    f += quads * 4;
                }
#endif
                for (; f < end; ++f) run_frame(f, level);
                vc.env_counter += uint32_t(n) * run.inc;
                continue;
            }
            int32_t level = vc.env_level;
            uint32_t counter = vc.env_counter;
            for (const int end = f + n; f < end;) {
                run_frame(f++, level);
                const uint32_t next_counter = counter + run.inc;
                if (!(next_counter & 0x8000)) {
                    counter = next_counter;
                    continue;
                }
                const int32_t next = std::clamp(level + run.add + ((run.mul * level) >> 15), 0, 0x7FFF);
                if (next >= run.lo && next <= run.hi) {
                    level = next;
                    counter = 0;
                    continue;
                }
                // The step leaves the run: the full step, then a new run.
                vc.env_level = uint16_t(level);
                vc.env_counter = counter;
                spu_adsr_step(env, vc);
                if (vc.env_phase == SPU_PHASE_RELEASE && vc.env_level == 0) vc.active = 0;
                level = vc.env_level;
                counter = vc.env_counter;
                break;
            }
            vc.env_level = uint16_t(level);
            vc.env_counter = counter;
        }
        run_silent_frames<HW, Sweeping>(v, vc, regs.pitch, regs.vol_l, regs.vol_r, f, live, out_row);
    } else {
        for (int f = 0; f < live; ++f) frame(f, std::false_type{});
    }
    voice = vc;
}

// Runs voice v through count frames into the block sums; prev holds the
// previous voice's output per frame (pitch modulation), cur receives this
// one's where it is wanted. The voice's record is worked on in a local copy.
template <bool HW>
void run_voice_block(int v, const VoiceRegs& vr, const BlockContext& bc, bool sweeping, int count, BlockMix& m) {
    SpuState& st = g_spu;
    HotVoice vc(st.voices[v]);
    // Local copies: stores into the voice's samples cannot change them.
    const SpuEnvParams env = bc.env[v];
    const bool pmon = HW && ((bc.pmon >> v) & 1) != 0;
    const VoiceSetup setup{&env, bc.mode[v], pmon, bc.tap, sweeping && bc.tap};
    // The output per frame is wanted for capture (voices 1 and 3) and by a
    // pitch-modulated next voice.
    const bool keep = v == 1 || v == 3 || (v + 1 < SPU_HW_VOICES && ((bc.pmon >> (v + 1)) & 1) != 0);
    int32_t* out_row = keep ? m.cur : m.unwanted;
    const VoiceRegs regs = vr;
    int live = count;
    if (!vc.active && (!HW || (regs.pitch == 0 && vc.sample_index < 28))) {
        // A silent voice stays silent through the block (run_voice leaves it
        // as it is): it outputs nothing and adds nothing; only its volume
        // sweeps move.
        if (sweeping)
            for (int f = 0; f < count; ++f) {
                spu_sweep_step(st.voice_sweep[v][0], regs.vol_l);
                spu_sweep_step(st.voice_sweep[v][1], regs.vol_r);
            }
        if (keep) std::memset(out_row, 0, sizeof(int32_t) * size_t(count));
        live = 0;
    }
    if (live) {
        if (bc.tap) {
            if (sweeping) run_live_frames<HW, true, true>(v, vc, regs, setup, live, m, out_row);
            else run_live_frames<HW, true, false>(v, vc, regs, setup, live, m, out_row);
        } else {
            if (sweeping) run_live_frames<HW, false, true>(v, vc, regs, setup, live, m, out_row);
            else run_live_frames<HW, false, false>(v, vc, regs, setup, live, m, out_row);
        }
    }
    vc.store(st.voices[v]);
    if (!keep) return;
    if (v == 1) std::memcpy(m.out1, m.cur, sizeof(int32_t) * size_t(count));
    if (v == 3) std::memcpy(m.out3, m.cur, sizeof(int32_t) * size_t(count));
    std::memcpy(m.prev, m.cur, sizeof(int32_t) * size_t(count));
}

// The voice half of a block run voice by voice: the noise generator's value
// per frame (it is clocked here for the whole block), then every voice.
void run_voices_by_voice(int count, int nv, uint16_t ctrl, const VoiceRegs* regs, const BlockContext& bc,
                         uint64_t sweeping) {
    BlockMix& m = s_mix;
    for (int f = 0; f < count; ++f) {
        m.noise[f] = int16_t(g_spu.noise_lfsr);
        noise_clock(ctrl);
    }
    const size_t bytes = sizeof(int32_t) * size_t(count);
    std::memset(m.dry_l, 0, bytes);
    std::memset(m.dry_r, 0, bytes);
    std::memset(m.rin_l, 0, bytes);
    std::memset(m.rin_r, 0, bytes);
    // prev, out1 and out3 need no clearing: voices 1 and 3 always write
    // theirs, and a pitch-modulated voice's predecessor writes prev.
    for (int v = 0; v < SPU_HW_VOICES; ++v) run_voice_block<true>(v, regs[v], bc, (sweeping >> v) & 1, count, m);
    for (int v = SPU_HW_VOICES; v < nv; ++v) run_voice_block<false>(v, regs[v], bc, (sweeping >> v) & 1, count, m);
}

// Whether a block run voice by voice may take its output in stages (all
// captures, then all reverb steps, then the mix of every frame): no IRQ can
// fire, no CD audio is queued, the main volumes are fixed and the reverb
// steps touch no RAM the captures write (their work area lies above the
// capture buffers, or they write nothing and, silent, read nothing).
bool output_in_stages(uint16_t ctrl, bool may_irq, bool tap) {
    const SpuState& st = g_spu;
    if (may_irq || tap || spu_cd_ring_count() != 0 || ((st.regs[SPU_R_MAIN_L] | st.regs[SPU_R_MAIN_R]) & 0x8000))
        return false;
    return uint32_t(st.regs[SPU_R_REV_BASE]) * 8 >= 0x1000 || (!(ctrl & 0x80) && rs(0x184) == 0 && rs(0x186) == 0);
}

// The output half of such a block: what the frame loop gives, from the
// block sums of run_voices_by_voice, with no CD samples. Returns the
// block's peak.
int32_t output_by_stages(int count, uint16_t ctrl, int16_t* voice_sum, const RevFlat& flat) {
    SpuState& st = g_spu;
    const BlockMix& m = s_mix;
    if ((ctrl & 1) && spu_cd_ring_pushed() > 0)
        for (int f = 0; f < count; ++f) spu_cd_ring_note_underflow();

    // The capture buffers a run of frames at a time, up to where they wrap
    // (the frame at 0x3FF the last of a run).
    uint32_t pos = st.capture_pos;
    for (int f = 0; f < count;) {
        const int run = std::min(count - f, pos <= 0x3FFu ? int((0x401u - pos) / 2) : 1);
        std::memset(&st.ram[pos], 0, size_t(run) * 2);
        std::memset(&st.ram[pos + 0x400], 0, size_t(run) * 2);
        store16_run(&st.ram[pos + 0x800], &m.out1[f], run);
        store16_run(&st.ram[pos + 0xC00], &m.out3[f], run);
        f += run;
        pos = (pos + 2 * uint32_t(run)) & 0x3FF;
    }
    st.capture_pos = pos;

    // The reverb's output per frame, stepped every other frame.
    static int32_t s_rev_l[SPU_BLOCK_MAX_FRAMES], s_rev_r[SPU_BLOCK_MAX_FRAMES];
    const bool we = (ctrl & 0x80) != 0;
    for (int f = 0; f < count; ++f)
        reverb_frame(m.rin_l[f], m.rin_r[f], &s_rev_l[f], &s_rev_r[f],
                     [&](int32_t in_l, int32_t in_r) { reverb_block_step(flat, false, we, in_l, in_r); });

    const int32_t main_l = spu_volume_of(st.regs[SPU_R_MAIN_L], st.main_sweep[0]);
    const int32_t main_r = spu_volume_of(st.regs[SPU_R_MAIN_R], st.main_sweep[1]);
    int f = 0;
#if defined(__SSE2__)
    // Four frames a lane each: packs is clamp16, and pmaddwd against a zero
    // high half multiplies a lane's low 16 bits as signed.
    const __m128i ml = _mm_set1_epi32(int32_t(uint16_t(main_l)));
    const __m128i mr = _mm_set1_epi32(int32_t(uint16_t(main_r)));
    auto at = [](const int32_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
    for (; f + 4 <= count; f += 4) {
        const __m128i dl = at(&m.dry_l[f]), dr = at(&m.dry_r[f]);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(&voice_sum[f * 2]),
                         _mm_packs_epi32(_mm_unpacklo_epi32(dl, dr), _mm_unpackhi_epi32(dl, dr)));
        const __m128i x = _mm_packs_epi32(_mm_add_epi32(dl, at(&s_rev_l[f])), _mm_add_epi32(dr, at(&s_rev_r[f])));
        const __m128i l = _mm_srai_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(x, x), ml), 15);
        const __m128i r = _mm_srai_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(x, x), mr), 15);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(&s_block[f * 2]),
                         _mm_packs_epi32(_mm_unpacklo_epi32(l, r), _mm_unpackhi_epi32(l, r)));
    }
#endif
    for (; f < count; ++f) {
        voice_sum[f * 2] = int16_t(clamp16(m.dry_l[f]));
        voice_sum[f * 2 + 1] = int16_t(clamp16(m.dry_r[f]));
        s_block[f * 2] = int16_t(main_out(m.dry_l[f], s_rev_l[f], main_l));
        s_block[f * 2 + 1] = int16_t(main_out(m.dry_r[f], s_rev_r[f], main_r));
    }
    const AudioPcmLevels lv = audio_pcm_levels(s_block, count);
    st.frames_nonzero += lv.nonzero;
    return lv.peak;
}

}  // namespace

const int16_t* spu_block_buffer() { return s_block; }

const SpuShadowTap* spu_shadow_tap_buffer() { return &s_shadow_tap; }

uint32_t spu_shadow_tap_count() { return s_shadow_tap_count; }

void spu_render_block(int count) {
    static int16_t s_voice_sum[SPU_BLOCK_MAX_FRAMES * 2];
    static const int16_t s_voice_silence[SPU_BLOCK_MAX_FRAMES * 2] = {};
    static const int16_t s_zero256[256 * 2] = {};

    if (count < 1) return;
    if (count > SPU_BLOCK_MAX_FRAMES) count = SPU_BLOCK_MAX_FRAMES;
    SpuState& st = g_spu;

    const uint16_t ctrl = st.regs[SPU_R_CTRL];
    static BlockContext bc;
    bc.eon = st.regs[SPU_R_EON_L] | (uint32_t(st.regs[SPU_R_EON_H]) << 16);
    bc.non = st.regs[SPU_R_NON_L] | (uint32_t(st.regs[SPU_R_NON_H]) << 16);
    bc.pmon = st.regs[SPU_R_PMON_L] | (uint32_t(st.regs[SPU_R_PMON_H]) << 16);
    const int32_t cd_vol_l = int16_t(st.regs[SPU_R_CD_VOL_L]);
    const int32_t cd_vol_r = int16_t(st.regs[SPU_R_CD_VOL_R]);
    st.regs[SPU_R_STAT] = uint16_t((st.regs[SPU_R_STAT] & ~0x3Fu) | (ctrl & 0x3Fu));

    const int nv = st.private_in_use ? SPU_ALL_VOICES : SPU_HW_VOICES;
    const bool enabled = ctrl & 0x8000;
    const bool may_irq = spu_irq_armed();
    const bool reference = st.reference_model;
    // The reference model runs every hardware voice every frame.
    const bool can_sound = enabled && (reference || voices_can_sound(nv));
    const bool shadow = spu_shadow_enabled();
    s_shadow_tap_count = 0;
    if (shadow) {
        std::memset(s_shadow_tap.frames, 0, sizeof(s_shadow_tap.frames));
        for (int v = 0; v < nv; ++v) tap_pad(v, st.voices[v].samples);
    }
    bc.tap = shadow ? &s_shadow_tap : nullptr;
    const bool fast = enabled && !can_sound && !shadow;
    uint64_t sweeping = 0;
    static VoiceRegs regs[SPU_ALL_VOICES];
    for (int v = 0; v < nv; ++v) {
        const uint16_t* vr = spu_voice_regs(v);
        regs[v] = VoiceRegs{vr[SPU_V_PITCH], vr[SPU_V_VOL_L], vr[SPU_V_VOL_R]};
        if ((vr[SPU_V_VOL_L] | vr[SPU_V_VOL_R]) & 0x8000) sweeping |= uint64_t(1) << v;
        bc.mode[v] = v < SPU_HW_VOICES ? uint8_t(((bc.non >> v) & 1) | (((bc.eon >> v) & 1) << 1))
                                       : st.priv_mode[v - SPU_HW_VOICES];
        if (can_sound && g_spu.voices[v].active) bc.env[v] = spu_env_params(vr[SPU_V_ADSR_LO], vr[SPU_V_ADSR_HI]);
    }
    if (shadow) {
        s_shadow_tap.vol_sweeps = sweeping;
        for (int v = 0; v < nv; ++v) {
            s_shadow_tap.fixed_vol_l[v] = int16_t(spu_volume_of(regs[v].vol_l, st.voice_sweep[v][0]) / 2);
            s_shadow_tap.fixed_vol_r[v] = int16_t(spu_volume_of(regs[v].vol_r, st.voice_sweep[v][1]) / 2);
        }
    }
    if (fast) audio_trace_pcm(3, s_voice_silence, count);
    // Voice by voice where that reads the same RAM; frame by frame otherwise.
    const bool by_voice = can_sound && !reference && voices_read_apart(count, nv, ctrl, regs);
    if (by_voice) run_voices_by_voice(count, nv, ctrl, regs, bc, sweeping);

    int32_t block_peak = 0;
    // With the IRQ armed a step may fire it: no flat steps then.
    const RevFlat flat(may_irq || reference ? 0 : (count + 1) / 2, (ctrl & 0x80) != 0);
    // The frame loop, made once for each kind of block so that each keeps
    // its own values in registers (by voice implies the default model).
    auto frames = [&](auto by_voice_k, auto reference_k) __attribute__((always_inline)) {
        constexpr bool ByVoice = decltype(by_voice_k)::value;
        constexpr bool Reference = decltype(reference_k)::value;
        for (int f = 0; f < count; ++f) {
            int16_t* out = &s_block[f * 2];
            if (!enabled) {
                const uint32_t pos = st.capture_pos;
                for (uint32_t k = 0; k < 4; ++k) capture_write(pos + k * 0x400, 0, may_irq);
                st.capture_pos = (pos + 2) & 0x3FF;
                out[0] = out[1] = 0;
                if (Reference) spu_ref_frame_end();
                continue;
            }

            const int32_t main_l = spu_volume_of(st.regs[SPU_R_MAIN_L], st.main_sweep[0]);
            const int32_t main_r = spu_volume_of(st.regs[SPU_R_MAIN_R], st.main_sweep[1]);
            if (Reference) {
                spu_ref_sweep_step(st.main_sweep[0], st.regs[SPU_R_MAIN_L]);
                spu_ref_sweep_step(st.main_sweep[1], st.regs[SPU_R_MAIN_R]);
            } else {
                spu_sweep_step(st.main_sweep[0], st.regs[SPU_R_MAIN_L]);
                spu_sweep_step(st.main_sweep[1], st.regs[SPU_R_MAIN_R]);
            }
            FrameMix mix{0, 0, 0, 0, 0};
            int32_t out1 = 0, out3 = 0;
            if (ByVoice) {
                mix = FrameMix{s_mix.dry_l[f], s_mix.dry_r[f], s_mix.rin_l[f], s_mix.rin_r[f], 0};
                out1 = s_mix.out1[f];
                out3 = s_mix.out3[f];
            } else if (Reference) {
                for (int v = 0; v < SPU_HW_VOICES; ++v) {
                    spu_ref_sweep_step(st.voice_sweep[v][0], regs[v].vol_l);
                    spu_ref_sweep_step(st.voice_sweep[v][1], regs[v].vol_r);
                }
                for (uint64_t m = sweeping >> SPU_HW_VOICES; m; m &= m - 1) {
                    const int v = SPU_HW_VOICES + __builtin_ctzll(m);
                    spu_sweep_step(st.voice_sweep[v][0], regs[v].vol_l);
                    spu_sweep_step(st.voice_sweep[v][1], regs[v].vol_r);
                }
                const int16_t noise = int16_t(st.noise_lfsr);
                int32_t sums[4] = {0, 0, 0, 0};
                spu_ref_voices(sums, noise, st.capture_pos);
                mix = FrameMix{sums[0], sums[1], sums[2], sums[3], st.ref.prev_out};
                // Private voices keep the default rules.
                for (int v = SPU_HW_VOICES; v < nv; ++v)
                    mix.prev_out = run_voice<false, true>(v, st.voices[v], regs[v], setup_of(bc, v), mix, noise, f,
                                                          voice_vols(v, regs[v]));
                if (!(ctrl & 0x4000)) mix = FrameMix{0, 0, 0, 0, 0};
            } else {
                for (uint64_t m = sweeping; m; m &= m - 1) {
                    const int v = __builtin_ctzll(m);
                    spu_sweep_step(st.voice_sweep[v][0], regs[v].vol_l);
                    spu_sweep_step(st.voice_sweep[v][1], regs[v].vol_r);
                }
                if (can_sound) {
                    const int16_t noise = int16_t(st.noise_lfsr);
                    for (int v = 0; v < SPU_HW_VOICES; ++v) {
                        const int32_t vout = run_voice<true, true>(v, st.voices[v], regs[v], setup_of(bc, v), mix, noise,
                                                                    f, voice_vols(v, regs[v]));
                        mix.prev_out = vout;
                        if (v == 1) out1 = vout;
                        if (v == 3) out3 = vout;
                    }
                    for (int v = SPU_HW_VOICES; v < nv; ++v)
                        mix.prev_out = run_voice<false, true>(v, st.voices[v], regs[v], setup_of(bc, v), mix, noise, f,
                                                          voice_vols(v, regs[v]));
                }
            }
            int32_t dry_l = mix.dry_l, dry_r = mix.dry_r, rin_l = mix.rin_l, rin_r = mix.rin_r;
            s_voice_sum[f * 2] = int16_t(clamp16(dry_l));
            s_voice_sum[f * 2 + 1] = int16_t(clamp16(dry_r));

            int16_t cd_l = 0, cd_r = 0;
            if (!spu_cd_ring_pop(&cd_l, &cd_r) && (ctrl & 1) && spu_cd_ring_pushed() > 0)
                spu_cd_ring_note_underflow();
            if (ctrl & 1) {
                const int32_t tl = (cd_l * cd_vol_l) >> 15;
                const int32_t tr = (cd_r * cd_vol_r) >> 15;
                dry_l += tl;
                dry_r += tr;
                if (ctrl & 4) {
                    rin_l += tl;
                    rin_r += tr;
                }
            }

            const uint32_t pos = st.capture_pos;
            capture_write(pos, cd_l, may_irq);
            capture_write(pos + 0x400, cd_r, may_irq);
            if (!Reference) {
                capture_write(pos + 0x800, out1, may_irq);
                capture_write(pos + 0xC00, out3, may_irq);
            }
            st.capture_pos = (pos + 2) & 0x3FF;

            if (!ByVoice) noise_clock(ctrl);

            int32_t rev_l, rev_r;
            if (Reference) spu_ref_reverb(rin_l, rin_r, &rev_l, &rev_r);
            else
                reverb_frame(rin_l, rin_r, &rev_l, &rev_r, [&](int32_t in_l, int32_t in_r) {
                    reverb_block_step(flat, may_irq && spu_irq_armed(), (ctrl & 0x80) != 0, in_l, in_r);
                });

            const int32_t left = main_out(dry_l, rev_l, main_l), right = main_out(dry_r, rev_r, main_r);
            out[0] = int16_t(left);
            out[1] = int16_t(right);
            block_peak = frame_peak(left, right, block_peak);
            if (Reference) spu_ref_frame_end();

            if (bc.tap) {
                bc.tap->main_l[f] = int16_t(main_l / 2);
                bc.tap->main_r[f] = int16_t(main_r / 2);
                bc.tap->spu_enable[f] = (ctrl >> 15) & 1;
                s_shadow_tap_count = uint32_t(f + 1);
            }
        }
    };
    if (by_voice && output_in_stages(ctrl, may_irq, bc.tap != nullptr))
        block_peak = output_by_stages(count, ctrl, s_voice_sum, flat);
    else if (by_voice) frames(std::true_type{}, std::false_type{});
    else if (reference) frames(std::false_type{}, std::true_type{});
    else frames(std::false_type{}, std::false_type{});

    if (!fast) {
        if (enabled) {
            audio_trace_pcm(3, s_voice_sum, count);
        } else {
            for (int done = 0; done < count; done += 256) audio_trace_pcm(3, s_zero256, std::min(256, count - done));
        }
    }
    st.frames_rendered += uint64_t(count);
    st.last_peak = block_peak;
    st.peak = std::max(st.peak, block_peak);
    spu_shadow_process(s_block, count);
    spu_pcm_overlay_apply(s_block, count);
    audio_trace_pcm(0, s_block, count);
}
