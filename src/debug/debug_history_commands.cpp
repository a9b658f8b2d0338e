// Frame-history family: the frame counter, history records and their RAM
// windows, fingerprints, the recorded-frame access buffer, capture marks,
// the dirty break and the liveness line.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "core/debug_hooks.h"
#include "core/exceptions.h"
#include "core/exec_services.h"
#include "core/gpu_timeline.h"
#include "core/dirty_ram.h"
#include "devices/sio_diag.h"
#include "debug/debug_commands.h"
#include "debug/debug_env_arming.h"
#include "debug/debug_server.h"
#include "debug/frame_history.h"
#include "exec/abi/psx_abi.h"
#include "exec/abi/psx_video_telemetry.h"
#include "exec/precise_slice.h"
#include "render/gl/gl_backend.h"

namespace {

using ull = unsigned long long;

// The record of frame f, or the error that explains why there is none.
const FrameRecord* record_or_error(uint64_t f, const char** error) {
    const uint64_t count = g_frame_history_count;
    const uint64_t oldest = count > kFrameHistorySlots ? count - kFrameHistorySlots : 0;
    if (!g_frame_history || f >= count || f < oldest) {
        *error = "frame not in buffer";
        return nullptr;
    }
    const FrameRecord* r = frame_history_get(f);
    if (!r) *error = "frame record mismatch";
    return r;
}

// start/end of a range request; false after answering the error.
bool range_fields(int id, const char* line, long* start, long* end) {
    *start = json_get_int(line, "start", -1);
    *end = json_get_int(line, "end", -1);
    if (*start < 0 || *end < 0) {
        send_error(id, "missing start/end");
        return false;
    }
    if (*end - *start >= 200) {
        send_error(id, "max 200 frames per request");
        return false;
    }
    return true;
}

}  // namespace

void cmd_frame(int id, const char*) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":%llu}", id, (ull)s_frame_count);
}

void cmd_history(int id, const char*) {
    const uint64_t count = g_frame_history_count;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"count\":%llu,\"oldest\":%llu,\"newest\":%llu}", id, (ull)count,
                          (ull)(count > kFrameHistorySlots ? count - kFrameHistorySlots : 0),
                          (ull)(count ? count - 1 : 0));
}

void cmd_get_frame(int id, const char* line) {
    const long f = json_get_int(line, "frame", -1);
    if (f < 0) return send_error(id, "missing frame");
    const char* error = nullptr;
    const FrameRecord* r = record_or_error(uint64_t(f), &error);
    if (!r) return send_error(id, error);
    char text[2048];
    DebugTextBlock b{text, sizeof text};
    b.add("{\"id\":%d,\"ok\":true,\"frame\":%u,\"verify_pass\":%d,\"diff_count\":%d,\"cop0_sr\":\"0x%08X\","
          "\"cop0_cause\":\"0x%08X\",\"cop0_epc\":\"0x%08X\",\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\","
          "\"display\":{\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d,\"disabled\":%d},\"pad_buttons\":\"0x%04X\","
          "\"sio_stat\":\"0x%04X\",\"sio_ctrl\":\"0x%04X\",\"dispatch_count\":%u,\"total_dispatches\":%llu,"
          "\"last_func\":\"%s\",\"gpr\":[",
          id, r->frame, r->verify_pass, r->diff_count, r->cop0_sr, r->cop0_cause, r->cop0_epc, r->i_stat, r->i_mask,
          r->disp_x, r->disp_y, r->disp_w, r->disp_h, r->disp_disabled, r->pad_buttons, r->sio_stat, r->sio_ctrl,
          r->dispatch_count, (ull)r->total_dispatches, r->last_func);
    for (int i = 0; i < 32; ++i) b.add("%s\"0x%08X\"", i ? "," : "", r->gpr[i]);
    b.add("]}");
    debug_server_send_line(text);
}

void cmd_frame_range(int id, const char* line) {
    long start = 0, end = 0;
    if (!range_fields(id, line, &start, &end)) return;
    char text[200 * 96 + 128];
    DebugTextBlock b{text, sizeof text};
    b.add("{\"id\":%d,\"ok\":true,\"frames\":[", id);
    for (long f = start; f <= end; ++f) {
        const char* sep = f > start ? "," : "";
        if (const FrameRecord* r = frame_history_get(uint64_t(f)))
            b.add("%s{\"frame\":%u,\"verify\":%d,\"sr\":\"0x%08X\",\"i_stat\":\"0x%08X\",\"pad\":\"0x%04X\"}", sep,
                  r->frame, r->verify_pass, r->cop0_sr, r->i_stat, r->pad_buttons);
        else
            b.add("%s{\"frame\":%d,\"available\":false}", sep, int(f));
    }
    b.add("]}");
    debug_server_send_line(text);
}

void cmd_frame_timeseries(int id, const char* line) {
    long start = 0, end = 0;
    if (!range_fields(id, line, &start, &end)) return;
    char text[200 * 128 + 128];
    DebugTextBlock b{text, sizeof text};
    b.add("{\"id\":%d,\"ok\":true,\"ts\":[", id);
    for (long f = start; f <= end; ++f) {
        const char* sep = f > start ? "," : "";
        if (const FrameRecord* r = frame_history_get(uint64_t(f)))
            b.add("%s{\"f\":%u,\"v\":%d,\"sr\":\"0x%08X\",\"ist\":\"0x%08X\",\"imk\":\"0x%08X\",\"pad\":\"0x%04X\","
                  "\"dc\":%u}",
                  sep, r->frame, r->verify_pass, r->cop0_sr, r->i_stat, r->i_mask, r->pad_buttons, r->dispatch_count);
        else
            b.add("%snull", sep);
    }
    b.add("]}");
    debug_server_send_line(text);
}

void cmd_first_failure(int id, const char*) {
    const uint64_t count = g_frame_history_count;
    for (uint64_t f = count > kFrameHistorySlots ? count - kFrameHistorySlots : 0; f < count; ++f) {
        const FrameRecord* r = frame_history_get(f);
        if (r && r->verify_pass == 0)
            return debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":%u,\"diff_count\":%d}", id, r->frame,
                                         r->diff_count);
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":-1,\"message\":\"no failures found\"}", id);
}

void cmd_read_frame_ram(int id, const char* line) {
    const long f = json_get_int(line, "frame", -1);
    if (f < 0) return send_error(id, "missing frame");
    if (!g_frame_history) return send_error(id, "ring buffer not allocated");
    uint32_t addr = 0;
    if (!debug_hex_field(line, "addr", &addr)) return send_error(id, "missing addr");
    const long len = debug_clamp(json_get_int(line, "len", 1), 1, long(kFrameWindowBytes));
    const char* error = nullptr;
    const FrameRecord* r = record_or_error(uint64_t(f), &error);
    if (!r) return send_error(id, error);
    for (int w = 0; w < kFrameWindows; ++w) {
        const uint64_t a = r->window_addr[w];
        // In 64 bits: a window near the top of the address space never wraps.
        if (a == 0 || a > addr || uint64_t(addr) + uint64_t(len) > a + kFrameWindowBytes) continue;
        char hex[2 * kFrameWindowBytes + 1];
        for (long i = 0; i < len; ++i) snprintf(hex + 2 * i, 3, "%02x", r->window_bytes[w][addr - a + uint64_t(i)]);
        hex[2 * len] = 0;
        return debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":%d,\"addr\":\"0x%08X\",\"len\":%d,\"hex\":\"%s\"}",
                                     id, int(f), addr, int(len), hex);
    }
    send_error(id, "address not in any snapshot region for this frame");
}

void cmd_set_snapshot(int id, const char* line) {
    const long slot = json_get_int(line, "slot", -1);
    if (slot < 0 || slot >= kFrameWindows) return send_error(id, "invalid slot (0-3)");
    uint32_t addr = 0;
    if (!debug_hex_field(line, "addr", &addr)) return send_error(id, "missing addr");
    g_frame_windows[slot] = FrameWindow{addr, addr != 0 ? 1 : 0};
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"slot\":%d,\"addr\":\"0x%08X\"}", id, int(slot), addr);
}

void cmd_get_snapshots(int id, const char*) {
    const FrameWindow* w = g_frame_windows;
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"snapshots\":[{\"slot\":0,\"addr\":\"0x%08X\",\"active\":%d},{\"slot\":1,\"addr\":"
        "\"0x%08X\",\"active\":%d},{\"slot\":2,\"addr\":\"0x%08X\",\"active\":%d},{\"slot\":3,\"addr\":\"0x%08X\","
        "\"active\":%d}]}",
        id, w[0].addr, w[0].active, w[1].addr, w[1].active, w[2].addr, w[2].active, w[3].addr, w[3].active);
}

void cmd_frame_fingerprint(int id, const char* line) {
    if (json_get_int(line, "reset_on_load", 0) != 0) {
        g_fingerprint_reset_armed = 1;
        return debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":1}", id);
    }
    const long count = debug_clamp(json_get_int(line, "count", 1024), 1, long(kFingerprintSlots));
    const long lo = json_get_int(line, "frame_lo", -1);
    const long hi = json_get_int(line, "frame_hi", -1);
    const size_t cap = size_t(count) * 320 + 512;
    char* text = static_cast<char*>(malloc(cap));
    if (!text) return send_error(id, "oom");
    const uint64_t total = g_fingerprint_total;
    const uint32_t available = total < kFingerprintSlots ? uint32_t(total) : kFingerprintSlots;
    const uint32_t first = total < kFingerprintSlots ? 0 : g_fingerprint_index;
    DebugTextBlock b{text, cap};
    b.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%u,\"entries\":[", id, (ull)total, available);
    long listed = 0;
    for (uint32_t k = 0; k < available && listed < count; ++k) {
        const FingerprintEntry& e = g_fingerprints[(first + k) % kFingerprintSlots];
        if ((lo >= 0 && e.frame < uint64_t(lo)) || (hi >= 0 && e.frame > uint64_t(hi))) continue;
        b.add("%s{\"frame\":%u,\"wr\":\"0x%016llx\",\"pc\":\"0x%016llx\",\"wc\":%llu,\"ws\":\"0x%016llx\","
              "\"mmio\":\"0x%016llx\",\"mc\":%llu,\"sp\":\"0x%016llx\",\"sc\":%llu,\"qc\":%llu,\"cyc\":%llu}",
              listed ? "," : "", e.frame, (ull)e.wr, (ull)e.pc, (ull)e.wc, (ull)e.ws, (ull)e.mmio, (ull)e.mc,
              (ull)e.sp, (ull)e.sc, (ull)e.qc, (ull)e.cyc);
        ++listed;
    }
    b.add("]}\n");
    debug_server_send_line(text);
    free(text);
}

void cmd_record_frame(int id, const char* line) {
    const long f = json_get_int(line, "frame", -1);
    g_debug_record_frame = f < 0 ? -1 : int64_t(f);
    g_debug_record_count = 0;
    g_rec_overflow = 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed_frame\":%lld,\"cur_frame\":%llu}", id,
                          (long long)g_debug_record_frame, (ull)s_frame_count);
}

void cmd_record_frame_dump(int id, const char* line) {
    long offset = json_get_int(line, "offset", 0);
    if (offset < 0) offset = 0;
    const long count = debug_clamp(json_get_int(line, "count", 1500), 1, 4000);
    const long kind = json_get_int(line, "kind", -1);
    const size_t cap = size_t(count) * 160 + 512;
    char* text = static_cast<char*>(malloc(cap));
    if (!text) return send_error(id, "oom");
    DebugTextBlock b{text, cap};
    b.add("{\"id\":%d,\"ok\":true,\"frame\":%lld,\"total\":%u,\"overflow\":%u,\"offset\":%d,\"entries\":[", id,
          (long long)g_debug_record_frame, g_debug_record_count, g_rec_overflow, int(offset));
    long listed = 0;
    for (uint32_t i = uint32_t(offset); g_rec_buf && i < g_debug_record_count && listed < count; ++i) {
        const RecAccess& a = g_rec_buf[i];
        if (kind >= 0 && a.kind != kind) continue;
        b.add("%s{\"i\":%d,\"kind\":\"%s\",\"addr\":\"0x%08X\",\"val\":\"0x%08X\",\"pc\":\"0x%08X\",\"ra\":\"0x%08X\","
              "\"cyc\":%llu}",
              listed ? "," : "", int(i), rec_access_kind_name(a.kind), a.addr, a.value, a.pc, a.ra, (ull)a.cycle);
        ++listed;
    }
    b.add("]}\n");
    debug_server_send_line(text);
    free(text);
}

void cmd_record_reads_dump(int id, const char* line) {
    long offset = json_get_int(line, "offset", 0);
    if (offset < 0) offset = 0;
    const long count = debug_clamp(json_get_int(line, "count", 1500), 1, 4000);
    const size_t cap = size_t(count) * 112 + 512;
    char* text = static_cast<char*>(malloc(cap));
    if (!text) return send_error(id, "oom");
    DebugTextBlock b{text, cap};
    b.add("{\"id\":%d,\"ok\":true,\"frame\":%lld,\"total\":%u,\"offset\":%d,\"entries\":[", id,
          (long long)g_debug_record_frame, g_debug_record_count, int(offset));
    long seen = 0, listed = 0;
    for (uint32_t i = 0; g_rec_buf && i < g_debug_record_count && listed < count; ++i) {
        const RecAccess& a = g_rec_buf[i];
        if (a.kind != 3 || seen++ < offset) continue;
        b.add("%s{\"i\":%d,\"addr\":\"0x%08X\",\"val\":\"0x%08X\",\"pc\":\"0x%08X\"}", listed ? "," : "", int(i),
              a.addr, a.value, a.pc);
        ++listed;
    }
    b.add("]}\n");
    debug_server_send_line(text);
    free(text);
}

void cmd_capture_mark(int id, const char* line) {
    char op[16] = "status";
    json_get_str(line, "op", op, sizeof op);
    if (strcmp(op, "mark") == 0) {
        debug_server_capture_mark(0);
    } else if (strcmp(op, "release") == 0) {
        g_capture.frozen = 0;
        gpu_gp0_ring_set_frozen(0);
        present_image_ring_set_frozen(0);
        gpu_timeline_set_frozen(0);
    } else if (strcmp(op, "status") != 0) {
        return send_error(id, "op must be status|mark|release");
    }
    uint32_t gp0_lo = 0, gp0_hi = 0;
    gpu_gp0_ring_frame_span(&gp0_lo, &gp0_hi);
    gl_renderer_render_thread_sync("display_ring");
    uint32_t disp_lo = 0, disp_hi = 0;
    bool any = false;
    for (const DisplayRingEntry& e : s_disp_ring) {
        if (!e.valid) continue;
        if (!any || e.frame < disp_lo) disp_lo = e.frame;
        if (!any || e.frame > disp_hi) disp_hi = e.frame;
        any = true;
    }
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"frozen\":%d,\"mark_frame\":%llu,\"count\":%llu,\"wide_path\":\"%s\",\"wide_ok\":%d,"
        "\"display_ring\":[%u,%u],\"gp0_ring\":[%u,%u],\"frame\":%llu}",
        id, g_capture.frozen, (ull)g_capture.mark_frame, (ull)g_capture.mark_count, g_capture.wide_path,
        g_capture.wide_ok, disp_lo, disp_hi, gp0_lo, gp0_hi, (ull)s_frame_count);
}

void cmd_capture_freeze(int id, const char* line) {
    const long f = json_get_int(line, "frame", -1);
    if (f >= 0) g_capture_freeze_frame = uint32_t(f);
    const uint32_t cur = uint32_t(s_frame_count);
    const int frozen = g_capture_freeze_frame != 0 && g_capture_freeze_frame <= cur ? 1 : 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"freeze_frame\":%u,\"cur_frame\":%u,\"frozen\":%d}", id,
                          g_capture_freeze_frame, cur, frozen);
}

void cmd_dirty_break_range(int id, const char* line) {
    uint32_t lo = 0, hi = 0;
    if (!debug_hex_field(line, "lo", &lo)) return send_error(id, "missing lo");
    if (!debug_hex_field(line, "hi", &hi)) return send_error(id, "missing hi");
    if (lo >= hi) return send_error(id, "invalid range");
    const uint64_t hits = g_dirty_break.hits;
    g_dirty_break = DirtyBreak{1, lo, hi, hits, 0, 0, 0, 0, 0, 0, 0, 0};
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"active\":true,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}", id, lo, hi);
}

void cmd_dirty_break_clear(int id, const char*) {
    g_dirty_break.active = 0;
    send_ok(id);
}

void cmd_dirty_break_state(int id, const char*) {
    const DirtyBreak& b = g_dirty_break;
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"active\":%s,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\",\"hits\":%llu,\"target\":\"0x%08X\","
        "\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"sp\":\"0x%08X\","
        "\"frame\":%u,\"paused\":%s}",
        id, b.active ? "true" : "false", b.lo, b.hi, (ull)b.hits, b.target, b.ra, b.a0, b.a1, b.a2, b.a3, b.sp,
        b.frame, "false");
}

void cmd_freeze_check(int id, const char* line) {
    const long window = debug_clamp(json_get_int(line, "window", 256), 1, 65536);
    uint64_t total_checks = 0, since_vblank = 0, cooldown = 0, delivered = 0, gated = 0;
    int in_exception = 0;
    psx_get_freeze_diag(&total_checks, &since_vblank, &in_exception, &cooldown, &delivered, &gated);
    int sio_pending = 0, sio_countdown = 0, card_active = 0;
    uint16_t sio_stat = 0, sio_ctrl = 0;
    sio_get_freeze_diag(&sio_pending, &sio_countdown, &sio_stat, &sio_ctrl, &card_active);
    const uint32_t sr = debug_cpu_ptr ? debug_cpu_ptr->cop0[12] : 0;
    char text[8192];
    snprintf(
        text, sizeof text,
        "{\"id\":%d,\"ok\":true,\"current_func\":\"0x%08X\",\"last_store_pc\":\"0x%08X\",\"total_checks\":%llu,"
        "\"dispatch_count\":%u,\"in_exception\":%d,\"post_exception_cooldown\":%d,\"exception_entries\":%llu,"
        "\"exception_reentry_blocks\":%llu,\"sio_irq_pending\":%d,\"sio_irq_countdown\":%d,\"sio_stat\":\"0x%04X\","
        "\"sio_ctrl\":\"0x%04X\",\"sio_card_active\":%d,\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\","
        "\"async_rfe_resume_pc\":\"0x%08X\",\"dirty_safe_resume_pc\":\"0x%08X\",\"async_rfe_set\":%llu,"
        "\"async_rfe_fire\":%llu,\"reach_dirty\":%llu,\"reach_traps\":%llu,\"reach_async\":\"0x%08X\","
        "\"dirty_ram_blocks\":%llu,\"dirty_ram_insns\":%llu,\"dirty_ram_aborts\":%llu,\"dirty_ram_guard_yields\":%llu,"
        "\"slice_fired\":%llu,\"slice_irq_taken\":%llu,\"slice_block\":\"0x%08X\",\"slice_first_pc\":\"0x%08X\","
        "\"slice_first_insn\":\"0x%08X\",\"slice_committed\":\"0x%08X\",\"slice_istat\":\"0x%08X\","
        "\"slice_imask\":\"0x%08X\",\"slice_sr\":\"0x%08X\",\"slice_entry_deliverable\":%u,\"fn_entry_total\":%llu,"
        "\"sio_irq_total\":%u,\"sio_byte_seq\":%u,\"mc_max_state\":%d,\"mc_aborts\":%d,\"mc_read_done\":%d,"
        "\"tx_writes\":%d,\"psx_cycle_count\":%llu,\"frame_count\":%llu,\"paused\":%d,\"step_count\":%d,"
        "\"run_to\":%u,\"client_connected\":%d,\"window\":%d,\"recent_func_min\":\"0x%08X\","
        "\"recent_func_max\":\"0x%08X\",\"recent_total\":%u,\"pczero_count\":%llu,\"pczero_addr\":\"0x%08X\","
        "\"pczero_ra\":\"0x%08X\",\"pczero_in_exc\":%u,\"pczero_async_rfe\":\"0x%08X\","
        "\"pczero_dirty_safe\":\"0x%08X\",\"nestgate_depth\":%llu,\"nestgate_rfepend\":%llu,"
        "\"nestgate_escreason\":%llu,\"nestgate_iec\":%llu,\"hist\":[",
        id, g_debug_current_func_addr, g_debug_last_store_pc, (ull)total_checks, uint32_t(since_vblank),
        in_exception, int(cooldown > 0x7FFFFFFF ? 0x7FFFFFFF : cooldown), (ull)delivered, (ull)gated, sio_pending,
        sio_countdown, sio_stat, sio_ctrl, card_active ? 1 : 0, i_stat, i_mask, g_async_rfe_resume_pc,
        g_dirty_safe_resume_pc, (ull)g_async_rfe_set_count, (ull)g_async_rfe_fire_count, (ull)g_sentinel_reach_dirty,
        (ull)g_sentinel_reach_traps, g_sentinel_reach_async, (ull)g_dirty_ram_blocks_run, (ull)g_dirty_ram_insns_run,
        (ull)g_dirty_ram_aborts, (ull)g_dirty_ram_guard_yields, (ull)g_slice_fired, (ull)g_slice_irq_taken,
        g_slice_last_block, g_slice_last_first_pc, g_slice_last_first_insn, g_slice_last_committed,
        g_slice_last_istat, g_slice_last_imask, g_slice_last_sr, g_slice_entry_deliverable, 0ull, sio_get_irq_ring(nullptr, nullptr),
        sio_get_trace(nullptr, nullptr), int(sio_get_mc_max_state()), int(sio_get_mc_abort_count()),
        int(sio_get_mc_read_done()), int(sio_get_tx_writes()), (ull)psx_cycle_count, (ull)s_frame_count, 0, 0,
        0u, 0, int(window), 0u, 0u, 0u, (ull)g_pczero_count, g_pczero_addr, g_pczero_ra, g_pczero_in_exc,
        g_pczero_async_rfe, g_pczero_dirty_safe, (ull)psx_exception_nest_depth(), (ull)g_rfe_escape_pending,
        (ull)g_exc_escape_reason, (ull)(sr & 1u));
    const size_t n = strlen(text);
    snprintf(text + n, sizeof text - n, "]}");
    debug_server_send_line(text);
}
