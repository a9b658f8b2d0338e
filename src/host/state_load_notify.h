// The host's reactions to save-state results and state loads; the entry
// points the store and netplay call are declared in state/savestate.h and
// net/netplay_services.h.
#pragma once
#include <cstdint>

// Save-state and rollback snapshot loads so far.
uint64_t host_state_load_count();
