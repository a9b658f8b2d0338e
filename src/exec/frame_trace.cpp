// Frame trace of stereo-pair attempts: a static ring of fixed records, off
// unless PSX_FRAME_TRACE asks for it. Emulation thread only; no locks.
#include "exec/abi/psx_frame_trace.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "base/measure_sink.h"
#include "base/env_switches.h"
#include "base/text_copy.h"

namespace {

constexpr uint32_t kDefaultCapacity = 2048;

const char* const kStageNames[PSX_FRAME_TRACE_STAGES] = {
    "guest_sim",     "pair_total",      "eye_begin_l",    "eye_guest_l",   "eye_end_l",        "eye_restore_l",
    "eye_begin_r",   "eye_guest_r",     "eye_end_r",      "eye_restore_r", "xr_wait_frame",    "xr_begin_frame",
    "xr_acquire",    "xr_wait_image",   "xr_copy",        "xr_release",    "xr_end_frame",     "pose_age",
    "hud_capture",   "hud_draw",        "hud_readback",   "game_env",      "game_world",       "game_text",
    "game_traverse", "game_icon",       "game_submit",    "game_laser",    "game_select",      "snapshot_extract",
    "snapshot_publish", "xr_locate",    "host_prep",
};

const char* const kFlagNames[] = {"published", "stale",        "shed", "failed",          "xr_empty",
                                  "scene",     "io",           "no_telemetry", "baseline_reused", "xr_repeat"};

struct State {
    bool configured = false;
    int32_t enabled = 0;
    uint32_t capacity = kDefaultCapacity;
    FrameTraceRecord open_rec{};
    bool open = false;
    uint64_t opened = 0, committed = 0, missing = 0;
    uint64_t last_clock = 0;
    bool published_seen = false;
    uint64_t last_published_open_ms = 0;
    char runtime[128] = {};
    uint32_t period_us = 0;
    PsxFrameTraceClock clock = nullptr;
};

State s;
FrameTraceRecord s_ring[PSX_FRAME_TRACE_MAX_CAPACITY];

void ensure_configured() {
    if (!s.configured) psx_frame_trace_configure_from_env();
}

uint32_t sat_add32(uint32_t a, uint64_t b) {
    const uint64_t v = uint64_t(a) + b;
    return v > UINT32_MAX ? UINT32_MAX : uint32_t(v);
}

// JSON string body, escaped, cut before the escaped text would pass limit.
std::string json_escape(const char* text, size_t limit) {
    std::string out;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
        char piece[8];
        if (*p == '\n') std::strcpy(piece, "\\n");
        else if (*p == '"' || *p == '\\') piece[0] = '\\', piece[1] = char(*p), piece[2] = 0;
        else if (*p < 32) std::snprintf(piece, sizeof piece, "\\u%04x", *p);
        else piece[0] = char(*p), piece[1] = 0;
        if (out.size() + std::strlen(piece) > limit) break;
        out += piece;
    }
    return out;
}

// CSV field body with embedded quotes doubled.
std::string csv_quote(const char* text) {
    std::string out;
    for (const char* p = text; *p; ++p) {
        if (*p == '"') out += '"';
        out += *p;
    }
    return out;
}

// Visits the newest n held records (all when n is 0 or too large), oldest first.
template <typename Fn>
void for_each_record(uint32_t n, Fn fn) {
    const uint64_t held = s.committed < s.capacity ? s.committed : s.capacity;
    if (n == 0 || n > held) n = uint32_t(held);
    for (uint64_t seq = s.committed - n + 1; seq <= s.committed; ++seq) {
        const FrameTraceRecord& r = s_ring[(seq - 1) % s.capacity];
        if (r.seq == seq) fn(r);
    }
}

bool text_args_ok(char* out, int size) { return size >= 0 && !(size == 0 && out); }

}  // namespace

extern "C" {

void psx_frame_trace_configure_from_env(void) {
    s.configured = true;
    s.enabled = base_env_on("PSX_FRAME_TRACE") ? 1 : 0;
    s.capacity = kDefaultCapacity;
    if (const auto cap = base_env_int("PSX_FRAME_TRACE_CAP", 0, LLONG_MAX)) {
        const unsigned long long v = static_cast<unsigned long long>(*cap);
        if (v >= 64) {
            const uint32_t want = v > PSX_FRAME_TRACE_MAX_CAPACITY ? PSX_FRAME_TRACE_MAX_CAPACITY : uint32_t(v);
            uint32_t c = 64;
            while (c < want) c <<= 1;
            s.capacity = c;
        }
    }
}

int psx_frame_trace_enabled(void) {
    ensure_configured();
    return s.enabled;
}

void psx_frame_trace_set_enabled(int on) {
    ensure_configured();
    s.enabled = on != 0;
}

void psx_frame_trace_set_clock(PsxFrameTraceClock clock) { s.clock = clock; }

void psx_frame_trace_reset(void) {
    std::memset(s_ring, 0, sizeof s_ring);
    s.open_rec = FrameTraceRecord{};
    s.open = false;
    s.opened = s.committed = s.missing = 0;
    s.last_clock = 0;
    s.published_seen = false;
    s.last_published_open_ms = 0;
    s.runtime[0] = 0;
    s.period_us = 0;
}

void psx_frame_trace_session(const char* runtime, uint32_t period_us) {
    if (!s.enabled) return;
    s.period_us = period_us;
    if (runtime && std::strcmp(runtime, s.runtime) != 0) {
        std::strncpy(s.runtime, runtime, sizeof s.runtime - 1);
        s.runtime[sizeof s.runtime - 1] = 0;
    }
}

int psx_frame_trace_open(void) {
    ensure_configured();
    if (!s.enabled || s.open) return 0;
    FrameTraceRecord& r = s.open_rec;
    r = FrameTraceRecord{};
    r.seq = ++s.opened;
    r.eye_failed = -1;
    const uint64_t now = s.clock ? s.clock() : 0;
    if (now > s.last_clock) s.last_clock = now;
    r.open_ms = s.last_clock;
    s.open = true;
    return 1;
}

void psx_frame_trace_add(uint32_t stage, uint64_t us) {
    if (!s.open || stage >= PSX_FRAME_TRACE_STAGES) return;
    s.open_rec.stages_us[stage] = sat_add32(s.open_rec.stages_us[stage], us);
}

void psx_frame_trace_ids(uint64_t guest_frame, uint64_t guest_cycle) {
    if (!s.open) return;
    s.open_rec.guest_frame = guest_frame;
    s.open_rec.guest_cycle = guest_cycle;
}

void psx_frame_trace_attempt(uint64_t attempt, uint32_t shed, uint32_t shed_ms) {
    if (!s.open) return;
    s.open_rec.attempt = attempt;
    s.open_rec.shed = shed;
    s.open_rec.shed_ms = shed_ms;
    if (shed) s.open_rec.flags |= PSX_FT_SHED;
}

void psx_frame_trace_result(int success, uint64_t pair_id, int eye_failed, const char* failure) {
    if (!s.open) return;
    FrameTraceRecord& r = s.open_rec;
    r.pair_id = pair_id;
    r.eye_failed = eye_failed < 0 ? -1 : eye_failed;
    if (success) {
        r.flags |= PSX_FT_PUBLISHED;
        r.source = 1;
    } else {
        r.flags |= PSX_FT_STALE;
        if (failure && failure[0]) {
            r.flags |= PSX_FT_FAILED;
            base_copy_text(r.failure, failure);
        }
    }
}

void psx_frame_trace_source(uint8_t source) {
    if (s.open && s.open_rec.source == 0) s.open_rec.source = source;
}

void psx_frame_trace_draw(int eye, uint32_t prims, uint32_t tex_prims) {
    if (!s.open || (eye != 0 && eye != 1)) return;
    FrameTraceRecord& r = s.open_rec;
    (eye == 0 ? r.prims_l : r.prims_r) = prims;
    (eye == 0 ? r.tex_prims_l : r.tex_prims_r) = tex_prims;
    r.prims = prims;
    r.tex_prims = tex_prims;
}

void psx_frame_trace_eye_cycles(int eye, uint32_t cycles) {
    if (!s.open || (eye != 0 && eye != 1)) return;
    (eye == 0 ? s.open_rec.cycles_l : s.open_rec.cycles_r) = cycles;
}

void psx_frame_trace_gpu(uint64_t tex_bytes, uint32_t vram_leaks) {
    if (!s.open) return;
    s.open_rec.tex_bytes += tex_bytes;
    s.open_rec.vram_leaks = sat_add32(s.open_rec.vram_leaks, vram_leaks);
}

void psx_frame_trace_gpu_sample(uint32_t scene_us, uint32_t present_us, uint32_t sample_age_frames) {
    if (!s.open) return;
    s.open_rec.gpu_scene_us = scene_us;
    s.open_rec.gpu_present_us = present_us;
    s.open_rec.gpu_sample_age_frames = sample_age_frames;
}

void psx_frame_trace_xr_cadence(uint32_t display_delta_us, int submit_fresh) {
    if (!s.open) return;
    s.open_rec.xr_display_delta_us = display_delta_us;
    s.open_rec.xr_submit_fresh = submit_fresh != 0;
    if (!submit_fresh) s.open_rec.flags |= PSX_FT_XR_REPEAT;
}

void psx_frame_trace_flag(uint32_t bits) {
    if (s.open) s.open_rec.flags |= bits;
}

void psx_frame_trace_note(const char* text) {
    if (s.open && text) base_copy_text(s.open_rec.note, text);
}

void psx_frame_trace_io(const char* text) {
    if (!s.open) return;
    s.open_rec.flags |= PSX_FT_IO;
    if (text) base_copy_text(s.open_rec.note, text);
}

void psx_frame_trace_commit(void) {
    if (!s.open) return;
    FrameTraceRecord& r = s.open_rec;
    bool any = false;
    for (uint32_t v : r.stages_us) any |= v != 0;
    if (!any && !(r.flags & PSX_FT_SHED)) {
        ++s.missing;
        r.flags |= PSX_FT_NO_TELEMETRY;
    }
    if (r.flags & PSX_FT_PUBLISHED) {
        s.published_seen = true;
        s.last_published_open_ms = r.open_ms;
        r.pair_age_ms = 0;
    } else if (s.published_seen) {
        r.pair_age_ms = r.open_ms - s.last_published_open_ms;
    }
    s_ring[(r.seq - 1) % s.capacity] = r;
    ++s.committed;
    s.open = false;
}

uint32_t psx_frame_trace_capacity(void) {
    ensure_configured();
    return s.capacity;
}
uint64_t psx_frame_trace_committed(void) { return s.committed; }
uint64_t psx_frame_trace_dropped(void) { return s.committed >= s.capacity ? s.committed - s.capacity : 0; }
uint64_t psx_frame_trace_missing(void) { return s.missing; }

uint32_t psx_frame_trace_read(FrameTraceRecord* out, uint32_t max) {
    if (!out || max == 0 || s.committed == 0) return 0;
    uint32_t copied = 0;
    for_each_record(max, [&](const FrameTraceRecord& r) { out[copied++] = r; });
    return copied;
}

const char* psx_frame_trace_stage_name(uint32_t stage) {
    return stage < PSX_FRAME_TRACE_STAGES ? kStageNames[stage] : "?";
}

const char* psx_frame_trace_flag_names(uint32_t flags, char* buf, int size) {
    if (!buf || size <= 0) return "";
    buf[0] = 0;
    size_t used = 0;
    for (size_t bit = 0; bit < sizeof kFlagNames / sizeof kFlagNames[0]; ++bit) {
        if (!(flags & (1u << bit))) continue;
        const size_t sep = used ? 1 : 0;
        const size_t n = std::strlen(kFlagNames[bit]);
        if (used + sep + n + 1 > size_t(size)) break;
        if (sep) buf[used++] = '|';
        std::memcpy(buf + used, kFlagNames[bit], n + 1);
        used += n;
    }
    return buf;
}

int psx_frame_trace_to_json(char* out, int size, uint32_t n) {
    if (!text_args_ok(out, size)) return 0;
    MeasureSink w(out, out ? size_t(size) : 0);
    w.put("{\"enabled\":%d,\"capacity\":%u,\"count\":%llu,\"dropped\":%llu,\"missing\":%llu,\"runtime\":\"%s\","
          "\"target_period_us\":%u,\"records\":[",
          s.enabled, s.capacity, (unsigned long long)s.committed, (unsigned long long)psx_frame_trace_dropped(),
          (unsigned long long)s.missing, json_escape(s.runtime, 255).c_str(), s.period_us);
    bool first = true;
    for_each_record(n, [&](const FrameTraceRecord& r) {
        if (!first) w.raw(",");
        first = false;
        w.put("{\"seq\":%llu,\"open_ms\":%llu,\"guest_frame\":%llu,\"guest_cycle\":%llu,\"attempt\":%llu,"
              "\"pair_id\":%llu,\"pair_age_ms\":%llu,\"source\":%u,\"eye_failed\":%d,\"shed\":%u,\"shed_ms\":%u,"
              "\"prims\":%u,\"tex_prims\":%u,\"prims_l\":%u,\"prims_r\":%u,\"tex_prims_l\":%u,\"tex_prims_r\":%u,"
              "\"cycles_l\":%u,\"cycles_r\":%u,\"vram_leaks\":%u,\"tex_bytes\":%llu,\"flags\":%u,"
              "\"gpu_scene_us\":%u,\"gpu_present_us\":%u,\"gpu_sample_age_frames\":%u,"
              "\"xr_display_delta_us\":%u,\"xr_submit_fresh\":%u,\"failure\":\"%s\",\"note\":\"%s\","
              "\"stages_us\":{",
              (unsigned long long)r.seq, (unsigned long long)r.open_ms, (unsigned long long)r.guest_frame,
              (unsigned long long)r.guest_cycle, (unsigned long long)r.attempt, (unsigned long long)r.pair_id,
              (unsigned long long)r.pair_age_ms, unsigned(r.source), r.eye_failed, r.shed, r.shed_ms, r.prims,
              r.tex_prims, r.prims_l, r.prims_r, r.tex_prims_l, r.tex_prims_r, r.cycles_l, r.cycles_r,
              r.vram_leaks, (unsigned long long)r.tex_bytes, r.flags, r.gpu_scene_us, r.gpu_present_us,
              r.gpu_sample_age_frames, r.xr_display_delta_us, unsigned(r.xr_submit_fresh),
              json_escape(r.failure, 55).c_str(), json_escape(r.note, 55).c_str());
        for (uint32_t i = 0; i < PSX_FRAME_TRACE_STAGES; ++i)
            w.put("%s\"%s\":%u", i ? "," : "", kStageNames[i], r.stages_us[i]);
        w.raw("}}");
    });
    w.raw("]}");
    return int(w.len);
}

int psx_frame_trace_to_csv(char* out, int size, uint32_t n) {
    if (!text_args_ok(out, size)) return 0;
    MeasureSink w(out, out ? size_t(size) : 0);
    w.raw("seq,open_ms,guest_frame,guest_cycle,attempt,pair_id,pair_age_ms,source,eye_failed,flags,shed,streak_ms,"
          "prims,tex_prims,prims_l,prims_r,tex_prims_l,tex_prims_r,cycles_l,cycles_r,vram_leaks,tex_bytes,"
          "xr_display_delta_us,xr_submit_fresh,gpu_scene_us,gpu_present_us,gpu_sample_age_frames");
    for (const char* name : kStageNames) w.put(",%s", name);
    w.raw(",failure,note\n");
    for_each_record(n, [&](const FrameTraceRecord& r) {
        char flags[160];
        psx_frame_trace_flag_names(r.flags, flags, sizeof flags);
        w.put("%llu,%llu,%llu,%llu,%llu,%llu,%llu,%u,%d,\"%s\",%u,%u,%u,%u,%u,%u,%u,%u,%u,%u,%u,%llu,%u,%u,%u,%u,%u",
              (unsigned long long)r.seq, (unsigned long long)r.open_ms, (unsigned long long)r.guest_frame,
              (unsigned long long)r.guest_cycle, (unsigned long long)r.attempt, (unsigned long long)r.pair_id,
              (unsigned long long)r.pair_age_ms, unsigned(r.source), r.eye_failed, flags, r.shed, r.shed_ms,
              r.prims, r.tex_prims, r.prims_l, r.prims_r, r.tex_prims_l, r.tex_prims_r, r.cycles_l, r.cycles_r,
              r.vram_leaks, (unsigned long long)r.tex_bytes, r.xr_display_delta_us, unsigned(r.xr_submit_fresh),
              r.gpu_scene_us, r.gpu_present_us, r.gpu_sample_age_frames);
        for (uint32_t v : r.stages_us) w.put(",%u", v);
        w.put(",\"%s\",\"%s\"\n", csv_quote(r.failure).c_str(), csv_quote(r.note).c_str());
    });
    return int(w.len);
}

int psx_frame_trace_to_chrome_json(char* out, int size, uint32_t n) {
    if (!text_args_ok(out, size)) return 0;
    MeasureSink w(out, out ? size_t(size) : 0);
    w.raw("{\"traceEvents\":[");
    bool first = true;
    for_each_record(n, [&](const FrameTraceRecord& r) {
        char flags[160];
        psx_frame_trace_flag_names(r.flags, flags, sizeof flags);
        uint64_t ts = r.open_ms * 1000;
        for (uint32_t i = 0; i < PSX_FRAME_TRACE_STAGES; ++i) {
            const uint32_t dur = r.stages_us[i];
            if (dur) {
                w.put("%s{\"name\":\"%s\",\"ph\":\"X\",\"ts\":%llu,\"dur\":%llu,\"pid\":1,\"tid\":1,"
                      "\"args\":{\"seq\":%llu,\"attempt\":%llu,\"pair_id\":%llu,\"flags\":\"%s\"}}",
                      first ? "" : ",", kStageNames[i], (unsigned long long)ts, (unsigned long long)dur,
                      (unsigned long long)r.seq, (unsigned long long)r.attempt, (unsigned long long)r.pair_id, flags);
                first = false;
            }
            ts += dur;
        }
    });
    w.raw("]}");
    return int(w.len);
}

}  // extern "C"
