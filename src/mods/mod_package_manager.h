// The mod package store.
#pragma once
#include <filesystem>

namespace KestrixV4 {

class ModPackageManager {
public:
    // Points the user's mod state (state.toml) at a folder.
    static void set_user_state_dir(const std::filesystem::path& dir);
    static std::filesystem::path user_state_dir();
};

}  // namespace KestrixV4
