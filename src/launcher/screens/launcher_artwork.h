// The artwork catalogue: the pictures of one disc, found by its serial under
// an "artwork" folder, front cover first. No drawing and no state; the game
// panel caches a scan per serial.
#pragma once
#include <filesystem>
#include <string>
#include <vector>

namespace launcher_artwork {
using Catalog = std::vector<std::filesystem::path>;
std::filesystem::path root(const std::filesystem::path& folder);
Catalog scan(const std::filesystem::path& root, const std::string& key);
}  // namespace launcher_artwork
