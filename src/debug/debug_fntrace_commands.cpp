// Function-trace, dispatch and override commands: the guest function-trace
// ring and its armed targets, the debug server's own function entry/exit
// filter and rings (nothing records into those yet), the dispatch and
// segment-miss counters, and the guest-function overrides of mods.
// Emulation thread.
#include <stdlib.h>
#include <string.h>

#include "base/text_sink.h"
#include "debug/debug_commands.h"
#include "debug/debug_env_arming.h"
#include "debug/debug_server.h"
#include "debug/debug_trace_rings.h"
#include "debug/diag_rings.h"
#include "exec/abi/dispatch_trace.h"
#include "exec/abi/psx_abi.h"
#include "exec/abi/psx_func_override.h"
#include "exec/overlay_autocompile.h"

namespace {

constexpr size_t kFntraceBuffer = 4u << 20;
// A record is started only while it still fits whole.
constexpr size_t kFntraceTextLimit = 4194048;
constexpr size_t kSegmentBuffer = 512u << 10;
constexpr size_t kSegmentSummaryLimit = 524175;
constexpr size_t kSegmentTailLimit = 524128;
constexpr uint32_t kSegmentSummaryMax = 200;
constexpr size_t kOverrideBuffer = 16384;
constexpr size_t kOverrideLimit = 16128;
constexpr uint64_t kDispatchRingSize = 65536;

void fn_dump(int id, const char* line, const DebugTraceRing& ring) {
    uint64_t seq_lo = 0;
    json_get_num(line, "seq_lo", &seq_lo);
    if (!ring.data) {
        send_error(id, "not initialized");
        return;
    }
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"total\":0,\"oldest\":0,\"seq_lo\":%llu,\"seq_hi\":0,\"entries\":[],\"emitted\":0}", id,
        (unsigned long long)seq_lo);
}

void put_fntrace_record(TextSink& out, uint64_t seq, bool first) {
    const PsxFntraceEntry& e = g_fntrace_ring[seq % PSX_FNTRACE_RING_SIZE];
    out.put("%s{\"seq\":%llu,\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\","
            "\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"s3\":\"0x%08X\",\"sp\":\"0x%08X\",\"frame\":%u}",
            first ? "" : ",", (unsigned long long)seq, e.target, e.ra, e.a0, e.a1, e.a2, e.a3, e.s3, e.sp, e.frame);
}

}  // namespace

void cmd_fntrace_arm(int id, const char* line) {
    uint32_t target = 0;
    if (!json_get_hex(line, "target", &target)) {
        send_error(id, "missing target");
        return;
    }
    fntrace_arm(target);
    if (target == 0) {
        send_ok(id);
        return;
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"target\":\"0x%08X\",\"armed\":%u}", id, target, fntrace_arm_count());
}

void cmd_fntrace_arm_clear(int id, const char*) {
    fntrace_arm_clear();
    send_ok(id);
}

void cmd_fntrace_armed(int id, const char*) {
    char text[2048];
    TextSink out{text, sizeof text};
    const uint32_t n = fntrace_arm_count();
    out.put("{\"id\":%d,\"ok\":true,\"count\":%u,\"targets\":[", id, n);
    for (uint32_t i = 0; i < n; ++i) out.put("%s\"0x%08X\"", i ? "," : "", fntrace_arm_get(i));
    out.put("]}");
    debug_server_send_line(text);
}

void cmd_fntrace_clear(int id, const char*) {
    fntrace_clear();
    send_ok(id);
}

void cmd_fntrace_dump(int id, const char* line) {
    const uint32_t target_lo = json_get_hex_or(line, "target_lo", 0);
    const uint32_t target_hi = json_get_hex_or(line, "target_hi", 0xFFFFFFFFu);
    uint64_t req_lo = 0, req_hi = 0;
    const bool has_lo = json_get_num(line, "seq_lo", &req_lo), has_hi = json_get_num(line, "seq_hi", &req_hi);
    long count = json_get_int(line, "count", 256);
    if (count < 1) count = 1;
    if (count > long(PSX_FNTRACE_RING_SIZE)) count = long(PSX_FNTRACE_RING_SIZE);

    const uint64_t total = g_fntrace_seq;
    const uint64_t available = total < PSX_FNTRACE_RING_SIZE ? total : PSX_FNTRACE_RING_SIZE;
    const uint64_t oldest = total - available;
    uint64_t lo = 0, hi = 0;
    if (has_lo || has_hi) {
        hi = req_hi != 0 && req_hi <= total ? req_hi : total;
        lo = req_lo > oldest ? req_lo : oldest;
        if (lo > hi) lo = hi;
    }

    char* text = static_cast<char*>(malloc(kFntraceBuffer));
    if (!text) {
        send_error(id, "oom");
        return;
    }
    TextSink out{text, kFntraceBuffer};
    out.put("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"seq_lo\":%llu,\"seq_hi\":%llu,"
            "\"target_lo\":\"0x%08X\",\"target_hi\":\"0x%08X\",\"armed\":%u,\"entries\":[",
            id, (unsigned long long)total, (unsigned long long)available, (unsigned long long)lo,
            (unsigned long long)hi, target_lo, target_hi, fntrace_arm_count());
    long emitted = 0;
    auto visit = [&](uint64_t seq) {
        if (out.len > kFntraceTextLimit) return false;
        const uint32_t target = g_fntrace_ring[seq % PSX_FNTRACE_RING_SIZE].target;
        if (target >= target_lo && target < target_hi) put_fntrace_record(out, seq, emitted++ == 0);
        return emitted < count;
    };
    if (has_lo || has_hi) {
        for (uint64_t seq = lo; seq < hi && visit(seq); ++seq) {
        }
    } else {
        for (uint64_t k = 0; k < available && visit(total - 1 - k); ++k) {
        }
    }
    out.put("],\"emitted\":%ld}\n", emitted);
    debug_server_send_line(text);
    free(text);
}

void cmd_fn_filter(int id, const char* line) {
    DebugFnFilter& f = g_debug_fn_filter;
    json_get_hex(line, "lo", &f.lo);
    json_get_hex(line, "hi", &f.hi);
    f.active = 1;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\",\"active\":1}\n", id, f.lo, f.hi);
}

void cmd_fn_disable(int id, const char*) {
    g_debug_fn_filter.active = 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"active\":0}\n", id);
}

void cmd_fn_clear(int id, const char*) {
    debug_trace_ring_reset(g_debug_fn_entry_ring);
    debug_trace_ring_reset(g_debug_fn_exit_ring);
    send_ok(id);
}

void cmd_fn_stats(int id, const char*) {
    const DebugFnFilter& f = g_debug_fn_filter;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"entry_total\":0,\"exit_total\":0,\"stack_top\":0,"
                          "\"unmatched_returns\":0,\"stack_overflows\":0,\"tail_calls\":0,\"entry_capacity\":262144,"
                          "\"exit_capacity\":262144,\"filter_lo\":\"0x%08X\",\"filter_hi\":\"0x%08X\",\"active\":%d,"
                          "\"direct_seen\":0,\"direct_no_cpu\":0,\"direct_filtered\":0}\n",
                          id, f.lo, f.hi, f.active);
}

void cmd_fn_entry_dump(int id, const char* line) { fn_dump(id, line, g_debug_fn_entry_ring); }
void cmd_fn_exit_dump(int id, const char* line) { fn_dump(id, line, g_debug_fn_exit_ring); }

void cmd_fn_entry_tail(int id, const char*) {
    if (!g_debug_fn_entry_ring.data) {
        send_error(id, "not initialized");
        return;
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"entries\":[],\"emitted\":0}", id);
}

void cmd_dispatch_stats(int id, const char*) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"static_hits\":%llu,\"miss_total\":%llu,\"miss_unique\":%d,"
                          "\"segment_miss_total\":%llu,\"segment_miss_unique\":%u}",
                          id, (unsigned long long)g_dispatch_static_hits,
                          (unsigned long long)crash_trace_unknown_seq_get(), psx_unknown_dispatch_unique(),
                          (unsigned long long)psx_segment_miss_total(), psx_segment_miss_unique());
}

void cmd_dispatch_check(int id, const char* line) {
    uint64_t addr = 0;
    json_get_num(line, "addr", &addr);
    const uint64_t total = crash_trace_dispatch_seq_get();
    const uint64_t held = total < kDispatchRingSize ? total : kDispatchRingSize;
    bool found = false;
    for (uint64_t k = 0; k < held && !found; ++k) found = crash_trace_dispatch_ring_get(total - 1 - k) == uint32_t(addr);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"addr\":\"0x%08X\",\"found\":%s,\"total\":%llu}\n", id,
                          uint32_t(addr), found ? "true" : "false", (unsigned long long)total);
}

void cmd_dispatch_tail(int id, const char*) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"count\":0,\"addrs\":[", id);
    debug_server_send_line("]}\n");
}

void cmd_segment_misses(int id, const char* line) {
    const long tail = json_get_int(line, "tail", 0);
    char* text = static_cast<char*>(malloc(kSegmentBuffer));
    if (!text) {
        send_error(id, "oom");
        return;
    }
    TextSink out{text, kSegmentBuffer};
    const uint64_t total = psx_segment_miss_total();
    out.put("{\"id\":%d,\"ok\":true,\"total\":%llu,\"unique\":%u,", id, (unsigned long long)total,
            psx_segment_miss_unique());
    if (tail < 1) {
        uint32_t pcs[kSegmentSummaryMax], homes[kSegmentSummaryMax], kinds[kSegmentSummaryMax];
        uint64_t counts[kSegmentSummaryMax];
        const uint32_t n = psx_segment_miss_summary(pcs, homes, counts, kinds, kSegmentSummaryMax);
        out.put("\"summary\":[");
        for (uint32_t i = 0; i < n && out.len <= kSegmentSummaryLimit; ++i)
            out.put("%s{\"pc\":\"0x%08X\",\"home\":\"0x%08X\",\"count\":%llu,\"kind\":\"%s\"}", i ? "," : "", pcs[i],
                    homes[i], (unsigned long long)counts[i], psx_segment_miss_kind_name(kinds[i]));
    } else {
        uint64_t n = total < PSX_SEGMENT_MISS_RING_SIZE ? total : PSX_SEGMENT_MISS_RING_SIZE;
        if (uint64_t(tail) < n) n = uint64_t(tail);
        out.put("\"tail\":%d,\"entries\":[", int(n));
        for (uint64_t k = 0; k < n && out.len < kSegmentTailLimit; ++k) {
            const PsxSegmentMissEntry& e = *psx_segment_miss_get(uint32_t((total - n + k) % PSX_SEGMENT_MISS_RING_SIZE));
            out.put("%s{\"seq\":%llu,\"pc\":\"0x%08X\",\"home\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\","
                    "\"frame\":%u,\"kind\":\"%s\"}",
                    k ? "," : "", (unsigned long long)e.seq, e.pc, e.home, e.ra, e.sp, e.frame,
                    psx_segment_miss_kind_name(e.kind));
        }
    }
    out.put("]}\n");
    debug_server_send_line(text);
    free(text);
}

void cmd_func_override(int id, const char*) {
    char text[kOverrideBuffer];
    TextSink out{text, sizeof text};
    const int count = func_override_count();
    out.put("{\"id\":%d,\"ok\":true,\"count\":%d,\"overrides\":[", id, count);
    for (int i = 0; i < count; ++i) {
        char name[64], shown[64 * 6 + 9];
        uint32_t addr = 0;
        uint64_t calls = 0, misses = 0;
        int guarded = 0, credit = 0;
        if (!func_override_get_ex(i, name, sizeof name, &addr, &calls, &misses, &guarded, &credit)) break;
        json_escape_into(shown, sizeof shown, name, strlen(name));
        char credit_text[16];
        if (credit < 0)
            strcpy(credit_text, "\"self\"");
        else
            snprintf(credit_text, sizeof credit_text, "%d", credit);
        char record[768];
        const int n = snprintf(record, sizeof record,
                               "%s{\"id\":\"%s\",\"addr\":\"0x%08X\",\"calls\":%llu,\"guard_misses\":%llu,"
                               "\"guarded\":%d,\"credit\":%s}",
                               i ? "," : "", shown, addr, (unsigned long long)calls, (unsigned long long)misses,
                               guarded, credit_text);
        if (n < 0 || out.len + size_t(n) >= kOverrideLimit) break;
        out.put("%s", record);
    }
    out.put("]}");
    debug_server_send_line(text);
}
