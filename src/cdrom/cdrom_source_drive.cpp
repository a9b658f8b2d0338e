// The reference-timed drive: command bytes clocked by the tape, Init with
// its drive reset, the head that keeps moving while the drive idles, and
// Pause under the source clock. Everything outside the qualified behaviour
// ends the process.
#include <cstring>

#include "cdrom/cdrom_state.h"
#include "devices/spu.h"

namespace cdrom {

namespace {

constexpr uint64_t kCommandLatency = 12315;
constexpr uint64_t kParamStep = 1815;
constexpr uint64_t kCommandRun = 8500;
constexpr uint64_t kPlainResetCycles = 1136000;
constexpr int64_t kModelInitSecond = 4100000;
constexpr int32_t kHeadFloor = -150;

void head_to_start() {
    g_cd.setloc_min = 0;
    g_cd.setloc_sec = 2;
    g_cd.setloc_frame = 0;
    g_cd.setloc_lba = 0;
    set_head_lba(0);
}

}  // namespace

void source_param_write(uint8_t value) {
    if (g_cd.cmd_busy) fatal("[CDROM] Source argument after command write is unqualified\n");
    // The drive's FIFO holds 16 bytes; a longer command is not qualified.
    if (g_cd.param_count >= kFifo) fatal("[CDROM] Invalid source clock argument count\n");
    g_cd.params[g_cd.param_count++] = value;
}

void source_command_write(uint8_t value) {
    if (g_cd.source_cdda_model) {
        if (value == 0x04 || value == 0x05) fatal("[CDROM] Source CDDA scan commands unqualified\n");
    } else if (value == 0x03) {
        fatal("[CDROM] Source clock CDDA Play seek is not qualified\n");
    }
    g_cd.src_write_phase = -1;
    g_cd.src_params_left = g_cd.param_count;
    const uint32_t w = tape_draw(TapeDraw::Command);
    g_cd.src_cmd_at = now() + w + kCommandLatency;
    const int n = g_cd.param_count;
    g_cd.queued_cmd = value;
    std::memcpy(g_cd.queued_params, g_cd.params, static_cast<size_t>(n));
    g_cd.queued_param_count = n;
    g_cd.cmd_busy = 1;
    if (g_cd.pending_active) {
        trace_pending_cancelled(g_cd.pending_cmd);
        g_cd.pending_active = 0;
        g_cd.pending_at = 0;
    }
    g_cd.param_count = 0;
    trace_command(value, g_cd.queued_params, n, 'Q');
    bisect_log("QUEUE", value, g_cd.queued_params, n);
}

void source_clock_commands() {
    const uint64_t t = now();
    while (g_cd.cmd_busy && g_cd.irq_flags == 0 && t >= g_cd.src_cmd_at && t >= g_cd.src_resp_at) {
        if (g_cd.src_write_phase >= 1) {
            run_queued();
            return;
        }
        if (g_cd.src_params_left < 1) {
            g_cd.src_write_phase = 1;
            g_cd.src_cmd_at = t + kCommandRun;
        } else {
            g_cd.src_write_phase = 0;
            g_cd.src_params_left--;
            g_cd.src_cmd_at = t + kParamStep;
        }
    }
}

void source_init_command() {
    answer({g_cd.status}, 3);
    if (g_cd.src_reset_at) return;
    stop_read_stream();
    stop_cdda_playback();
    g_cd.src_reset_at = now() + kPlainResetCycles;
    g_cd.status = has_disc() ? 0x02 : 0x10;
}

void source_drive_init_command() {
    if (g_cd.cdda_playing || (g_cd.reading && (g_cd.status & 0x40)))
        fatal("[CDROM] Init during CD-DA or an unfinished read seek is outside the qualified drive profile\n");
    const uint8_t status_before = g_cd.status;
    const uint8_t paused_before = g_cd.paused;
    answer({g_cd.status}, 3);
    g_cd.muted = 0;
    g_cd.mode = 0x20;
    g_cd.setloc_pending = 0;
    g_cd.setloc_lba = 0;
    if (g_cd.src_init_stage == 1 || !has_disc()) {
        schedule_second(0x0A, g_cd.src_init_stage == 1 ? 256 : 70000);
        return;
    }
    int64_t origin;
    if (g_cd.reading) {
        origin = head_lba() + 2;
    } else if (g_cd.head_tracking) {
        source_drive_head_update();
        origin = g_cd.head_lba;
    } else {
        origin = head_lba();
    }
    stop_read_stream();
    source_cdda_reset();
    stop_cdda_playback();
    g_cd.status &= 0x7F;
    clear_sector_buffer();
    drop_owed_int1();
    spu_cd_audio_reset();
    xa_reset();
    g_cd.status = static_cast<uint8_t>((g_cd.status & 0x1F) | 0x42);
    g_cd.paused = 0;
    uint32_t jitter, floor;
    if (g_cd.jitter_first) {
        jitter = tape_draw(TapeDraw::SeekJitter);
        floor = tape_draw(TapeDraw::InitFloor);
    } else {
        floor = tape_draw(TapeDraw::InitFloor);
        jitter = tape_draw(TapeDraw::SeekJitter);
    }
    const bool motor_off = !(status_before & 0x02);
    const int64_t distance = motor_off ? 0 : (origin < 0 ? -origin : origin);
    const int64_t seek = int64_t{seek_formula(static_cast<int32_t>(distance), motor_off, paused_before != 0)} + jitter;
    g_cd.src_reset_at = now() + static_cast<uint64_t>(floor > seek ? int64_t{floor} : seek);
    g_cd.src_init_stage = 1;
    g_cd.head_tracking = 1;
    g_cd.head_lba = 0;
    g_cd.head_target = 0;
    g_cd.head_tick_at = kHeadStopped;
    schedule_second(0x0A, kModelInitSecond);
}

void source_reset_advance() {
    if (!g_cd.src_reset_at || now() < g_cd.src_reset_at) return;
    if (!g_cd.drive_model) {
        g_cd.src_reset_at = 0;
        if (g_cd.irq_flags == 0 && now() >= g_cd.src_resp_at) {
            answer({g_cd.status}, 2);
            fire_cdrom_irq();
        }
        g_cd.muted = 0;
        spu_cd_audio_reset();
        xa_reset();
        g_cd.mode = 0x20;
        g_cd.paused = 1;
        head_to_start();
        return;
    }
    const uint64_t period = kSectorSingle;
    if (g_cd.head_reading) {
        // The stages follow one another a sector period apart.
        for (;;) {
            g_cd.head_lba = g_cd.src_init_stage;
            g_cd.src_reset_at += period;
            if (g_cd.src_init_stage >= 3) break;
            g_cd.src_init_stage++;
            if (now() < g_cd.src_reset_at) return;
        }
        g_cd.head_lba = -6;
        g_cd.head_tick_at = g_cd.src_reset_at + period;
    } else {
        g_cd.head_lba = -8;
        g_cd.head_tick_at = g_cd.src_reset_at + 2 * period;
    }
    head_to_start();
    g_cd.status &= static_cast<uint8_t>(~0x40);
    g_cd.paused = 1;
    g_cd.src_init_stage = 0;
    g_cd.src_reset_at = 0;
    source_drive_head_update();
}

void source_drive_head_update() {
    if (!g_cd.drive_model || !g_cd.head_tracking || g_cd.head_tick_at == kHeadStopped) return;
    const uint64_t t = now();
    const uint64_t period = static_cast<uint64_t>(head_period());
    while (t >= g_cd.head_tick_at) {
        g_cd.head_decoded_lba = g_cd.head_lba;
        const int32_t limit = g_cd.head_reading ? g_cd.head_target + 1 : g_cd.head_target - 1;
        if (g_cd.head_lba < limit)
            g_cd.head_lba++;
        else
            g_cd.head_lba -= 8;
        if (g_cd.head_lba < kHeadFloor) g_cd.head_lba = kHeadFloor;
        g_cd.head_tick_at += period;
    }
}

int32_t source_drive_last_decoded() {
    source_drive_head_update();
    return g_cd.head_decoded_lba;
}

void source_drive_complete_explicit_seek() {
    if (!g_cd.drive_model || !g_cd.pending_active || g_cd.pending_cmd != 0x16 || now() < g_cd.pending_at ||
        !(g_cd.status & 0x40))
        return;
    const int32_t target = g_cd.setloc_lba < 0 ? 0 : g_cd.setloc_lba;
    g_cd.head_reading = 0;
    g_cd.head_tracking = 1;
    if (target + 150 < 10) {
        g_cd.head_decoded_lba = -150;
        g_cd.head_lba = target + 150 <= 1 ? -150 : -149;
    } else {
        g_cd.head_decoded_lba = target - 9;
        g_cd.head_lba = target - 8;
    }
    g_cd.head_target = target;
    g_cd.head_tick_at = g_cd.pending_at + 2 * static_cast<uint64_t>(head_period());
    g_cd.status &= 0x1F;
}

void source_drive_seekl_done(uint64_t due) {
    const int32_t target = g_cd.setloc_lba < 0 ? 0 : g_cd.setloc_lba;
    g_cd.head_reading = 1;
    g_cd.head_tracking = 1;
    g_cd.head_lba = target - 6;
    g_cd.head_target = target;
    g_cd.head_tick_at = due + static_cast<uint64_t>(head_period());
}

void source_pause_command() {
    const uint8_t before = g_cd.status;
    const bool cdda = g_cd.source_cdda_model && g_cd.cdda_playing;
    const int32_t d = source_pause_complete_delay_cycles();
    stop_read_stream();
    drop_owed_int1();
    source_cdda_reset();
    g_cd.paused = 1;
    g_cd.cdda_playing = 0;
    g_cd.cdda_countdown = 0;
    g_cd.cdda_track = 0;
    g_cd.cdda_end_pending = 0;
    g_cd.status &= 0x7F;
    if (!cdda) {
        xa_reset();
        spu_cd_audio_reset();
    }
    g_cd.status &= 0x1F;
    answer({before}, 3);
    const int32_t delay = d < 0 ? 0 : d;
    schedule_second(0x09, delay);
    g_cd.pause_cycles += static_cast<uint64_t>(delay);
    g_cd.pause_count++;
}

}  // namespace cdrom
