// Mod runtime services that the GPU calls while drawing and at VBlank.
#pragma once
#include <cstdint>

// Texture bank a mod assigned to a packet (0 = none).
int mod_texture_packet_bank(uint32_t source, const uint32_t* words, int count);
// Perspective weights and float screen positions (x, y per vertex) a mod
// supplies for a banked packet; 1 when it supplied them.
int mod_texture_packet_precision(uint32_t source, float weights[3], float positions[6]);
// Per-frame work of the mod runtime at the guest's VBlank.
void mod_runtime_on_vblank();
