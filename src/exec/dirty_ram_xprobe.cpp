// Boundary probe: notes every call that compiled code makes through the
// overlay table (before and after it runs), per frame and per watched
// target, and can end the run when one frame crosses the boundary too often.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/text_sink.h"
#include "core/core_services.h"
#include "exec/abi/psx_abi.h"
#include "core/dirty_ram.h"
#include "core/exec_services.h"
#include "base/env_switches.h"

extern "C" {
int g_mixed_depth = 0;
}

namespace {

constexpr uint32_t kMaxWatch = 32;
constexpr uint32_t kSummaryRing = 512;
constexpr uint32_t kDetailRing = 16384;
constexpr uint32_t kNoFrame = 0xFFFFFFFFu;

struct Summary {
    uint32_t frame, crossings, a954, depth_max, stack;
    uint64_t cycles;
};
struct Detail {
    uint32_t frame;
    uint64_t cycle;
    uint32_t op, site, src, tgt, ds, sp, ra, depth, stk, istat, imask;
};

uint32_t s_watch[kMaxWatch];
uint32_t s_watch_count = 0;
bool s_watch_read = false;

Summary s_summary[kSummaryRing];
uint64_t s_summary_seq = 0;
Detail s_detail[kDetailRing];
uint64_t s_detail_seq = 0;

uint32_t s_frame = kNoFrame;
uint32_t s_crossings = 0, s_a954 = 0, s_depth_max = 0;
uint64_t s_frame_first_cycle = 0;
uint32_t s_first_depth_frame = 0;
uint64_t s_first_depth_cycle = 0;
bool s_first_depth_seen = false;

bool s_env_read = false;
int s_frame_trip = 0, s_stk_kb = 0, s_warmup = 0;
int s_tripped = 0;
uint32_t s_trip_frame = 0;

int env_int(const char* name, int fallback) {
    return int(base_env_int(name, INT_MIN, INT_MAX).value_or(fallback));
}

void parse_watch(const char* text) {
    s_watch_count = 0;
    if (!text) return;
    const char* p = text;
    while (*p && s_watch_count < kMaxWatch) {
        while (*p == ' ' || *p == '\t' || *p == ',' || *p == ';') ++p;
        if (!*p) break;
        char* end = nullptr;
        const unsigned long v = std::strtoul(p, &end, 0);
        if (end == p) {  // not a number: skip this token
            while (*p && *p != ' ' && *p != '\t' && *p != ',' && *p != ';') ++p;
            continue;
        }
        s_watch[s_watch_count++] = uint32_t(v) & 0x1FFFFFFFu;
        p = end;
    }
}

bool watched(uint32_t target) {
    if (!s_watch_read) {
        s_watch_read = true;
        parse_watch(base_env("PSX_XPROBE_WATCH"));
    }
    const uint32_t m = target & 0x1FFFFFFFu;
    for (uint32_t i = 0; i < s_watch_count; ++i)
        if (s_watch[i] == m) return true;
    return false;
}

void push_summary() {
    if (s_frame == kNoFrame) return;
    s_summary[s_summary_seq++ % kSummaryRing] = {s_frame, s_crossings, s_a954, s_depth_max, 0,
                                                 psx_cycle_count - s_frame_first_cycle};
}

const char* op_name(uint32_t op, uint32_t names) {
    static const char* const kNames[] = {"JAL", "JALR", "JR", "J", "DD", "BR", "RES"};
    return op < names ? kNames[op] : "?";
}

}  // namespace

extern "C" {

void dirty_ram_xprobe_arm(int frame_trip, int stack_kb, int warmup) {
    s_env_read = true;
    s_frame_trip = frame_trip;
    s_stk_kb = stack_kb;
    s_warmup = warmup;
    s_tripped = 0;
}

void dirty_ram_xprobe_watch_set(const char* text) {
    s_watch_read = true;
    parse_watch(text);
}

int dirty_ram_xprobe_watch_get(uint32_t index, uint32_t* out) {
    if (index >= s_watch_count) return 0;
    if (out) *out = s_watch[index];
    return 1;
}

uint32_t dirty_ram_xprobe_watch_count(void) { return s_watch_count; }

void dirty_ram_xprobe_call_note(CPUState* cpu, uint32_t target, uint32_t return_pc, int phase) {
    if (!s_env_read) {
        s_env_read = true;
        s_frame_trip = env_int("PSX_XPROBE_FRAME_TRIP", 0);
        s_stk_kb = env_int("PSX_XPROBE_STK_KB", 0);
        s_warmup = env_int("PSX_XPROBE_WARMUP", 0);
    }
    const uint32_t frame = uint32_t(s_frame_count);
    if (frame != s_frame) {
        push_summary();
        s_frame = frame;
        s_crossings = s_a954 = s_depth_max = 0;
        s_frame_first_cycle = psx_cycle_count;
        g_mixed_depth = 0;
    }
    ++s_crossings;
    if (target == 0x8001A954u) ++s_a954;
    if (g_mixed_depth > 0 && uint32_t(g_mixed_depth) > s_depth_max) s_depth_max = uint32_t(g_mixed_depth);
    if (g_mixed_depth >= 1 && !s_first_depth_seen) {
        s_first_depth_seen = true;
        s_first_depth_frame = frame;
        s_first_depth_cycle = psx_cycle_count;
    }
    if (watched(target)) {
        const int32_t depth = g_psx_dispatch_depth;
        const uint32_t d = depth < 0 ? 0u : depth > 65535 ? 65535u : uint32_t(depth);
        s_detail[s_detail_seq++ % kDetailRing] = {
            frame, psx_cycle_count, 6, 20u + uint32_t(phase), return_pc, target,
            cpu ? (phase ? cpu->gpr[2] : cpu->gpr[4]) : 0, cpu ? cpu->gpr[29] : 0, cpu ? cpu->gpr[31] : 0, d, 0,
            i_stat, i_mask};
    }
    if (!s_tripped && int64_t(frame) >= s_warmup && s_frame_trip >= 1 && s_crossings > uint32_t(s_frame_trip)) {
        s_tripped = 1;
        s_trip_frame = frame;
        psx_fatal_halt(
            "xprobe: interp<->compiled boundary onset trip (per-frame crossings/host-stack over armed threshold "
            "\xE2\x80\x94 see xprobe rings)");
    }
}

size_t dirty_ram_xprobe_json(char* buffer, size_t size) {
    if (!buffer || size == 0) return 0;
    push_summary();  // the running frame, its counters stay
    buffer[0] = 0;
    TextSink out{buffer, size};
    auto put = [&](const char* fmt, auto... args) { out.put(fmt, args...); };
    put("{\n    \"tripped\": %d, \"trip_frame\": %u, \"mixed_depth_now\": %d,\n    \"first_depth_frame\": %u, "
        "\"first_depth_cycle\": %llu,\n    \"frame_trip\": %d, \"stk_kb_trip\": %d, \"warmup\": %d,\n",
        s_tripped, s_trip_frame, g_mixed_depth, s_first_depth_frame, (unsigned long long)s_first_depth_cycle,
        s_frame_trip, s_stk_kb, s_warmup);
    const uint64_t nd = s_detail_seq < kDetailRing ? s_detail_seq : kDetailRing;
    put("    \"watched\": [");
    for (uint64_t k = s_detail_seq - nd; k < s_detail_seq && size - out.len >= 240; ++k) {
        const Detail& e = s_detail[k % kDetailRing];
        put("%s{\"f\":%u,\"cyc\":%llu,\"op\":\"%s\",\"site\":%u,\"src\":%u,\"tgt\":%u,\"ds\":%u,\"sp\":%u,\"ra\":%u,"
            "\"d\":%u,\"stk\":%u}",
            k == s_detail_seq - nd ? "" : ",", e.frame, (unsigned long long)e.cycle, op_name(e.op, 7), e.site, e.src,
            e.tgt, e.ds, e.sp, e.ra, e.depth, e.stk);
    }
    put("],\n");
    const uint64_t ns = s_summary_seq < kSummaryRing ? s_summary_seq : kSummaryRing;
    put("    \"summary\": [");
    for (uint64_t k = s_summary_seq - ns; k < s_summary_seq && size - out.len >= 160; ++k) {
        const Summary& e = s_summary[k % kSummaryRing];
        put("%s{\"f\":%u,\"cr\":%u,\"a954\":%u,\"dmax\":%u,\"stk\":%u,\"cyc\":%llu}", k == s_summary_seq - ns ? "" : ",",
            e.frame, e.crossings, e.a954, e.depth_max, e.stack, (unsigned long long)e.cycles);
    }
    put("],\n");
    // Detail from 24 entries before the trip frame's first entry (or the last 24).
    uint64_t from = s_detail_seq >= 24 ? s_detail_seq - 24 : 0;
    if (s_tripped) {
        for (uint64_t k = s_detail_seq - nd; k < s_detail_seq; ++k) {
            if (s_detail[k % kDetailRing].frame == s_trip_frame) {
                from = k >= 24 ? k - 24 : 0;
                break;
            }
        }
    }
    if (from < s_detail_seq - nd) from = s_detail_seq - nd;
    put("    \"detail\": [");
    for (uint64_t k = from; k < s_detail_seq && size - out.len >= 240; ++k) {
        const Detail& e = s_detail[k % kDetailRing];
        put("%s{\"f\":%u,\"cyc\":%llu,\"op\":\"%s\",\"site\":%u,\"src\":%u,\"tgt\":%u,\"ds\":%u,\"sp\":%u,\"ra\":%u,"
            "\"d\":%u,\"stk\":%u,\"ist\":%u,\"imk\":%u}",
            k == from ? "" : ",", e.frame, (unsigned long long)e.cycle, op_name(e.op, 6), e.site, e.src, e.tgt, e.ds,
            e.sp, e.ra, e.depth, e.stk, e.istat, e.imask);
    }
    put("]\n  }");
    return out.len;
}

}  // extern "C"
