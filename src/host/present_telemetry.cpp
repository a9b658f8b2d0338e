// Present cadence telemetry, present geometry, the video configuration
// record, the stack profile and the load transitions.
//
// Swaps may be reported from the present thread while the emulation thread
// or the debug server reads: every successful report is bracketed by two
// increments of an update counter (odd while it runs), and readers retry
// while it is odd or moved. The present geometry uses the same scheme.
#include "host/present_telemetry.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "base/host_clock.h"
#include "exec/abi/psx_video_resolution.h"
#include "host/host_video.h"
#include "host/host_frame.h"
#include "host/host_frame_diag.h"
#include "host/present.h"
#include "core/present_stats.h"
#include "base/measure_sink.h"

namespace {

constexpr uint32_t kIntervals = 4096;
constexpr int kCadenceAttempts = 4;
constexpr int kGeometryAttempts = 3;

struct Telemetry {
    std::atomic<uint64_t> presents{0};
    std::atomic<uint64_t> failures{0};
    std::atomic<uint32_t> present_seen{0};
    std::atomic<uint32_t> intervals[kIntervals] = {};
    std::atomic<uint64_t> interval_count{0};
    std::atomic<uint64_t> last_us{0};
    std::atomic<uint8_t> have_last{0};
    std::atomic<uint8_t> reset_request{0};
    std::atomic<uint64_t> update{0};
    std::atomic<uint32_t> geometry[8] = {};
    std::atomic<uint32_t> geometry_update{0};
};
Telemetry t;

struct LoadTransitions {
    LoadTransition ring[kLoadTransitionSlots];
    uint64_t total;
};
LoadTransitions s_load = {};

void record_swap(uint64_t now) {
    t.update.fetch_add(1);
    if (t.reset_request.exchange(0)) {
        t.interval_count.store(0, std::memory_order_release);
    } else if (t.have_last.load(std::memory_order_relaxed) && t.last_us.load(std::memory_order_relaxed) < now) {
        const uint64_t d = now - t.last_us.load(std::memory_order_relaxed);
        const uint64_t count = t.interval_count.load(std::memory_order_relaxed);
        t.intervals[count % kIntervals].store(d > UINT32_MAX ? UINT32_MAX : uint32_t(d), std::memory_order_release);
        t.interval_count.store(count + 1, std::memory_order_release);
    }
    t.last_us.store(now, std::memory_order_relaxed);
    t.have_last.store(1, std::memory_order_relaxed);
    t.update.fetch_add(1);
}

}  // namespace

extern "C" {

void psx_video_telemetry_present_at(int ok, uint64_t now_us) {
    t.present_seen.store(1, std::memory_order_relaxed);
    if (!ok) {
        t.failures.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    t.presents.fetch_add(1, std::memory_order_relaxed);
    record_swap(now_us);
}

void psx_video_telemetry_present(int ok) { psx_video_telemetry_present_at(ok, base_host_now_ns() / 1000); }

PsxVideoCadenceReport* psx_video_telemetry_cadence(int window_ms, int reset, PsxVideoCadenceReport* out) {
    if (!out) return out;
    *out = PsxVideoCadenceReport{};
    uint32_t taken[kIntervals];
    uint32_t n = 0;
    bool valid = false;
    const uint64_t limit_us = window_ms > 0 ? uint64_t(window_ms) * 1000 : 0;
    for (int attempt = 0; attempt < kCadenceAttempts && !valid; ++attempt) {
        const uint64_t before = t.update.load();
        if (before & 1) continue;
        n = 0;
        if (!t.reset_request.load()) {
            const uint64_t count = t.interval_count.load(std::memory_order_acquire);
            const uint64_t held = std::min<uint64_t>(count, kIntervals);
            uint64_t sum = 0;
            for (uint64_t i = 0; i < held; ++i) {
                const uint32_t v = t.intervals[(count - 1 - i) % kIntervals].load(std::memory_order_acquire);
                if (limit_us && sum + v > limit_us) break;
                sum += v;
                taken[n++] = v;
            }
        }
        valid = t.update.load() == before;
    }
    if (reset) t.reset_request.store(1);
    if (!valid) return out;
    out->valid = 1;
    if (n == 0) return out;
    std::sort(taken, taken + n);
    uint64_t sum = 0;
    for (uint32_t i = 0; i < n; ++i) sum += taken[i];
    const uint32_t p50 = taken[n / 2];
    uint32_t hitches = 0;
    for (uint32_t i = 0; i < n; ++i) hitches += 2ull * taken[i] > 3ull * p50;
    out->swaps = n;
    out->mean_us = uint32_t(sum / n);
    out->p50_us = p50;
    out->p95_us = taken[(n - 1) * 95 / 100];
    out->p99_us = taken[(n - 1) * 99 / 100];
    out->max_us = taken[n - 1];
    out->hitches = hitches;
    out->span_ms = double(sum) / 1000.0;
    out->fps = sum ? double(n) * 1e6 / double(sum) : 0.0;
    return out;
}

int psx_video_telemetry_cadence_json(int window_ms, int reset, char* buf, int size) {
    PsxVideoCadenceReport r;
    psx_video_telemetry_cadence(window_ms, reset, &r);
    MeasureSink w(buf, size > 0 ? size_t(size) : 0);
    w.put("\"valid\":%s,\"measurement\":\"host_api_completion\",\"swaps\":%u,\"span_ms\":%.1f,\"fps\":%.2f,"
          "\"mean_us\":%u,\"p50_us\":%u,\"p95_us\":%u,\"p99_us\":%u,\"max_us\":%u,\"hitches\":%u",
          r.valid ? "true" : "false", r.swaps, r.span_ms, r.fps, r.mean_us, r.p50_us, r.p95_us, r.p99_us, r.max_us,
          r.hitches);
    return int(w.len);
}

void psx_video_telemetry_compose(uint32_t presenter, uint32_t internal_scale, uint32_t source_w, uint32_t source_h,
                                 uint32_t output_w, uint32_t output_h, uint32_t viewport_w, uint32_t viewport_h) {
    const uint32_t v[8] = {presenter, internal_scale, source_w, source_h, output_w, output_h, viewport_w, viewport_h};
    t.geometry_update.fetch_add(1);
    for (int i = 0; i < 8; ++i) t.geometry[i].store(v[i], std::memory_order_release);
    t.geometry_update.fetch_add(1);
}

void psx_video_telemetry_snapshot(PsxVideoTelemetrySnapshot* out) {
    if (!out) return;
    *out = PsxVideoTelemetrySnapshot{};
    out->presents = t.presents.load(std::memory_order_relaxed);
    out->failures = t.failures.load(std::memory_order_relaxed);
    out->present_seen = t.present_seen.load(std::memory_order_relaxed);
    uint32_t v[8];
    for (int attempt = 0; attempt < kGeometryAttempts; ++attempt) {
        const uint32_t before = t.geometry_update.load(std::memory_order_acquire);
        if (before == 0 || (before & 1)) continue;
        for (int i = 0; i < 8; ++i) v[i] = t.geometry[i].load(std::memory_order_acquire);
        std::atomic_thread_fence(std::memory_order_acquire);
        if (t.geometry_update.load(std::memory_order_relaxed) != before) continue;
        out->geometry_valid = 1;
        out->presenter = v[0];
        out->internal_scale = v[1];
        out->source_w = v[2];
        out->source_h = v[3];
        out->output_w = v[4];
        out->output_h = v[5];
        out->viewport_w = v[6];
        out->viewport_h = v[7];
        return;
    }
}

void psx_video_config_telemetry(PsxVideoConfigTelemetry* out) {
    if (!out) return;
    if (g_present_backends.gl_active) out->renderer = PSX_PRESENTER_OPENGL;
    else if (g_present_backends.vk_active) out->renderer = PSX_PRESENTER_VULKAN;
    else out->renderer = g_host_modes.headless ? 0 : PSX_PRESENTER_SOFTWARE;
    int preset = 0;
    psx_video_resolution_info(&preset, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    out->internal_resolution = preset == -2 ? -1 : preset;
    int num = 4, den = 3;
    host_display_aspect(&num, &den);
    out->aspect_num = num;
    out->aspect_den = den;
    out->widescreen = (int64_t(num) * 3 != int64_t(den) * 4 && !g_host_frame.boot_screen) ? 1 : 0;
}

}  // extern "C"

void psx_video_telemetry_reset_for_test() {
    t.presents = 0;
    t.failures = 0;
    t.present_seen = 0;
    for (auto& v : t.intervals) v = 0;
    t.interval_count = 0;
    t.last_us = 0;
    t.have_last = 0;
    t.reset_request = 0;
    t.update = 0;
    for (auto& v : t.geometry) v = 0;
    t.geometry_update = 0;
}

int stack_profile_json(char* buffer, int size) {
    MeasureSink w(buffer, size > 0 ? size_t(size) : 0);
    const uint32_t count = std::min<uint32_t>(g_stack_prof.counter, 512);
    w.put("{\"now\":{\"f\":%u,\"kb\":%u},\"max_kb\":%u,\"stride\":%u,\"count\":%u,\"samples\":[",
          g_stack_prof.latest_frame, 0u, 0u, 128u, count);
    const uint32_t first = g_stack_prof.counter - count;
    for (uint32_t i = 0; i < count; ++i) {
        if (int64_t(w.len) >= int64_t(size) - 48) break;
        const StackProfEntry& e = g_stack_prof.ring[(first + i) & 511];
        w.put("%s{\"f\":%u,\"kb\":%u}", i ? "," : "", e.frame, e.value);
    }
    w.raw("]}");
    return int(w.len);
}

void load_transition_append(const LoadTransition& record) {
    s_load.ring[s_load.total % kLoadTransitionSlots] = record;
    ++s_load.total;
}

uint64_t load_transition_total() { return s_load.total; }

int load_transition_get(uint64_t index, LoadTransition* out) {
    if (!out || index >= s_load.total || s_load.total - index > kLoadTransitionSlots) return 0;
    *out = s_load.ring[index % kLoadTransitionSlots];
    return 1;
}

void load_transition_reset_for_test() { s_load = LoadTransitions{}; }
