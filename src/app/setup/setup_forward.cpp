// The setup host's hand-over: forwarding every start to the built product,
// copying the project's remembered disc and settings beside it, and the
// relaunch after the launcher's wizard finished a build. Main thread only.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "app/setup/diagnostic_build.h"
#include "app/setup/setup_host.h"
#include "app/setup/setup_internal.h"
#include "base/file_util.h"
#include "launcher/launcher_c_api.h"
#include "base/env_switches.h"

namespace {

using namespace setup_detail;

constexpr size_t kDiscCfgReadLimit = 8239;
constexpr size_t kCopyBlock = 16384;


bool has_text(const char* s) {
    return s && *s;
}

bool arg_is(const char* arg, const char* text) {
    return arg && std::strcmp(arg, text) == 0;
}

void trim_trailing(std::string& text) {
    while (!text.empty() && std::strchr(" \t\r\n", text.back())) text.pop_back();
}

// `name` in the folder of `file`.
bool beside(const char* file, const char* name, char* out, size_t size) {
    char dir[1100];
    return path_folder(dir, sizeof dir, file) && join_path(out, size, dir, name);
}

bool in_root(const char* name, char* out, size_t size) {
    return g_setup_host.root[0] && join_path(out, size, g_setup_host.root, name);
}

void flush_output() {
    std::fflush(stdout);
    std::fflush(stderr);
}

void enter_project_root() {
    if (g_setup_host.root[0] && ::chdir(g_setup_host.root) != 0)
        std::fprintf(stderr, "kestrix-codegen: chdir(%s) failed: %s\n", g_setup_host.root, std::strerror(errno));
}

// The diagnostic product when diagnostic mode asks for one; else the normal
// product stays.
void choose_diagnostic_product() {
    SetupHostState& s = g_setup_host;
    char diag[1100];
    if (diagnostic_product_path(diag, sizeof diag) && is_regular(diag)) {
        std::memcpy(s.product, diag, sizeof s.product);
        std::fprintf(stderr, "kestrix-codegen: diagnostic mode requested (%s / --diagnostic / %s):\n  reports land under %s\n",
                     "diagnostic-mode.txt", "KESTRIX_DIAGNOSTIC", "build-diagnostic");
        return;
    }
    std::fprintf(stderr,
                 "kestrix-codegen: diagnostic mode requested but %s/ has no product yet; building it now (the diagnostic "
                 "product is built on first request, not at setup).\n",
                 "build-diagnostic");
    char built[1300] = {}, err[512] = {};
    if (host_build_diagnostic_on_demand(built, err) && built[0] && std::strlen(built) < sizeof s.product) {
        std::memcpy(s.product, built, std::strlen(built) + 1);
        return;
    }
    std::fprintf(stderr,
                 "kestrix-codegen: diagnostic build failed (%s); starting the normal build. Run the CLI rebuild with "
                 "--diagnostic-only --diagnostic-dir to create it by hand.\n",
                 err[0] ? err : "unknown error");
}

}  // namespace

void write_line_file(const char* path, const char* value) {
    if (!has_text(path)) return;
    if (!has_text(value)) {
        ::unlink(path);
        return;
    }
    base_write_file_atomic(path, std::string(value) + "\n");
}

void write_sidecar_near_exe(const char* exe, const char* name, const char* value) {
    char path[1400];
    if (has_text(exe) && beside(exe, name, path, sizeof path)) write_line_file(path, value);
}

const char* handover_arg(char** argv, int index, const char* self_path, char* scratch, size_t size) {
    const char* value = argv[index];
    if (index < 1 || !arg_is(argv[index - 1], "--data-dir") || !has_text(value) || !has_text(self_path)) return value;
    const bool absolute = value[0] == '/' || value[0] == '\\' ||
                          (std::isalpha(static_cast<unsigned char>(value[0])) && value[1] == ':');
    char dir[1100];
    if (absolute || !path_folder(dir, sizeof dir, self_path) || !join_path(scratch, size, dir, value)) return value;
    return scratch;
}

int handover_adds_launcher(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (arg_is(argv[i], "--launcher") || arg_is(argv[i], "--no-launcher") || arg_is(argv[i], "--headless"))
            return 0;
        if (arg_is(argv[i], "--replay") && i + 1 < argc) return 0;
    }
    if (base_env_is_set("PSX_NO_LAUNCHER") || setup_env_on("PSX_HEADLESS")) return 0;
    return 1;
}

void sync_project_disc_cfg_to_product(const char* product) {
    char source[1100], target[1400];
    if (!in_root("disc.cfg", source, sizeof source) || !beside(product, "disc.cfg", target, sizeof target)) return;
    if (host_paths_same_file(source, target)) return;
    if (FILE* existing = std::fopen(target, "rb")) {
        const int first = std::fgetc(existing);
        std::fclose(existing);
        // A choice already made beside the product wins.
        if (first != EOF && first != '\n' && first != '\r') return;
    }
    FILE* in = std::fopen(source, "rb");
    if (!in) return;
    std::string text(kDiscCfgReadLimit, '\0');
    text.resize(std::fread(text.data(), 1, kDiscCfgReadLimit, in));
    std::fclose(in);
    trim_trailing(text);
    if (!text.empty()) write_line_file(target, text.c_str());
}

void sync_project_settings_to_product(const char* product) {
    char source[1100], target[1400], temp[1500];
    if (!in_root("settings.toml", source, sizeof source) || !beside(product, "settings.toml", target, sizeof target))
        return;
    if (host_paths_same_file(source, target)) return;
    const int in = ::open(source, O_RDONLY | O_CLOEXEC);
    if (in < 0) return;
    struct stat st{};
    if (::lstat(target, &st) == 0 || std::snprintf(temp, sizeof temp, "%s.setup.tmp", target) >= int(sizeof temp)) {
        ::close(in);
        return;
    }
    const int out = ::open(temp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (out < 0) {
        ::close(in);
        return;
    }
    bool ok = true;
    std::vector<char> block(kCopyBlock);
    for (;;) {
        const ssize_t n = ::read(in, block.data(), block.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = ok && n == 0;
            break;
        }
        if (!base_write_all(out, block.data(), size_t(n))) {
            ok = false;
            break;
        }
    }
    ::close(in);
    ok = ::close(out) == 0 && ok;
    // A hard link never replaces a settings file that appeared meanwhile.
    if (ok) (void)::link(temp, target);
    ::unlink(temp);
}

void persist_relaunch_sidecars(const char* exe, const char* disc) {
    SetupHostState& s = g_setup_host;
    char path[1400];
    if (has_text(disc)) {
        write_sidecar_near_exe(exe, "disc.cfg", disc);
        write_line_file("disc.cfg", disc);
        if (in_root("disc.cfg", path, sizeof path)) write_line_file(path, disc);
    } else {
        sync_project_disc_cfg_to_product(exe);
    }
    sync_project_settings_to_product(exe);

    char bios[1100] = {};
    if (!absolutize_existing_file(bios, sizeof bios, s.staged_bios)) {
        if (s.bios_choice_made && !s.staged_bios[0]) {
            // The wizard chose the bundled BIOS: no retail BIOS may linger.
            write_sidecar_near_exe(exe, "bios.cfg", "");
            write_line_file("bios.cfg", "");
            if (in_root("bios.cfg", path, sizeof path)) write_line_file(path, "");
            if (s.build_dir[0] && join_path(path, sizeof path, s.build_dir, "bios.cfg")) write_line_file(path, "");
            return;
        }
        char line[1100];
        bios[0] = '\0';
        if (!(read_first_line("bios.cfg", line, sizeof line) && line[0] &&
              absolutize_existing_file(bios, sizeof bios, line)) &&
            !(in_root("bios.cfg", path, sizeof path) && read_first_line(path, line, sizeof line) && line[0] &&
              absolutize_existing_file(bios, sizeof bios, line)))
            return;
    }
    std::memcpy(s.staged_bios, bios, sizeof s.staged_bios);
    write_sidecar_near_exe(exe, "bios.cfg", bios);
    write_line_file("bios.cfg", bios);
    if (in_root("bios.cfg", path, sizeof path)) write_line_file(path, bios);
}

void kestrix_codegen_host_forward_if_built(const KestrixCodegenConfig* config, int argc, char** argv) {
    kestrix_codegen_host_run_switches(config, argc, argv);
    if (!config || !has_text(config->cmake_target) || !has_text(config->exe_name)) return;
    for (int i = 1; i < argc; ++i)
        if (arg_is(argv[i], "--help") || arg_is(argv[i], "-h")) return;
    if (setup_env_on("KESTRIX_NO_FORWARD") ||
        setup_env_on(has_text(config->force_setup_env) ? config->force_setup_env : "KESTRIX_FORCE_SETUP"))
        return;

    SetupHostState& s = g_setup_host;
    s.config = config;
    std::snprintf(s.display_name, sizeof s.display_name, "%s", has_text(config->display_name) ? config->display_name : "Game");
    std::snprintf(s.target, sizeof s.target, "%s", config->cmake_target);
    std::snprintf(s.exe_name, sizeof s.exe_name, "%s", config->exe_name);

    if (kestrix_codegen_host_sources_missing(config) || !s.root[0] || !resolve_build_paths()) return;
    if (diagnostic_requested(argc, argv)) choose_diagnostic_product();

    char self[PATH_MAX];
    if (!is_regular(s.product) || !host_self_exe_path(self, sizeof self) || host_paths_same_file(s.product, self))
        return;

    std::fprintf(stderr, "kestrix-codegen: setup host forwarding to product build:\n  %s\n", s.product);
    sync_project_disc_cfg_to_product(s.product);
    sync_project_settings_to_product(s.product);

    std::vector<std::string> rewritten;
    rewritten.reserve(size_t(argc));
    std::vector<char*> args;
    args.reserve(size_t(argc) + 2);
    args.push_back(s.product);
    for (int i = 1; i < argc; ++i) {
        if (arg_is(argv[i], "--diagnostic")) continue;
        char scratch[PATH_MAX];
        rewritten.emplace_back(handover_arg(argv, i, self, scratch, sizeof scratch));
        args.push_back(rewritten.back().data());
    }
    static char launcher_flag[] = "--launcher";
    if (handover_adds_launcher(argc, argv)) args.push_back(launcher_flag);
    args.push_back(nullptr);

    enter_project_root();
    flush_output();
    ::execv(s.product, args.data());
    std::fprintf(stderr, "kestrix-codegen: execv product exe failed: %s\n", std::strerror(errno));
}

void kestrix_codegen_host_relaunch_or_exit(const char* disc) {
    SetupHostState& s = g_setup_host;
    char path[1100];
    if (!didezo_launcher_relaunch_exe(path, sizeof path) || !path[0]) {
        std::fprintf(stderr, "kestrix-codegen: relaunch requested but no path\n");
        flush_output();
        std::exit(1);
    }
    persist_relaunch_sidecars(s.product[0] ? s.product : path, disc);
    enter_project_root();
    std::fprintf(stderr, "kestrix-codegen: relaunching %s\n", path);
    flush_output();
    char launcher_flag[] = "--launcher";
    char* args[] = {path, launcher_flag, nullptr};
    ::execv(path, args);
    std::fprintf(stderr, "kestrix-codegen: execv failed: %s\n", std::strerror(errno));
    flush_output();
    std::exit(1);
}
