#include "app/command_line.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <filesystem>
#include <system_error>
#include <vector>

#include "app/runtime_paths.h"
#include "mods/mod_plugin_registry.h"
#include "mods/mod_runtime.h"

namespace fs = std::filesystem;

const char* const kCliUsage =
    "Usage: %s [options] [bios-path]\n"
    "\n"
    "Start:\n"
    "  --disc <path>             mount this disc image (.cue/.bin/.chd/.iso)\n"
    "  --bios <path>             use this BIOS image instead of the remembered one\n"
    "  --game <toml>             load this game config instead of the bundled one\n"
    "  --launcher                show the launcher (wins over skip_launcher)\n"
    "  --no-launcher             skip the launcher and boot straight in\n"
    "  --game-mode               fullscreen, no launcher once a disc is set up\n"
    "  --no-game-mode            never use game mode\n"
    "  --fullscreen              this run in fullscreen (not saved)\n"
    "  --windowed                this run in a window (not saved)\n"
    "  --renderer <name>         software | opengl | vulkan for this run\n"
    "  --window-title <text>     window title for this run\n"
    "\n"
    "Files:\n"
    "  --data-dir <dir>          keep settings.toml, bios.cfg, disc.cfg, memory\n"
    "                            cards, saves, key bindings and cache/ in <dir>\n"
    "                            instead of beside the program (created if missing;\n"
    "                            a relative <dir> is taken from the program folder)\n"
    "  --memcard-dir <dir>       memory cards and game options in <dir> (wins over\n"
    "                            --data-dir for cards)\n"
    "  --set SECTION.KEY=VALUE   override one settings.toml value for this run only,\n"
    "                            never saved; repeatable (e.g. --set audio.volume=50)\n"
    "\n"
    "Netplay:\n"
    "  --netplay                 enable LAN play (also PSX_NETPLAY=1)\n"
    "  --net-slot <0|1>          local player slot\n"
    "  --net-input-player <n>    host device to sample (0=P1, 1=P2)\n"
    "  --net-bind <host:port>    local UDP bind (default 0.0.0.0:7777)\n"
    "  --net-peer <host:port>    peer address\n"
    "  --net-delay <n>           input delay in ticks (default 2)\n"
    "  --net-mode <mode>         delay-sync (default) or rollback; also PSX_NET_MODE\n"
    "  --net-session-id <n>      session id, must match the peer\n"
    "  --netplay-query <request> answer a netplay query and exit\n"
    "\n"
    "Testing and tools:\n"
    "  --headless                no window or audio; driven over the debug port\n"
    "  --headless-opengl         hidden OpenGL context, no audio or controllers\n"
    "  --hidden-window           full presenter in a window that is never shown\n"
    "  --debug-port <n>          TCP debug-server port\n"
    "  PSX_DEBUG_SERVER=1        (environment) open the loopback debug server on\n"
    "                            the debug port (default 4370)\n"
    "  PSX_EXIT_AFTER_MS=<n>     (environment) end the run after <n> milliseconds\n"
    "                            with status 0\n"
    "  --replay <file>           play a recorded input replay\n"
    "  --replay-verdict <file>   write the replay verdict to <file>\n"
    "  --replay-fast             play the replay unthrottled\n"
    "  --launcher-disc-check     check the launcher's disc choice and exit\n"
    "  --audit-mod-plugins <dir>...  check the mod manifests and exit\n"
    "  -h, --help                print this help and exit\n";

namespace {

// Options whose next argument is their value: the help scan skips it.
const char* const kValueOptions[] = {
    "--disc",          "--bios",           "--game",     "--renderer", "--window-title",   "--data-dir",
    "--memcard-dir",   "--set",            "--debug-port", "--replay", "--replay-verdict", "--net-slot",
    "--net-input-player", "--net-bind",    "--net-peer", "--net-delay", "--net-session-id", "--netplay-query",
    "--net-mode",
};

// Options that other stages read before this parse (the mod audit, the
// regional hand-off, the setup host's switches); the parse passes them by.
const char* const kPassedThrough[] = {
    "--audit-mod-plugins", "--regional-probe", "--regional-select-only", "--regional-exec-probe",
    "--regional-ui-route-probe", "--setup-selfcheck", "--collect-diagnostics", "--prepare", "--diagnostic",
};

bool passed_through(const char* a) {
    for (const char* o : kPassedThrough)
        if (std::strcmp(a, o) == 0) return true;
    return false;
}

// A command line that cannot be honoured is said once per fault; start-up
// then ends with status 2 before anything runs.
void usage_error(StartupSwitches& sw, const char* format, const char* text) {
    std::fprintf(stderr, format, text);
    sw.usage_error = true;
}

bool is_value_option(const char* a) {
    for (const char* o : kValueOptions)
        if (std::strcmp(a, o) == 0) return true;
    return false;
}

bool begins_with_dashes(const char* a) { return a[0] == '-' && a[1] == '-'; }

bool path_exists(const std::string& p) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(p, ec));
}

bool ends_with_disc_extension(const char* a) {
    const std::size_t n = std::strlen(a);
    for (const char* ext : {".cue", ".chd", ".iso"})
        if (n >= 4 && strcasecmp(a + n - 4, ext) == 0) return true;
    return false;
}

}  // namespace

bool cli_help_requested(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) return true;
        if (is_value_option(argv[i])) ++i;
    }
    return false;
}

void cli_print_usage(FILE* out, const char* argv0) {
    std::string text = kCliUsage;
    const std::string name = exe_file_from_argv(argv0).filename().string();
    text.replace(text.find("%s"), 2, name);
    std::fputs(text.c_str(), out);
}

std::string take_path_argument(int argc, char** argv, int* index) {
    const int first = *index + 1;
    std::string candidate = argv[first];
    std::string best;
    int best_end = -1;
    if (path_exists(candidate)) {
        best = candidate;
        best_end = first;
    }
    for (int i = first + 1; i < argc && !begins_with_dashes(argv[i]); ++i) {
        candidate += ' ';
        candidate += argv[i];
        if (path_exists(candidate)) {
            best = candidate;
            best_end = i;
        }
    }
    if (best_end < 0) {
        best = argv[first];
        best_end = first;
    }
    *index = best_end;
    return best;
}

int cli_parse_int(const char* text) {
    const long long v = std::strtoll(text, nullptr, 10);
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return int(v);
}

uint32_t cli_parse_u32(const char* text) {
    // strtoul semantics: a minus sign negates in unsigned arithmetic.
    const unsigned long long v = std::strtoull(text, nullptr, 10);
    return uint32_t(v);
}

void parse_command_line(int argc, char** argv, LaunchRequest& req, StartupSwitches& sw) {
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        const bool has_value = i + 1 < argc;
        auto is = [&](const char* o) { return std::strcmp(a, o) == 0; };
        auto value = [&]() { return argv[++i]; };

        if (is_value_option(a) && !has_value) {
            usage_error(sw, "kestrix: option '%s' needs a value\n", a);
        } else if (is("--disc") && has_value) {
            req.disc_path = take_path_argument(argc, argv, &i);
            req.disc_named = true;
        } else if (is("--bios") && has_value) {
            req.bios_path = take_path_argument(argc, argv, &i);
            req.bios_given = req.bios_selection_seen = true;
        } else if (is("--game") && has_value) {
            req.game_path = take_path_argument(argc, argv, &i);
        } else if (is("--memcard-dir") && has_value) {
            req.memcard_dir = take_path_argument(argc, argv, &i);
        } else if (is("--data-dir") && has_value) {
            req.data_dir = take_path_argument(argc, argv, &i);
        } else if (is("--launcher")) {
            req.launcher_forced = true;
            ::setenv("DIDEZO_LAUNCHER_PREGAME", "1", 1);
        } else if (is("--no-launcher")) {
            req.launcher_choice_made = true;
        } else if (is("--game-mode")) {
            req.game_mode = 1;
        } else if (is("--no-game-mode")) {
            req.game_mode = 0;
        } else if (is("--fullscreen")) {
            req.fullscreen = 1;
        } else if (is("--windowed")) {
            req.fullscreen = 0;
        } else if (is("--renderer") && has_value) {
            const char* name = value();
            if (std::strcmp(name, "software") == 0) req.renderer = 0;
            else if (std::strcmp(name, "opengl") == 0) req.renderer = 1;
            else if (std::strcmp(name, "vulkan") == 0) req.renderer = 2;
            else usage_error(sw, "kestrix: unknown renderer '%s'; the renderers are software, opengl and vulkan\n", name);
        } else if (is("--window-title") && has_value) {
            req.window_title = value();
        } else if (is("--set") && has_value) {
            req.set_list.emplace_back(value());
        } else if (is("--netplay")) {
            req.netplay.enabled = 1;
        } else if (is("--net-slot") && has_value) {
            req.netplay.enabled = 1;
            req.netplay.local_slot = cli_parse_int(value());
        } else if (is("--net-input-player") && has_value) {
            req.netplay.enabled = 1;
            req.netplay.input_player = cli_parse_int(value());
        } else if (is("--net-bind") && has_value) {
            req.netplay.enabled = 1;
            psx_netplay_set_address(req.netplay.bind, value());
        } else if (is("--net-peer") && has_value) {
            req.netplay.enabled = 1;
            psx_netplay_set_address(req.netplay.peer, value());
        } else if (is("--net-delay") && has_value) {
            req.netplay.enabled = 1;
            req.netplay.input_delay = cli_parse_int(value());
        } else if (is("--net-mode") && has_value) {
            // The names PSX_NET_MODE takes; a title that cannot roll back
            // still refuses rollback at the match's start.
            const char* mode = value();
            req.netplay.enabled = 1;
            if (!std::strcmp(mode, "rollback") || !std::strcmp(mode, "rb")) req.netplay.rollback = 1;
            else if (!std::strcmp(mode, "delay-sync") || !std::strcmp(mode, "delay")) req.netplay.rollback = 0;
            else usage_error(sw, "kestrix: unknown netplay mode '%s'; the modes are delay-sync and rollback\n", mode);
        } else if (is("--net-session-id") && has_value) {
            req.netplay.enabled = 1;
            req.netplay.session_id = cli_parse_u32(value());
        } else if (is("--netplay-query") && has_value) {
            req.netplay_query = value();
            req.launcher_forced = true;
        } else if (is("--headless")) {
            sw.headless = true;
            req.launcher_choice_made = true;
        } else if (is("--headless-opengl")) {
            sw.headless = sw.headless_opengl = true;
            req.launcher_choice_made = true;
        } else if (is("--hidden-window")) {
            sw.hidden_window = true;
            req.launcher_choice_made = true;
        } else if (is("--debug-port") && has_value) {
            req.debug_port = cli_parse_int(value());
        } else if (is("--replay") && has_value) {
            sw.replay_path = value();
        } else if (is("--replay-verdict") && has_value) {
            sw.replay_verdict_path = value();
        } else if (is("--replay-fast")) {
            sw.replay_fast = true;
        } else if (is("--launcher-disc-check")) {
            req.disc_check = true;
        } else if (a[0] == '-') {
            if (!passed_through(a)) usage_error(sw, "kestrix: unknown option '%s'\n", a);
        } else if (req.bios_selection_seen) {
            std::fprintf(stderr, "kestrix: ignoring unexpected positional argument after BIOS selection: %s\n", a);
        } else {
            if (ends_with_disc_extension(a))
                std::fprintf(stderr,
                             "kestrix: %s looks like a disc image; a bare argument names the BIOS, "
                             "so give discs with --disc <path>\n",
                             a);
            req.bios_path = a;
            req.bios_given = req.bios_selection_seen = true;
        }
    }
}

int cli_audit_position(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--audit-mod-plugins") == 0) return i;
    return 0;
}

int report_mod_plugin_audit(const KestrixV4::ModPluginAudit& audit, const std::vector<std::string>& registered,
                            bool folders_given, FILE* out) {
    std::fprintf(out, "mod plugin audit: %zu manifest(s), %zu declared id(s), %zu registered id(s)\n",
                 audit.manifests, audit.declared.size(), registered.size());
    for (const auto& e : audit.errors) std::fprintf(out, "  manifest error: %s\n", e.c_str());
    for (const auto& id : audit.undeclared) std::fprintf(out, "  UNDECLARED (can never run): %s\n", id.c_str());
    const bool fail = !folders_given || !audit.errors.empty() || !audit.undeclared.empty();
    std::fprintf(out, "mod plugin audit: %s\n", fail ? "FAIL" : "PASS");
    std::fflush(out);
    return fail ? 1 : 0;
}

int run_mod_plugin_audit(int argc, char** argv, int position, FILE* out) {
    std::vector<fs::path> folders;
    for (int i = position + 1; i < argc && !begins_with_dashes(argv[i]); ++i) folders.emplace_back(argv[i]);
    return report_mod_plugin_audit(KestrixV4::mod_audit_registered_plugins(folders),
                                   KestrixV4::mod_registered_plugin_ids(), !folders.empty(), out);
}
