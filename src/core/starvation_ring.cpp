// The starvation ring keeps nothing in this build; devices report to it so
// that a recording build needs no changes at the call sites.
#include "core/diag.h"

extern "C" void starvation_ring_record(uint32_t, uint32_t, uint32_t) {}
