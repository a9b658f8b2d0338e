// The drive's snapshot section: the drive block (deadlines kept as cycles
// remaining, so a section taken at one cycle count restores at another) and,
// with the reference-timed models, the source block. The same bytes feed
// savestates, rewind, netplay state digests and peers, so a section is read
// into a staging copy, checked there whole, and only then committed.
// Emulation thread only.
#include <cstring>

#include "cdrom/cdrom_services.h"
#include "cdrom/cdrom_state.h"
#include "core/pst_io.h"

namespace cdrom {

namespace {

constexpr size_t kDriveBlockBytes = 23770;
constexpr size_t kSourceBaseBytes = 59;
constexpr size_t kClockGroupBytes = 76;
constexpr size_t kCddaGroupBytes = 4748;
constexpr size_t kHeadGroupBytes = 32;
constexpr size_t kLidBytes = 2;
constexpr size_t kDmaGroupBytes = 6448;
constexpr uint32_t kRetryStoredMax = 2001;
constexpr int32_t kInstantRateMax = 4096;
// Positions on any disc; beyond them the drive's 32-bit sector sums overflow.
constexpr int32_t kLbaMin = -150;
constexpr int32_t kLbaMax = 450000;

constexpr uint32_t kFlagExplicitSeek = 1u << 3;
constexpr uint32_t kFlagSourceClock = 1u << 5;
constexpr uint32_t kFlagDriveModel = 1u << 6;
constexpr uint32_t kFlagSourceCdda = 1u << 7;
constexpr uint32_t kFlagSourceDma = 1u << 10;

uint32_t source_snapshot_flags() {
    const uint8_t on[15] = {g_cd.firmware_model,   g_cd.cold_status_model, g_cd.toc_seek_model,
                            g_cd.explicit_seek_model, g_cd.read_start_pipeline, g_cd.source_clock,
                            g_cd.drive_model,      g_cd.source_cdda_model, g_cd.jitter_first,
                            g_cd.xa_eof_model,     g_cd.source_dma,        g_cd.model_2_6_2,
                            g_cd.model_2_4_2,      g_cd.model_2_7,         g_cd.tray_model};
    uint32_t flags = 0;
    for (int i = 0; i < 15; i++)
        if (on[i]) flags |= 1u << i;
    return flags;
}

bool source_block_in_use(uint32_t flags) { return (flags & ~kFlagExplicitSeek) != 0; }

size_t source_block_bytes(uint32_t flags) {
    if (!source_block_in_use(flags)) return 0;
    size_t n = kSourceBaseBytes + kLidBytes;
    if (flags & kFlagSourceClock) n += kClockGroupBytes;
    if (flags & kFlagSourceCdda) n += kCddaGroupBytes;
    if (flags & kFlagDriveModel) n += kHeadGroupBytes;
    if (flags & kFlagSourceDma) n += kDmaGroupBytes;
    return n;
}

// Cycles from t until `at`: 0 when unset or reached, else capped.
int32_t distance(uint64_t at, uint64_t t) {
    if (at == 0 || at <= t) return 0;
    const uint64_t d = at - t;
    return d > uint64_t{kMaxDelay} ? kMaxDelay : static_cast<int32_t>(d);
}

// Writes through the bounded writer; the first failure stops the rest.
struct Out {
    PstWriter w;
    bool ok = true;
    void u8(uint8_t v) { ok = ok && pst_w_u8(&w, v); }
    void i32(int32_t v) { ok = ok && pst_w_i32(&w, v); }
    void u32(uint32_t v) { ok = ok && pst_w_u32(&w, v); }
    void u64(uint64_t v) { ok = ok && pst_w_u64(&w, v); }
    void bytes(const void* p, size_t n) { ok = ok && pst_w_bytes(&w, p, n); }
};

void cdrom_snap_emit(Out& o) {
    const uint64_t t = now();
    o.u8(g_cd.index);
    o.u8(g_cd.status);
    o.u8(g_cd.request);
    o.u8(g_cd.irq_enable);
    o.u8(g_cd.irq_flags);
    o.i32(g_cd.irq_presented);
    o.i32(g_cd.irq_seq);
    o.i32(g_cd.irq_presented_seq);
    o.i32(distance(g_cd.irq_not_before, t));
    o.bytes(g_cd.params, kFifo);
    o.i32(g_cd.param_count);
    o.bytes(g_cd.response, kFifo);
    o.i32(g_cd.response_pos);
    o.i32(g_cd.response_len);
    o.bytes(s_data_fifo, kRawSize);
    o.i32(g_cd.data_fifo_pos);
    o.i32(g_cd.data_fifo_size > 0 && g_cd.data_fifo_pos < g_cd.data_fifo_size ? 1 : 0);
    o.i32(g_cd.data_fifo_size);
    o.bytes(s_last_sector_buffer, kRawSize);
    o.i32(g_cd.delivered_lba);
    o.i32(g_cd.last_sector_len);
    o.bytes(g_cd.last_subq, sizeof g_cd.last_subq);
    o.i32(g_cd.last_subq_valid);
    o.i32(0);  // the host frame of the last sector means nothing after a load
    o.u8(g_cd.last_sector_mode);
    o.u8(g_cd.header_state);
    o.u8(g_cd.header_mode);
    o.bytes(g_cd.last_subheader, 4);
    o.u8(g_cd.setloc_min);
    o.u8(g_cd.setloc_sec);
    o.u8(g_cd.setloc_frame);
    o.i32(g_cd.setloc_lba);
    o.i32(static_cast<int32_t>(g_cd.long_seek));
    o.i32(static_cast<int32_t>(g_cd.reading));
    o.i32(g_cd.cur_min);
    o.i32(g_cd.cur_sec);
    o.i32(g_cd.cur_frame);
    o.u8(g_cd.mode);
    o.u8(g_cd.read_command);
    o.i32(g_cd.read_countdown);
    o.u8(g_cd.filter_file);
    o.u8(g_cd.filter_channel);
    o.u8(g_cd.muted);
    o.i32(g_cd.cdda_playing);
    o.i32(g_cd.cdda_track);
    o.i32(g_cd.cdda_lba);
    o.i32(g_cd.cdda_countdown);
    o.i32(g_cd.cdda_end_pending);
    o.i32(g_cd.xa_eof_pending);
    o.u64(g_cd.cdda_sectors);
    for (int32_t h : g_cd.adpcm_hist) o.i32(h);
    o.u8(g_cd.xa_file);
    o.u8(g_cd.xa_channel);
    o.u8(g_cd.xa_coding);
    o.i32(g_cd.xa_streaming);
    o.i32(g_cd.speed);
    o.i32(g_cd.game_speed);
    o.i32(g_cd.instant_rate);
    o.u8(g_cd.pending_cmd);
    o.i32(static_cast<int32_t>(g_cd.pending_active));
    o.i32(g_cd.pending_active ? distance(g_cd.pending_at, t) : 0);
    o.i32(static_cast<int32_t>(g_cd.pending_latched));
    o.u8(g_cd.queued_cmd);
    o.bytes(g_cd.queued_params, kFifo);
    o.i32(g_cd.queued_param_count);
    o.i32(static_cast<int32_t>(g_cd.cmd_busy));
    o.u8(g_cd.int1_pending);
    o.u8(g_cd.int1_status);
    o.bytes("CDF2", 4);
    o.i32(g_cd.ring_read);
    o.i32(g_cd.ring_write);
    o.i32(g_cd.int1_slot);
    // A retry already due is kept apart from "none" by storing 1.
    o.u32(g_cd.int1_retry_at == 0 ? 0 : 1u + static_cast<uint32_t>(distance(g_cd.int1_retry_at, t)));
    for (const SectorRingSlot& s : s_sector_ring) {
        o.bytes(s.data, kRawSize);
        o.i32(s.loaded);
        o.i32(s.size);
    }
    o.bytes("CDF3", 4);
    o.u8(static_cast<uint8_t>(g_cd.setloc_pending));
    o.bytes("CDF4", 4);
    o.u8(g_cd.read_delivered);
    o.bytes("CDF5", 4);
    o.bytes(g_cd.volume_pending, 4);
    o.bytes(g_cd.volume_applied, 4);
    o.bytes("CDF6", 4);
    o.u32(source_snapshot_flags());
    o.u8(g_cd.paused);
}

void source_snapshot_emit(Out& o) {
    const uint32_t flags = source_snapshot_flags();
    if (!source_block_in_use(flags)) return;
    o.bytes("SCD2", 4);
    o.u32(flags);
    o.u8(g_cd.paused);
    o.i32(g_cd.src_read_lba);
    o.u64(g_cd.int1_retry_at);
    o.u64(g_cd.pending_at);
    o.u64(g_cd.irq_not_before);
    o.u64(g_cd.next_sector_at);
    o.u64(g_cd.lid_deadline);
    o.u8(g_cd.lid_open);
    o.u8(g_cd.shell_open_latch);
    o.i32(static_cast<int32_t>(g_cd.lid_irq_pending));
    if (flags & kFlagSourceClock) {
        o.u64(g_cd.src_cmd_at);
        o.u64(g_cd.src_resp_at);
        o.u64(g_cd.src_reset_at);
        o.bytes(g_cd.tape_digest, sizeof g_cd.tape_digest);
        o.i32(g_cd.tape_count);
        o.i32(g_cd.tape_pos);
        o.i32(static_cast<int32_t>(g_cd.tape_draws));
        o.i32(g_cd.src_write_phase);
        o.i32(g_cd.src_params_left);
    }
    if (flags & kFlagSourceCdda) {
        const SourceCdda& c = g_cd.source_cdda;
        for (int32_t v : {c.first, c.subq_valid, c.ref_index, c.sectors, c.delay, c.slot, c.report_tens}) o.i32(v);
        o.bytes(c.sector, sizeof c.sector);
        o.bytes(c.response, sizeof c.response);
        o.i32(c.irq_type);
        o.i32(c.response_len);
    }
    if (flags & kFlagDriveModel) {
        o.i32(g_cd.head_tracking);
        o.i32(g_cd.head_lba);
        o.i32(g_cd.head_target);
        o.u64(g_cd.head_tick_at);
        o.i32(g_cd.head_reading);
        o.i32(g_cd.src_init_stage);
        o.i32(g_cd.head_decoded_lba);
    }
    o.u8(g_cd.lid_notice_pending);
    o.u8(g_cd.lid_irq_status);
    if (flags & kFlagSourceDma) {
        o.bytes(s_source_fifo, sizeof s_source_fifo);
        o.i32(g_cd.src_fifo_pos);
        o.i32(g_cd.src_fifo_size);
        o.bytes(g_cd.src_staged, sizeof g_cd.src_staged);
        o.i32(g_cd.src_staged_len);
    }
}

// Reads a length already checked to hold every field.
struct In {
    const uint8_t* p;
    uint8_t u8() { return *p++; }
    uint32_t u32() {
        const uint32_t v = uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
        p += 4;
        return v;
    }
    int32_t i32() { return static_cast<int32_t>(u32()); }
    uint64_t u64() {
        const uint64_t lo = u32();
        return lo | uint64_t{u32()} << 32;
    }
    void bytes(void* dst, size_t n) {
        std::memcpy(dst, p, n);
        p += n;
    }
    bool tag(const char* t) {
        const bool same = std::memcmp(p, t, 4) == 0;
        p += 4;
        return same;
    }
};

// The section as read, before anything reaches the drive: the drive's
// fields, its buffers, and the stored values that are not fields.
struct Staged {
    CdromState cd;
    uint8_t data_fifo[kRawSize];
    uint8_t last_sector[kRawSize];
    SectorRingSlot ring[kRingSlots];
    uint8_t source_fifo[sizeof s_source_fifo];
    int32_t irq_not_before_in;
    int32_t pending_in;
    uint32_t retry_in;
    uint32_t flags;
    bool tags_ok;
};

bool in_range(int64_t v, int64_t lo, int64_t hi) { return v >= lo && v <= hi; }
bool flag(int64_t v) { return v == 0 || v == 1; }

void parse_drive_block(In& in, Staged& s) {
    CdromState& c = s.cd;
    c.index = in.u8();
    c.status = in.u8();
    c.request = in.u8();
    c.irq_enable = in.u8();
    c.irq_flags = in.u8();
    c.irq_presented = in.i32();
    c.irq_seq = in.i32();
    c.irq_presented_seq = in.i32();
    s.irq_not_before_in = in.i32();
    in.bytes(c.params, kFifo);
    c.param_count = in.i32();
    in.bytes(c.response, kFifo);
    c.response_pos = in.i32();
    c.response_len = in.i32();
    in.bytes(s.data_fifo, kRawSize);
    c.data_fifo_pos = in.i32();
    (void)in.i32();  // derived from position and size
    c.data_fifo_size = in.i32();
    in.bytes(s.last_sector, kRawSize);
    c.delivered_lba = in.i32();
    c.last_sector_len = in.i32();
    in.bytes(c.last_subq, sizeof c.last_subq);
    c.last_subq_valid = in.i32() != 0;
    c.last_sector_frame = in.i32();
    c.last_sector_mode = in.u8();
    c.header_state = in.u8();
    c.header_mode = in.u8();
    in.bytes(c.last_subheader, 4);
    c.setloc_min = in.u8();
    c.setloc_sec = in.u8();
    c.setloc_frame = in.u8();
    c.setloc_lba = in.i32();
    c.long_seek = static_cast<uint32_t>(in.i32());
    c.reading = static_cast<uint32_t>(in.i32());
    c.cur_min = in.i32();
    c.cur_sec = in.i32();
    c.cur_frame = in.i32();
    c.mode = in.u8();
    c.read_command = in.u8();
    c.read_countdown = in.i32();
    c.filter_file = in.u8();
    c.filter_channel = in.u8();
    c.muted = in.u8();
    c.cdda_playing = in.i32() != 0;
    c.cdda_track = in.i32();
    c.cdda_lba = in.i32();
    c.cdda_countdown = in.i32();
    c.cdda_end_pending = in.i32() != 0;
    c.xa_eof_pending = in.i32();
    c.cdda_sectors = in.u64();
    for (int32_t& h : c.adpcm_hist) h = in.i32();
    c.xa_file = in.u8();
    c.xa_channel = in.u8();
    c.xa_coding = in.u8();
    c.xa_streaming = in.i32() != 0;
    c.speed = in.i32();
    c.game_speed = in.i32();
    c.instant_rate = in.i32();
    c.pending_cmd = in.u8();
    c.pending_active = static_cast<uint32_t>(in.i32());
    s.pending_in = in.i32();
    c.pending_latched = static_cast<uint32_t>(in.i32());
    c.queued_cmd = in.u8();
    in.bytes(c.queued_params, kFifo);
    c.queued_param_count = in.i32();
    c.cmd_busy = static_cast<uint32_t>(in.i32());
    c.int1_pending = in.u8();
    c.int1_status = in.u8();
    s.tags_ok = in.tag("CDF2");
    c.ring_read = in.i32();
    c.ring_write = in.i32();
    c.int1_slot = in.i32();
    s.retry_in = in.u32();
    for (SectorRingSlot& slot : s.ring) {
        in.bytes(slot.data, kRawSize);
        slot.loaded = in.i32();
        slot.size = in.i32();
    }
    s.tags_ok = in.tag("CDF3") && s.tags_ok;
    c.setloc_pending = in.u8();
    s.tags_ok = in.tag("CDF4") && s.tags_ok;
    c.read_delivered = in.u8();
    s.tags_ok = in.tag("CDF5") && s.tags_ok;
    in.bytes(c.volume_pending, 4);
    in.bytes(c.volume_applied, 4);
    s.tags_ok = in.tag("CDF6") && s.tags_ok;
    s.flags = in.u32();
    c.paused = in.u8();
}

bool drive_block_valid(const Staged& s, uint32_t flags) {
    const CdromState& c = s.cd;
    if (!s.tags_ok || s.flags != flags) return false;
    if (!in_range(c.ring_read, 0, kRingSlots - 1) || !in_range(c.ring_write, 0, kRingSlots - 1) ||
        !in_range(c.int1_slot, 0, kRingSlots - 1) || s.retry_in > kRetryStoredMax)
        return false;
    for (const SectorRingSlot& slot : s.ring)
        if (slot.size > kRawSize || slot.loaded < 0 || slot.loaded > slot.size) return false;
    if (!flag(c.setloc_pending) || !flag(c.read_delivered) || !flag(c.paused)) return false;
    // Values the drive later uses as an index, a count or a divisor.
    if (c.index > 3 || !in_range(c.param_count, 0, kFifo) || !in_range(c.queued_param_count, 0, kFifo) ||
        c.response_pos < 0 || c.response_pos > c.response_len || c.response_len > kFifo ||
        c.last_sector_len > kRawSize || !in_range(c.instant_rate, 1, kInstantRateMax))
        return false;
    // The XA decoder's history is 16-bit; larger values overflow its filter.
    for (int32_t h : c.adpcm_hist)
        if (!in_range(h, -32768, 32767)) return false;
    // Positions that later go through 32-bit sector and MSF sums.
    return in_range(c.cur_min, 0, 99) && in_range(c.cur_sec, 0, 59) && in_range(c.cur_frame, 0, 74) &&
           in_range(c.delivered_lba, kLbaMin, kLbaMax) && in_range(c.setloc_lba, kLbaMin, kLbaMax) &&
           in_range(c.cdda_lba, kLbaMin, kLbaMax) && in_range(c.cdda_track, 0, 99);
}

// Checks the source block (exactly `length` bytes at `data`) into the
// staging copy; the caller commits it.
bool source_snapshot_parse(const uint8_t* data, size_t length, Staged& s) {
    const uint32_t flags = source_snapshot_flags();
    if (length < 8 || std::memcmp(data, "SCD2", 4) != 0) return false;
    In in{data + 4};
    if (in.u32() != flags || length != source_block_bytes(flags)) return false;
    CdromState& c = s.cd;
    c.paused = in.u8();
    c.src_read_lba = in.i32();
    c.int1_retry_at = in.u64();
    c.pending_at = in.u64();
    c.irq_not_before = in.u64();
    c.next_sector_at = in.u64();
    c.lid_deadline = in.u64();
    c.lid_open = in.u8();
    c.shell_open_latch = in.u8();
    const int32_t lid_irq_pending = in.i32();
    c.lid_irq_pending = static_cast<uint32_t>(lid_irq_pending);
    if (!flag(c.paused) || !flag(c.lid_open) || !flag(c.shell_open_latch) || !flag(lid_irq_pending) ||
        !in_range(c.src_read_lba, kLbaMin, kLbaMax))
        return false;
    if (flags & kFlagSourceClock) {
        c.src_cmd_at = in.u64();
        c.src_resp_at = in.u64();
        c.src_reset_at = in.u64();
        uint8_t digest[32];
        in.bytes(digest, sizeof digest);
        const int32_t count = in.i32(), pos = in.i32(), draws = in.i32();
        c.src_write_phase = in.i32();
        c.src_params_left = in.i32();
        if (count < 0 || count > static_cast<int32_t>(s_tape.words.size()) || pos < 0 || pos > count || draws < 0 ||
            draws > pos || !in_range(c.src_write_phase, -1, 1) || !in_range(c.src_params_left, 0, kFifo) ||
            !cd_tape_identity_matches(&s_tape, digest, count, pos))
            return false;
        c.tape_pos = pos;
        c.tape_draws = static_cast<uint32_t>(draws);
    }
    if (flags & kFlagSourceCdda) {
        SourceCdda& d = c.source_cdda;
        for (int32_t* v : {&d.first, &d.subq_valid, &d.ref_index, &d.sectors, &d.delay, &d.slot, &d.report_tens})
            *v = in.i32();
        in.bytes(d.sector, sizeof d.sector);
        in.bytes(d.response, sizeof d.response);
        d.irq_type = in.i32();
        d.response_len = in.i32();
        if (!flag(d.first) || !flag(d.subq_valid) || !in_range(d.ref_index, -1, 255) || !in_range(d.delay, 0, 2) ||
            !flag(d.slot) || !(in_range(d.report_tens, 0, 15) || d.report_tens == 255) ||
            !in_range(d.irq_type, 0, 5) || !in_range(d.response_len, 0, 8))
            return false;
    }
    if (flags & kFlagDriveModel) {
        const int32_t tracking = in.i32();
        c.head_lba = in.i32();
        c.head_target = in.i32();
        c.head_tick_at = in.u64();
        const int32_t reading = in.i32();
        c.src_init_stage = in.i32();
        c.head_decoded_lba = in.i32();
        if (!flag(tracking) || !flag(reading) || !in_range(c.head_lba, kLbaMin, kLbaMax) ||
            !in_range(c.head_decoded_lba, kLbaMin, kLbaMax) || !in_range(c.head_target, 0, kLbaMax) ||
            !in_range(c.src_init_stage, 0, 3) || (tracking && c.head_tick_at == 0))
            return false;
        c.head_tracking = static_cast<uint8_t>(tracking);
        c.head_reading = static_cast<uint8_t>(reading);
    }
    c.lid_notice_pending = in.u8();
    c.lid_irq_status = in.u8();
    if (!flag(c.lid_notice_pending)) return false;
    if (!c.tray_model && (c.lid_notice_pending || c.lid_irq_status)) return false;
    if (flags & kFlagSourceDma) {
        in.bytes(s.source_fifo, sizeof s.source_fifo);
        c.src_fifo_pos = in.i32();
        c.src_fifo_size = in.i32();
        in.bytes(c.src_staged, sizeof c.src_staged);
        c.src_staged_len = in.i32();
        if (c.src_fifo_pos < 0 || c.src_fifo_pos > c.src_fifo_size ||
            c.src_fifo_size > static_cast<int32_t>(sizeof s_source_fifo) || c.src_staged_len < 0 ||
            c.src_staged_len > kRawSize)
            return false;
    }
    return true;
}

// Stages and checks a whole section; null when it may not be loaded. The
// staging copy is large and the drive has one thread: it is kept.
Staged* stage(const uint8_t* data, size_t length) {
    static Staged s;
    if (!data) return nullptr;
    const uint32_t flags = source_snapshot_flags();
    const size_t source_bytes = source_block_bytes(flags);
    if (length != kDriveBlockBytes + source_bytes) return nullptr;
    s.cd = g_cd;
    In in{data};
    parse_drive_block(in, s);
    if (!drive_block_valid(s, flags)) return nullptr;
    if (source_bytes) {
        const uint8_t paused = s.cd.paused;
        if (!source_snapshot_parse(data + kDriveBlockBytes, source_bytes, s) || s.cd.paused != paused) return nullptr;
    }
    return &s;
}

}  // namespace

}  // namespace cdrom

using namespace cdrom;

extern "C" {

size_t cdrom_snapshot_bytes(void) { return kDriveBlockBytes + source_block_bytes(source_snapshot_flags()); }

size_t cdrom_snapshot_write(uint8_t* buffer) {
    Out o{buffer ? pst_writer(buffer, cdrom_snapshot_bytes()) : pst_counter()};
    cdrom_snap_emit(o);
    source_snapshot_emit(o);
    return static_cast<size_t>(o.w.count);
}

int cdrom_snapshot_validate(const uint8_t* data, size_t length) { return stage(data, length) ? 1 : 0; }

int cdrom_snapshot_read(const uint8_t* data, size_t length) {
    Staged* s = stage(data, length);
    if (!s) return 0;
    const uint64_t t = now();
    CdromState& c = s->cd;
    if (c.data_fifo_size < 0 || c.data_fifo_size > kRawSize) c.data_fifo_size = 0;
    if (c.data_fifo_pos < 0 || c.data_fifo_pos > c.data_fifo_size) c.data_fifo_pos = 0;
    c.last_sector_frame = 0;
    const bool source = source_block_in_use(s->flags);
    if (!source) {
        c.irq_not_before = s->irq_not_before_in < 1 ? 0 : t + static_cast<uint64_t>(s->irq_not_before_in);
        c.pending_at = c.pending_active ? t + static_cast<uint64_t>(s->pending_in < 0 ? 0 : s->pending_in) : 0;
        c.int1_retry_at = s->retry_in < 1 ? 0 : t + s->retry_in - 1;
        if (!c.reading)
            c.next_sector_at = 0;
        else if (c.read_countdown >= 1)
            c.next_sector_at = t + static_cast<uint64_t>(c.read_countdown);
        // A restore starts from a closed, quiet tray; a saved shell-open
        // status with an error means the lid was open at the save.
        c.lid_open = c.shell_open_latch = c.lid_notice_pending = c.lid_irq_status = 0;
        c.lid_irq_pending = 0;
        c.lid_deadline = 0;
        if (c.disc && (c.status & 0x10)) {
            c.shell_open_latch = 1;
            if (c.status & 0x01) {
                c.lid_open = 1;
                c.lid_deadline = t + kLidOpenCycles;
            }
        }
    }
    g_cd = c;
    std::memcpy(s_data_fifo, s->data_fifo, sizeof s_data_fifo);
    std::memcpy(s_last_sector_buffer, s->last_sector, sizeof s_last_sector_buffer);
    std::memcpy(s_sector_ring, s->ring, sizeof s_sector_ring);
    if (s->flags & kFlagSourceDma) std::memcpy(s_source_fifo, s->source_fifo, sizeof s_source_fifo);
    return 1;
}

}  // extern "C"
