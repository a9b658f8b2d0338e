// Drive reset and the timing profiles chosen from the environment at init:
// seek, read-start, pause and ReadTOC costs.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/cdrom_regs.h"
#include "cdrom/cdrom_state.h"
#include "cdrom/disc_access.h"
#include "core/event_ring.h"
#include "devices/spu.h"
#include "base/env_switches.h"

namespace cdrom {

namespace {

constexpr int64_t kMotorSpinUp = 33868800;
constexpr int64_t kLongSeekExtra = 10160640;
constexpr int64_t kTocDelay = 30000000;

const char* env(const char* name) {
    const char* v = base_env(name);
    return (v && *v) ? v : nullptr;
}

// Shared rule of the on/off profiles.
uint8_t model_switch(const char* name) {
    const char* v = env(name);
    if (!v || std::strcmp(v, "default") == 0) return 0;
    if (std::strcmp(v, "octoshock-2.2.2") == 0) return 1;
    fatal("[CDROM] Unsupported %s=%s\n", name, v);
}

int64_t settle_cycles() { return double_speed() ? 1237952 : 2475904; }
int64_t near_seek_cycles() { return double_speed() ? 903168 : 1806336; }

int64_t distance_cost(int64_t d) {
    const int64_t t = d * 1568 / 15;
    return t > 20000 ? t : 20000;
}

int64_t abs64(int64_t v) { return v < 0 ? -v : v; }

int32_t pause_cost(int64_t c) {
    int64_t d = c * 42596 / 4500 + 1124584;
    if (!double_speed()) d *= 2;
    return clamp_delay(d);
}

}  // namespace

[[noreturn]] void fatal(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::vfprintf(stderr, fmt, ap);
    va_end(ap);
    std::fflush(stderr);
    std::exit(2);
}

int32_t seek_formula(int32_t distance, bool motor_off, bool settle_when_paused) {
    const int64_t d = abs64(distance);
    int64_t t = distance_cost(d);
    if (motor_off) t += kMotorSpinUp;
    if (d < 2250) {
        if (settle_when_paused)
            t += settle_cycles();
        else if (g_cd.drive_model && d >= 3 && d <= 11)
            t += near_seek_cycles();
    } else {
        t += kLongSeekExtra;
    }
    return clamp_delay(t);
}

int32_t implicit_read_seek_cycles() {
    if (!g_cd.source_clock) {
        if (!g_cd.setloc_pending) return 0;
        const bool motor_off = !(g_cd.status & 0x02);
        const int32_t head = head_lba();
        const int64_t origin = (motor_off || head < 0) ? 0 : head;
        const int32_t t = seek_formula(static_cast<int32_t>(abs64(g_cd.setloc_lba - origin)),
                                       motor_off, g_cd.paused != 0);
        return g_cd.xa_streaming ? t : speed_scaled(t);
    }
    // Source clock: unscaled, from the head (two sectors on while reading).
    int64_t target = g_cd.setloc_pending ? (g_cd.setloc_lba < 0 ? 0 : g_cd.setloc_lba)
                                         : (head_lba() > 0 ? head_lba() : 0);
    const bool motor_off = !(g_cd.status & 0x02);
    int64_t origin = head_lba() > 0 ? head_lba() : 0;
    if (g_cd.drive_model && g_cd.head_tracking) {
        source_drive_head_update();
        origin = g_cd.head_lba;
    } else if (g_cd.reading) {
        origin = head_lba() + 2;
    }
    if (motor_off) origin = 0;
    int64_t t = seek_formula(static_cast<int32_t>(abs64(target - origin)), motor_off, g_cd.paused != 0);
    g_cd.head_tracking = 0;
    t += tape_draw(TapeDraw::SeekJitter);
    return clamp_delay(t);
}

void source_start_read_stream(uint8_t cmd) {
    g_cd.header_state = 0xFF;
    const int32_t target = g_cd.setloc_pending ? g_cd.setloc_lba : head_lba();
    const int32_t k = implicit_read_seek_cycles();
    g_cd.source_cdda.response_len = 0;
    g_cd.source_cdda.irq_type = 0;
    g_cd.source_cdda.first = 0;
    read_start_reset();
    if (g_cd.source_clock) {
        set_head_lba(target);
        g_cd.src_read_lba = target;
    }
    if (g_cd.drive_model) g_cd.head_reading = 1;
    g_cd.read_command = cmd;
    int32_t f = g_cd.read_start_pipeline ? (double_speed() ? 677376 : 1354752)
                                         : (double_speed() ? 451584 : 903168);
    if (!g_cd.xa_streaming && !(g_cd.mode & 0x48)) f = speed_scaled(f);
    const int32_t total = clamp_delay(int64_t{f} + k);
    g_cd.read_countdown = total;
    g_cd.next_sector_at = now() + static_cast<uint64_t>(total);
    g_cd.read_start_count++;
    g_cd.read_start_cycles += static_cast<uint64_t>(total);
    silent_read_note(true);
    timing_stream_start();
    g_cd.read_delivered = 0;
    g_cd.reading = 1;
    g_cd.paused = 0;
    g_cd.status = static_cast<uint8_t>((g_cd.status & 0x1D) | (k ? 0x42 : 0x22));
    event_ring_record_aux(PSX_EV_ENQ, 18, static_cast<uint32_t>(total));
    bisect_read_arm(cmd);
}

int32_t pause_complete_delay_cycles() {
    if (g_cd.reading) return pause_cost(head_lba() < 0 ? 0 : head_lba());
    if (g_cd.status & 0xA0) return pause_cost(g_cd.delivered_lba < 0 ? 0 : g_cd.delivered_lba);
    return 5000;
}

int32_t source_pause_complete_delay_cycles() {
    const bool source_cdda = g_cd.source_cdda_model && g_cd.cdda_playing;
    const bool idle_spin = g_cd.drive_model && !g_cd.reading && !source_cdda && (g_cd.status & 0x02) && !g_cd.paused;
    if (!g_cd.reading && !source_cdda && !idle_spin && !(g_cd.status & 0xA0)) return 5000;
    int64_t c = (g_cd.reading || idle_spin) ? head_lba() : g_cd.delivered_lba;
    if (idle_spin && g_cd.head_tracking) {
        source_drive_head_update();
        c = g_cd.head_lba - (g_cd.head_reading ? 2 : 0);
        set_head_lba(static_cast<int32_t>(c));
    }
    if (source_cdda) {
        const int32_t back = g_cd.source_cdda.sectors < 4 ? g_cd.source_cdda.sectors : 4;
        c = int64_t{g_cd.cdda_lba} - back;
        g_cd.cdda_lba = static_cast<int32_t>(c);
        set_head_lba(static_cast<int32_t>(c));
    }
    if (g_cd.reading && g_cd.source_clock) {
        c = c - 2 > g_cd.src_read_lba ? c - 2 : g_cd.src_read_lba;
        set_head_lba(static_cast<int32_t>(c));
    }
    if (g_cd.drive_model) {
        g_cd.head_tracking = 1;
        g_cd.head_lba = g_cd.head_target = static_cast<int32_t>(c);
        g_cd.head_tick_at = now() + static_cast<uint64_t>(head_period());
    }
    int64_t d = pause_cost(g_cd.drive_model ? c : (c < 0 ? 0 : c));
    if (g_cd.source_clock && g_cd.drive_model) d += tape_draw(TapeDraw::PauseJitter);
    return clamp_delay(d);
}

void explicit_seek(uint8_t cmd) {
    if (!has_disc()) {
        answer({static_cast<uint8_t>(g_cd.status | 0x05)}, 5);
        return;
    }
    g_cd.stream_generation++;
    const int64_t target = g_cd.setloc_lba < 0 ? 0 : g_cd.setloc_lba;
    int64_t origin = head_lba() < 0 ? 0 : head_lba();
    if (g_cd.reading) {
        origin += 2;
    } else if (g_cd.drive_model && g_cd.head_tracking) {
        source_drive_head_update();
        origin = g_cd.head_lba;
    }
    g_cd.head_tracking = 0;
    const bool motor_off = !(g_cd.status & 0x02);
    const int64_t d = motor_off ? target : abs64(target - origin);
    int64_t t = seek_formula(static_cast<int32_t>(d), motor_off, g_cd.paused != 0);
    if (cmd == 0x15) t += (g_cd.drive_model ? 2 : 1) * int64_t{double_speed() ? kSectorDouble : kSectorSingle};
    if (g_cd.source_clock) t += tape_draw(TapeDraw::SeekJitter);
    answer({g_cd.status}, 3);
    stop_read_stream();
    if (g_cd.source_clock) source_cdda_reset();
    xa_reset();
    spu_cd_audio_reset();
    stop_cdda_playback();
    if (g_cd.header_state == 0xFE) g_cd.header_state = 0xFF;
    g_cd.paused = 0;
    set_head_lba(static_cast<int32_t>(target));
    g_cd.status = static_cast<uint8_t>((g_cd.status & 0x1F) | 0x42);
    const int32_t delay = clamp_delay(t);
    schedule_second(cmd, delay);
    g_cd.seek_cycles += static_cast<uint64_t>(delay);
    g_cd.seek_count++;
}

void toc_seek() {
    answer({g_cd.status}, 3);
    if (g_cd.header_state == 0xFE) g_cd.header_state = 0xFF;
    int64_t origin = g_cd.delivered_lba;
    if (g_cd.source_clock && !g_cd.reading && g_cd.paused) origin = head_lba();
    if (g_cd.drive_model && g_cd.head_tracking) {
        source_drive_head_update();
        origin = g_cd.head_lba;
    }
    const bool motor_off = !(g_cd.status & 0x02);
    if (motor_off) origin = 0;
    const int64_t d = abs64(origin);
    int64_t t = distance_cost(d);
    if (motor_off) t += kMotorSpinUp;
    if (d < 2250) {
        if (g_cd.status < 0x20 && !motor_off && !g_cd.reading)
            t += settle_cycles();
        else if (g_cd.drive_model && d >= 3 && d <= 11)
            t += near_seek_cycles();
    } else {
        t += kLongSeekExtra;
    }
    if (g_cd.source_clock) t += tape_draw(TapeDraw::SeekJitter);
    const int64_t delay = int64_t{clamp_delay(t)} + kTocDelay;
    if (g_cd.drive_model) {
        g_cd.head_target = 0;
        g_cd.head_reading = 0;
        drop_owed_int1();
    }
    g_cd.paused = 1;
    schedule_second(0x1E, delay);
}

}  // namespace cdrom

using namespace cdrom;

extern "C" void cdrom_init(const char* path) {
    trace_clear();
    const uint8_t firmware = model_switch("PSX_CD_FIRMWARE_MODEL");
    const uint8_t xa_eof = model_switch("PSX_CD_XA_EOF_MODEL");
    const uint8_t cold = model_switch("PSX_CD_COLD_STATUS_MODEL");
    const uint8_t toc = model_switch("PSX_CD_TOC_SEEK_MODEL");
    const uint8_t explicit_seek_on = model_switch("PSX_CD_EXPLICIT_SEEK_MODEL");
    const char* rs = env("PSX_CD_READ_START_MODEL");
    const uint8_t pipeline = (rs && std::strcmp(rs, "octoshock-2.2.2-pipeline") == 0) ? 1 : 0;

    uint8_t source_clock = 0;
    int32_t tape_pos = 0;
    if (const char* tape = env("PSX_CD_SOURCE_CLOCK_TAPE")) {
        if (!toc || !explicit_seek_on || !pipeline || !cd_tape_load(&s_tape, tape))
            fatal("[CDROM] Source clock needs a valid tape, source seek models and source pipeline\n");
        source_clock = 1;
    } else {
        s_tape = ClockTape{};
    }
    if (const char* ext = env("PSX_CD_SOURCE_CLOCK_TAPE_EXTENSION")) {
        ClockTape longer;
        const int32_t have = static_cast<int32_t>(s_tape.words.size());
        if (!source_clock || !cd_tape_load(&longer, ext) || longer.words.size() <= s_tape.words.size() ||
            !cd_tape_identity_matches(&longer, s_tape.digest, have, tape_pos))
            fatal("[CDROM] Source clock extension must preserve the entire original tape prefix\n");
        s_tape = std::move(longer);
    }
    uint8_t drive_model = 0, jitter_first = 0, m27 = 0, m262 = 0, m242 = 0;
    if (const char* dm = env("PSX_CD_DRIVE_MODEL")) {
        const bool octo = !std::strcmp(dm, "octoshock-2.7") || !std::strcmp(dm, "octoshock-2.4.2") ||
                          !std::strcmp(dm, "octoshock-2.6.2");
        const bool nyma = !std::strcmp(dm, "nymashock-1.29.0") || !std::strcmp(dm, "nymashock-1.32.1");
        if (!octo && !nyma) fatal("[CDROM] Unsupported PSX_CD_DRIVE_MODEL=%s\n", dm);
        if (!source_clock) fatal("[CDROM] PSX_CD_DRIVE_MODEL needs the source clock tape\n");
        drive_model = 1;
        jitter_first = octo ? 1 : 0;
        m27 = !std::strcmp(dm, "octoshock-2.7");
        m262 = !std::strcmp(dm, "octoshock-2.6.2");
        m242 = !std::strcmp(dm, "octoshock-2.4.2");
    }
    if (const char* order = env("PSX_CD_INIT_DRAW_ORDER")) {
        if (!drive_model) fatal("[CDROM] PSX_CD_INIT_DRAW_ORDER needs PSX_CD_DRIVE_MODEL\n");
        if (!std::strcmp(order, "jitter-first"))
            jitter_first = 1;
        else if (!std::strcmp(order, "floor-first"))
            jitter_first = 0;
        else
            fatal("[CDROM] Unsupported PSX_CD_INIT_DRAW_ORDER=%s\n", order);
    }
    uint8_t source_cdda = 0;
    if (const char* cm = env("PSX_CD_CDDA_MODEL")) {
        if (std::strcmp(cm, "octoshock-2.3") != 0 || !source_clock)
            fatal("[CDROM] Invalid source CDDA model or missing clock\n");
        source_cdda = 1;
    }
    const char* dmam = env("PSX_CD_DMA_MODEL");
    const uint8_t source_dma = (dmam && std::strcmp(dmam, "octoshock-2.2.2") == 0) ? 1 : 0;
    const char* tm = env("PSX_CD_TRAY_MODEL");
    const uint8_t tray = (tm && !std::strcmp(tm, "octoshock-2.10") && m27) ? 1 : 0;

    // Everything else returns to power-on; volumes, speed targets and the
    // mounted discs stay.
    CdromState kept = g_cd;
    g_cd = CdromState{};
    std::memcpy(g_cd.volume_pending, kept.volume_pending, 4);
    std::memcpy(g_cd.volume_applied, kept.volume_applied, 4);
    g_cd.game_speed = kept.game_speed;
    g_cd.instant_rate = kept.instant_rate;
    g_cd.read_starts = kept.read_starts;
    g_cd.silent_starts = kept.silent_starts;
    g_cd.silent_run = kept.silent_run;
    g_cd.silent_run_max = kept.silent_run_max;
    g_cd.tape_pos = tape_pos;
    g_cd.tape_count = static_cast<int32_t>(s_tape.words.size());
    std::memcpy(g_cd.tape_digest, s_tape.digest, sizeof g_cd.tape_digest);
    g_cd.exception_probe = kept.exception_probe;
    g_cd.disc = kept.disc;
    g_cd.prev_disc = kept.prev_disc;
    g_cd.restore_mount_pending = kept.restore_mount_pending;
    std::memset(s_data_fifo, 0, sizeof s_data_fifo);
    std::memset(s_sector_ring, 0, sizeof s_sector_ring);
    std::memset(s_last_sector_buffer, 0, sizeof s_last_sector_buffer);
    std::memset(s_source_fifo, 0, sizeof s_source_fifo);

    g_cd.firmware_model = firmware;
    g_cd.xa_eof_model = xa_eof;
    g_cd.cold_status_model = cold;
    g_cd.toc_seek_model = toc;
    g_cd.explicit_seek_model = explicit_seek_on;
    g_cd.read_start_pipeline = pipeline;
    g_cd.source_clock = source_clock;
    g_cd.drive_model = drive_model;
    g_cd.jitter_first = jitter_first;
    g_cd.model_2_7 = m27;
    g_cd.model_2_6_2 = m262;
    g_cd.model_2_4_2 = m242;
    g_cd.source_cdda_model = source_cdda;
    g_cd.source_dma = source_dma;
    spu_cd_audio_reset();
    cdrom_debug_clear_sector_history();

    if (path) {
        if (g_cd.disc) iso_close(g_cd.disc);
        g_cd.disc = iso_open(path);
    }
    g_cd.status = g_cd.disc ? (cold ? 0x12 : 0x02) : 0x10;
    g_cd.paused = g_cd.disc ? 1 : 0;
    g_cd.tray_model = tray;
    trace_cdrom('N', 0, g_cd.disc ? 1 : 0, 0);
}
