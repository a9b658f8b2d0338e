#include "app/runtime_paths.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <system_error>

#include "app/startup_state.h"
#include "base/host_resolve.h"
#include "mods/mod_package_manager.h"

namespace fs = std::filesystem;

fs::path default_memcard_dir(const char* argv0) {
    return g_data_dir.empty() ? exe_dir_from_argv(argv0) : g_data_dir;
}

void seed_user_file_from_exe_dir(const char* argv0, const fs::path& name) {
    if (g_data_dir.empty()) return;
    std::error_code ec;
    const fs::path dst = g_data_dir / name;
    const fs::file_status st = fs::symlink_status(dst, ec);
    if (!ec && fs::exists(st)) return;
    const fs::path src = exe_dir_from_argv(argv0) / name;
    if (!fs::is_regular_file(src, ec)) return;
    fs::copy_file(src, dst, fs::copy_options::none, ec);  // never over an existing file
}

fs::path anchor_on_exe_dir(const char* argv0, const fs::path& path) {
    if (path.empty()) return {};
    return KestrixV4::host_resolve(default_memcard_dir(argv0), path);
}

fs::path anchor_card_path(const char* argv0, const fs::path& path) {
    if (path.empty() || path.is_absolute()) return path;
    return anchor_on_exe_dir(argv0, path).lexically_normal();
}

fs::path find_upward(const fs::path& start, const fs::path& name) {
    std::error_code ec;
    fs::path dir = fs::absolute(start, ec);
    if (ec) {
        dir = fs::current_path(ec);
        if (ec) return {};
    }
    if (!fs::is_directory(dir, ec)) dir = dir.parent_path();
    for (;;) {
        if (fs::exists(fs::symlink_status(dir / name, ec))) return dir;
        const fs::path parent = dir.parent_path();
        if (parent.empty() || parent == dir) break;
        dir = parent;
    }
    return {};
}

fs::path resolve_existing_runtime_path(const fs::path& name, const char* argv0) {
    if (name.empty()) return {};
    std::error_code ec;
    if (name.is_absolute()) return fs::exists(name, ec) ? name : fs::path();
    const fs::path exe_dir = exe_dir_from_argv(argv0);
    const fs::path beside = exe_dir / name;
    if (fs::exists(beside, ec)) return KestrixV4::host_absolute(beside);
    const fs::path found = find_upward(exe_dir, name);
    if (found.empty()) return {};
    return KestrixV4::host_absolute(found / name);
}

bool settle_data_dir(const char* argv0, const std::string& arg) {
    fs::path dir(arg);
    if (dir.is_relative()) dir = exe_dir_from_argv(argv0) / dir;
    dir = dir.lexically_normal();
    if (!dir.has_filename() && dir.has_relative_path()) dir = dir.parent_path();  // no trailing separator

    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) {
        std::fprintf(stderr, "kestrix: cannot create --data-dir %s: %s\n", dir.c_str(), ec.message().c_str());
        return false;
    }
    if (!fs::is_directory(dir, ec)) {
        std::fprintf(stderr, "kestrix: cannot create --data-dir %s: %s\n", dir.c_str(), "not a folder");
        return false;
    }
    g_data_dir = dir;
    for (const char* name : {"keybinds.ini", "config.ini", "input.ini"}) seed_user_file_from_exe_dir(argv0, name);
    // The mod choices of the program folder belong to runs without a data
    // folder; a new data folder starts with none.
    KestrixV4::ModPackageManager::set_user_state_dir(dir / "mods");
    std::printf("kestrix: data directory = %s\n", dir.c_str());
    return true;
}

namespace psx {

bool atomic_write_file(const fs::path& path, std::string_view bytes, std::string* error) {
    auto fail = [&](const std::string& why) {
        if (error) *error = why;
        return false;
    };
    if (!path.has_filename()) return fail("destination has no filename");
    fs::path tmp = path;
    tmp += "." + std::to_string(::getpid()) + ".tmp";
    std::error_code ec;
    bool wrote = false;
    if (FILE* f = std::fopen(tmp.c_str(), "wb")) {
        wrote = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
        wrote = std::fflush(f) == 0 && wrote;
        wrote = std::fclose(f) == 0 && wrote;
    }
    if (!wrote) {
        fs::remove(tmp, ec);
        return fail("temporary write failed");
    }
    fs::rename(tmp, path, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove(tmp, ignored);
        return fail(ec.message());
    }
    if (error) error->clear();
    return true;
}

}  // namespace psx
