// The drive's snapshot section: the drive block (deadlines kept as cycles
// remaining, so a section taken at one cycle count restores at another) and,
// with the reference-timed models, the source block. The same bytes feed
// savestates, rewind, netplay state digests and peers, so a section is read
// into a staging copy, checked there whole, and only then committed.
// Emulation thread only.
#include <cstring>

#include "base/byte_order.h"
#include "cdrom/cdrom_services.h"
#include "cdrom/cdrom_state.h"
#include "core/pst_walk.h"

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

// Values the drive block stores in another form than the drive's fields:
// deadlines as distances from now, the model flags.
struct DriveStored {
    int32_t irq_not_before = 0;
    int32_t fifo_has_data = 0;  // derived from position and size; not read back
    int32_t pending = 0;
    uint32_t retry = 0;
    uint32_t flags = 0;
};

// The drive's buffers beside its fields: the live ones or a staging copy.
struct DriveBuffers {
    uint8_t* data_fifo;
    uint8_t* last_sector;
    SectorRingSlot* ring;
};

template <class IO>
void drive_block(IO& io, CdromState& c, const DriveBuffers& b, DriveStored& v) {
    io.u8(c.index);
    io.u8(c.status);
    io.u8(c.request);
    io.u8(c.irq_enable);
    io.u8(c.irq_flags);
    io.i32(c.irq_presented);
    io.i32(c.irq_seq);
    io.i32(c.irq_presented_seq);
    io.i32(v.irq_not_before);
    io.bytes(c.params, kFifo);
    io.i32(c.param_count);
    io.bytes(c.response, kFifo);
    io.i32(c.response_pos);
    io.i32(c.response_len);
    io.bytes(b.data_fifo, kRawSize);
    io.i32(c.data_fifo_pos);
    io.i32(v.fifo_has_data);
    io.i32(c.data_fifo_size);
    io.bytes(b.last_sector, kRawSize);
    io.i32(c.delivered_lba);
    io.i32(c.last_sector_len);
    io.bytes(c.last_subq, sizeof c.last_subq);
    pst_flag<int32_t>(io, c.last_subq_valid);
    io.gap(4);  // the host frame of the last sector means nothing after a load
    io.u8(c.last_sector_mode);
    io.u8(c.header_state);
    io.u8(c.header_mode);
    io.bytes(c.last_subheader, 4);
    io.u8(c.setloc_min);
    io.u8(c.setloc_sec);
    io.u8(c.setloc_frame);
    io.i32(c.setloc_lba);
    pst_as<int32_t>(io, c.long_seek);
    pst_as<int32_t>(io, c.reading);
    io.i32(c.cur_min);
    io.i32(c.cur_sec);
    io.i32(c.cur_frame);
    io.u8(c.mode);
    io.u8(c.read_command);
    io.i32(c.read_countdown);
    io.u8(c.filter_file);
    io.u8(c.filter_channel);
    io.u8(c.muted);
    pst_flag<int32_t>(io, c.cdda_playing);
    io.i32(c.cdda_track);
    io.i32(c.cdda_lba);
    io.i32(c.cdda_countdown);
    pst_flag<int32_t>(io, c.cdda_end_pending);
    io.i32(c.xa_eof_pending);
    io.u64(c.cdda_sectors);
    for (int32_t& h : c.adpcm_hist) io.i32(h);
    io.u8(c.xa_file);
    io.u8(c.xa_channel);
    io.u8(c.xa_coding);
    pst_flag<int32_t>(io, c.xa_streaming);
    io.i32(c.speed);
    io.i32(c.game_speed);
    io.i32(c.instant_rate);
    io.u8(c.pending_cmd);
    pst_as<int32_t>(io, c.pending_active);
    io.i32(v.pending);
    pst_as<int32_t>(io, c.pending_latched);
    io.u8(c.queued_cmd);
    io.bytes(c.queued_params, kFifo);
    io.i32(c.queued_param_count);
    pst_as<int32_t>(io, c.cmd_busy);
    io.u8(c.int1_pending);
    io.u8(c.int1_status);
    io.tag("CDF2");
    io.i32(c.ring_read);
    io.i32(c.ring_write);
    io.i32(c.int1_slot);
    io.u32(v.retry);
    for (int k = 0; k < kRingSlots; ++k) {
        io.bytes(b.ring[k].data, kRawSize);
        io.i32(b.ring[k].loaded);
        io.i32(b.ring[k].size);
    }
    io.tag("CDF3");
    pst_as<uint8_t>(io, c.setloc_pending);
    io.tag("CDF4");
    io.u8(c.read_delivered);
    io.tag("CDF5");
    io.bytes(c.volume_pending, 4);
    io.bytes(c.volume_applied, 4);
    io.tag("CDF6");
    io.u32(v.flags);
    io.u8(c.paused);
}

// Values the source block stores that are checked against the loaded tape
// or narrowed only once checked; the drive's own are kept.
struct SourceStored {
    uint32_t flags = 0;
    uint8_t tape_digest[32] = {};
    int32_t tape_count = 0, tape_pos = 0, tape_draws = 0;
    int32_t head_tracking = 0, head_reading = 0;
};

// Deadlines here are absolute: the source block exists only under models
// whose clock restores with the machine's.
template <class IO>
void source_block(IO& io, uint32_t flags, CdromState& c, uint8_t* source_fifo, SourceStored& v) {
    io.tag("SCD2");
    io.u32(v.flags);
    io.u8(c.paused);
    io.i32(c.src_read_lba);
    io.u64(c.int1_retry_at);
    io.u64(c.pending_at);
    io.u64(c.irq_not_before);
    io.u64(c.next_sector_at);
    io.u64(c.lid_deadline);
    io.u8(c.lid_open);
    io.u8(c.shell_open_latch);
    pst_as<int32_t>(io, c.lid_irq_pending);
    if (flags & kFlagSourceClock) {
        io.u64(c.src_cmd_at);
        io.u64(c.src_resp_at);
        io.u64(c.src_reset_at);
        io.bytes(v.tape_digest, sizeof v.tape_digest);
        io.i32(v.tape_count);
        io.i32(v.tape_pos);
        io.i32(v.tape_draws);
        io.i32(c.src_write_phase);
        io.i32(c.src_params_left);
    }
    if (flags & kFlagSourceCdda) {
        SourceCdda& d = c.source_cdda;
        for (int32_t* f : {&d.first, &d.subq_valid, &d.ref_index, &d.sectors, &d.delay, &d.slot, &d.report_tens})
            io.i32(*f);
        io.bytes(d.sector, sizeof d.sector);
        io.bytes(d.response, sizeof d.response);
        io.i32(d.irq_type);
        io.i32(d.response_len);
    }
    if (flags & kFlagDriveModel) {
        io.i32(v.head_tracking);
        io.i32(c.head_lba);
        io.i32(c.head_target);
        io.u64(c.head_tick_at);
        io.i32(v.head_reading);
        io.i32(c.src_init_stage);
        io.i32(c.head_decoded_lba);
    }
    io.u8(c.lid_notice_pending);
    io.u8(c.lid_irq_status);
    if (flags & kFlagSourceDma) {
        io.bytes(source_fifo, sizeof s_source_fifo);
        io.i32(c.src_fifo_pos);
        io.i32(c.src_fifo_size);
        io.bytes(c.src_staged, sizeof c.src_staged);
        io.i32(c.src_staged_len);
    }
}

void cdrom_snap_emit(PstOut& o) {
    const uint64_t t = now();
    DriveStored v;
    v.irq_not_before = distance(g_cd.irq_not_before, t);
    v.fifo_has_data = g_cd.data_fifo_size > 0 && g_cd.data_fifo_pos < g_cd.data_fifo_size ? 1 : 0;
    v.pending = g_cd.pending_active ? distance(g_cd.pending_at, t) : 0;
    // A retry already due is kept apart from "none" by storing 1.
    v.retry = g_cd.int1_retry_at == 0 ? 0 : 1u + static_cast<uint32_t>(distance(g_cd.int1_retry_at, t));
    v.flags = source_snapshot_flags();
    drive_block(o, g_cd, DriveBuffers{s_data_fifo, s_last_sector_buffer, s_sector_ring}, v);
}

void source_snapshot_emit(PstOut& o) {
    SourceStored v;
    v.flags = source_snapshot_flags();
    if (!source_block_in_use(v.flags)) return;
    std::memcpy(v.tape_digest, g_cd.tape_digest, sizeof v.tape_digest);
    v.tape_count = g_cd.tape_count;
    v.tape_pos = g_cd.tape_pos;
    v.tape_draws = static_cast<int32_t>(g_cd.tape_draws);
    v.head_tracking = g_cd.head_tracking;
    v.head_reading = g_cd.head_reading;
    source_block(o, v.flags, g_cd, s_source_fifo, v);
}

// The section as read, before anything reaches the drive: the drive's
// fields, its buffers, and the stored values that are not fields.
struct Staged {
    CdromState cd;
    uint8_t data_fifo[kRawSize];
    uint8_t last_sector[kRawSize];
    SectorRingSlot ring[kRingSlots];
    uint8_t source_fifo[sizeof s_source_fifo];
    DriveStored drive;
    bool drive_ok;  // every field read and every tag found
};

bool in_range(int64_t v, int64_t lo, int64_t hi) { return v >= lo && v <= hi; }
bool flag(int64_t v) { return v == 0 || v == 1; }

void parse_drive_block(const uint8_t* data, Staged& s) {
    PstIn in{pst_reader(data, kDriveBlockBytes)};
    drive_block(in, s.cd, DriveBuffers{s.data_fifo, s.last_sector, s.ring}, s.drive);
    s.drive_ok = in.ok && pst_r_remaining(&in.r) == 0;
}

bool drive_block_valid(const Staged& s, uint32_t flags) {
    const CdromState& c = s.cd;
    if (!s.drive_ok || s.drive.flags != flags) return false;
    if (!in_range(c.ring_read, 0, kRingSlots - 1) || !in_range(c.ring_write, 0, kRingSlots - 1) ||
        !in_range(c.int1_slot, 0, kRingSlots - 1) || s.drive.retry > kRetryStoredMax)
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
    if (le32(data + 4) != flags || length != source_block_bytes(flags)) return false;
    CdromState& c = s.cd;
    SourceStored v;
    PstIn in{pst_reader(data, length)};
    source_block(in, flags, c, s.source_fifo, v);
    if (!in.ok || pst_r_remaining(&in.r) != 0) return false;
    if (!flag(c.paused) || !flag(c.lid_open) || !flag(c.shell_open_latch) ||
        !flag(static_cast<int32_t>(c.lid_irq_pending)) || !in_range(c.src_read_lba, kLbaMin, kLbaMax))
        return false;
    if (flags & kFlagSourceClock) {
        const int32_t count = v.tape_count, pos = v.tape_pos, draws = v.tape_draws;
        if (count < 0 || count > static_cast<int32_t>(s_tape.words.size()) || pos < 0 || pos > count || draws < 0 ||
            draws > pos || !in_range(c.src_write_phase, -1, 1) || !in_range(c.src_params_left, 0, kFifo) ||
            !cd_tape_identity_matches(&s_tape, v.tape_digest, count, pos))
            return false;
        c.tape_pos = pos;
        c.tape_draws = static_cast<uint32_t>(draws);
    }
    if (flags & kFlagSourceCdda) {
        const SourceCdda& d = c.source_cdda;
        if (!flag(d.first) || !flag(d.subq_valid) || !in_range(d.ref_index, -1, 255) || !in_range(d.delay, 0, 2) ||
            !flag(d.slot) || !(in_range(d.report_tens, 0, 15) || d.report_tens == 255) ||
            !in_range(d.irq_type, 0, 5) || !in_range(d.response_len, 0, 8))
            return false;
    }
    if (flags & kFlagDriveModel) {
        if (!flag(v.head_tracking) || !flag(v.head_reading) || !in_range(c.head_lba, kLbaMin, kLbaMax) ||
            !in_range(c.head_decoded_lba, kLbaMin, kLbaMax) || !in_range(c.head_target, 0, kLbaMax) ||
            !in_range(c.src_init_stage, 0, 3) || (v.head_tracking && c.head_tick_at == 0))
            return false;
        c.head_tracking = static_cast<uint8_t>(v.head_tracking);
        c.head_reading = static_cast<uint8_t>(v.head_reading);
    }
    if (!flag(c.lid_notice_pending)) return false;
    if (!c.tray_model && (c.lid_notice_pending || c.lid_irq_status)) return false;
    if (flags & kFlagSourceDma) {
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
    parse_drive_block(data, s);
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
    PstOut o{buffer ? pst_writer(buffer, cdrom_snapshot_bytes()) : pst_counter()};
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
    const bool source = source_block_in_use(s->drive.flags);
    if (!source) {
        c.irq_not_before = s->drive.irq_not_before < 1 ? 0 : t + static_cast<uint64_t>(s->drive.irq_not_before);
        c.pending_at = c.pending_active ? t + static_cast<uint64_t>(s->drive.pending < 0 ? 0 : s->drive.pending) : 0;
        c.int1_retry_at = s->drive.retry < 1 ? 0 : t + s->drive.retry - 1;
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
    if (s->drive.flags & kFlagSourceDma) std::memcpy(s_source_fifo, s->source_fifo, sizeof s_source_fifo);
    return 1;
}

}  // extern "C"
