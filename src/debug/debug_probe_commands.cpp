// PC probe, cycle watch and call-boundary probe (xprobe) commands.
#include <stdio.h>
#include <string.h>

#include "core/dirty_ram.h"
#include "debug/debug_commands.h"
#include "debug/debug_probe_state.h"
#include "debug/debug_server.h"

namespace {

// "zo_intro" only when it holds a number.
bool int_field(const char* line, const char* key, long* out) {
    constexpr long kAbsent = -0x7FFFFFFF;
    const long v = json_get_int(line, key, kAbsent);
    if (v == kAbsent) return false;
    *out = v;
    return true;
}

}  // namespace

void cmd_pc_probe_arm(int id, const char* line) {
    const long n = debug_clamp(json_get_int(line, "n", 32), 1, 64);
    pc_probe_clear();
    g_pc_probe.sample_max = uint32_t(n);
    long intro = 0;
    const bool has_intro = int_field(line, "zo_intro", &intro);
    if (has_intro) pc_probe_add_intro_set(intro);
    char pcs[512];
    if (json_get_str(line, "pcs", pcs, sizeof pcs)) pc_probe_parse_list(pcs);
    if (g_pc_probe.slot_count == 0) {
        pc_probe_clear();
        g_pc_probe.sample_max = uint32_t(n);
        return send_error(id, "pc_probe_arm needs pcs=... and/or zo_intro=1..5");
    }
    g_pc_probe.armed = 1;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":1,\"n_pcs\":%d,\"sample_max\":%u,\"zo_intro\":%d}", id,
                          g_pc_probe.slot_count, g_pc_probe.sample_max, has_intro ? int(intro) : 0);
}

void cmd_pc_probe_dump(int id, const char*) {
    const PcProbeTable& t = g_pc_probe;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":%d,\"n_pcs\":%d,\"sample_max\":%u,\"samples_n\":%u,\"slots\":[",
                          id, int(t.armed), t.slot_count, t.sample_max, 0u);
    for (int i = 0; i < t.slot_count; ++i) {
        const PcProbeSlot& s = t.slots[i];
        debug_server_send_fmt(
            "%s{\"pc\":\"0x%08X\",\"count\":%llu,\"t0_zero\":%u,\"t0_nonzero\":%u,\"last_t0\":\"0x%08X\","
            "\"last_fp\":\"0x%08X\",\"last_v0\":\"0x%08X\",\"last_mode\":\"0x%08X\",\"last_depth\":\"0x%08X\","
            "\"last_ot_base\":\"0x%08X\",\"last_ot_index\":\"0x%08X\",\"last_frame\":%u}",
            i ? "," : "", s.pc, (unsigned long long)s.count, s.t0_zero, s.t0_nonzero, s.last_t0, s.last_fp,
            s.last_v0, s.last_mode, s.last_depth, s.last_ot_base, s.last_ot_index, s.last_frame);
    }
    debug_server_send_line("],\"samples\":[");
    debug_server_send_line("]}");
}

void cmd_pc_probe_clear(int id, const char*) {
    const uint32_t sample_max = g_pc_probe.sample_max;
    pc_probe_clear();
    g_pc_probe.sample_max = sample_max;
    send_ok(id);
}

void cmd_cyc_watch(int id, const char* line) {
    uint32_t anchor = 0;
    if (!debug_hex_field(line, "pc", &anchor, 64)) return send_error(id, "cyc_watch requires pc");
    uint32_t end = 0;
    debug_hex_field(line, "end", &end, 64);
    cyc_watch_setup(anchor, end, json_get_int(line, "n", 16));
    const CycWatchState& w = g_cyc_watch;
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"anchor\":\"0x%08X\",\"anchor_phys\":\"0x%08X\",\"end\":\"0x%08X\","
        "\"end_phys\":\"0x%08X\",\"region\":%d,\"max_hits\":%u}",
        id, w.anchor, w.anchor_phys, w.end, w.end_phys, w.end_phys != 0 ? 1 : 0, w.max_hits);
}

void cmd_cyc_watch_dump(int id, const char*) {
    const CycWatchState& w = g_cyc_watch;
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"anchor\":\"0x%08X\",\"anchor_phys\":\"0x%08X\",\"end\":\"0x%08X\","
        "\"end_phys\":\"0x%08X\",\"region\":%d,\"armed\":%d,\"max_hits\":%u,\"hits\":%u,\"entries\":[",
        id, w.anchor, w.anchor_phys, w.end, w.end_phys, w.end_phys != 0 ? 1 : 0, int(w.armed), w.max_hits,
        w.hit_count);
    for (uint32_t i = 0; i < w.hit_count && i < kCycWatchMaxHits; ++i) {
        const CycWatchHit& h = s_cyc_watch_ring[i];
        debug_server_send_fmt("%s{\"hit_index\":%u,\"pc\":\"0x%08X\",\"cycles\":%llu}", i ? "," : "", h.index, h.pc,
                              (unsigned long long)h.cycles);
    }
    debug_server_send_line("]}");
}

void cmd_cyc_watch_clear(int id, const char*) {
    const uint32_t max_hits = g_cyc_watch.max_hits;
    g_cyc_watch = CycWatchState{};
    g_cyc_watch.max_hits = max_hits;
    memset(s_cyc_watch_ring, 0, sizeof s_cyc_watch_ring);
    send_ok(id);
}

void cmd_xprobe(int id, const char*) {
    static char report[56000];
    report[0] = 0;
    dirty_ram_xprobe_json(report, sizeof report);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"xprobe\":%s}", id, report[0] ? report : "null");
}

void cmd_xprobe_arm(int id, const char* line) {
    const int frame_trip = int(json_get_int(line, "frame_trip", 0));
    const int stk_kb = int(json_get_int(line, "stk_kb", 0));
    const int warmup = int(json_get_int(line, "warmup", 0));
    dirty_ram_xprobe_arm(frame_trip, stk_kb, warmup);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame_trip\":%d,\"stk_kb\":%d,\"warmup\":%d}", id, frame_trip,
                          stk_kb, warmup);
}

void cmd_xprobe_watch(int id, const char* line) {
    char targets[512];
    if (json_get_str(line, "targets", targets, sizeof targets)) dirty_ram_xprobe_watch_set(targets);
    const uint32_t count = dirty_ram_xprobe_watch_count();
    char list[768];
    DebugTextBlock b{list, sizeof list};
    b.add("[");
    for (uint32_t i = 0; i < count && b.used < 744; ++i) {
        uint32_t t = 0;
        if (dirty_ram_xprobe_watch_get(i, &t)) b.add("%s\"0x%08X\"", i ? "," : "", t);
    }
    b.add("]");
    const char* note = count == 0 ? ",\"note\":\"no targets watched - the xprobe watched dump will be empty regardless "
                                    "of what the game calls; pass targets=0x... to watch\""
                                  : "";
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"count\":%d,\"watching\":%s%s}", id, int(count), list, note);
}
