// The GPU's snapshot section, the render-pass checkpoint and the pass state
// hash, and the co-simulation text dump.
#pragma once
#include <cstdint>

#include "core/pst_io.h"

// Core part (296 bytes, magic "GPR1").
int gpu_snap_emit(PstWriter* w);
int gpu_snap_parse(PstReader* r);
// Size of the whole section in the current configuration.
uint32_t gpu_snapshot_bytes();
uint32_t gpu_cosim_snapshot_bytes();
// Writes the whole section into a buffer of gpu_snapshot_bytes().
int gpu_snapshot_write(uint8_t* buf);
int gpu_cosim_snapshot_write(uint8_t* buf);
// 1 when the section may be applied (a null buffer is accepted).
int gpu_snapshot_validate(const uint8_t* buf, uint64_t size);
// Validates and applies; 0 leaves the GPU untouched.
int gpu_snapshot_read(const uint8_t* buf, uint64_t size);
// Zeroes the presentation words so that section digests ignore them.
void gpu_snapshot_mask_present_helpers(uint8_t* buf, uint64_t size);

int gpu_pass_checkpoint_save();
void gpu_pass_checkpoint_restore();
uint64_t gpu_pass_state_hash();

void gpu_cosim_dump(char* buf, uint64_t size);
