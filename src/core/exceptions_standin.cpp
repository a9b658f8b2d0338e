// Least exception state: exceptions are not delivered yet.
#include "core/exceptions.h"
#include "exec/abi/psx_abi.h"

extern "C" int psx_get_in_exception(void) { return 0; }

// No RFE escape is ever marked yet, so there is nothing to unwind.
extern "C" int psx_rfe_escape_check(CPUState*) { return 0; }

// Interrupts are not delivered yet: no check ever has anything to deliver.
extern "C" int psx_interrupt_delivery_needed(CPUState*) { return 0; }
extern "C" void psx_check_interrupts(CPUState*) {}
extern "C" void psx_check_interrupts_at(CPUState*, uint32_t) {}
