// Least determinism self-check: never enabled.
#include "net/netplay_services.h"

int psx_selfcheck_input_locked() { return 0; }
int psx_selfcheck_replay_input() { return 0; }
void psx_selfcheck_finish_frame(int) {}
void psx_selfcheck_flush_load() {}
int psx_selfcheck_resim_active() { return 0; }
void psx_selfcheck_note_pad(int, uint16_t, uint8_t, uint8_t, uint8_t, uint8_t, int) {}
bool psx_selfcheck_mash_override(uint16_t*) { return false; }
