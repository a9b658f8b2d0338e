// CD-ROM commands: validation, first responses and the scheduled second
// responses.
#include <cstring>

#include "cdrom/cdrom_state.h"
#include "cdrom/disc_access.h"
#include "core/event_ring.h"
#include "devices/spu.h"

namespace cdrom {

namespace {

constexpr uint64_t kGetIdDelay = 33868;
constexpr int64_t kInitDelay = 0x20000;
constexpr int64_t kTocDelay = 30000000;
constexpr int32_t kLongSeek = 1806336;
constexpr int32_t kShortSeek = 2048;

void invalid() { answer({static_cast<uint8_t>(g_cd.status | 1)}, 5); }
void not_ready() { answer({static_cast<uint8_t>(g_cd.status | 1), 0x80}, 5); }
void bad_argument() { answer({static_cast<uint8_t>(g_cd.status | 1), 0x10}, 5); }
void ok() { answer({g_cd.status}, 3); }

void header_fe_to_ff() {
    if (g_cd.header_state == 0xFE) g_cd.header_state = 0xFF;
}

int32_t motor_delay() {
    if (g_cd.xa_streaming) return 30000;
    int32_t d;
    if (g_cd.speed == 0)
        d = 564480 / (g_cd.instant_rate > 0 ? g_cd.instant_rate : 1);
    else if (g_cd.speed == -1)
        d = 500;
    else
        d = 30000 / (g_cd.speed > 1 ? g_cd.speed : 1);
    return d < 500 ? 500 : d;
}

void msf_bcd(int32_t lba_plus_150, uint8_t out[3]) {
    int64_t v = lba_plus_150 < 0 ? 0 : lba_plus_150;
    out[0] = to_bcd(static_cast<int>(v / 4500 % 100));
    out[1] = to_bcd(static_cast<int>(v / 75 % 60));
    out[2] = to_bcd(static_cast<int>(v % 75));
}

bool valid_bcd(uint8_t b, uint8_t max) { return b <= max && (b & 15) <= 9; }

void cmd_get_status() {
    const bool disc = g_cd.disc != nullptr;
    if (g_cd.model_2_6_2) {
        if (g_cd.lid_open) g_cd.status |= 0x10;
    } else if (g_cd.cold_status_model) {
        if (!disc || g_cd.lid_open)
            g_cd.status |= 0x10;
        else if (!g_cd.drive_model)
            g_cd.status |= 0x02;
    } else if (!disc || g_cd.lid_open || !g_cd.drive_model) {
        g_cd.status |= (disc && !g_cd.lid_open) ? 0x02 : 0x10;
    }
    ok();
    if (g_cd.cold_status_model && disc && !g_cd.lid_open) {
        g_cd.status &= static_cast<uint8_t>(~0x10);
    } else if (g_cd.shell_open_latch && !g_cd.lid_open) {
        g_cd.shell_open_latch = 0;
        g_cd.status &= static_cast<uint8_t>(~0x10);
    }
}

void cmd_setloc() {
    if (g_cd.param_count < 3) {
        ok();
        return;
    }
    const uint8_t m = g_cd.params[0], s = g_cd.params[1], f = g_cd.params[2];
    if (!valid_bcd(m, 0x99) || !valid_bcd(s, 0x59) || !valid_bcd(f, 0x74)) {
        bad_argument();
        return;
    }
    const int64_t old = g_cd.delivered_lba != -1 ? g_cd.delivered_lba : g_cd.setloc_lba;
    g_cd.setloc_min = static_cast<uint8_t>(from_bcd(m));
    g_cd.setloc_sec = static_cast<uint8_t>(from_bcd(s));
    g_cd.setloc_frame = static_cast<uint8_t>(from_bcd(f));
    g_cd.setloc_lba = (g_cd.setloc_min * 60 + g_cd.setloc_sec) * 75 + g_cd.setloc_frame - 150;
    g_cd.stream_generation++;
    g_cd.setloc_pending = 1;
    const int64_t dist = g_cd.setloc_lba - old;
    if (dist > 16 || dist < -16) g_cd.long_seek = 1;
    warm_route_on_setloc(g_cd.setloc_lba);
    ok();
}

void cmd_play() {
    header_fe_to_ff();
    if (g_cd.source_cdda_model) {
        source_cdda_play_command();
        return;
    }
    if (!has_disc()) {
        invalid();
        return;
    }
    const int track = (g_cd.param_count > 0 && g_cd.params[0]) ? from_bcd(g_cd.params[0]) : 0;
    if (!start_cdda_playback(track)) {
        if (track) {
            bad_argument();
            return;
        }
        // No audio at the position: the drive still reports play and motor.
        stop_read_stream();
        g_cd.cdda_end_pending = 0;
        g_cd.status = static_cast<uint8_t>((g_cd.status & 0x1F) | 0x82);
    }
    ok();
}

void cmd_read(uint8_t cmd) {
    if (!has_disc()) {
        invalid();
        return;
    }
    if (reject_audio_disc_data_read()) return;
    if (read_continues_current_stream()) {
        ok();
        return;
    }
    const bool models = timing_models();
    answer({static_cast<uint8_t>(models ? g_cd.status : g_cd.status | 0x02)}, 3);
    if (models)
        source_start_read_stream(cmd);
    else
        start_read_stream(cmd);
}

void cmd_motor_on() {
    if (g_cd.status & 0x02) {
        answer({static_cast<uint8_t>(g_cd.status | 1), 0x20}, 5);
        return;
    }
    ok();
    const int64_t d = g_cd.source_cdda_model ? source_cdda_motor_on() : motor_delay();
    schedule_second(0x07, d);
    g_cd.motor_count++;
    g_cd.motor_cycles += static_cast<uint64_t>(d);
}

void cmd_stop() {
    if (g_cd.drive_model && !g_cd.lid_open && g_cd.lid_deadline) {
        not_ready();
        return;
    }
    g_cd.paused = 0;
    if (g_cd.model_2_7 && g_cd.head_tracking) {
        source_drive_head_update();
        g_cd.head_tick_at = kHeadStopped;
    }
    const uint8_t before = g_cd.status;
    stop_read_stream();
    stop_cdda_playback();
    xa_reset();
    spu_cd_audio_reset();
    g_cd.status &= 0x1F;
    int64_t d;
    if (g_cd.source_cdda_model) {
        d = (before & 0x02) ? 33868 : 5000;
        g_cd.status &= static_cast<uint8_t>(~0x02);
        answer({before}, 3);
    } else {
        d = motor_delay();
        ok();
    }
    schedule_second(0x08, d);
    g_cd.stop_count++;
    g_cd.stop_cycles += static_cast<uint64_t>(d);
}

void cmd_pause() {
    if (g_cd.source_clock) {
        source_pause_command();
        return;
    }
    const bool models = timing_models() || g_cd.source_cdda_model;
    const int32_t d = models ? source_pause_complete_delay_cycles() : pause_complete_delay_cycles();
    g_cd.paused = 1;
    if (g_cd.reading && !g_cd.cdda_playing && g_cd.read_delivered && g_cd.delivered_lba >= 0)
        set_head_lba(g_cd.delivered_lba);
    stop_read_stream();
    stop_cdda_playback();
    xa_reset();
    spu_cd_audio_reset();
    g_cd.status &= 0x1F;
    ok();
    schedule_second(0x09, d < 0 ? 0 : d);
    g_cd.pause_cycles += static_cast<uint64_t>(d < 0 ? 0 : d);
    g_cd.pause_count++;
}

void cmd_init() {
    if (g_cd.source_clock) {
        if (g_cd.drive_model)
            source_drive_init_command();
        else
            source_init_command();
        return;
    }
    g_cd.paused = has_disc() ? 1 : 0;
    stop_read_stream();
    stop_cdda_playback();
    spu_cd_audio_reset();
    xa_reset();
    g_cd.status = has_disc() ? 0x02 : 0x10;
    ok();
    schedule_second(0x0A, kInitDelay);
}

void cmd_get_loc_logical() {
    if ((g_cd.status & 0x40) || g_cd.cdda_playing || g_cd.header_state == 0xFE ||
        g_cd.header_state == 0xFF) {
        not_ready();
        return;
    }
    const int32_t lba = g_cd.delivered_lba >= 0 ? g_cd.delivered_lba : head_lba();
    uint8_t msf[3];
    msf_bcd(lba + 150, msf);
    answer({msf[0], msf[1], msf[2], static_cast<uint8_t>(g_cd.header_mode ? g_cd.header_mode : 2),
            g_cd.last_subheader[0], g_cd.last_subheader[1], g_cd.last_subheader[2],
            g_cd.last_subheader[3]},
           3);
}

void cmd_get_loc_physical() {
    if (g_cd.source_cdda_model && g_cd.last_subq_valid) {
        const uint8_t* q = g_cd.last_subq;
        answer({q[1], q[2], q[3], q[4], q[5], q[7], q[8], q[9]}, 3);
        return;
    }
    int32_t lba;
    int track = 1;
    int64_t start = 0;
    if (g_cd.cdda_playing) {
        lba = g_cd.cdda_lba;
        track = g_cd.cdda_track;
        start = g_cd.disc ? iso_cdda_track_start_lba(g_cd.disc, track) : 0;
    } else if (!(timing_models() || g_cd.source_cdda_model || g_cd.drive_model)) {
        lba = head_lba();
        if (!g_cd.reading && (!g_cd.read_delivered || g_cd.paused) && g_cd.header_state != 0xFE)
            lba = g_cd.delivered_lba;
    } else if (g_cd.reading) {
        lba = head_lba();
        if ((g_cd.drive_model || g_cd.read_start_pipeline) && !(g_cd.status & 0x40)) lba++;
        if (g_cd.source_clock && (g_cd.status & 0x40) && g_cd.read_countdown >= 1 &&
            g_cd.read_countdown <= sector_delay_cycles())
            lba++;
    } else if (g_cd.drive_model && g_cd.head_decoded_lba >= 0) {
        lba = g_cd.head_decoded_lba;
    } else if (g_cd.header_state == 0xFE) {
        lba = head_lba();
    } else {
        lba = g_cd.delivered_lba >= 0 ? g_cd.delivered_lba : head_lba();
    }
    int64_t rel = lba - start;
    if (rel < 0) rel = 0;
    uint8_t r[3], a[3];
    msf_bcd(static_cast<int32_t>(rel), r);
    msf_bcd(lba + 150, a);
    answer({to_bcd(track % 100), 0x01, r[0], r[1], r[2], a[0], a[1], a[2]}, 3);
}

void cmd_track_count() {
    int n = 1;
    if (g_cd.disc) {
        n = iso_cdda_track_count(g_cd.disc);
        if (n < 1) n = 1;
    }
    answer({g_cd.status, 0x01, to_bcd(n % 100)}, 3);
}

void cmd_track_start() {
    if (!has_disc()) {
        not_ready();
        return;
    }
    const uint8_t t = g_cd.param_count > 0 ? g_cd.params[0] : 0;
    const int plain = from_bcd(t);
    const uint32_t lba = (t == 0xAA || plain == 0) ? iso_cdda_sector_count(g_cd.disc)
                                                   : iso_cdda_track_start_lba(g_cd.disc, plain);
    uint8_t msf[3];
    msf_bcd(static_cast<int32_t>(lba > 0x7FFFFF00u ? 0x7FFFFF00u : lba) + 150, msf);
    answer({g_cd.status, msf[0], msf[1]}, 3);
}

void cmd_seek(uint8_t cmd) {
    if (g_cd.explicit_seek_model) {
        explicit_seek(cmd);
        return;
    }
    if (!has_disc()) {
        answer({static_cast<uint8_t>(g_cd.status | 0x05)}, 5);
        return;
    }
    int32_t s = g_cd.long_seek ? kLongSeek : kShortSeek;
    if (!g_cd.xa_streaming) s = speed_scaled(s);
    ok();
    g_cd.stream_generation++;
    stop_read_stream();
    xa_reset();
    stop_cdda_playback();
    spu_cd_audio_reset();
    set_head_lba(g_cd.setloc_lba);
    header_fe_to_ff();
    g_cd.paused = 0;
    g_cd.status = static_cast<uint8_t>((g_cd.status & 0x1F) | 0x42);
    schedule_second(cmd, s);
    g_cd.seek_cycles += static_cast<uint64_t>(s);
    g_cd.seek_count++;
}

void cmd_test() {
    const uint8_t sub = g_cd.param_count > 0 ? g_cd.params[0] : 0xFF;
    if (g_cd.param_count > 0 && sub == 0x20) {
        if (g_cd.firmware_model)
            answer({0x97, 0x01, 0x10, 0xC2}, 3);
        else
            answer({0x94, 0x09, 0x19, 0xC0}, 3);
    } else if (g_cd.param_count > 0 && sub == 0x05) {
        answer({0x00, 0x00}, 3);
    } else {
        ok();
    }
}

void cmd_read_toc() {
    if (g_cd.toc_seek_model) {
        toc_seek();
        return;
    }
    header_fe_to_ff();
    ok();
    schedule_second(0x1E, kTocDelay);
}

// The licence region of the disc for the identification answer, read from
// the licence text of sector 4.
void licence_letters(uint8_t out[4]) {
    std::memcpy(out, "SCEI", 4);
    uint8_t buf[2048];
    if (!g_cd.disc || iso_read_sector(g_cd.disc, 4, buf, sizeof buf) != 1) return;
    for (size_t i = 0; i + 4 <= sizeof buf; i++) {
        if (std::memcmp(buf + i, "Amer", 4) == 0) {
            std::memcpy(out, "SCEA", 4);
            return;
        }
        if (std::memcmp(buf + i, "Euro", 4) == 0) {
            std::memcpy(out, "SCEE", 4);
            return;
        }
    }
}

}  // namespace

void xa_reset() {
    std::memset(g_cd.adpcm_hist, 0, sizeof g_cd.adpcm_hist);
    g_cd.xa_file = 0xFF;
    g_cd.xa_channel = 0xFF;
    g_cd.xa_coding = 0xFF;
    g_cd.xa_streaming = 0;
}

void exec_command(uint8_t cmd) {
    if (g_cd.drive_model) {
        source_drive_complete_explicit_seek();
        source_drive_head_update();
    }
    if (cmd == 0x03) play_probe_clear();
    event_ring_record_aux(PSX_EV_ENQ, 17, cmd);
    if (g_cd.pending_active) {
        trace_pending_cancelled(g_cd.pending_cmd);
        g_cd.pending_active = 0;
    }
    uint8_t kept[kFifo];
    const int nparams = g_cd.param_count < kFifo ? g_cd.param_count : kFifo;
    std::memcpy(kept, g_cd.params, static_cast<size_t>(nparams));
    g_cd.response_len = 0;
    g_cd.response_pos = 0;
    if (g_cd.source_clock && !g_cd.drive_model && cmd != 0x01 && cmd != 0x0A && g_cd.src_reset_at)
        fatal("[CDROM] Source command during drive reset is unqualified\n");

    const bool spinning_up = (g_cd.model_2_7 || g_cd.model_2_4_2) && !g_cd.lid_open && g_cd.lid_deadline;
    const bool guarded = (cmd >= 0x03 && cmd <= 0x09) || cmd == 0x10 || cmd == 0x11 ||
                         (cmd >= 0x13 && cmd <= 0x16) || cmd == 0x1A || cmd == 0x1B;
    if (spinning_up && guarded) {
        not_ready();
    } else {
        switch (cmd) {
        case 0x01: cmd_get_status(); break;
        case 0x02: cmd_setloc(); break;
        case 0x03: cmd_play(); break;
        case 0x06:
        case 0x1B: cmd_read(cmd); break;
        case 0x07: cmd_motor_on(); break;
        case 0x08: cmd_stop(); break;
        case 0x09: cmd_pause(); break;
        case 0x0A: cmd_init(); break;
        case 0x0B: g_cd.muted = 1; ok(); break;
        case 0x0C: g_cd.muted = 0; ok(); break;
        case 0x0D:
            if (g_cd.param_count >= 2) {
                g_cd.filter_file = g_cd.params[0];
                g_cd.filter_channel = g_cd.params[1];
                xa_reset();
            }
            ok();
            break;
        case 0x0E:
            if (g_cd.param_count >= 1 && g_cd.source_cdda_model && g_cd.cdda_playing) {
                if (g_cd.params[0] & 0x80) fatal("[CDROM] Source CDDA double speed unqualified\n");
                g_cd.mode = g_cd.params[0];
            } else if (g_cd.param_count >= 1) {
                g_cd.mode = g_cd.params[0];
                if (!(g_cd.mode & 0x40)) {
                    xa_reset();
                    spu_cd_audio_reset();
                }
            }
            ok();
            break;
        case 0x0F:
            answer({g_cd.status, g_cd.mode, 0x00, g_cd.filter_file, g_cd.filter_channel}, 3);
            break;
        case 0x10: cmd_get_loc_logical(); break;
        case 0x11: cmd_get_loc_physical(); break;
        case 0x13: cmd_track_count(); break;
        case 0x14: cmd_track_start(); break;
        case 0x15:
        case 0x16: cmd_seek(cmd); break;
        case 0x19: cmd_test(); break;
        case 0x1A:
            ok();
            schedule_second(0x1A, kGetIdDelay);
            break;
        case 0x1E: cmd_read_toc(); break;
        default: invalid(); break;
        }
    }
    g_cd.param_count = 0;
    fire_cdrom_irq();
    trace_command(cmd, kept, nparams, 'C');
    bisect_log("ISSUE", cmd, kept, nparams);
}

void build_second_response(uint8_t cmd) {
    switch (cmd) {
    case 0x06:
    case 0x1B: pending_read_response(); break;
    case 0x07:
        g_cd.status |= 0x02;
        answer({g_cd.status}, 2);
        break;
    case 0x08:
        g_cd.status &= 0x1D;
        answer({g_cd.status}, 2);
        break;
    case 0x09:
        g_cd.status &= 0xDF;
        answer({g_cd.status}, 2);
        break;
    case 0x0A:
        g_cd.header_state = 0xFF;
        answer({g_cd.status}, 2);
        break;
    case 0x15:
    case 0x16:
        g_cd.status &= 0x1F;
        g_cd.header_state = g_cd.source_clock ? 0xFF : 0xFE;
        g_cd.long_seek = 0;
        if (!g_cd.drive_model) g_cd.setloc_pending = 0;
        if (cmd == 0x16 && g_cd.source_cdda_model)
            source_cdda_find_subq(g_cd.setloc_lba < 0 ? 0 : g_cd.setloc_lba, 16, false);
        answer({g_cd.status}, 2);
        break;
    case 0x1A:
        if (!has_disc()) {
            answer({static_cast<uint8_t>(g_cd.status | 0x08), 0x80}, 5);
        } else {
            uint8_t l[4];
            licence_letters(l);
            answer({g_cd.status, 0x00, 0x20, 0x00, l[0], l[1], l[2], l[3]}, 2);
        }
        break;
    case 0x1E: answer({g_cd.status}, 2); break;
    default: break;
    }
}

}  // namespace cdrom
