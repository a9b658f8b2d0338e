// Every test program works in a fresh temporary folder of its own, so files
// the runtime writes to its current folder (run reports, freeze dumps, input
// maps) never land in the build or source tree. The folder goes at exit.
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace {
// Plain storage: a std::string's destructor, registered with the exit
// handlers after ours, would run first and leave the handler an empty path.
char g_dir[PATH_MAX];
pid_t g_owner = 0;
char g_self[PATH_MAX];

// A death test re-runs the program by its argv[0]; once the folder has
// changed, a relative one (./kx_devices_tests) names nothing.
void make_argv0_absolute(int argc, char** argv) {
    if (argc < 1 || !argv || !argv[0] || argv[0][0] == '/' || !std::strchr(argv[0], '/')) return;
    if (::realpath(argv[0], g_self)) argv[0] = g_self;
}

// glibc hands constructors the program's arguments, before main reads them.
__attribute__((constructor)) void own_cwd(int argc, char** argv, char**) {
    make_argv0_absolute(argc, argv);
    const char* base = std::getenv("TMPDIR");
    const std::string root = base && base[0] ? base : "/tmp";
    // A death test's fresh copy of the program starts in its parent's folder,
    // which its temporary folder names (below): it keeps that folder, which
    // the parent removes.
    std::error_code ec;
    const std::filesystem::path cwd = std::filesystem::current_path(ec);
    if (!ec && cwd == std::filesystem::path(root) && cwd.filename().string().rfind("kx-test-", 0) == 0) return;
    std::string tmpl = root + "/kx-test-XXXXXX";
    if (tmpl.size() >= sizeof g_dir || !::mkdtemp(tmpl.data()) || ::chdir(tmpl.c_str()) != 0) return;
    std::memcpy(g_dir, tmpl.c_str(), tmpl.size() + 1);
    // Temporary folders of this process and of its children go inside ours:
    // a death test's child may end without exit handlers or destructors, and
    // what it made then goes with the parent's folder.
    ::setenv("TMPDIR", g_dir, 1);
    g_owner = ::getpid();
    // Forked children exit through the same handlers; only the owner removes it.
    std::atexit([] {
        if (::getpid() != g_owner) return;
        std::error_code ec;
        std::filesystem::current_path("/", ec);
        std::filesystem::remove_all(g_dir, ec);
    });
}
}  // namespace
