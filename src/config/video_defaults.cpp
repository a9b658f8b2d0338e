// [video]: the title's picture defaults.
// Not read yet: the record keeps its defaults for these keys, and a file
// with mistakes here still loads. The real reader replaces this file.
#include "config/config_read.h"

namespace KestrixV4 {

void read_video_table(const toml::value&, const std::filesystem::path&, RuntimeConfig&) {}

}  // namespace KestrixV4
