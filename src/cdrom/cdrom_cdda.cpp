// CD-DA play: audio sectors read at the play position, position reports to
// the guest, the volume matrix and the end of a track.
#include <cstring>

#include "cdrom/cdrom_state.h"
#include "cdrom/disc_access.h"
#include "devices/spu.h"

namespace cdrom {

namespace {

constexpr int32_t kCddaPeriod = 451584;
constexpr int kCddaFrames = 588;
constexpr int kMaxSectorsPerAdvance = 16;

int16_t s_cdda_frames[kCddaFrames * 2];

void report_position(const int16_t* frames) {
    const int32_t abs_lba = g_cd.cdda_lba + 150;
    const int f = abs_lba % 75;
    if (f % 10 != 0 || g_cd.irq_flags != 0) return;
    int32_t peak = 0;
    for (int k = 0; k < kCddaFrames * 2; k++) {
        const int32_t v = frames[k] < 0 ? -int32_t{frames[k]} : frames[k];
        if (v > peak) peak = v;
    }
    if (peak > 0x7FFF) peak = 0x7FFF;
    const int64_t start = iso_cdda_track_start_lba(g_cd.disc, g_cd.cdda_track);
    uint8_t r[8];
    r[0] = g_cd.status;
    r[1] = to_bcd(g_cd.cdda_track);
    r[2] = g_cd.cdda_lba >= start ? 1 : 0;
    if ((f / 10) & 1) {
        const int64_t rel = g_cd.cdda_lba >= start ? g_cd.cdda_lba - start : start - g_cd.cdda_lba;
        r[3] = to_bcd(static_cast<int>(rel / 4500 % 100));
        r[4] = static_cast<uint8_t>(to_bcd(static_cast<int>(rel / 75 % 60)) | 0x80);
        r[5] = to_bcd(static_cast<int>(rel % 75));
    } else {
        r[3] = to_bcd(abs_lba / 4500 % 100);
        r[4] = to_bcd(abs_lba / 75 % 60);
        r[5] = to_bcd(abs_lba % 75);
    }
    r[6] = static_cast<uint8_t>(peak & 0xFF);
    r[7] = static_cast<uint8_t>(peak >> 8);
    set_response(r, 8);
    set_irq(1);
    fire_cdrom_irq();
}

// Ends play at a track end; the data-end interrupt is owed.
void end_play() {
    g_cd.cdda_playing = 0;
    g_cd.cdda_track = 0;
    g_cd.status &= 0x7F;
    g_cd.cdda_end_pending = 1;
    deliver_cdda_data_end();
}

void play_one_sector() {
    uint8_t raw[2352];
    if (g_cd.cdda_lba < 0 ||
        !iso_read_cdda_sector(g_cd.disc, static_cast<uint32_t>(g_cd.cdda_lba), raw, sizeof raw))
        std::memset(raw, 0, sizeof raw);
    for (int k = 0; k < kCddaFrames * 2; k++)
        s_cdda_frames[k] = static_cast<int16_t>(raw[2 * k] | (raw[2 * k + 1] << 8));
    if (g_cd.mode & 0x04) report_position(s_cdda_frames);
    if (g_cd.muted) std::memset(s_cdda_frames, 0, sizeof s_cdda_frames);
    apply_cd_volume(s_cdda_frames, kCddaFrames);
    spu_cd_audio_push(s_cdda_frames, kCddaFrames);
    trace_cdrom('d', 0, g_cd.cdda_lba, static_cast<uint8_t>(g_cd.cdda_track));
    g_cd.cdda_sectors++;
    g_cd.cdda_lba++;
    g_cd.cdda_countdown += kCddaPeriod;

    const int count = iso_cdda_track_count(g_cd.disc);
    const int t = g_cd.cdda_track;
    const int64_t end = t < count ? int64_t{iso_cdda_track_pregap_lba(g_cd.disc, t + 1)}
                                  : int64_t{iso_cdda_sector_count(g_cd.disc)};
    if (g_cd.cdda_lba < end) return;
    if ((g_cd.mode & 0x02) || t >= count || !iso_cdda_track_is_audio(g_cd.disc, t + 1))
        end_play();
    else
        g_cd.cdda_track = t + 1;
}

}  // namespace

int start_cdda_playback(int t) {
    if (!has_disc()) return 0;
    const int count = iso_cdda_track_count(g_cd.disc);
    if (count < 1 || t > count) return 0;
    int track = t;
    int64_t start = 0;
    if (t > 0) {
        start = iso_cdda_track_start_lba(g_cd.disc, t);
    } else {
        int64_t pos = g_cd.setloc_lba;
        if (pos == -1)
            pos = (int64_t{g_cd.setloc_min} * 60 + g_cd.setloc_sec) * 75 + g_cd.setloc_frame - 150;
        if (pos < 0) pos = 0;
        if (pos < int64_t{iso_cdda_track_pregap_lba(g_cd.disc, 1)}) return 0;
        track = 1;
        for (int i = 1; i <= count; i++)
            if (int64_t{iso_cdda_track_pregap_lba(g_cd.disc, i)} <= pos) track = i;
        start = pos;
    }
    if (!iso_cdda_track_is_audio(g_cd.disc, track)) return 0;
    stop_read_stream();
    drop_owed_int1();
    spu_cd_audio_reset();
    g_cd.cdda_end_pending = 0;
    g_cd.cdda_playing = 1;
    g_cd.cdda_countdown = kCddaPeriod;
    g_cd.cdda_track = track;
    g_cd.cdda_lba = static_cast<int32_t>(start > 0x7FFFFFFF ? 0x7FFFFFFF : start);
    g_cd.status = static_cast<uint8_t>((g_cd.status & 0x1F) | 0x82);
    return 1;
}

void stop_cdda_playback() {
    g_cd.cdda_playing = 0;
    g_cd.cdda_countdown = 0;
    g_cd.cdda_track = 0;
    g_cd.cdda_end_pending = 0;
    g_cd.status &= 0x7F;
    if (g_cd.source_clock) {
        source_cdda_reset();
        g_cd.paused = 1;
    }
}

void deliver_cdda_data_end() {
    if (!g_cd.cdda_end_pending || g_cd.irq_flags) return;
    g_cd.cdda_end_pending = 0;
    answer({g_cd.status}, 4);
    fire_cdrom_irq();
}

void cdda_advance(uint32_t cycles) {
    if (g_cd.source_cdda_model) {
        source_cdda_advance(cycles);
    } else if (g_cd.cdda_playing && has_disc()) {
        const int64_t left = int64_t{g_cd.cdda_countdown} - cycles;
        g_cd.cdda_countdown = static_cast<int32_t>(left < INT32_MIN ? INT32_MIN : left);
        for (int n = 0; n < kMaxSectorsPerAdvance && g_cd.cdda_playing && g_cd.cdda_countdown <= 0; n++)
            play_one_sector();
        if (g_cd.cdda_playing && g_cd.cdda_countdown < 1) g_cd.cdda_countdown = kCddaPeriod;
    }
    deliver_cdda_data_end();
}

}  // namespace cdrom
