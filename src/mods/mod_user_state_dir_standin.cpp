// Least package store: only the folder of the user's mod state is kept.
#include "mods/mod_package_manager.h"

namespace KestrixV4 {

namespace {
std::filesystem::path g_user_state_dir;
}

void ModPackageManager::set_user_state_dir(const std::filesystem::path& dir) { g_user_state_dir = dir; }
std::filesystem::path ModPackageManager::user_state_dir() { return g_user_state_dir; }

}  // namespace KestrixV4
