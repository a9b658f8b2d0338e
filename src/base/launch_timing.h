// Launch timing: start-up work that can take long is timed stage by stage into
// one process-wide ring of the last 256 records, so that a slow launch can be
// explained afterwards. Scopes nest per thread.
#pragma once
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace KestrixV4 {

enum HostLaunchStage : int32_t {
    provider_commit = 0,
    runtime_commit = 1,
    commit = 2,
    disc_hash = 3,
    prepare_resources = 4,
    media_provider = 5,
    resolve = 6,
    overlay_verify = 7,
    derived_disc = 8,
    save_state = 9,
    build_disc_index = 10,
    overlay_worker = 11,
    overlay_join = 12,
    plugin_activation = 13,
    plugin_callback = 14,
    provider_netplay_commit = 15,
};

constexpr std::size_t kHostLaunchLabelBytes = 64;
constexpr std::size_t kHostLaunchRingSlots = 256;

struct HostLaunchTimingRecord {
    uint64_t seq;          // 1-based position in the ring's history
    uint64_t scope_id;
    uint64_t parent_id;    // 0: none
    uint64_t start_us;
    uint64_t duration_us;
    HostLaunchStage stage;
    uint32_t ok;
    uint32_t labels_truncated;
    char package[kHostLaunchLabelBytes];
    char feature[kHostLaunchLabelBytes];
};

struct HostLaunchTimingRing {
    std::mutex mutex;
    HostLaunchTimingRecord records[kHostLaunchRingSlots] = {};
    uint64_t next_scope_id = 0;
    uint64_t write_count = 0;
};

// The process ring, built on first use.
HostLaunchTimingRing& host_launch_timing_ring();

class HostLaunchTimingScope {
public:
    HostLaunchTimingScope(HostLaunchStage stage, const char* package, const char* feature,
                          HostLaunchTimingRing& ring = host_launch_timing_ring());
    ~HostLaunchTimingScope();
    HostLaunchTimingScope(const HostLaunchTimingScope&) = delete;
    HostLaunchTimingScope& operator=(const HostLaunchTimingScope&) = delete;

    // The owner marks the timed work as succeeded before the scope closes.
    uint32_t ok = 0;

private:
    HostLaunchTimingRing& ring_;
    HostLaunchTimingRecord record_{};
    HostLaunchTimingRing* saved_ring_ = nullptr;
    uint64_t saved_id_ = 0;
};

}  // namespace KestrixV4

// "unknown" for a value outside the table.
const char* host_launch_timing_stage_name(int32_t stage);

// Copies the newest min(max, 256, total) records, oldest first; total is the
// number of records ever written, overwritten those no longer held.
std::size_t host_launch_timing_snapshot(KestrixV4::HostLaunchTimingRecord* out, std::size_t max, uint64_t* total,
                                        uint64_t* overwritten,
                                        KestrixV4::HostLaunchTimingRing& ring = KestrixV4::host_launch_timing_ring());
