// Least publish ring: notes are not kept yet.
#include "exec/exec_services.h"

extern "C" void psx_publish_note(uint32_t, uint32_t, uint32_t) {}
