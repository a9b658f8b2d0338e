// Gamepad bindings of one console profile, mirrored to an INI file (input.ini
// for the PS1, which the runtime reads at game start through
// host/input_config.h): a base mapping plus up to 16 per-device mappings keyed
// by SDL joystick GUID. Launcher thread only.
#pragma once

// The console's inputs as the store sees them.
struct RuiPadSpec {
    const char* const* key_names;
    const char* const* default_sources;
    int count;             // at most 24 are used
    int cardinal_count;    // d-pad directions the repair looks at
    int default_deadzone;  // percent
    int key_width;         // <= 0: the larger of 11 and the longest key
    const char* seed;      // text that starts a new file, may be null
    const char* const* legacy_probe;  // null-terminated line prefixes, may be null
    int first_cardinal;
};

extern const RuiPadSpec kPsxPadSpec;
extern const RuiPadSpec kRuiGbaPadSpec;
extern const char* const kPsxPadKeyName[24];
extern const char* const kPsxPadDefaults[24];

extern "C" {
// `path` null means "input.ini", reloaded on every call.
int rui_pad_binds_init(const RuiPadSpec* spec, const char* path);
void rui_pad_binds_remember(const RuiPadSpec* spec, const char* path, const char* guid, const char* name,
                            int deadzone);
void rui_pad_binds_save_profile(const RuiPadSpec* spec, const char* path, const char* guid, const char* name,
                                int custom, int deadzone);
void rui_pad_binds_rename(const RuiPadSpec* spec, const char* path, const char* guid, const char* name);
void rui_pad_binds_delete(const RuiPadSpec* spec, const char* path, const char* guid);
void rui_pad_binds_label(const RuiPadSpec* spec, const char* path, const char* guid, int input, char* out,
                         int out_size);
// kind 1: SDL gamepad button `code`; kind 2: axis `code`, direction < 0 for
// the negative half; anything else unbinds.
void rui_pad_binds_set(const RuiPadSpec* spec, const char* path, const char* guid, int input, int kind, int code,
                       int direction);
void rui_pad_binds_reset(const RuiPadSpec* spec, const char* path, const char* guid);
int rui_pad_binds_known_count(const RuiPadSpec* spec, const char* path);
int rui_pad_binds_known_at(const RuiPadSpec* spec, const char* path, int index, char* guid_out, int guid_size,
                           char* name_out, int name_size);
void rui_pad_binds_name(const RuiPadSpec* spec, const char* path, const char* guid, char* out, int out_size);
int rui_pad_binds_name_is_custom(const RuiPadSpec* spec, const char* path, const char* guid);
int rui_pad_binds_deadzone(const RuiPadSpec* spec, const char* path, const char* guid);
void rui_pad_binds_sibling_path(const char* path, const char* file_name, char* out, int out_size);

int rui_psx_pad_binds_init(const char* path);
void rui_psx_pad_binds_label(const char* path, const char* guid, int input, char* out, int out_size);
void rui_psx_pad_binds_set(const char* path, const char* guid, int input, int kind, int code, int direction);
void rui_psx_pad_binds_reset(const char* path, const char* guid);
void rui_psx_pad_binds_remember(const char* path, const char* guid, const char* name, int deadzone);
void rui_psx_pad_binds_save_profile(const char* path, const char* guid, const char* name, int custom,
                                    int deadzone);
void rui_psx_pad_binds_rename(const char* path, const char* guid, const char* name);
void rui_psx_pad_binds_delete(const char* path, const char* guid);
int rui_psx_pad_binds_known_count(const char* path);
int rui_psx_pad_binds_known_at(const char* path, int index, char* guid_out, int guid_size, char* name_out,
                               int name_size);
void rui_psx_pad_binds_name(const char* path, const char* guid, char* out, int out_size);
int rui_psx_pad_binds_name_is_custom(const char* path, const char* guid);
int rui_psx_pad_binds_deadzone(const char* path, const char* guid);
}
