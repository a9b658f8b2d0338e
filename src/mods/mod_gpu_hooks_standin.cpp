// Least mod runtime GPU hooks: no packet has a texture bank or supplied
// precision, and nothing runs at VBlank.
#include "gpu/mod_gpu_hooks.h"

int mod_texture_packet_bank(uint32_t, const uint32_t*, int) { return 0; }
int mod_texture_packet_precision(uint32_t, float*, float*) { return 0; }
void mod_runtime_on_vblank() {}
