// GPU and GTE views of the debug server: opcode counts, the shaded-quad
// capture, the GTE registers and the command rings. The GP0, GP1 and GTE
// rings are not recorded, so their commands answer with empty lists.
// Emulation thread only.
#include <inttypes.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <new>
#include <string>

#include "core/debug_hooks.h"  // debug_cpu_ptr
#include "debug/debug_commands.h"
#include "debug/debug_server.h"
#include "exec/abi/cpu_state.h"
#include "exec/gte.h"
#include "core/gpu_services.h"  // gpu_read_gpustat
#include "gpu/gpu.h"
#include "gpu/gpu_ws.h"
#include "gpu/gte_enhance.h"
#include "render/gl/gl_backend.h"

namespace {

// A ring dump into a buffer of the given size; its text (empty when the ring
// is not recorded) and the count it reports through emitted.
bool ring_dump(int (*dump)(char*, size_t), size_t size, std::string* text, int* emitted) {
    std::unique_ptr<char[]> buf(new (std::nothrow) char[size]);
    if (!buf) return false;
    buf[0] = 0;
    *emitted = dump(buf.get(), size);
    *text = buf.get();
    return true;
}

std::string hex_words(const uint32_t* words, int n) {
    std::string out = "[";
    char item[16];
    for (int i = 0; i < n; ++i) {
        snprintf(item, sizeof item, "%s\"0x%08X\"", i ? "," : "", words[i]);
        out += item;
    }
    return out + "]";
}

}  // namespace

void cmd_gpu_opcodes(int id, const char*) {
    char buf[4096];
    size_t len = 0;
    for (uint32_t op = 0; op < 256; ++op) {
        const uint32_t n = gpu_get_opcode_count(op);
        if (!n) continue;
        char item[40];
        const int w = snprintf(item, sizeof item, "%s\"0x%02X\":%u", len ? "," : "", op, n);
        if (len + size_t(w) >= sizeof buf) break;
        memcpy(buf + len, item, size_t(w) + 1);
        len += size_t(w);
    }
    buf[len] = 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"opcodes\":{%s}}", id, buf);
}

void cmd_gpu_ring_stats(int id, const char*) {
    uint32_t oldest = 0, newest = 0;
    gpu_gp0_ring_frame_span(&oldest, &newest);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%u,\"capacity\":%u,\"max_words\":%u,\"oldest_frame\":%u,"
                          "\"newest_frame\":%u}",
                          id, gpu_gp0_ring_total(), gpu_gp0_ring_capacity(), gpu_gp0_ring_max_words(), oldest,
                          newest);
}

void cmd_gpu_frame_dump(int id, const char* line) {
    const long frame = json_get_int(line, "frame", -1);
    if (frame < 0) return send_error(id, "missing frame");
    const long count = std::clamp<long>(json_get_int(line, "count", 8192), 1, 65536);
    const uint32_t words = gpu_gp0_ring_max_words();
    std::unique_ptr<uint32_t[]> out(new (std::nothrow) uint32_t[size_t(count) * (words + 2)]);
    if (!out) return send_error(id, "alloc failed");
    const uint32_t n = gpu_gp0_ring_dump_frame(uint32_t(frame), out.get(), uint32_t(count));
    // The ring is not recorded: n is 0 and the entries list stays empty.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":%ld,\"count\":%u,\"max_words\":%u,\"entries\":[]}", id,
                          frame, n, words);
}

void cmd_gp1_dump(int id, const char*) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[],\"emitted\":0}", id);
}

void cmd_capture_quads(int id, const char*) {
    gpu_arm_shaded_quad_capture();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id);
}

void cmd_get_quads(int id, const char*) {
    const uint32_t(*quads)[12] = nullptr;
    const uint32_t n = gpu_get_shaded_quad_capture(&quads);
    std::string list;
    for (uint32_t i = 0; i < n && list.size() < 7936; ++i) {
        const uint32_t* q = quads[i];
        char item[256];
        snprintf(item, sizeof item,
                 "%s{\"v\":[%d,%d,%d,%d,%d,%d,%d,%d],\"c\":[\"0x%06X\",\"0x%06X\",\"0x%06X\",\"0x%06X\"]}",
                 i ? "," : "", int32_t(q[0]), int32_t(q[4]), int32_t(q[1]), int32_t(q[5]), int32_t(q[2]),
                 int32_t(q[6]), int32_t(q[3]), int32_t(q[7]), q[8] & 0xFFFFFFu, q[9] & 0xFFFFFFu,
                 q[10] & 0xFFFFFFu, q[11] & 0xFFFFFFu);
        list += item;
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"count\":%u,\"quads\":[%s]}", id, n, list.c_str());
}

void cmd_gte_state(int id, const char*) {
    const CPUState* cpu = debug_cpu_ptr;
    if (!cpu) return send_error(id, "no cpu");
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"gte_exec\":%" PRIu64 ",\"gte_ctrl\":%s,\"gte_data\":%s}", id,
                          gte_get_exec_count(), hex_words(cpu->gte_ctrl, 32).c_str(),
                          hex_words(cpu->gte_data, 32).c_str());
}

void cmd_gte_ring_dump(int id, const char* line) {
    // The ring's filters (newest, frame, offset, render) select nothing while
    // it is not recorded; only the buffer size follows the request.
    const long count = std::clamp<long>(json_get_int(line, "count", 64), 1, 4096);
    std::string text;
    int emitted = 0;
    if (!ring_dump(gte_rtp_ring_dump_json, size_t(count) * 720 + 256, &text, &emitted))
        return send_error(id, "oom");
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%u,\"emitted\":%d,\"entries\":[%s]}", id,
                          gte_rtp_ring_total(), emitted, text.c_str());
}

void cmd_gte_intpl_dump(int id, const char* line) {
    const long count = std::clamp<long>(json_get_int(line, "count", 64), 1, 512);
    long offset = json_get_int(line, "offset", 0);
    if (offset < 0) offset = 0;
    std::string text;
    int emitted = 0;
    if (!ring_dump(gte_intpl_ring_dump_json, size_t(count) * 420 + 256, &text, &emitted))
        return send_error(id, "oom");
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%u,\"emitted\":%d,\"offset\":%ld,\"entries\":[%s]}", id,
                          gte_intpl_ring_total(), emitted, offset, text.c_str());
}

void cmd_gte_frame_stats(int id, const char* line) {
    const long frames = std::clamp<long>(json_get_int(line, "frames", 120), 1, 512);
    std::string text;
    int emitted = 0;
    if (!ring_dump(gte_fstat_dump_json, size_t(frames) * 96 + 256, &text, &emitted)) return send_error(id, "oom");
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"emitted\":%d,\"frames\":[%s]}", id, emitted, text.c_str());
}

void cmd_gte_latch_dump(int id, const char* line) {
    const long count = std::clamp<long>(json_get_int(line, "count", 64), 1, 256);
    std::string text;
    int emitted = 0;
    if (!ring_dump(gte_latch_dump_json, size_t(count) * 720 + 256, &text, &emitted)) return send_error(id, "oom");
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"latch_total\":%u,\"emitted\":%d,\"entries\":[%s]}", id,
                          gte_latch_total(), emitted, text.c_str());
}

void cmd_gpu_state(int id, const char*) {
    GpuDisplayInfo di{};
    gpu_get_display_info(&di);
    uint32_t x1 = 0, x2 = 0, y1 = 0, y2 = 0, hres1 = 0, hres2 = 0;
    gpu_get_crtc_debug(&x1, &x2, &y1, &y2, &hres1, &hres2);
    int32_t area[6] = {};
    gpu_get_draw_area(area);
    uint64_t nop = 0, fill = 0, draw = 0, env = 0, copy = 0;
    gpu_get_gp0_stats(&nop, &fill, &draw, &env, &copy);
    int split = 0, left_age = 0, right_age = 0;
    gpu_vertical_split_debug(&split, &left_age, &right_age);
    GpuWsDebug w{};
    gpu_ws_get_debug(&w);
    const uint64_t* ac = w.aspect_cone.counters;
    const WsBdxResults& bd = w.backdrop;
    std::string out;
    char part[1024];
    snprintf(part, sizeof part,
             "{\"id\":%d,\"ok\":true,\"display_x\":%d,\"display_y\":%d,\"width\":%d,\"height\":%d,"
             "\"screen_offset_y\":%d,\"screen_height\":%d,\"screen_origin_y\":%d,\"d24_crop\":%d,"
             "\"d24_rgb_limit\":%u,\"depth\":%d,\"depth24\":%d,\"disabled\":%d,\"h_display\":[%u,%u],"
             "\"v_display\":[%u,%u],\"hres1\":%u,\"hres2\":%u,\"gpustat\":\"0x%08X\",\"gp0_writes\":%" PRIu64
             ",\"gp0_nop\":%" PRIu64 ",\"gp0_fill\":%" PRIu64 ",\"gp0_draw\":%" PRIu64 ",\"gp0_env\":%" PRIu64
             ",\"gp0_copy\":%" PRIu64 ",\"draw_area\":[%d,%d,%d,%d],\"draw_offset\":[%d,%d],"
             "\"vertical_split\":{\"active\":%d,\"left_age\":%d,\"right_age\":%d},",
             id, di.display_x, di.display_y, di.width, di.height, di.screen_offset_y, di.screen_height,
             di.screen_origin_y, gpu_depth24_crop_to_picture(),
             gpu_depth24_rgb_limit(uint32_t(di.display_x), uint32_t(di.width)), di.depth24 ? 24 : 15, di.depth24,
             di.disabled, x1, x2, y1, y2, hres1, hres2, gpu_read_gpustat(), gpu_get_gp0_count(), nop, fill, draw,
             env, copy, area[0], area[1], area[2], area[3], area[4], area[5], split, left_age, right_age);
    out += part;
    snprintf(part, sizeof part,
             "\"ws\":{\"configured\":%d,\"active\":%d,\"game_mode\":%d,\"present_native_43\":%d,\"x_margin\":%d,"
             "\"activation_margin\":%d,\"squash\":[%d,%d],\"mode\":%d,\"nw_extra\":%d,\"view_anchor\":%d,"
             "\"view_left\":%d,\"view_right\":%d,\"view_shift\":%d,\"view_padding\":[%d,%d],"
             "\"bg2d_generations\":%d,\"cur_frame\":%" PRId64 ",\"last_tag_frame\":%d,\"last_3d_frame\":%d,"
             "\"gte_verts\":%d,\"last_world3d_frame\":%d,\"ovh_prims\":%d,\"last_ovh_frame\":%d,"
             "\"auto_ui\":{\"configured\":%d,\"in_place\":%d,\"dense\":%d,\"ot_rank\":%d,\"candidates\":%" PRId64
             ",\"transforms\":%" PRId64 "},",
             w.configured, w.active, w.game_mode, w.present_native_43, w.x_margin, w.activation_margin,
             w.squash[0], w.squash[1], w.mode, w.nw_extra, w.view_anchor, w.view_left, w.view_right, w.view_shift,
             w.view_padding[0], w.view_padding[1], w.bg2d_generations, w.cur_frame, w.last_tag_frame,
             w.last_3d_frame, w.gte_verts, w.last_world3d_frame, w.ovh_prims, w.last_ovh_frame,
             w.auto_ui.configured, w.auto_ui.in_place, w.auto_ui.dense, w.auto_ui.ot_rank, w.auto_ui.candidates,
             w.auto_ui.transforms);
    out += part;
    snprintf(part, sizeof part,
             "\"aspect_cone\":{\"calls\":%" PRIu64 ",\"identity_43\":%" PRIu64 ",\"vanilla_keep\":%" PRIu64
             ",\"visible_keep\":%" PRIu64 ",\"guard_keep\":%" PRIu64 ",\"hysteresis_keep\":%" PRIu64
             ",\"outside_reject\":%" PRIu64 ",\"queue_reject\":%" PRIu64 ",\"queue_highwater\":[%u,%u,%u]},"
             "\"terrain_angle\":{\"calls\":%" PRIu64 ",\"identity_43\":%" PRIu64 ",\"max_vanilla\":%d,"
             "\"max_widened\":%d},"
             "\"backdrop\":{\"veto\":%d,\"eval_frame\":%u,\"rects\":%u,\"full\":%d,\"short\":%d,\"x\":[%d,%d],"
             "\"reveal\":%d,\"canon_pct\":%d,\"left_pct\":%d,\"right_pct\":%d,\"last_short\":%u,"
             "\"evaluations\":%" PRIu64 ",\"short_frames\":%" PRIu64 "}}}",
             ac[0], ac[1], ac[2], ac[3], ac[4], ac[5], ac[6], ac[7], w.aspect_cone.queue_high_water[0],
             w.aspect_cone.queue_high_water[1], w.aspect_cone.queue_high_water[2], w.terrain_angle.calls,
             w.terrain_angle.identity, w.terrain_angle.max_angle, w.terrain_angle.max_widened, bd.veto,
             bd.eval_frame, bd.rects, bd.full, bd.short_, bd.min_x, bd.max_x, bd.reveal, bd.canon_pct,
             bd.left_pct, bd.right_pct, bd.last_short, bd.evaluations, bd.short_frames);
    out += part;
    debug_server_send_line(out.c_str());
}

void cmd_batch_sites(int id, const char*) {
    constexpr int kSites = 128;
    constexpr size_t kLimit = 8128;
    std::string out;
    char item[64];
    snprintf(item, sizeof item, "{\"id\":%d,\"ok\":true", id);
    out += item;
    for (int table = 0; table < 2; ++table) {
        int32_t sites[kSites];
        uint64_t counts[kSites];
        const int n = gl_renderer_batch_sites(table, sites, counts, kSites);
        out += table ? ",\"flat\":[" : ",\"tex\":[";
        for (int i = 0; i < n && out.size() < kLimit; ++i) {
            snprintf(item, sizeof item, "%s[%d,%" PRIu64 "]", i ? "," : "", sites[i], counts[i]);
            out += item;
        }
        out += "]";
    }
    out += "}";
    debug_server_send_line(out.c_str());
}
