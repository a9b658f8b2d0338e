// Least mod runtime VBlank work: nothing runs at VBlank.
#include "gpu/mod_gpu_hooks.h"

void mod_runtime_on_vblank() {}
