// Least netplay presentation: without a match there is no local view, no
// split half and no software GPU mode, and nothing is held.
#include "host/netplay_present.h"

int netplay_replay_catchup_should_live_present(uint32_t) { return 0; }
void netplay_hold_last_present_tick() {}
int netplay_game_local_view(const GpuDisplayInfo&, uint32_t*, uint32_t*, uint32_t*, uint32_t*) { return 0; }
int netplay_local_viewport_slot() { return -1; }
void netplay_note_present() {}
int netplay_gl_dual_quality() { return 0; }
int crop_present_to_netplay_local_viewport(uint32_t*, int*, int) { return 0; }
int netplay_sw_gpu_mode_set() { return 0; }
int netplay_sw_gpu_only() { return 0; }
void netplay_present_hold_reset() {}
