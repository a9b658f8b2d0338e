// [draw_distance] clamp sites and [mod_immediate] sites.
// Not read yet: the record keeps its defaults for these keys, and a file
// with mistakes here still loads. The real reader replaces this file.
#include "config/config_read.h"

namespace KestrixV4 {

void read_draw_distance_table(const GameTomlContext&, GameConfig&) {}

void read_mod_immediate_table(const GameTomlContext&, GameConfig&) {}

}  // namespace KestrixV4
