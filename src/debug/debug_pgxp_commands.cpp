// PGXP views of the debug server: the switches, the triangle, store and miss
// rings, the shadow slots and the precise-NCLIP tables.
// Emulation thread only (the thread that writes what is read here).
#include <inttypes.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "debug/debug_commands.h"
#include "debug/debug_server.h"
#include "exec/gte_nclip.h"
#include "exec/pgxp.h"
#include "gpu/gpu.h"
#include "gpu/gpu_ws.h"
#include "gpu/gte_enhance.h"
#include "render/gl/gl_backend.h"

namespace {

void append(std::string* out, const char* format, ...) __attribute__((format(printf, 2, 3)));
void append(std::string* out, const char* format, ...) {
    char item[512];
    va_list ap;
    va_start(ap, format);
    vsnprintf(item, sizeof item, format, ap);
    va_end(ap);
    *out += item;
}

// Indices of the newest matches, at most count, walking back from the newest
// held record; returned oldest first.
template <typename Match>
std::vector<uint32_t> newest_matches(uint64_t total, uint32_t capacity, long count, Match match) {
    std::vector<uint32_t> picked;
    const uint64_t held = total < capacity ? total : capacity;
    for (uint64_t k = 0; k < held && long(picked.size()) < count; ++k) {
        const uint32_t slot = uint32_t((total - 1 - k) % capacity);
        if (match(slot)) picked.push_back(slot);
    }
    return {picked.rbegin(), picked.rend()};
}

// A fraction behind key, from the first ':' after it, skipping spaces,
// quotes and colons; 1 when a number follows.
int json_get_tolerance(const char* line, double* out) {
    const char* p = strstr(line, "\"tolerance\"");
    if (!p) return 0;
    p += strlen("\"tolerance\"");
    while (*p == ' ' || *p == '"' || *p == ':') ++p;
    if (*p != '-' && *p != '.' && (*p < '0' || *p > '9')) return 0;
    *out = strtod(p, nullptr);
    return 1;
}

}  // namespace

void cmd_pgxp(int id, const char* line) {
    const long geometry = json_get_int(line, "geometry", -1);
    const long texture = json_get_int(line, "texture", -1);
    if (geometry >= 0) gte_geometry_correction_set(int(geometry != 0));
    // Geometry alone re-applies texture correction, which re-derives whether
    // PGXP tracking runs.
    if (texture >= 0)
        gpu_texture_correction_set(int(texture != 0));
    else if (geometry >= 0)
        gpu_texture_correction_set(gpu_texture_correction_enabled());
    struct Flag {
        const char* key;
        void (*set)(int);
    } flags[] = {{"cpu_mode", pgxp_set_cpu_mode},
                 {"position_fallback", pgxp_set_position_fallback},
                 {"preserve_projection", pgxp_set_preserve_projection},
                 {"culling", pgxp_set_culling}};
    for (const Flag& f : flags) {
        const long v = json_get_int(line, f.key, -1);
        if (v >= 0) f.set(int(v != 0));
    }
    double tolerance = 0;
    if (json_get_tolerance(line, &tolerance)) pgxp_set_tolerance(float(tolerance));
    uint64_t clears = 0, tested = 0, seams = 0, reasons[5] = {};
    gl_renderer_pgxp_render_stats(&clears, &tested, &seams);
    gl_renderer_pgxp_depth_clear_reasons(reasons);
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"enabled\":%d,\"cpu_mode\":%d,\"tolerance\":%.3f,\"position_fallback\":%d,"
        "\"preserve_projection\":%d,\"culling\":%d,\"suppress\":%d,\"active\":%d,\"depth_buffer\":%d,"
        "\"depth_tris\":%" PRIu64 ",\"depth_clears\":%" PRIu64 ",\"seam_tris\":%" PRIu64
        ",\"depth_clear_reasons\":{\"config\":%" PRIu64 ",\"area\":%" PRIu64 ",\"fill\":%" PRIu64
        ",\"threshold\":%" PRIu64 ",\"present\":%" PRIu64 "}}",
        id, pgxp_enabled(), pgxp_cpu_mode(), double(pgxp_tolerance()), pgxp_position_fallback(),
        pgxp_preserve_projection(), pgxp_culling(), pgxp_test_suppress_depth(), pgxp_test_active(),
        gl_renderer_get_pgxp_depth(), tested, clears, seams, reasons[0], reasons[1], reasons[2], reasons[3],
        reasons[4]);
}

void cmd_pgxp_tri_ring(int id, const char* line) {
    const long frame = json_get_int(line, "frame", -1);
    const long pass = json_get_int(line, "pass", -1);
    const bool boxed = strstr(line, "\"x0\"") != nullptr;
    const long x0 = json_get_int(line, "x0", -2048), y0 = json_get_int(line, "y0", -2048);
    const long x1 = json_get_int(line, "x1", 2047), y1 = json_get_int(line, "y1", 2047);
    const long count = std::clamp<long>(json_get_int(line, "count", 4096), 1, 16384);
    const PgxpTriangleDetail* ring = nullptr;
    uint32_t capacity = 0;
    const uint64_t total = pgxp_tri_ring(&ring, &capacity);
    std::vector<uint32_t> picked;
    if (ring && capacity)
        picked = newest_matches(total, capacity, count, [&](uint32_t slot) {
            const PgxpTriangleDetail& t = ring[slot];
            if (frame >= 0 && t.frame != uint32_t(frame)) return false;
            if (pass >= 0 && t.pass != uint8_t(pass)) return false;
            if (!boxed) return true;
            for (int v = 0; v < 3; ++v) {
                const int x = int16_t(t.word[v] & 0xFFFFu), y = int16_t(t.word[v] >> 16);
                if (x0 <= x && x <= x1 && y0 <= y && y <= y1) return true;
            }
            return false;
        });
    std::string out;
    out.reserve(picked.size() * 400 + 256);
    append(&out, "{\"id\":%d,\"ok\":true,\"total\":%" PRIu64 ",\"count\":%zu,\"tris\":[", id, total, picked.size());
    for (size_t i = 0; i < picked.size(); ++i) {
        const PgxpTriangleDetail& t = ring[picked[i]];
        append(&out, "%s{\"seq\":%" PRIu64 ",\"f\":%u,\"a\":\"0x%08X\",\"op\":\"0x%02X\",\"pass\":%u,\"v\":[",
               i ? "," : "", t.sequence, t.frame, t.source, t.opcode, t.pass);
        for (int v = 0; v < 3; ++v) {
            const float d = t.depth[v];
            const unsigned depth = d <= 0 ? 0u : d >= 65535.0f ? 65535u : unsigned(d);
            append(&out, "%s[%u,\"0x%08X\",%d,%d,%d,%d,%d,%u]", v ? "," : "", t.index[v], t.word[v],
                   int(int16_t(t.word[v] & 0xFFFFu)), int(int16_t(t.word[v] >> 16)), t.x[v], t.y[v],
                   (t.resolved >> v) & 1, depth);
        }
        out += "]}";
    }
    out += "]}";
    debug_server_send_line(out.c_str());
}

void cmd_pgxp_store_ring(int id, const char* line) {
    const PgxpStoreRecord* ring = nullptr;
    uint32_t capacity = 0;
    const uint64_t total = pgxp_store_ring(&ring, &capacity);
    if (!ring || !capacity) return send_error(id, "pgxp store ring not allocated (engine never armed)");
    const uint32_t lo = json_get_hex_or(line, "addr_lo", 0), hi = json_get_hex_or(line, "addr_hi", 0xFFFFFFFFu);
    uint32_t pc = 0;
    const int by_pc = json_get_hex(line, "pc", &pc);
    const long frame = json_get_int(line, "frame", -1);
    const long count = std::clamp<long>(json_get_int(line, "count", 1024), 1, 65536);
    const std::vector<uint32_t> picked = newest_matches(total, capacity, count, [&](uint32_t slot) {
        const PgxpStoreRecord& r = ring[slot];
        return (frame < 0 || r.first_source == uint32_t(frame)) && lo <= r.address && r.address < hi &&
               (!by_pc || r.second_source == pc);
    });
    std::string out;
    out.reserve(picked.size() * 200 + 256);
    append(&out, "{\"id\":%d,\"ok\":true,\"total\":%" PRIu64 ",\"count\":%zu,\"stores\":[", id, total, picked.size());
    for (size_t i = 0; i < picked.size(); ++i) {
        const PgxpStoreRecord& r = ring[picked[i]];
        append(&out,
               "%s{\"seq\":%" PRIu64 ",\"f\":%u,\"pc\":\"0x%08X\",\"a\":\"0x%08X\",\"v\":\"0x%08X\",\"op\":\"0x%02X\","
               "\"reg\":%u,\"src_live\":%u,\"src_flags\":%u,\"dst_flags\":%u,\"x16\":%d,\"y16\":%d}",
               i ? "," : "", r.sequence, r.first_source, r.second_source, r.address, r.value, r.kind, r.reg,
               r.source_live, r.source_flags, r.destination_flags, r.destination_x, r.destination_y);
    }
    out += "]}";
    debug_server_send_line(out.c_str());
}

void cmd_pgxp_miss_ring(int id, const char* line) {
    static const char* const kReasons[] = {"?", "untracked", "mismatch", "partial", "no_z"};
    const PgxpWordMiss* ring = nullptr;
    uint32_t capacity = 0;
    const uint64_t total = pgxp_word_miss_ring(&ring, &capacity);
    const uint64_t held = ring && capacity ? (total < capacity ? total : capacity) : 0;
    long count = json_get_int(line, "count", 256);
    if (count < 0) count = 0;
    const uint64_t n = uint64_t(count) < held ? uint64_t(count) : held;
    std::string out;
    append(&out, "{\"id\":%d,\"ok\":true,\"total\":%" PRIu64 ",\"entries\":[", id, total);
    for (uint64_t k = 0; k < n; ++k) {
        const PgxpWordMiss& m = ring[(total - n + k) % capacity];
        append(&out,
               "%s{\"seq\":%" PRIu64 ",\"addr\":\"0x%08X\",\"packet\":\"0x%08X\",\"shadow\":\"0x%08X\",\"flags\":%u,"
               "\"live\":%u,\"reason\":\"%s\"}",
               k ? "," : "", m.sequence, m.address, m.packet, m.shadow_raw, m.flags, m.live,
               kReasons[m.reason <= 4 ? m.reason : 0]);
    }
    out += "]}";
    debug_server_send_line(out.c_str());
}

void cmd_pgxp_shadow(int id, const char* line) {
    char space_name[16] = "";
    json_get_str(line, "space", space_name, sizeof space_name);
    const int space = strcmp(space_name, "gpr") == 0 ? 1 : strcmp(space_name, "gte") == 0 ? 2 : 0;
    const uint32_t first = space ? uint32_t(json_get_int(line, "index", 0)) : json_get_hex_or(line, "addr", 0);
    const long count = std::clamp<long>(json_get_int(line, "count", 1), 1, 256);
    std::string out;
    append(&out, "{\"id\":%d,\"ok\":true,\"slots\":[", id);
    for (long i = 0; i < count && out.size() < 28672; ++i) {
        const uint32_t key = space ? first + uint32_t(i) : first + uint32_t(i) * 4;
        int live = 0;
        uint32_t raw = 0, flags = 0, z = 0;
        int32_t x = 0, y = 0;
        if (!pgxp_debug_shadow(space, key, &live, &raw, &flags, &x, &y, &z)) break;
        append(&out, "%s{\"key\":\"0x%08X\",\"live\":%d,\"value\":\"0x%08X\",\"flags\":%u,\"x16\":%d,\"y16\":%d,\"z\":%u}",
               i ? "," : "", key, live, raw, flags & 0xFFFFu, x, y, z & 0xFFFFu);
    }
    out += "]}";
    debug_server_send_line(out.c_str());
}

void cmd_nclip_stats(int id, const char* line) {
    constexpr int kRecords = 256;
    std::vector<GteNclipStat> funcs(kRecords), sites(kRecords);
    const int nf = gte_nclip_func_stats(funcs.data(), kRecords);
    const int ns = gte_nclip_site_stats(sites.data(), kRecords);
    uint64_t hits = 0, fallbacks = 0, disagreements = 0;
    gte_nclip_precise_stats(&hits, &fallbacks, &disagreements);
    std::string out;
    out.reserve(size_t(nf + ns) * 72 + 256);
    append(&out,
           "{\"id\":%d,\"ok\":true,\"enabled\":%d,\"exact\":%d,\"hits\":%" PRIu64 ",\"fallbacks\":%" PRIu64
           ",\"disagreements\":%" PRIu64,
           id, gpu_ws_precise_nclip_enabled(), gte_nclip_exact_enabled(), hits, fallbacks, disagreements);
    const auto list = [&](const char* name, const std::vector<GteNclipStat>& recs, int n) {
        append(&out, ",\"%s\":[", name);
        for (int i = 0; i < n; ++i)
            append(&out, "%s[\"0x%08X\",%u,%u,%u,%u]", i ? "," : "", recs[size_t(i)].key, recs[size_t(i)].count,
                   recs[size_t(i)].a, recs[size_t(i)].b, recs[size_t(i)].last_frame);
        out += "]";
    };
    list("funcs", funcs, nf);
    list("sites", sites, ns);
    out += "}";
    // The reply shows the state before the reset and the switch.
    if (json_get_int(line, "reset", 0) != 0) gte_nclip_stats_reset();
    const long exact = json_get_int(line, "exact", -1);
    if (exact >= 0) gte_nclip_exact_set_enabled(int(exact != 0));
    debug_server_send_line(out.c_str());
}

void cmd_geom_correction(int id, const char*) {
    uint32_t lookups = 0, hits = 0, unrecorded = 0, ambiguous = 0;
    gte_geometry_correction_stats(&lookups, &hits, &unrecorded, &ambiguous);
    uint64_t tc[5] = {};
    gpu_texture_correction_stats(&tc[0], &tc[1], &tc[2], &tc[3], &tc[4]);
    PgxpStats p{};
    pgxp_get_stats(&p);
    std::string out;
    append(&out,
           "{\"id\":%d,\"ok\":true,\"geometry_correction\":%d,\"texture_correction\":%d,\"geometry_vertex_hits\":%u,"
           "\"perspective_triangles\":%d,\"texcorr\":{\"attempts\":%" PRIu64 ",\"armed\":%" PRIu64
           ",\"no_correction\":%" PRIu64 ",\"no_source\":%" PRIu64 ",\"no_depth\":%" PRIu64
           "},\"lookups\":%u,\"miss_unrecorded\":%u,\"miss_ambiguous\":%u,",
           id, gte_geometry_correction_enabled(), gpu_texture_correction_enabled(), hits,
           gpu_texture_correction_hits(), tc[0], tc[1], tc[2], tc[3], tc[4], lookups, unrecorded, ambiguous);
    append(&out,
           "\"pgxp\":{\"enabled\":%d,\"cpu_mode\":%d,\"tolerance\":%.3f,\"position_fallback\":%d,"
           "\"preserve_projection\":%d,\"culling\":%d,",
           pgxp_enabled(), pgxp_cpu_mode(), double(pgxp_tolerance()), pgxp_position_fallback(),
           pgxp_preserve_projection(), pgxp_culling());
    const struct {
        const char* key;
        uint64_t value;
    } counters[] = {{"lookups", p.lookups},
                    {"dataflow_hit", p.dataflow_hit},
                    {"fallback_hit", p.fallback_hit},
                    {"native", p.native},
                    {"value_mismatch", p.value_mismatch},
                    {"trunc_reject", p.trunc_reject},
                    {"tolerance_reject", p.tolerance_reject},
                    {"depth_only", p.depth_only},
                    {"w_valid", p.w_valid},
                    {"produced", p.produced},
                    {"swc2_stores", p.swc2_stores},
                    {"ppp_produced", p.ppp_produced},
                    {"ppp_window_fallback", p.ppp_window_fallback},
                    {"tri_precise", p.tri_precise},
                    {"tri_mixed", p.tri_mixed},
                    {"tri_native", p.tri_native},
                    {"rect_bypass", p.rect_bypass},
                    {"rect_partial", p.rect_partial},
                    {"nclip_precise", p.nclip_precise},
                    {"nclip_disagree", p.nclip_disagree},
                    {"nclip_corrected", p.nclip_corrected}};
    for (const auto& c : counters) append(&out, "\"%s\":%" PRIu64 ",", c.key, c.value);
    append(&out,
           "\"word\":{\"lookups\":%" PRIu64 ",\"hit\":%" PRIu64 ",\"untracked\":%" PRIu64 ",\"mismatch\":%" PRIu64
           ",\"partial\":%" PRIu64 ",\"no_z\":%" PRIu64 "}}}",
           p.word_lookups, p.word_hit, p.word_untracked, p.word_mismatch, p.word_partial, p.word_no_z);
    debug_server_send_line(out.c_str());
}
