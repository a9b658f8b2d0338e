// Program folder and trimming helpers of start-up.
#include <cstdlib>

#include "app/startup_services.h"

std::string exe_dir_from_argv(const char* argv0) {
    const char* appimage = std::getenv("APPIMAGE");
    const char* path = (appimage && *appimage) ? appimage : argv0;
    if (!path || !*path) return {};
    return std::filesystem::path(path).parent_path().string();
}

std::string trim_copy(std::string_view text) {
    constexpr std::string_view ws = " \t\n\v\f\r";
    const size_t b = text.find_first_not_of(ws);
    if (b == std::string_view::npos) return {};
    const size_t e = text.find_last_not_of(ws);
    return std::string(text.substr(b, e - b + 1));
}
