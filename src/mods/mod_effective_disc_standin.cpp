// No mod plan is committed to a disc yet, so the stock disc is always the
// one mounted.
#include "mods/mod_runtime.h"

namespace KestrixV4 {

std::filesystem::path mod_runtime_effective_disc_path() { return {}; }

}  // namespace KestrixV4
