// Audio trace: per-tap PCM statistics and a ring of audio events, always on.
// Taps: 0 SPU output, 1 CD audio input, 2 device output, 3 SPU voice sum.
// Events are recorded on the emulation thread only; tap 2 may be fed from the
// audio device's thread. Tap frame totals and the event count are published
// with release stores, so a reader that loads them sees complete data.
#pragma once

#include <cstdint>

constexpr uint32_t AUDIO_TRACE_TAPS = 4;
constexpr uint32_t AUDIO_TRACE_EVENTS = 1u << 19;

// Event kinds.
enum : uint32_t {
    AUDIO_EV_REG = 1,
    AUDIO_EV_RENDER = 2,
    AUDIO_EV_SKIP = 3,
    AUDIO_EV_UNDERRUN = 4,
    AUDIO_EV_MUTE = 5,
    AUDIO_EV_UNMUTE = 6,
    AUDIO_EV_CD_PUSH = 7,
    AUDIO_EV_DMA = 8,
    AUDIO_EV_XA_ZERO = 9,
    AUDIO_EV_SINK_DROP = 10,
    AUDIO_EV_DMA_READ = 11,
};

struct AudioTraceEvent {
    uint64_t seq;
    uint64_t spu_out_frames;  // tap 0's frame total when recorded
    uint32_t frame;           // host frame
    uint16_t kind;
    uint16_t reserved;
    uint32_t value;
    uint32_t level;
};
static_assert(sizeof(AudioTraceEvent) == 32);

struct AudioTraceStats {
    uint64_t frames[AUDIO_TRACE_TAPS];
    uint64_t nonzero[AUDIO_TRACE_TAPS];
    uint64_t audible[AUDIO_TRACE_TAPS];
    int32_t peak[AUDIO_TRACE_TAPS];
    uint64_t renders;
    uint64_t skips;
    uint64_t underruns;
    uint32_t queue_hiwater;
    uint32_t queue_lowater;  // 0 until a RENDER event was recorded
    uint64_t mutes;
    uint64_t unmutes;
    uint64_t events_total;
};

void audio_trace_init();
void audio_trace_set_tap_rate(uint32_t tap, uint32_t rate);
uint32_t audio_trace_tap_rate(uint32_t tap);
void audio_trace_note_frame(uint32_t frame);
void audio_trace_pcm(uint32_t tap, const int16_t* frames, int count);
// Levels of count stereo frames: those with a sample not 0, those with a
// sample past +-256, and the largest magnitude (32768 for -32768).
struct AudioPcmLevels {
    uint64_t nonzero, audible;
    int32_t peak;
};
AudioPcmLevels audio_pcm_levels(const int16_t* frames, int count);
void audio_trace_event(uint32_t kind, uint32_t value, uint32_t level);
void audio_trace_get_stats(AudioTraceStats* stats);
uint64_t audio_trace_tap_total(uint32_t tap);
uint64_t audio_trace_events_total();
// Copies the newest min(total, ring size, max) events, oldest first.
uint32_t audio_trace_events_get(AudioTraceEvent* out, uint32_t max);
// WAV dumps are not offered: always -1.
int audio_trace_dump_wav(uint32_t tap, const char* path, uint32_t seconds);
