#include "base/host_resolve.h"

#include <system_error>

namespace KestrixV4 {

std::filesystem::path host_resolve(const std::filesystem::path& base, const std::filesystem::path& path) {
    if (path.has_root_directory()) return path;
    std::filesystem::path joined = base / path;
    if (joined.is_absolute()) return joined;
    std::error_code ec;
    std::filesystem::path cwd = std::filesystem::current_path(ec);
    // Without a working directory there is nothing to anchor to; keep the text.
    if (ec) return joined;
    return cwd / joined;
}

}  // namespace KestrixV4

namespace KestrixV4 {

std::filesystem::path host_absolute(const std::filesystem::path& path, std::string* error) {
    if (error) error->clear();
    if (path.is_absolute()) return path;
    std::error_code ec;
    std::filesystem::path abs = std::filesystem::absolute(path, ec);
    if (ec) {
        if (error) *error = ec.message();
        return path;
    }
    return abs;
}

}  // namespace KestrixV4
