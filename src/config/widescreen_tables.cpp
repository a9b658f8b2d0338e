// [widescreen] and its sub-tables: sprite, HUD, native-wide, culling, aspect,
// 2D background and SXY cull sites.
// Not read yet: the record keeps its defaults for these keys, and a file
// with mistakes here still loads. The real reader replaces this file.
#include "config/config_read.h"

namespace KestrixV4 {

void read_widescreen_tables(const GameTomlContext&, GameConfig&) {}

}  // namespace KestrixV4
