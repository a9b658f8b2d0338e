// Small file tests shared by the setup-host files.
#pragma once
#include <sys/stat.h>

#include <cstddef>
#include <cstring>

namespace setup_detail {

inline bool is_regular(const char* path) {
    struct stat st{};
    return path && *path && ::stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

inline bool is_dir(const char* path) {
    struct stat st{};
    return path && *path && ::stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// Copies `text` when it fits `size` with its terminator.
inline bool copy_text(char* out, size_t size, const char* text) {
    const size_t n = std::strlen(text);
    if (n >= size) return false;
    std::memcpy(out, text, n + 1);
    return true;
}

}  // namespace setup_detail
