// Reading the runtime-family tables of game.toml into RuntimeConfig.
#pragma once
#include <filesystem>
#include <string>

#include <toml.hpp>

#include "config/runtime_config.h"

namespace KestrixV4 {

// Reads [localization], [runtime], [vimmeth_timing], [timing], [video],
// [launcher], [audio] and [controller] of the parsed document, in that order.
// Throws std::runtime_error on an invalid value; TOML type errors pass through.
RuntimeConfig parse_runtime_block(const toml::value& root, const std::filesystem::path& project_root);

// A TOML float, or an integer converted; anything else is the library's
// floating-point type error. The caller checks that the key exists.
double toml_number(const toml::value& table, const std::string& key);

}  // namespace KestrixV4
