// Least disc speed and warm routes: the drive keeps its own timing. A warm
// route is not registered, the speed stays normal and the instant budget is 0.
#include "core/cdrom_regs.h"

extern "C" {
int cdrom_register_warm_route(int, const uint32_t*, size_t, int) { return 0; }
void cdrom_set_game_speed(int) {}
void cdrom_set_instant_rate(int) {}
int cdrom_get_instant_rate(void) { return 0; }
}
