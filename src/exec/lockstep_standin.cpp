// Least lockstep verifier: never records or replays, so the hooks only pass
// values through.
#include "core/exec_services.h"

extern "C" {
int g_ls_mode = 0;
int g_ls_replay_active = 0;
int g_ls_suppress_record = 0;

uint32_t ls_read_hook(uint32_t, int, uint32_t value) { return value; }
void ls_write_hook(uint32_t, int, uint32_t) {}
void ls_shadow_record_unreplayable(uint32_t, uint32_t) {}
void ls_note_exception_entry(void) {}
}
