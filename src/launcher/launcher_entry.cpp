// The launcher's front door: the window run with its hand-back to start-up,
// the netplay hand-off of a match negotiated elsewhere, the command-line
// switches, the boot-timing trace and the game version text. Main thread only.
#include "launcher/launcher_entry.h"

#include <SDL3/SDL.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "base/file_util.h"
#include "base/host_clock.h"
#include "launcher/launcher_backend.h"
#include "launcher/launcher_bindings.h"
#include "launcher/launcher_c_api.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_platform.h"
#include "launcher/launcher_profile_settings.h"
#include "launcher/launcher_start_from.h"
#include "base/env_switches.h"
#include "base/text_copy.h"

namespace {

constexpr size_t kRelaunchPathSize = 512;
constexpr size_t kGameVersionSize = 128;
constexpr size_t kLaunchEnvPathMax = 1023;
constexpr long kLaunchRecordMaxBytes = 4194304;
constexpr size_t kStatusPathMax = 1099;
constexpr size_t kWindowIniFolderMax = 1005;
constexpr int kWindowMin = 200, kWindowMax = 16384;
constexpr int kDefaultWidth = 1100, kDefaultHeight = 880;

char g_last_relaunch_exe[kRelaunchPathSize];
char game_version[kGameVersionSize];

enum class Timing { Unknown, Off, On };
Timing s_timing = Timing::Unknown;
const DidezoLauncherCGameInfo* s_running_info = nullptr;
uint64_t s_timing_start_ns = 0, s_timing_last_ns = 0;

// The status line's reason: quote and backslash escaped, every control byte
// and space written as a space.
std::string json_reason(const std::string& why) {
    std::string out;
    for (const unsigned char c : why) {
        if (c == '\\' || c == '"') {
            out += '\\';
            out += char(c);
        } else if (c <= 32) {
            out += ' ';
        } else {
            out += char(c);
        }
    }
    return out;
}

void write_status(const std::string& record, bool ok, const std::string& why) {
    if (record.empty()) return;
    const std::string path = record + ".status";
    if (path.size() > kStatusPathMax) return;
    const std::string line =
        ok ? std::string("{\"ok\":true}\n") : "{\"ok\":false,\"why\":\"" + json_reason(why) + "\"}\n";
    base_write_file_atomic(path, line);
}

int handoff_fail(const std::string& record, const std::string& why) {
    std::fprintf(stderr, "netplay handoff: %s\n", why.c_str());
    write_status(record, false, why);
    return 1;
}

// Reads the record whole; false with the reason.
bool read_launch_record(const std::string& path, std::string* text, std::string* why) {
    const std::string unreadable = "cannot read the launch record " + path;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        *why = unreadable;
        return false;
    }
    std::unique_ptr<FILE, int (*)(FILE*)> closer(f, std::fclose);
    struct stat st {};
    const long size = ::fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode) ? long(st.st_size) : -1;
    if (size <= 0 || size > kLaunchRecordMaxBytes) {
        *why = "the launch record " + path + " is empty or too large";
        return false;
    }
    text->assign(size_t(size), '\0');
    if (std::fread(text->data(), 1, size_t(size), f) != size_t(size)) {
        *why = unreadable;
        return false;
    }
    return true;
}

int netplay_handoff(const std::string& record, DidezoLauncherCSettings* settings, const DidezoLauncherCGameInfo* info,
                    const char* image_path, char* out_path, size_t out_size) {
    const DidezoLauncherCNetplayCallbacks* np = info ? info->netplay : nullptr;
    if (!np || !np->ingest_launch || !np->fill_launch)
        return handoff_fail(record,
                            "this build of the game cannot start a match it did not negotiate itself; update the game");
    std::string text, why;
    if (!read_launch_record(record, &text, &why)) return handoff_fail(record, why);
    char err[512] = {};
    if (!np->ingest_launch(np->user_data, text.c_str(), err, sizeof err)) {
        err[sizeof err - 1] = '\0';
        return handoff_fail(record, err[0] ? err : "the game refused the launch record");
    }
    DidezoLauncherCNetplayLaunch launch{};
    if (!np->fill_launch(np->user_data, &launch) || !launch.active) {
        const char* last = np->last_error ? np->last_error(np->user_data) : nullptr;
        const bool said = last && *last;
        return handoff_fail(
            record, std::string("the game could not settle the match") + (said ? ": " : "") + (said ? last : ""));
    }
    const DidezoLauncherCModProvider* mods = info->mods;
    if (mods && mods->commit_netplay && !mods->commit_netplay(mods->context, image_path ? image_path : ""))
        return handoff_fail(record, "the game's mods could not be cleared for the match");
    if (np->clear_launch_pending) np->clear_launch_pending(np->user_data);
    if (settings) settings->netplay_launch = launch;
    if (out_path && out_size) base_copy_text(out_path, out_size, image_path);
    std::fprintf(stderr, "netplay handoff: %s -> session %u, slot %d\n", record.c_str(), launch.session_id,
                 launch.slot);
    write_status(record, true, std::string());
    return 0;
}

// A value line of launcher-window.ini: base 10 in range, then only blanks.
bool window_value(const char* text, int* out) {
    errno = 0;
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (end == text || errno != 0 || v < kWindowMin || v > kWindowMax) return false;
    for (; *end; ++end)
        if (*end != ' ' && *end != '\t' && *end != '\r' && *end != '\n') return false;
    *out = int(v);
    return true;
}

bool window_size_valid(int w, int h) {
    return w >= kWindowMin && w <= kWindowMax && h >= kWindowMin && h <= kWindowMax;
}

std::string program_base_dir() {
    const char* base = SDL_GetBasePath();
    return base ? std::string(base) : std::string();
}

}  // namespace

std::string launcher_window_ini_path(const char* config_path) {
    const std::string cfg = config_path ? config_path : "";
    const size_t slash = cfg.find_last_of("/\\");
    if (slash == std::string::npos) return "launcher-window.ini";
    const std::string folder = cfg.substr(0, slash + 1);
    if (folder.size() >= kWindowIniFolderMax) return std::string();
    return folder + "launcher-window.ini";
}

bool launcher_window_ini_read(const std::string& path, int* width, int* height) {
    FILE* f = path.empty() ? nullptr : std::fopen(path.c_str(), "r");
    if (!f) return false;
    bool have_w = false, have_h = false;
    int w = 0, h = 0;
    char line[256];
    while (std::fgets(line, sizeof line, f)) {
        if (std::strncmp(line, "logical_width=", 14) == 0)
            have_w = window_value(line + 14, &w);
        else if (std::strncmp(line, "logical_height=", 15) == 0)
            have_h = window_value(line + 15, &h);
    }
    std::fclose(f);
    if (!have_w || !have_h) return false;
    *width = w;
    *height = h;
    return true;
}

void launcher_window_ini_write(const std::string& path, int width, int height) {
    if (path.empty()) return;
    char text[160];
    std::snprintf(text, sizeof text,
                  "# Launcher dimensions in logical UI units.\nlogical_width=%d\nlogical_height=%d\n", width, height);
    base_write_file_atomic(path, text);
}

void launcher_relaunch_set_for_test(const char* exe) { base_copy_text(g_last_relaunch_exe, sizeof g_last_relaunch_exe, exe); }

const DidezoLauncherCGameInfo* launcher_entry_test_game_info() { return s_running_info; }

void launcher_boot_timing_test_reset() { s_timing = Timing::Unknown; }

extern "C" {

int32_t didezo_launcher_run_window(const char* window_title, DidezoLauncherCSettings* settings,
                                   const DidezoLauncherCGameInfo* info, const char*, const char* image_path,
                                   char* out_path, size_t out_size) {
    g_last_relaunch_exe[0] = '\0';
    if (launcher_file_picker_selftest()) return 2;
    if (const char* env = base_env("DIDEZO_NETPLAY_LAUNCH"); env && *env) {
        char record[kLaunchEnvPathMax + 1];
        base_copy_text(record, sizeof record, env);
        unsetenv("DIDEZO_NETPLAY_LAUNCH");
        return netplay_handoff(record, settings, info, image_path, out_path, out_size);
    }

    launcher_boot_timing_mark("rui:run_window:enter");
    const std::string ini = launcher_window_ini_path(info ? info->config_path : nullptr);
    int width = kDefaultWidth, height = kDefaultHeight;
    if (!launcher_window_ini_read(ini, &width, &height)) {
        width = kDefaultWidth;
        height = kDefaultHeight;
    }
    LauncherPlatform platform{};
    if (!launcher_platform_open(&platform, window_title ? window_title : "Launcher", width, height)) return 2;

    launcher_platform_set_icon(&platform, info ? info->icon_path : nullptr);
    struct RunningInfo {
        explicit RunningInfo(const DidezoLauncherCGameInfo* i) { s_running_info = i; }
        ~RunningInfo() { s_running_info = nullptr; }
    } running(info);
    // The model holds several fixed tables; it is large for the stack.
    auto model = std::make_unique<LauncherModel>();
    DidezoLauncherCSettings loaded{};
    if (settings) loaded = *settings;
    if (!info || !info->embedded_host) launcher_settings_load(&loaded, info);
    launcher_model_init(model.get(), settings ? &loaded : nullptr, info, image_path);
    model->profile_settings_file = launcher_settings_supported(info) != 0;
    // Only that file is written when Play is pressed or the window closes.
    model->settings_notice = model->profile_settings_file;
    launcher_binds_load(model.get(), info ? info->config_path : nullptr, info ? info->keybinds_path : nullptr);
    const DidezoLauncherCSettings before = model->settings;
    if (launcher_model_start_from_available(model.get()))
        psx_start_from_load(model.get(), program_base_dir().c_str(), nullptr);
    launcher_boot_timing_mark("rui:model+binds_ready");

    const LauncherTheme theme = launcher_theme_by_name(info ? info->platform_id : nullptr);
    // A verdict to play has already written every gamepad player's device.
    const int loop = launcher_backend_run(&platform, model.get(), &theme);
    launcher_platform_refresh_metrics(&platform);
    const int final_w = platform.logical_width, final_h = platform.logical_height;
    if (!ini.empty() && window_size_valid(final_w, final_h)) launcher_window_ini_write(ini, final_w, final_h);
    launcher_platform_close(&platform);
    launcher_boot_timing_mark("rui:platform_closed");
    if (model->regional_switch_armed) return 4;

    launcher_model_commit(model.get(), settings);
    if (model->profile_settings_file && settings) launcher_settings_save(settings, &before, info);
    const bool played = loop == 1 || loop == 3;
    if (!played && settings) std::memset(&settings->netplay_launch, 0, sizeof settings->netplay_launch);
    if (launcher_model_start_from_available(model.get())) {
        const bool suppress = loop != 1 || (settings && settings->netplay_launch.active);
        psx_start_from_apply(model.get(), suppress ? 1 : 0);
    }
    if (!played) return 1;
    if (out_path && out_size) {
        const char* game = launcher_model_effective_game_path(model.get());
        base_copy_text(out_path, out_size, game[0] ? game : image_path);
    }
    if (loop == 1) return 0;
    if (model->relaunch_exe[0]) base_copy_text(g_last_relaunch_exe, sizeof g_last_relaunch_exe, model->relaunch_exe);
    return 3;
}

int32_t didezo_launcher_relaunch_exe(char* out, size_t size) {
    if (!out || size == 0 || !g_last_relaunch_exe[0]) return 0;
    base_copy_text(out, size, g_last_relaunch_exe);
    return 1;
}

void didezo_launcher_set_preserve_sdl(int32_t preserve) { launcher_platform_set_quit_sdl(preserve ? 0 : 1); }

int32_t didezo_launcher_parse_cli_args(int32_t* argc, char** argv) {
    if (!argc || !argv || *argc < 1) return 0;
    for (int32_t i = 0; i < *argc; ++i)
        if (!argv[i]) return 0;
    int32_t result = 0, kept = 1, i = 1;
    for (; i < *argc; ++i) {
        const char* a = argv[i];
        if (std::strcmp(a, "--") == 0) break;
        if (std::strcmp(a, "--no-launcher") == 0 || std::strcmp(a, "--skip-launcher") == 0) {
            result = 2;
        } else if (std::strcmp(a, "--launcher") == 0) {
            result = 1;
        } else {
            argv[kept++] = argv[i];
        }
    }
    for (; i < *argc; ++i) argv[kept++] = argv[i];
    argv[kept] = nullptr;
    *argc = kept;
    return result;
}

int32_t didezo_launcher_cli_should_skip(int32_t cli_mode, int32_t settings_skip) {
    return cli_mode == 2 || (settings_skip && cli_mode != 1) ? 1 : 0;
}

void didezo_launcher_set_game_version(const char* text) { base_copy_text(game_version, sizeof game_version, text); }

const char* didezo_launcher_get_game_version(void) { return game_version; }

void launcher_boot_timing_mark(const char* label) {
    if (s_timing == Timing::Unknown) {
        const bool on = base_env_on("PSX_LAUNCHER_BOOT_TIMING", base_env_on("LNG_BOOT_TIMING"));
        s_timing = on ? Timing::On : Timing::Off;
        if (s_timing == Timing::On) s_timing_start_ns = s_timing_last_ns = base_host_now_ns();
    }
    if (s_timing != Timing::On) return;
    const uint64_t now = base_host_now_ns();
    std::fprintf(stderr, "[boot-timing] +%7.1f ms  total %7.1f ms  %s\n", double(now - s_timing_last_ns) / 1e6,
                 double(now - s_timing_start_ns) / 1e6, label && *label ? label : "?");
    std::fflush(stderr);
    s_timing_last_ns = now;
}

const char* launcher_i18n_language(void) { return "en"; }

const char* launcher_i18n_text(const char* text) { return text ? text : ""; }

}  // extern "C"
