// Whole-file reads and writes that report failures instead of throwing.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

// Writes `data` under a temporary name in the target's folder, flushes it and
// renames it over `path`, so readers see the old file or the new one, never a
// half-written one. The file keeps the mode of the one it replaces, or with
// `mode` 0 or above gets exactly that mode from its creation on (a private
// file is never readable by others, not even while it is written). With
// `durable` the folder is synced as well.
bool base_write_file_atomic(const std::filesystem::path& path, std::string_view data,
                            std::string* error = nullptr, bool durable = false, int mode = -1);

// Writes all n bytes to fd, retrying short writes and EINTR; false on error.
bool base_write_all(int fd, const void* data, size_t n);

// Reads a whole file; refuses files larger than `max_bytes`.
bool base_read_file(const std::filesystem::path& path, std::string& out,
                    std::string* error = nullptr, uint64_t max_bytes = UINT64_C(1) << 30);

namespace launcher_artwork {
// The path's bytes as UTF-8 text: on this platform its native bytes, unchanged.
std::string utf8_bytes(const std::filesystem::path& path);
}  // namespace launcher_artwork
// The per-user data folder shared by every game: $XDG_DATA_HOME/kestrix, else
// $HOME/.local/share/kestrix; empty when neither variable is set.
std::filesystem::path base_user_data_folder();
