// Host-side diagnostics read by the debug server: the latency ring, the load
// transitions, the stereo shed policy and the stack profile. The exported
// video telemetry and present thumbnails are in exec/abi/psx_video_telemetry.h;
// the GPU timeline in core/gpu_timeline.h.
#pragma once
#include <cstdint>

#include "base/stereo_shed_policy.h"
#include "core/present_overlays.h"
#include "host/host_debug_services.h"
#include "core/present_stats.h"
#include "exec/abi/psx_video_telemetry.h"

// Latency ring: per host frame, when input was taken, when pacing released the
// frame and when the swap began and ended (performance-counter ticks, 0 when
// not stamped).
struct LatencyRingEntry {
    uint64_t input;
    uint64_t paced;
    uint64_t swap_begin;
    uint64_t swap_end;
    uint64_t seq;
};
constexpr uint32_t kLatencyRingSize = 4096;
enum LatencyStage : uint32_t { kLatencyPaced = 1, kLatencySwapBegin = 2, kLatencySwapEnd = 3 };

void latency_ring_frame_begin();
void latency_ring_restamp_input();
void latency_ring_set_backend(const char* name);
void latency_ring_set_present_mode(int mode);
// Latency ring: stamps point 1 to 3 of the current host frame.
void latency_ring_mark(uint32_t stage);
// latency_ring_summary_json and latency_ring_dump_json:
// host/host_debug_services.h.
// Frames begun, and a copy of the entry at slot index mod 4096.
uint64_t latency_ring_head();
LatencyRingEntry latency_ring_entry(uint64_t frame);
// Test seam: empties the ring.
void latency_ring_reset_for_test();

// Present image ring geometry.
constexpr uint32_t kPresentImageSlots = 600;
constexpr uint32_t kPresentImageMaxW = 720;
constexpr uint32_t kPresentImageH = 120;
// Test seam: empties the ring, unfreezes it and decides the environment again
// (keeps the storage).
// Empties the present-image history.
void present_image_ring_clear();
void present_image_ring_reset_for_test();

// Load transitions (LoadTransition, load_transition_total and _get:
// host/host_debug_services.h).
void load_transition_append(const LoadTransition& record);
void load_transition_reset_for_test();

// Stereo shed policy: base/stereo_shed_policy.h (the renderer uses it too).
// stack_profile_json: host/host_debug_services.h (the crash trace reaches it
// through core/present_stats.h).

// Test seam: forgets every swap, interval and present geometry.
void psx_video_telemetry_reset_for_test();
