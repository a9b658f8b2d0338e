// [didezoiler] and its patches, [data_shards], the code-generation site lists and
// [video] "offer_vulkan".
// Not read yet: the record keeps its defaults for these keys, and a file
// with mistakes here still loads. The real reader replaces this file.
#include "config/config_read.h"

namespace KestrixV4 {

void read_didezoiler_table(const GameTomlContext&, GameConfig&) {}

void read_didezoiler_lists(const GameTomlContext&, GameConfig&) {}

}  // namespace KestrixV4
