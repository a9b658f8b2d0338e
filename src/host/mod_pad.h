// Controller sources and pad transforms that mods register per player (0, 1).
#pragma once
#include <cstdint>

#include "host/host_debug_services.h"
#include "exec/abi/psx_mod_input.h"

// The registered pad transform's initial pad type (0..3), or -1 without one.
int mod_pad_transform_initial_type(int player);
// mod_controller_source_present is declared in host/host_debug_services.h.
// The connected flag of a registered source (0 without one).
int mod_controller_source_connected(int player);
// Whether the player has a source (or a pending release) this frame; fills
// the state and, when given, the release flag.
bool mod_controller_source_sample(int player, PSXModControllerState* state, int32_t* release);
// 1 when an output (the transform's or a neutral one) was delivered, 0 when
// no transform is registered.
int mod_pad_transform_run(int player, const PSXModPadFrame* frame, const PSXModPadOutput* prev,
                          PSXModPadOutput* out);
// Clears the sampled-this-frame marks (once per host frame).
void mod_controller_source_begin_frame();
// The reader's step on one resolved pad at a frame; 1 with *out filled, 0
// after a reset (the reader then holds the fallback).
int digital_pad_reader_read(PSXModDigitalPadReader* reader, const PSXResolvedDigitalPad* pad, uint64_t frame,
                            uint32_t fallback, uint32_t* out);
// Remove both players' sources / transforms (game-session reset).
void mod_controller_source_reset();
void mod_pad_transform_reset();
