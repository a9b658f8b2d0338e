// Finding Python and the native build tools, and checking the portable
// CMake-and-Clang toolchain. Programs are started with argument lists, never
// through a shell: the paths come from the environment, project files and
// folder names, where a quote or "$(...)" would otherwise run commands.
// Main thread only.
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "app/setup/setup_host.h"
#include "app/setup/setup_internal.h"
#include "base/env_switches.h"
#include "base/text_copy.h"

extern char** environ;

namespace {

using namespace setup_detail;

constexpr size_t kMkdirLimit = 1400;
constexpr size_t kManifestReadLimit = 4095;
constexpr size_t kVersionMax = 63;
constexpr const char* kDefaultMinVersion = "1.0.14";
constexpr const char* kProbeProgram = "int main(void){return 0;}\n";
constexpr const char* kNativeToolsNote =
    "Native build tools are missing. Install CMake, Ninja, Python 3, and C/C++ compilers with your package manager, "
    "then check tools again.";



const char* env_text(const char* name) {
    const char* v = base_env(name);
    return v && *v ? v : nullptr;
}



// Runs `program` with `args` (argv[0] included), output discarded; true on
// exit status 0. With `path_front` the child's PATH starts with that folder.
bool run_quiet(const char* program, const std::vector<const char*>& args, const char* path_front = nullptr) {
    std::vector<char*> argv;
    for (const char* a : args) argv.push_back(const_cast<char*>(a));
    argv.push_back(nullptr);

    std::vector<std::string> env_store;
    std::vector<char*> envp;
    char** env = environ;
    if (path_front) {
        const char* old = base_env("PATH");
        for (char** e = environ; *e; ++e)
            if (std::strncmp(*e, "PATH=", 5) != 0) env_store.emplace_back(*e);
        env_store.push_back(std::string("PATH=") + path_front + (old ? std::string(":") + old : std::string()));
        for (std::string& s : env_store) envp.push_back(s.data());
        envp.push_back(nullptr);
        env = envp.data();
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int rc = std::strchr(program, '/') ? posix_spawn(&pid, program, &actions, nullptr, argv.data(), env)
                                             : posix_spawnp(&pid, program, &actions, nullptr, argv.data(), env);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return false;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool answers_version(const char* program) {
    return run_quiet(program, {program, "--version"});
}

// The first of `names` on PATH, when it answers --version.
bool first_found_answers(std::initializer_list<const char*> names) {
    char path[1400];
    for (const char* name : names) {
        if (!find_on_path(name, path, sizeof path)) continue;
        return answers_version(name);
    }
    return false;
}

// `folder` holds a regular file named cmake.
bool holds_cmake(const char* folder) {
    char path[1400];
    return is_dir(folder) && join_path(path, sizeof path, folder, "cmake") && is_regular(path);
}

bool store_bin(const char* folder) {
    return base_copy_text_whole(g_setup_host.toolchain_bin, sizeof g_setup_host.toolchain_bin, folder);
}

bool write_probe_source(const char* path) {
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    const size_t n = std::strlen(kProbeProgram);
    const bool ok = ::write(fd, kProbeProgram, n) == ssize_t(n);
    return ::close(fd) == 0 && ok;
}

// Builds the trivial program with `compiler` (+ `extra` flags) in scratch
// files that are removed afterwards.
bool probe_build(const char* compiler, std::vector<const char*> extra, const char* path_front) {
    char source_name[64], output_name[64];
    std::snprintf(source_name, sizeof source_name, "kestrix-tc-probe-%ld.c", long(::getpid()));
    std::snprintf(output_name, sizeof output_name, "kestrix-tc-probe-%ld", long(::getpid()));
    char source[1400], output[1400], dir[1400], unused[1400];
    if (!toolchain_scratch_file(source, sizeof source, source_name, dir, sizeof dir)) return false;
    // The output goes beside the source, in the same private folder.
    bool ok = dir[0] ? join_path(output, sizeof output, dir, output_name)
                     : toolchain_scratch_file(output, sizeof output, output_name, unused, sizeof unused);
    if (ok) ok = write_probe_source(source);
    if (ok) {
        std::vector<const char*> args = {compiler};
        args.insert(args.end(), extra.begin(), extra.end());
        args.insert(args.end(), {source, "-o", output});
        ok = run_quiet(compiler, args, path_front);
    }
    ::unlink(source);
    ::unlink(output);
    if (dir[0]) ::rmdir(dir);
    return ok;
}

bool version_check_off(const char* minimum) {
    return std::strcmp(minimum, "0") == 0 || strcasecmp(minimum, "off") == 0 || strcasecmp(minimum, "none") == 0;
}

const char* strip_v(const char* version) {
    return (version[0] == 'v' || version[0] == 'V') && std::isdigit(static_cast<unsigned char>(version[1]))
               ? version + 1
               : version;
}

std::vector<unsigned long> version_parts(const char* text) {
    std::vector<unsigned long> parts;
    const char* p = strip_v(text);
    for (;;) {
        char* end = nullptr;
        parts.push_back(std::strtoul(p, &end, 10));
        const char* dot = std::strchr(p, '.');
        if (!dot) break;
        p = dot + 1;
    }
    return parts;
}

// The manifest's "version" text beside the bin folder.
bool manifest_version(const char* bin, char* out, size_t size) {
    char top[1400], manifest[1500];
    if (!path_folder(top, sizeof top, bin) || !join_path(manifest, sizeof manifest, top, "norvane-toolchain.json"))
        return false;
    FILE* f = std::fopen(manifest, "rb");
    if (!f) return false;
    char text[kManifestReadLimit + 1];
    const size_t n = std::fread(text, 1, kManifestReadLimit, f);
    std::fclose(f);
    text[n] = '\0';
    const char* key = std::strstr(text, "\"version\"");
    const char* open = key ? std::strchr(key + 9, '"') : nullptr;
    const char* close = open ? std::strchr(open + 1, '"') : nullptr;
    if (!close || close == open + 1) return false;
    const size_t len = std::min(size_t(close - open - 1), std::min(kVersionMax, size - 1));
    std::memcpy(out, open + 1, len);
    out[len] = '\0';
    return true;
}

}  // namespace

int find_on_path(const char* name, char* out, size_t size) {
    if (!name || !*name) return 0;
    if (std::strchr(name, '/'))
        return is_regular(name) && ::access(name, X_OK) == 0 && base_copy_text_whole(out, size, name) ? 1 : 0;
    const char* path = base_env("PATH");
    if (!path) return 0;
    for (const char* p = path;;) {
        const char* colon = std::strchr(p, ':');
        const std::string dir = colon ? std::string(p, colon) : std::string(p);
        char candidate[1400];
        if (join_path(candidate, sizeof candidate, dir.empty() ? "." : dir.c_str(), name) && is_regular(candidate) &&
            ::access(candidate, X_OK) == 0)
            return base_copy_text_whole(out, size, candidate) ? 1 : 0;
        if (!colon) break;
        p = colon + 1;
    }
    return 0;
}

int find_python(char* out, size_t size) {
    for (const char* var : {"NORVANE_PYTHON", "PYTHON"}) {
        const char* v = env_text(var);
        if (v && is_regular(v)) return base_copy_text_whole(out, size, v) ? 1 : 0;
    }
    char found[1400];
    for (const char* name : {"python3", "python"})
        if (find_on_path(name, found, sizeof found)) return base_copy_text_whole(out, size, name) ? 1 : 0;
    return 0;
}

int host_system_toolchain_ready() {
    // The macOS form first asks xcode-select; elsewhere the compiler checks
    // below are the whole answer.
    char found[1400];
    if (!find_on_path("cmake", found, sizeof found) || !answers_version("cmake")) return 0;
    base_copy_text_whole(g_setup_host.cmake_program, sizeof g_setup_host.cmake_program, "cmake");
    if (!first_found_answers({"python3", "python"})) return 0;
    if (!first_found_answers({"ninja"})) return 0;
    if (!first_found_answers({"cc", "gcc", "clang"})) return 0;
    return first_found_answers({"c++", "g++", "clang++"}) ? 1 : 0;
}

int host_system_compiler_ready() {
    char compiler[64] = {}, found[1400];
    for (const char* name : {"cc", "gcc", "clang"}) {
        if (find_on_path(name, found, sizeof found)) {
            base_copy_text_whole(compiler, sizeof compiler, name);
            break;
        }
    }
    char tmpl[1400];
    const char* tmp = env_text("TMPDIR");
    bool ok = compiler[0] && std::snprintf(tmpl, sizeof tmpl, "%s/kestrix-cc-probe-XXXXXX", tmp ? tmp : "/tmp") <
                                 int(sizeof tmpl);
    if (ok && ::mkdtemp(tmpl)) {
        char source[1500], output[1500];
        std::snprintf(source, sizeof source, "%s/probe.c", tmpl);
        std::snprintf(output, sizeof output, "%s/probe", tmpl);
        ok = write_probe_source(source) && run_quiet(compiler, {compiler, source, "-o", output});
        ::unlink(source);
        ::unlink(output);
        ::rmdir(tmpl);
    } else {
        ok = false;
    }
    if (!ok) base_copy_text_whole(g_setup_host.repair_note, sizeof g_setup_host.repair_note, kNativeToolsNote);
    return ok ? 1 : 0;
}

int resolve_toolchain_bin_under(const char* folder) {
    if (!is_dir(folder)) return 0;
    char bin[1400];
    if (join_path(bin, sizeof bin, folder, "bin") && holds_cmake(bin)) return store_bin(bin) ? 1 : 0;
    DIR* d = ::opendir(folder);
    if (!d) return 0;
    int found = 0;
    while (const dirent* e = ::readdir(d)) {
        if (e->d_name[0] == '.') continue;
        char sub[1400];
        if (join_path(sub, sizeof sub, folder, e->d_name) && is_dir(sub) && join_path(bin, sizeof bin, sub, "bin") &&
            holds_cmake(bin)) {
            found = store_bin(bin) ? 1 : 0;
            break;
        }
    }
    ::closedir(d);
    return found;
}

int collect_toolchain_cache_bases(char (*out)[1400]) {
    int count = 0;
    const auto add = [&](const char* a, const char* b) {
        if (!a || count >= kToolchainMaxCacheBases) return;
        char text[1400];
        if (!(b ? join_path(text, sizeof text, a, b) : base_copy_text_whole(text, sizeof text, a))) return;
        for (int i = 0; i < count; ++i)
            if (std::strcmp(out[i], text) == 0) return;
        std::memcpy(out[count++], text, sizeof text);
    };
    add(env_text("NORVANE_TOOLCHAIN_CACHE"), nullptr);
    add(env_text("NORVANE_DATA_HOME"), "toolchains/cmake-clang-v1");
    if (setup_root_known()) add(g_setup_host.root, "toolchain");
    const char* xdg = env_text("XDG_DATA_HOME");
    add(xdg, "norvane/toolchains/cmake-clang-v1");
    add(xdg, "kestrix/toolchains/cmake-clang-v1");
    const char* home = env_text("HOME");
    add(home, ".local/share/norvane/toolchains/cmake-clang-v1");
    add(home, ".local/share/kestrix/toolchains/cmake-clang-v1");
    return count;
}

int resolve_toolchain_bin() {
    SetupHostState& s = g_setup_host;
    if (holds_cmake(s.toolchain_hint)) return store_bin(s.toolchain_hint) ? 1 : 0;
    for (const char* var : {"NORVANE_TOOLCHAIN_DIR", "KESTRIX_TOOLCHAIN_DIR", "TOOLCHAIN_DIR", "ZEB_TOOLCHAIN_DIR"}) {
        const char* v = env_text(var);
        if (v && resolve_toolchain_bin_under(v)) return 1;
    }
    char pointer[1400], line[1400];
    if (setup_root_known() && join_path(pointer, sizeof pointer, s.root, "toolchain/.kestrix-bin") && is_regular(pointer) &&
        read_first_line(pointer, line, sizeof line) && holds_cmake(line))
        return store_bin(line) ? 1 : 0;
    char bases[kToolchainMaxCacheBases][1400];
    const int count = collect_toolchain_cache_bases(bases);
    for (int i = 0; i < count; ++i) {
        char sub[1400];
        for (const char* name : {"latest", "offline"})
            if (join_path(sub, sizeof sub, bases[i], name) && resolve_toolchain_bin_under(sub)) return 1;
        if (resolve_toolchain_bin_under(bases[i])) return 1;
    }
    return 0;
}

int mkdir_p(const char* path) {
    if (!path || !*path || std::strlen(path) >= kMkdirLimit) return 0;
    char partial[kMkdirLimit];
    std::strcpy(partial, path);
    for (char* p = partial + 1;; ++p) {
        const bool end = *p == '\0';
        if (*p == '/' || end) {
            const char saved = *p;
            *p = '\0';
            if (::mkdir(partial, 0755) != 0 && !(errno == EEXIST && is_dir(partial))) return 0;
            *p = saved;
        }
        if (end) break;
    }
    return 1;
}

int toolchain_scratch_file(char* out, size_t size, const char* name, char* private_dir, size_t dir_size) {
    if (dir_size) private_dir[0] = '\0';
    SetupHostState& s = g_setup_host;
    if (!setup_env_on("KESTRIX_TOOLCHAIN_READONLY") && setup_root_known()) {
        char own[1400], cache[1400];
        const char* explicit_cache = env_text("NORVANE_TOOLCHAIN_CACHE");
        const char* data_home = env_text("NORVANE_DATA_HOME");
        const bool formed =
            join_path(own, sizeof own, s.root, "toolchain") &&
            (explicit_cache ? base_copy_text_whole(cache, sizeof cache, explicit_cache)
                            : data_home ? join_path(cache, sizeof cache, data_home, "toolchains/cmake-clang-v1")
                                        : base_copy_text_whole(cache, sizeof cache, own));
        struct stat st{};
        const bool linked = ::lstat(own, &st) == 0 && S_ISLNK(st.st_mode);
        if (formed && std::strcmp(cache, own) == 0 && !linked && mkdir_p(own)) {
            char dotted[300];
            std::snprintf(dotted, sizeof dotted, ".%s", name);
            return join_path(out, size, own, dotted);
        }
    }
    // A fresh private folder: a fixed name in a shared folder could be a
    // planted link that makes the probe overwrite someone else's file.
    const char* tmp = env_text("TMPDIR");
    char tmpl[1400];
    if (std::snprintf(tmpl, sizeof tmpl, "%s/kestrix-probe-XXXXXX", tmp ? tmp : "/tmp") >= int(sizeof tmpl) ||
        !::mkdtemp(tmpl))
        return 0;
    if (!base_copy_text_whole(private_dir, dir_size, tmpl) || !join_path(out, size, tmpl, name)) {
        ::rmdir(tmpl);
        if (dir_size) private_dir[0] = '\0';
        return 0;
    }
    return 1;
}

int toolchain_version_at_least(const char* found, const char* minimum) {
    const std::vector<unsigned long> have = version_parts(found), want = version_parts(minimum);
    const size_t common = std::min(have.size(), want.size());
    for (size_t i = 0; i < common; ++i) {
        if (have[i] < want[i]) return 0;
        if (have[i] > want[i]) return 1;
    }
    return have.size() < want.size() ? 0 : 1;
}

int host_portable_cmake_ready() {
    SetupHostState& s = g_setup_host;
    const char* explicit_cmake = env_text("CMAKE");
    char cmake[1400];
    if (explicit_cmake && is_regular(explicit_cmake)) {
        base_copy_text_whole(cmake, sizeof cmake, explicit_cmake);
    } else if (!find_on_path("cmake", cmake, sizeof cmake)) {
        return 0;
    }
    // The file the PATH search found is the one tested and run.
    if (!base_copy_text_whole(s.cmake_program, sizeof s.cmake_program, cmake) || !is_regular(cmake) || !answers_version(cmake))
        return 0;
    if (!s.toolchain_bin[0] && !resolve_toolchain_bin()) return 0;

    const char* minimum = env_text("NORVANE_TOOLCHAIN_MIN_VERSION");
    if (!minimum) minimum = kDefaultMinVersion;
    if (!version_check_off(minimum)) {
        char version[kVersionMax + 1];
        if (!manifest_version(s.toolchain_bin, version, sizeof version) ||
            !toolchain_version_at_least(version, minimum))
            return 0;
    }

    char bin_cmake[1500], clang[1500], lld[1500];
    if (!join_path(bin_cmake, sizeof bin_cmake, s.toolchain_bin, "cmake") || !is_regular(bin_cmake) ||
        !answers_version(bin_cmake))
        return 0;
    if (!join_path(clang, sizeof clang, s.toolchain_bin, "clang") || !is_regular(clang)) return 1;
    if (!join_path(lld, sizeof lld, s.toolchain_bin, "ld.lld") || !is_regular(lld) || !answers_version(clang)) return 0;
    return probe_build(clang, {"-fuse-ld=lld"}, s.toolchain_bin) ? 1 : 0;
}

int host_toolchain_is_ready() {
    if (!setup_root_known()) return 0;
    g_setup_host.repair_note[0] = '\0';
    return host_system_toolchain_ready();
}

int host_ensure_toolchain_with_progress(void*, void*, char* err, size_t err_size,
                                        void (*progress)(float, const char*, void*), void* user) {
    if (err && err_size) err[0] = '\0';
    if (!setup_root_known()) {
        if (err) std::snprintf(err, err_size, "Project root is not available.");
        return 0;
    }
    if (progress) progress(0.02f, "Checking native build tools\xE2\x80\xA6", user);
    if (host_system_toolchain_ready()) return 1;
    if (err) std::snprintf(err, err_size, "%s", kNativeToolsNote);
    return 0;
}

int host_toolchain_update_available(char* note, size_t note_size, char* detail, size_t detail_size) {
    (void)base_env("NORVANE_TOOLCHAIN_SKIP_UPDATE");
    if (note && note_size) note[0] = '\0';
    if (detail && detail_size) detail[0] = '\0';
    return 0;
}

const char* host_toolchain_repair_note() {
    return g_setup_host.repair_note[0] ? g_setup_host.repair_note : nullptr;
}
