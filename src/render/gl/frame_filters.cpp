// The exported frame blend and flash guard. Plain loops over the caller's
// rows; the last frame is kept packed (width x height, no stride).
#include "render/gl/frame_filters.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

struct DidezoFrameBlend {
    uint32_t* last = nullptr;
    uint64_t capacity = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t has_last = 0;
};

struct DidezoFlashGuard {
    uint32_t* last = nullptr;
    uint64_t capacity = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t has_last = 0;
    int32_t limit = 12;
    int32_t shown_mean[3] = {};
    int32_t input_mean[3] = {};
    uint32_t damped_run = 0;
    int32_t direction = 0;
    int32_t alert = 0;
    uint64_t frames = 0;
    uint64_t damped = 0;
    uint64_t flashes = 0;
    uint32_t max_delta = 0;
};

namespace {

constexpr int32_t kAlertFrames = 45;

bool valid_frame(const void* state, const uint32_t* pixels, int32_t width, int32_t height, uint64_t stride) {
    return state && pixels && width >= 1 && height >= 1 && stride >= 4ull * uint64_t(width);
}

uint32_t* row(uint32_t* pixels, uint64_t stride, int32_t y) {
    return reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(pixels) + stride * uint64_t(y));
}

// Per byte floor((a + b) / 2).
uint32_t average(uint32_t a, uint32_t b) { return (a & b) + (((a ^ b) >> 1) & 0x7F7F7F7Fu); }

// Grows the copy to the frame's size when it changed; false (nothing
// changed) when the memory cannot be had. `changed` says the size moved.
template <typename State>
bool fit(State& s, int32_t width, int32_t height, bool* changed) {
    *changed = false;
    if (s.last && s.width == uint32_t(width) && s.height == uint32_t(height)) return true;
    const uint64_t need = uint64_t(width) * uint64_t(height);
    if (need > s.capacity) {
        auto* grown = static_cast<uint32_t*>(std::malloc(std::size_t(need) * sizeof(uint32_t)));
        if (!grown) return false;
        std::free(s.last);
        s.last = grown;
        s.capacity = need;
    }
    s.width = uint32_t(width);
    s.height = uint32_t(height);
    s.has_last = 0;
    *changed = true;
    return true;
}

void store(uint32_t* last, uint32_t* pixels, int32_t width, int32_t height, uint64_t stride) {
    for (int32_t y = 0; y < height; ++y)
        std::memcpy(last + std::size_t(y) * width, row(pixels, stride, y), std::size_t(width) * 4);
}

// Adds the samples of one row: every fourth pixel.
uint64_t sample_row(const uint32_t* r, int32_t width, uint64_t sum[3]) {
    for (int32_t x = 0; x < width; x += 4) {
        const uint32_t p = r[x];
        sum[0] += p & 0xFF;
        sum[1] += (p >> 8) & 0xFF;
        sum[2] += (p >> 16) & 0xFF;
    }
    return uint64_t(width + 3) / 4;
}

void finish_mean(const uint64_t sum[3], uint64_t samples, int32_t out[3]) {
    samples = std::max<uint64_t>(samples, 1);
    for (int c = 0; c < 3; ++c) out[c] = int32_t(sum[c] / samples);
}

// Channel means over every second row and every fourth pixel in it.
void measure(uint32_t* pixels, int32_t width, int32_t height, uint64_t stride, int32_t out[3]) {
    uint64_t sum[3] = {};
    uint64_t samples = 0;
    for (int32_t y = 0; y < height; y += 2) samples += sample_row(row(pixels, stride, y), width, sum);
    finish_mean(sum, samples, out);
}

// Each colour channel moves k/256 of the way from the frame shown toward
// the new frame; alpha is the new frame's.
uint32_t damp_pixel(uint32_t now, uint32_t was, int32_t k) {
    const int32_t b0 = int32_t(now & 0xFF), b1 = int32_t((now >> 8) & 0xFF), b2 = int32_t((now >> 16) & 0xFF);
    const int32_t a0 = int32_t(was & 0xFF), a1 = int32_t((was >> 8) & 0xFF), a2 = int32_t((was >> 16) & 0xFF);
    // An arithmetic shift floors, also for a darkening step.
    const uint32_t c0 = uint32_t(a0 + (((b0 - a0) * k) >> 8));
    const uint32_t c1 = uint32_t(a1 + (((b1 - a1) * k) >> 8));
    const uint32_t c2 = uint32_t(a2 + (((b2 - a2) * k) >> 8));
    return (now & 0xFF000000u) | c0 | c1 << 8 | c2 << 16;
}

void damp_row(uint32_t* __restrict pixels, uint32_t* __restrict last, int32_t width, int32_t k) {
    int32_t x = 0;
#if defined(__SSE2__)
    // a + floor((b - a) * k / 256) equals (a * (256 - k) + b * k) >> 8, which
    // stays within 16 bits; alpha weighs the new frame by 256 and keeps it.
    const __m128i wk = _mm_setr_epi16(int16_t(k), int16_t(k), int16_t(k), 256, int16_t(k), int16_t(k), int16_t(k), 256);
    const int16_t ko = int16_t(256 - k);
    const __m128i wo = _mm_setr_epi16(ko, ko, ko, 0, ko, ko, ko, 0);
    const __m128i zero = _mm_setzero_si128();
    for (; x + 4 <= width; x += 4) {
        const __m128i now = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels + x));
        const __m128i was = _mm_loadu_si128(reinterpret_cast<const __m128i*>(last + x));
        const __m128i lo = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(was, zero), wo),
                                                        _mm_mullo_epi16(_mm_unpacklo_epi8(now, zero), wk)),
                                          8);
        const __m128i hi = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(was, zero), wo),
                                                        _mm_mullo_epi16(_mm_unpackhi_epi8(now, zero), wk)),
                                          8);
        const __m128i out = _mm_packus_epi16(lo, hi);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(pixels + x), out);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(last + x), out);
    }
#endif
    for (; x < width; ++x) pixels[x] = last[x] = damp_pixel(pixels[x], last[x], k);
}

void blend_row(uint32_t* __restrict pixels, uint32_t* __restrict last, int32_t width) {
    for (int32_t x = 0; x < width; ++x) {
        const uint32_t now = pixels[x];
        pixels[x] = average(now, last[x]);
        last[x] = now;
    }
}

void blend_row_holding(uint32_t* __restrict pixels, const uint32_t* __restrict last, int32_t width) {
    for (int32_t x = 0; x < width; ++x) pixels[x] = average(pixels[x], last[x]);
}

int32_t largest_difference(const int32_t a[3], const int32_t b[3]) {
    int32_t d = 0;
    for (int c = 0; c < 3; ++c) d = std::max(d, std::abs(a[c] - b[c]));
    return d;
}

}  // namespace

extern "C" {

DidezoFrameBlend* didezo_frame_blend_create(void) { return new (std::nothrow) DidezoFrameBlend(); }

void didezo_frame_blend_destroy(DidezoFrameBlend* state) {
    if (!state) return;
    std::free(state->last);
    delete state;
}

void didezo_frame_blend_reset(DidezoFrameBlend* state) {
    if (state) state->has_last = 0;
}

int didezo_frame_blend_apply(DidezoFrameBlend* state, uint32_t* pixels, int32_t width, int32_t height,
                             uint64_t stride) {
    bool changed = false;
    if (!valid_frame(state, pixels, width, height, stride) || !fit(*state, width, height, &changed)) return 0;
    const uint32_t had = state->has_last;
    if (!had) {
        store(state->last, pixels, width, height, stride);
    } else {
        for (int32_t y = 0; y < height; ++y)
            blend_row(row(pixels, stride, y), state->last + std::size_t(y) * width, width);
    }
    state->has_last = 1;
    return had ? 1 : 0;
}

int didezo_frame_blend_apply_holding(DidezoFrameBlend* state, uint32_t* pixels, int32_t width, int32_t height,
                                     uint64_t stride) {
    bool changed = false;
    if (!valid_frame(state, pixels, width, height, stride) || !fit(*state, width, height, &changed)) return 0;
    if (!state->has_last) return 0;
    for (int32_t y = 0; y < height; ++y)
        blend_row_holding(row(pixels, stride, y), state->last + std::size_t(y) * width, width);
    return 1;
}

DidezoFlashGuard* didezo_flash_guard_create(void) { return new (std::nothrow) DidezoFlashGuard(); }

void didezo_flash_guard_destroy(DidezoFlashGuard* guard) {
    if (!guard) return;
    std::free(guard->last);
    delete guard;
}

void didezo_flash_guard_set_limit(DidezoFlashGuard* guard, int32_t limit) {
    if (guard) guard->limit = std::clamp(limit, 0, 255);
}

int32_t didezo_flash_guard_get_limit(const DidezoFlashGuard* guard) { return guard ? guard->limit : 0; }

void didezo_flash_guard_reset(DidezoFlashGuard* guard) {
    if (!guard) return;
    guard->has_last = 0;
    guard->damped_run = 0;
    guard->direction = 0;
    guard->alert = 0;
}

int didezo_flash_guard_apply(DidezoFlashGuard* guard, uint32_t* pixels, int32_t width, int32_t height,
                             uint64_t stride) {
    if (!valid_frame(guard, pixels, width, height, stride) || guard->limit == 0) return 0;
    bool changed = false;
    if (!fit(*guard, width, height, &changed)) return 0;
    DidezoFlashGuard& g = *guard;
    if (changed) g.damped_run = 0, g.direction = 0, g.alert = 0;
    ++g.frames;
    int32_t mean[3];
    measure(pixels, width, height, stride, mean);
    if (g.has_last) {
        const int32_t delta = largest_difference(mean, g.input_mean);
        const int32_t sum = (mean[0] - g.input_mean[0]) + (mean[1] - g.input_mean[1]) + (mean[2] - g.input_mean[2]);
        g.max_delta = std::max(g.max_delta, uint32_t(delta));
        if (delta >= g.limit && sum != 0) {
            const int32_t sign = sum > 0 ? 1 : -1;
            if (g.direction != 0 && g.direction != sign) {
                if (g.alert <= 0) ++g.flashes;
                g.alert = kAlertFrames;
            }
            g.direction = sign;
        }
    }
    if (g.alert > 0) --g.alert;
    std::copy(mean, mean + 3, g.input_mean);

    auto show = [&] {
        store(g.last, pixels, width, height, stride);
        std::copy(mean, mean + 3, g.shown_mean);
        g.damped_run = 0;
        return 0;
    };
    if (!g.has_last) {
        g.has_last = 1;
        return show();
    }
    const int32_t change = largest_difference(mean, g.shown_mean);
    if (!(change > g.limit && (g.damped_run < 2 || g.alert > 0))) return show();

    const int32_t k = std::clamp(g.limit * 256 / change, 1, 255);
    // The shown mean is measured again on the damped rows while they are
    // still in the cache.
    uint64_t sum[3] = {};
    uint64_t samples = 0;
    for (int32_t y = 0; y < height; ++y) {
        uint32_t* r = row(pixels, stride, y);
        damp_row(r, g.last + std::size_t(y) * width, width, k);
        if (y % 2 == 0) samples += sample_row(r, width, sum);
    }
    finish_mean(sum, samples, g.shown_mean);
    ++g.damped_run;
    ++g.damped;
    return 1;
}

void didezo_flash_guard_get_stats(const DidezoFlashGuard* guard, DidezoFlashGuardStats* out) {
    if (!out) return;
    *out = DidezoFlashGuardStats{};
    if (!guard) return;
    out->frames = guard->frames;
    out->damped = guard->damped;
    out->flashes = guard->flashes;
    out->max_delta = guard->max_delta;
    out->alert_active = guard->alert > 0 ? 1 : 0;
}

}  // extern "C"
