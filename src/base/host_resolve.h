// Paths written in configuration files, made absolute.
#pragma once
#include <filesystem>
#include <string>

namespace KestrixV4 {

// A path with a root directory is used as is; a relative one is joined to
// `base`, and a result that is still relative is made absolute against the
// working directory. No normalisation, no existence check, never fails.
std::filesystem::path host_resolve(const std::filesystem::path& base, const std::filesystem::path& path);

}  // namespace KestrixV4

namespace KestrixV4 {

// A relative path made absolute against the working directory (failures in
// `error`, the path then comes back unchanged); an absolute one unchanged with
// `error` cleared.
std::filesystem::path host_absolute(const std::filesystem::path& path, std::string* error = nullptr);

}  // namespace KestrixV4
