// The host's reactions to save-state results and state loads; the entry
// point netplay calls is declared in net/netplay_services.h.
#pragma once
#include <cstdint>

// Save-state and rollback snapshot loads so far.
uint64_t host_state_load_count();

// The host's side of the store's results (the store reaches them through
// state/savestate.h's StateFrontend): a save or load finished (is_load, slot,
// ok), a request refused with its text, and a save state restored.
void psx_frontend_on_savestate_notify(int is_load, int slot, int ok);
void psx_frontend_on_savestate_refused(int is_load, int slot, const char* text);
void psx_frontend_on_savestate_loaded();
// A short text for the player from rewind or replays, shown for `ms`.
void psx_frontend_on_state_notice(const char* text, int ms);
