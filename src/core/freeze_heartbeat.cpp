// Freeze heartbeat and the fatal freeze dump.
#include "core/freeze_heartbeat.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "core/crash_peek.h"
#include "core/crash_trace.h"
#include "core/exceptions.h"
#include "core/memory.h"
#include "core/debug_hooks.h"
#include "core/sio_freeze_diag.h"
#include "exec/abi/psx_abi.h"
#include "exec/abi/psx_cpu_services.h"
#include "core/dirty_ram.h"
#include "core/exec_services.h"
#include "core/present_stats.h"

namespace {

char s_backend[32] = "psx-runtime";
bool s_dumped = false;
std::atomic<int> s_busy{0};
uint32_t s_sequence = 0;
char s_stream_buf[65536];
char s_tail[6144];

constexpr uint32_t kWedgeRunawayRatio = 20000;
constexpr uint32_t kCrawlSpan = 10;
constexpr uint32_t kHealthyRelease = 600;
constexpr uint32_t kQuietClose = 20;
constexpr uint32_t kFailLatch = 3;

// Bounded appends into s_tail; a piece is kept only when it fits.
void tail_put(uint32_t* pos, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void tail_put(uint32_t* pos, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    const int n = std::vsnprintf(s_tail + *pos, sizeof s_tail - *pos, fmt, ap);
    va_end(ap);
    if (n >= 0 && size_t(n) < sizeof s_tail - *pos)
        *pos += uint32_t(n);
    else
        s_tail[*pos] = 0;
}

void format_tail() {
    uint32_t pos = 0;
    s_tail[0] = 0;
    const CPUState* cpu = debug_cpu_ptr;
    const uint32_t sr = cpu ? cpu->cop0[12] : 0;
    tail_put(&pos,
             "  \"cpu\":{\"pc\":\"0x%08X\",\"hi\":\"0x%08X\",\"lo\":\"0x%08X\",\"sr\":\"0x%08X\",\"cause\":\"0x%08X\","
             "\"epc\":\"0x%08X\",\"iec\":%u,\"im2\":%u,\"gpr\":[",
             cpu ? cpu->pc : 0, cpu ? cpu->hi : 0, cpu ? cpu->lo : 0, sr, cpu ? cpu->cop0[13] : 0,
             cpu ? cpu->cop0[14] : 0, sr & 1u, (sr >> 10) & 1u);
    for (int i = 0; i < 32; ++i) tail_put(&pos, "%s\"0x%08X\"", i ? "," : "", cpu ? cpu->gpr[i] : 0);
    tail_put(&pos, "]},\n  \"scratchpad\":\"");
    if (const uint8_t* sp = memory_get_scratchpad_ptr()) {
        for (uint32_t i = 0; i < PSX_SCRATCHPAD_SIZE && pos + 3 < sizeof s_tail; ++i)
            tail_put(&pos, "%02x", sp[i]);
    }
    tail_put(&pos, "\",\n  \"ram_peeks\":{");
    CrashPeek peeks[4];
    crash_peek_fixed(cpu, peeks);
    for (int i = 0; i < 4; ++i) {
        if (i) tail_put(&pos, ",");
        crash_peek_append(s_tail, sizeof s_tail, &pos, peeks[i]);
    }
    tail_put(&pos, "}\n}\n");
}

struct TraceMember {
    const char* name;
    void (*writer)(FILE*, uint32_t);
    uint32_t limit;
};

}  // namespace

extern "C" {

int s_wedge_classification_paused = 0;

void freeze_heartbeat_start(const char* label) {
    if (!label || !label[0]) return;
    std::snprintf(s_backend, sizeof s_backend, "%s", label);
}

const char* freeze_heartbeat_backend(void) { return s_backend; }

void freeze_heartbeat_set_paused(int paused) { s_wedge_classification_paused = paused ? 1 : 0; }

int freeze_dump_format_path(char* buffer, size_t size, const char* label, long long seconds, uint32_t sequence) {
    if (!buffer || size == 0 || !label) return 0;
    const int n = std::snprintf(buffer, size, "psx_freeze_dump_%s_%lld_%u.json", label, seconds, sequence);
    return n >= 0 && size_t(n) < size ? 1 : 0;
}

void freeze_heartbeat_fatal_dump(const char*) {
    if (s_dumped) return;
    s_dumped = true;
    uint64_t total_checks = 0, since_vblank = 0, cooldown = 0, delivered = 0, gated = 0;
    int in_exception = 0;
    psx_get_freeze_diag(&total_checks, &since_vblank, &in_exception, &cooldown, &delivered, &gated);
    uint16_t sio_stat = 0, sio_ctrl = 0;
    int card_active = 0;
    sio_get_freeze_diag(nullptr, nullptr, &sio_stat, &sio_ctrl, &card_active);
    const long long now = (long long)std::time(nullptr);
    const uint64_t frame = s_frame_count;
    const uint64_t cycles = psx_cycle_count;

    if (s_busy.exchange(1)) return;
    char name[128], path[4352];
    if (!freeze_dump_format_path(name, sizeof name, s_backend, now, s_sequence++) ||
        !psx_run_report_path(name, path, sizeof path)) {
        s_busy.store(0);
        return;
    }
    FILE* f = std::fopen(path, "wb");
    if (!f) {
        s_busy.store(0);
        return;
    }
    std::setvbuf(f, s_stream_buf, _IOFBF, sizeof s_stream_buf);
    std::fprintf(f, "{\n  \"backend\":\"%s\",\n  \"wall_clock_epoch\":%lld,\n  \"frame_count\":%llu,\n", s_backend, now,
                 (unsigned long long)frame);
    std::fprintf(f, "  \"psx_cycle_count\":%llu,\n  \"current_func\":\"0x%08X\",\n  \"last_store_pc\":\"0x%08X\",\n",
                 (unsigned long long)cycles, g_debug_current_func_addr, g_debug_last_store_pc);
    std::fprintf(f,
                 "  \"total_checks\":%llu,\n  \"dispatch_count\":%llu,\n  \"in_exception\":%d,\n"
                 "  \"exception_entries\":%llu,\n  \"exception_reentry_blocks\":%llu,\n",
                 (unsigned long long)total_checks, (unsigned long long)since_vblank, in_exception,
                 (unsigned long long)delivered, (unsigned long long)gated);
    std::fprintf(f, "  \"sio_stat\":\"0x%04X\",\n  \"sio_ctrl\":\"0x%04X\",\n  \"sio_card_active\":%d,\n", sio_stat,
                 sio_ctrl, card_active ? 1 : 0);
    std::fprintf(f, "  \"i_stat\":\"0x%08X\",\n  \"i_mask\":\"0x%08X\",\n", i_stat, i_mask);
    std::fprintf(f, "  \"mc_max_state\":%u,\n  \"tx_writes\":%u,\n", sio_get_mc_max_state(), sio_get_tx_writes());
    std::fprintf(f,
                 "  \"dirty_ram_blocks\":%llu,\n  \"dirty_ram_insns\":%llu,\n  \"dirty_pump_max_gap_insns\":%llu,\n"
                 "  \"dirty_pump_count\":%llu,\n",
                 (unsigned long long)g_dirty_ram_blocks_run, (unsigned long long)g_dirty_ram_insns_run,
                 (unsigned long long)g_dirty_pump_max_gap_insns, (unsigned long long)g_dirty_pump_count);
    std::fprintf(f, "  \"tcp_send_stall_ms\":%llu,\n  \"tcp_clients_dropped\":%llu,\n",
                 (unsigned long long)g_debug_hooks->tcp_stall_ms(),
                 (unsigned long long)g_debug_hooks->tcp_clients_dropped());
    std::fprintf(f,
                 "  \"bail_first\":%llu,\n  \"bail_resolved\":%llu,\n  \"bail_flattened\":%llu,\n"
                 "  \"bail_anomaly\":%llu,\n",
                 (unsigned long long)uint32_t(g_psx_bail_first), (unsigned long long)uint32_t(g_psx_bail_resolved),
                 (unsigned long long)g_psx_bail_flattened, (unsigned long long)g_psx_bail_anomaly);
    std::fprintf(f, "  \"present_slow_count\":%u,\n  \"present_vsync_disabled\":%d,\n", g_present_slow_count,
                 g_present_vsync_disabled);
    std::fprintf(f, "  \"wedge_kind\":%u,\n  \"wedge_kind_name\":\"fatal\",\n", unsigned(FREEZE_WEDGE_FATAL));
    std::fprintf(f,
                 "  \"caps\":{\"wtrace_all\":262144,\"wtrace\":65536,\"frames\":3600,\"sio_pc\":65536,"
                 "\"thread\":65536,\"restore\":65536,\"fn_entry\":65536,\"dirty_block\":262144},\n");
    std::fprintf(f, "  \"heartbeat_ring\":[\n  ],\n");
    const TraceMember traces[] = {
        {"wtrace_all", g_debug_hooks->freeze_dump_wtrace_all_json, 262144},
        {"wtrace", g_debug_hooks->freeze_dump_wtrace_json, 65536},
        {"frame_history", g_debug_hooks->freeze_dump_frame_history_json, 3600},
        {"sio_pc_trace", g_debug_hooks->freeze_dump_sio_pc_json, 65536},
        {"thread_trace", g_debug_hooks->freeze_dump_thread_trace_json, 65536},
        {"restore_trace", g_debug_hooks->freeze_dump_restore_trace_json, 65536},
        {"fn_entry", g_debug_hooks->freeze_dump_fn_entry_json, 65536},
        {"dirty_block", g_debug_hooks->freeze_dump_dirty_block_json, 262144},
    };
    for (const TraceMember& t : traces) {
        std::fprintf(f, "  \"%s\":", t.name);
        t.writer(f, t.limit);
        std::fprintf(f, ",\n");
    }
    std::fprintf(f, "  \"main_stack\":[]\n,\n");
    format_tail();
    std::fputs(s_tail, f);
    const bool failed = std::ferror(f) != 0;
    if (std::fclose(f) != 0 || failed) std::remove(path);
    s_busy.store(0);
}

uint32_t freeze_wedge_classify(const FreezeHeartbeatSample* s, uint32_t count, int32_t diversity,
                               FreezeWedgeVeto veto) {
    if (!s || count < 2) return FREEZE_WEDGE_NONE;
    const FreezeHeartbeatSample& first = s[0];
    const FreezeHeartbeatSample& last = s[count - 1];
    if (last.progress <= first.progress) return FREEZE_WEDGE_NO_PROGRESS;
    const uint64_t span = last.progress - first.progress;
    const uint64_t growth = last.activity > first.activity ? last.activity - first.activity : 0;
    if (growth / span > kWedgeRunawayRatio) return FREEZE_WEDGE_RUNAWAY;
    if (span < kCrawlSpan) return FREEZE_WEDGE_CRAWLING;
    for (uint32_t i = 1; i < count; ++i)
        if (s[i].pos_a != first.pos_a || s[i].pos_b != first.pos_b || s[i].state != first.state)
            return FREEZE_WEDGE_NONE;
    if (diversity < -1 || diversity > 8) return FREEZE_WEDGE_NONE;
    const uint32_t span32 = span < 4294967294ull ? uint32_t(span) : 4294967294u;
    if (!veto || veto(span32 + 1, count, diversity) == 0) return FREEZE_WEDGE_STUCK;
    return FREEZE_WEDGE_NONE;
}

int freeze_distinct_add(FreezeDistinctSet* set, uint32_t value) {
    if (!set) return 0;
    if (set->count > 8) return 1;
    for (uint32_t i = 0; i < set->count; ++i)
        if (set->values[i] == value) return 0;
    set->values[set->count++] = value;
    return set->count > 8 ? 1 : 0;
}

int32_t freeze_window_fn_diversity(uint64_t first, uint64_t end, uint64_t oldest, FreezeFnReader reader) {
    uint64_t i = first > oldest ? first : oldest;
    if (i >= end || !reader) return -1;
    FreezeDistinctSet set = {};
    bool seen = false;
    for (; i < end; ++i) {
        uint32_t fn = 0, skip = 0;
        if (!reader(i, &fn, &skip) || skip) continue;
        seen = true;
        if (freeze_distinct_add(&set, fn)) return 9;
    }
    return seen ? int32_t(set.count) : -1;
}

int freeze_dump_policy_observe(FreezeDumpPolicy* p, uint32_t kind, int skip) {
    if (!p || skip) return 0;
    if (kind == FREEZE_WEDGE_NONE) {
        if (p->healthy_samples < kHealthyRelease) ++p->healthy_samples;
        if (p->healthy_samples >= kHealthyRelease) {
            if (p->latched_general && !p->unlatched_general) {
                p->latched_general = 0;
                p->fail_streak_general = 0;
                p->unlatched_general = 1;
            }
            if (p->latched_no_progress && !p->unlatched_no_progress) {
                p->latched_no_progress = 0;
                p->fail_streak_no_progress = 0;
                p->unlatched_no_progress = 1;
            }
        }
        if (p->episode_open && ++p->quiet_samples >= kQuietClose) {
            p->quiet_samples = 0;
            p->episode_kind = 0;
            p->episode_open = 0;
        }
        return 0;
    }
    if (kind != FREEZE_WEDGE_NO_PROGRESS && kind != FREEZE_WEDGE_RUNAWAY && kind != FREEZE_WEDGE_CRAWLING &&
        kind != FREEZE_WEDGE_STUCK)
        return 0;
    p->quiet_samples = 0;
    p->healthy_samples = 0;
    if (p->episode_open) {
        if (kind != FREEZE_WEDGE_NO_PROGRESS || p->episode_kind == FREEZE_WEDGE_NO_PROGRESS) return 0;
        p->episode_kind = FREEZE_WEDGE_NO_PROGRESS;
    } else {
        p->episode_open = 1;
        p->episode_kind = kind;
    }
    const uint32_t latched = kind == FREEZE_WEDGE_NO_PROGRESS ? p->latched_no_progress : p->latched_general;
    if (latched) {
        ++p->dumps_suppressed;
        return 0;
    }
    p->pending_kind = kind;
    return 1;
}

void freeze_dump_policy_record_result(FreezeDumpPolicy* p, int success) {
    if (!p || p->pending_kind == 0) return;
    const bool no_progress = p->pending_kind == FREEZE_WEDGE_NO_PROGRESS;
    uint32_t& latch = no_progress ? p->latched_no_progress : p->latched_general;
    uint32_t& streak = no_progress ? p->fail_streak_no_progress : p->fail_streak_general;
    if (success) {
        latch = 1;
        ++p->dumps_written;
    } else {
        ++p->dumps_failed;
        if (++streak >= kFailLatch) latch = 1;
        p->quiet_samples = 0;
        p->episode_kind = 0;
        p->episode_open = 0;
    }
    p->pending_kind = 0;
}

}  // extern "C"
