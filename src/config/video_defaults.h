// Text conversions of the [video] table that settings.toml shares.
#pragma once
#include <cstdint>
#include <string>

#include "config/aspect_ratio.h"

namespace KestrixV4 {

// "nearest", "bilinear", "sharp" or "bicubic" (exact case) to 0..3. Returns
// false and leaves `out` untouched for any other text.
bool video_fmv_filter_parse(const std::string& text, int32_t& out);

}  // namespace KestrixV4
