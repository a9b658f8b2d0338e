// Phase sampler: a thread that looks every millisecond at what the emulation
// thread is doing and keeps per-second counts and the hottest addresses.
#pragma once
#include <stdint.h>

#include <atomic>

inline constexpr int kPhaseBuckets = 64;
inline constexpr int kPhotSlots = 4096;

// Written only by the sampler thread and read by commands on the emulation
// thread: every count is a relaxed atomic, so readers take approximate counts
// (a bucket may be read while it is being restarted) but never race.
using PhaseCount = std::atomic<uint32_t>;
using PhaseTotal = std::atomic<uint64_t>;
struct PhaseBucket {
    PhaseTotal second{0};
    PhaseCount samples{0}, interp{0}, native{0}, static_code{0}, gpu{0}, exc{0};
};

struct PhaseSamplerState {
    PhaseBucket buckets[kPhaseBuckets];
    PhaseTotal samples{0}, interp_samples{0}, native_samples{0}, static_samples{0};
};
extern PhaseSamplerState g_phase_sampler;
extern std::atomic<uint32_t> s_phot_addr[kPhotSlots];
extern PhaseTotal s_phot_cnt[kPhotSlots];
extern PhaseTotal g_phot_drops;
extern std::atomic<uint32_t> s_phots_addr[kPhotSlots];
extern PhaseTotal s_phots_cnt[kPhotSlots];
extern PhaseTotal g_phots_drops;

// Relaxed load and add of one count.
template <typename T>
inline T phase_load(const std::atomic<T>& v) {
    return v.load(std::memory_order_relaxed);
}
template <typename T>
inline void phase_bump(std::atomic<T>& v) {
    v.store(v.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

// Adds one sample of `address` to a hot-address table (0 is ignored).
void phot_add_to(std::atomic<uint32_t>* addresses, PhaseTotal* counts, PhaseTotal* drops, uint32_t address);
// One sample taken at monotonic millisecond `now_ms`.
void phase_sampler_sample(uint64_t now_ms);
// Starts the sampler thread unless it runs; it runs until the process ends.
void phase_sampler_start();
