// Least parity tracer: never armed.
#include "debug/debug_services.h"

extern "C" {
int g_parity_trace_armed = 0;
int parity_trace_is_armed(void) { return g_parity_trace_armed; }
void parity_trace_note_write(uint32_t, int, uint32_t) {}
void parity_trace_record(int, uint32_t, uint32_t, uint32_t, uint32_t, PsxParityReadFn, CPUState*) {}
void parity_trace_record_dispatch(CPUState*, uint32_t, ParityReadFn) {}
}
