// Write-trace commands: the table of guest address ranges whose stores are to
// be traced, and the five trace rings (write, boot write, all writes,
// transitions, call focus) with their dumps, statistics and resets. No store
// is recorded yet, so the dumps list nothing and the totals read 0. Also the
// exported trace-range list parser. Emulation thread.
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <cstdio>

#include "base/text_sink.h"
#include "debug/debug_commands.h"
#include "debug/debug_env_arming.h"
#include "debug/debug_server.h"
#include "debug/debug_trace_rings.h"

namespace {

constexpr uint32_t kPhysMask = 0x1FFFFFFFu;

// Reads both ends of a range request; false after answering the error.
bool range_fields(int id, const char* line, uint32_t* lo, uint32_t* hi) {
    if (!json_get_hex(line, "lo", lo)) {
        send_error(id, "missing lo");
        return false;
    }
    if (!json_get_hex(line, "hi", hi)) {
        send_error(id, "missing hi");
        return false;
    }
    *lo &= kPhysMask;
    *hi &= kPhysMask;
    return true;
}

// Empty dump of a ring: the shared head, the dump's own members, no entries.
void empty_dump(int id, const DebugTraceRing& ring, const char* absent, const char* members) {
    if (!ring.data) {
        send_error(id, absent);
        return;
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,%s\"entries\":[],\"emitted\":0}", id, members);
}

void ring_stats(int id, const DebugTraceRing& ring, uint64_t capacity, const char* tail) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"capacity\":%llu,\"oldest_seq\":0,\"newest_seq\":0%s}",
                          id, (unsigned long long)ring.total, (unsigned long long)capacity, tail);
}

void ring_reset(int id, DebugTraceRing& ring) {
    debug_trace_ring_reset(ring);
    send_ok(id);
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
const char* skip_space(const char* p) {
    while (is_space(*p)) ++p;
    return p;
}

// One unsigned 32-bit number with a C-style base prefix at *cursor; moves the
// cursor past it on success.
int parse_u32(const char** cursor, uint32_t* out) {
    const char* p = skip_space(*cursor);
    if (*p == 0 || *p == '-') return 0;
    errno = 0;
    char* end = nullptr;
    const unsigned long long v = strtoull(p, &end, 0);
    if (end == p || errno == ERANGE || v > 0xFFFFFFFFull) return 0;
    *out = uint32_t(v);
    *cursor = end;
    return 1;
}

}  // namespace

extern "C" int psx_debug_parse_trace_ranges(const char* text, DebugWtraceRange* out, int capacity) {
    if (!text || !out || capacity < 0) return -1;
    const char* p = skip_space(text);
    if (*p == 0) return 0;
    int count = 0;
    for (;;) {
        uint32_t lo = 0, hi = 0;
        if (!parse_u32(&p, &lo)) return -1;
        p = skip_space(p);
        if (*p != ',') return -1;
        ++p;
        if (!parse_u32(&p, &hi)) return -1;
        lo &= kPhysMask;
        hi &= kPhysMask;
        if (lo >= hi) return -1;
        if (count == capacity) return -2;
        out[count++] = DebugWtraceRange{lo, hi};
        p = skip_space(p);
        if (*p == 0) return count;
        if (*p != ';') return -1;
        p = skip_space(p + 1);
        if (*p == 0) return -1;
    }
}

void cmd_wtrace_arm(int id, const char* line) {
    uint32_t lo = 0, hi = 0;
    if (!range_fields(id, line, &lo, &hi)) return;
    DebugWtraceArming& w = g_debug_wtrace;
    if (w.range_count >= kDebugWtraceMaxRanges) {
        send_error(id, "write-trace range table full (64 ranges)");
        return;
    }
    const int slot = w.range_count++;
    w.ranges[slot] = DebugWtraceRange{lo, hi};
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"slot\":%d,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}", id, slot, lo, hi);
}

void cmd_wtrace_disarm(int id, const char* line) {
    DebugWtraceArming& w = g_debug_wtrace;
    const long slot = json_get_int(line, "slot", -1);
    if (slot < 0 || slot >= w.range_count) {
        send_error(id, "invalid slot");
        return;
    }
    memmove(&w.ranges[slot], &w.ranges[slot + 1], size_t(w.range_count - slot - 1) * sizeof w.ranges[0]);
    --w.range_count;
    send_ok(id);
}

void cmd_wtrace_disarm_all(int id, const char*) {
    g_debug_wtrace.range_count = 0;
    send_ok(id);
}

void cmd_wtrace_range(int id, const char* line) {
    uint32_t lo = 0, hi = 0;
    if (!range_fields(id, line, &lo, &hi)) return;
    DebugWtraceArming& w = g_debug_wtrace;
    w.ranges[0] = DebugWtraceRange{lo, hi};
    w.range_count = lo != hi ? 1 : 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}", id, lo, hi);
}

void cmd_wtrace_ranges(int id, const char*) {
    const DebugWtraceArming& w = g_debug_wtrace;
    // Sized for a full table (64 ranges of at most 48 bytes each), so the
    // list is never cut short of its count.
    char text[4096];
    TextSink out{text, sizeof text};
    out.put("{\"id\":%d,\"ok\":true,\"count\":%d,\"ranges\":[", id, w.range_count);
    for (int i = 0; i < w.range_count; ++i)
        out.put("%s{\"slot\":%d,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}", i ? "," : "", i, w.ranges[i].lo,
                w.ranges[i].hi);
    out.put("]}");
    debug_server_send_line(text);
}

void cmd_wtrace_dump(int id, const char* line) {
    char members[96];
    std::snprintf(members, sizeof members, "\"available\":0,\"pc_lo\":\"0x%08X\",\"pc_hi\":\"0x%08X\",",
                  json_get_hex_or(line, "pc_lo", 0), json_get_hex_or(line, "pc_hi", 0xFFFFFFFFu));
    empty_dump(id, g_debug_wtrace_ring, "trace not initialized", members);
}

void cmd_wtrace_stats(int id, const char*) {
    char tail[32];
    std::snprintf(tail, sizeof tail, ",\"ranges\":%d", g_debug_wtrace.range_count);
    ring_stats(id, g_debug_wtrace_ring, 262144, tail);
}

void cmd_wtrace_reset(int id, const char*) { ring_reset(id, g_debug_wtrace_ring); }

void cmd_wtrace_boot_dump(int id, const char*) {
    empty_dump(id, g_debug_wtrace_boot_ring, "boot trace not initialized", "\"stored\":0,");
}

void cmd_wtrace_boot_summary(int id, const char*) {
    if (!g_debug_wtrace_boot_ring.data) {
        send_error(id, "boot trace not initialized");
        return;
    }
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"total\":0,\"stored\":0,\"distinct\":0,\"overflow\":false,\"entries\":[]}", id);
}

void cmd_wtrace_boot_stats(int id, const char*) {
    const DebugWtraceArming& w = g_debug_wtrace;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"stored\":0,\"capacity\":262144,\"newest_seq\":0,"
                          "\"ranges\":%d,\"full\":false,\"env_ranges\":%d,\"env_error\":\"%s\"}",
                          id, (unsigned long long)g_debug_wtrace_boot_ring.total, w.boot_range_count,
                          w.env_range_count, w.env_error);
}

void cmd_wtrace_boot_reset(int id, const char*) { ring_reset(id, g_debug_wtrace_boot_ring); }

void cmd_wtrace_all_dump(int id, const char*) {
    empty_dump(id, g_debug_wtrace_all_ring, "wtrace_all not initialized", "\"available\":0,");
}

void cmd_wtrace_all_stats(int id, const char*) { ring_stats(id, g_debug_wtrace_all_ring, 4194304, ""); }

void cmd_wtrace_all_reset(int id, const char*) { ring_reset(id, g_debug_wtrace_all_ring); }

void cmd_wtrace_trans_dump(int id, const char*) {
    empty_dump(id, g_debug_wtrace_trans_ring, "wtrace_trans not initialized", "\"available\":0,");
}

void cmd_wtrace_trans_stats(int id, const char*) {
    const DebugWtraceArming& w = g_debug_wtrace;
    char tail[160];
    std::snprintf(tail, sizeof tail, ",\"ranges\":%d,\"env_ranges\":%d,\"env_error\":\"%s\"", w.trans_range_count,
                  w.env_range_count, w.env_error);
    ring_stats(id, g_debug_wtrace_trans_ring, 1048576, tail);
}

void cmd_wtrace_trans_reset(int id, const char*) { ring_reset(id, g_debug_wtrace_trans_ring); }

void cmd_call_focus_dump(int id, const char*) {
    empty_dump(id, g_debug_call_focus_ring, "call_focus not initialized",
               "\"available\":0,\"oldest\":0,\"seq_lo\":0,\"seq_hi\":0,");
}

void cmd_call_focus_stats(int id, const char*) { ring_stats(id, g_debug_call_focus_ring, 1048576, ""); }

void cmd_call_focus_reset(int id, const char*) { ring_reset(id, g_debug_call_focus_ring); }
