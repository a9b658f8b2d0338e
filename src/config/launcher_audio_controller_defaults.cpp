// [launcher], [audio] and [controller]: the title's defaults beneath the user's settings.
// Not read yet: the record keeps its defaults for these keys, and a file
// with mistakes here still loads. The real reader replaces this file.
#include "config/config_read.h"

namespace KestrixV4 {

void read_launcher_table(const toml::value&, RuntimeConfig&) {}

void read_audio_table(const toml::value&, RuntimeConfig&) {}

void read_controller_table(const toml::value&, RuntimeConfig&) {}

}  // namespace KestrixV4
