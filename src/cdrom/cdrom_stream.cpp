// Read stream control: starting and stopping a stream, the sector period and
// the speed scaling of delays. Sector decoding and delivery build on these.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cdrom/cdrom_state.h"
#include "cdrom/disc_access.h"
#include "core/event_ring.h"
#include "core/interrupts.h"
#include "devices/spu.h"
#include "base/env_switches.h"

namespace cdrom {

// The read-start line for bisecting CD timing; the switch is read once.
void bisect_read_arm(uint8_t cmd) {
    static const bool on = [] {
        return base_env_on("PSX_RB_CD_BISECT");
    }();
    if (!on) return;
    const uint64_t t = now();
    const uint64_t nb = g_cd.irq_not_before;
    std::fprintf(stderr,
                 "kestrix: rb cd-bisect ReadN-arm cyc=%llu csv=%u rd0=%d mode=%02x div=%d cmd=%02x "
                 "lba=%d seek=%02d:%02d:%02d irq_f=%02x present_d=%d\n",
                 static_cast<unsigned long long>(t), interrupts_get_cycles_since_vblank(),
                 g_cd.read_countdown, g_cd.mode, g_cd.speed, cmd, head_lba(), g_cd.cur_min,
                 g_cd.cur_sec, g_cd.cur_frame, g_cd.irq_flags,
                 nb > t ? static_cast<int>(nb - t > 0x7FFFFFFF ? 0x7FFFFFFF : nb - t) : 0);
}

int32_t speed_scaled(int32_t cycles) {
    int32_t v;
    if (g_cd.speed == 0)
        v = 564480 / (g_cd.instant_rate > 0 ? g_cd.instant_rate : 1);
    else if (g_cd.speed == -1)
        v = 500;
    else if (g_cd.speed > 1)
        v = cycles / g_cd.speed;
    else
        v = cycles;
    return v < 500 ? 500 : v;
}

int32_t sector_delay_cycles() {
    const int32_t p = double_speed() ? kSectorDouble : kSectorSingle;
    if (g_cd.xa_streaming || (g_cd.mode & 0x48)) return p;
    if (g_cd.warm_active) {
        const int32_t v = 564480 / warm_route_rate();
        return v < 500 ? 500 : v;
    }
    return speed_scaled(p);
}

void drop_owed_int1() {
    g_cd.int1_pending = 0;
    g_cd.int1_status = 0;
    g_cd.int1_retry_at = 0;
}

void clear_sector_buffer() {
    g_cd.data_fifo_size = 0;
    g_cd.data_fifo_pos = 0;
    for (SectorRingSlot& s : s_sector_ring) {
        s.size = 0;
        s.loaded = 0;
    }
    g_cd.ring_read = 0;
    g_cd.ring_write = 0;
    g_cd.request &= 0x7F;
    g_cd.src_staged_len = 0;
}

void read_start_reset() {
    stop_cdda_playback();
    clear_sector_buffer();
    drop_owed_int1();
    if (g_cd.mode & 0x40) {
        xa_reset();
        spu_cd_audio_reset();
    }
    if (g_cd.setloc_pending) {
        set_head_lba(g_cd.setloc_lba);
        g_cd.setloc_pending = 0;
    }
}

void start_read_stream(uint8_t cmd) {
    const int32_t k = implicit_read_seek_cycles();
    g_cd.header_state = 0xFF;
    silent_read_note(true);
    g_cd.read_delivered = 0;
    read_start_reset();
    g_cd.read_command = cmd;
    int32_t f = double_speed() ? 451584 : 903168;
    if (!g_cd.xa_streaming && !(g_cd.mode & 0x48)) f = speed_scaled(f);
    const int32_t total = clamp_delay(int64_t{f} + k);
    g_cd.read_countdown = total;
    g_cd.next_sector_at = now() + static_cast<uint64_t>(total);
    g_cd.reading = 1;
    g_cd.paused = 0;
    g_cd.status = static_cast<uint8_t>((g_cd.status & 0x1F) | (k ? 0x42 : 0x22));
    g_cd.read_start_count++;
    g_cd.read_start_cycles += static_cast<uint64_t>(total);
    timing_stream_start();
    event_ring_record_aux(PSX_EV_ENQ, 18, static_cast<uint32_t>(total));
    bisect_read_arm(cmd);
}

void stop_read_stream() {
    silent_read_note(false);
    g_cd.reading = 0;
    g_cd.read_countdown = 0;
    g_cd.read_delivered = 0;
    g_cd.read_command = 0;
    g_cd.next_sector_at = 0;
    drop_owed_int1();
}

int read_continues_current_stream() {
    if (g_cd.reading && (!g_cd.setloc_pending || head_lba() == g_cd.setloc_lba)) {
        g_cd.setloc_pending = 0;
        return 1;
    }
    return 0;
}

int reject_audio_disc_data_read() {
    const int n = iso_track_count(g_cd.disc);
    if (n < 1) return 0;
    for (int t = 1; t <= n; t++)
        if (!iso_track_is_audio(g_cd.disc, t)) return 0;
    answer({static_cast<uint8_t>(g_cd.status | 1), 0x40}, 5);
    return 1;
}

}  // namespace cdrom
