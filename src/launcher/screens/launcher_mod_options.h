// The controls that edit one mod option, whichever screen shows it. Values
// cross the mod boundary as texts of at most 127 characters; each control
// edits a copy and reports whether it changed. UI thread only, inside a frame.
#pragma once
#include <cstdint>

#include "launcher/launcher_c_api.h"

struct LauncherModel;

// Draws one feature option and hands a change to the provider; a refusal
// goes to the model's mod status line.
void draw_mod_feature_option(LauncherModel* model, const DidezoLauncherCModFeature& feature,
                             const DidezoLauncherCModOption& option);
void mod_option_control(const char* label);
// `buffer` holds 128 bytes with the current value.
bool draw_mod_text_option(LauncherModel* model, const char* package_id, const char* feature_id,
                          const DidezoLauncherCModOption& option, char* buffer);
bool draw_mod_integer_option(const DidezoLauncherCModOption& option, char* buffer, bool audio_buffer);
bool draw_mod_binding_option(const DidezoLauncherCModOption& option, char* buffer);
// Bit 0: changed; bit 8: "Browse" clicked.
int rui_mod_text_control(const char* value, char* out, size_t out_size, bool with_browse);
bool rui_mod_integer_control(int64_t* value, int64_t minimum, int64_t maximum, int64_t step, bool slider,
                             int64_t scale);

// The committed integer: clamped, then lowered onto the step grid that
// starts at the minimum.
int64_t mod_integer_commit(int64_t value, int64_t minimum, int64_t maximum, int64_t step);
// A scaled slider shows value / scale with this many decimals, and stores
// the shown value times the scale to the nearest integer.
int mod_scale_decimals(int64_t scale);
int64_t mod_scaled_value(double shown, int64_t scale);
// The text a binding slot shows ("Left mouse", a key name, "Add..." ...).
const char* mod_binding_slot_text(const char* slot, char* out, size_t out_size);
// Up to three slots joined by ",", trailing "none" slots dropped.
void mod_binding_join(const char* const slots[3], char* out, size_t out_size);
