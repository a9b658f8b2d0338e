// Audio trace: counters per PCM tap and a static ring of typed events.
#include "devices/audio_trace.h"
#include "base/zero_pages.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr uint32_t kDefaultRate = 44100;

// Each tap has one writer thread at a time; its counters are atomics (relaxed
// except the frame total) because the reader may be on another thread.
struct Tap {
    std::atomic<uint32_t> rate{kDefaultRate};
    std::atomic<uint64_t> frames{0};
    std::atomic<uint64_t> nonzero{0};
    std::atomic<uint64_t> audible{0};
    std::atomic<int32_t> peak{0};
};

Tap s_taps[AUDIO_TRACE_TAPS];
AudioTraceEvent* const s_ring = base_map_zeroed_array<AudioTraceEvent>(AUDIO_TRACE_EVENTS);
std::atomic<uint64_t> s_event_count{0};
uint32_t s_frame = 0;
uint64_t s_renders = 0;
uint64_t s_skips = 0;
uint64_t s_underruns = 0;
uint64_t s_mutes = 0;
uint64_t s_unmutes = 0;
uint32_t s_hiwater = 0;
uint32_t s_lowater = 0xFFFFFFFFu;

}  // namespace

void audio_trace_init() {
    for (Tap& t : s_taps) {
        t.frames.store(0, std::memory_order_release);
        t.nonzero.store(0, std::memory_order_relaxed);
        t.audible.store(0, std::memory_order_relaxed);
        t.peak.store(0, std::memory_order_relaxed);
    }
    s_event_count.store(0, std::memory_order_release);
    s_frame = 0;
    s_renders = s_skips = s_underruns = s_mutes = s_unmutes = 0;
    s_hiwater = 0;
    s_lowater = 0xFFFFFFFFu;
}

void audio_trace_set_tap_rate(uint32_t tap, uint32_t rate) {
    if (tap < AUDIO_TRACE_TAPS && rate != 0) s_taps[tap].rate.store(rate, std::memory_order_relaxed);
}

uint32_t audio_trace_tap_rate(uint32_t tap) {
    return tap < AUDIO_TRACE_TAPS ? s_taps[tap].rate.load(std::memory_order_relaxed) : kDefaultRate;
}

void audio_trace_note_frame(uint32_t frame) { s_frame = frame; }

AudioPcmLevels audio_pcm_levels(const int16_t* frames, int count) {
    uint64_t nonzero = 0, audible = 0;
    int32_t peak = 0;
    int i = 0;
#if defined(__SSE2__)
    // Four frames at a time: a frame is one 32-bit lane. The peak is the larger
    // of the greatest sample and the least one negated, in 32 bits; the
    // saturated magnitude (-32768 gives 32767) is enough for the 256 test.
    const __m128i zero = _mm_setzero_si128(), k256 = _mm_set1_epi16(256);
    __m128i hi = zero, lo = zero, silent = zero, quiet = zero;
    for (; i + 4 <= count; i += 4) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(frames + size_t(i) * 2));
        hi = _mm_max_epi16(hi, x);
        lo = _mm_min_epi16(lo, x);
        silent = _mm_sub_epi32(silent, _mm_cmpeq_epi32(x, zero));
        const __m128i mag = _mm_max_epi16(x, _mm_subs_epi16(zero, x));
        quiet = _mm_sub_epi32(quiet, _mm_cmpeq_epi32(_mm_cmpgt_epi16(mag, k256), zero));
    }
    alignas(16) int16_t h[8], l[8];
    alignas(16) uint32_t z[4], q[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(h), hi);
    _mm_store_si128(reinterpret_cast<__m128i*>(l), lo);
    _mm_store_si128(reinterpret_cast<__m128i*>(z), silent);
    _mm_store_si128(reinterpret_cast<__m128i*>(q), quiet);
    for (int k = 0; k < 8; ++k) peak = std::max({peak, int32_t(h[k]), -int32_t(l[k])});
    nonzero = uint64_t(i) - (uint64_t(z[0]) + z[1] + z[2] + z[3]);
    audible = uint64_t(i) - (uint64_t(q[0]) + q[1] + q[2] + q[3]);
#endif
    for (; i < count; ++i) {
        const int32_t l = frames[size_t(i) * 2];
        const int32_t r = frames[size_t(i) * 2 + 1];
        const int32_t m = std::max(l < 0 ? -l : l, r < 0 ? -r : r);
        nonzero += m != 0;
        audible += m > 256;
        peak = std::max(peak, m);
    }
    return AudioPcmLevels{nonzero, audible, peak};
}

void audio_trace_pcm(uint32_t tap, const int16_t* frames, int count) {
    if (tap >= AUDIO_TRACE_TAPS || !frames || count <= 0) return;
    const AudioPcmLevels lv = audio_pcm_levels(frames, count);
    Tap& t = s_taps[tap];
    constexpr auto relaxed = std::memory_order_relaxed;
    t.nonzero.store(t.nonzero.load(relaxed) + lv.nonzero, relaxed);
    t.audible.store(t.audible.load(relaxed) + lv.audible, relaxed);
    if (lv.peak > t.peak.load(relaxed)) t.peak.store(lv.peak, relaxed);
    t.frames.store(t.frames.load(relaxed) + uint64_t(count), std::memory_order_release);
}

void audio_trace_event(uint32_t kind, uint32_t value, uint32_t level) {
    const uint64_t n = s_event_count.load(std::memory_order_relaxed);
    AudioTraceEvent& e = s_ring[n & (AUDIO_TRACE_EVENTS - 1)];
    e.seq = n;
    e.spu_out_frames = s_taps[0].frames.load(std::memory_order_relaxed);
    e.frame = s_frame;
    e.kind = uint16_t(kind);
    e.reserved = 0;
    e.value = value;
    e.level = level;
    s_event_count.store(n + 1, std::memory_order_release);
    switch (kind) {
    case AUDIO_EV_RENDER:
        ++s_renders;
        s_hiwater = std::max(s_hiwater, level);
        s_lowater = std::min(s_lowater, level);
        break;
    case AUDIO_EV_SKIP:
        ++s_skips;
        break;
    case AUDIO_EV_UNDERRUN:
        ++s_underruns;
        break;
    case AUDIO_EV_MUTE:
        ++s_mutes;
        break;
    case AUDIO_EV_UNMUTE:
        ++s_unmutes;
        break;
    default:
        break;
    }
}

void audio_trace_get_stats(AudioTraceStats* stats) {
    if (!stats) return;
    for (uint32_t i = 0; i < AUDIO_TRACE_TAPS; ++i) {
        const Tap& t = s_taps[i];
        stats->frames[i] = t.frames.load(std::memory_order_acquire);
        stats->nonzero[i] = t.nonzero.load(std::memory_order_relaxed);
        stats->audible[i] = t.audible.load(std::memory_order_relaxed);
        stats->peak[i] = t.peak.load(std::memory_order_relaxed);
    }
    stats->renders = s_renders;
    stats->skips = s_skips;
    stats->underruns = s_underruns;
    stats->queue_hiwater = s_hiwater;
    stats->queue_lowater = s_renders ? s_lowater : 0;
    stats->mutes = s_mutes;
    stats->unmutes = s_unmutes;
    stats->events_total = s_event_count.load(std::memory_order_acquire);
}

uint64_t audio_trace_tap_total(uint32_t tap) {
    return tap < AUDIO_TRACE_TAPS ? s_taps[tap].frames.load(std::memory_order_acquire) : 0;
}

uint64_t audio_trace_events_total() { return s_event_count.load(std::memory_order_acquire); }

uint32_t audio_trace_events_get(AudioTraceEvent* out, uint32_t max) {
    if (!out || max == 0) return 0;
    const uint64_t total = s_event_count.load(std::memory_order_acquire);
    const uint32_t n = uint32_t(std::min<uint64_t>({total, AUDIO_TRACE_EVENTS, max}));
    const uint64_t first = total - n;
    for (uint32_t i = 0; i < n; ++i) out[i] = s_ring[(first + i) & (AUDIO_TRACE_EVENTS - 1)];
    return n;
}

int audio_trace_dump_wav(uint32_t, const char*, uint32_t) { return -1; }
