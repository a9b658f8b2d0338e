// The match's seam to the pacing scheduler: the gates through which the
// scheduler reads the rollback driver, and the np_sched_* calls the netplay
// code makes, each passed straight on to the scheduler.
#include <cstdint>

#include "net/netplay_services.h"
#include "net/session/netplay_internal.h"
#include "net/session/rollback/netplay_rb.h"
#include "net/transport/rbe_snap_ring.h"
#include "net/transport/rnet_sched.h"

namespace {

constexpr uint32_t kBootTickAfter = 1;

uint32_t np_gate_now_ms(void*) { return uint32_t(rbe_mono_ms()); }
uint32_t np_gate_rtt_ms(void*) { return psx_netplay_rb_rtt_estimate_ms(); }
int np_gate_episode_active(void*) { return psx_netplay_rb_active() ? 1 : 0; }
int np_gate_tip_holding(void*) { return psx_netplay_rb_tip_holding() ? 1 : 0; }
int np_gate_lockstep_no_invent(void*) { return psx_netplay_rb_lockstep_no_invent() ? 1 : 0; }

const char* np_gate_lockstep_stall_tag(void*) {
    if (psx_netplay_rb_fmv_media_active()) return "fmv_media";
    if (psx_netplay_rb_fmv_desync_hold()) return "fmv_desync_hold";
    if (psx_netplay_rb_post_fmv_heal_sticky()) return "heal_sticky";
    if (psx_netplay_rb_fmv_settle_active()) return "fmv_settle";
    return "fmv_lockstep";
}

int np_gate_media_active(void*) { return psx_netplay_rb_fmv_media_active() ? 1 : 0; }
int np_gate_desync_hold(void*) { return psx_netplay_rb_fmv_desync_hold() ? 1 : 0; }
uint32_t np_gate_episode_count(void*) { return psx_netplay_rb_episode_count(); }
uint32_t np_gate_replay_ticks_total(void*) { return uint32_t(psx_netplay_rb_replay_ticks_total()); }

}  // namespace

int np_gate_pre_admit_hold(void*, uint32_t sim, uint32_t, const char** tag) {
    // Only the first tick after the boot tick waits, and never mid-episode.
    if (sim != kBootTickAfter || psx_netplay_rb_active()) return 0;
    const int hold = psx_netplay_rb_boot_dig0_gate() ? 1 : 0;
    if (hold && tag) *tag = "boot_dig0_wait";
    return hold;
}

const rnet_sched_gates* np_sched_gates() {
    static const rnet_sched_gates gates{np_gate_now_ms,         np_gate_rtt_ms,
                                        np_gate_episode_active, np_gate_tip_holding,
                                        np_gate_lockstep_no_invent, np_gate_lockstep_stall_tag,
                                        np_gate_media_active,   np_gate_desync_hold,
                                        np_gate_pre_admit_hold, np_gate_episode_count,
                                        np_gate_replay_ticks_total};
    return &gates;
}

void np_sched_bind(const NetplaySchedRefs* refs) {
    if (!refs) {
        rnet_sched_bind(nullptr);
        return;
    }
    rnet_sched_binding b{};
    b.session = refs->match ? &static_cast<PsxNetplayMatch*>(refs->match)->session : nullptr;
    b.input_delay = refs->input_delay;
    b.prediction_window = refs->prediction;
    b.local_slot = refs->local_slot;
    b.relay = refs->force_turn ? 1u : 0u;
    b.gates = *np_sched_gates();
    rnet_sched_bind(&b);
}

void np_sched_reset_session() { rnet_sched_reset_session(); }
uint32_t np_sched_wire_for_sim(uint32_t sim) { return rnet_sched_wire_for_sim(sim); }
int np_sched_real_delay_enabled() { return rnet_sched_real_delay_enabled(); }
void np_sched_sync_delay_from_session() { rnet_sched_sync_delay_from_session(); }
int np_sched_pre_admit(uint32_t sim, uint32_t wire, const rnet_session_stats* stats) {
    return rnet_sched_pre_admit(sim, wire, stats);
}
int np_sched_on_remote_miss(int slot, uint32_t sim, uint32_t wire, const rnet_session_stats* stats,
                            int prediction_window, const char** reason) {
    return rnet_sched_on_remote_miss(slot, sim, wire, stats, prediction_window, reason);
}
void np_sched_note_remote_hit() { rnet_sched_note_remote_hit(); }
void np_sched_post_admit(int invented) { rnet_sched_post_admit(invented); }
void np_sched_set_admit_stall(const char* tag) { rnet_sched_set_admit_stall(tag); }
void np_sched_clear_admit_stall() { rnet_sched_clear_admit_stall(); }
const char* np_sched_admit_stall_tag() { return rnet_sched_admit_stall_tag(); }
void np_sched_note_mispredict(uint32_t age_ticks) { rnet_sched_note_mispredict(age_ticks); }
void np_sched_note_episode_boundary() { rnet_sched_note_episode_boundary(); }
void psx_netplay_timesync_on_episode_boundary() { rnet_sched_note_episode_boundary(); }
void np_sched_arm_absurd_invent_catchup() { rnet_sched_arm_absurd_invent_catchup(); }

void netplay_test_set_admit_stall_tag(const char* tag) { rnet_sched_set_admit_stall(tag); }
