// The input configuration's button map: console pad bits and the host
// sources bound to each button.
#pragma once
#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct PsxButtonMap {
    uint16_t pad_bit;                  // bit of the digital pad report, 0 for none
    std::string name;                  // "cross", "ls_up", ...
    std::vector<std::string> sources;  // host sources bound to the button
    uint16_t stick_bit;                // left-stick direction bit, 0 for none
};

constexpr int kPsxButtonMapEntries = 24;
using PsxButtonMapTable = std::array<PsxButtonMap, kPsxButtonMapEntries>;

// The default map (start-up's file-level default) and the per-profile maps.
extern PsxButtonMapTable g_psx_button_map;
extern std::map<std::string, PsxButtonMapTable> g_psx_button_map_profiles;
