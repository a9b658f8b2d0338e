// [load_accel]: the VSync-query routine and event-horizon sites.
// Not read yet: the record keeps its defaults for these keys, and a file
// with mistakes here still loads. The real reader replaces this file.
#include "config/config_read.h"

namespace KestrixV4 {

void read_load_accel_table(const GameTomlContext&, GameConfig&) {}

}  // namespace KestrixV4
