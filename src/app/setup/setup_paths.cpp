// The setup host's state, project discovery, build paths and the small path
// helpers every other setup-host file uses. Main thread only.
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/runtime_paths.h"
#include "app/setup/setup_host.h"
#include "app/setup/setup_internal.h"
#include "base/env_switches.h"
#include "base/text_copy.h"

SetupHostState g_setup_host;

namespace {

using namespace setup_detail;

constexpr int kWalkUpParents = 9;
constexpr int kReleasesLayoutSteps = 8;
constexpr const char* kDefaultCli = "kestrix/kestrix_cli.py";

const char* or_default(const char* value, const char* fallback) {
    return value && *value ? value : fallback;
}

const KestrixCodegenConfig& cfg() {
    return g_setup_host.config ? *g_setup_host.config : kCodegenConfig;
}




// Sets `path`'s last component aside: true with the parent in `out`.
bool parent_of(const char* path, char* out, size_t size) {
    return path_folder(out, size, path) == 1;
}

const char* base_name(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

bool store_root(const char* folder) {
    return base_copy_text_whole(g_setup_host.root, sizeof g_setup_host.root, folder);
}

void trim_line_end(char* text) {
    size_t n = std::strlen(text);
    while (n > 0 && (text[n - 1] == ' ' || text[n - 1] == '\t' || text[n - 1] == '\r' || text[n - 1] == '\n'))
        text[--n] = '\0';
}

// The executable name the build wrote for the target, else entry 11.
bool exe_name_in(const char* build_dir, char* out, size_t size) {
    char marker_name[512], marker[1400];
    std::snprintf(marker_name, sizeof marker_name, "kestrix_exe_name-%s.txt", or_default(cfg().cmake_target, ""));
    if (join_path(marker, sizeof marker, build_dir, marker_name) && is_regular(marker)) {
        char line[256];
        if (read_first_line(marker, line, sizeof line) && line[0]) return base_copy_text_whole(out, size, line);
    }
    return base_copy_text_whole(out, size, or_default(cfg().exe_name, ""));
}

bool line_mentions(const char* path, const char* needle) {
    FILE* f = std::fopen(path, "rb");
    if (!f) return false;
    char line[4096];
    bool found = false;
    while (!found && std::fgets(line, sizeof line, f)) found = std::strstr(line, needle) != nullptr;
    std::fclose(f);
    return found;
}

}  // namespace

void setup_host_reset(const KestrixCodegenConfig* config) {
    g_setup_host = SetupHostState{};
    g_setup_host.config = config ? config : &kCodegenConfig;
}

bool setup_env_on(const char* name) {
    return name && base_env_on(name);
}

int join_path(char* out, size_t size, const char* left, const char* right) {
    const size_t l = std::strlen(left);
    const bool sep = l > 0 && left[l - 1] != '/' && left[l - 1] != '\\';
    const int n = std::snprintf(out, size, "%s%s%s", left, sep ? "/" : "", right);
    return n >= 0 && size_t(n) < size ? 1 : 0;
}

int path_folder(char* out, size_t size, const char* path) {
    const char* last = nullptr;
    for (const char* p = path; *p; ++p)
        if (*p == '/' || *p == '\\') last = p;
    if (!last) return base_copy_text_whole(out, size, ".") ? 1 : 0;
    size_t n = size_t(last - path);
    while (n > 0 && (path[n - 1] == '/' || path[n - 1] == '\\')) --n;
    // The folder of "/x" is the root itself.
    if (n == 0) n = 1;
    if (n >= size) return 0;
    std::memcpy(out, path, n);
    out[n] = '\0';
    return 1;
}

int read_first_line(const char* path, char* out, size_t size) {
    if (size == 0) return 0;
    out[0] = '\0';
    FILE* f = std::fopen(path, "rb");
    if (!f) return 0;
    const bool got = std::fgets(out, int(size), f) != nullptr;
    std::fclose(f);
    if (!got) out[0] = '\0';
    trim_line_end(out);
    return 1;
}

int resolve_cli_path(const char* root, char* out, size_t size) {
    char path[1400];
    if (join_path(path, sizeof path, root, or_default(cfg().cli_path, kDefaultCli)) && is_regular(path))
        return base_copy_text_whole(out, size, path) ? 1 : 0;
    if (join_path(path, sizeof path, root, kDefaultCli) && is_regular(path)) return base_copy_text_whole(out, size, path) ? 1 : 0;
    return 0;
}

int looks_like_project_root(const char* folder) {
    char marker[1400], cli[1400];
    if (!join_path(marker, sizeof marker, folder, or_default(cfg().root_marker, "game.toml")) || !is_regular(marker))
        return 0;
    return resolve_cli_path(folder, cli, sizeof cli);
}

int walk_up_for_project_root(const char* folder) {
    char current[1024];
    if (!base_copy_text_whole(current, sizeof current, folder)) return 0;
    for (int step = 0; step <= kWalkUpParents; ++step) {
        if (looks_like_project_root(current)) return store_root(current) ? 1 : 0;
        char parent[1024];
        if (!parent_of(current, parent, sizeof parent) || std::strcmp(parent, current) == 0) break;
        std::memcpy(current, parent, sizeof current);
    }
    return 0;
}

int try_norvane_src_current(const char* folder) {
    char current[1024];
    if (!base_copy_text_whole(current, sizeof current, folder)) return 0;
    for (int step = 0; step < kReleasesLayoutSteps; ++step) {
        char parent[1024], candidate[1100];
        if (!parent_of(current, parent, sizeof parent) || std::strcmp(parent, current) == 0) break;
        if (std::strcmp(base_name(current), "releases") == 0 &&
            join_path(candidate, sizeof candidate, parent, "src/current") && looks_like_project_root(candidate))
            return store_root(candidate) ? 1 : 0;
        char grand[1024];
        if (std::strcmp(base_name(parent), "releases") == 0 && parent_of(parent, grand, sizeof grand) &&
            join_path(candidate, sizeof candidate, grand, "src/current") && looks_like_project_root(candidate))
            return store_root(candidate) ? 1 : 0;
        std::memcpy(current, parent, sizeof current);
    }
    return 0;
}

int host_self_exe_path(char* out, size_t size) {
    const char* appimage = base_env("APPIMAGE");
    if (is_regular(appimage)) return base_copy_text_whole(out, size, appimage) ? 1 : 0;
    const std::string real = host_real_executable_path().string();
    return !real.empty() && base_copy_text_whole(out, size, real.c_str()) ? 1 : 0;
}

int resolve_host_exe_dir(char* out, size_t size) {
    char self[PATH_MAX];
    return host_self_exe_path(self, sizeof self) ? path_folder(out, size, self) : 0;
}

int discover_project_root() {
    const char* env = base_env(or_default(cfg().root_env, "KESTRIX_PROJECT_ROOT"));
    if (env && *env && looks_like_project_root(env) && store_root(env)) return 1;
    char here[PATH_MAX];
    if (::getcwd(here, sizeof here) && (walk_up_for_project_root(here) || try_norvane_src_current(here))) return 1;
    char exe_dir[PATH_MAX];
    if (resolve_host_exe_dir(exe_dir, sizeof exe_dir) &&
        (walk_up_for_project_root(exe_dir) || try_norvane_src_current(exe_dir)))
        return 1;
    g_setup_host.root[0] = '\0';
    return 0;
}

int setup_root_known() {
    return g_setup_host.root[0] || discover_project_root();
}

int bios_backends_missing() {
    if (!setup_root_known()) return 1;
    const char* stems = kSetupBiosStems;
    while (*stems) {
        const char* bar = std::strchr(stems, '|');
        const size_t n = bar ? size_t(bar - stems) : std::strlen(stems);
        if (n >= 1 && n <= 511) {
            char stem[512], rel[700], full[1400], dispatch[1400], tag[600];
            std::memcpy(stem, stems, n);
            stem[n] = '\0';
            std::snprintf(rel, sizeof rel, "kestrix/generated/%s_full.c", stem);
            const bool full_ok = join_path(full, sizeof full, g_setup_host.root, rel) && is_regular(full);
            std::snprintf(rel, sizeof rel, "kestrix/generated/%s_dispatch.c", stem);
            std::snprintf(tag, sizeof tag, "%s_psx_bios_backend", stem);
            if (full_ok && join_path(dispatch, sizeof dispatch, g_setup_host.root, rel) && line_mentions(dispatch, tag))
                return 0;
        }
        if (!bar) break;
        stems = bar + 1;
    }
    return 1;
}

int kestrix_codegen_host_sources_missing(const KestrixCodegenConfig* config) {
    if (!config || !config->cmake_target || !*config->cmake_target || !config->exe_name || !*config->exe_name) return 0;
    g_setup_host.config = config;
    if (!setup_root_known()) return 0;
    char dispatch[1400];
    if (!join_path(dispatch, sizeof dispatch, g_setup_host.root,
                   or_default(config->dispatch_source, "generated/SCUS00000_dispatch.c")) ||
        !is_regular(dispatch))
        return 1;
    return bios_backends_missing();
}

int resolve_build_paths() {
    if (!setup_root_known()) return 0;
    const KestrixCodegenConfig& c = cfg();
    SetupHostState& s = g_setup_host;
    const char* env = base_env(or_default(c.build_dir_env, "KESTRIX_BUILD_DIR"));
    if (env && *env) {
        if (!base_copy_text_whole(s.build_dir, sizeof s.build_dir, env)) return 0;
    } else {
        const char* candidates[] = {or_default(c.build_dir_name, "build"), "build-release", "build", "build-ci"};
        bool found = false;
        for (const char* name : candidates) {
            char path[1100];
            if (join_path(path, sizeof path, s.root, name) && is_dir(path)) {
                std::memcpy(s.build_dir, path, sizeof path);
                found = true;
                break;
            }
        }
        if (!found &&
            !join_path(s.build_dir, sizeof s.build_dir, s.root, or_default(c.build_dir_name, "build-release")))
            return 0;
    }
    char name[256];
    if (!exe_name_in(s.build_dir, name, sizeof name)) return 0;
    return join_path(s.product, sizeof s.product, s.build_dir, name);
}

int diagnostic_product_path(char* out, size_t size) {
    if (!setup_root_known()) return 0;
    char dir[1100], name[256];
    return join_path(dir, sizeof dir, g_setup_host.root, "build-diagnostic") && exe_name_in(dir, name, sizeof name) &&
                   join_path(out, size, dir, name)
               ? 1
               : 0;
}

int diagnostic_requested(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (argv[i] && std::strcmp(argv[i], "--diagnostic") == 0) return 1;
    if (setup_env_on("KESTRIX_DIAGNOSTIC")) return 1;
    char marker[1400];
    return setup_root_known() && join_path(marker, sizeof marker, g_setup_host.root, "diagnostic-mode.txt") &&
                   is_regular(marker)
               ? 1
               : 0;
}

int host_paths_same_file(const char* a, const char* b) {
    char ra[PATH_MAX], rb[PATH_MAX];
    if (!a || !b || !::realpath(a, ra) || !::realpath(b, rb)) return 0;
    return std::strcmp(ra, rb) == 0 ? 1 : 0;
}

int absolutize_existing_file(char* out, size_t size, const char* path) {
    if (!path || !*path) return 0;
    char candidates[3][1400];
    int count = 0;
    if (base_copy_text_whole(candidates[count], sizeof candidates[0], path)) ++count;
    if (path[0] != '/') {
        if (g_setup_host.root[0] && join_path(candidates[count], sizeof candidates[0], g_setup_host.root, path)) ++count;
        char product_dir[1100];
        if (g_setup_host.product[0] && path_folder(product_dir, sizeof product_dir, g_setup_host.product) &&
            join_path(candidates[count], sizeof candidates[0], product_dir, path))
            ++count;
    }
    for (int i = 0; i < count; ++i) {
        if (!is_regular(candidates[i])) continue;
        char real[PATH_MAX];
        if (::realpath(candidates[i], real)) return base_copy_text_whole(out, size, real) ? 1 : 0;
        return base_copy_text_whole(out, size, candidates[i]) ? 1 : 0;
    }
    return 0;
}

int path_is_under_dir(const char* path) {
    char rp[PATH_MAX], rb[PATH_MAX];
    if (!path || !g_setup_host.build_dir[0] || !::realpath(path, rp) || !::realpath(g_setup_host.build_dir, rb))
        return 0;
    size_t n = std::strlen(rb);
    while (n > 1 && rb[n - 1] == '/') rb[--n] = '\0';
    if (std::strncmp(rp, rb, n) != 0) return 0;
    return rp[n] == '\0' || rp[n] == '/' || rb[n - 1] == '/' ? 1 : 0;
}
