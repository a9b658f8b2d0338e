// Least title-configuration step: game.toml is found and loaded, and what the
// later start-up steps read of it is kept; nothing is handed to the other
// subsystems yet, and there are no game options.
#include "app/title_config_startup.h"

#include <cstdio>
#include <exception>
#include <string>
#include <system_error>

#include "app/runtime_paths.h"
#include "app/start_refusal.h"
#include "app/startup.h"
#include "config/game_config.h"
#include "core/crash_trace.h"
#include "net/start_refusal.h"

namespace fs = std::filesystem;

std::optional<fs::path> find_title_configuration(const LaunchRequest& req, const char* argv0, int*) {
    if (req.game_path) {
        const fs::path given(*req.game_path);
        if (given.is_absolute()) return given;
        const fs::path found = resolve_existing_runtime_path(given, argv0);
        return found.empty() ? given : found;
    }
    std::error_code ec;
    if (argv0 && *argv0) {
        const fs::path prog(argv0);
        std::string name = prog.filename().string();
        if (prog.extension() == ".exe") name = prog.stem().string();
        const fs::path own = exe_dir_from_argv(argv0) / (name + ".game.toml");
        if (fs::is_regular_file(own, ec)) return own;
    }
    const fs::path shared = resolve_existing_runtime_path("game.toml", argv0);
    if (!shared.empty()) return shared;
    return std::nullopt;
}

int load_title_configuration(StartupRun& run, const fs::path& path) {
    KestrixV4::GameConfig cfg;
    try {
        cfg = KestrixV4::load_game_config(path);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kestrix: failed to load --game %s: %s\n", path.c_str(), e.what());
        const std::string message = "This program could not read its configuration file and cannot start.\n\n" +
                                    path.string() + "\n\n" + e.what();
        psx_start_refusal_set("config_unreadable", "Configuration could not be read", message.c_str());
        psx_crash_trace_set_exit_origin("start_refused");
        return 1;
    }
    TitleStartup& t = run.title;
    t.loaded = true;
    t.name = cfg.name;
    t.id = cfg.id;
    t.exe_name = cfg.exe.filename().string();
    t.root = cfg.project_root;
    t.entry_pc = cfg.entry_pc;
    t.disc_crc = cfg.disc_crc;
    t.has_disc_crc = cfg.has_disc_crc;
    t.overlay_cache = cfg.runtime.overlay_cache;
    t.codegen_hash = KestrixV4::overlay_codegen_config_hash(cfg);
    std::printf("kestrix: loaded game config %s (%s, %s)\n", path.c_str(), cfg.name.c_str(), cfg.id.c_str());
    return -1;
}

void configure_game_options(StartupRun&) {}
