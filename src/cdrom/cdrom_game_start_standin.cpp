// Least game-start notice: the drive has a single speed setting yet, so
// there is nothing to switch.
#include "core/cdrom_regs.h"

extern "C" void cdrom_notify_game_started(void) {}
