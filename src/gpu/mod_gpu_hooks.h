// Mod runtime services that the GPU calls while drawing and at VBlank.
#pragma once
#include <cstdint>

// Texture bank a mod assigned to a packet (0 = none).
int mod_texture_packet_bank(uint32_t source, const uint32_t* words, int count);
// Perspective weights and float screen positions (x, y per vertex) a mod
// supplies for a banked packet; 1 when it supplied them.
int mod_texture_packet_precision(uint32_t source, float weights[3], float positions[6]);
// 1 when a primitive drawn from a selected texture bank may share a textured
// batch: mask check off, semi mode 0, 1 or 3, and bank batching switched on.
int mod_texture_bank_batchable(int bank_selected, int check_mask, int semi_mode);
// 1 while a mod netplay session runs.
int psx_mod_netplay_is_active();
// Per-frame work of the mod runtime at the guest's VBlank.
void mod_runtime_on_vblank();
