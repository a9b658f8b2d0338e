// Holding the compiled overlays for a match so that every peer runs the same
// code. Main thread.
#include <cstdlib>

#include "exec/overlay_loader.h"
#include "exec/overlay_shutdown.h"
#include "net/netplay_match.h"
#include "base/env_switches.h"

namespace {
bool s_pinned = false;
int s_pin_disabled = -1;  // read once per process
}  // namespace

void netplay_overlay_pin() {
    if (s_pin_disabled < 0) {
        s_pin_disabled = base_env_on("PSX_NETPLAY_NO_OVERLAY_PIN") ? 1 : 0;
    }
    if (s_pinned || s_pin_disabled) return;
    s_pinned = overlay_loader_tier_hold(1) != 0;
}

void netplay_overlay_unpin() {
    if (!s_pinned) return;
    s_pinned = false;
    overlay_loader_tier_release(1);
}

int netplay_overlay_pinned() { return s_pinned ? 1 : 0; }

void netplay_overlay_test_reset() {
    netplay_overlay_unpin();
    s_pin_disabled = -1;
}
