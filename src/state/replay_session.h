// Replay sessions as the boot, the run end and the host's disc-change hook
// use them, and the safe point the save-state poll gives them.
#pragma once
#include <string>

#include "exec/abi/cpu_state.h"
#include "state/session_services.h"  // replay_session_state

// Ends any replay session and frees its buffers; a recording in progress is
// kept beside its file as "<name>.partial.psxrpl".
void replay_session_shutdown();
// Releases the overlay tier pinned for a replay once no session is active.
void replay_overlay_unpin_if_idle();
// Makes the replay identity follow a newly mounted disc.
void replay_identity_follow_disc(const std::string& path, const std::string& serial);
// Takes a recording's start state or puts a playback's back, when one waits
// and the resume PC is safe; may resume the run loop elsewhere.
void replay_session_safe_point(CPUState* cpu, uint32_t resume_hint);
