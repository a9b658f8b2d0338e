// Least rollback admission, frame commits and wire reconciliation: no
// driver rewinds, so nothing is pending. A rollback match is admitted tick
// by tick as a lockstep one, no digest is sent or taken and no correction
// arrives.
#include "net/session/netplay_internal.h"

int np_try_admit_rollback() { return np_try_admit_gameplay(); }
int np_try_admit_load_barrier_unconfirmed() { return np_try_admit_gameplay(); }
void np_rb_produce_local_tip_for_sim(uint32_t) {}
void np_emit_frame_commit(uint32_t) {}
void np_drain_peer_frame_commits() {}
void np_rollback_reconcile_wire() {}
