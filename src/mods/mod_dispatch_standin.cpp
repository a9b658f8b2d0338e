// Least dispatch note: no mod hooks yet.
#include "exec/mod_dispatch.h"

void psx_mod_note_dispatch(CPUState*, uint32_t) {}
