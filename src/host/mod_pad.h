// Controller sources and pad transforms that mods register per player (0, 1).
#pragma once

// The registered pad transform's initial pad type (0..3), or -1 without one.
int mod_pad_transform_initial_type(int player);
// Nonzero when a mod controller source is registered for the player.
int mod_controller_source_present(int player);
