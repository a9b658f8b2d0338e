// The artwork catalogue: the pictures of one disc, found by its serial under
// an "artwork" folder, front cover first. No drawing and no state; the game
// panel caches a scan per serial.
#pragma once
#include <filesystem>
#include <string>
#include <vector>

#include "base/file_util.h"  // utf8_bytes

namespace launcher_artwork {
using Catalog = std::vector<std::filesystem::path>;
// The "artwork" folder inside `folder`; a trailing separator makes no difference.
std::filesystem::path root(const std::filesystem::path& folder);
// The absolute, normalised root / key; empty when the key is refused.
std::filesystem::path folder(const std::filesystem::path& root, const std::string& key);
// The key's readable pictures, ordered by rank then by path bytes; empty when
// the key is refused or the folder cannot be walked.
Catalog scan(const std::filesystem::path& root, const std::string& key);
// 0 "front", 1 "back", 2 "disc", 3 anything else, from the file name.
int rank(const std::filesystem::path& path);
}  // namespace launcher_artwork
