// Switches that make the setup host do one job without a window and end the
// process: the JSON self-check, the hand-over to the tool's diagnostics
// command and the headless prepare from a disc given on the command line.
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/setup/setup_host.h"
#include "app/setup/setup_internal.h"
#include "app/launcher_adapters.h"

namespace {

using namespace setup_detail;

constexpr int kArgvDiscMax = 9;
constexpr size_t kProgressTextMax = 299;
constexpr uint32_t kExpectedBiosCrc = 0xD786F0B9u;

float g_shown = 0.0f;

const char* or_default(const char* value, const char* fallback) {
    return value && *value ? value : fallback;
}

bool has_switch(int argc, char** argv, const char* name) {
    for (int i = 1; i < argc; ++i)
        if (argv[i] && std::strcmp(argv[i], name) == 0) return true;
    return false;
}

bool config_ok(const KestrixCodegenConfig* c) {
    return c && c->cmake_target && *c->cmake_target && c->exe_name && *c->exe_name;
}

// The last line that reads `overlay_cache = true...` decides.
bool overlay_cache_configured(const char* path) {
    FILE* f = std::fopen(path, "rb");
    if (!f) return false;
    bool on = false;
    char line[1600];
    while (std::fgets(line, sizeof line, f)) {
        const char* p = line;
        while (*p == ' ' || *p == '\t') ++p;
        if (std::strncmp(p, "overlay_cache", 13) != 0) continue;
        p += 13;
        if (*p != ' ' && *p != '\t' && *p != '=') continue;
        while (*p == ' ' || *p == '\t') ++p;
        if (*p != '=') continue;
        ++p;
        while (*p == ' ' || *p == '\t') ++p;
        on = std::strncmp(p, "true", 4) == 0;
    }
    std::fclose(f);
    return on;
}

[[noreturn]] void run_selfcheck(const KestrixCodegenConfig* config, int argc, char** argv) {
    if (!config_ok(config)) {
        std::printf("{\"error\": \"no codegen host config linked\"}\n");
        std::fflush(stdout);
        std::exit(1);
    }
    const bool missing = kestrix_codegen_host_sources_missing(config) != 0;
    SetupHostState& s = g_setup_host;
    if (!s.root[0]) {
        std::printf("{\"error\": \"project root not found\"}\n");
        std::fflush(stdout);
        std::exit(1);
    }
    const char* dispatch = or_default(config->dispatch_source, "generated/SCUS00000_dispatch.c");
    char path[1400];
    const bool dispatch_present = join_path(path, sizeof path, s.root, dispatch) && is_regular(path);
    const bool overlay = join_path(path, sizeof path, s.root, or_default(config->title_config, "game.toml")) &&
                         overlay_cache_configured(path);
    s.toolchain_bin[0] = '\0';
    s.repair_note[0] = '\0';
    const bool toolchain = host_toolchain_is_ready() && host_system_compiler_ready();
    char crc[16];
    std::snprintf(crc, sizeof crc, "0x%08X", kExpectedBiosCrc);

    auto str = [](const char* name, const char* value) {
        std::printf(",\n  \"%s\": ", name);
        host_json_str(value);
    };
    auto flag = [](const char* name, bool value) { std::printf(",\n  \"%s\": %s", name, value ? "true" : "false"); };
    std::printf("{\n  \"display_name\": ");
    host_json_str(or_default(config->display_name, "Game"));
    str("project_root", s.root);
    str("expected_bios_stem", "SCPH5552");
    str("expected_bios_id", "SCPH-5552");
    str("expected_bios_crc32", crc);
    str("game_dispatch", dispatch);
    flag("game_dispatch_present", dispatch_present);
    flag("bios_backends_present", !bios_backends_missing());
    flag("sources_missing", missing);
    str("diagnostic_dir", "build-diagnostic");
    flag("diagnostic_build_present", diagnostic_build_present() != 0);
    str("diagnostic_marker", "diagnostic-mode.txt");
    flag("diagnostic_mode_requested", diagnostic_requested(argc, argv) != 0);
    flag("overlay_cache_configured", overlay);
    flag("toolchain_ready", toolchain);
    str("toolchain_note", s.repair_note);
    std::printf("\n}\n");
    std::fflush(stdout);
    std::exit(missing ? 2 : 0);
}

[[noreturn]] void exit_with(const char* message) {
    std::fputs(message, stderr);
    std::fflush(stderr);
    std::exit(1);
}

[[noreturn]] void run_collect_diagnostics(const KestrixCodegenConfig* config) {
    if (!config_ok(config)) exit_with("kestrix-codegen: no codegen host config linked\n");
    g_setup_host.config = config;
    if (!setup_root_known()) exit_with("kestrix-codegen: project root not found\n");
    SetupHostState& s = g_setup_host;
    if (!find_python(s.python, sizeof s.python))
        exit_with(
            "kestrix-codegen: no usable Python; install Python 3 or the portable toolchain, then rerun "
            "--collect-diagnostics\n");
    char tool[1100];
    if (!join_path(tool, sizeof tool, s.root, or_default(config->cli_path, "kestrix/kestrix_cli.py")))
        exit_with("kestrix-codegen: CLI path too long\n");
    const char* argv[] = {s.python, tool, "diagnostics", "--project-root", s.root, nullptr};
    std::fflush(stdout);
    std::fflush(stderr);
    std::exit(host_spawn_wait(argv) == 0 ? 0 : 1);
}

void prepare_progress_cb(void* user, const char* message, float fraction) {
    host_prepare_progress(static_cast<const HostProgressMap*>(user), message, fraction);
}

[[noreturn]] void fail_step(const char* err, const char* fallback) {
    const int status = std::max(g_setup_host.last_exit_status, 1);
    host_prepare_fail(status, err && *err ? err : fallback);
}

[[noreturn]] void run_prepare(const KestrixCodegenConfig* config, int argc, char** argv) {
    const char* args[kArgvDiscMax] = {};
    const int count = host_argv_values(argc, argv, args);
    if (count == 0 || !args[0][0]) host_prepare_fail(2, "--prepare needs --disc <your disc image>");
    if (count > kSetupHostMaxDiscs) {
        char msg[64];
        std::snprintf(msg, sizeof msg, "at most %d discs (--disc once per disc)", kSetupHostMaxDiscs);
        host_prepare_fail(2, msg);
    }
    static char discs[kSetupHostMaxDiscs][1100];
    for (int i = 0; i < count; ++i) {
        if (!absolutize_existing_file(discs[i], sizeof discs[i], args[i])) {
            char msg[1200];
            std::snprintf(msg, sizeof msg, "disc image not found: %s", args[i]);
            host_prepare_fail(2, msg);
        }
    }

    DidezoLauncherCGameInfo info{};
    kestrix_codegen_host_apply(&info, config);
    SetupHostState& s = g_setup_host;
    if (!s.codegen_available || !info.generate)
        host_prepare_fail(2, "the game's project folder (game.toml and kestrix_cli.py) was not found next to this program");
    if (!info.rebuild) host_prepare_fail(2, "the build folder could not be formed");

    if (!kestrix_codegen_host_sources_missing(config) && is_regular(s.product)) {
        host_prepare_progress(nullptr, "Already set up", 1.0f);
        std::exit(0);
    }
    char self[PATH_MAX];
    if (host_self_exe_path(self, sizeof self) && path_is_under_dir(self))
        host_prepare_fail(2, "run --prepare from the setup program, not from the build folder");

    if (const char* bios_arg = host_argv_value(argc, argv)) {
        char bios[1100];
        char msg[1400];
        if (!absolutize_existing_file(bios, sizeof bios, bios_arg)) {
            std::snprintf(msg, sizeof msg, "BIOS file not found: %s", bios_arg);
            host_prepare_fail(2, msg);
        }
        if (!retail_bios_file_ok_c(bios)) {
            std::snprintf(msg, sizeof msg, "%s is not the BIOS this game needs (%s, 512 KB)", bios, "SCPH5552.BIN");
            host_prepare_fail(2, msg);
        }
        host_persist_setup(nullptr, nullptr, bios);
    } else if (host_title_requires_retail_bios()) {
        char found[1100];
        if (!resolve_bios_arg(found, sizeof found)) {
            char shared[1100];
            const bool have_shared = psx_shared_bios_dir(shared, sizeof shared) != 0;
            if (have_shared) mkdir_p(shared);
            char msg[1600];
            std::snprintf(msg, sizeof msg,
                          "no PlayStation BIOS found. Put your %s dump (any file name) in %s, or pass --bios <file>",
                          "SCPH5552.BIN", have_shared ? shared : "(no per-user folder known)");
            host_prepare_fail(2, msg);
        }
    }
    if (count >= 2) {
        const char* list[kSetupHostMaxDiscs];
        for (int i = 0; i < count; ++i) list[i] = discs[i];
        host_persist_setup_discs(nullptr, list, count, nullptr);
    }

    char out[1400], err[1024];
    static const HostProgressMap generate_map{0.0f, 0.45f}, rebuild_map{0.45f, 0.55f};
    if (!host_prepare_generate(discs[0], out, sizeof out, err, sizeof err, prepare_progress_cb,
                               const_cast<HostProgressMap*>(&generate_map)))
        fail_step(err, "generate failed");
    if (!host_rebuild_game(discs[0], out, sizeof out, err, sizeof err, prepare_progress_cb,
                           const_cast<HostProgressMap*>(&rebuild_map)))
        fail_step(err, "rebuild failed");
    persist_relaunch_sidecars(s.product, count == 1 ? discs[0] : nullptr);
    std::printf("kestrix-codegen: prepare built %s\n", s.product);
    host_prepare_progress(nullptr, "Ready to play", 1.0f);
    std::exit(0);
}

}  // namespace

int host_argv_values(int argc, char** argv, const char** out) {
    int n = 0;
    for (int i = 1; i + 1 < argc && n < kArgvDiscMax; ++i) {
        if (argv[i] && std::strcmp(argv[i], "--disc") == 0) out[n++] = argv[++i];
    }
    return n;
}

const char* host_argv_value(int argc, char** argv) {
    for (int i = 1; i + 1 < argc; ++i)
        if (argv[i] && std::strcmp(argv[i], "--bios") == 0) return argv[i + 1];
    return nullptr;
}

void host_prepare_progress(const HostProgressMap* map, const char* message, float fraction) {
    float v = std::clamp(fraction, 0.0f, 1.0f);
    if (map) v = map->base + v * map->span;
    g_shown = std::max(g_shown, v);
    char text[kProgressTextMax + 1];
    std::snprintf(text, sizeof text, "%s", message ? message : "");
    for (char* p = text; *p; ++p)
        if (*p == '\r' || *p == '\n') *p = ' ';
    std::printf("progress %.2f %s\n", double(g_shown), text);
    std::fflush(stdout);
}

void host_prepare_fail(int status, const char* message) {
    std::fprintf(stderr, "kestrix-codegen: prepare failed: %s\n", message);
    std::fflush(stderr);
    std::fflush(stdout);
    std::exit(status);
}

void host_json_str(const char* text) {
    std::putchar('"');
    for (const char* p = text ? text : ""; *p; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c == '"' || c == '\\') {
            std::putchar('\\');
            std::putchar(c);
        } else if (c < 0x20) {
            // Control characters are escaped too, so any path gives valid JSON.
            std::printf("\\u%04X", c);
        } else {
            std::putchar(c);
        }
    }
    std::putchar('"');
}

int diagnostic_build_present() {
    char path[1400];
    return diagnostic_product_path(path, sizeof path) && is_regular(path) ? 1 : 0;
}

void kestrix_codegen_host_run_switches(const KestrixCodegenConfig* config, int argc, char** argv) {
    if (has_switch(argc, argv, "--setup-selfcheck")) run_selfcheck(config, argc, argv);
    if (has_switch(argc, argv, "--collect-diagnostics")) run_collect_diagnostics(config);
    if (has_switch(argc, argv, "--prepare")) run_prepare(config, argc, argv);
}
