#include "base/program_folder.h"

#include <cstdlib>
#include <string>
#include <system_error>

#ifdef __APPLE__
#include <mach-o/dyld.h>
#endif

#include "base/host_resolve.h"
#include "base/env_switches.h"

namespace fs = std::filesystem;

fs::path exe_file_from_argv(const char* argv0) {
    if (!argv0 || !*argv0) return {};
    const fs::path p(argv0);
    if (p.is_absolute()) return p;
    return KestrixV4::host_absolute(p);
}

fs::path host_real_executable_path() {
#ifdef __APPLE__
    uint32_t size = 0;
    _NSGetExecutablePath(nullptr, &size);
    std::string buf(size, '\0');
    if (size == 0 || _NSGetExecutablePath(buf.data(), &size) != 0) return {};
    buf.resize(std::char_traits<char>::length(buf.c_str()));
    std::error_code ec;
    fs::path real = fs::weakly_canonical(buf, ec);
    return ec ? fs::path(buf) : real;
#else
    std::error_code ec;
    fs::path real = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : real;
#endif
}

fs::path exe_dir_from_sources(const char* argv0, const char* appimage, const fs::path& real_exe) {
    std::string err;
    fs::path dir;
    if (appimage && *appimage) {
        dir = KestrixV4::host_absolute(appimage, &err).parent_path();
    } else if (real_exe.is_absolute()) {
        dir = real_exe.parent_path();
    } else if (argv0 && *argv0) {
        dir = KestrixV4::host_absolute(argv0, &err).parent_path();
    }
    if (dir.empty() || !err.empty()) return ".";
    return dir;
}

fs::path exe_dir_from_argv(const char* argv0) {
    return exe_dir_from_sources(argv0, base_env("APPIMAGE"), host_real_executable_path());
}
