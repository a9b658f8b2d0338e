// The window icon, the in-place relaunch, the dialog helpers and
// command-line quoting.
#include "host/process_services.h"

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>
#if defined(__APPLE__)
#include <mach-o/dyld.h>
#endif

#include <SDL3/SDL.h>
#include <stb/stb_image.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/window_mode.h"
#include "base/env_switches.h"

namespace {

std::string s_icon_path;
bool s_icon_searched = false;

// The folder holding path made absolute; false when it cannot be.
bool absolute_parent(const char* path, std::string* out) {
    char buf[PATH_MAX];
    if (!path || !*path || !realpath(path, buf)) return false;
    std::string abs = buf;
    const size_t slash = abs.find_last_of('/');
    *out = slash == std::string::npos ? "." : slash == 0 ? "/" : abs.substr(0, slash);
    return true;
}

bool regular_file(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string icon_base(const char* argv0) {
    std::string base;
    const char* appimage = base_env("APPIMAGE");
    if (appimage && *appimage && absolute_parent(appimage, &base)) return base;
    if (argv0 && *argv0 && absolute_parent(argv0, &base)) return base;
    if (const char* sdl = SDL_GetBasePath(); sdl && *sdl) {
        char buf[PATH_MAX];
        if (realpath(sdl, buf)) return buf;
    }
    return ".";
}

bool executable_path(std::string* out) {
#if defined(__APPLE__)
    char buf[4096];
    uint32_t size = sizeof buf;
    if (_NSGetExecutablePath(buf, &size) != 0) return false;
    *out = buf;
    return true;
#else
    char buf[4096];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return false;
    buf[n] = '\0';
    *out = buf;
    return true;
#endif
}

bool needs_quotes(const char* arg) {
    if (!*arg) return true;
    return std::strpbrk(arg, " \t\n\v\"") != nullptr;
}

}  // namespace

const char* psx_window_icon_path(const char* argv0) {
    if (!s_icon_searched) {
        s_icon_searched = true;
        const std::string base = icon_base(argv0);
        for (const char* rel : {"/assets/kestrix.png", "/kestrix.png", "/../assets/kestrix.png"}) {
            if (regular_file(base + rel)) {
                s_icon_path = base + rel;
                break;
            }
        }
    }
    return s_icon_path.c_str();
}

void psx_apply_window_icon(SDL_Window* window, const char* argv0) {
    if (!window) return;
    const char* path = psx_window_icon_path(argv0);
    if (!*path) return;
    std::FILE* f = std::fopen(path, "rb");
    if (!f) return;
    std::vector<unsigned char> bytes;
    unsigned char chunk[65536];
    size_t n = 0;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) bytes.insert(bytes.end(), chunk, chunk + n);
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed || bytes.empty() || bytes.size() > INT_MAX) return;
    int w = 0, h = 0, channels = 0;
    stbi_uc* rgba = stbi_load_from_memory(bytes.data(), int(bytes.size()), &w, &h, &channels, 4);
    if (!rgba) return;
    if (w > 0 && h > 0) {
        // ABGR8888 is the byte order R, G, B, A.
        if (SDL_Surface* surface = SDL_CreateSurfaceFrom(w, h, SDL_PIXELFORMAT_ABGR8888, rgba, 4 * w)) {
            SDL_SetWindowIcon(window, surface);
            SDL_DestroySurface(surface);
        }
    }
    stbi_image_free(rgba);
}

void psx_relaunch_self(int argc, char** argv) { psx_relaunch_self_with(argc, argv, nullptr, 0); }

void psx_relaunch_self_with(int argc, char** argv, char** extra, int extra_count) {
    if (!argv || !argv[0]) return;
    std::string path;
    if (!executable_path(&path)) path = argv[0];

    // The new image must not inherit pending timers or blocked signals.
    const itimerval off{};
    setitimer(ITIMER_REAL, &off, nullptr);
    setitimer(ITIMER_VIRTUAL, &off, nullptr);
    setitimer(ITIMER_PROF, &off, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);

    char** vec = argv;
    char** built = nullptr;
    if (extra && extra_count > 0) {
        const size_t count = size_t(argc < 0 ? 0 : argc) + size_t(extra_count) + 1;
        built = static_cast<char**>(std::calloc(count, sizeof(char*)));
        if (!built) return;
        size_t i = 0;
        for (int a = 0; a < argc; ++a) built[i++] = argv[a];
        for (int e = 0; e < extra_count; ++e) built[i++] = extra[e];
        built[i] = nullptr;
        vec = built;
    }
    std::fflush(nullptr);
    execv(path.c_str(), vec);
    std::free(built);
}

int psx_end_dialog_helpers() {
    DIR* proc = ::opendir("/proc");
    if (!proc) return 0;
    const pid_t self = ::getpid();
    int ended = 0;
    while (const dirent* e = ::readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(e->d_name, &end, 10);
        if (pid <= 0 || *end) continue;
        char path[64], stat[512] = {};
        std::snprintf(path, sizeof path, "/proc/%ld/stat", pid);
        std::FILE* f = std::fopen(path, "r");
        if (!f) continue;
        const size_t n = std::fread(stat, 1, sizeof stat - 1, f);
        std::fclose(f);
        stat[n] = '\0';
        // "pid (name) state ppid ...": the name may hold spaces and ')'.
        const char* open = std::strchr(stat, '(');
        const char* close = std::strrchr(stat, ')');
        if (!open || !close || close < open) continue;
        char state = 0;
        long ppid = 0;
        if (std::sscanf(close + 1, " %c %ld", &state, &ppid) != 2 || ppid != long(self)) continue;
        if (std::string(open + 1, close) != "zenity") continue;
        if (::kill(pid_t(pid), SIGTERM) == 0) ++ended;
    }
    ::closedir(proc);
    return ended;
}

size_t psx_win_cmdline_quote(const char* arg, char* dst, size_t cap) {
    if (!arg) arg = "";
    size_t len = 0;
    auto emit = [&](char c) {
        if (dst && len + 1 < cap) dst[len] = c;
        ++len;
    };
    if (!needs_quotes(arg)) {
        for (const char* p = arg; *p; ++p) emit(*p);
    } else {
        emit('"');
        for (const char* p = arg;;) {
            size_t slashes = 0;
            while (*p == '\\') ++slashes, ++p;
            if (!*p) {
                for (size_t i = 0; i < 2 * slashes; ++i) emit('\\');
                break;
            }
            if (*p == '"') {
                for (size_t i = 0; i < 2 * slashes + 1; ++i) emit('\\');
            } else {
                for (size_t i = 0; i < slashes; ++i) emit('\\');
            }
            emit(*p++);
        }
        emit('"');
    }
    if (dst && cap > 0) dst[len < cap - 1 ? len : cap - 1] = '\0';
    return len;
}

char* psx_win_cmdline_join(int argc, char** argv) {
    if (argc <= 0 || !argv) return static_cast<char*>(std::calloc(1, 1));
    size_t size = 1;
    for (int i = 0; i < argc; ++i) size += psx_win_cmdline_quote(argv[i], nullptr, 0) + 1;
    char* out = static_cast<char*>(std::malloc(size));
    if (!out) return nullptr;
    size_t at = 0;
    for (int i = 0; i < argc; ++i) {
        if (i > 0) out[at++] = ' ';
        at += psx_win_cmdline_quote(argv[i], out + at, size - at);
    }
    out[at] = '\0';
    return out;
}
