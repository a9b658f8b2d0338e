// Helpers the app tests share: where the built program is, lines of its
// output, a message box that shows nothing.
#pragma once
#include <filesystem>
#include <sstream>
#include <string>

#include "support/temp_dir.h"

namespace kxtest {

// The tests live in build/tests, the program in build/src.
inline std::filesystem::path built_program() {
    return std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "src" / "kestrix";
}

// True when `line` is one whole line of `text`.
inline bool has_line(const std::string& text, const std::string& line) {
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        if (l == line) return true;
    return false;
}

inline void no_box(const char*, const char*) {}

}  // namespace kxtest
