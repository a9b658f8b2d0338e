// Enhanced mix: a float re-mix of the tapped voices with cubic
// interpolation. It only replaces the canonical block while a verifier finds
// that the loudness envelopes of the two mixes agree.
#include "devices/spu_shadow.h"

#include "devices/spu_clock.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include "base/env_switches.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define KX_SHADOW_AVX2 1
#endif

namespace {

constexpr uint32_t kHist = 1024;
constexpr uint32_t kFirst = 56;  // the largest lag
constexpr uint32_t kSpan = kHist - kFirst;
constexpr char kCdText[] = "CD/XA input uses the complete canonical mix";

int32_t s_decision = -1;
int32_t s_switch = 0;
bool s_cd_latch = false;
uint64_t s_last_cd_consumed = 0;
float s_mix_l[SPU_BLOCK_MAX_FRAMES];
float s_mix_r[SPU_BLOCK_MAX_FRAMES];
ShadowVerifier s_verifier;
SpuShadowInfo s_info;

int decide() {
    if (s_decision < 0) {
        s_decision = base_env_on("PSX_AUDIO_SHADOW", s_switch) ? 1 : 0;
    }
    return s_decision;
}

float mean2(const float (*h)[2]) {
    float sum = 0.0f;
    for (uint32_t i = 0; i < kHist; ++i) sum += h[i][0] + h[i][1];
    return sum / float(kHist * 2);
}

// Best Pearson correlation of the two histories over lags 0..56 (even).
float envelope_correlation(const ShadowVerifier& v) {
    float mean[2] = {0.0f, 0.0f};
    for (uint32_t i = 0; i < kHist; ++i)
        for (int c = 0; c < 2; ++c) mean[c] += v.canon_hist[i][c];
    mean[0] /= float(kHist);
    mean[1] /= float(kHist);
    float dev = 0.0f;
    for (uint32_t i = 0; i < kHist; ++i)
        for (int c = 0; c < 2; ++c) {
            const float d = v.canon_hist[i][c] - mean[c];
            dev += d * d;
        }
    if (dev / float(kHist) <= 1e-10f) return 1.0f;
    float best = 0.0f;
    bool any = false;
    for (uint32_t lag = 0; lag <= kFirst; lag += 2) {
        float total = 0.0f;
        int counted = 0;
        for (int c = 0; c < 2; ++c) {
            double sa = 0, sb = 0;
            for (uint32_t i = 0; i < kSpan; ++i) {
                sa += v.canon_hist[kFirst + i][c];
                sb += v.shadow_hist[kFirst - lag + i][c];
            }
            const double ma = sa / kSpan, mb = sb / kSpan;
            double sab = 0, saa = 0, sbb = 0;
            for (uint32_t i = 0; i < kSpan; ++i) {
                const double a = v.canon_hist[kFirst + i][c] - ma;
                const double b = v.shadow_hist[kFirst - lag + i][c] - mb;
                sab += a * b;
                saa += a * a;
                sbb += b * b;
            }
            if (saa > 1e-12 && sbb > 1e-12) {
                total += float(sab / std::sqrt(saa * sbb));
                ++counted;
            }
        }
        if (counted == 0) continue;
        const float value = total / float(counted);
        if (!any || value > best) best = value;
        any = true;
    }
    return any ? best : 0.0f;
}

// Single floats, or four or eight of them side by side (the vector forms
// round lane by lane as the scalar one does). Always inlined, so the eight
// wide form never crosses a call outside the AVX2 code (its instantiation
// still draws the ABI note, at the end of the file).
#pragma GCC diagnostic ignored "-Wpsabi"
template <class V>
[[gnu::always_inline]] inline V cubic(V s0, V s1, V s2, V s3, V t) {
    const V a1 = (s2 - s0) * 0.5f;
    const V a2 = s0 - 2.5f * s1 + 2.0f * s2 - s3 * 0.5f;
    const V a3 = -s0 * 0.5f + 1.5f * s1 - 1.5f * s2 + s3 * 0.5f;
    return s1 + t * (a1 + t * (a2 + t * a3));
}

#if defined(KX_SHADOW_AVX2)
// The eight-wide form carries the AVX2 target itself: Clang compiles a
// template instance with the target of the translation unit, not of its
// caller, and refuses eight-float arguments there.
template <>
[[gnu::target("avx2"), gnu::always_inline]] inline __m256 cubic<__m256>(__m256 s0, __m256 s1, __m256 s2, __m256 s3,
                                                                         __m256 t) {
    const __m256 a1 = (s2 - s0) * 0.5f;
    const __m256 a2 = s0 - 2.5f * s1 + 2.0f * s2 - s3 * 0.5f;
    const __m256 a3 = -s0 * 0.5f + 1.5f * s1 - 1.5f * s2 + s3 * 0.5f;
    return s1 + t * (a1 + t * (a2 + t * a3));
}
#endif

// Voice sums before the main volume, per frame.
float s_sum_l[SPU_BLOCK_MAX_FRAMES];
float s_sum_r[SPU_BLOCK_MAX_FRAMES];

// One tapped frame of a voice: its share before the voice volumes.
inline float voice_value(const int16_t* s, uint16_t pc, uint16_t env) {
    return cubic<float>(s[0], s[1], s[2], s[3], float(pc) / 4096.0f) * float(env) / 32768.0f;
}

#if defined(__SSE2__)
inline __m128 s16_lo(__m128i x) { return _mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpacklo_epi16(x, x), 16)); }
inline __m128 s16_hi(__m128i x) { return _mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpackhi_epi16(x, x), 16)); }
inline __m128 u16_lo(__m128i x) { return _mm_cvtepi32_ps(_mm_unpacklo_epi16(x, _mm_setzero_si128())); }
inline __m128i load4(const void* p) { return _mm_loadl_epi64(static_cast<const __m128i*>(p)); }
#endif

#if defined(KX_SHADOW_AVX2)
// add_voice's vector steps eight frames at a time on processors with AVX2
// (no fused multiply-add: the products round as the scalar ones do).
// Returns the frames done.
[[gnu::target("avx2")]] inline __m128i load8(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }
// The upper halves of eight 32-bit lanes, sign-extended.
[[gnu::target("avx2")]] inline __m256 s16(__m256i x) { return _mm256_cvtepi32_ps(_mm256_srai_epi32(x, 16)); }

template <bool PerFrameVol>
[[gnu::target("avx2")]] int add_voice_avx2(const SpuShadowTap& tap, int v, int n) {
    const int16_t(*s)[4] = tap.samples[v];
    const uint16_t* pc = tap.pitch_counter[v];
    const uint16_t* env = tap.env_level[v];
    const int16_t* vl = tap.vol_l[v];
    const int16_t* vr = tap.vol_r[v];
    const __m256 fixed_l = _mm256_set1_ps(float(tap.fixed_vol_l[v]));
    const __m256 fixed_r = _mm256_set1_ps(float(tap.fixed_vol_r[v]));
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        // Frames 0-3 and 4-7; each half then turns four frames into four
        // rows as the four-frame steps do.
        const __m256i lo = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s[i]));
        const __m256i hi = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s[i + 4]));
        const __m256i a = _mm256_permute2x128_si256(lo, hi, 0x20), b = _mm256_permute2x128_si256(lo, hi, 0x31);
        const __m256i t0 = _mm256_unpacklo_epi16(a, b), t1 = _mm256_unpackhi_epi16(a, b);
        const __m256i u0 = _mm256_unpacklo_epi16(t0, t1), u1 = _mm256_unpackhi_epi16(t0, t1);
        const __m256 s0 = s16(_mm256_unpacklo_epi16(u0, u0)), s1 = s16(_mm256_unpackhi_epi16(u0, u0));
        const __m256 s2 = s16(_mm256_unpacklo_epi16(u1, u1)), s3 = s16(_mm256_unpackhi_epi16(u1, u1));
        const __m256 t =
            _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_cvtepu16_epi32(load8(pc + i))), _mm256_set1_ps(1.0f / 4096.0f));
        const __m256 c = cubic(s0, s1, s2, s3, t);
        const __m256 e = _mm256_cvtepi32_ps(_mm256_cvtepu16_epi32(load8(env + i)));
        const __m256 x = _mm256_mul_ps(_mm256_mul_ps(c, e), _mm256_set1_ps(1.0f / 32768.0f));
        const __m256 gl = PerFrameVol ? _mm256_cvtepi32_ps(_mm256_cvtepi16_epi32(load8(vl + i))) : fixed_l;
        const __m256 gr = PerFrameVol ? _mm256_cvtepi32_ps(_mm256_cvtepi16_epi32(load8(vr + i))) : fixed_r;
        const __m256 to_l = _mm256_mul_ps(_mm256_mul_ps(x, gl), _mm256_set1_ps(1.0f / 16384.0f));
        const __m256 to_r = _mm256_mul_ps(_mm256_mul_ps(x, gr), _mm256_set1_ps(1.0f / 16384.0f));
        _mm256_storeu_ps(s_sum_l + i, _mm256_add_ps(_mm256_loadu_ps(s_sum_l + i), to_l));
        _mm256_storeu_ps(s_sum_r + i, _mm256_add_ps(_mm256_loadu_ps(s_sum_r + i), to_r));
    }
    return i;
}

// Initialised before libgcc's own constructor may have run.
const bool s_have_avx2 = (__builtin_cpu_init(), __builtin_cpu_supports("avx2") != 0);
#endif

// Adds one voice's first n tapped frames to the sums. Voices are added in
// voice order, so every frame's sum rounds as a frame-by-frame sum would.
// The vector steps are the scalar ones four frames at a time, in the same
// order (divisions by powers of two are exact products). Voices whose
// volumes do not sweep have one pair for the block.
template <bool PerFrameVol>
void add_voice(const SpuShadowTap& tap, int v, int n) {
    const int16_t(*s)[4] = tap.samples[v];
    const uint16_t* pc = tap.pitch_counter[v];
    const uint16_t* env = tap.env_level[v];
    const int16_t* vl = tap.vol_l[v];
    const int16_t* vr = tap.vol_r[v];
    auto vol_l = [&](int i) { return PerFrameVol ? vl[i] : tap.fixed_vol_l[v]; };
    auto vol_r = [&](int i) { return PerFrameVol ? vr[i] : tap.fixed_vol_r[v]; };
    int i = 0;
#if defined(KX_SHADOW_AVX2)
    if (s_have_avx2) i = add_voice_avx2<PerFrameVol>(tap, v, n);
#endif
#if defined(__SSE2__)
    const __m128 fixed_l = _mm_set1_ps(float(tap.fixed_vol_l[v]));
    const __m128 fixed_r = _mm_set1_ps(float(tap.fixed_vol_r[v]));
    for (; i + 4 <= n; i += 4) {
        // Four frames of four samples each, turned into four rows.
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s[i]));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s[i + 2]));
        const __m128i t0 = _mm_unpacklo_epi16(a, b), t1 = _mm_unpackhi_epi16(a, b);
        const __m128i u0 = _mm_unpacklo_epi16(t0, t1), u1 = _mm_unpackhi_epi16(t0, t1);
        const __m128 s0 = s16_lo(u0), s1 = s16_hi(u0), s2 = s16_lo(u1), s3 = s16_hi(u1);
        const __m128 t = _mm_mul_ps(u16_lo(load4(pc + i)), _mm_set1_ps(1.0f / 4096.0f));
        const __m128 x = _mm_mul_ps(_mm_mul_ps(cubic(s0, s1, s2, s3, t), u16_lo(load4(env + i))),
                                    _mm_set1_ps(1.0f / 32768.0f));
        const __m128 gl = PerFrameVol ? s16_lo(load4(vl + i)) : fixed_l;
        const __m128 gr = PerFrameVol ? s16_lo(load4(vr + i)) : fixed_r;
        const __m128 to_l = _mm_mul_ps(_mm_mul_ps(x, gl), _mm_set1_ps(1.0f / 16384.0f));
        const __m128 to_r = _mm_mul_ps(_mm_mul_ps(x, gr), _mm_set1_ps(1.0f / 16384.0f));
        _mm_storeu_ps(s_sum_l + i, _mm_add_ps(_mm_loadu_ps(s_sum_l + i), to_l));
        _mm_storeu_ps(s_sum_r + i, _mm_add_ps(_mm_loadu_ps(s_sum_r + i), to_r));
    }
#endif
    for (; i < n; ++i) {
        const float x = voice_value(s[i], pc[i], env[i]);
        s_sum_l[i] += x * float(vol_l(i)) / 16384.0f;
        s_sum_r[i] += x * float(vol_r(i)) / 16384.0f;
    }
}

// The float mix of the first n tapped frames, with gain g, into s_mix_l/r.
void float_mix(const SpuShadowTap& tap, int n, float g) {
    std::fill_n(s_sum_l, n, 0.0f);
    std::fill_n(s_sum_r, n, 0.0f);
    for (int v = 0; v < SPU_ALL_VOICES; ++v) {
        const int m = std::min<int>(tap.frames[v], n);
        if ((tap.vol_sweeps >> v) & 1)
            add_voice<true>(tap, v, m);
        else
            add_voice<false>(tap, v, m);
    }
    for (int i = 0; i < n; ++i) {
        // A frame with the SPU off is silent.
        const bool on = tap.spu_enable[i] != 0;
        const float l = s_sum_l[i] * (float(tap.main_l[i]) / 16384.0f);
        const float r = s_sum_r[i] * (float(tap.main_r[i]) / 16384.0f);
        s_mix_l[i] = g * (on ? l : 0.0f) / 32768.0f;
        s_mix_r[i] = g * (on ? r : 0.0f) / 32768.0f;
    }
}

}  // namespace

void shadow_verifier_init(ShadowVerifier* v) {
    std::memset(v, 0, sizeof(*v));
    v->gain = 1.0f;
    v->required_good = 1;
}

int shadow_verifier_judge(ShadowVerifier* v, float canon_l, float canon_r, float shadow_l, float shadow_r) {
    const float canon[2] = {canon_l, canon_r};
    const float shadow[2] = {shadow_l, shadow_r};
    for (int c = 0; c < 2; ++c) {
        v->env_canon[c] += (std::fabs(canon[c]) - v->env_canon[c]) * 0.0075f;
        v->env_shadow[c] += (std::fabs(shadow[c]) - v->env_shadow[c]) * 0.0075f;
    }
    if (++v->block_count < 64) return 0;
    v->block_count = 0;
    std::memcpy(v->canon_hist[v->hist_count], v->env_canon, sizeof(v->env_canon));
    std::memcpy(v->shadow_hist[v->hist_count], v->env_shadow, sizeof(v->env_shadow));
    if (++v->hist_count < kHist) return 0;
    v->hist_count = 0;

    const float canon_level = mean2(v->canon_hist);
    if (canon_level < 0.002f) return 0;
    const float ratio = mean2(v->shadow_hist) / canon_level;
    const float e = envelope_correlation(*v);
    v->last_correlation = e;
    v->last_ratio = ratio;

    if (!v->calibrated && e >= 0.7f && ratio >= 0.2f && ratio <= 5.0f && (ratio < 0.85f || ratio > 1.15f) &&
        v->ratio_sample_count <= 5) {
        const uint32_t n = v->ratio_sample_count;
        v->ratio_samples[n < 3 ? n : n - 3] = ratio;
        ++v->ratio_sample_count;
        if (v->ratio_sample_count >= 3) {
            const float m = (v->ratio_samples[0] + v->ratio_samples[1] + v->ratio_samples[2]) / 3.0f;
            bool agree = true;
            for (float s : v->ratio_samples) agree = agree && std::fabs(s / m - 1.0f) < 0.1f;
            if (agree) {
                v->gain = std::clamp(v->gain / m, 0.25f, 4.0f);
                v->calibrated = 1;
                v->strikes = 0;
            }
        }
        return 0;
    }

    const bool level_ok = ratio >= 0.55f && ratio <= 1.6f;
    const bool good = level_ok && e >= 0.5f;
    if (v->engaged) {
        if (good) {
            if (v->strikes > 0) --v->strikes;
        } else if (++v->strikes >= 3) {
            std::snprintf(v->reason, sizeof(v->reason),
                          "shadow/canon correlation %.2f, level ratio %.2f (driver variant or unsupported feature)",
                          double(e), double(ratio));
            v->engaged = 0;
            v->strikes = 0;
            v->required_good = std::min<uint32_t>(v->required_good * 2, 16);
            v->good_streak = 0;
            ++v->fallback_count;
        }
    } else if (good) {
        if (++v->good_streak >= v->required_good) {
            v->engaged = 1;
            v->strikes = 0;
        }
    } else {
        v->good_streak = 0;
    }
    v->low_correlation = (e < 0.5f && level_ok) ? 1 : 0;
    return good ? 1 : 2;
}

void spu_shadow_set_enabled(int on) {
    s_switch = on != 0 ? 1 : 0;
    s_decision = -1;
}

bool spu_shadow_enabled() { return decide() != 0; }

void spu_shadow_reset() {
    s_cd_latch = false;
    s_last_cd_consumed = 0;
    shadow_verifier_init(&s_verifier);
    std::memset(&s_info, 0, sizeof(s_info));
    s_info.active = decide();
    s_info.gain = 1.0f;
}

void spu_shadow_get_info(SpuShadowInfo* out) {
    if (out) *out = s_info;
}

void spu_shadow_process(int16_t* block, int frames) {
    if (!decide() || !block || frames <= 0) return;

    const bool cd_enabled = (g_spu.regs[SPU_R_CTRL] & 1) != 0;
    const uint32_t queued = spu_cd_ring_count();
    const uint64_t consumed = spu_cd_ring_pushed() - queued;
    const bool cd_active = cd_enabled && (queued > 0 || consumed != s_last_cd_consumed);
    s_last_cd_consumed = consumed;
    if (cd_active) {
        if (!s_cd_latch) {
            shadow_verifier_init(&s_verifier);
            s_info.engaged = 0;
            s_info.correlation = 0.0f;
            s_info.level_ratio = 0.0f;
            s_info.gain = 1.0f;
            std::snprintf(s_info.text, sizeof(s_info.text), "%s", kCdText);
            std::fputs("[spu_shadow] CD/XA input: canonical mix immediately\n", stderr);
        }
        s_cd_latch = true;
        return;
    }
    s_cd_latch = false;

    const SpuShadowTap* tap = spu_shadow_tap_buffer();
    const uint32_t tapped = spu_shadow_tap_count();
    if (!tap || tapped == 0) return;
    const int n = std::min(int(tapped), frames);
    float_mix(*tap, n, s_verifier.gain);

    const bool was_engaged = s_verifier.engaged != 0;
    for (int i = 0; i < n; ++i)
        shadow_verifier_judge(&s_verifier, float(block[i * 2]) / 32768.0f, float(block[i * 2 + 1]) / 32768.0f,
                              s_mix_l[i], s_mix_r[i]);

    s_info.active = 1;
    s_info.engaged = s_verifier.engaged;
    s_info.fallback_count = s_verifier.fallback_count;
    s_info.correlation = s_verifier.last_correlation;
    s_info.level_ratio = s_verifier.last_ratio;
    s_info.gain = s_verifier.gain;
    if (was_engaged && !s_verifier.engaged && s_verifier.reason[0]) {
        std::snprintf(s_info.text, sizeof(s_info.text), "%s", s_verifier.reason);
        std::fprintf(stderr, "[spu_shadow] DEGRADED: reverting to canon SPU mix \xE2\x80\x94 %s\n", s_verifier.reason);
        s_verifier.reason[0] = '\0';
    }
    if (!s_verifier.engaged) return;
    for (int i = 0; i < n; ++i) {
        // float -> int conversion truncates toward zero.
        block[i * 2] = int16_t(std::clamp(s_mix_l[i] * 32768.0f, -32768.0f, 32767.0f));
        block[i * 2 + 1] = int16_t(std::clamp(s_mix_r[i] * 32768.0f, -32768.0f, 32767.0f));
    }
}
