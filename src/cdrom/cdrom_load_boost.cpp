// Savestate load boost: for 180 VBlanks after a load the drive's pending
// delays are capped, so a load restored mid-read does not sit out a long
// seek, and the host frame may run fast while the drive still has work.
// Emulation thread only.
#include <cstdio>
#include <cstdlib>

#include "cdrom/cdrom_services.h"
#include "cdrom/cdrom_state.h"
#include "base/env_switches.h"

namespace cdrom {

namespace {

constexpr int32_t kBoostVblanks = 180;
constexpr int32_t kDelayCap = 4096;

// Deadlines only ever move earlier.
void cdrom_apply_savestate_delay_caps(bool verbose) {
    const uint64_t t = now();
    const uint64_t cap_at = t + kDelayCap;
    if (g_cd.pending_active && g_cd.pending_at > cap_at) {
        if (verbose) {
            const uint64_t left = g_cd.pending_at - t;
            std::fprintf(stderr, "cdrom: savestate clamped pending cmd=0x%02X delay %d -> %d\n", g_cd.pending_cmd,
                         left > uint64_t{kMaxDelay} ? kMaxDelay : static_cast<int32_t>(left), kDelayCap);
        }
        g_cd.pending_at = cap_at;
    }
    if (g_cd.reading && !g_cd.xa_streaming && g_cd.read_countdown > kDelayCap) {
        if (verbose)
            std::fprintf(stderr, "cdrom: savestate clamped read_delay %d -> %d\n", g_cd.read_countdown, kDelayCap);
        g_cd.read_countdown = kDelayCap;
        g_cd.next_sector_at = cap_at;
    }
    if (g_cd.irq_not_before != 0 && g_cd.irq_not_before > cap_at) g_cd.irq_not_before = cap_at;
}

}  // namespace

}  // namespace cdrom

using namespace cdrom;

extern "C" {

void cdrom_accelerate_after_savestate(void) {
    // Read at each load, not per instruction: a load is a rare event.
    const bool verbose = base_env_on("PSX_POST_LOAD_PROBE");
    g_cd.boost_vblanks = kBoostVblanks;
    cdrom_apply_savestate_delay_caps(verbose);
    if (verbose)
        std::fprintf(stderr, "cdrom: savestate boost armed for %d vblanks (delay cap %d)\n", kBoostVblanks,
                     kDelayCap);
}

void cdrom_savestate_boost_vblank(void) {
    if (g_cd.boost_vblanks <= 0) return;
    cdrom_apply_savestate_delay_caps(false);
    g_cd.boost_vblanks--;
}

int cdrom_savestate_cd_wait_active(void) {
    if (g_cd.boost_vblanks <= 0) return 0;
    if (g_cd.pending_active && now() < g_cd.pending_at) return 1;
    return g_cd.reading && !g_cd.xa_streaming ? 1 : 0;
}

int cdrom_savestate_boost_vblanks_remaining(void) { return g_cd.boost_vblanks; }

}  // extern "C"
