// The drive's diagnostic records: the event trace, the command and sector
// histories, per-sector timing records, the burst ring and the live-state
// snapshot, as the debug server, input-route audits, netplay bisection and
// the DMA history read them. Emulation thread only.
#pragma once
#include <stddef.h>
#include <stdint.h>

constexpr int kCdromTraceSlots = 65536;
constexpr int kCdromHistorySlots = 8192;
constexpr int kCdromTimingSlots = 4096;
constexpr int kCdromBurstSlots = 128;

// One register access or internal decision (kind is a character).
struct CdromTraceRecord {
    uint64_t seq;
    uint64_t cycle;
    uint32_t guest_ra;
    int32_t address;
    int32_t value;
    uint32_t func;
    uint32_t store_pc;
    uint32_t frame;
    uint32_t i_stat;
    uint8_t kind, width, index, status, irq_enable, irq_flags, param_count, response_pos, response_len;
    uint8_t data_available, request, mode, pending_cmd, pending_active, reading, read_command;
    int32_t fifo_pos;
    int32_t fifo_size;
    int32_t until_pending;
    int32_t read_countdown;
};
static_assert(sizeof(CdromTraceRecord) == 80, "one trace record is 80 bytes");

// What Play of the source CD-DA model computed.
struct CdromPlayProbe {
    uint64_t cycle;
    uint64_t computed_due_cycle;
    uint64_t head_due_cycle;
    int32_t origin_lba;
    int32_t target_lba;
    int32_t head_lba;
    int32_t head_target_lba;
    int32_t lower_bound_cycles;
    uint32_t jitter_cycles;
    uint32_t delay_cycles;
    uint32_t random_cursor_before, random_cursor_after;
    uint32_t random_calls_before, random_calls_after;
    uint8_t valid;
    uint8_t new_seek, requested_track, motor, paused, mode, was_playing, was_seeking, setloc_pending, head_valid;
};
static_assert(sizeof(CdromPlayProbe) == 80, "the Play probe block is 80 bytes");

struct CdromCommandRecord {
    uint64_t seq;
    uint64_t cycle;
    uint32_t frame;
    uint32_t func;
    uint32_t store_pc;
    uint32_t i_stat;
    uint8_t kind;  // 'Q' queued, 'C' executed
    uint8_t command;
    uint8_t param_count;
    uint8_t params[16];
    uint8_t status, request, irq_enable, irq_flags, mode;
    uint8_t setloc_min, setloc_sec, setloc_frame, head_min, head_sec, head_frame;
    uint8_t read_command, reading, pending_cmd, pending_active, queued_cmd, cmd_busy, source_clock;
    uint32_t tape_pos;
    uint32_t tape_draws;
    CdromPlayProbe play;
    uint8_t response_len;
    uint8_t response[16];
};

struct CdromSectorRecord {
    uint64_t seq;
    int32_t lba;
    int32_t size;
    uint32_t frame;
    uint8_t mode, have_raw, raw_mode, xa_file, xa_channel, xa_submode, xa_coding;
    uint8_t data_delivered, xa_audio_delivered, skip_reason;
    uint16_t bytes_len;
    uint8_t bytes[128];
};

struct CdromTimingRecord {
    uint64_t seq;
    uint64_t due;
    uint64_t buffer;
    uint64_t irq_arm;
    uint64_t intc;
    uint32_t frame;
    int32_t lba;
    uint8_t flags;  // bit 0 data, 1 dma, 2 pended, 3 lost, 4 irq_armed, 5 intc_seen
};

struct CdromBurst {
    int32_t start_frame;
    int32_t last_frame;
    int64_t start_ms;
    int64_t last_ms;
    int32_t sectors;
    int32_t rate;
    int32_t speed;
};

struct CdromDebugSnapshot {
    uint64_t trace_total;
    uint8_t index, status, request, irq_enable, irq_flags, mode, setloc_min, setloc_sec, setloc_frame;
    uint8_t pending_cmd, queued_cmd, cmd_busy;
    int32_t queued_param_count, disc_present, param_count, response_pos, response_len;
    int32_t fifo_pos, data_available, fifo_size, reading, head_min, head_sec, head_frame;
    uint8_t read_command, filter_file, filter_channel, muted;
    int32_t read_countdown, until_irq_not_before, pending_active, until_pending, pending_latched, speed;
    uint32_t i_stat;
    int32_t delivered_lba;
    uint32_t last_sector_len, last_sector_frame;
    uint8_t last_sector_mode, header_state;
    uint64_t reserved[2];
    uint64_t int1_pended, int1_lost, ring_starved, ring_dropped, read_hold_events, read_hold_cycles;
    uint8_t int1_pending;
};

struct CdromLastSectorInfo {
    int32_t data_available;
    int32_t fifo_pos;
    int32_t fifo_size;
    int32_t delivered_lba;
    uint32_t last_sector_len;
    uint32_t last_sector_frame;
    uint8_t last_sector_mode;
    uint8_t header_state;
};

// Fills the record and returns it; null for no output.
CdromDebugSnapshot* cdrom_debug_snapshot(CdromDebugSnapshot* out);
// Rings and their totals (slot = sequence mod ring size).
uint64_t cdrom_debug_get_trace(const CdromTraceRecord** out);
void cdrom_debug_clear_trace();
uint64_t cdrom_debug_get_command_history(const CdromCommandRecord** out);
void cdrom_debug_clear_command_history();
uint64_t cdrom_debug_get_sector_history(const CdromSectorRecord** out);
void cdrom_debug_clear_sector_history();
// A resident read's sector history entry (normal reads write theirs inline).
void record_sector_history(int32_t lba, int32_t size, uint8_t mode, uint8_t have_raw, const uint8_t* bytes,
                           uint32_t header_word);
uint64_t cdrom_timing_total();
// 1 and a copy while the record is still in the ring.
int cdrom_timing_record(uint64_t seq, CdromTimingRecord* out);
void cdrom_timing_reset();
// JSON members of the timing statistics; returns their length.
int cdrom_timing_stats_json(char* buffer, size_t size);
// Bytes of the last sector from `offset`; the info is filled regardless.
int cdrom_debug_copy_last_sector(int32_t offset, int32_t length, uint8_t* out, CdromLastSectorInfo* info);
// The netplay bisect line for a queued, issued or completed command.
void cd_bisect_cmd_log(const char* name, uint8_t command, const uint8_t* params, int count);
