// Small rules of the boot that depend only on their inputs.
#pragma once
#include <cstdint>
#include <string>

// PSX_LOAD_SLOT: a whole decimal number 0..11 gives true with the slot.
constexpr int kLoadSlotMax = 11;
bool parse_load_slot(const char* text, int* slot);

// The disc-speed divisor: a non-negative user setting wins; else the title's
// text: "instant" 0, "4x" 4, "2x" 2, anything else 1.
int disc_speed_divisor(const std::string& title_speed, int user_setting);

// The boot generation after `current`: the next value, skipping 0.
uint64_t next_boot_generation(uint64_t current);

// The pad type of a port when the live pad mode is off: a mod's initial type
// when it has one, else 2 for an analog toggle, 3 for a profile type of 3,
// 1 for a profile type of 1, else 0.
int boot_pad_type(int mod_initial_type, bool analog_toggle, int profile_type);

// The "kestrix: bios_backend=..." boot line's middle part.
const char* bios_boot_label(int boot_skip);
