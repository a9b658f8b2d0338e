// Phase sampler: a thread that looks every millisecond at what the emulation
// thread is doing and keeps per-second counts and the hottest addresses.
#pragma once
#include <stdint.h>

inline constexpr int kPhaseBuckets = 64;
inline constexpr int kPhotSlots = 4096;

struct PhaseBucket {
    uint64_t second;
    uint32_t samples, interp, native, static_code, gpu, exc;
};

// Written only by the sampler thread; readers take approximate counts.
struct PhaseSamplerState {
    PhaseBucket buckets[kPhaseBuckets];
    uint64_t samples, interp_samples, native_samples, static_samples;
};
extern PhaseSamplerState g_phase_sampler;
extern uint32_t s_phot_addr[kPhotSlots];
extern uint64_t s_phot_cnt[kPhotSlots];
extern uint64_t g_phot_drops;
extern uint32_t s_phots_addr[kPhotSlots];
extern uint64_t s_phots_cnt[kPhotSlots];
extern uint64_t g_phots_drops;

// Adds one sample of `address` to a hot-address table (0 is ignored).
void phot_add_to(uint32_t* addresses, uint64_t* counts, uint64_t* drops, uint32_t address);
// One sample taken at monotonic millisecond `now_ms`.
void phase_sampler_sample(uint64_t now_ms);
// Starts the sampler thread unless it runs; it runs until the process ends.
void phase_sampler_start();
