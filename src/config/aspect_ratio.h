// The display aspect ratio text shared by game.toml and settings.toml.
#pragma once
#include <cstdint>
#include <string>

namespace KestrixV4 {

// "W:H" with both terms in 1..99 and the ratio between 4:3 and 32:9. Stores
// both terms and returns true when valid; leaves them untouched otherwise.
bool parse_aspect_ratio(const std::string& text, int32_t& w, int32_t& h);

}  // namespace KestrixV4
