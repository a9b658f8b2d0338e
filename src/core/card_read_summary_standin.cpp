// Least card read summaries: nothing is recorded yet.
#include "core/diag.h"

extern "C" void card_read_summary_record(int, uint8_t, uint16_t, uint8_t, int32_t, const uint8_t*) {}
