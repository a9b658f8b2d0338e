// The drive's state and the services its files share. One drive, one set of
// file-level variables; emulation thread only. Not for other areas.
#pragma once
#include <stdint.h>

#include <initializer_list>
#include <vector>

#include "cdrom/cdrom_debug.h"

namespace cdrom {

constexpr int kRawSize = 2340;  // whole sector without sync
constexpr int kRingSlots = 8;
constexpr int kFifo = 16;

// Sector periods and delays in guest cycles.
constexpr int32_t kSectorSingle = 451584;
constexpr int32_t kSectorDouble = 225792;
constexpr uint64_t kIrqDelay = 5000;
constexpr uint64_t kExceptionWaitLimit = 564480;
constexpr uint64_t kInt1Retry = 2000;
constexpr int32_t kMaxDelay = 0x7FFFFFFF;

struct SectorRingSlot {
    uint8_t data[kRawSize];
    int32_t size;    // 0 = empty
    int32_t loaded;  // size last copied into the data FIFO
};

// CD-DA play of the reference drive model; `enabled` is `source_cdda_model`.
struct SourceCdda {
    int32_t first = 0;
    int32_t subq_valid = 0;
    int32_t ref_index = -1;
    int32_t sectors = 0;
    int32_t delay = 0;
    int32_t slot = 0;
    int32_t report_tens = 255;
    uint8_t sector[2][2352] = {};
    uint8_t response[8] = {};
    int32_t irq_type = 0;
    int32_t response_len = 0;
};

struct CdromState {
    // Registers and FIFOs.
    uint8_t index = 0;
    uint8_t request = 0;
    uint8_t irq_enable = 0x1F;
    uint8_t irq_flags = 0;
    uint8_t status = 0x10;
    uint8_t mode = 0;
    uint8_t params[kFifo] = {};
    int32_t param_count = 0;
    uint8_t response[kFifo] = {};
    int32_t response_len = 0;
    int32_t response_pos = 0;
    int32_t data_fifo_size = 0;
    int32_t data_fifo_pos = 0;
    uint8_t volume_pending[4] = {128, 0, 0, 128};
    uint8_t volume_applied[4] = {128, 0, 0, 128};

    // Interrupt bookkeeping.
    int32_t irq_presented = 0;
    int32_t irq_seq = 0;
    int32_t irq_presented_seq = 0;
    uint64_t irq_not_before = 0;
    int (*exception_probe)(void) = nullptr;

    // Command queue and second response.
    uint8_t queued_cmd = 0;
    uint8_t queued_params[kFifo] = {};
    int32_t queued_param_count = 0;
    uint32_t cmd_busy = 0;
    uint8_t pending_cmd = 0;
    uint32_t pending_active = 0;
    uint32_t pending_latched = 0;
    uint64_t pending_at = 0;

    // Sector ring.
    int32_t ring_read = 0;
    int32_t ring_write = 0;
    uint64_t ring_starved = 0;

    // Positions and reading.
    uint8_t setloc_min = 0, setloc_sec = 0, setloc_frame = 0;
    int32_t setloc_lba = -1;
    int32_t setloc_pending = 0;
    uint32_t long_seek = 0;
    uint64_t stream_generation = 1;
    int32_t cur_min = 0, cur_sec = 0, cur_frame = 0;
    uint32_t reading = 0;
    int32_t read_countdown = 0;
    uint64_t next_sector_at = 0;
    uint8_t read_command = 0;
    uint8_t read_delivered = 0;
    int32_t delivered_lba = -1;
    uint8_t int1_pending = 0;
    uint8_t int1_status = 0;
    int32_t int1_slot = 0;
    uint64_t int1_retry_at = 0;
    int32_t xa_eof_pending = 0;
    uint8_t paused = 0;
    int32_t last_sector_len = 0;
    int32_t last_sector_frame = 0;
    uint8_t last_sector_mode = 0;
    uint8_t header_state = 0xFF;
    uint8_t header_mode = 0;
    uint8_t last_subheader[4] = {};
    uint8_t muted = 0;
    uint8_t filter_file = 0;
    uint8_t filter_channel = 0;
    uint8_t xa_streaming = 0;
    uint8_t xa_file = 0xFF;
    uint8_t xa_channel = 0xFF;
    uint8_t xa_coding = 0xFF;
    int32_t adpcm_hist[4] = {};
    uint8_t cdda_playing = 0;
    int32_t cdda_countdown = 0;
    int32_t cdda_track = 0;
    int32_t cdda_lba = 0;
    uint8_t cdda_end_pending = 0;
    uint64_t cdda_sectors = 0;
    uint8_t last_subq[12] = {};
    uint8_t last_subq_valid = 0;

    // Timing models (fixed by cdrom_init).
    uint8_t firmware_model = 0;
    uint8_t xa_eof_model = 0;
    uint8_t cold_status_model = 0;
    uint8_t toc_seek_model = 0;
    uint8_t explicit_seek_model = 0;
    uint8_t read_start_pipeline = 0;
    uint8_t source_clock = 0;
    uint8_t drive_model = 0;
    uint8_t jitter_first = 0;
    uint8_t model_2_7 = 0, model_2_6_2 = 0, model_2_4_2 = 0;
    uint8_t tray_model = 0;
    uint8_t source_dma = 0;
    uint8_t source_cdda_model = 0;
    uint32_t tape_draws = 0;
    int32_t src_write_phase = -1;
    int32_t src_params_left = 0;
    uint64_t src_cmd_at = 0, src_resp_at = 0, src_reset_at = 0;
    int32_t src_read_lba = 0;
    uint8_t head_tracking = 0;
    int32_t head_lba = 0, head_target = 0;
    uint8_t head_reading = 0;
    uint64_t head_tick_at = 0;
    int32_t head_decoded_lba = -1;
    int32_t src_fifo_pos = 0, src_fifo_size = 0;
    uint8_t tape_digest[32] = {};
    int32_t tape_count = 0, tape_pos = 0;
    int32_t src_init_stage = 0;
    SourceCdda source_cdda;
    uint8_t src_staged[kRawSize] = {};
    int32_t src_staged_len = 0;

    // Tray and disc.
    uint8_t lid_open = 0;
    uint8_t shell_open_latch = 0;
    uint8_t lid_notice_pending = 0;
    uint8_t lid_irq_status = 0;
    uint32_t lid_irq_pending = 0;
    uint64_t lid_deadline = 0;
    void* disc = nullptr;
    // A savestate's tentative mount keeps the disc it replaced until the
    // load commits or rolls back.
    void* prev_disc = nullptr;
    uint8_t restore_mount_pending = 0;

    // VBlanks left in which a savestate load caps the drive's delays.
    int32_t boost_vblanks = 0;

    // Load acceleration; the routes themselves are `s_warm_routes`.
    int32_t speed = 1;
    int32_t game_speed = 1;
    int32_t instant_rate = 32;
    int32_t hold_cycles = 0;
    uint8_t warm_active = 0;
    uint8_t warm_enabled = 0;
    uint8_t warm_configured = 0;
    uint8_t warm_armed = 0;
    int32_t warm_route_count = 0;
    int32_t warm_arm_lba = -1;
    int32_t warm_route = -1;
    int32_t warm_last_lba = -1;
    int32_t warm_next = 0;
    uint64_t warm_matches = 0, warm_mismatches = 0, warm_sectors = 0;
    uint64_t warm_consumer_waits = 0, warm_consumer_wait_cycles = 0;

    // Statistics. Read starts and silent starts cover the whole run.
    uint64_t read_starts = 0;
    int32_t silent_starts = 0, silent_run = 0, silent_run_max = 0;
    int64_t silent_probe = -1;
    uint64_t read_start_count = 0, read_start_cycles = 0;
    uint64_t motor_count = 0, motor_cycles = 0;
    uint64_t stop_count = 0, stop_cycles = 0;
    uint64_t seek_count = 0, seek_cycles = 0;
    uint64_t pause_count = 0, pause_cycles = 0;
    uint64_t int1_lost = 0, int1_pended = 0, dataready_fires = 0;
    uint64_t ring_dropped = 0;
    uint64_t read_hold_events = 0, read_hold_cycles = 0;
    uint64_t xa_sectors = 0, xa_skipped = 0, xa_unsupported = 0;
};

extern CdromState g_cd;
extern uint8_t s_data_fifo[kRawSize];
extern SectorRingSlot s_sector_ring[kRingSlots];
extern uint8_t s_last_sector_buffer[kRawSize];
extern uint8_t s_source_fifo[4096];

uint64_t now();
inline bool has_disc() { return g_cd.disc != nullptr && !g_cd.lid_open; }
inline bool double_speed() { return (g_cd.mode & 0x80) != 0; }
// Any model that replaces the drive's own simple timing.
inline bool timing_models() {
    return g_cd.read_start_pipeline || g_cd.source_clock || g_cd.explicit_seek_model ||
           g_cd.toc_seek_model;
}
inline int32_t head_lba() { return (g_cd.cur_min * 60 + g_cd.cur_sec) * 75 + g_cd.cur_frame - 150; }
void set_head_lba(int32_t lba);
inline int32_t clamp_delay(int64_t v) {
    return v < 0 ? 0 : v > kMaxDelay ? kMaxDelay : static_cast<int32_t>(v);
}
uint8_t to_bcd(int v);
int from_bcd(uint8_t b);

// Registers and interrupts (cdrom.cpp).
void set_irq(uint8_t type);
void fire_cdrom_irq();
void present_cdrom_irq();
void load_data_fifo(int force);
void process_pending();
void set_response(const uint8_t* bytes, int count);
void answer(std::initializer_list<uint8_t> bytes, uint8_t type);
void schedule_second(uint8_t cmd, int64_t delay);
int dma_channel_active();
// Data-ready interrupts owed, or one raised with no DMA draining the FIFO.
inline bool consumer_behind() { return g_cd.int1_pending || (g_cd.irq_flags && !dma_channel_active()); }
// A sped-up data read whose consumer is behind holds its countdown for a
// native sector period (behind: consumer_behind()).
inline bool read_holds_for_consumer(bool behind) {
    return g_cd.speed != 1 && !g_cd.xa_streaming && !(g_cd.mode & 0x68) && behind;
}
// Test seam: replaces the DMA controller's channel-3 query (null = real).
void cdrom_test_set_dma_probe(int (*probe)(void));

// Commands (cdrom_commands.cpp).
void exec_command(uint8_t cmd);
void build_second_response(uint8_t cmd);
void xa_reset();

// Timing (cdrom_timing.cpp).
int32_t seek_formula(int32_t distance, bool motor_off, bool settle_when_paused);
int32_t implicit_read_seek_cycles();
void source_start_read_stream(uint8_t cmd);
int32_t pause_complete_delay_cycles();
int32_t source_pause_complete_delay_cycles();
void explicit_seek(uint8_t cmd);
void toc_seek();
[[noreturn]] void fatal(const char* fmt, ...);

// Read stream (cdrom_stream.cpp).
int32_t speed_scaled(int32_t cycles);
int32_t sector_delay_cycles();
// What every read start does before its timing: stop CD-DA play, empty the
// sector buffer, drop an owed INT1, reset XA in XA mode, and move the head to
// a pending Setloc target.
void read_start_reset();
void start_read_stream(uint8_t cmd);
// The optional PSX_RB_CD_BISECT line of a read start.
void bisect_read_arm(uint8_t cmd);
void stop_read_stream();
int read_continues_current_stream();
int reject_audio_disc_data_read();
void clear_sector_buffer();
void drop_owed_int1();

// Sector delivery (cdrom_sector_delivery.cpp).
void read_stream_advance(uint32_t cycles);
void owed_int1_advance();
void pending_read_response();
void advance_msf();
// Decodes the sector at the MSF (raw: a 2352-byte sector to use instead of
// the disc); 1 when a data sector entered the ring.
int read_sector_at_with_raw(int minute, int second, int frame, const uint8_t* raw);
// Decodes the head sector, advances the head and signals it.
void deliver_read_sector_with_raw(const uint8_t* raw);

// CD-DA and XA output (cdrom_cdda.cpp).
int start_cdda_playback(int track);
void stop_cdda_playback();
void cdda_advance(uint32_t cycles);
void deliver_cdda_data_end();

// XA-ADPCM (cdrom_xa.cpp).
constexpr int kXaMaxFrames = 4032;   // decoded frames of one mono sector
constexpr int kOutMaxFrames = 9408;  // 44.1 kHz frames of one sector
// Coding info that the decoder supports (4-bit, 37,800 or 18,900 Hz).
inline bool xa_coding_supported(uint8_t coding) {
    return (coding & 0x30) == 0 && ((coding >> 2) & 3) <= 1;
}
// Decodes the 18 sound groups of a raw sector into interleaved stereo
// frames with the history `hist` (left s1, s2, right s1, s2); frame count.
int xa_decode_sector(const uint8_t* raw2352, uint8_t coding, int32_t* hist, int16_t* frames);
// Linear resampling of `count` stereo frames at `rate` Hz to 44,100 Hz.
int xa_resample(const int16_t* in, int count, int rate, int16_t* out);
// The drive's volume matrix applied in place (nothing at unity).
void apply_cd_volume(int16_t* frames, int count);
// A qualifying XA audio sector: stream identity, decode, resample, volume
// and push to the SPU; frames pushed.
int xa_play_sector(const uint8_t* raw2352);

// Tray (cdrom_tray.cpp).
constexpr uint64_t kLidOpenCycles = 67737600;  // two seconds
constexpr uint64_t kLidOpenUntilTold = ~uint64_t{0};
// The tray model's lid notice, before every register access and advance.
void tray_lid_notice();
// The lid state machine, at each advance.
void tray_advance();
// Raises the lid interrupt when it is owed and the flags are free.
void tray_offer_lid_int5();
// Opens the lid for two seconds: the drive stops and owes the lid interrupt.
void begin_tray_open_cycle();

// Clock tape (cdrom_clock_tape.cpp). The words live outside `CdromState`,
// which is copied whole by snapshots; the position and draws live in it.
struct ClockTape {
    std::vector<uint32_t> words;
    uint8_t digest[32] = {};
};
extern ClockTape s_tape;
enum class TapeDraw { Command, SeekJitter, PauseJitter, InitFloor };
// 1 when the file is a valid tape (its words then replace the old ones).
int cd_tape_load(ClockTape* tape, const char* path);
// Whether the first `count` words of `tape` have the identity `digest`.
int cd_tape_identity_matches(const ClockTape* tape, const uint8_t digest[32], int32_t count, int32_t pos);
// The next accepted word of a draw; an exhausted tape ends the process.
uint32_t tape_draw(TapeDraw kind);

// Reference drive model and command clocking (cdrom_source_drive.cpp).
constexpr uint64_t kHeadStopped = ~uint64_t{0};
inline int32_t head_period() { return double_speed() ? kSectorDouble : kSectorSingle; }
void source_command_write(uint8_t value);
void source_param_write(uint8_t value);
// Runs the queued command when its clock steps are done.
void source_clock_commands();
void source_init_command();
void source_drive_init_command();
// Completion of a drive reset once `src_reset_at` is reached.
void source_reset_advance();
void source_drive_head_update();
int32_t source_drive_last_decoded();
void source_drive_complete_explicit_seek();
// SeekL's second response starts the head reading at the target.
void source_drive_seekl_done(uint64_t due);
void source_pause_command();
// The queued command of the register file (cdrom.cpp).
void run_queued();

// Source CD-DA model (cdrom_source_cdda.cpp).
void source_cdda_reset();
void source_cdda_play_command();
void source_cdda_advance(uint32_t cycles);
// Motor on under the model: the motor runs at once; the second response's delay.
int64_t source_cdda_motor_on();
void source_cdda_present();
// Refreshes `last_subq` from the nearest position Q of the `span` sectors
// before (or, with `forward`, from) `lba`.
void source_cdda_find_subq(int32_t lba, int span, bool forward);

// Source DMA FIFO (cdrom.cpp).
void source_dma_stage(const uint8_t* data, int32_t len);

// Load acceleration (cdrom_speed.cpp).
void warm_route_on_setloc(int32_t lba);
void warm_route_disarm();
int32_t warm_route_rate();
void burst_note_sector();
// Silent-start statistics at a read start (`start`) or a stop.
void silent_read_note(bool start);

// Diagnostics (cdrom_trace.cpp).
void trace_cdrom(char kind, int32_t address, int32_t value, uint8_t width);
void trace_access(uint32_t address, uint8_t value, int write);
void trace_irq(uint8_t type, int masked);
void trace_command(uint8_t cmd, const uint8_t* params, int count, char kind);
void trace_pending_cancelled(uint8_t cmd);
void bisect_log(const char* what, uint8_t cmd, const uint8_t* params, int count);
void trace_dma_word(uint32_t word);
void trace_clear();
void play_probe_clear();
void play_probe_record(const CdromPlayProbe& probe);
void sector_history_note(int32_t lba, int32_t size, uint8_t mode, uint8_t have_raw, const uint8_t* raw2352,
                         const uint8_t* bytes, uint8_t delivered_data, uint8_t xa_audio, uint8_t skip);
void sector_history_clear();
// Timing records: a sector due opens one; the data path, the interrupt
// setting and its raising mark it.
constexpr uint64_t kNoRecord = ~uint64_t{0};
constexpr uint8_t kTimingData = 1, kTimingDma = 2, kTimingPended = 4, kTimingLost = 8;
uint64_t cd_timing_begin_sector(int32_t lba, uint64_t due);
void timing_mark(uint64_t seq, uint8_t flags);
void timing_armed(uint64_t seq);
void timing_exposed();
void timing_stream_start();
extern uint64_t s_timing_irq_seq;   // the record of the INT1 being set
extern uint64_t s_timing_owed_seq;  // the record of the owed INT1

}  // namespace cdrom
