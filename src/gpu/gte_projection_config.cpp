// The title's projection (field-of-view) scale from its game.toml, read once
// at start-up on the emulation thread.
#include <exception>
#include <sstream>
#include <string>

#include <toml.hpp>

#include "base/file_util.h"
#include "base/log.h"
#include "gpu/ws_title_config.h"

namespace {

constexpr double kFovScaleMax = 8.0;

// The scale, or the reason it cannot be used; a missing table or key is 1.0.
double read_scale(const char* path, std::string* error) {
  std::string text;
  if (!path || !base_read_file(path, text, error)) {
    if (error->empty()) *error = "cannot read the file";
    return 0;
  }
  toml::value root;
  try {
    std::istringstream in(text);
    root = toml::parse(in, path);
  } catch (const std::exception&) {
    *error = std::string(path) + " is not valid TOML";
    return 0;
  }
  if (!root.is_table() || !root.contains("video")) return 1.0;
  const toml::value& video = root.at("video");
  if (!video.is_table()) {
    *error = "video is not a table";
    return 0;
  }
  if (!video.contains("fov_scale")) return 1.0;
  const toml::value& v = video.at("fov_scale");
  double s;
  if (v.is_integer())
    s = double(v.as_integer());
  else if (v.is_floating())
    s = v.as_floating();
  else {
    *error = "must be a number";
    return 0;
  }
  if (!(s > 0 && s <= kFovScaleMax)) {
    *error = "must be > 0 and <= 8";
    return 0;
  }
  return s;
}

}  // namespace

double psx_projection_scale_load_config(const char* path) {
  std::string error;
  const double s = read_scale(path, &error);
  if (error.empty()) return s;
  base_logf("kestrix: [video] fov_scale ignored (%s); using 1.0 (faithful)\n", error.c_str());
  return 1.0;
}
