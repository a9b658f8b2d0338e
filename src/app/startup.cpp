#include "app/startup.h"

#include <openssl/evp.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>

#include "app/boot.h"
#include "app/command_line.h"
#include "app/start_notice.h"
#include "app/disc_launch_path.h"
#include "base/launch_timing.h"
#include "app/launcher_handoff.h"
#include "app/ports.h"
#include "app/regional.h"
#include "app/runtime_paths.h"
#include "app/setup_forward.h"
#include "app/startup_state.h"
#include "app/title_config_startup.h"
#include "app/user_settings_startup.h"
#include "core/crash_trace.h"
#include "host/host_frame_steps.h"
#include "host/process_services.h"
#include "host/host_pause.h"
#include "host/host_video.h"
#include "host/internal_resolution.h"
#include "exec/abi/psx_host_enh.h"
#include "launcher/launcher_c_api.h"
#include "app/launcher_adapters.h"
#include "mods/mod_runtime.h"
#include "net/lobby/lan_lobby.h"
#include "net/netplay_services.h"
#include "net/start_refusal.h"
#include "base/env_switches.h"

namespace fs = std::filesystem;

void StartupRun::join_overlay_worker() {
    if (overlay_thread.joinable()) overlay_thread.join();
}

bool startup_env_on(const char* name) {
    return base_env_on(name);
}

void startup_set_lan_identity(const char* argv0, const std::string& title_name) {
    ae_np_lan_set_start_identity(default_memcard_dir(argv0).string().c_str(), title_name.c_str());
}

bool launcher_decision_early(bool headless, bool hidden_window, bool forced, bool choice_made, bool no_launcher_env) {
    if (headless) return false;
    if (forced || choice_made) return forced && !hidden_window;
    if (hidden_window) return false;
    return !no_launcher_env;
}

bool launcher_decision_final(bool forced, bool choice_made, bool no_launcher_env, bool settings_skip) {
    if (forced) return true;
    return !(no_launcher_env || choice_made || settings_skip);
}

int host_pause_refuse_netplay() { return psx_netplay_active() != 0; }

namespace {

// The program file's digest; a build that cannot read itself falls back to
// the digest of a fixed text, so peers still compare equal texts.
std::string compute_build_identity() {
    static const char kHex[] = "0123456789abcdef";
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    bool ok = ctx && EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) == 1;
    std::ifstream in(host_real_executable_path(), std::ios::binary);
    if (ok && in) {
        std::vector<char> buf(1 << 16);
        while (ok && in) {
            in.read(buf.data(), std::streamsize(buf.size()));
            if (in.gcount() > 0) ok = EVP_DigestUpdate(ctx, buf.data(), std::size_t(in.gcount())) == 1;
        }
        ok = ok && in.eof();
    } else if (ok) {
        static const char kFallback[] = "kestrix: program file unreadable";
        ok = EVP_DigestUpdate(ctx, kFallback, sizeof kFallback - 1) == 1;
    }
    ok = ok && EVP_DigestFinal_ex(ctx, digest, &len) == 1 && len == 32;
    EVP_MD_CTX_free(ctx);
    std::string hex;
    for (unsigned i = 0; i < 32; ++i) {
        const unsigned char b = ok ? digest[i] : 0;
        hex += kHex[b >> 4];
        hex += kHex[b & 15];
    }
    return hex;
}

void start_overlay_worker(StartupRun& run) {
    OverlaySetupInputs& in = run.overlay_job.inputs;
    const TitleStartup& t = run.title;
    in.program_folder = exe_dir_from_argv(g_argc > 0 ? g_argv[0] : nullptr);
    in.project_root = t.root;
    in.game_id = t.id;
    in.capture_history = t.overlay_capture_history;
    in.history_folder = t.overlay_capture_persist_dir;
    in.config_hash = t.codegen_hash;
    in.native_blocklist = t.overlay_native_block;
    in.backend_name = t.overlay_backend;
    in.game_toml_path = run.req.game_path ? run.req.game_path->c_str() : nullptr;
    in.gcc_command_set = t.overlay_autocompile;
    in.tcc_command_set = t.overlay_autocompile_tcc;
    in.gcc_command = t.overlay_autocompile_cmd;
    in.tcc_command = t.overlay_autocompile_cmd_tcc;
    in.data_folder = g_data_dir;
    run.overlay_thread = std::thread([&job = run.overlay_job] {
        KestrixV4::HostLaunchTimingScope scope(KestrixV4::overlay_worker, nullptr, nullptr);
        overlay_toolchain_worker(&job);
        scope.ok = job.ok ? 1 : 0;
    });
}

// --launcher-disc-check: check one disc, print one line, end the run.
int run_disc_check(StartupRun& run, const char* argv0) {
    run.join_overlay_worker();
    ae_disc_verify_set_title(run.title.id, run.title.disc_crc, run.title.has_disc_crc,
                             exe_file_from_argv(argv0).string());
    std::string disc;
    if (run.req.disc_named && run.req.disc_path)
        disc = normalize_disc_path_for_launch(*run.req.disc_path);
    else if (run.req.disc_path)
        disc = *run.req.disc_path;
    DidezoLauncherCDiscVerify v{};
    const bool ran = ae_disc_verify(disc.c_str(), &v) != 0;
    v.serial[sizeof v.serial - 1] = '\0';
    const std::string config = g_active_config_path ? g_active_config_path->string() : std::string();
    std::printf("launcher-disc-check expected=%s serial=%s verdict=%d iso=%d handoff=%d crc_required=%d config=%s\n",
                run.title.id.c_str(), v.serial, v.verdict, v.iso, v.handoff, run.title.has_disc_crc ? 1 : 0,
                config.c_str());
    std::fflush(stdout);
    return ran && v.iso && v.verdict == 1 && !v.handoff ? 0 : 1;
}

void on_broken_pipe(int) {}

// A peer, lobby or pipe reader that closed must fail our write with EPIPE,
// not end the program: OpenSSL writes to its sockets without MSG_NOSIGNAL,
// and so does stdio. A handler rather than SIG_IGN, which programs we start
// would inherit.
void ignore_broken_pipes() {
    struct sigaction sa = {};
    sa.sa_handler = on_broken_pipe;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGPIPE, &sa, nullptr);
}

}  // namespace

const char* startup_build_identity() {
    static const std::string identity = compute_build_identity();
    return identity.c_str();
}

int startup_main(int argc, char** argv) {
    const char* argv0 = argc > 0 ? argv[0] : nullptr;
    ignore_broken_pipes();
    app_install_ports();

    psx_disc_warning_set("");

    if (cli_help_requested(argc, argv)) {
        cli_print_usage(stdout, argv0);
        std::fflush(stdout);
        return 0;
    }

    g_argc = argc;
    g_argv = argv;
    if (const int handed = KestrixV4::regional::startup(argc, argv); handed >= 0) return handed;

    static char stdout_buffer[1024], stderr_buffer[1024];
    std::setvbuf(stdout, stdout_buffer, _IOLBF, sizeof stdout_buffer);
    std::setvbuf(stderr, stderr_buffer, _IOLBF, sizeof stderr_buffer);
    std::fprintf(stderr, "kestrix: main() entered\n");
    std::fprintf(stderr, "kestrix: execution=%s identity=%s\n", "ENHANCED", startup_build_identity());
    std::fflush(stderr);
    launcher_boot_timing_mark("host:main_enter");
    psx_host_pause_set_refuse_probe(host_pause_refuse_netplay);

    if (const int pos = cli_audit_position(argc, argv); pos > 0) return run_mod_plugin_audit(argc, argv, pos);

    psx_game_codegen_forward_if_built(argc, argv);

    psx_crash_trace_install_handlers();
    // A message box or file dialog still shown by a helper program ends with the run.
    std::atexit([] { psx_end_dialog_helpers(); });
    psx_exit_timer_arm(psx_exit_timer_env_ms());
    bios_phase_report_install();
    launcher_boot_timing_mark("host:crash_handlers");
    // Live option changes of the built-in look plugins reach the presentation
    // through these.
    psx_host_enh_set_live_applier(static_cast<void (*)()>(host_look_apply_live));
    psx_fatal_halt_set_host_poll(host_halt_poll);
    psx_fatal_halt_set_notice(startup_fatal_notice);
    psx_host_enh_set_resolution_applier(host_resolution_apply_live);

    StartupRun run;
    run.argv0 = argv0;
    LaunchRequest& req = run.req;
    psx_netplay_config_defaults(&req.netplay);
    psx_netplay_apply_env(&req.netplay);

    StartupSwitches sw;
    parse_command_line(argc, argv, req, sw);
    if (sw.usage_error) {
        std::fprintf(stderr, "kestrix: see --help for the options\n");
        return 2;
    }
    g_headless = sw.headless;
    g_headless_opengl = sw.headless_opengl;
    g_hidden_window = sw.hidden_window;
    g_replay_path = sw.replay_path;
    g_replay_verdict_path = sw.replay_verdict_path;
    g_replay_fast = sw.replay_fast;

    if (startup_env_on("PSX_HEADLESS")) {
        g_headless = true;
        req.launcher_choice_made = true;
    }

    if (req.data_dir && !settle_data_dir(argv0, *req.data_dir)) return 1;
    psx_run_reports_set_folder(default_memcard_dir(argv0).c_str());

    register_run_overrides(run);

    const bool no_launcher_env = base_env_is_set("PSX_NO_LAUNCHER");
    g_use_launcher = launcher_decision_early(g_headless, g_hidden_window, req.launcher_forced,
                                             req.launcher_choice_made, no_launcher_env);
    if (startup_env_on("PSX_HIDDEN_WINDOW")) g_hidden_window = true;
    g_use_launcher = launcher_decision_early(g_headless, g_hidden_window, req.launcher_forced,
                                             req.launcher_choice_made, no_launcher_env);

    if (!req.disc_path) {
        std::string selected = KestrixV4::regional::selected_disc;
        if (!selected.empty()) req.disc_path = std::move(selected);
    }

    int status = -1;
    const std::optional<fs::path> config = find_title_configuration(req, argv0, &status);
    if (status >= 0) return status;
    g_active_config_path = config;
    if (config) {
        status = load_title_configuration(run, *config);
        if (status >= 0) return status;
    }
    launcher_boot_timing_mark("host:game_config_done");
    if (!run.title.name.empty()) g_display_title = run.title.name;
    startup_set_lan_identity(argv0, run.title.name);

    load_startup_user_settings(run);
    status = settle_memcard_dir(run);
    if (status >= 0) return status;
    if (g_active_config_path) configure_game_options(run);

    std::string mods_error;
    if (!KestrixV4::mod_runtime_initialize(exe_dir_from_argv(argv0) / "mods", run.title.id, run.title.entry_pc,
                                           title_exe_path(run.title), &mods_error))
        std::fprintf(stderr, "kestrix: mods unavailable: %s\n", mods_error.c_str());

    launcher_boot_timing_mark("host:pre_overlay_worker");
    if (run.title.overlay_cache) start_overlay_worker(run);

    if (req.disc_check) return run_disc_check(run, argv0);

    apply_game_mode(run);
    configure_runtime_settings_page(run);

    const bool show_launcher =
        launcher_decision_final(req.launcher_forced, req.launcher_choice_made, no_launcher_env,
                                run.settings.has_skip_launcher && run.settings.skip_launcher);
    if (show_launcher) {
        launcher_boot_timing_mark("host:before_sdl_init");
        switch (run_launcher_handoff(run)) {
            case LauncherOutcome::Exit:
                run.join_overlay_worker();
                return req.exit_status;
            case LauncherOutcome::Boot:
            case LauncherOutcome::Unavailable:
                break;
        }
    }
    return boot_and_run(run);
}
