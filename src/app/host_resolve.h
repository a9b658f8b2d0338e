// Paths written in configuration files, made absolute.
#pragma once
#include <filesystem>

namespace KestrixV4 {

// A path with a root directory is used as is; a relative one is joined to
// `base`, and a result that is still relative is made absolute against the
// working directory. No normalisation, no existence check, never fails.
std::filesystem::path host_resolve(const std::filesystem::path& base, const std::filesystem::path& path);

}  // namespace KestrixV4
