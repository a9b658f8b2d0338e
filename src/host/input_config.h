// Gamepad button maps from "input.ini": which host gamepad inputs press each
// of the 24 console inputs (16 buttons and the eight stick directions), a
// default map and per-device maps keyed by the pad's SDL GUID text.
// Emulation thread only.
#pragma once
#include <SDL3/SDL.h>

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct PlayerInput;

enum ControllerSourceKind : int32_t {
    kSourceNone = 0,
    kSourceButton = 1,
    kSourceAxisPositive = 2,
    kSourceAxisNegative = 3,
};

struct ControllerSource {
    int32_t kind;
    int32_t index;  // SDL gamepad button or axis
    bool operator==(const ControllerSource&) const = default;
};

struct PsxButtonMap {
    uint16_t button_bit;  // cleared in the active-low pad word; 0 for stick directions
    const char* name;
    std::vector<ControllerSource> sources;
    uint16_t dpad_mirror_bit;  // left-stick directions also clear this D-pad bit (digital)
};

constexpr int kButtonMapEntries = 24;
using ControllerMap = std::array<PsxButtonMap, kButtonMapEntries>;

// Entry indexes of the stick directions.
enum {
    kMapLsUp = 16, kMapLsDown, kMapLsLeft, kMapLsRight,
    kMapRsUp, kMapRsDown, kMapRsLeft, kMapRsRight,
};

// 0..32767: the threshold of players without their own deadzone and of the
// any-device evaluations.
extern int g_controller_deadzone;
// 0..32767: the stick conversion's anti-deadzone, set by start-up.
extern int g_controller_anti_deadzone;
// Each port's player deadzone; port 1's is also the threshold above.
void input_port_deadzones_set(const int deadzone[2]);
void input_anti_deadzone_set(int anti_deadzone);

// Reloads every map from "input.ini" (writing the default file when it is
// missing), then the keyboard bindings.
void load_input_config(const char* argv0);
// Where load_input_config reads; "input.ini" in the data folder, else beside
// the program.
std::string input_config_path(const char* argv0);

std::vector<ControllerSource> parse_source_list(const std::string& value);
void apply_sources_to_map(ControllerMap& map, const char* entry, const char* value);

const ControllerMap& controller_default_map();
// The per-device map of a lowercased GUID text, or null.
const ControllerMap* controller_device_map(const std::string& key);
size_t controller_device_map_count();
const ControllerMap& controller_map_for(const PlayerInput& player);

// A source is pressed past `threshold` (the global deadzone when <= 0).
bool controller_source_pressed(SDL_Gamepad* pad, const ControllerSource& src, int deadzone);

uint16_t controller_pad_buttons(const ControllerMap& map, SDL_Gamepad* pad, bool analog, int deadzone,
                                uint32_t skip_mask);
bool controller_mapped_dpad_active(const PlayerInput& player, SDL_Gamepad* pad, int deadzone);
