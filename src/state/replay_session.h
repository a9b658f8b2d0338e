// Replay sessions as the host's disc-change hook uses them.
#pragma once
#include <string>

#include "state/session_services.h"  // replay_session_state

// Ends any replay session and frees its buffers.
void replay_session_shutdown();
// Releases the overlay tier pinned for a replay once no session is active.
void replay_overlay_unpin_if_idle();
// Makes the replay identity follow a newly mounted disc.
void replay_identity_follow_disc(const std::string& path, const std::string& serial);
