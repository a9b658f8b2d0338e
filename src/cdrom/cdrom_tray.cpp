// The drive's lid: the open/close state machine, the lid interrupt, disc
// swaps by path, input-route tray events and savestate mounts. Emulation
// thread only.
#include <cstdio>

#include "cdrom/cdrom_services.h"
#include "cdrom/cdrom_state.h"
#include "cdrom/disc_access.h"
#include "core/netplay_hooks.h"
#include "core/scheduler.h"
#include "devices/spu.h"

namespace cdrom {

namespace {

constexpr uint64_t kSpinUpCycles = 33868800;  // one second

bool octoshock() { return g_cd.model_2_7 || g_cd.model_2_6_2 || g_cd.model_2_4_2; }

// The reference head stops where it is; its position is kept.
void stop_head_ticks() {
    source_drive_head_update();
    g_cd.head_tick_at = kHeadStopped;
}

// What every lid opening does to a running drive.
void stop_drive_for_lid() {
    stop_read_stream();  // with its silent-start statistics
    drop_owed_int1();
    stop_cdda_playback();
    xa_reset();
    spu_cd_audio_reset();
}

uint8_t lid_open_status() {
    if (g_cd.model_2_6_2 || g_cd.model_2_4_2) return static_cast<uint8_t>((g_cd.status & 0x02) | 0x14);
    if (g_cd.model_2_7) return 0x10;
    return 0x11;
}

void cancel_second_response() {
    if (!g_cd.pending_active) return;
    trace_pending_cancelled(g_cd.pending_cmd);
    g_cd.pending_active = 0;
    g_cd.pending_at = 0;
}

bool deadline_reached(uint64_t at) { return at != kLidOpenUntilTold && now() >= at; }

void close_lid(uint8_t keep_mask, uint8_t set_bits) {
    g_cd.lid_open = 0;
    g_cd.lid_notice_pending = 0;
    g_cd.lid_deadline = 0;
    g_cd.status = static_cast<uint8_t>((g_cd.status & keep_mask) | set_bits);
    if (octoshock()) {
        g_cd.status &= 0x18;
        g_cd.lid_deadline = now() + kSpinUpCycles;
    }
}

}  // namespace

void begin_tray_open_cycle() {
    // Opened by the host between services: the next access must not take the
    // quiet span noted while the drive only waited.
    psx_devices_register_written();
    stop_drive_for_lid();
    if (g_cd.source_clock) {
        g_cd.source_cdda = SourceCdda{};
        g_cd.paused = 1;
    }
    g_cd.status = 0x11;
    g_cd.lid_deadline = now() + kLidOpenCycles;
    g_cd.lid_open = 1;
    g_cd.shell_open_latch = 1;
    g_cd.lid_irq_pending = 1;
    tray_offer_lid_int5();
    trace_cdrom('O', 0, static_cast<int32_t>(kLidOpenCycles), 1);
}

void tray_offer_lid_int5() {
    if (!g_cd.lid_irq_pending || g_cd.irq_flags) return;
    if (g_cd.tray_model && g_cd.source_clock && now() < g_cd.src_resp_at) return;
    g_cd.status = lid_open_status();
    const uint8_t first = g_cd.tray_model ? g_cd.lid_irq_status : g_cd.status;
    answer({first, 0x08}, 5);
    fire_cdrom_irq();
    g_cd.lid_irq_pending = 0;
    g_cd.lid_notice_pending = 0;
    g_cd.lid_irq_status = 0;
    if (g_cd.model_2_4_2) g_cd.status = 0x10;
}

void tray_lid_notice() {
    if (!g_cd.lid_notice_pending) return;
    g_cd.lid_notice_pending = 0;
    const bool busy = g_cd.reading || g_cd.cdda_playing || (g_cd.status & 0x40) || g_cd.paused;
    stop_head_ticks();
    stop_drive_for_lid();
    g_cd.status = 0x10;
    g_cd.paused = 0;
    const bool scheduled = g_cd.pending_active != 0;
    cancel_second_response();
    if (scheduled || busy) {
        g_cd.lid_irq_status = busy ? 0x16 : 0x14;
        g_cd.lid_irq_pending = 1;
    }
    tray_offer_lid_int5();
}

void tray_advance() {
    if (octoshock() && !g_cd.lid_open && g_cd.lid_deadline && deadline_reached(g_cd.lid_deadline)) {
        g_cd.lid_deadline = 0;
        g_cd.status |= 0x02;
        clear_sector_buffer();
        g_cd.delivered_lba = -1;
        g_cd.head_reading = 0;
        g_cd.head_target = g_cd.head_lba;
        stop_head_ticks();
    }
    tray_offer_lid_int5();
    if (g_cd.lid_irq_pending) return;
    if (g_cd.lid_open && deadline_reached(g_cd.lid_deadline)) {
        close_lid(g_cd.model_2_6_2 ? 0x1A : 0x1E, static_cast<uint8_t>(0x10 | (g_cd.disc ? 0x02 : 0)));
        trace_cdrom('w', 0, g_cd.disc ? 1 : 0, 1);
    }
}

}  // namespace cdrom

using namespace cdrom;

extern "C" {

int cdrom_mounted_sector_count(void) {
    if (!g_cd.disc) return 0;
    const uint32_t n = iso_sector_count(g_cd.disc);
    return n > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int>(n);
}

int cdrom_mounted_track_count(void) { return g_cd.disc ? iso_track_count(g_cd.disc) : 0; }

int cdrom_replace_disc(const char* path) {
    if (!path || !*path || psx_netplay_hooks_active()) return 0;
    void* image = iso_open(path);
    if (!image) return 0;
    // The lid-open cycle below stops the drive as well.
    clear_sector_buffer();
    void* old = g_cd.disc;
    g_cd.disc = image;
    begin_tray_open_cycle();
    if (old) iso_close(old);
    trace_cdrom('W', 0, cdrom_mounted_sector_count(), static_cast<uint8_t>(cdrom_mounted_track_count()));
    return 1;
}

void debug_force_cd_reinsert(void) { begin_tray_open_cycle(); }

void cdrom_route_observe(CdromRouteObservation* out) {
    if (!out) return;
    out->lid_open = g_cd.lid_open ? 1 : 0;
    out->disc_present = has_disc() ? 1 : 0;
    out->sector_count = cdrom_mounted_sector_count();
    out->track_count = cdrom_mounted_track_count();
}

void* cdrom_route_media_handle(void) { return g_cd.disc; }

int cdrom_route_tray_open(void) {
    if (psx_netplay_hooks_active() || g_cd.lid_open) return 0;
    if (g_cd.tray_model) {
        g_cd.lid_open = 1;
        g_cd.shell_open_latch = 1;
        g_cd.lid_notice_pending = 1;
        g_cd.lid_deadline = kLidOpenUntilTold;
        return 1;
    }
    if (octoshock()) stop_head_ticks();
    stop_drive_for_lid();
    g_cd.status = lid_open_status();
    g_cd.lid_open = 1;
    g_cd.shell_open_latch = 1;
    g_cd.lid_deadline = kLidOpenUntilTold;
    trace_cdrom('O', 0, 0, 1);
    if (g_cd.model_2_4_2 || g_cd.model_2_7) cancel_second_response();
    if (g_cd.model_2_7) return 1;
    g_cd.lid_irq_pending = 1;
    tray_offer_lid_int5();
    return 1;
}

int cdrom_route_tray_close(void) {
    if (psx_netplay_hooks_active() || !g_cd.lid_open || !g_cd.disc) return 0;
    close_lid(g_cd.model_2_6_2 ? 0x08 : 0x0C, 0x12);
    trace_cdrom('C', 0, cdrom_mounted_sector_count(), 1);
    return 1;
}

int cdrom_route_disc_select(const char* path) {
    if (!path || !*path || psx_netplay_hooks_active() || !g_cd.lid_open) return 0;
    void* image = iso_open(path);
    if (!image) return 0;
    if (g_cd.disc) iso_close(g_cd.disc);
    g_cd.disc = image;
    trace_cdrom('W', 0, cdrom_mounted_sector_count(), static_cast<uint8_t>(cdrom_mounted_track_count()));
    return 1;
}

int cdrom_route_apply_event(int type, const char* path, char* error, size_t error_size) {
    const bool has_path = path && *path;
    const char* reason = nullptr;
    psx_devices_register_written();  // as begin_tray_open_cycle
    if (type == 2) {
        if (!cdrom_route_tray_open()) reason = "tray open failed";
    } else if (type == 3) {
        if (!cdrom_route_tray_close()) reason = "tray close failed";
    } else if (type == 4 && has_path) {
        if (!cdrom_route_disc_select(path)) reason = "disc select failed";
    } else {
        reason = "unsupported route event";
    }
    if (!reason) return 1;
    if (error && error_size) std::snprintf(error, error_size, "%s", reason);
    return 0;
}

int cdrom_restore_mount_begin(const char* path) {
    if (!path || !*path || psx_netplay_hooks_active() || g_cd.restore_mount_pending) return 0;
    void* image = iso_open(path);
    if (!image) return 0;
    g_cd.prev_disc = g_cd.disc;
    g_cd.restore_mount_pending = 1;
    g_cd.disc = image;
    return 1;
}

void cdrom_restore_mount_end(int commit) {
    if (!g_cd.restore_mount_pending) return;
    g_cd.restore_mount_pending = 0;
    if (commit) {
        if (g_cd.prev_disc) iso_close(g_cd.prev_disc);
        trace_cdrom('W', 1, cdrom_mounted_sector_count(), static_cast<uint8_t>(cdrom_mounted_track_count()));
    } else {
        if (g_cd.disc) iso_close(g_cd.disc);
        g_cd.disc = g_cd.prev_disc;
    }
    g_cd.prev_disc = nullptr;
}

}  // extern "C"
