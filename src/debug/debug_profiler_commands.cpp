// Host timing profiler family: the phase sampler's counts and hot addresses,
// the span and frame-wall rings, and the timing reports of other parts
// (launch timings, cadence, latency, Vulkan, stack, GPU timeline, GL frames).
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "base/launch_timing.h"
#include "core/gpu_timeline.h"
#include "core/present_stats.h"
#include "debug/debug_commands.h"
#include "debug/debug_server.h"
#include "host/host_debug_services.h"
#include "core/host_profiler.h"
#include "debug/phase_sampler.h"
#include "exec/abi/psx_video_telemetry.h"
#include "render/gl/gl_backend.h"
#include "render/vulkan/vk_backend.h"

namespace {

using ull = unsigned long long;

uint64_t mono_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u) / 1000u;
}

double share(uint64_t part, uint64_t whole) { return whole ? double(part) / double(whole) : 0.0; }

// A label escaped for JSON into out (at most 384 characters); an escape that
// would pass the limit is dropped with the rest of the label.
void escape_label(const char* in, size_t in_size, char* out) {
    constexpr size_t kMax = 384;
    size_t n = 0;
    for (size_t i = 0; i < in_size && in[i]; ++i) {
        const unsigned char c = static_cast<unsigned char>(in[i]);
        char piece[8];
        size_t len = 0;
        if (c == '"' || c == '\\') {
            piece[0] = '\\';
            piece[1] = char(c);
            len = 2;
        } else if (c < 0x20) {
            snprintf(piece, sizeof piece, "\\u%04X", unsigned(c));
            len = 6;
        } else {
            piece[0] = char(c);
            len = 1;
        }
        if (n + len > kMax) break;
        memcpy(out + n, piece, len);
        n += len;
    }
    out[n] = 0;
}

}  // namespace

void cmd_phase_profile(int id, const char* line) {
    const long window = debug_clamp(json_get_int(line, "window", 10), 1, 62);
    const uint64_t now = mono_seconds();
    uint64_t samples = 0, interp = 0, native = 0, stat = 0, gpu = 0, exc = 0;
    for (long k = 1; k <= window && uint64_t(k) <= now; ++k) {
        const uint64_t s = now - uint64_t(k);
        const PhaseBucket& b = g_phase_sampler.buckets[s % kPhaseBuckets];
        if (phase_load(b.second) != s) continue;
        samples += phase_load(b.samples);
        interp += phase_load(b.interp);
        native += phase_load(b.native);
        stat += phase_load(b.static_code);
        gpu += phase_load(b.gpu);
        exc += phase_load(b.exc);
    }
    const uint64_t known = interp + native + stat + gpu;
    const uint64_t other = samples > known ? samples - known : 0;
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"window_s\":%d,\"samples\":%u,\"interp_samples\":%u,\"interp_share\":%.4f,"
        "\"native_samples\":%u,\"native_share\":%.4f,\"static_samples\":%u,\"static_share\":%.4f,"
        "\"gpu_samples\":%u,\"gpu_share\":%.4f,\"other_samples\":%u,\"other_share\":%.4f,\"exc_samples\":%u,"
        "\"exc_share\":%.4f,\"samples_total\":%llu,\"interp_total\":%llu}",
        id, int(window), unsigned(samples), unsigned(interp), share(interp, samples), unsigned(native),
        share(native, samples), unsigned(stat), share(stat, samples), unsigned(gpu), share(gpu, samples),
        unsigned(other), share(other, samples), unsigned(exc), share(exc, samples),
        (ull)phase_load(g_phase_sampler.samples), (ull)phase_load(g_phase_sampler.interp_samples));
}

void cmd_phase_hot(int id, const char* line) {
    const long top = debug_clamp(json_get_int(line, "top", 20), 1, 64);
    char set[16] = "native";
    json_get_str(line, "set", set, sizeof set);
    const bool is_static = set[0] == 's';
    const std::atomic<uint32_t>* addrs = is_static ? s_phots_addr : s_phot_addr;
    const PhaseTotal* counts = is_static ? s_phots_cnt : s_phot_cnt;
    const uint64_t total = phase_load(is_static ? g_phase_sampler.static_samples : g_phase_sampler.native_samples);
    const uint64_t drops = phase_load(is_static ? g_phots_drops : g_phot_drops);

    struct Hot {
        uint32_t addr;
        uint64_t count;
    } list[64];
    long used = 0;
    for (int slot = 0; slot < kPhotSlots; ++slot) {
        const uint32_t a = phase_load(addrs[slot]);
        if (a == 0) continue;
        const uint64_t c = phase_load(counts[slot]);
        if (used == top && c <= list[used - 1].count) continue;
        long at = used < top ? used : top - 1;
        // After every entry with an equal or larger count.
        while (at > 0 && list[at - 1].count < c) {
            if (at < top) list[at] = list[at - 1];
            --at;
        }
        list[at] = Hot{a, c};
        if (used < top) ++used;
    }
    char text[4096];
    DebugTextBlock b{text, sizeof text};
    b.add("{\"id\":%d,\"ok\":true,\"set\":\"%s\",\"phase_samples_total\":%llu,\"hash_drops\":%llu,\"top\":[", id,
          is_static ? "static" : "native", (ull)total, (ull)drops);
    for (long i = 0; i < used && b.used < 4000; ++i)
        b.add("%s{\"addr\":\"0x%08X\",\"samples\":%llu,\"share\":%.4f}", i ? "," : "", list[i].addr,
              (ull)list[i].count, share(list[i].count, total));
    b.add("]}");
    debug_server_send_line(text);
}

void cmd_host_profile(int id, const char* line) {
    const long since = json_get_int(line, "since", -1);
    const long frames = json_get_int(line, "frames", -1);
    const long frame_lo = json_get_int(line, "frame_lo", -1);
    const long frame_hi = json_get_int(line, "frame_hi", -1);
    const long pass = json_get_int(line, "pass", -1);
    const long top = debug_clamp(json_get_int(line, "top", 60), 1, 400);
    constexpr uint32_t kBins = 4096;
    struct Bin {
        uint64_t addr;
        uint32_t count;
    };
    Bin* bins = static_cast<Bin*>(calloc(kBins, sizeof(Bin)));
    const size_t cap = size_t(top) * 40 + 512;
    char* text = static_cast<char*>(malloc(cap));
    if (!bins || !text) {
        free(bins);
        free(text);
        return send_error(id, "oom");
    }
    const uint64_t seq = host_sampler_seq();
    uint64_t first = seq > kHostSamplerSlots ? seq - kHostSamplerSlots : 0;
    if (since >= 0 && uint64_t(since) > first) first = uint64_t(since);
    // The newest sample's frame bounds "frames".
    HostSample last{};
    const bool have_last = seq > 0 && host_sampler_get(seq - 1, &last);
    uint64_t samples = 0, unbinned = 0;
    uint32_t nbins = 0;
    for (uint64_t n = first; n < seq; ++n) {
        HostSample s{};
        if (!host_sampler_get(n, &s)) continue;
        if (frames > 0 && have_last && uint64_t(s.frame) + uint64_t(frames) <= last.frame) continue;
        if ((frame_lo >= 0 && s.frame < uint64_t(frame_lo)) || (frame_hi >= 0 && s.frame > uint64_t(frame_hi)))
            continue;
        if (pass >= 0 && s.pass != uint64_t(pass)) continue;
        ++samples;
        uint32_t k = 0;
        while (k < nbins && bins[k].addr != s.address) ++k;
        if (k == nbins) {
            if (nbins == kBins) {
                ++unbinned;
                continue;
            }
            bins[nbins++] = Bin{s.address, 0};
        }
        ++bins[k].count;
    }
    DebugTextBlock b{text, cap};
    b.add("{\"id\":%d,\"ok\":true,\"supported\":%d,\"seq\":%llu,\"image_base\":\"0x%llX\",\"samples\":%llu,"
          "\"unbinned\":%llu,\"top\":[",
          id, host_sampler_supported(), (ull)seq, (ull)host_sampler_image_base(), (ull)samples, (ull)unbinned);
    for (long emitted = 0; emitted < top; ++emitted) {
        uint32_t best = kBins;
        for (uint32_t k = 0; k < nbins; ++k)
            if (bins[k].count && (best == kBins || bins[k].count > bins[best].count)) best = k;
        if (best == kBins) break;
        b.add("%s[\"0x%llX\",%u]", emitted ? "," : "", (ull)bins[best].addr, bins[best].count);
        bins[best].count = 0;
    }
    b.add("],\"modules\":[]}");
    debug_server_send_line(text);
    free(bins);
    free(text);
}

void cmd_host_span_ring(int id, const char* line) {
    const long from = json_get_int(line, "from", -1);
    const long n = debug_clamp(json_get_int(line, "n", 4096), 1, 65536);
    const size_t cap = size_t(n) * 96 + 160;
    char* text = static_cast<char*>(malloc(cap));
    if (!text) return send_error(id, "oom");
    const uint64_t total = host_span_total();
    const uint64_t oldest = total > kHostSpanSlots ? total - kHostSpanSlots : 0;
    DebugTextBlock b{text, cap - 128};
    b.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"now_us\":%llu,\"events\":[", id, (ull)total,
          (ull)oldest, (ull)host_clock_us());
    long listed = 0;
    for (uint64_t s = from >= 0 && uint64_t(from) > oldest ? uint64_t(from) : oldest; s < total && listed < n; ++s) {
        HostSpanInfo e{};
        if (!host_span_get(s, &e)) continue;
        if (!b.add("%s[%llu,\"%s\",%llu,%u,%u,%u,%u]", listed ? "," : "", (ull)s, host_span_kind_name(e.kind),
                   (ull)e.begin_us, e.duration_us, e.frame, unsigned(e.main), e.detail))
            break;
        ++listed;
    }
    b.cap = cap;
    b.add("]}");
    debug_server_send_line(text);
    free(text);
}

void cmd_frame_wall_ring(int id, const char* line) {
    const long from = json_get_int(line, "from", -1);
    const long n = debug_clamp(json_get_int(line, "n", 20000), 1, 131072);
    const size_t cap = size_t(n) * 64 + 192;
    char* text = static_cast<char*>(malloc(cap));
    if (!text) return send_error(id, "oom");
    const uint64_t total = host_frame_stamp_total();
    const uint64_t oldest = total > kHostFrameStampSlots ? total - kHostFrameStampSlots : 0;
    const uint64_t start = from >= 0 && uint64_t(from) > oldest ? uint64_t(from) : oldest;
    DebugTextBlock b{text, cap - 96};
    b.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"from\":%llu,\"now_us\":%llu,\"stride\":6,\"f\":[",
          id, (ull)total, (ull)oldest, (ull)start, (ull)host_clock_us());
    long listed = 0;
    for (uint64_t s = start; s < total && listed < n; ++s) {
        uint32_t frame = 0, value = 0, extra = 0, faults = 0, blocks = 0;
        uint64_t time_us = 0;
        if (!host_frame_stamp_get(s, &frame, &time_us, &value, &extra, &faults, &blocks)) continue;
        if (!b.add("%s%u,%llu,%u,%u,%u,%u", listed ? "," : "", frame, (ull)time_us, value, extra, faults, blocks))
            break;
        ++listed;
    }
    b.cap = cap;
    b.add("]}");
    debug_server_send_line(text);
    free(text);
}

void cmd_host_launch_timings(int id, const char* line) {
    using KestrixV4::HostLaunchTimingRecord;
    const long count = debug_clamp(json_get_int(line, "count", 256), 1, 256);
    HostLaunchTimingRecord* records = static_cast<HostLaunchTimingRecord*>(calloc(size_t(count), sizeof *records));
    const size_t cap = size_t(count) * 1200 + 512;
    char* text = static_cast<char*>(malloc(cap));
    if (!records || !text) {
        free(records);
        free(text);
        return send_error(id, "alloc failed");
    }
    uint64_t total = 0, overwritten = 0;
    const size_t got = host_launch_timing_snapshot(records, size_t(count), &total, &overwritten);
    DebugTextBlock b{text, cap};
    b.add("{\"id\":%d,\"ok\":true,\"clock\":\"steady_us\",\"nested_durations_overlap\":true,\"capacity\":%u,"
          "\"total\":%llu,\"overwritten\":%llu,\"entries\":[",
          id, unsigned(KestrixV4::kHostLaunchRingSlots), (ull)total, (ull)overwritten);
    for (size_t i = 0; i < got; ++i) {
        const HostLaunchTimingRecord& r = records[i];
        char package[385], feature[385];
        escape_label(r.package, sizeof r.package, package);
        escape_label(r.feature, sizeof r.feature, feature);
        b.add("%s{\"seq\":%llu,\"scope_id\":%llu,\"parent_id\":%llu,\"stage\":\"%s\",\"start_us\":%llu,"
              "\"duration_us\":%llu,\"ok\":%u,\"package\":\"%s\",\"feature\":\"%s\",\"labels_truncated\":%u}",
              i ? "," : "", (ull)r.seq, (ull)r.scope_id, (ull)r.parent_id, host_launch_timing_stage_name(r.stage),
              (ull)r.start_us, (ull)r.duration_us, r.ok, package, feature, r.labels_truncated);
    }
    b.add("]}");
    debug_server_send_line(text);
    free(records);
    free(text);
}

void cmd_perf(int id, const char* line) {
    const int window_ms = int(json_get_int(line, "window_ms", 0));
    const int reset = int(json_get_int(line, "reset", 0));
    char members[512] = "";
    psx_video_telemetry_cadence_json(window_ms, reset, members, sizeof members);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,%s}", id, members);
}

void cmd_latency(int id, const char* line) {
    const int window = int(json_get_int(line, "window", 240));
    const long raw = json_get_int(line, "raw", 0);
    const int count = int(json_get_int(line, "count", 120));
    static char summary[2048];
    summary[0] = 0;
    if (latency_ring_summary_json(summary, sizeof summary, window) <= 0 || !summary[0]) snprintf(summary, sizeof summary, "{}");
    if (!raw) return debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"summary\":%s}", id, summary);
    static char frames[16384];
    frames[0] = 0;
    if (latency_ring_dump_json(frames, sizeof frames, count) <= 0 || !frames[0]) snprintf(frames, sizeof frames, "[]");
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"summary\":%s,\"frames\":%s}", id, summary, frames);
}

void cmd_vk_perf(int id, const char* line) {
    const int count = int(json_get_int(line, "count", 60));
    static char report[49152];
    report[0] = 0;
    if (vk_perf_json(report, sizeof report, count) <= 0 || !report[0]) snprintf(report, sizeof report, "null");
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"vk_perf\":%s}", id, report);
}

void cmd_stack_profile(int id, const char*) {
    static char report[24576];
    report[0] = 0;
    if (stack_profile_json(report, sizeof report) <= 0 || !report[0]) snprintf(report, sizeof report, "null");
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"sp\":%s}", id, report);
}

void cmd_gpu_timeline(int id, const char* line) {
    const uint64_t total = gpu_timeline_total();
    GpuTimelineEntry newest{}, oldest_e{};
    const uint64_t oldest = total > kGpuTimelineSize ? total - kGpuTimelineSize : 0;
    const bool have = total > 0 && gpu_timeline_get(total - 1, &newest);
    if (total > 0) gpu_timeline_get(oldest, &oldest_e);
    const long to = json_get_int(line, "to", have ? long(newest.frame) : 0);
    long from = json_get_int(line, "from", to - 7 < 0 ? 0 : to - 7);
    if (from < 0) from = 0;
    if (to < from) return send_error(id, "to < from");
    constexpr size_t kCap = 327936, kStop = 327808;
    char* text = static_cast<char*>(malloc(kCap));
    if (!text) return send_error(id, "alloc failed");
    DebugTextBlock b{text, kCap};
    b.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"frames\":[%u,%u],\"events\":[", id, (ull)total,
          total ? oldest_e.frame : 0u, have ? newest.frame : 0u);
    int listed = 0;
    for (uint64_t n = oldest; n < total && listed < 4096 && b.used < kStop; ++n) {
        GpuTimelineEntry e{};
        if (!gpu_timeline_get(n, &e) || e.frame < uint64_t(from) || e.frame > uint64_t(to)) continue;
        b.add("%s[%llu,%llu,%u,\"%s\",%u,%u]", listed ? "," : "", (ull)n, (ull)e.cycle, e.frame,
              gpu_timeline_kind_name(e.kind), e.a, uint32_t(e.b));
        ++listed;
    }
    b.add("],\"truncated\":%s}", listed >= 4096 ? "true" : "false");
    debug_server_send_line(text);
    free(text);
}

void cmd_frame_perf(int id, const char*) {
    // n, total_ms_avg, total_ms_max, emu_cpu_ms_avg, present_wall_ms_avg,
    // scene_gpu_ms_avg, scene_gpu_ms_max, present_gpu_ms_avg,
    // present_gpu_ms_max, prims_avg, mirror_gpu_ms_avg, mirror_gpu_ms_max,
    // mirror_passes_avg, cpu_flush_ms_avg, cpu_wide_ms_avg, batches_avg,
    // wide_sets_avg, fbo_creates_avg.
    enum { N, TOT, TOTMAX, EMU, PWALL, SCN, SCNMAX, PGPU, PGPUMAX, PRIMS, MIR, MIRMAX, MIRP, FLUSH, CWIDE, BAT, WSETS, FBO };
    double all[18] = {}, wide[18] = {}, a43[18] = {};
    if (gl_renderer_perf_aggregate(-1, all) < 1) return send_error(id, "no frame_perf samples (GL timer queries unavailable, or no GL frames yet)");
    gl_renderer_perf_aggregate(1, wide);
    gl_renderer_perf_aggregate(0, a43);
    double tex_frac = 0;
    gl_renderer_perf_prim_split(&tex_frac);
    uint64_t diag[9] = {};
    gl_renderer_batch_diag(diag);
    auto per_prim = [](const double* a) { return a[PRIMS] != 0 ? a[SCN] * 1000.0 / a[PRIMS] : 0.0; };
    const double canon = wide[SCN] - wide[MIR] > 0 ? wide[SCN] - wide[MIR] : 0.0;
    const double pass_us = wide[MIRP] != 0 ? wide[MIR] * 1000.0 / wide[MIRP] : 0.0;
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"samples\":%d,\"wide_frames\":%d,\"frames_4_3\":%d,\"tex_frac\":%.3f,\"ws_ablate\":%d,"
        "\"batch_diag\":[%llu,%llu,%llu,%llu,%llu,%llu,%llu,%llu,%llu],\"all\":{\"total_ms_avg\":%.3f,"
        "\"total_ms_max\":%.3f,\"emu_cpu_ms_avg\":%.3f,\"present_wall_ms_avg\":%.3f,\"scene_gpu_ms_avg\":%.3f,"
        "\"scene_gpu_ms_max\":%.3f,\"present_gpu_ms_avg\":%.3f,\"present_gpu_ms_max\":%.3f,\"prims_avg\":%.0f},"
        "\"wide_16_9\":{\"n\":%d,\"total_ms_avg\":%.3f,\"emu_cpu_ms_avg\":%.3f,\"scene_gpu_ms_avg\":%.3f,"
        "\"scene_gpu_ms_max\":%.3f,\"present_gpu_ms_avg\":%.3f,\"prims_avg\":%.0f,\"per_prim_us\":%.3f,"
        "\"mirror_gpu_ms_avg\":%.3f,\"mirror_gpu_ms_max\":%.3f,\"canon_gpu_ms_avg\":%.3f,\"mirror_passes_avg\":%.1f,"
        "\"mirror_pass_us\":%.3f,\"cpu_flush_ms_avg\":%.3f,\"cpu_wide_ms_avg\":%.3f,\"batches_avg\":%.1f,"
        "\"wide_sets_avg\":%.1f,\"fbo_creates_avg\":%.2f},\"a4_3\":{\"n\":%d,\"total_ms_avg\":%.3f,"
        "\"emu_cpu_ms_avg\":%.3f,\"scene_gpu_ms_avg\":%.3f,\"scene_gpu_ms_max\":%.3f,\"present_gpu_ms_avg\":%.3f,"
        "\"prims_avg\":%.0f,\"per_prim_us\":%.3f,\"cpu_flush_ms_avg\":%.3f,\"batches_avg\":%.1f}}",
        id, int(all[N]), int(wide[N]), int(a43[N]), tex_frac, gl_renderer_get_ws_ablate(), (ull)diag[0],
        (ull)diag[1], (ull)diag[2], (ull)diag[3], (ull)diag[4], (ull)diag[5], (ull)diag[6], (ull)diag[7],
        (ull)diag[8], all[TOT], all[TOTMAX], all[EMU], all[PWALL], all[SCN], all[SCNMAX], all[PGPU], all[PGPUMAX],
        all[PRIMS], int(wide[N]), wide[TOT], wide[EMU], wide[SCN], wide[SCNMAX], wide[PGPU], wide[PRIMS],
        per_prim(wide), wide[MIR], wide[MIRMAX], canon, wide[MIRP], pass_us, wide[FLUSH], wide[CWIDE], wide[BAT],
        wide[WSETS], wide[FBO], int(a43[N]), a43[TOT], a43[EMU], a43[SCN], a43[SCNMAX], a43[PGPU], a43[PRIMS],
        per_prim(a43), a43[FLUSH], a43[BAT]);
}
