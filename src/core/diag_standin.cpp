// Least diagnostics: no card watch, watchdog or PC sampling is armed.
#include "core/diag.h"

extern "C" {
int g_card_data_watch_armed = 0;
void card_data_writes_check(uint32_t, uint32_t, int) {}
void psx_starvation_watchdog_check(void) {}
void psx_pc_sample(void) {}
}
