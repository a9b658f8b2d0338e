#include "base/launch_timing.h"

#include <chrono>
#include <cstring>

namespace KestrixV4 {
namespace {

struct ThreadParent {
    HostLaunchTimingRing* ring = nullptr;
    uint64_t id = 0;
};
thread_local ThreadParent t_parent;

uint64_t steady_us() {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
    return uint64_t(ns.count()) / 1000u;
}

// Cuts rather than allocates; true when the label did not fit.
bool copy_label(char (&dst)[kHostLaunchLabelBytes], const char* src) {
    if (!src) return false;
    const std::size_t n = strnlen(src, kHostLaunchLabelBytes);
    const std::size_t keep = n < kHostLaunchLabelBytes ? n : kHostLaunchLabelBytes - 1;
    std::memcpy(dst, src, keep);
    dst[keep] = '\0';
    return n >= kHostLaunchLabelBytes;
}

}  // namespace

HostLaunchTimingRing& host_launch_timing_ring() {
    static HostLaunchTimingRing ring;
    return ring;
}

HostLaunchTimingScope::HostLaunchTimingScope(HostLaunchStage stage, const char* package, const char* feature,
                                             HostLaunchTimingRing& ring)
    : ring_(ring) {
    saved_ring_ = t_parent.ring;
    saved_id_ = t_parent.id;
    {
        std::lock_guard<std::mutex> lock(ring_.mutex);
        record_.scope_id = ++ring_.next_scope_id;
    }
    record_.parent_id = saved_ring_ == &ring_ ? saved_id_ : 0;
    record_.stage = stage;
    const bool cut_package = copy_label(record_.package, package);
    const bool cut_feature = copy_label(record_.feature, feature);
    record_.labels_truncated = (cut_package || cut_feature) ? 1u : 0u;
    record_.start_us = steady_us();
    t_parent.ring = &ring_;
    t_parent.id = record_.scope_id;
}

HostLaunchTimingScope::~HostLaunchTimingScope() {
    record_.duration_us = steady_us() - record_.start_us;
    record_.ok = ok ? 1u : 0u;
    t_parent.ring = saved_ring_;
    t_parent.id = saved_id_;
    std::lock_guard<std::mutex> lock(ring_.mutex);
    const uint64_t n = ring_.write_count;
    record_.seq = n + 1;
    ring_.records[n % kHostLaunchRingSlots] = record_;
    ring_.write_count = n + 1;
}

}  // namespace KestrixV4

const char* host_launch_timing_stage_name(int32_t stage) {
    static const char* const kNames[] = {
        "provider_commit", "runtime_commit",   "commit",       "disc_hash",         "prepare_resources",
        "media_provider",  "resolve",          "overlay_verify", "derived_disc",    "save_state",
        "build_disc_index", "overlay_worker",  "overlay_join", "plugin_activation", "plugin_callback",
        "provider_netplay_commit"};
    if (stage < 0 || stage > 15) return "unknown";
    return kNames[stage];
}

std::size_t host_launch_timing_snapshot(KestrixV4::HostLaunchTimingRecord* out, std::size_t max, uint64_t* total,
                                        uint64_t* overwritten, KestrixV4::HostLaunchTimingRing& ring) {
    using KestrixV4::kHostLaunchRingSlots;
    std::lock_guard<std::mutex> lock(ring.mutex);
    const uint64_t t = ring.write_count;
    if (total) *total = t;
    if (overwritten) *overwritten = t >= kHostLaunchRingSlots ? t - kHostLaunchRingSlots : 0;
    uint64_t n = max < kHostLaunchRingSlots ? max : kHostLaunchRingSlots;
    if (n > t) n = t;
    if (!out) return 0;
    for (uint64_t i = 0; i < n; ++i) out[i] = ring.records[(t - n + i) % kHostLaunchRingSlots];
    return std::size_t(n);
}
