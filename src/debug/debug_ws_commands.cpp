// Widescreen commands of the debug server: margins, aspect, native-wide,
// tagging, census, backdrop and far-geometry tuning, read and set while a
// game runs. Emulation thread only; a change applies from the next frame.
#include <inttypes.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <new>
#include <string>

#include "core/frame_counter.h"
#include "debug/debug_commands.h"
#include "debug/debug_server_bounds.h"
#include "debug/debug_reply_text.h"
#include "debug/debug_server.h"
#include "host/host_debug_services.h"  // psx_ws_set_native_wide
#include "exec/abi/psx_mod_gpu.h"
#include "exec/ws_sites.h"
#include "gpu/gpu.h"
#include "gpu/gpu_ws.h"
#include "gpu/gte_enhance.h"
#include "gpu/ws_bg2d.h"
#include "render/gl/gl_backend.h"

namespace {

std::string tag_stats_json(const GpuWsTagStats& s) {
    char buf[320];
    snprintf(buf, sizeof buf,
             "{\"tag_calls\":%" PRIu64 ",\"tag_rejected\":%" PRIu64 ",\"hit\":%" PRIu64 ",\"stale\":%" PRIu64
             ",\"guard_mismatch\":%" PRIu64 ",\"last_tag_frame\":%u,\"last_hit_frame\":%u}",
             s.tag_calls, s.tag_rejected, s.hit, s.stale, s.guard_mismatch, s.last_tag_frame, s.last_hit_frame);
    return buf;
}

}  // namespace

void cmd_ws_tag_stats(int id, const char*) {
    GpuWsTagStats hud{}, background{}, hud_roles{}, world_roles{};
    gpu_ws_get_tag_stats(&hud, &background);
    gpu_ws_get_role_stats(&hud_roles, &world_roles);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":%" PRIu64 ",\"hud\":%s,\"background\":%s,"
                          "\"hud_roles\":%s,\"world_roles\":%s}",
                          id, uint64_t(s_frame_count), tag_stats_json(hud).c_str(),
                          tag_stats_json(background).c_str(), tag_stats_json(hud_roles).c_str(),
                          tag_stats_json(world_roles).c_str());
}

void cmd_tarvel_freshfix(int id, const char* line) {
    // {"on":0|1} switches the refill; without it the command only reports.
    // {"validate":1} runs the column check; without it the check reports 0/-1.
    const long on = json_get_int(line, "on", -1);
    if (on >= 0) gpu_ws_tarvel_set_freshfix(int(on != 0));
    int bad = -1, total = 0;
    if (json_get_int(line, "validate", 0) > 0) {
        bad = 0;
        total = gpu_ws_tarvel_validate(&bad);
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"freshfix\":%d,\"last_refill_cols\":%d,\"validate_total\":%d,"
                          "\"validate_bad\":%d}",
                          id, gpu_ws_tarvel_freshfix_get(), gpu_ws_tarvel_refill_cols(), total, bad);
}

namespace {

// Fields left out read as this value, so "absent" and "leave it" agree.
constexpr long kUnset = -123456789;

struct DomeProbeRecord {
    uint32_t ra, n, max_sz;
};

}  // namespace

void cmd_ws_margin(int id, const char* line) {
    const long value = json_get_int(line, "value", -2);
    if (value < -1) return send_error(id, "missing value (>=0 to force, -1 to clear)");
    gpu_ws_set_margin_override(int(value));
    GpuWsDebug d{};
    gpu_ws_get_debug(&d);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"override\":%d,\"x_margin\":%d,\"activation_margin\":%d,"
                          "\"active\":%d}",
                          id, int(value), d.x_margin, d.activation_margin, d.active);
}

void cmd_ws_aspect(int id, const char* line) {
    const long num = json_get_int(line, "num", -1);
    const long den = json_get_int(line, "den", -1);
    if (num <= 0 || den <= 0) return send_error(id, "need num>0 den>0 (4 3 = squash off)");
    gte_set_display_aspect(int32_t(num), int32_t(den));
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"num\":%ld,\"den\":%ld}", id, num, den);
}

void cmd_ws_nw(int id, const char* line) {
    const long on = json_get_int(line, "on", -1);
    const long correction = json_get_int(line, "projection_correction", -1);
    if (on >= 0) psx_ws_set_native_wide(int(on != 0));
    if (correction >= 0) psx_mod_set_native_wide_projection_correction(int(correction != 0));
    GpuWsDebug d{};
    gpu_ws_get_debug(&d);
    uint64_t vertices = 0;
    const uint32_t corr_on = gpu_ws_native_wide_projection_correction(&vertices);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"native_wide\":%d,\"mode\":%d,\"nw_extra\":%d,"
                          "\"projection_correction\":%u,\"projection_vertices\":%" PRIu64
                          ",\"nclip_rescues\":%" PRIu64 ",\"oversize_triangles\":%" PRIu64 "}",
                          id, psx_ws_get_native_wide(), d.mode, d.nw_extra, corr_on, vertices,
                          gpu_ws_native_wide_nclip_rescues(), gl_renderer_wide_triangle_recovery_count());
}

void cmd_ws_hud_mode(int id, const char* line) {
    const long tag_rects = json_get_int(line, "tag_rects", -1);
    if (tag_rects < 0) return send_error(id, "missing tag_rects (0|1)");
    gpu_ws_set_nw_hud_tag_rects(int(tag_rects != 0));
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"tag_rects\":%d}", id, int(tag_rects != 0));
}

void cmd_ws_aspect_cone_site(int id, const char* line) {
    uint32_t address = 0;
    if (!json_get_hex(line, "address", &address)) return send_error(id, "missing address");
    GpuWsAspectConeSiteDebug site{};
    if (!gpu_ws_get_aspect_cone_site_debug(address & 0x1FFFFFFFu, &site))
        return send_error(id, "aspect-cone site not configured");
    const uint64_t* c = site.counters;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"address\":\"0x%08X\",\"calls\":%" PRIu64
                          ",\"identity_43\":%" PRIu64 ",\"vanilla_keep\":%" PRIu64 ",\"visible_keep\":%" PRIu64
                          ",\"guard_keep\":%" PRIu64 ",\"hysteresis_keep\":%" PRIu64 ",\"outside_reject\":%" PRIu64
                          ",\"queue_reject\":%" PRIu64 "}",
                          id, (address & 0x1FFFFFFFu) | 0x80000000u, c[0], c[1], c[2], c[3], c[4], c[5], c[6],
                          c[7]);
}

void cmd_ws_census(int id, const char* line) {
    char action[16] = "";
    json_get_str(line, "action", action, sizeof action);
    if (strcmp(action, "on") == 0 || strcmp(action, "off") == 0) {
        const int on = action[1] == 'n';
        gpu_ws_census_set(on);
        debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"on\":%d,\"seq\":%" PRIu64 "}", id, on,
                              gpu_ws_census_seq());
        return;
    }
    const long start = json_get_int(line, "start", -1);
    const long end = json_get_int(line, "end", -1);
    if (start < 0 || end < 0) return send_error(id, "missing start/end (or action on|off)");
    char out[512] = "psx_census.csv";
    if (!json_get_str(line, "out", out, sizeof out) || !out[0]) std::snprintf(out, sizeof out, "psx_census.csv");
    if (!debug_output_in_place(id, "out", out, sizeof out)) return;
    int64_t rows = -1;
    std::string why;
    if (!debug_output_write(out, [&](FILE* f) { return (rows = gpu_ws_census_dump(uint32_t(start), uint32_t(end), f)) >= 0; },
                            &why))
        return send_error(id, "census dump: cannot open file");
    const std::string path = debug_json_escape(out, 1536);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"rows\":%d,\"path\":\"%s\",\"seq\":%" PRIu64 "}", id,
                          int(rows), path.c_str(), gpu_ws_census_seq());
}

void cmd_ws_backdrop_ring(int id, const char*) {
    constexpr size_t kSize = 64 * 1024;
    std::unique_ptr<char[]> buf(new (std::nothrow) char[kSize]);
    if (!buf) return send_error(id, "alloc failed");
    buf[0] = 0;
    psx_ws_backdrop_ring_json(buf.get(), kSize);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,%s}", id, buf.get());
}

void cmd_ws_ui_groups(int id, const char*) {
    constexpr int kSize = 512 * 1024;
    std::unique_ptr<char[]> buf(new (std::nothrow) char[kSize]);
    if (!buf) return send_error(id, "alloc failed");
    buf[0] = 0;
    psx_ws_ui_groups_json(buf.get(), kSize);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,%s}", id, buf.get());
}

void cmd_ws_backdrop_margin(int id, const char* line) {
    const long m = json_get_int(line, "m", kUnset);
    if (m != kUnset) gpu_ws_backdrop_knob_set(kWsBdMargin, uint32_t(m));
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"margin\":%d,\"mode\":\"%s\"}", id, g_ws_bd_margin,
                          gpu_ws_backdrop_margin_mode(g_ws_bd_margin));
}

void cmd_ws_backdrop_stretch(int id, const char* line) {
    struct Knob {
        const char* key;
        GpuWsBackdropKnob knob;
    } knobs[] = {{"on", kWsBdStretchOn}, {"pct", kWsBdStretchPct}, {"thresh", kWsBdPhaseThresh}, {"mode", kWsBdPhaseMode}};
    for (const Knob& k : knobs) {
        const long v = json_get_int(line, k.key, -1);
        if (v >= 0) gpu_ws_backdrop_knob_set(k.knob, uint32_t(v));
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"on\":%d,\"pct\":%d,\"thresh\":%d,\"mode\":%d,"
                          "\"dbg\":{\"applied\":%d,\"prims\":%d,\"wide_cur\":%d,\"base\":%d,\"wide_w\":%d,"
                          "\"off\":%d,\"bd_lo\":\"%08x\",\"bd_hi\":\"%08x\",\"src_lo\":\"%08x\",\"src_hi\":\"%08x\"}}",
                          id, g_ws_bd_stretch_on, g_ws_bd_stretch_pct, g_ws_bd_phase_thresh, g_ws_bd_phase_mode,
                          g_bdg_applied, g_bdg_prims, g_bdg_cur, g_bdg_base, g_bdg_w, g_bdg_off, g_ws_backdrop_lo,
                          g_ws_backdrop_hi, g_bdg_src_lo, g_bdg_src_hi);
}

void cmd_ws_dbg_stretch(int id, const char* line) {
    const long mode = json_get_int(line, "mode", -1);
    const long pct = json_get_int(line, "pct", -1);
    if (mode >= 0) {
        // Filtering only shows with the stretch on and phases classifying.
        gpu_ws_backdrop_knob_set(kWsDbgMode, uint32_t(mode));
        gpu_ws_backdrop_knob_set(kWsBdStretchOn, 1);
        gpu_ws_backdrop_knob_set(kWsBdPhaseMode, 1);
    }
    if (pct >= 0) gpu_ws_backdrop_knob_set(kWsBdStretchPct, uint32_t(pct));
    uint32_t v = 0;
    if (json_get_hex(line, "lo", &v)) gpu_ws_backdrop_knob_set(kWsDbgLo, v & 0x1FFFFFFFu);
    if (json_get_hex(line, "hi", &v)) gpu_ws_backdrop_knob_set(kWsDbgHi, v & 0x1FFFFFFFu);
    if (json_get_hex(line, "clut", &v)) gpu_ws_backdrop_knob_set(kWsDbgClut, v & 0xFFFFu);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"mode\":%d,\"on\":%d,\"pct\":%d,\"lo\":\"%08x\",\"hi\":\"%08x\","
                          "\"clut\":\"%04x\",\"matched\":%d,\"matched_tagged\":%d,\"applied\":%d}",
                          id, g_dbg_mode, g_ws_bd_stretch_on, g_ws_bd_stretch_pct, g_dbg_lo, g_dbg_hi, g_dbg_clut,
                          int(g_dbg_match_n), int(g_dbg_match_tagged), g_bdg_applied);
}

void cmd_ws_far_threshold(int id, const char* line) {
    const long t = json_get_int(line, "t", kUnset);
    if (t != kUnset) gte_ws_set_far_threshold(int32_t(t));
    uint32_t lo = 0, hi = 0, n = 0, far = 0;
    gte_ws_get_sz_stats(&lo, &hi, &n, &far);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"threshold\":%d,\"sz_min\":%d,\"sz_max\":%d,\"sz_n\":%u,"
                          "\"sz_far\":%u}",
                          id, gte_ws_get_far_threshold(), n ? int(lo) : 0, int(hi), n, far);
}

void cmd_ws_dome(int id, const char* line) {
    const int on = json_get_int(line, "on", 1) != 0;
    const long num = json_get_int(line, "num", 16);
    const long den = json_get_int(line, "den", 9);
    gte_ws_set_dome_expand(on, int32_t(num), int32_t(den));
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"on\":%d,\"num\":%ld,\"den\":%ld}", id, on, num, den);
}

void cmd_ws_dome_probe(int id, const char* line) {
    const long on = json_get_int(line, "on", -1);
    const long thr = json_get_int(line, "thr", -1);
    if (on >= 0) gte_dome_probe(int(on != 0), thr > 0 ? int32_t(thr) : 0);
    constexpr int kRecords = 48;
    uint32_t keys[kRecords], counts[kRecords], maxima[kRecords];
    const int n = gte_dome_probe_dump(keys, counts, maxima, kRecords);
    DomeProbeRecord recs[kRecords];
    // Insertion sort by count, descending; equal counts keep slot order.
    for (int i = 0; i < n; ++i) {
        const DomeProbeRecord r{keys[i], counts[i], maxima[i]};
        int j = i;
        for (; j > 0 && recs[j - 1].n < r.n; --j) recs[j] = recs[j - 1];
        recs[j] = r;
    }
    constexpr size_t kLimit = 4015;
    char out[4096];
    int len = snprintf(out, sizeof out, "{\"id\":%d,\"ok\":true,\"n\":%d,\"funcs\":[", id, n);
    for (int i = 0; i < n; ++i) {
        char item[80];
        const int w = snprintf(item, sizeof item, "%s{\"ra\":\"0x%08X\",\"n\":%u,\"max_sz\":%d}", i ? "," : "",
                               recs[i].ra, recs[i].n, int(recs[i].max_sz));
        if (size_t(len + w) > kLimit) break;
        memcpy(out + len, item, size_t(w) + 1);
        len += w;
    }
    debug_server_send_fmt("%s]}", out);
}

void cmd_gl_ws_ablate(int id, const char* line) {
    const long mode = json_get_int(line, "mode", -1);
    if (mode >= 0) gl_renderer_set_ws_ablate(mode > 3 ? 0 : int(mode));
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"mode\":%d}", id, gl_renderer_get_ws_ablate());
}
