// Least function-dispatch trace: only remembers whether the game started.
#include "exec/exec_services.h"

static int s_game_started;

extern "C" {
int fntrace_is_game_started(void) { return s_game_started; }
void fntrace_set_game_started(int started) { s_game_started = started ? 1 : 0; }
}
