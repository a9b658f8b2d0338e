// The mod package store and the manifest reader.
#pragma once
#include <filesystem>
#include <string>

#include "mods/packages/mod_packages.h"

namespace KestrixV4 {

class ModPackageManager {
public:
    // Points the user's mod state (state.toml) at a folder.
    static void set_user_state_dir(const std::filesystem::path& dir);
    static std::filesystem::path user_state_dir();

    // Reads and validates one manifest.toml into `package`. On failure sets
    // `error` (when given) to the path, ": " and the first fault found; a file
    // that does not parse leaves `package` as it was, any later fault leaves
    // it partly read and not to be used.
    static bool read_manifest(const std::filesystem::path& path, ModPackage& package, std::string* error);
};

}  // namespace KestrixV4
