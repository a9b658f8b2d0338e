// Least replay services: replays are not built yet, so no session is ever
// active and there is nothing to end, unpin or follow.
#include "state/replay_session.h"

void replay_session_shutdown() {}
int replay_session_state() { return 0; }
void replay_overlay_unpin_if_idle() {}
void replay_identity_follow_disc(const std::string&, const std::string&) {}
