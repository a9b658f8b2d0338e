// Sector reading: decoding the sector under the head into the ring (or to
// XA audio), pacing the stream, data-ready interrupts owed while the guest is
// behind, and the resident-pack shortcuts.
#include <cstring>

#include "core/cdrom_regs.h"
#include "cdrom/cdrom_state.h"
#include "cdrom/disc_access.h"
#include "core/frame_counter.h"

namespace cdrom {

namespace {

constexpr int kRawSector = 2352;
constexpr int kUser = 2048;

// The timing record of the sector being delivered.
uint64_t s_due_seq = kNoRecord;

void signal_data_ready() {
    const uint8_t st = g_cd.status;
    set_response(&st, 1);
    set_irq(1);
    timing_armed(s_due_seq);
    fire_cdrom_irq();
    g_cd.dataready_fires++;
}

// Plain form-1 data sector of mode 2 with consistent subheader copies.
bool plain_form1(const uint8_t* raw) {
    return raw[15] == 2 && std::memcmp(raw + 16, raw + 20, 4) == 0 && (raw[18] & 0x6E) == 0x08;
}

// The state shared by both resident entry points.
bool resident_idle_stream(uint32_t lba, uint32_t count) {
    if (!has_disc()) return false;
    const uint64_t sectors = iso_sector_count(g_cd.disc);
    if (lba > 0x7FFFFF00u || lba >= sectors) return false;
    if (count > 0x7FFFFF00u - lba || uint64_t{lba} + count > sectors) return false;
    if (!g_cd.reading || g_cd.read_command != 0x06) return false;
    if ((g_cd.mode & 0xDF) != 0x80) return false;
    if (g_cd.xa_streaming || g_cd.cdda_playing || g_cd.setloc_pending) return false;
    if (head_lba() != static_cast<int64_t>(lba)) return false;
    if (g_cd.irq_flags || g_cd.pending_active || g_cd.cmd_busy || g_cd.int1_pending ||
        g_cd.int1_retry_at)
        return false;
    if (g_cd.param_count != 0 || g_cd.response_pos < g_cd.response_len) return false;
    return !dma_channel_active();
}

bool data_fifo_drained() {
    return !(g_cd.request & 0x80) || g_cd.data_fifo_pos >= g_cd.data_fifo_size;
}

}  // namespace

void advance_msf() {
    if (++g_cd.cur_frame < 75) return;
    g_cd.cur_frame = 0;
    if (++g_cd.cur_sec < 60) return;
    g_cd.cur_sec = 0;
    g_cd.cur_min++;
}

int read_sector_at_with_raw(int minute, int second, int frame, const uint8_t* raw) {
    const int32_t lba = (minute * 60 + second) * 75 + frame - 150;
    uint8_t buf[kRawSize + 12];
    const uint8_t* sec = raw;
    bool header = true;
    if (!sec) {
        sec = buf;
        if (lba < 0 || !g_cd.disc || !iso_read_raw_sector(g_cd.disc, static_cast<uint32_t>(lba), buf, kRawSector)) {
            header = false;
            std::memset(buf, 0, sizeof buf);
            if (lba >= 0 && g_cd.disc &&
                !iso_read_sector(g_cd.disc, static_cast<uint32_t>(lba), buf + 24, kUser))
                std::memset(buf + 24, 0, kUser);
        }
    }
    const uint8_t mode_byte = header ? sec[15] : 0;
    // Mode 1 has no subheader: its user data starts right after the header.
    static const uint8_t kNoSubheader[8] = {};
    const bool mode1 = mode_byte == 1;
    const uint8_t* sub = mode1 ? kNoSubheader : sec + 16;  // zeros without a header
    const uint8_t* user = sec + (mode1 ? 16 : 24);
    const bool xa_audio = mode_byte == 2 && (sub[2] & 0x44) == 0x44;
    const bool filtered = (g_cd.mode & 0x08) != 0;
    const bool passes = !filtered || (sub[0] == g_cd.filter_file && sub[1] == g_cd.filter_channel);

    bool data = true;
    uint8_t skip = 0, xa_played = 0;
    if (xa_audio && (g_cd.mode & 0x40) && !g_cd.muted) {
        if (!passes) {
            g_cd.xa_skipped++;
            skip = 1;
            trace_cdrom('a', 0, sub[3] | sub[0] << 16 | sub[1] << 8, 1);
        } else if (!xa_coding_supported(sub[3])) {
            g_cd.xa_unsupported++;
            skip = 2;
            trace_cdrom('X', 0, sub[3] | sub[0] << 16 | sub[1] << 8, 1);
        } else {
            const int frames = xa_play_sector(sec);
            data = false;
            xa_played = 1;
            trace_cdrom('A', 0, sub[0] << 24 | sub[1] << 16 | sub[3] << 8 | (frames / 32), 1);
        }
    }
    if (xa_audio && filtered) {
        data = false;
        if (!skip && !xa_played) skip = 1;
    }

    if (!g_cd.drive_model && !g_cd.xa_eof_model && (sub[2] & 0x84) == 0x84 && passes) {
        g_cd.xa_eof_pending = 1;
        if (g_cd.mode & 0x02) stop_read_stream();
    }

    int32_t len = kUser;
    if (!data) {
        std::memcpy(s_last_sector_buffer, user, kUser);
        std::memset(s_last_sector_buffer + kUser, 0, kRawSize - kUser);
    } else {
        const int32_t slot_ix = (g_cd.ring_write + 1) & (kRingSlots - 1);
        SectorRingSlot& slot = s_sector_ring[slot_ix];
        if (slot.size > 0 && slot.loaded < slot.size) g_cd.ring_dropped++;
        std::memset(slot.data, 0, sizeof slot.data);
        if (!(g_cd.mode & 0x20)) {
            std::memcpy(slot.data, user, kUser);
        } else if (header) {
            len = kRawSize;
            std::memcpy(slot.data, sec + 12, kRawSize);
        } else {
            // Cooked image: a header is built in front of the user data.
            len = 12 + kUser;
            const int64_t a = int64_t{lba} + 150;
            slot.data[0] = to_bcd(static_cast<int>(a / 4500));
            slot.data[1] = to_bcd(static_cast<int>(a / 75 % 60));
            slot.data[2] = to_bcd(static_cast<int>(a % 75));
            slot.data[3] = 0x02;
            std::memcpy(slot.data + 12, sec + 24, kUser);
        }
        slot.size = len;
        slot.loaded = 0;
        g_cd.ring_write = slot_ix;
        std::memcpy(s_last_sector_buffer, slot.data, kRawSize);
        if (g_cd.source_dma) source_dma_stage(slot.data, len);
        burst_note_sector();
    }

    g_cd.delivered_lba = lba;
    if (g_cd.reading) g_cd.read_delivered = 1;
    g_cd.last_sector_len = len;
    g_cd.last_sector_frame = static_cast<int32_t>(s_frame_count);
    g_cd.last_sector_mode = g_cd.mode;
    g_cd.header_state = header ? 1 : 0;
    g_cd.header_mode = mode_byte;
    std::memcpy(g_cd.last_subheader, sub, 4);
    sector_history_note(lba, len, g_cd.mode, header ? 1 : 0, header ? sec : nullptr, s_last_sector_buffer,
                        data ? 1 : 0, xa_played, skip);
    if (data)
        trace_cdrom('S', 0, lba, 1);
    else
        trace_cdrom('s', 0, sub[0] << 24 | sub[1] << 16 | sub[2] << 8 | sub[3], 1);
    return data ? 1 : 0;
}

void deliver_read_sector_with_raw(const uint8_t* raw) {
    const int data = read_sector_at_with_raw(g_cd.cur_min, g_cd.cur_sec, g_cd.cur_frame, raw);
    advance_msf();
    if (g_cd.xa_eof_pending) {
        g_cd.xa_eof_pending = 0;
        answer({g_cd.status}, 4);
        fire_cdrom_irq();
        return;
    }
    if (!data) return;
    timing_mark(s_due_seq, kTimingData);
    g_cd.ring_read = g_cd.ring_write;
    load_data_fifo(0);  // only when drained and bit 7 of the request is set
    signal_data_ready();
}

void read_stream_advance(uint32_t cycles) {
    if (!g_cd.reading) return;
    const bool behind = consumer_behind();
    if (g_cd.warm_active && behind) {
        g_cd.warm_consumer_waits++;
        g_cd.warm_consumer_wait_cycles += cycles;
        return;
    }
    if (read_holds_for_consumer(behind)) {
        const int32_t native = double_speed() ? kSectorDouble : kSectorSingle;
        if (g_cd.hold_cycles < native) {
            g_cd.hold_cycles = clamp_delay(int64_t{g_cd.hold_cycles} + cycles);
            g_cd.read_hold_events++;
            g_cd.read_hold_cycles += cycles;
            return;
        }
    }
    const int64_t left = int64_t{g_cd.read_countdown} - cycles;
    g_cd.read_countdown = static_cast<int32_t>(left < INT32_MIN ? INT32_MIN : left);
    if (g_cd.read_countdown > 0) return;

    g_cd.status = static_cast<uint8_t>((g_cd.status & 0x9F) | 0x20);
    g_cd.paused = 0;
    const uint64_t t = now();
    s_due_seq = cd_timing_begin_sector(head_lba(), g_cd.next_sector_at);
    if (g_cd.irq_flags && dma_channel_active() && !g_cd.source_clock) {
        // DMA is draining the FIFO: the sector is taken without an interrupt.
        const int data = read_sector_at_with_raw(g_cd.cur_min, g_cd.cur_sec, g_cd.cur_frame, nullptr);
        advance_msf();
        if (data) {
            timing_mark(s_due_seq, kTimingData | kTimingDma);
            g_cd.ring_read = g_cd.ring_write;
            load_data_fifo(0);
        }
    } else if (g_cd.irq_flags || (g_cd.source_clock && t < g_cd.src_resp_at)) {
        const int data = read_sector_at_with_raw(g_cd.cur_min, g_cd.cur_sec, g_cd.cur_frame, nullptr);
        advance_msf();
        if (data) {
            timing_mark(s_due_seq, kTimingData | kTimingPended);
            if (g_cd.int1_pending) {
                g_cd.int1_lost++;
                trace_cdrom('P', 0, g_cd.delivered_lba, 1);
                timing_mark(s_timing_owed_seq, kTimingLost);
            }
            s_timing_owed_seq = s_due_seq;
            g_cd.int1_pending = 1;
            g_cd.int1_status = g_cd.status;
            g_cd.int1_slot = g_cd.ring_write;
            g_cd.int1_pended++;
            if (g_cd.source_clock && !g_cd.irq_flags) g_cd.int1_retry_at = g_cd.src_resp_at;
        }
    } else {
        if (!data_fifo_drained()) trace_cdrom('O', 0, g_cd.data_fifo_pos, 1);
        deliver_read_sector_with_raw(nullptr);
    }
    if (!g_cd.reading) return;  // ended by an XA end of file with auto pause

    g_cd.hold_cycles = 0;
    int64_t next = int64_t{g_cd.read_countdown} + sector_delay_cycles();
    if (next < 1) next = sector_delay_cycles();  // a backlog is dropped, not burst
    g_cd.read_countdown = clamp_delay(next);
    g_cd.next_sector_at = t + static_cast<uint64_t>(g_cd.read_countdown);
}

void owed_int1_advance() {
    if (!g_cd.int1_retry_at || now() < g_cd.int1_retry_at) return;
    if (!g_cd.int1_pending) {
        g_cd.int1_retry_at = 0;
        return;
    }
    if (g_cd.irq_flags) return;
    if (g_cd.source_clock && now() < g_cd.src_resp_at) {
        g_cd.int1_retry_at = g_cd.src_resp_at;
        return;
    }
    const uint8_t st = g_cd.int1_status;
    g_cd.ring_read = g_cd.int1_slot;
    load_data_fifo(0);
    drop_owed_int1();
    set_response(&st, 1);
    set_irq(1);
    timing_armed(s_timing_owed_seq);
    fire_cdrom_irq();
    g_cd.dataready_fires++;
}

void pending_read_response() {
    if (!g_cd.reading) return;
    const int data = read_sector_at_with_raw(g_cd.cur_min, g_cd.cur_sec, g_cd.cur_frame, nullptr);
    advance_msf();
    if (!data) return;
    g_cd.ring_read = g_cd.ring_write;
    load_data_fifo(0);
    const uint8_t st = g_cd.status;
    set_response(&st, 1);
    set_irq(1);
}

}  // namespace cdrom

using namespace cdrom;

extern "C" {

int cdrom_resident_complete_read(uint32_t lba, uint32_t count, const uint8_t* expected,
                                 CdromResidentCopy copy, void* user) {
    if (count == 0 || !expected || !copy) return 0;
    if (!resident_idle_stream(lba, count)) return 0;
    if (g_cd.setloc_lba < 0 || static_cast<uint32_t>(g_cd.setloc_lba) != lba) return 0;
    if (!data_fifo_drained()) return 0;
    const uint32_t last = lba + count - 1;
    uint8_t raw[kRawSector];
    if (!iso_read_raw_sector(g_cd.disc, last, raw, kRawSector)) return 0;
    if (!plain_form1(raw) || std::memcmp(raw + 24, expected, kUser) != 0) return 0;
    if (!copy(user)) return 0;

    const bool whole = (g_cd.mode & 0x20) != 0;
    stop_read_stream();
    g_cd.status &= 0x1F;
    clear_sector_buffer();
    const int32_t slot_ix = static_cast<int32_t>(count % kRingSlots);
    g_cd.ring_read = g_cd.ring_write = slot_ix;
    SectorRingSlot& slot = s_sector_ring[slot_ix];
    const int32_t len = whole ? kRawSize : kUser;
    std::memset(slot.data, 0, sizeof slot.data);
    std::memcpy(slot.data, whole ? raw + 12 : raw + 24, static_cast<size_t>(len));
    slot.size = slot.loaded = len;
    std::memcpy(s_data_fifo, slot.data, static_cast<size_t>(len));
    g_cd.data_fifo_size = len;
    g_cd.data_fifo_pos = whole ? 2060 : kUser;  // the guest took the sector's data
    g_cd.request |= 0x80;
    std::memcpy(s_last_sector_buffer, slot.data, kRawSize);
    g_cd.last_sector_len = len;
    g_cd.last_sector_frame = static_cast<int32_t>(s_frame_count);
    g_cd.last_sector_mode = g_cd.mode;
    g_cd.delivered_lba = static_cast<int32_t>(last);
    g_cd.header_state = 1;
    g_cd.paused = 0;
    g_cd.read_delivered = 1;
    g_cd.header_mode = raw[15];
    std::memcpy(g_cd.last_subheader, raw + 16, 4);
    set_head_lba(static_cast<int32_t>(lba + count));
    g_cd.setloc_pending = 0;
    record_sector_history(static_cast<int32_t>(last), len, g_cd.mode, 1, slot.data,
                          uint32_t{raw[12]} | uint32_t{raw[13]} << 8 | uint32_t{raw[14]} << 16 | uint32_t{raw[15]} << 24);
    trace_cdrom('H', static_cast<int32_t>(lba), static_cast<int32_t>(count), 1);
    return 1;
}

int cdrom_resident_feed_sector(uint32_t lba, const uint8_t* data) {
    if (!data || !resident_idle_stream(lba, 1)) return 0;
    if (g_cd.xa_eof_pending || g_cd.cdda_end_pending) return 0;
    if (!data_fifo_drained()) {
        // Only the tail that a completed resident read leaves unread.
        const bool resident_tail = g_cd.data_fifo_size == kRawSize && g_cd.mode == 0xA0 &&
                                   g_cd.data_fifo_pos == 2060 && g_cd.last_sector_mode == 0xA0 &&
                                   g_cd.header_state == 1 &&
                                   int64_t{lba} == int64_t{g_cd.delivered_lba} + 1;
        if (!resident_tail) return 0;
    }
    uint8_t raw[kRawSector];
    if (!iso_read_raw_sector(g_cd.disc, lba, raw, kRawSector)) return 0;
    if (!plain_form1(raw) || std::memcmp(raw + 24, data, kUser) != 0) return 0;
    const uint32_t a = lba + 150;
    if (raw[12] != to_bcd(static_cast<int>(a / 4500)) || raw[13] != to_bcd(static_cast<int>(a / 75 % 60)) ||
        raw[14] != to_bcd(static_cast<int>(a % 75)))
        return 0;
    trace_cdrom('H', static_cast<int32_t>(lba), 1, 1);
    s_due_seq = cd_timing_begin_sector(static_cast<int32_t>(lba), 0);
    deliver_read_sector_with_raw(raw);
    g_cd.hold_cycles = 0;
    g_cd.read_countdown = sector_delay_cycles();
    g_cd.next_sector_at = now() + static_cast<uint64_t>(g_cd.read_countdown);
    return 1;
}

}  // extern "C"
