// OpenGL renderer diagnostics of the debug server: the coherency log, a
// read-back of the GL VRAM surface, its full comparison with the CPU copy and
// the frame-blend state. The renderer's getters borrow its context from the
// render thread themselves. Emulation thread only.
#include <inttypes.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "debug/debug_commands.h"
#include "debug/debug_server.h"
#include "render/gl/gl_backend.h"

namespace {

const char* coh_kind_name(unsigned kind) {
    static const char* const kNames[] = {"?",    "flush", "fill",    "copy_src", "copy",   "draw",
                                         "pack", "ensure", "present", "upload",   "peek",   "diff"};
    return kind < sizeof kNames / sizeof kNames[0] ? kNames[kind] : "?";
}

// "gpu_dirty", "pending" and "pack" members from the renderer's coherency state.
std::string coherency_members() {
    int written = 0;
    int32_t upload[5] = {}, pack[5] = {};
    gl_renderer_diag(&written, upload, pack);
    char buf[256];
    snprintf(buf, sizeof buf, "\"gpu_dirty\":%d,\"pending\":[%d,%d,%d,%d,%d],\"pack\":[%d,%d,%d,%d,%d]", written,
             upload[0], upload[1], upload[2], upload[3], upload[4], pack[0], pack[1], pack[2], pack[3], pack[4]);
    return buf;
}

}  // namespace

void cmd_gl_coh_ring(int id, const char* line) {
    const long n = std::clamp<long>(json_get_int(line, "n", 200), 1, 8192);
    const long frame_min = json_get_int(line, "frame_min", -1);
    const uint64_t total = gl_renderer_coh_total();
    const size_t limit = size_t(n) * 64 - 64;
    std::string events;
    for (uint64_t i = total > uint64_t(n) ? total - uint64_t(n) : 0; i < total && events.size() < limit; ++i) {
        uint8_t rec[16];
        if (!gl_renderer_coh_get(i, rec)) continue;
        uint32_t frame = 0;
        int16_t v[4];
        memcpy(&frame, rec, 4);
        memcpy(v, rec + 6, 8);
        if (frame_min >= 0 && long(frame) < frame_min) continue;
        char item[96];
        snprintf(item, sizeof item, "%s[%" PRIu64 ",%u,\"%s\",%d,%d,%d,%d]", events.empty() ? "" : ",", i, frame,
                 coh_kind_name(rec[4] | unsigned(rec[5]) << 8), v[0], v[1], v[2], v[3]);
        events += item;
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%" PRIu64 ",\"events\":[%s]}", id, total,
                          events.c_str());
}

void cmd_gl_fbo_peek(int id, const char* line) {
    const long x = json_get_int(line, "x", 0), y = json_get_int(line, "y", 0);
    const long w = std::clamp<long>(json_get_int(line, "w", 8), 1, 128);
    const long h = std::clamp<long>(json_get_int(line, "h", 1), 1, 128);
    std::vector<uint16_t> words(size_t(w * h));
    // Compared as x > 1024 - w so that a huge x or y cannot overflow the sum.
    if (x < 0 || y < 0 || x > 1024 - w || y > 512 - h ||
        !gl_renderer_fbo_peek(int(x), int(y), int(w), int(h), words.data()))
        return send_error(id, "GL pipeline inactive or rect out of range");
    std::string hex;
    hex.reserve(words.size() * 4);
    char item[8];
    for (uint16_t word : words) {
        snprintf(item, sizeof item, "%04x", word);
        hex += item;
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"x\":%ld,\"y\":%ld,\"w\":%ld,\"h\":%ld,%s,\"hex\":\"%s\"}", id, x,
                          y, w, h, coherency_members().c_str(), hex.c_str());
}

void cmd_gl_vram_diff(int id, const char*) {
    int count = 0;
    int32_t bounds[4] = {1024, 512, -1, -1}, samples[16] = {};
    uint16_t values[16] = {};
    const int result = gl_renderer_vram_diff(&count, bounds, samples, values);
    if (!result) return send_error(id, "GL pipeline inactive");
    std::string list;
    char item[64];
    for (int i = 0; i < result - 1 && i < 8; ++i) {
        snprintf(item, sizeof item, "%s[%d,%d,\"0x%04X\",\"0x%04X\"]", i ? "," : "", samples[i * 2],
                 samples[i * 2 + 1], values[i * 2], values[i * 2 + 1]);
        list += item;
    }
    int written = 0;
    gl_renderer_diag(&written, nullptr, nullptr);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"mismatches\":%d,\"bbox\":[%d,%d,%d,%d],\"gpu_dirty\":%d,"
                          "\"samples_xy_fbo_cpu\":[%s]}",
                          id, count, bounds[0], bounds[1], bounds[2], bounds[3], written, list.c_str());
}

void cmd_gl_interp(int id, const char*) {
    int enabled = 0, suspended = 0, history = 0, flip_aware = 0, flip_period = 0;
    double host_hz = 0, target_hz = 0;
    uint64_t swaps = 0, captures = 0, duplicates = 0;
    gl_renderer_interpolation_diag(&enabled, &suspended, &history, &host_hz, &target_hz, &swaps);
    gl_renderer_interpolation_source_diag(&flip_aware, &flip_period, &captures, &duplicates);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"enabled\":%d,\"suspended\":%d,\"history\":%d,\"host_hz\":%.3f,"
                          "\"target_hz\":%.3f,\"swaps\":%" PRIu64 ",\"source\":\"%s\",\"flip_period\":%d,"
                          "\"captures\":%" PRIu64 ",\"duplicates\":%" PRIu64 "}",
                          id, enabled, suspended, history, host_hz, target_hz, swaps, flip_aware ? "flip" : "vblank",
                          flip_period, captures, duplicates);
}

void cmd_frame_gen(int id, const char*) {
    char members[4096];
    members[0] = 0;
    const int n = gl_renderer_frame_gen_json(members, sizeof members);
    if (n <= 0 || members[0] == 0) return debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"enabled\":0}", id);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,%s}", id, members);
}

void cmd_render_thread(int id, const char*) {
    char members[4096];
    members[0] = 0;
    const int n = gl_renderer_render_thread_json(members, sizeof members);
    if (n <= 0 || members[0] == 0) return debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"active\":0}", id);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,%s}", id, members);
}
