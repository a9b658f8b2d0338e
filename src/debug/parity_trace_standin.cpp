// Least parity tracer: never armed.
#include "debug/debug_services.h"

extern "C" {
int parity_trace_is_armed(void) { return 0; }
void parity_trace_note_write(uint32_t, int, uint32_t) {}
}
