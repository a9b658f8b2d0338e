// Host audio output: one SDL audio stream on the default playback device,
// fed either by SDL's audio thread pulling from the resampling buffer
// ("bridge-pull", the default) or by the pump appending to the stream's queue
// ("legacy-push", KESTRIX_AUDIO_LEGACY). The pump moves the SPU's output
// ring into it on the emulation thread.
#pragma once
#include <SDL3/SDL.h>

#include <cstdint>

#include "host/host_debug_services.h"
#include "host/audio_resampler.h"

// The request handed to psx_sdl_audio_open and the obtained record it fills.
struct PsxAudioSpec {
    int32_t freq;
    int32_t format;          // SDL audio format code
    uint8_t channels;
    uint8_t spare;
    uint16_t samples;        // device buffer hint
    int32_t callback_mode;   // informational: the callback pointer decides
    void (*callback)(void* user, uint8_t* buffer, int length);
    void* user;
};

constexpr int kAudioFadeFrames = 1764;        // 40 ms at 44,100 Hz
constexpr int kAudioPumpMaxFrames = 2048;
constexpr uint32_t kAudioLegacyMaxQueued = 35280;  // 200 ms of stereo int16

// State of the host audio output. Emulation thread, except that the
// resampling buffer is shared with SDL's audio thread under the stream lock.
struct HostAudioState {
    uint32_t device_id = 0;
    bool bridge_active = false;
    RabState rab{};
    int32_t legacy = -1;         // -1 not read yet
    int32_t mode = 0;            // 0 normal, 1 muted, 2 sink
    bool flush_request = false;
    bool queued_once = false;
    int32_t fade_in_frames = 0;
    uint64_t last_bridge_underruns = 0;
    uint64_t legacy_underruns = 0;
    uint64_t stream_clears = 0;
    uint64_t device_closes = 0;
    uint64_t bridge_initializations = 0;
};
extern HostAudioState g_host_audio;

extern "C" {
extern int32_t g_audio_unmute_resync;
extern int32_t g_audio_host_rate;
}
// Staging buffer of the pump: 2048 interleaved stereo frames.
extern int16_t sdl_audio_buf[kAudioPumpMaxFrames * 2];

// Stream wrappers; each is a no-op (or returns its failure value) without a
// stream. The device id some take is ignored: there is one stream.
uint32_t psx_sdl_audio_open(const PsxAudioSpec* spec, PsxAudioSpec* obtained);
void psx_sdl3_audio_feed(void* user, SDL_AudioStream* stream, int additional, int total);
int psx_sdl_audio_resume();
void psx_sdl_audio_set_paused(uint32_t device_id, int paused);
void psx_sdl_audio_close(uint32_t device_id);
void psx_sdl_audio_clear();
uint32_t psx_sdl_audio_queued_size();
int psx_sdl_audio_queue(uint32_t device_id, const void* bytes, uint32_t length);
void psx_sdl_audio_lock(uint32_t device_id);
void psx_sdl_audio_unlock(uint32_t device_id);
bool psx_sdl_audio_stream_exists();

// Bridge-pull feed on SDL's audio thread (stream lock held by SDL).
void sdl_drc_callback(void* user, uint8_t* buffer, int length);
// Moves SPU output to the device, discarding it when sink is set.
void sdl_audio_pump(bool sink);
void sdl_audio_pump_midframe();
// The SPU's output gate: resimulation or a movie-skip mute.
bool spu_output_suppressed();
bool audio_legacy_mode();
// Raised by pause exits and state loads: drop pending SPU output.
void host_audio_request_flush();

// psx_audio_out_stats, g_turbo_audio_sink_active and _frames:
// host/host_debug_services.h.

// Start-up: initialises the audio subsystem, opens the stream, the
// resampling buffer with the given fill target, resumes, and installs the
// pumps (host_audio_install_pumps). Returns the device id, 0 without output.
uint32_t host_audio_open(double target_ms);
// Installs the mid-frame pump and the SPU output gate and pumps once; the
// runs that open no device call only this.
void host_audio_install_pumps();
// Clears and closes the stream, then frees the resampling buffer.
void host_audio_shutdown();

// Test seam: forgets the cached environment switch and all state; closes
// nothing.
void host_audio_reset_for_test();
