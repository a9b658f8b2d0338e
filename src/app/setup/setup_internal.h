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

}  // namespace setup_detail
