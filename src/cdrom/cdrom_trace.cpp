// The drive's diagnostic rings: the event trace, the command and sector
// histories, per-sector timing records and their statistics, the live-state
// snapshot and the netplay bisect lines. None of it changes what the drive
// does; every ring is a fixed array written in place.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cdrom/cdrom_state.h"
#include "cdrom/disc_access.h"
#include "core/debug_hooks.h"
#include "core/frame_counter.h"
#include "core/interrupts.h"
#include "core/netplay_hooks.h"
#include "base/env_switches.h"

namespace cdrom {

namespace {

CdromTraceRecord s_trace[kCdromTraceSlots];
uint64_t s_trace_total = 0;
CdromCommandRecord s_commands[kCdromHistorySlots];
uint64_t s_command_total = 0;
CdromSectorRecord s_sectors[kCdromHistorySlots];
uint64_t s_sector_total = 0;
CdromPlayProbe s_probe{};

CdromTimingRecord s_timing[kCdromTimingSlots];
uint64_t s_timing_total = 0;
uint64_t s_window_start = 0;
uint64_t s_window_start_cycle = 0;
uint64_t s_window_stream_starts = 0;

int32_t until(uint64_t at, uint64_t t) {
    if (at <= t) return 0;
    const uint64_t d = at - t;
    return d > uint64_t{kMaxDelay} ? kMaxDelay : static_cast<int32_t>(d);
}

bool data_available() { return g_cd.data_fifo_size > 0 && g_cd.data_fifo_pos < g_cd.data_fifo_size; }

CdromTimingRecord* timing_slot(uint64_t seq) {
    if (seq == kNoRecord || seq >= s_timing_total || s_timing_total - seq > kCdromTimingSlots) return nullptr;
    CdromTimingRecord& r = s_timing[seq % kCdromTimingSlots];
    return r.seq == seq ? &r : nullptr;
}

void hex_list(char* out, size_t size, const uint8_t* bytes, int count) {
    if (count <= 0) {
        std::snprintf(out, size, "-");
        return;
    }
    size_t at = 0;
    for (int i = 0; i < count && at + 4 < size; i++)
        at += static_cast<size_t>(std::snprintf(out + at, size - at, i ? ",%02x" : "%02x", bytes[i]));
}

}  // namespace

uint64_t s_timing_irq_seq = kNoRecord;
uint64_t s_timing_owed_seq = kNoRecord;

void trace_cdrom(char kind, int32_t address, int32_t value, uint8_t width) {
    CdromTraceRecord& r = s_trace[s_trace_total & (kCdromTraceSlots - 1)];
    const uint64_t t = now();
    r.seq = s_trace_total++;
    r.cycle = t;
    r.guest_ra = debug_guest_ra();
    r.address = address;
    r.value = value;
    r.func = g_debug_current_func_addr;
    r.store_pc = g_debug_last_store_pc;
    r.frame = static_cast<uint32_t>(s_frame_count);
    r.i_stat = i_stat;
    r.kind = static_cast<uint8_t>(kind);
    r.width = width;
    r.index = g_cd.index;
    r.status = g_cd.status;
    r.irq_enable = g_cd.irq_enable;
    r.irq_flags = g_cd.irq_flags;
    r.param_count = static_cast<uint8_t>(g_cd.param_count);
    r.response_pos = static_cast<uint8_t>(g_cd.response_pos);
    r.response_len = static_cast<uint8_t>(g_cd.response_len);
    r.data_available = data_available() ? 1 : 0;
    r.request = g_cd.request;
    r.mode = g_cd.mode;
    r.pending_cmd = g_cd.pending_cmd;
    r.pending_active = static_cast<uint8_t>(g_cd.pending_active);
    r.reading = static_cast<uint8_t>(g_cd.reading);
    r.read_command = g_cd.read_command;
    r.fifo_pos = g_cd.data_fifo_pos;
    r.fifo_size = g_cd.data_fifo_size;
    r.until_pending = g_cd.pending_active ? until(g_cd.pending_at, t) : 0;
    r.read_countdown = g_cd.read_countdown;
}

void trace_access(uint32_t address, uint8_t value, int write) {
    trace_cdrom(write ? 'W' : 'R', static_cast<int32_t>(address), value, 1);
}

void trace_irq(uint8_t type, int masked) {
    if (masked)
        trace_cdrom('f', 0, g_cd.irq_flags, 1);
    else
        trace_cdrom('I', 0, type, 1);
}

void trace_command(uint8_t cmd, const uint8_t* params, int count, char kind) {
    trace_cdrom(kind, 0, cmd, 1);
    CdromCommandRecord& r = s_commands[s_command_total % kCdromHistorySlots];
    const uint64_t t = now();
    std::memset(&r, 0, sizeof r);
    r.seq = s_command_total++;
    r.cycle = t;
    r.frame = static_cast<uint32_t>(s_frame_count);
    r.func = g_debug_current_func_addr;
    r.store_pc = g_debug_last_store_pc;
    r.i_stat = i_stat;
    r.kind = static_cast<uint8_t>(kind);
    r.command = cmd;
    const int n = count < 0 ? 0 : count > kFifo ? kFifo : count;
    r.param_count = static_cast<uint8_t>(n);
    if (params && n) std::memcpy(r.params, params, static_cast<size_t>(n));
    r.status = g_cd.status;
    r.request = g_cd.request;
    r.irq_enable = g_cd.irq_enable;
    r.irq_flags = g_cd.irq_flags;
    r.mode = g_cd.mode;
    r.setloc_min = g_cd.setloc_min;
    r.setloc_sec = g_cd.setloc_sec;
    r.setloc_frame = g_cd.setloc_frame;
    r.head_min = static_cast<uint8_t>(g_cd.cur_min);
    r.head_sec = static_cast<uint8_t>(g_cd.cur_sec);
    r.head_frame = static_cast<uint8_t>(g_cd.cur_frame);
    r.read_command = g_cd.read_command;
    r.reading = static_cast<uint8_t>(g_cd.reading);
    r.pending_cmd = g_cd.pending_cmd;
    r.pending_active = static_cast<uint8_t>(g_cd.pending_active);
    r.queued_cmd = g_cd.queued_cmd;
    r.cmd_busy = static_cast<uint8_t>(g_cd.cmd_busy);
    r.source_clock = g_cd.source_clock;
    r.tape_pos = static_cast<uint32_t>(g_cd.tape_pos);
    r.tape_draws = g_cd.tape_draws;
    if (cmd == 0x03 && s_probe.valid && s_probe.cycle == t) r.play = s_probe;
    const int len = g_cd.response_len < 0 ? 0 : g_cd.response_len > kFifo ? kFifo : g_cd.response_len;
    r.response_len = static_cast<uint8_t>(len);
    std::memcpy(r.response, g_cd.response, static_cast<size_t>(len));
}

void trace_pending_cancelled(uint8_t cmd) { trace_cdrom('X', 0, cmd, 1); }

void bisect_log(const char* what, uint8_t cmd, const uint8_t* params, int count) {
    cd_bisect_cmd_log(what, cmd, params, count);
}

void trace_dma_word(uint32_t word) {
    static const bool on = [] {
        return base_env_on("PSX_CD_DMA_TRACE");
    }();
    if (on) trace_cdrom('D', 0, static_cast<int32_t>(word), 4);
}

void trace_clear() {
    s_trace_total = 0;
    s_command_total = 0;
    play_probe_clear();
}

void play_probe_clear() { s_probe = CdromPlayProbe{}; }
void play_probe_record(const CdromPlayProbe& probe) { s_probe = probe; }

void sector_history_note(int32_t lba, int32_t size, uint8_t mode, uint8_t have_raw, const uint8_t* raw2352,
                         const uint8_t* bytes, uint8_t delivered_data, uint8_t xa_audio, uint8_t skip) {
    CdromSectorRecord& r = s_sectors[s_sector_total % kCdromHistorySlots];
    r.seq = s_sector_total++;
    r.lba = lba;
    r.size = size;
    r.frame = static_cast<uint32_t>(s_frame_count);
    r.mode = mode;
    r.have_raw = have_raw;
    r.raw_mode = raw2352 ? raw2352[15] : 0;
    r.xa_file = raw2352 ? raw2352[16] : 0;
    r.xa_channel = raw2352 ? raw2352[17] : 0;
    r.xa_submode = raw2352 ? raw2352[18] : 0;
    r.xa_coding = raw2352 ? raw2352[19] : 0;
    r.data_delivered = delivered_data;
    r.xa_audio_delivered = xa_audio;
    r.skip_reason = skip;
    const int32_t n = size < 0 ? 0 : size > 128 ? 128 : size;
    r.bytes_len = static_cast<uint16_t>(n);
    std::memset(r.bytes, 0, sizeof r.bytes);
    if (bytes) std::memcpy(r.bytes, bytes, static_cast<size_t>(n));
}

void sector_history_clear() { s_sector_total = 0; }

uint64_t cd_timing_begin_sector(int32_t lba, uint64_t due) {
    CdromTimingRecord& r = s_timing[s_timing_total % kCdromTimingSlots];
    r = CdromTimingRecord{};
    r.seq = s_timing_total++;
    r.due = due ? due : now();
    r.buffer = now();
    r.frame = static_cast<uint32_t>(s_frame_count);
    r.lba = lba;
    return r.seq;
}

void timing_mark(uint64_t seq, uint8_t flags) {
    if (CdromTimingRecord* r = timing_slot(seq)) r->flags |= flags;
}

void timing_armed(uint64_t seq) {
    s_timing_irq_seq = seq;
    if (CdromTimingRecord* r = timing_slot(seq)) {
        r->flags |= 0x10;
        r->irq_arm = now();
    }
}

void timing_exposed() {
    CdromTimingRecord* r = timing_slot(s_timing_irq_seq);
    if (!r || (r->flags & 0x20)) return;
    r->flags |= 0x20;
    r->intc = now();
}

void timing_stream_start() { s_window_stream_starts++; }

}  // namespace cdrom

using namespace cdrom;

uint64_t cdrom_debug_get_trace(const CdromTraceRecord** out) {
    if (out) *out = s_trace;
    return s_trace_total;
}
void cdrom_debug_clear_trace() {
    std::memset(s_trace, 0, sizeof s_trace);
    s_trace_total = 0;
}
uint64_t cdrom_debug_get_command_history(const CdromCommandRecord** out) {
    if (out) *out = s_commands;
    return s_command_total;
}
void cdrom_debug_clear_command_history() { s_command_total = 0; }
uint64_t cdrom_debug_get_sector_history(const CdromSectorRecord** out) {
    if (out) *out = s_sectors;
    return s_sector_total;
}
void cdrom_debug_clear_sector_history() { s_sector_total = 0; }

void record_sector_history(int32_t lba, int32_t size, uint8_t mode, uint8_t have_raw, const uint8_t* bytes,
                           uint32_t header_word) {
    uint8_t head[2352] = {};
    for (int i = 0; i < 4; i++) head[12 + i] = static_cast<uint8_t>(header_word >> (8 * i));
    sector_history_note(lba, size, mode, have_raw, have_raw ? head : nullptr, bytes, 1, 0, 0);
}

uint64_t cdrom_timing_total() { return s_timing_total; }

int cdrom_timing_record(uint64_t seq, CdromTimingRecord* out) {
    const CdromTimingRecord* r = out ? timing_slot(seq) : nullptr;
    if (!r) return 0;
    *out = *r;
    return 1;
}

void cdrom_timing_reset() {
    s_window_start = s_timing_total;
    s_window_stream_starts = 0;
    s_window_start_cycle = now();
    g_cd.read_start_count = g_cd.read_start_cycles = 0;
    g_cd.pause_count = g_cd.pause_cycles = 0;
    g_cd.seek_count = g_cd.seek_cycles = 0;
    g_cd.motor_count = g_cd.motor_cycles = 0;
    g_cd.stop_count = g_cd.stop_cycles = 0;
}

int cdrom_timing_stats_json(char* buffer, size_t size) {
    if (!buffer || size == 0) return 0;
    using u64 = unsigned long long;
    const uint64_t records = s_timing_total - s_window_start;
    const uint64_t dropped = records >= kCdromTimingSlots ? records - kCdromTimingSlots : 0;
    uint64_t first = s_window_start;
    if (s_timing_total - first > kCdromTimingSlots) first = s_timing_total - kCdromTimingSlots;
    u64 data = 0, exact = 0, early = 0, late = 0, late_sum = 0, late_max = 0, bins[5] = {};
    u64 armed = 0, arm_sum = 0, arm_max = 0, exposed = 0, exp_sum = 0, exp_max = 0, over = 0;
    u64 pended = 0, lost = 0, dma = 0;
    uint64_t earliest_due = ~uint64_t{0}, latest_buffer = 0;
    for (uint64_t s = first; s < s_timing_total; s++) {
        const CdromTimingRecord& r = s_timing[s % kCdromTimingSlots];
        if (r.flags & kTimingData) {
            data++;
            if (r.due < earliest_due) earliest_due = r.due;
            if (r.buffer > latest_buffer) latest_buffer = r.buffer;
            if (r.buffer < r.due) {
                early++;
            } else if (r.buffer == r.due) {
                exact++;
                bins[0]++;
            } else {
                const u64 d = r.buffer - r.due;
                late++;
                late_sum += d;
                if (d > late_max) late_max = d;
                bins[d <= 64 ? 1 : d <= 1024 ? 2 : d <= 5000 ? 3 : 4]++;
            }
        }
        if (r.flags & 0x10) {
            const u64 d = r.irq_arm >= r.buffer ? r.irq_arm - r.buffer : 0;
            armed++;
            arm_sum += d;
            if (d > arm_max) arm_max = d;
        }
        if (r.flags & 0x20) {
            const u64 d = r.intc >= r.buffer ? r.intc - r.buffer : 0;
            exposed++;
            exp_sum += d;
            if (d > exp_max) exp_max = d;
            if (d > uint64_t{kSectorSingle}) over++;
        }
        if (r.flags & kTimingDma) dma++;
        if (r.flags & kTimingPended) pended++;
        if (r.flags & kTimingLost) lost++;
    }
    const u64 span = data && latest_buffer > earliest_due ? latest_buffer - earliest_due : 0;
    const uint64_t t = now();
    const u64 window = t > s_window_start_cycle ? t - s_window_start_cycle : 0;
    const u64 upper = g_cd.read_start_cycles + g_cd.pause_cycles + g_cd.seek_cycles + g_cd.motor_cycles +
                      g_cd.stop_cycles;
    auto avg = [](u64 sum, u64 n) { return n ? sum / n : 0; };
    const int n = std::snprintf(
        buffer, size,
        "\"stream_starts\":%llu,\"records\":%llu,\"dropped\":%llu,\"data_sectors\":%llu,\"schedule_exact\":%llu,"
        "\"schedule_early\":%llu,\"schedule_late\":%llu,\"late_cycles_avg\":%llu,\"late_cycles_max\":%llu,"
        "\"late_bins\":[%llu,%llu,%llu,%llu,%llu],\"irq_armed\":%llu,\"arm_delay_avg\":%llu,\"arm_delay_max\":%llu,"
        "\"intc_exposed\":%llu,\"exposure_delay_avg\":%llu,\"exposure_delay_max\":%llu,"
        "\"exposure_over_1x_sector\":%llu,\"pended\":%llu,\"lost\":%llu,\"dma_refills\":%llu,"
        "\"data_span_cycles\":%llu,\"window_cycles\":%llu,\"read_start_count\":%llu,\"read_start_cycles\":%llu,"
        "\"pause_count\":%llu,\"pause_cycles\":%llu,\"seek_count\":%llu,\"seek_cycles\":%llu,"
        "\"motor_count\":%llu,\"motor_cycles\":%llu,\"stop_count\":%llu,\"stop_cycles\":%llu,"
        "\"latency_upper_cycles\":%llu",
        static_cast<u64>(s_window_stream_starts), static_cast<u64>(records), static_cast<u64>(dropped), data, exact,
        early, late, avg(late_sum, late), late_max, bins[0], bins[1], bins[2], bins[3], bins[4], armed,
        avg(arm_sum, armed), arm_max, exposed, avg(exp_sum, exposed), exp_max, over, pended, lost, dma, span, window,
        static_cast<u64>(g_cd.read_start_count), static_cast<u64>(g_cd.read_start_cycles),
        static_cast<u64>(g_cd.pause_count), static_cast<u64>(g_cd.pause_cycles), static_cast<u64>(g_cd.seek_count),
        static_cast<u64>(g_cd.seek_cycles), static_cast<u64>(g_cd.motor_count), static_cast<u64>(g_cd.motor_cycles),
        static_cast<u64>(g_cd.stop_count), static_cast<u64>(g_cd.stop_cycles), upper);
    if (n < 0) return 0;
    return static_cast<size_t>(n) < size ? n : static_cast<int>(size - 1);
}

CdromDebugSnapshot* cdrom_debug_snapshot(CdromDebugSnapshot* out) {
    if (!out) return nullptr;
    const uint64_t t = now();
    CdromDebugSnapshot& s = *out;
    s = CdromDebugSnapshot{};
    s.trace_total = s_trace_total;
    s.index = g_cd.index;
    s.status = g_cd.status;
    s.request = g_cd.request;
    s.irq_enable = g_cd.irq_enable;
    s.irq_flags = g_cd.irq_flags;
    s.mode = g_cd.mode;
    s.setloc_min = g_cd.setloc_min;
    s.setloc_sec = g_cd.setloc_sec;
    s.setloc_frame = g_cd.setloc_frame;
    s.pending_cmd = g_cd.pending_cmd;
    s.queued_cmd = g_cd.queued_cmd;
    s.cmd_busy = static_cast<uint8_t>(g_cd.cmd_busy);
    s.queued_param_count = g_cd.queued_param_count;
    s.disc_present = has_disc() ? 1 : 0;
    s.param_count = g_cd.param_count;
    s.response_pos = g_cd.response_pos;
    s.response_len = g_cd.response_len;
    s.fifo_pos = g_cd.data_fifo_pos;
    s.data_available = data_available() ? 1 : 0;
    s.fifo_size = g_cd.data_fifo_size;
    s.reading = static_cast<int32_t>(g_cd.reading);
    s.head_min = g_cd.cur_min;
    s.head_sec = g_cd.cur_sec;
    s.head_frame = g_cd.cur_frame;
    s.read_command = g_cd.read_command;
    s.filter_file = g_cd.filter_file;
    s.filter_channel = g_cd.filter_channel;
    s.muted = g_cd.muted;
    s.read_countdown = g_cd.read_countdown;
    s.until_irq_not_before = until(g_cd.irq_not_before, t);
    s.pending_active = static_cast<int32_t>(g_cd.pending_active);
    s.until_pending = g_cd.pending_active ? until(g_cd.pending_at, t) : 0;
    s.pending_latched = static_cast<int32_t>(g_cd.pending_latched);
    s.speed = g_cd.speed;
    s.i_stat = i_stat;
    s.delivered_lba = g_cd.delivered_lba;
    s.last_sector_len = static_cast<uint32_t>(g_cd.last_sector_len);
    s.last_sector_frame = static_cast<uint32_t>(g_cd.last_sector_frame);
    s.last_sector_mode = g_cd.last_sector_mode;
    s.header_state = g_cd.header_state;
    s.int1_pended = g_cd.int1_pended;
    s.int1_lost = g_cd.int1_lost;
    s.ring_starved = g_cd.ring_starved;
    s.ring_dropped = g_cd.ring_dropped;
    s.read_hold_events = g_cd.read_hold_events;
    s.read_hold_cycles = g_cd.read_hold_cycles;
    s.int1_pending = g_cd.int1_pending;
    return out;
}

int cdrom_debug_copy_last_sector(int32_t offset, int32_t length, uint8_t* out, CdromLastSectorInfo* info) {
    if (info) {
        info->data_available = data_available() ? 1 : 0;
        info->fifo_pos = g_cd.data_fifo_pos;
        info->fifo_size = g_cd.data_fifo_size;
        info->delivered_lba = g_cd.delivered_lba;
        info->last_sector_len = static_cast<uint32_t>(g_cd.last_sector_len);
        info->last_sector_frame = static_cast<uint32_t>(g_cd.last_sector_frame);
        info->last_sector_mode = g_cd.last_sector_mode;
        info->header_state = g_cd.header_state;
    }
    const int32_t len = g_cd.last_sector_len > kRawSize ? kRawSize : g_cd.last_sector_len;
    if (!out || offset < 0 || offset >= len || length <= 0) return 0;
    const int32_t n = length < len - offset ? length : len - offset;
    std::memcpy(out, s_last_sector_buffer + offset, static_cast<size_t>(n));
    return n;
}

void cd_bisect_cmd_log(const char* name, uint8_t command, const uint8_t* params, int count) {
    if (!g_psx_netplay_hooks->cd_bisect_active("cd-cmd")) return;
    const uint64_t t = now();
    const int n = count < 0 ? 0 : count > kFifo ? kFifo : count;
    const int rn = g_cd.response_len < 0 ? 0 : g_cd.response_len > kFifo ? kFifo : g_cd.response_len;
    char ptext[64], rtext[64];
    hex_list(ptext, sizeof ptext, params, params ? n : 0);
    hex_list(rtext, sizeof rtext, g_cd.response, rn);
    int tracks = 0, td_lba = -1;
    if (command == 0x13 && g_cd.disc) {
        tracks = iso_cdda_track_count(g_cd.disc);
        if (tracks < 1) tracks = 1;
    }
    if (command == 0x14 && n > 0 && params && g_cd.disc) {
        const int plain = from_bcd(params[0]);
        td_lba = static_cast<int>((params[0] == 0xAA || plain == 0) ? iso_cdda_sector_count(g_cd.disc)
                                                                    : iso_cdda_track_start_lba(g_cd.disc, plain));
    }
    std::fprintf(stderr,
                 "kestrix: rb cd-cmd %s sim=%u cyc=%llu csv=%u cmd=%02x n=%d params=%s stat=%02x rn=%d resp=%s "
                 "irq_f=%02x mode=%02x reading=%d pend=%d/%d pend_cmd=%02x seek=%02d:%02d:%02d lba=%d "
                 "rMSF=%02d:%02d:%02d tracks=%d td_lba=%d resim=%d\n",
                 name, g_psx_netplay_hooks->sim_tick(), static_cast<unsigned long long>(t),
                 interrupts_get_cycles_since_vblank(), command, n, ptext, g_cd.status, rn, rtext, g_cd.irq_flags,
                 g_cd.mode, static_cast<int>(g_cd.reading), static_cast<int>(g_cd.pending_active),
                 g_cd.pending_active ? until(g_cd.pending_at, t) : 0, g_cd.pending_active ? g_cd.pending_cmd : 0,
                 g_cd.setloc_min, g_cd.setloc_sec, g_cd.setloc_frame, g_cd.setloc_lba, g_cd.cur_min, g_cd.cur_sec,
                 g_cd.cur_frame, tracks, td_lba, g_psx_netplay_hooks->is_resimulating());
    std::fflush(stderr);
}
