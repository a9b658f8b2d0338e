// CD-DA play of the reference drive model: Play with a tape-drawn seek, a
// first tick that only reads the position, sectors read with their
// subchannel Q, position reports queued for the guest, audio leaving two
// sectors late, and the end of play. Outside the qualified cases the
// process ends.
#include <cstdlib>
#include <cstring>

#include "cdrom/cdrom_state.h"
#include "cdrom/disc_access.h"
#include "devices/spu.h"

namespace cdrom {

namespace {

constexpr int32_t kPeriod = 451584;
constexpr int kFrames = 588;
constexpr int kMaxSectorsPerAdvance = 64;
constexpr int64_t kMotorOnCycles = 3386880;

[[noreturn]] void unqualified() { std::exit(2); }

bool position_q(const uint8_t* q) { return (q[0] & 0x0F) == 1; }

bool read_q(int32_t lba, uint8_t q[12]) {
    if (lba < 0 || !g_cd.disc) return false;
    int valid = 0;
    return iso_read_cdda_subq(g_cd.disc, static_cast<uint32_t>(lba), q, 12, &valid) && valid && position_q(q);
}

void queue_response(const uint8_t* bytes, int len, int type) {
    SourceCdda& c = g_cd.source_cdda;
    std::memcpy(c.response, bytes, static_cast<size_t>(len));
    c.response_len = len;
    c.irq_type = type;
}

void end_play(bool lead_out) {
    SourceCdda& c = g_cd.source_cdda;
    g_cd.cdda_playing = 0;
    g_cd.cdda_countdown = 0;
    g_cd.paused = 1;
    std::memset(c.sector, 0, sizeof c.sector);
    c.delay = 0;
    c.slot = 0;
    g_cd.status &= 0x7F;
    const uint8_t st = lead_out ? g_cd.status : static_cast<uint8_t>(g_cd.status | 0x80);
    queue_response(&st, 1, 4);
}

// Largest absolute sample of one channel; bit 15 marks the right one.
uint16_t peak_of(const uint8_t* raw, bool right) {
    int32_t peak = 0;
    for (int k = 0; k < kFrames; k++) {
        const uint8_t* p = raw + 4 * k + (right ? 2 : 0);
        const int32_t v = static_cast<int16_t>(p[0] | (p[1] << 8));
        const int32_t a = v < 0 ? -v : v;
        if (a > peak) peak = a;
    }
    if (peak > 0x7FFF) peak = 0x7FFF;
    return static_cast<uint16_t>(peak | (right ? 0x8000 : 0));
}

void report(const uint8_t* q, const uint8_t* raw) {
    SourceCdda& c = g_cd.source_cdda;
    const int tens = q[9] >> 4;
    if (tens == c.report_tens) return;
    c.report_tens = tens;
    const uint16_t peak = peak_of(raw, (q[8] & 1) != 0);
    uint8_t r[8] = {g_cd.status, q[1], q[2], 0, 0, 0, static_cast<uint8_t>(peak), static_cast<uint8_t>(peak >> 8)};
    if (tens & 1) {
        r[3] = q[3];
        r[4] = static_cast<uint8_t>(q[4] | 0x80);
        r[5] = q[5];
    } else {
        r[3] = q[7];
        r[4] = q[8];
        r[5] = q[9];
    }
    queue_response(r, 8, 1);
}

void push_audio(const uint8_t* raw) {
    static int16_t frames[kFrames * 2];
    for (int k = 0; k < kFrames * 2; k++) frames[k] = static_cast<int16_t>(raw[2 * k] | (raw[2 * k + 1] << 8));
    if (g_cd.muted) std::memset(frames, 0, sizeof frames);
    apply_cd_volume(frames, kFrames);
    spu_cd_audio_push(frames, kFrames);
    trace_cdrom('d', 0, g_cd.cdda_lba, static_cast<uint8_t>(g_cd.cdda_track));
}

void play_sector() {
    SourceCdda& c = g_cd.source_cdda;
    uint8_t raw[2352];
    if (g_cd.cdda_lba < 0 || !iso_read_cdda_sector(g_cd.disc, static_cast<uint32_t>(g_cd.cdda_lba), raw, sizeof raw))
        unqualified();
    uint8_t q[12];
    const bool have_q = read_q(g_cd.cdda_lba, q);
    if (have_q) {
        std::memcpy(g_cd.last_subq, q, 12);
        g_cd.last_subq_valid = 1;
        c.subq_valid = 1;
        if (c.ref_index == -1) c.ref_index = from_bcd(q[1]);
    } else if (!c.subq_valid) {
        unqualified();
    }
    const uint8_t* cur = g_cd.last_subq;
    if (cur[1] == 0xAA) {
        end_play(true);
        return;
    }
    if ((g_cd.mode & 0x02) && from_bcd(cur[1]) != c.ref_index) {
        end_play(false);
        return;
    }
    if ((g_cd.mode & 0x04) && have_q) report(q, raw);
    // Audio leaves two sectors late: the slot about to be refilled holds
    // the sector read two periods ago.
    c.slot ^= 1;
    if (c.delay >= 2) {
        uint8_t old_q[12];
        const bool data = read_q(g_cd.cdda_lba - 2, old_q) && (old_q[0] & 0x40);
        if (!data) {
            push_audio(c.sector[c.slot]);
            g_cd.cdda_sectors++;
        }
    }
    std::memcpy(c.sector[c.slot], raw, sizeof raw);
    if (c.delay < 2) c.delay++;
    g_cd.cdda_track = from_bcd(cur[1]);
    g_cd.cdda_lba++;
    c.sectors++;
    set_head_lba(g_cd.cdda_lba);
    g_cd.cdda_countdown += kPeriod;
}

}  // namespace

void source_cdda_reset() {
    g_cd.source_cdda = SourceCdda{};
}

void source_cdda_find_subq(int32_t lba, int span, bool forward) {
    uint8_t q[12];
    for (int k = forward ? 0 : 1; forward ? k < span : k <= span; k++) {
        if (read_q(forward ? lba + k : lba - k, q)) {
            std::memcpy(g_cd.last_subq, q, 12);
            g_cd.last_subq_valid = 1;
            return;
        }
    }
}

void source_cdda_play_command() {
    if (!has_disc()) {
        answer({static_cast<uint8_t>(g_cd.status | 1)}, 5);
        return;
    }
    answer({g_cd.status}, 3);
    const int tracks = iso_cdda_track_count(g_cd.disc);
    if (g_cd.reading || double_speed() || tracks < 1) unqualified();
    SourceCdda& c = g_cd.source_cdda;
    CdromPlayProbe p{};
    p.cycle = now();
    p.valid = 1;
    p.random_cursor_before = static_cast<uint32_t>(g_cd.tape_pos);
    p.random_calls_before = g_cd.tape_draws;
    p.motor = (g_cd.status & 0x02) ? 1 : 0;
    p.paused = g_cd.paused;
    p.mode = g_cd.mode;
    p.was_playing = g_cd.cdda_playing;
    p.was_seeking = static_cast<uint8_t>(c.first);
    p.setloc_pending = static_cast<uint8_t>(g_cd.setloc_pending);
    p.head_valid = g_cd.head_tracking;
    const int u = (g_cd.param_count > 0) ? from_bcd(g_cd.params[0]) : 0;
    p.requested_track = static_cast<uint8_t>(u);
    const bool seek = !g_cd.cdda_playing || u || c.first || g_cd.setloc_pending;
    p.new_seek = seek ? 1 : 0;
    if (seek) {
        const int i = u < tracks ? u : tracks;
        int64_t origin;
        if (g_cd.head_tracking) {
            source_drive_head_update();
            origin = g_cd.head_lba;
        } else {
            origin = g_cd.cdda_playing ? g_cd.cdda_lba : head_lba();
            if (origin < 0) origin = 0;
        }
        int64_t target;
        if (u)
            target = iso_cdda_track_start_lba(g_cd.disc, i);
        else if (g_cd.setloc_pending)
            target = g_cd.setloc_lba < 0 ? 0 : g_cd.setloc_lba;
        else
            target = origin;
        if (target < int64_t{iso_cdda_track_pregap_lba(g_cd.disc, 1)} || target > 0x7FFFFFFF) unqualified();
        int track = i;
        if (!u) {
            track = 1;
            for (int k = 1; k <= tracks; k++)
                if (int64_t{iso_cdda_track_pregap_lba(g_cd.disc, k)} <= target) track = k;
        }
        const bool motor_off = !(g_cd.status & 0x02);
        const int64_t from = motor_off ? 0 : origin;
        const int64_t d = target > from ? target - from : from - target;
        const int32_t bound = seek_formula(static_cast<int32_t>(d), motor_off, g_cd.paused != 0);
        const uint32_t jitter = tape_draw(TapeDraw::SeekJitter);
        const int32_t delay = clamp_delay(int64_t{bound} + jitter);
        p.origin_lba = static_cast<int32_t>(origin);
        p.target_lba = static_cast<int32_t>(target);
        p.head_lba = g_cd.head_lba;
        p.head_target_lba = g_cd.head_target;
        p.lower_bound_cycles = bound;
        p.jitter_cycles = jitter;
        p.delay_cycles = static_cast<uint32_t>(delay);
        p.computed_due_cycle = p.cycle + static_cast<uint64_t>(delay);
        p.head_due_cycle = p.computed_due_cycle;
        g_cd.cdda_countdown = delay;
        g_cd.head_tracking = 0;
        stop_read_stream();
        drop_owed_int1();
        spu_cd_audio_reset();
        g_cd.cdda_playing = 1;
        g_cd.cdda_track = track;
        g_cd.cdda_lba = static_cast<int32_t>(target);
        g_cd.cdda_end_pending = 0;
        c = SourceCdda{};
        c.first = 1;
        c.report_tens = 0xFF;
        c.ref_index = u ? track : -1;
        source_cdda_find_subq(g_cd.cdda_lba, 32, true);
        set_head_lba(g_cd.cdda_lba);
        g_cd.setloc_pending = 0;
        g_cd.paused = 0;
        g_cd.status = static_cast<uint8_t>((g_cd.status & 0x1F) | 0x42);
    }
    p.random_cursor_after = static_cast<uint32_t>(g_cd.tape_pos);
    p.random_calls_after = g_cd.tape_draws;
    play_probe_record(p);
}

int64_t source_cdda_motor_on() {
    g_cd.status |= 0x02;
    g_cd.paused = 0;
    spu_cd_audio_reset();
    g_cd.source_cdda.response_len = 0;
    g_cd.source_cdda.irq_type = 0;
    return kMotorOnCycles;
}

void source_cdda_advance(uint32_t cycles) {
    if (!g_cd.cdda_playing || !has_disc()) return;
    const int64_t left = int64_t{g_cd.cdda_countdown} - cycles;
    g_cd.cdda_countdown = static_cast<int32_t>(left < INT32_MIN ? INT32_MIN : left);
    int n = 0;
    while (g_cd.cdda_playing && g_cd.cdda_countdown <= 0) {
        if (++n > kMaxSectorsPerAdvance) unqualified();
        SourceCdda& c = g_cd.source_cdda;
        if (c.first) {
            c.first = 0;
            source_cdda_find_subq(g_cd.cdda_lba, 16, false);
            c.subq_valid = g_cd.last_subq_valid;
            g_cd.status = static_cast<uint8_t>((g_cd.status & 0x3F) | 0x80);
            g_cd.cdda_countdown += kPeriod;
            continue;
        }
        play_sector();
    }
}

void source_cdda_present() {
    SourceCdda& c = g_cd.source_cdda;
    if (c.response_len <= 0 || g_cd.irq_flags) return;
    if (g_cd.source_clock && now() < g_cd.src_resp_at) return;
    set_response(c.response, c.response_len);
    const uint8_t type = static_cast<uint8_t>(c.irq_type);
    c.response_len = 0;
    c.irq_type = 0;
    set_irq(type);
    fire_cdrom_irq();
}

}  // namespace cdrom
