#pragma once
// The built program keeps user files (memory cards, input maps) beside itself
// unless told otherwise; runs of it from tests keep them in a scratch folder.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace kxtest {

// Puts "--data-dir <dir>" in front of `args` unless they name a data folder.
inline void keep_user_files_in(std::vector<std::string>& args, const std::filesystem::path& dir) {
    if (std::find(args.begin(), args.end(), "--data-dir") != args.end()) return;
    args.insert(args.begin(), {"--data-dir", dir.string()});
}

}  // namespace kxtest
