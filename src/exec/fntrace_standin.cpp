// Least function-dispatch trace: only remembers whether the game started.
#include "exec/exec_services.h"

static int s_game_started;

extern "C" {
int fntrace_is_game_started(void) { return s_game_started; }
void fntrace_set_game_started(int started) { s_game_started = started ? 1 : 0; }
}

extern "C" {
// The game-text query answers 0 by design.
int psx_game_address_in_text(uint32_t) { return 0; }
// No trace ring yet: dispatches are not recorded.
void fntrace_record(CPUState*, uint32_t) {}
}
