// [netplay]: disc expectation for netplay and the local viewport.
// Not read yet: the record keeps its defaults for these keys, and a file
// with mistakes here still loads. The real reader replaces this file.
#include "config/config_read.h"

namespace KestrixV4 {

void read_netplay_table(const GameTomlContext&, GameConfig&) {}

}  // namespace KestrixV4
