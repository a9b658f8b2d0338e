// CPU, interrupt, timer and execution-ring commands: interrupt controller
// and COP0 state, root counters, pacing, idle skip, and the rings the core
// and the dispatcher keep (deliveries, mask writes, stack and dispatch
// changes, thread contexts, the cycle profile and the device event ring).
// Emulation thread only, like the rings' writers.
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/debug_hooks.h"
#include "core/device_regs.h"
#include "core/cdrom_regs.h"
#include "core/diag.h"
#include "core/event_ring.h"
#include "core/exceptions.h"
#include "core/frame_counter.h"
#include "core/guest_kernel.h"
#include "core/idle_skip.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/mmio.h"
#include "core/timers.h"
#include "debug/debug_commands.h"
#include "debug/debug_server_bounds.h"
#include "debug/debug_reply_text.h"
#include "debug/debug_ring_dump.h"
#include "debug/debug_server.h"
#include "devices/dma.h"
#include "devices/sio.h"
#include "devices/sio_diag.h"
#include "exec/abi/dispatch_trace.h"
#include "gpu/gpu.h"

namespace {

using ull = unsigned long long;

}  // namespace

void cmd_irq_state(int id, const char*) {
    const uint32_t sr = debug_cpu_ptr ? debug_cpu_ptr->cop0[PSX_COP0_SR] : 0;
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\",\"pending\":\"0x%08X\","
        "\"cop0_sr\":\"0x%08X\",\"IEc\":%d,\"IM2\":%d,\"BEV\":%d,\"dpcr\":\"0x%08X\",\"dicr\":\"0x%08X\"}",
        id, i_stat, i_mask, i_stat & i_mask, sr, int(sr & 1), int((sr >> 10) & 1), int((sr >> 22) & 1), dma_get_dpcr(),
        dma_get_dicr());
}

void cmd_vblank_rate(int id, const char*) {
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"cycle_paced_raise\":%llu,\"delivered\":%llu,\"pollhack_raise\":%llu,"
        "\"doff_min\":%d,\"doff_max\":%d,\"doff_cnt\":%u,\"video_standard\":\"%s\",\"vblank_cycles\":%u,"
        "\"hblank_cycles\":%u,\"lines_per_frame\":%u,\"video_standard_changes\":%u}",
        id, ull(interrupts_vblank_raise_count()), ull(g_vblank_deliver_count), ull(g_pollhack_vblank_count),
        g_doff_min_last, g_doff_max_last, g_doff_cnt_last, psx_video_timing_is_pal() ? "PAL" : "NTSC",
        g_psx_vblank_cycles, g_psx_hblank_cycles, unsigned(g_psx_lines_per_frame), psx_video_timing_generation());
}

void cmd_cycles_to_next_event(int id, const char*) {
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\",\"cycles_to_next_event\":%u,"
        "\"timers\":%u,\"cdrom\":%u,\"dma\":%u,\"sio\":%u}",
        id, i_stat, i_mask, cycles_to_next_event(), timers_cycles_to_irq(i_mask), cdrom_cycles_to_irq(i_mask),
        dma_cycles_to_irq(i_mask), sio_cycles_to_irq(i_mask));
}

void cmd_timers_state(int id, const char*) {
    uint16_t counters[3], targets[3];
    uint32_t modes[3], lines[3], fracs[3];
    timers_get_snapshot(counters, modes, targets, lines, fracs);
    ReplyText r;
    r.add("{\"id\":%d,\"ok\":true,\"timers\":[", id);
    for (int ch = 0; ch < 3; ++ch)
        r.add("%s{\"ch\":%d,\"counter\":%u,\"mode\":\"0x%04X\",\"target\":%u,\"irq_line\":%d,\"frac\":%u}",
              ch ? "," : "", ch, unsigned(counters[ch]), modes[ch] & 0x1FFFu, unsigned(targets[ch]), int(lines[ch]),
              fracs[ch]);
    r.close("]}");
    r.send();
}

void cmd_irq_exc_stats(int id, const char*) {
    static const char* const kNames[12] = {"vblank", "gpu",  "cdrom", "dma", "tmr0",     "tmr1",
                                           "tmr2",   "sio0", "sio1",  "spu", "lightpen", "sw"};
    ReplyText r;
    r.add("{\"id\":%d,\"ok\":true,\"cycle\":%llu,\"frame\":%llu,\"deliveries\":%llu,\"exits\":%llu,"
          "\"exc_cycles\":%llu,\"src\":{",
          id, ull(psx_get_cycle_count()), ull(s_frame_count), ull(g_irqctx_seq), ull(g_exc_exits_total),
          ull(g_exc_cycles_total));
    for (int i = 0; i < 12; ++i)
        r.add("%s\"%s\":{\"n\":%llu,\"cyc\":%llu}", i ? "," : "", kNames[i], ull(g_exc_src_deliveries[i]),
              ull(g_exc_src_cycles[i]));
    r.close("}}");
    r.send();
}

void cmd_pace_state(int id, const char*) {
    uint64_t v[16];
    sio_get_pace_state(v);
    const char* owner = v[7] == 0 ? "none" : v[7] == 1 ? "card" : v[7] == 2 ? "pad" : "unknown";
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"sio_model\":\"%s\",\"sio_quantum_cycles\":%llu,\"timing_active\":%d,"
        "\"shift_active\":%llu,\"shift_remaining\":%llu,\"tx_buffered\":%llu,\"ack_active\":%llu,"
        "\"ack_remaining\":%llu,\"bus_owner\":\"%s\",\"bus_byte_index\":%llu,\"tx_writes_buffered\":%llu,"
        "\"tx_writes_dropped_busy\":%llu,\"tx_writes_dropped_cross_device\":%llu,\"tx_buffer_promoted\":%llu,"
        "\"tx_buffer_promoted_during_card\":%llu,\"pad_byte_processed_in_card_data\":%llu,"
        "\"cross_device_pad_during_card\":%llu}\n",
        id, v[0] ? "cycle_paced" : "access_legacy", ull(v[1]), int(g_sio_timing_active), ull(v[2]), ull(v[3]),
        ull(v[4]), ull(v[5]), ull(v[6]), owner, ull(v[8]), ull(v[9]), ull(v[10]), ull(v[11]), ull(v[12]), ull(v[13]),
        ull(v[14]), ull(v[15]));
}

void cmd_idle_skip(int id, const char* line) {
    const long enable = json_get_int(line, "enable", -1);
    if (enable == 0 || enable == 1) psx_idle_skip_set_switches(int(enable), -1);
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"enabled\":%d,\"skips\":%llu,\"cycles_skipped\":%llu,\"last_pc\":\"0x%08X\","
        "\"last_quantum\":%u}",
        id, g_idle_skip_enabled, ull(g_idle_skip_count), ull(g_idle_skip_cycles), g_idle_skip_last_pc,
        g_idle_skip_last_quantum);
}

void cmd_irqctx_ring(int id, const char* line) {
    const DebugFrameRange frames = debug_frame_range(line);
    const long count = debug_ring_count(line, 128, PSX_IRQCTX_RING);
    const uint64_t total = g_irqctx_seq;
    RingDumpReply dump(id, total);
    ReplyText& r = dump.text();
    for (uint64_t s = debug_ring_window_start(total, uint64_t(count), PSX_IRQCTX_RING); s < total; ++s) {
        const PsxIrqCtxRecord& e = g_irqctx_ring[s % PSX_IRQCTX_RING];
        if (!frames.holds(e.frame)) continue;
        r.add("%s{\"seq\":%llu,\"cycle\":%llu,\"frame\":%u,\"vblank\":%u,\"d44\":\"0x%08X\",\"cdrom_active\":%u,"
              "\"dma_depth\":%d,\"sr\":\"0x%08X\",\"istat\":\"0x%08X\",\"imask\":\"0x%08X\",\"take_pc\":\"0x%08X\","
              "\"real_epc\":\"0x%08X\",\"exit_pc\":\"0x%08X\",\"exit_reason\":%u,\"same_thread\":%u,\"restored\":%u,"
              "\"v0_exit\":\"0x%08X\",\"v0_saved\":\"0x%08X\",\"v1_exit\":\"0x%08X\",\"v1_saved\":\"0x%08X\","
              "\"ra_exit\":\"0x%08X\",\"ra_saved\":\"0x%08X\",\"redirects\":%u,\"entry_sp\":\"0x%08X\","
              "\"pump_site\":%u,\"exit_cycle\":%llu}",
              dump.sep(), ull(e.seq), ull(e.entry_cycle), e.frame, e.vblank, e.watched_word, e.cd_dma,
              int32_t(e.dma_depth), e.sr, e.istat, e.imask, e.resume_pc, e.epc, e.pc_after, e.reason, e.same_thread,
              e.restored, e.v0_after, e.v0_saved, e.v1_after, e.v1_saved, e.ra_after, e.ra_saved, e.restore_count,
              e.sp, e.pump_site, ull(e.exit_cycle));
        dump.counted();
    }
    dump.send();
}

void cmd_imask_trace(int id, const char* line) {
    const long count = debug_clamp(json_get_int(line, "count", 64), 1, 0x7FFFFFFF);
    const bool only_b7c = json_get_int(line, "only_b7c", 0) != 0;
    uint32_t next = 0;
    uint64_t total = 0;
    const PsxImaskTraceRecord* ring = memory_get_imask_trace(&next, &total);
    const uint64_t window = total - debug_ring_window_start(total, uint64_t(count), PSX_IMASK_TRACE_SIZE);
    ReplyText r;
    r.add("{\"id\":%d,\"ok\":true,\"bit7_sets\":%d,\"bit7_clears\":%d,\"total\":%d,\"count\":%d,\"entries\":[", id,
          int(memory_get_imask_bit7_set_count()), int(memory_get_imask_bit7_clear_count()), int(total), int(window));
    bool first = true;
    for (uint64_t k = 0; k < window && ring; ++k) {
        const PsxImaskTraceRecord& e = ring[(next + PSX_IMASK_TRACE_SIZE - window + k) % PSX_IMASK_TRACE_SIZE];
        if (only_b7c && !e.bit7_cleared) continue;
        if (!r.add("%s{\"old\":\"0x%03X\",\"new\":\"0x%03X\",\"func\":\"0x%08X\",\"pc\":\"0x%08X\",\"w\":%d,\"b7s\":%d,"
                   "\"b7c\":%d,\"exc\":%d}",
                   first ? "\n" : "\n,\n", e.old_mask & 0x7FFu, e.new_mask & 0x7FFu, e.func_addr, e.store_pc, e.width, e.bit7_set,
                   e.bit7_cleared, e.in_exception))
            break;
        first = false;
    }
    r.newline();
    r.close("]}\n");
    r.send();
}

void cmd_d44_ring(int id, const char*) {
    const uint64_t total = g_d44_seq;
    ReplyText r;
    r.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", id, ull(total));
    bool first = true;
    for (uint64_t s = debug_ring_window_start(total, 32, 32); s < total && r.size() < 7936; ++s) {
        const PsxD44Record& e = g_d44_ring[s % 32];
        r.add("%s{\"seq\":%llu,\"frame\":%u,\"old\":\"0x%08X\",\"new\":\"0x%08X\",\"store_pc\":\"0x%08X\","
              "\"dma_depth\":%d,\"dma_ch\":%d,\"dma_madr\":\"0x%08X\",\"dma_bcr\":\"0x%08X\"}",
              first ? "" : ",", ull(e.seq), e.frame, e.old_value, e.new_value, e.store_pc, e.dma_depth, e.dma_ch,
              e.dma_madr, e.dma_bcr);
        first = false;
    }
    r.close("]}");
    r.send();
}

void cmd_sp_ring(int id, const char* line) {
    const long count = debug_clamp(json_get_int(line, "count", 64), 1, PSX_SPDOM_RING_SIZE);
    const uint64_t total = g_spdom_seq;
    ReplyText r;
    r.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", id, ull(total));
    bool first = true;
    for (uint64_t s = debug_ring_window_start(total, uint64_t(count), PSX_SPDOM_RING_SIZE); s < total; ++s) {
        const PsxSpdomEntry& e = g_spdom_ring[s % PSX_SPDOM_RING_SIZE];
        r.add("%s{\"seq\":%llu,\"cycle\":%llu,\"frame\":%u,\"prev_sp\":\"0x%08X\",\"new_sp\":\"0x%08X\","
              "\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"tcb\":\"0x%08X\"}",
              first ? "" : ",", ull(e.seq), ull(e.cycle), e.frame, e.prev_sp, e.new_sp, e.target, e.ra, e.tcb);
        first = false;
    }
    r.close("]}");
    r.send();
}

void cmd_disp_ring(int id, const char* line) {
    const long count = debug_clamp(json_get_int(line, "count", 64), 1, PSX_DISP_TAIL_SIZE);
    const uint64_t total = g_disp_tail_seq;
    const uint64_t start = debug_ring_window_start(total, uint64_t(count), PSX_DISP_TAIL_SIZE);
    ReplyText r;
    r.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", id, ull(total));
    for (uint64_t s = start; s < total; ++s) {
        const PsxDispTailEntry& e = g_disp_tail[s % PSX_DISP_TAIL_SIZE];
        r.add("%s{\"seq\":%llu,\"cycle\":%llu,\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\"}",
              s == start ? "" : ",", ull(s), ull(e.cycle), e.target, e.ra, e.sp);
    }
    r.close("]}");
    r.send();
}

void cmd_thread_ctx_ring(int id, const char* line) {
    long count = json_get_int(line, "count", 64);
    if (count < 0) count = 0;
    if (count > long(PSX_THREAD_CTX_RING)) count = PSX_THREAD_CTX_RING;
    const uint64_t total = g_thread_ctx_ring_seq;
    const uint64_t available = total < PSX_THREAD_CTX_RING ? total : PSX_THREAD_CTX_RING;
    const uint64_t start = debug_ring_window_start(total, uint64_t(count), PSX_THREAD_CTX_RING);
    ReplyText r;
    r.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"entries\":[", id, ull(total), ull(available));
    for (uint64_t s = start; s < total; ++s) {
        const PsxThreadCtxRecord& e = g_thread_ctx_ring[s % PSX_THREAD_CTX_RING];
        r.add("%s{\"seq\":%u,\"frame\":%u,\"op\":\"%s\",\"tcb\":\"0x%08X\",\"resume_pc\":\"0x%08X\","
              "\"sp\":\"0x%08X\",\"ra\":\"0x%08X\",\"sr\":\"0x%08X\",\"epc\":\"0x%08X\"}",
              s == start ? "" : ",", e.seq, e.frame, e.op ? "restore" : "save", e.tcb, e.resume_pc, e.sp, e.ra, e.sr,
              e.epc);
    }
    r.close("]}\n");
    r.send();
}

void cmd_starv_ring(int id, const char* line) {
    static uint64_t match_seq[2048];
    const long count = debug_clamp(json_get_int(line, "count", 128), 1, 2048);
    const long kind = json_get_int(line, "kind", -1);
    const uint64_t total = starvation_ring_total();
    int returned = 0;
    PsxStarvationRecord rec;
    for (uint64_t s = total; s > 0 && returned < count; --s) {
        if (!starvation_ring_get(s - 1, &rec)) break;
        if (kind >= 0 && uint8_t(rec.kind) != uint8_t(kind)) continue;
        match_seq[returned++] = s - 1;
    }
    ReplyText r;
    r.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"returned\":%d,\"entries\":[", id, ull(total), returned);
    for (int k = returned - 1; k >= 0; --k) {
        if (!starvation_ring_get(match_seq[k], &rec)) continue;
        r.add("%s{\"seq\":%llu,\"kind\":%u,\"cyc\":%llu,\"us\":%llu,\"func\":\"0x%08X\",\"store_pc\":\"0x%08X\","
              "\"in_exc\":%u}",
              k == returned - 1 ? "" : ",", ull(match_seq[k]), rec.kind & 0xFFu, ull(rec.cycle), ull(rec.values[0]),
              rec.values[1], rec.values[2], rec.values[3]);
    }
    r.close("]}");
    r.send();
}

void cmd_event_ring_tail(int id, const char* line) {
    const long n = debug_clamp(json_get_int(line, "n", 64), 1, 4000);
    const size_t size = size_t(n) * 256 + 512;
    char* buffer = static_cast<char*>(std::malloc(size));
    if (!buffer) return send_error(id, "alloc failed");
    event_ring_dump_json(buffer, size, int(n));
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"ring\":%s}", id, buffer);
    std::free(buffer);
}

void cmd_event_ring_dump(int id, const char* line) {
    char path[256];
    if (!json_get_str(line, "path", path, sizeof path) || !path[0]) std::snprintf(path, sizeof path, "event_ring.json");
    if (!debug_output_in_place(id, "path", path, sizeof path)) return;
    long written = -1;
    std::string why;
    if (!debug_output_write(path, [&](FILE* f) { return (written = event_ring_dump_stream(f)) >= 0; }, &why))
        return send_error(id, "event_ring file open failed");
    const std::string escaped = debug_json_escape(path, 1023);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"file\":\"%s\",\"entries\":%d}\n", id, escaped.c_str(),
                          int(written));
}

void cmd_event_ring_clear(int id, const char*) {
    event_ring_clear();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"cleared\":true}\n", id);
}

namespace {

// Aggregation table of the profile: open addressing over 16,384 slots.
struct GcpTable {
    static constexpr uint32_t kSlots = 16384;
    std::vector<uint32_t> key;
    std::vector<uint64_t> weight;
    std::vector<uint8_t> used;
    bool init() {
        try {
            key.assign(kSlots, 0);
            weight.assign(kSlots, 0);
            used.assign(kSlots, 0);
        } catch (...) {
            return false;
        }
        return true;
    }
    // False when 64 probes found no place.
    bool add(uint32_t v, uint64_t w) {
        uint32_t slot = uint32_t((uint64_t(v >> 2) * 14769u) % kSlots);
        for (int probe = 0; probe < 64; ++probe, slot = (slot + 1) % kSlots) {
            if (!used[slot]) {
                used[slot] = 1;
                key[slot] = v;
                weight[slot] = w;
                return true;
            }
            if (key[slot] == v) {
                weight[slot] += w;
                return true;
            }
        }
        return false;
    }
};

uint32_t gcp_field(const PsxGuestCycleSample& s, char k) {
    switch (k) {
        case 'b': return s.block;
        case 'n': return s.native;
        case 'r': return s.ra;
        case 'd': return s.disp;
        default: return s.fn;
    }
}

}  // namespace

void cmd_gcp_ring(int id, const char* line) {
    long frame_lo = json_get_int(line, "frame_lo", 0);
    const long frame_hi = json_get_int(line, "frame_hi", -1);
    if (frame_lo < 0) frame_lo = 0;
    char path[512], key[16];
    const bool has_path = json_get_str(line, "path", path, sizeof path) && path[0];
    if (has_path && !debug_output_in_place(id, "path", path, sizeof path)) return;
    const bool has_key = json_get_str(line, "key", key, sizeof key) && key[0];
    const long top = debug_clamp(json_get_int(line, "top", 32), 1, 256);

    const uint64_t total = guest_cycle_profile_total();
    const uint64_t oldest = guest_cycle_profile_oldest();
    PsxGuestCycleSample first{}, last{};
    if (total > oldest) {
        guest_cycle_profile_get(oldest, &first);
        guest_cycle_profile_get(total - 1, &last);
    }
    ReplyText r;
    r.add("{\"id\":%d,\"ok\":true,\"period\":%u,\"total\":%llu,\"capacity\":%u,\"oldest_frame\":%u,"
          "\"newest_frame\":%u,\"oldest_cycle\":%llu,\"newest_cycle\":%llu",
          id, guest_cycle_profile_period(), ull(total), guest_cycle_profile_capacity(), first.frame, last.frame,
          ull(first.cycle), ull(last.cycle));
    const uint32_t hi = frame_hi < 0 ? UINT32_MAX : uint32_t(frame_hi);
    if (has_path) {
        uint64_t rows = 0, weight = 0;
        std::string why;
        if (!debug_output_write(
                path, [&](FILE* f) { return guest_cycle_profile_write_csv(f, uint32_t(frame_lo), hi, &rows, &weight) != 0; },
                &why))
            return send_error(id, "cannot open path");
        r.add(",\"rows\":%llu,\"weight\":%llu}", ull(rows), ull(weight));
        return r.send();
    }
    if (!has_key) {
        r.close("}");
        return r.send();
    }
    GcpTable table;
    if (!table.init()) return send_error(id, "oom");
    uint64_t rows = 0, weight = 0, drops = 0;
    PsxGuestCycleSample s;
    for (uint64_t q = oldest; q < total; ++q) {
        if (!guest_cycle_profile_get(q, &s)) continue;
        if (s.frame < uint64_t(frame_lo) || s.frame > hi) continue;
        ++rows;
        weight += s.weight;
        if (!table.add(gcp_field(s, key[0]), s.weight)) drops += s.weight;
    }
    const std::string key_text = debug_json_escape(key, 15);
    r.add(",\"key\":\"%s\",\"rows\":%llu,\"weight\":%llu,\"drops\":%llu,\"top\":[", key_text.c_str(), ull(rows),
          ull(weight), ull(drops));
    for (long n = 0; n < top; ++n) {
        int best = -1;
        for (uint32_t i = 0; i < GcpTable::kSlots; ++i)
            if (table.used[i] && (best < 0 || table.weight[i] > table.weight[uint32_t(best)])) best = int(i);
        if (best < 0) break;
        const double share = weight ? double(table.weight[uint32_t(best)]) / double(weight) : 0.0;
        r.add("%s{\"addr\":\"0x%08X\",\"weight\":%llu,\"share\":%.4f}", n ? "," : "", table.key[uint32_t(best)],
              ull(table.weight[uint32_t(best)]), share);
        table.used[uint32_t(best)] = 0;
    }
    r.close("]}");
    r.send();
}

// Trace commands whose recorders this program does not keep: they read
// nothing and answer empty results so clients keep working.
void cmd_restore_trace(int id, const char*) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[]}", id);
}

void cmd_restore_trace_window(int id, const char* line) {
    const long seq = json_get_int(line, "byte_seq", -1);
    if (seq < 0) return send_error(id, "missing byte_seq");
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"total\":0,\"available\":0,\"byte_seq\":%d,\"entries\":[],\"emitted\":0}", id,
        int(seq));
}

void cmd_thread_trace(int id, const char*) {
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[],\"emitted\":0,\"oldest_seq\":0}", id);
}

void cmd_sreg_trace_dump(int id, const char*) {
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"total\":0,\"available\":0,\"oldest_seq\":0,\"entries\":[],\"emitted\":0}", id);
}

void cmd_sreg_trace_find(int id, const char*) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"found\":false,\"total\":0,\"entries\":[]}", id);
}

void cmd_sreg_trace_stats(int id, const char*) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"available\":0,\"capacity\":262144}", id);
}

void cmd_probe_trace(int id, const char*) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[", id);
    debug_server_send_line("]}\n");
}

void cmd_trace_clear_ok(int id, const char*) { send_ok(id); }
