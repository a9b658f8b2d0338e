// The choice of what to mount for a disc path, and the small path checks the
// disc code shares. Pure functions; any thread.
#pragma once
#include <filesystem>
#include <string>

namespace KestrixV4 {

struct DiscPathResolution {
    std::filesystem::path requested;
    std::filesystem::path mount_path;
    std::filesystem::path data_path;
    bool mounts_cue = false;
    bool redirected_to_cue = false;
    bool fell_back_to_image = false;
    std::string note;
};

DiscPathResolution resolve_disc_path(const std::filesystem::path& path);

bool path_has_extension_ci(const std::filesystem::path& path, const std::string& extension);
std::filesystem::path absolute_or_self(const std::filesystem::path& path);
bool same_file_path(const std::filesystem::path& a, const std::filesystem::path& b);

// A file a cue names is only used when it is a regular file: opening a FIFO
// or a device could block or read forever.
bool is_regular_file_path(const std::filesystem::path& path);

}  // namespace KestrixV4
