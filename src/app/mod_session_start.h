// The start of every game session for the selected mods: what a previous
// session's mods changed goes back to the user's values, plugins are
// activated and the save-state scope is fixed. Main thread, no guest running.
#pragma once

struct StartupRun;

// Returns false when the session may not start (its reason is printed).
// `audio_latency_ms` is the request and receives the target audio sync chose.
bool mod_session_start(bool netplay, int& audio_latency_ms, StartupRun& run);

// The user chose new pacing values between sessions (the launcher after a
// match): later sessions go back to these instead of the first ones.
void mod_session_user_pacing_changed();

// Test seam: forgets the pacing snapshot.
void mod_session_reset_for_test();
