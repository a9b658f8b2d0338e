// Least episode side of the rollback driver: no episode is ever begun here
// and a followed one stays sealing, so nothing is baselined or committed,
// and a load hands over to steps that have nothing to do.
#include <cstdio>

#include "net/netplay_services.h"
#include "net/session/netplay_internal.h"
#include "net/session/rollback/netplay_rb.h"
#include "net/transport/rnet_session_rb.h"

namespace {

const PsxNetplayRb& rb() { return *psx_netplay_rb_view(); }

}  // namespace

// Only the content agreement's share of the control traffic: with no
// episode ever begun or followed, the driver's own sync messages have no one
// to act on them and are dropped.
void psx_netplay_rb_pump() {
    const PsxNetplayRb& r = rb();
    if (!r.bound || !r.binding.match || !r.rb) return;
    rnet_session* session = static_cast<PsxNetplayMatch*>(r.binding.match)->session;
    if (!session) return;
    uint32_t tag = 0, w0 = 0, w1 = 0, agreed = 0;
    uint8_t seat = 0, op = 0, part = 0;
    while (rnet_session_take_rb_sync(session, &tag, &w0, &w1, &agreed, &seat, &op, &part))
        psx_netplay_content_note(tag, w0, w1, agreed, seat, op, part);
    rb_pump_phase_duties();
}

// ---- steps the follower calls ----
// Nothing stashes seal rows before their episode yet.
PsxNetplayRbSealStash g_stash_seal_rows[kRbSealStashSlots];
