// CD-ROM, disc and load-acceleration commands: the drive's snapshot, last
// sector and rings, its timing records and bursts, the instant-read rate,
// the disc tray, the host-side CD write log, turbo loads and the resident
// packs. Emulation thread only, like the drive that fills the rings.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cdrom/cdrom_debug.h"
#include "cdrom/cdrom_load_accel.h"
#include "cdrom/cdrom_services.h"
#include "cdrom/disc_roster_select.h"
#include "core/cdrom_regs.h"
#include "debug/debug_commands.h"
#include "debug/debug_reply_text.h"
#include "debug/debug_ring_dump.h"
#include "debug/debug_server.h"
#include "host/host_debug_services.h"
#include "devices/dma_trace.h"
#include "exec/abi/psx_abi.h"
#include "exec/abi/psx_resident.h"

namespace {

using ull = unsigned long long;

const char* trace_kind(uint8_t k) {
    switch (k) {
        case 'A': return "xa_audio";
        case 'C': return "cmd";
        case 'D': return "dma";
        case 'F': return "fire_irq";
        case 'I': return "set_irq";
        case 'N': return "init";
        case 'O': return "overwrite";
        case 'P': return "int1_lost";
        case 'R': return "read";
        case 'S': return "sector";
        case 'W': return "write";
        case 'X': return "xa_unsupported";
        case 'a': return "xa_skip";
        case 'd': return "cdda_sector";
        case 'f': return "irq_masked";
        case 's': return "sector_skip";
        default: return "unknown";
    }
}

void add_byte_list(ReplyText& r, const uint8_t* bytes, unsigned n) {
    r.add("[");
    for (unsigned i = 0; i < n; ++i) r.add("%s\"0x%02X\"", i ? "," : "", bytes[i]);
    r.add("]");
}

void add_hex(ReplyText& r, const uint8_t* bytes, unsigned n) {
    std::string hex(size_t(n) * 2, '0');
    static const char kDigits[] = "0123456789abcdef";
    for (unsigned i = 0; i < n; ++i) {
        hex[2 * i] = kDigits[bytes[i] >> 4];
        hex[2 * i + 1] = kDigits[bytes[i] & 15];
    }
    r.add("%s", hex.c_str());
}

}  // namespace

void cmd_cdrom_state(int id, const char*) {
    CdromDebugSnapshot s{};
    cdrom_debug_snapshot(&s);
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"seq\":%llu,\"has_disc\":%d,\"index\":%u,\"stat\":\"0x%02X\",\"request\":\"0x%02X\","
        "\"irq_enable\":\"0x%02X\",\"irq_flag\":\"0x%02X\",\"mode\":\"0x%02X\",\"param_count\":%d,"
        "\"response_read\":%d,\"response_count\":%d,\"sector_available\":%d,\"sector_read_pos\":%d,"
        "\"sector_size\":%d,\"reading\":%d,\"read_msf\":[%d,%d,%d],\"read_cmd\":\"0x%02X\",\"read_delay\":%d,"
        "\"read_hold_cycles\":0,\"read_hold_events\":0,\"int1_pended\":%llu,\"int1_lost\":%llu,"
        "\"int1_pending_now\":%u,\"accel_consumer_waits\":%llu,\"accel_consumer_wait_cycles\":%llu,"
        "\"ring_starved\":%llu,\"ring_dropped\":%llu,\"filter_file\":%u,\"filter_channel\":%u,\"muted\":%u,"
        "\"seek_msf\":[%u,%u,%u],\"pending\":{\"cmd\":\"0x%02X\",\"active\":%d,\"delay\":%d,\"phase\":%d},"
        "\"last_sector\":{\"lba\":%d,\"size\":%d,\"frame\":%u,\"mode\":\"0x%02X\",\"have_raw\":%u},"
        "\"i_stat\":\"0x%08X\"}",
        id, ull(s.trace_total), s.disc_present, s.index, s.status, s.request, s.irq_enable, s.irq_flags, s.mode,
        s.param_count, s.response_pos, s.response_len, s.data_available, s.fifo_pos, s.fifo_size, s.reading,
        s.head_min, s.head_sec, s.head_frame, s.read_command, s.read_countdown, ull(s.int1_pended),
        ull(s.int1_lost), s.int1_pending, ull(s.reserved[0]), ull(s.reserved[1]), ull(s.ring_starved),
        ull(s.ring_dropped), s.filter_file, s.filter_channel, s.muted, s.setloc_min, s.setloc_sec, s.setloc_frame,
        s.pending_cmd, s.pending_active, s.until_pending, s.pending_latched, s.delivered_lba,
        int(s.last_sector_len), s.last_sector_frame, s.last_sector_mode, s.header_state, s.i_stat);
}

void cmd_cdrom_sector_dump(int id, const char* line) {
    long offset = json_get_int(line, "offset", 0);
    if (offset < 0) offset = 0;
    const long len = debug_clamp(json_get_int(line, "len", 128), 1, 2340);
    uint8_t bytes[2340];
    CdromLastSectorInfo info{};
    int copied = cdrom_debug_copy_last_sector(int32_t(offset), int32_t(len), bytes, &info);
    if (copied < 0) copied = 0;
    ReplyText r;
    r.add("{\"id\":%d,\"ok\":true,\"current\":{\"available\":%d,\"read_pos\":%d,\"size\":%d},"
          "\"last\":{\"lba\":%d,\"size\":%d,\"frame\":%u,\"mode\":\"0x%02X\",\"have_raw\":%u},"
          "\"offset\":%d,\"len\":%u,\"hex\":\"",
          id, info.data_available, info.fifo_pos, info.fifo_size, info.delivered_lba, int(info.last_sector_len),
          info.last_sector_frame, info.last_sector_mode, info.header_state, int(offset), unsigned(copied));
    add_hex(r, bytes, unsigned(copied));
    r.close("\"}");
    r.send();
}

void cmd_cdrom_sector_history(int id, const char* line) {
    const long count = debug_ring_count(line, 64, kCdromHistorySlots);
    char lba_text[32];
    const bool filter = json_get_str(line, "lba", lba_text, sizeof lba_text) != nullptr;
    const int32_t lba = filter ? int32_t(hex_to_u32(lba_text)) : 0;
    const CdromSectorRecord* ring = nullptr;
    const uint64_t total = cdrom_debug_get_sector_history(&ring);
    const uint64_t oldest = debug_ring_oldest(total, kCdromHistorySlots);
    RingDumpReply dump(id, total, oldest);
    ReplyText& r = dump.text();
    for (uint64_t s = total; s > oldest && dump.emitted() < count && ring; --s) {
        const CdromSectorRecord& e = ring[(s - 1) % kCdromHistorySlots];
        if (e.seq != s - 1 || (filter && e.lba != lba)) continue;
        r.add("%s{\"seq\":%llu,\"lba\":%d,\"size\":%d,\"frame\":%u,\"mode\":\"0x%02X\",\"have_raw\":%u,"
              "\"raw_mode\":\"0x%02X\",\"xa_file\":%u,\"xa_channel\":%u,\"xa_submode\":\"0x%02X\","
              "\"xa_coding\":\"0x%02X\",\"data_delivered\":%u,\"xa_audio_delivered\":%u,\"skip_reason\":%u,"
              "\"bytes_len\":%u,\"hex\":\"",
              dump.sep(), ull(e.seq), e.lba, e.size, e.frame, e.mode, e.have_raw, e.raw_mode, e.xa_file,
              e.xa_channel, e.xa_submode, e.xa_coding, e.data_delivered, e.xa_audio_delivered, e.skip_reason,
              e.bytes_len);
        add_hex(r, e.bytes, e.bytes_len > sizeof e.bytes ? unsigned(sizeof e.bytes) : e.bytes_len);
        r.close("\"}");
        dump.counted();
    }
    dump.send();
}

void cmd_cdrom_sector_history_clear(int id, const char*) {
    cdrom_debug_clear_sector_history();
    send_ok(id);
}

void cmd_cdrom_command_history(int id, const char* line) {
    const long count = debug_ring_count(line, 128, kCdromHistorySlots);
    const DebugFrameRange frames = debug_frame_range(line);
    const CdromCommandRecord* ring = nullptr;
    const uint64_t total = cdrom_debug_get_command_history(&ring);
    const uint64_t oldest = debug_ring_oldest(total, kCdromHistorySlots);
    RingDumpReply dump(id, total, oldest);
    ReplyText& r = dump.text();
    for (uint64_t s = total; s > oldest && dump.emitted() < count && ring; --s) {
        const CdromCommandRecord& e = ring[(s - 1) % kCdromHistorySlots];
        if (e.seq != s - 1 || !frames.holds(e.frame)) continue;
        r.add("%s{\"seq\":%llu,\"cycle\":%llu,\"frame\":%u,\"kind\":\"%s\",\"cmd\":\"0x%02X\",\"param_count\":%u,"
              "\"params\":",
              dump.sep(), ull(e.seq), ull(e.cycle), e.frame,
              e.kind == 'C' ? "exec" : e.kind == 'Q' ? "queued" : "unknown", e.command, e.param_count);
        add_byte_list(r, e.params, e.param_count > 16 ? 16 : e.param_count);
        r.add(",\"stat\":\"0x%02X\",\"request\":\"0x%02X\",\"irq_enable\":\"0x%02X\",\"irq_flag\":\"0x%02X\","
              "\"mode\":\"0x%02X\",\"seek_msf\":[%u,%u,%u],\"read_msf\":[%u,%u,%u],\"read_cmd\":\"0x%02X\","
              "\"reading\":%u,\"pending_cmd\":\"0x%02X\",\"pending\":%u,\"queued_cmd\":\"0x%02X\",\"queued\":%u,"
              "\"func\":\"0x%08X\",\"pc\":\"0x%08X\",\"i_stat\":\"0x%08X\",\"response\":",
              e.status, e.request, e.irq_enable, e.irq_flags, e.mode, e.setloc_min, e.setloc_sec, e.setloc_frame,
              e.head_min, e.head_sec, e.head_frame, e.read_command, e.reading, e.pending_cmd, e.pending_active,
              e.queued_cmd, e.cmd_busy, e.func, e.store_pc, e.i_stat);
        add_byte_list(r, e.response, e.response_len > 16 ? 16 : e.response_len);
        r.close("}");
        dump.counted();
    }
    dump.send();
}

void cmd_cdrom_command_history_clear(int id, const char*) {
    cdrom_debug_clear_command_history();
    send_ok(id);
}

void cmd_cdrom_trace_dump(int id, const char* line) {
    const long count = debug_ring_count(line, 256, kCdromTraceSlots);
    const DebugFrameRange frames = debug_frame_range(line);
    const CdromTraceRecord* ring = nullptr;
    const uint64_t total = cdrom_debug_get_trace(&ring);
    const uint64_t oldest = debug_ring_oldest(total, kCdromTraceSlots);
    uint64_t n = uint64_t(count);
    if (n > total) n = total;
    RingDumpReply dump(id, total, oldest);
    ReplyText& r = dump.text();
    for (uint64_t s = total - n; s < total && ring; ++s) {
        const CdromTraceRecord& e = ring[s % kCdromTraceSlots];
        if (e.seq != s || !frames.holds(e.frame)) continue;
        if (!r.add("%s{\"seq\":%llu,\"kind\":\"%s\",\"addr\":\"0x%08X\",\"val\":\"0x%08X\",\"w\":%u,"
                   "\"func\":\"0x%08X\",\"pc\":\"0x%08X\",\"frame\":%u,\"i_stat\":\"0x%08X\",\"index\":%u,"
                   "\"stat\":\"0x%02X\",\"request\":\"0x%02X\",\"irq_enable\":\"0x%02X\",\"irq_flag\":\"0x%02X\","
                   "\"mode\":\"0x%02X\",\"param\":%u,\"resp_read\":%u,\"resp_count\":%u,\"sector_avail\":%u,"
                   "\"sector_pos\":%d,\"sector_size\":%d,\"pending_cmd\":\"0x%02X\",\"pending\":%u,"
                   "\"pending_delay\":%d,\"reading\":%u,\"read_cmd\":\"0x%02X\",\"read_delay\":%d}",
                   dump.sep(), ull(e.seq), trace_kind(e.kind), uint32_t(e.address), uint32_t(e.value),
                   e.width, e.func, e.store_pc, e.frame, e.i_stat, e.index, e.status, e.request, e.irq_enable,
                   e.irq_flags, e.mode, e.param_count, e.response_pos, e.response_len, e.data_available, e.fifo_pos,
                   e.fifo_size, e.pending_cmd, e.pending_active, e.until_pending, e.reading, e.read_command,
                   e.read_countdown))
            break;
        dump.counted();
    }
    dump.send();
}

void cmd_cdrom_trace_clear(int id, const char*) {
    cdrom_debug_clear_trace();
    send_ok(id);
}

void cmd_cd_overwrite(int id, const char*) {
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"overwrites\":0,\"first\":{\"prev_int\":0,\"new_int\":0,\"frame\":0},"
        "\"last\":{\"prev_int\":0,\"new_int\":0,\"frame\":0}}\n",
        id);
}

void cmd_cdrom_timing_dump(int id, const char* line) {
    const long tail = debug_clamp(json_get_int(line, "tail", 1024), 1, kCdromTimingSlots);
    const long lba_lo = json_get_int(line, "lba_lo", -1), lba_hi = json_get_int(line, "lba_hi", -1);
    const uint64_t total = cdrom_timing_total();
    ReplyText r;
    r.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", id, ull(total));
    bool first = true;
    CdromTimingRecord t;
    for (uint64_t s = total > uint64_t(tail) ? total - uint64_t(tail) : 0; s < total; ++s) {
        if (!cdrom_timing_record(s, &t)) continue;
        if ((lba_lo >= 0 && t.lba < lba_lo) || (lba_hi >= 0 && t.lba > lba_hi)) continue;
        r.newline();
        r.add("%s{\"seq\":%llu,\"lba\":%d,\"frame\":%u,\"due\":%llu,\"buffer\":%llu,\"irq_arm\":%llu,\"intc\":%llu,"
              "\"data\":%u,\"dma\":%u,\"pended\":%u,\"lost\":%u,\"irq_armed\":%u,\"intc_seen\":%u}",
              first ? "" : ",", ull(t.seq), t.lba, t.frame, ull(t.due), ull(t.buffer), ull(t.irq_arm), ull(t.intc),
              t.flags & 1u, (t.flags >> 1) & 1u, (t.flags >> 2) & 1u, (t.flags >> 3) & 1u, (t.flags >> 4) & 1u,
              (t.flags >> 5) & 1u);
        first = false;
    }
    r.newline();
    r.close("]}\n");
    r.send();
}

void cmd_cdrom_timing(int id, const char* line) {
    if (json_get_int(line, "reset", 0) == 1) cdrom_timing_reset();
    char stats[2048];
    cdrom_timing_stats_json(stats, sizeof stats);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,%s}\n", id, stats);
}

void cmd_cdrom_bursts(int id, const char* line) {
    const long count = debug_clamp(json_get_int(line, "count", 32), 1, kCdromBurstSlots);
    CdromBurst bursts[kCdromBurstSlots];
    const int n = cdrom_get_bursts(bursts, int(count));
    ReplyText r;
    r.add("{\"id\":%d,\"ok\":true,\"total\":%u,\"instant_max_per_frame\":%d,\"bursts\":[", id,
          unsigned(cdrom_get_burst_total()), cdrom_get_instant_rate());
    for (int i = 0; i < n; ++i) {
        const CdromBurst& b = bursts[i];
        r.newline();
        r.add("%s{\"start_frame\":%u,\"end_frame\":%u,\"frames\":%u,\"ms\":%llu,\"sectors\":%u,\"rate\":%u,"
              "\"divisor\":%u}",
              i ? "," : "", uint32_t(b.start_frame), uint32_t(b.last_frame),
              uint32_t(b.last_frame - b.start_frame + 1), ull(b.last_ms - b.start_ms), uint32_t(b.sectors),
              uint32_t(b.rate), uint32_t(b.speed));
    }
    r.newline();
    r.close("]}\n");
    r.send();
}

void cmd_cdrom_instant_rate(int id, const char* line) {
    const long n = json_get_int(line, "n", 0);
    if (n > 0) cdrom_set_instant_rate(int(n > 4096 ? 4096 : n));
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"instant_max_per_frame\":%d}\n", id, cdrom_get_instant_rate());
}

void cmd_disc_select(int id, const char* line) {
    const int count = cdrom_disc_roster_count();
    if (count <= 0) return send_error(id, "no multi-disc roster registered");
    const long n = json_get_int(line, "n", 0);
    const bool ok = n == 0 || psx_disc_tray_cycle(int(n), 3) == 0;
    ReplyText r;
    r.add("{\"id\":%d,\"ok\":%s,\"count\":%d,\"selected\":%d,\"discs\":[", id, ok ? "true" : "false", count,
          cdrom_disc_selected());
    for (int i = 1; i <= count && r.size() < 32768; ++i) {
        const char* path = cdrom_disc_roster_path(i);
        r.add("%s\"%s\"", i > 1 ? "," : "", debug_json_escape(path ? path : "", 2047).c_str());
    }
    r.add("],\"has_disc\":%s,\"sectors\":%u,\"tracks\":%d}", cdrom_has_disc() ? "true" : "false",
          unsigned(cdrom_mounted_sector_count()), cdrom_mounted_track_count());
    r.send();
}

void cmd_cd_reinsert(int id, const char*) {
    const bool ok = psx_disc_tray_cycle(0, 4) == 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":%s,\"has_disc\":%s}", id, ok ? "true" : "false",
                          cdrom_has_disc() ? "true" : "false");
}

void cmd_disc_tray_log(int id, const char*) {
    const PsxDiscTrayEvent* ring = nullptr;
    const uint64_t total = psx_disc_tray_log(&ring);
    ReplyText r;
    r.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"events\":[", id, ull(total));
    const uint64_t start = total > PSX_DISC_TRAY_LOG_SIZE ? total - PSX_DISC_TRAY_LOG_SIZE : 0;
    for (uint64_t s = start; s < total && ring; ++s) {
        const PsxDiscTrayEvent& e = ring[s % PSX_DISC_TRAY_LOG_SIZE];
        const char* origin = psx_disc_tray_origin_name(e.origin);
        const char* result = psx_disc_tray_result_name(e.result);
        r.add("%s{\"seq\":%llu,\"cycle\":%llu,\"origin\":\"%s\",\"requested\":%d,\"from\":%d,\"to\":%d,"
              "\"result\":\"%s\",\"rewind_dropped\":%d}",
              s == start ? "" : ",", ull(e.seq), ull(e.cycle), origin, e.requested, e.disc_before, e.disc_after,
              result, e.rewind_dropped);
    }
    r.close("]}");
    r.send();
}

void cmd_cd_read_log(int id, const char* line) {
    const uint64_t tail = uint64_t(uint32_t(json_get_int(line, "tail", 256)));
    const long lba_lo = json_get_int(line, "lba_lo", -1);
    const uint32_t lba_hi = uint32_t(json_get_int(line, "lba_hi", -1));
    const long max_entries = json_get_int(line, "max_entries", 65536);
    const uint32_t total = cd_dma_log_get_total();
    uint64_t n = total;
    if (n > tail) n = tail;
    if (n > CD_DMA_LOG_RING) n = CD_DMA_LOG_RING;
    ReplyText r;
    r.add("{\"id\":%d,\"ok\":true,\"total\":%u,\"count\":%d,\"entries\":[", id, total, int(n));
    long printed = 0;
    for (uint64_t i = total - n; i < total && printed < max_entries; ++i) {
        int32_t lba = -1;
        uint32_t dest = 0, size = 0;
        cd_dma_log_get_entry(uint32_t(i), &lba, &dest, &size);
        if (lba < 0) continue;
        if ((lba_lo >= 0 && lba < lba_lo) || uint32_t(lba) > lba_hi) continue;
        r.newline();
        if (!r.add("%s{\"lba\":%d,\"dest\":\"0x%08X\",\"size\":%u}", printed ? "," : "", lba, dest, size)) break;
        ++printed;
    }
    r.newline();
    r.close("]}\n");
    r.send();
}

void cmd_turbo_loads(int id, const char* line) {
    const long n = json_get_int(line, "n", -1);
    if (n == 0 || n == 1) host_turbo_loads_set(int(n));
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"enabled\":%d,\"load_active\":%d,\"game_started\":%d,\"turbo_frames\":%llu}\n", id,
        int(g_turbo_loads_enabled), cdrom_load_in_progress(), fntrace_is_game_started(),
        ull(g_turbo_loads_frames));
}

void cmd_load_transitions(int id, const char* line) {
    const long count = debug_clamp(json_get_int(line, "count", 128), 1, kLoadTransitionSlots);
    const uint64_t total = load_transition_total();
    ReplyText r;
    r.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"edges\":[", id, ull(total));
    bool first = true;
    LoadTransition t;
    for (uint64_t s = total > uint64_t(count) ? total - uint64_t(count) : 0; s < total; ++s) {
        if (!load_transition_get(s, &t)) continue;
        r.newline();
        r.add("%s{\"seq\":%llu,\"frame\":%u,\"host_ms\":%u,\"read\":%u,\"load\":%u,\"turbo\":%u,\"load_run\":%u}",
              first ? "" : ",", ull(s), t.frame, t.ticks, t.data_read, t.loading, t.turbo, t.reads);
        first = false;
    }
    r.newline();
    r.close("]}\n");
    r.send();
}

void cmd_warm_cd_route(int id, const char* line) {
    const long enable = json_get_int(line, "enable", -1);
    if (enable == 0 || enable == 1) cdrom_warm_route_set_enabled(int(enable));
    char stats[512];
    cdrom_warm_route_stats_json(stats, sizeof stats);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,%s}\n", id, stats);
}

void cmd_resident_status(int id, const char*) {
    static const uint32_t kSizes[] = {4u << 10, 16u << 10, 64u << 10, 256u << 10, 1u << 20, 4u << 20};
    for (uint32_t size : kSizes) {
        char* buffer = static_cast<char*>(std::malloc(size));
        if (!buffer) break;
        if (psx_resident_status_json(buffer, size)) {
            debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"packs\":%s}", id, buffer);
            std::free(buffer);
            return;
        }
        std::free(buffer);
    }
    send_error(id, "resident status too large");
}

void cmd_resident_events(int id, const char* line) {
    long lo = json_get_int(line, "frame_lo", 0);
    if (lo < 0) lo = 0;
    const long hi = json_get_int(line, "frame_hi", -1);
    const long count = json_get_int(line, "count", 4096);
    if (count <= 0) return send_error(id, "count must be positive");
    static const uint32_t kSizes[] = {64u << 10, 256u << 10, 1u << 20, 4u << 20, 16u << 20};
    for (uint32_t size : kSizes) {
        char* buffer = static_cast<char*>(std::malloc(size));
        if (!buffer) return send_error(id, "alloc failed");
        if (psx_resident_events_json(buffer, size, uint64_t(lo), hi < 0 ? UINT64_MAX : uint64_t(hi),
                                     uint32_t(count > 0x7FFFFFFF ? 0x7FFFFFFF : count))) {
            debug_server_send_fmt("{\"id\":%d,\"ok\":true,%s", id, buffer[0] == '{' ? buffer + 1 : buffer);
            std::free(buffer);
            return;
        }
        std::free(buffer);
    }
    send_error(id, "resident events too large");
}
