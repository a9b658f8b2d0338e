// Least dispatch notes: no mod hooks and no translation table yet.
#include "exec/mod_dispatch.h"

void psx_mod_note_dispatch(CPUState*, uint32_t) {}
void psx_translate_note_dispatch(CPUState*, uint32_t) {}
