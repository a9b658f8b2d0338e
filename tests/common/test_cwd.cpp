// Every test program works in a fresh temporary folder of its own, so files
// the runtime writes to its current folder (run reports, freeze dumps, input
// maps) never land in the build or source tree. The folder goes at exit.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {
std::string g_dir;
pid_t g_owner = 0;

const bool kOwnCwd = [] {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && base[0] ? base : "/tmp") + "/kx-test-XXXXXX";
    if (!::mkdtemp(tmpl.data()) || ::chdir(tmpl.c_str()) != 0) return false;
    g_dir = tmpl;
    g_owner = ::getpid();
    // Forked children exit through the same handlers; only the owner removes it.
    std::atexit([] {
        if (::getpid() != g_owner) return;
        std::error_code ec;
        std::filesystem::current_path("/", ec);
        std::filesystem::remove_all(g_dir, ec);
    });
    return true;
}();
}  // namespace
