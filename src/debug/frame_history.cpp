// Frame history, fingerprints, the display ring, the recorded-frame access
// buffer, the capture mark, the dirty break with the cycle watch, and the
// debug server's sections of the freeze dump.
#include "debug/frame_history.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "debug/debug_server.h"
#include "core/debug_hooks.h"
#include "core/gpu_timeline.h"
#include "core/overlay_report.h"
#include "core/sio_freeze_diag.h"
#include "debug/debug_commands.h"
#include "debug/debug_env_arming.h"
#include "debug/debug_probe_state.h"
#include "debug/debug_server.h"
#include "devices/dma_trace.h"
#include "devices/sio.h"
#include "exec/abi/psx_abi.h"
#include "exec/abi/psx_video_telemetry.h"
#include "gpu/gpu_vram.h"
#include "render/gl/gl_backend.h"
#include "base/env_switches.h"
#include "core/frame_counter.h"

FrameRecord* g_frame_history = nullptr;
uint64_t g_frame_history_count = 0;
FrameWindow g_frame_windows[kFrameWindows];
FingerprintEntry g_fingerprints[kFingerprintSlots];
uint32_t g_fingerprint_index = 0;
uint64_t g_fingerprint_total = 0;
int g_fingerprint_reset_armed = 0;
DisplayRingEntry s_disp_ring[kDisplayRingSlots];
RecAccess* g_rec_buf = nullptr;
uint32_t g_rec_overflow = 0;
CaptureState g_capture;
extern "C" {
uint32_t g_capture_freeze_frame = 0;
}
DirtyBreak g_dirty_break;

namespace {

constexpr uint64_t kFpSeed = 0x14650FB0739D0383ull;
constexpr size_t kVramWords = 1024 * 512;

// The nine fingerprint accumulators; nothing updates them between resets.
struct Accumulators {
    uint64_t wr, pc, wc, ws, mmio, mc, sp, sc, qc;
};
Accumulators s_acc{kFpSeed, kFpSeed, 0, 0, kFpSeed, 0, kFpSeed, 0, 0};

uint16_t* s_disp_block = nullptr;
int s_disp_mode = -1;  // 0 off, 1 on, 2 only without the GL render thread

int display_ring_mode() {
    if (s_disp_mode < 0) {
        s_disp_mode = !base_env_is_set("PSX_DISPLAY_RING") ? 2 : base_env_on("PSX_DISPLAY_RING") ? 1 : 0;
    }
    return s_disp_mode;
}

int16_t cut16(int32_t v) { return int16_t(uint16_t(uint32_t(v))); }

void capture_display(uint64_t f) {
    if (!s_disp_block) {
        s_disp_block = static_cast<uint16_t*>(malloc(kDisplayRingSlots * kVramWords * sizeof(uint16_t)));
        if (!s_disp_block) return;  // tried again next frame
        for (uint32_t i = 0; i < kDisplayRingSlots; ++i) s_disp_ring[i].vram = s_disp_block + i * kVramWords;
    }
    DisplayRingEntry& e = s_disp_ring[f % kDisplayRingSlots];
    e.frame = uint32_t(f);
    e.valid = 0;
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    if (info.disabled || info.width == 0 || info.height == 0) return;
    gpu_timeline_note(8, 0, int32_t(uint32_t(info.display_x) | (uint32_t(info.display_y) << 16)));
    e.info = info;
    const uint16_t* cpu_vram = gpu_get_vram();
    if (info.depth24 || !gl_renderer_fbo_peek_deferred(0, 0, 1024, 512, e.vram)) {
        if (cpu_vram) memcpy(e.vram, cpu_vram, kVramWords * sizeof(uint16_t));
        else memset(e.vram, 0, kVramWords * sizeof(uint16_t));
    }
    e.valid = 1;
}

void fill_record(FrameRecord& r, uint64_t f, const CPUState* cpu) {
    r.frame = uint32_t(f);
    r.verify_pass = -1;
    r.diff_count = 0;
    memcpy(r.gpr, cpu->gpr, sizeof r.gpr);
    r.hi = cpu->hi;
    r.lo = cpu->lo;
    r.cop0_sr = cpu->cop0[12];
    r.cop0_cause = cpu->cop0[13];
    r.cop0_epc = cpu->cop0[14];
    r.i_stat = i_stat;
    r.i_mask = i_mask;
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    r.disp_x = cut16(info.display_x);
    r.disp_y = cut16(info.display_y);
    r.disp_w = cut16(info.width);
    r.disp_h = cut16(info.height);
    r.disp_disabled = info.disabled ? 1 : 0;
    r.pad_buttons = sio_get_pad_buttons();
    r.sio_stat = 0;
    r.sio_ctrl = 0;
    sio_get_freeze_diag(nullptr, nullptr, &r.sio_stat, &r.sio_ctrl, nullptr);
    r.dispatch_count = 0;
    r.total_dispatches = f;
    snprintf(r.last_func, sizeof r.last_func, "(no tracking)");
    for (int w = 0; w < kFrameWindows; ++w) {
        const FrameWindow& win = g_frame_windows[w];
        r.window_addr[w] = win.addr;
        if (win.active && win.addr != 0) {
            for (uint32_t i = 0; i < kFrameWindowBytes; ++i) r.window_bytes[w][i] = psx_read_byte(win.addr + i);
        } else {
            memset(r.window_bytes[w], 0, kFrameWindowBytes);
        }
    }
}

void cyc_watch_offer(uint32_t target) {
    CycWatchState& w = g_cyc_watch;
    if (!w.armed) return;
    const uint32_t pc = target & 0x1FFFFFFFu;
    const uint64_t now = psx_get_cycle_count();
    if (pc == w.last_target && now == w.last_cycle) return;
    w.last_target = pc;
    w.last_cycle = now;
    auto store_hit = [&](uint32_t hit_pc, uint64_t cycles) {
        if (w.hit_count >= w.max_hits) {
            w.armed = 0;
            return;
        }
        s_cyc_watch_ring[w.hit_count] = CycWatchHit{w.hit_count, hit_pc, cycles};
        if (++w.hit_count >= w.max_hits) w.armed = 0;
    };
    if (w.end_phys == 0) {
        if (pc == w.anchor_phys) store_hit(w.anchor_phys, now);
        return;
    }
    if (!w.inside) {
        if (pc == w.anchor_phys) {
            w.inside = 1;
            w.region_start = now;
        }
    } else if (pc == w.end_phys) {
        w.inside = 0;
        store_hit(w.end_phys, now - w.region_start);
    }
}

}  // namespace

void frame_history_init() {
    if (!g_frame_history)
        g_frame_history = static_cast<FrameRecord*>(calloc(kFrameHistorySlots, sizeof(FrameRecord)));
    if (!g_rec_buf) g_rec_buf = static_cast<RecAccess*>(calloc(kRecBufEntries, sizeof(RecAccess)));
    memset(g_frame_windows, 0, sizeof g_frame_windows);
}

const FrameRecord* frame_history_get(uint64_t f) {
    if (!g_frame_history || f >= g_frame_history_count) return nullptr;
    if (g_frame_history_count > kFrameHistorySlots && f < g_frame_history_count - kFrameHistorySlots) return nullptr;
    const FrameRecord& r = g_frame_history[f % kFrameHistorySlots];
    return r.frame == uint32_t(f) ? &r : nullptr;
}

void frame_fingerprint_reset() {
    s_acc = Accumulators{kFpSeed, kFpSeed, 0, 0, kFpSeed, 0, kFpSeed, 0, 0};
    g_fingerprint_index = 0;
    g_fingerprint_total = 0;
}

const char* rec_access_kind_name(uint8_t kind) {
    static const char* const kNames[] = {"ramw", "spw", "mmiow", "mmior", "ramr"};
    return kind <= 4 ? kNames[kind] : "?";
}

void frame_history_reset_for_test() {
    if (g_frame_history) memset(g_frame_history, 0, kFrameHistorySlots * sizeof(FrameRecord));
    g_frame_history_count = 0;
    memset(g_frame_windows, 0, sizeof g_frame_windows);
    frame_fingerprint_reset();
    g_fingerprint_reset_armed = 0;
    // Back to a ring that has not started: its copies are made again on the
    // next captured frame.
    for (DisplayRingEntry& e : s_disp_ring) e = DisplayRingEntry{};
    free(s_disp_block);
    s_disp_block = nullptr;
    g_capture = CaptureState{};
    g_capture_freeze_frame = 0;
    g_dirty_break = DirtyBreak{};
    g_rec_overflow = 0;
    g_debug_record_count = 0;
    g_debug_record_frame = -1;
    s_disp_mode = -1;
}

extern "C" {

void debug_server_record_frame(int) {
    if (debug_server_fmv_quiet() || !g_frame_history || !debug_cpu_ptr) {
        psx_frame_count_advance();
        g_frame_history_count = s_frame_count;
        return;
    }
    const uint64_t f = s_frame_count;
    fill_record(g_frame_history[f % kFrameHistorySlots], f, debug_cpu_ptr);
    const int mode = display_ring_mode();
    if ((mode == 1 || (mode == 2 && !gl_renderer_render_thread_active())) && !g_capture.frozen) capture_display(f);

    FingerprintEntry& e = g_fingerprints[g_fingerprint_index];
    e.wr = s_acc.wr;
    e.pc = s_acc.pc;
    e.wc = s_acc.wc;
    e.ws = s_acc.ws;
    e.mmio = s_acc.mmio;
    e.mc = s_acc.mc;
    e.sp = s_acc.sp;
    e.sc = s_acc.sc;
    e.qc = s_acc.qc;
    psx_frame_count_advance();
    g_frame_history_count = s_frame_count;
    e.frame = uint32_t(s_frame_count);
    e.cyc = psx_get_cycle_count();
    g_fingerprint_index = (g_fingerprint_index + 1) % kFingerprintSlots;
    ++g_fingerprint_total;
}

void frame_history_ram_read_watch(uint32_t address, uint32_t value) {
    const DebugReadWatch& w = g_debug_read_watch;
    if (address < w.lo || address >= w.hi) return;
    if (g_debug_record_frame < 0 || uint64_t(g_debug_record_frame) != s_frame_count || !g_rec_buf) return;
    if (g_debug_record_count >= kRecBufEntries) {
        ++g_rec_overflow;
        return;
    }
    g_rec_buf[g_debug_record_count++] = RecAccess{4, address, value, 0, 0, psx_get_cycle_count()};
}

void debug_server_capture_mark(int) {
    if (g_capture.frozen) return;
    g_capture.mark_frame = s_frame_count;
    ++g_capture.mark_count;
    snprintf(g_capture.wide_path, sizeof g_capture.wide_path, "capture_mark_%llu_wide.png",
             (unsigned long long)g_capture.mark_frame);
    g_capture.wide_ok = write_wide_png(g_capture.wide_path, nullptr, nullptr) == nullptr ? 1 : 0;
    g_capture.frozen = 1;
    gpu_gp0_ring_set_frozen(1);
    gl_renderer_render_thread_sync("capture_mark");
    present_image_ring_set_frozen(1);
    gpu_timeline_set_frozen(1);
}

int debug_server_dirty_break_maybe_pause(uint32_t target, CPUState* cpu) {
    if (!g_cyc_watch.armed && !g_dirty_break.active) return 0;
    cyc_watch_offer(target);
    DirtyBreak& b = g_dirty_break;
    if (!b.active || target < b.lo || target >= b.hi) return 0;
    b.active = 0;
    ++b.hits;
    b.target = target;
    b.ra = cpu ? cpu->gpr[31] : 0;
    b.a0 = cpu ? cpu->gpr[4] : 0;
    b.a1 = cpu ? cpu->gpr[5] : 0;
    b.a2 = cpu ? cpu->gpr[6] : 0;
    b.a3 = cpu ? cpu->gpr[7] : 0;
    b.sp = cpu ? cpu->gpr[29] : 0;
    b.frame = uint32_t(s_frame_count);
    return 1;
}

void debug_server_freeze_dump_frame_history_json(FILE* f, uint32_t limit) {
    if (!f) return;
    const uint64_t count = g_frame_history_count;
    if (!g_frame_history || limit == 0 || count == 0) {
        fputs("[]", f);
        return;
    }
    uint64_t first = count > kFrameHistorySlots ? count - kFrameHistorySlots : 0;
    if (count > limit && count - limit > first) first = count - limit;
    fputc('[', f);
    const char* sep = "";
    for (uint64_t n = first; n < count; ++n) {
        const FrameRecord* r = frame_history_get(n);
        if (!r) continue;
        fprintf(f,
                "%s{\"frame\":%u,\"verify\":%d,\"sr\":\"0x%08X\",\"cause\":\"0x%08X\",\"epc\":\"0x%08X\","
                "\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\",\"pad\":\"0x%04X\",\"sio_stat\":\"0x%04X\","
                "\"sio_ctrl\":\"0x%04X\",\"dispatch_count\":%u,\"total_dispatches\":%llu,"
                "\"disp\":{\"x\":%u,\"y\":%u,\"w\":%u,\"h\":%u,\"off\":%u},\"last_func\":\"%s\"}",
                sep, r->frame, r->verify_pass, r->cop0_sr, r->cop0_cause, r->cop0_epc, r->i_stat, r->i_mask,
                r->pad_buttons, r->sio_stat, r->sio_ctrl, r->dispatch_count, (unsigned long long)r->total_dispatches,
                unsigned(uint16_t(r->disp_x)), unsigned(uint16_t(r->disp_y)), unsigned(uint16_t(r->disp_w)),
                unsigned(uint16_t(r->disp_h)), unsigned(r->disp_disabled), r->last_func);
        sep = ",";
    }
    fputc(']', f);
}

void debug_server_freeze_dump_dirty_block_json(FILE* f, uint32_t limit) {
    if (!f) return;
    fputc('[', f);
    const DirtyRamBlockLog& b = g_dirty_ram_block_log;
    if (limit > 0 && g_dirty_ram_block_log_seq > 0 && b.seq == g_dirty_ram_block_log_seq - 1) {
        fprintf(f,
                "{\"seq\":%llu,\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\","
                "\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"t0\":\"0x%08X\",\"t1\":\"0x%08X\",\"sp\":\"0x%08X\","
                "\"frame\":%u}",
                (unsigned long long)b.seq, b.target, b.ra, b.a0, b.a1, b.a2, b.a3, b.t0, b.t1, b.sp, b.frame);
    }
    fputc(']', f);
}

// Rings this program does not keep: always empty.
void debug_server_freeze_dump_wtrace_all_json(FILE* f, uint32_t) { if (f) fputs("[]", f); }
void debug_server_freeze_dump_wtrace_json(FILE* f, uint32_t) { if (f) fputs("[]", f); }
void debug_server_freeze_dump_sio_pc_json(FILE* f, uint32_t) { if (f) fputs("[]", f); }
void debug_server_freeze_dump_thread_trace_json(FILE* f, uint32_t) { if (f) fputs("[]", f); }
void debug_server_freeze_dump_restore_trace_json(FILE* f, uint32_t) { if (f) fputs("[]", f); }
void debug_server_freeze_dump_fn_entry_json(FILE* f, uint32_t) { if (f) fputs("[]", f); }

void debug_server_freeze_dump_dma_trace_json(FILE* f, uint32_t limit) {
    if (!f) return;
    const DmaTraceEntry* ring = nullptr;
    const uint64_t total = dma_debug_get_trace(&ring);
    const uint64_t oldest = total > DMA_TRACE_RING ? total - DMA_TRACE_RING : 0;
    fprintf(f, "{\"total\":%llu,\"oldest\":%llu,\"entries\":[", (unsigned long long)total,
            (unsigned long long)oldest);
    const uint64_t want = limit < DMA_TRACE_RING ? limit : DMA_TRACE_RING;
    uint64_t first = total > want ? total - want : 0;
    if (first < oldest) first = oldest;
    uint32_t emitted = 0;
    for (uint64_t n = first; ring && n < total; ++n) {
        const DmaTraceEntry& e = ring[n % DMA_TRACE_RING];
        if (e.seq != n) continue;
        const char* kind = e.kind == 'W' ? "write" : e.kind == 'S' ? "start" : e.kind == 'C' ? "complete" : "unknown";
        fprintf(f,
                "%s{\"seq\":%llu,\"frame\":%u,\"kind\":\"%s\",\"ch\":%u,\"words\":%u,\"addr\":\"0x%08X\","
                "\"val\":\"0x%08X\",\"mask\":\"0x%08X\",\"madr\":\"0x%08X\",\"bcr\":\"0x%08X\",\"chcr\":\"0x%08X\","
                "\"dpcr\":\"0x%08X\",\"dicr_before\":\"0x%08X\",\"dicr_after\":\"0x%08X\","
                "\"i_stat_before\":\"0x%08X\",\"i_stat_after\":\"0x%08X\",\"func\":\"0x%08X\",\"pc\":\"0x%08X\"}",
                emitted ? "," : "", (unsigned long long)e.seq, e.frame, kind, e.ch, e.words, e.address, e.value,
                e.mask, e.madr, e.bcr, e.chcr, e.dpcr, e.dicr_before, e.dicr_after, e.i_stat_before,
                e.i_stat_after, e.func, e.pc);
        ++emitted;
    }
    fprintf(f, "],\"emitted\":%u}", emitted);
}

void debug_server_dump_watched_writes(FILE* f, const uint32_t* addresses, uint32_t count) {
    if (!f || !addresses || count > 32) return;
    fprintf(f, "{\"kind\":\"coverage\",\"total_writes\":%llu,\"retained_writes\":%u}\n", 0ull, 0u);
    const long long frame = (long long)g_debug_record_frame;
    if (frame < 0) return;
    fprintf(f, "{\"kind\":\"recorded_frame_coverage\",\"frame\":%lld,\"count\":%u,\"overflow\":%u}\n", frame,
            g_debug_record_count, g_rec_overflow);
    for (uint32_t i = 0; g_rec_buf && i < g_debug_record_count && i < kRecBufEntries; ++i) {
        const RecAccess& a = g_rec_buf[i];
        const char* kind = nullptr;
        if (a.kind == 2) {
            if (a.addr == 0x1F801040u)
                fprintf(f,
                        "{\"kind\":\"recorded_sio_write\",\"i\":%u,\"frame\":%lld,\"cycle\":%llu,\"new\":%u,"
                        "\"pc\":%u,\"ra\":%u}\n",
                        i, frame, (unsigned long long)a.cycle, a.value, a.pc, a.ra);
            kind = "recorded_mmio_write";
        } else if (a.kind == 3) {
            kind = "recorded_mmio_read";
        } else if (count > 0 && (a.kind == 0 || a.kind == 4)) {
            for (uint32_t k = 0; k < count && !kind; ++k)
                if (addresses[k] == a.addr) kind = a.kind == 0 ? "recorded_write" : "recorded_read";
        }
        if (!kind) continue;
        fprintf(f,
                "{\"kind\":\"%s\",\"i\":%u,\"frame\":%lld,\"cycle\":%llu,\"addr\":%u,\"new\":%u,\"pc\":%u,"
                "\"ra\":%u}\n",
                kind, i, frame, (unsigned long long)a.cycle, a.addr, a.value, a.pc, a.ra);
    }
}

}  // extern "C"
