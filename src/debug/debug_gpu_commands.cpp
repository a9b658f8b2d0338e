// GPU and GTE views of the debug server: opcode counts, the shaded-quad
// capture, the GTE registers and the command rings. The GP0, GP1 and GTE
// rings are not recorded, so their commands answer with empty lists.
// Emulation thread only.
#include <inttypes.h>
#include <stdio.h>
#include <string.h>

#include <memory>
#include <new>
#include <string>

#include "core/debug_hooks.h"  // debug_cpu_ptr
#include "debug/debug_commands.h"
#include "debug/debug_server.h"
#include "exec/abi/cpu_state.h"
#include "exec/gte.h"
#include "gpu/gpu.h"
#include "gpu/gte_enhance.h"

namespace {

long clamp_long(long v, long lo, long hi) { return v < lo ? lo : v > hi ? hi : v; }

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
    const long count = clamp_long(json_get_int(line, "count", 8192), 1, 65536);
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
    const long count = clamp_long(json_get_int(line, "count", 64), 1, 4096);
    std::string text;
    int emitted = 0;
    if (!ring_dump(gte_rtp_ring_dump_json, size_t(count) * 720 + 256, &text, &emitted))
        return send_error(id, "oom");
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%u,\"emitted\":%d,\"entries\":[%s]}", id,
                          gte_rtp_ring_total(), emitted, text.c_str());
}

void cmd_gte_intpl_dump(int id, const char* line) {
    const long count = clamp_long(json_get_int(line, "count", 64), 1, 512);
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
    const long frames = clamp_long(json_get_int(line, "frames", 120), 1, 512);
    std::string text;
    int emitted = 0;
    if (!ring_dump(gte_fstat_dump_json, size_t(frames) * 96 + 256, &text, &emitted)) return send_error(id, "oom");
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"emitted\":%d,\"frames\":[%s]}", id, emitted, text.c_str());
}

void cmd_gte_latch_dump(int id, const char* line) {
    const long count = clamp_long(json_get_int(line, "count", 64), 1, 256);
    std::string text;
    int emitted = 0;
    if (!ring_dump(gte_latch_dump_json, size_t(count) * 720 + 256, &text, &emitted)) return send_error(id, "oom");
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"latch_total\":%u,\"emitted\":%d,\"entries\":[%s]}", id,
                          gte_latch_total(), emitted, text.c_str());
}
