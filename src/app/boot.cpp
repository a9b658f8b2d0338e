// The boot: everything between the prepared start-up and the guest
// scheduler, once per boot, and the hand-off to the run end.
#include "app/boot.h"

#include <SDL3/SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/boot_rules.h"
#include "render/gl/gl_backend.h"
#include "app/host_bringup.h"
#include "app/launch_resolve.h"
#include "base/file_util.h"
#include "base/temp_files.h"
#include "base/launch_timing.h"
#include "app/launcher_handoff.h"
#include "app/mod_session_start.h"
#include "app/netplay_match_start.h"
#include "app/program_set_lock.h"
#include "app/savestate_disc_roster.h"
#include "app/disc_roster.h"
#include "host/internal_resolution.h"
#include "host/replay_frame.h"
#include "app/run_end.h"
#include "app/runtime_paths.h"
#include "app/start_notice.h"
#include "app/start_exit.h"
#include "app/startup.h"
#include "host/startup_services.h"
#include "app/startup_state.h"
#include "app/title_config_startup.h"
#include "core/cdrom_regs.h"
#include "cdrom/disc_identity.h"
#include "cdrom/disc_roster_select.h"
#include "exec/abi/psx_game_options.h"
#include "core/core_services.h"
#include "core/diag.h"
#include "core/exceptions.h"
#include "core/freeze_heartbeat.h"
#include "core/guest_kernel.h"
#include "core/icache.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/scheduler.h"
#include "core/timers.h"
#include "debug/debug_server.h"
#include "debug/debug_server_bounds.h"
#include "core/debug_hooks.h"
#include "debug/diag_rings.h"
#include "devices/dma.h"
#include "devices/mdec.h"
#include "devices/memcard.h"
#include "devices/sio.h"
#include "devices/spu.h"
#include "devices/spu_shadow.h"
#include "exec/abi/dispatch_trace.h"
#include "exec/abi/psx_abi.h"
#include "exec/bios_hle_plan.h"
#include "exec/bios_interp.h"
#include "core/exec_services.h"
#include "core/kernel_bless.h"
#include "gpu/gpu.h"
#include "gpu/gpu_session.h"
#include "gpu/source_gpu.h"
#include "core/frame_counter.h"
#include "host/frame_pacing.h"
#include "host/host_boot.h"
#include "host/host_frame.h"
#include "host/host_keymap.h"
#include "host/ingame_menu_service.h"
#include "host/host_osd.h"
#include "host/runtime_menu.h"
#include "host/host_video.h"
#include "host/mod_pad.h"
#include "host/player_input.h"
#include "launcher/menu_host.h"
#include "mods/mod_runtime.h"
#include "mods/mod_session.h"
#include "net/netplay_boot.h"
#include "net/netplay_services.h"
#include "net/start_refusal.h"
#include "state/boot_services.h"
#include "core/state_services.h"
#include "state/replay_session.h"
#include "state/session_services.h"
#include "base/env_switches.h"

namespace fs = std::filesystem;

uint64_t g_boot_generation = 0;
int g_boot_count = 0;

namespace {

constexpr uint32_t kResetPc = 0xBFC00000u;
constexpr uint32_t kBootStatus = 0x00400000u;  // BEV: exception vectors in ROM
constexpr int kGoOn = -1;
constexpr int kBackToLobby = -2;  // a launcher match ended with a lobby request

// Locals of the boot that outlive one pass of the loop.
struct BootSession {
    StartupRun& run;
    std::string disc;          // current disc path, "" for an empty drive
    std::string bios;
    std::string session_disc;
    int deadzone = 3277;
    int player_count = 2;
    int audio_latency_ms = 180;
    int debug_port = 4370;
    int renderer = 1;
    std::string window_title;
    std::string memcard_dir;
    std::string mounted_disc;
    int roster_index = 1;
    std::optional<std::string> disc_choice;
    DiscChangeContext disc_change;
    CPUState cpu{};

    explicit BootSession(StartupRun& r) : run(r) {}
};

bool netplay_configured(const StartupRun& run) { return run.req.netplay.enabled != 0; }

// A kill during a whole-file save leaves its temporary file behind (a save
// state's is megabytes); the folders this run saves into are swept once.
void sweep_interrupted_saves(const BootSession& s) {
    static bool swept = false;
    if (swept) return;
    swept = true;
    std::vector<fs::path> folders = {default_memcard_dir(s.run.argv0), fs::path(savestate_dir())};
    if (!s.memcard_dir.empty()) folders.emplace_back(s.memcard_dir);
    for (const fs::path& card : {s.run.user.card1, s.run.user.card2})
        if (!card.empty()) folders.push_back(card.parent_path());
    std::vector<fs::path> done;
    for (const fs::path& folder : folders) {
        std::error_code ec;
        const fs::path key = fs::weakly_canonical(folder.empty() ? fs::path(".") : folder, ec);
        if (std::find(done.begin(), done.end(), key) != done.end()) continue;
        done.push_back(key);
        if (const int n = base_remove_stale_temp_files(key))
            std::printf("kestrix: removed %d temporary file%s left by an interrupted save in %s\n", n,
                        n == 1 ? "" : "s", key.c_str());
    }
}

// Steps 2-8: before the boot loop. Returns kGoOn or the exit status.
int prepare(BootSession& s) {
    StartupRun& run = s.run;

    // Overlay worker join.
    if (run.overlay_thread.joinable()) {
        KestrixV4::HostLaunchTimingScope scope(KestrixV4::overlay_join, nullptr, nullptr);
        const uint32_t marker = start_refusal_marker();
        run.join_overlay_worker();
        if (!run.overlay_job.ok) {
            std::fprintf(stderr, "kestrix: overlay cache init failed: %s\n", run.overlay_job.error.c_str());
            refuse_start("overlay_cache", "Game could not start",
                         "The cache of compiled game code could not be prepared, so the game cannot start.\n\n" +
                             run.overlay_job.error,
                         marker);
            return 1;
        }
        scope.ok = 1;
    }

    // Disc resolution.
    const bool title_in_use = run.title.loaded;
    const bool disc_arg = run.req.disc_named && run.req.disc_path;
    std::string known = run.req.disc_path.value_or(std::string());
    if (title_in_use || disc_arg || !known.empty()) {
        const uint32_t marker = start_refusal_marker();
        s.disc = resolve_disc_for_runtime(known, disc_arg ? run.req.disc_path->c_str() : nullptr, run.title.id,
                                          run.argv0);
        if (s.disc.empty()) {
            const std::string failure = disc_check_failure_text();
            if (!failure.empty()) {
                refuse_start("wrong_disc", "Disc verification failed", failure, marker);
                return 1;
            }
            // A disc the user named that cannot be used must not boot an
            // empty drive as if all were well.
            if (title_in_use || disc_arg) {
                std::fprintf(stderr, "kestrix: no disc image selected; exiting.\n");
                refuse_start("no_disc", "No disc selected", "No disc image was selected, so the game cannot start.",
                             marker);
                return 1;
            }
        }
    }

    // Mod plan commit.
    {
        KestrixV4::HostLaunchTimingScope scope(KestrixV4::runtime_commit, nullptr, nullptr);
        const uint32_t marker = start_refusal_marker();
        std::string error;
        if (netplay_configured(run)) {
            if (!netplay_commit_mods(s.disc, &error)) {
                std::fprintf(stderr, "kestrix: cannot clear mods for netplay: %s\n", error.c_str());
                refuse_start("mods", "Mods could not be switched off",
                             "A netplay match runs without mods, and they could not be switched off, so the match "
                             "cannot start.\n\n" + error,
                             marker);
                return 1;
            }
        } else if (!KestrixV4::mod_runtime_commit(s.disc, &error, true)) {
            std::fprintf(stderr, "kestrix: cannot launch with selected mods: %s\n", error.c_str());
            refuse_start("mods", "Mods could not be applied", "The game cannot start with the selected mods.\n\n" + error,
                         marker);
            return 1;
        }
        scope.ok = 1;
    }

    // Mod session start.
    if (!mod_session_start(netplay_configured(run), s.audio_latency_ms, run)) {
        SDL_Quit();
        return 1;
    }

    // Run overrides.
    text_xlate_set_language(run.user.language);
    s.debug_port = run.req.debug_port >= 0 ? run.req.debug_port : run.title.debug_port;
    s.renderer = run.req.renderer >= 0 ? run.req.renderer : run.settings.renderer;
    s.window_title = game_window_title(run);
    s.memcard_dir = run.user.memcard_dir.string();

    // BIOS resolution.
    {
        const uint32_t marker = start_refusal_marker();
        s.bios = resolve_bios_for_runtime(run.req.bios_path, run.argv0, run.req.bios_given);
        if (s.bios.empty()) {
            // A BIOS that was named but refused has said why already.
            if (start_refusal_marker() == marker) std::fprintf(stderr, "kestrix: no BIOS selected; exiting.\n");
            refuse_start(psx_bios_registry_seeded_count() == 0 ? "setup_program" : "no_bios",
                         "No PlayStation BIOS selected", "No PlayStation BIOS was selected, so the game cannot start.",
                         marker);
            return 1;
        }
    }

    // Session values.
    s.session_disc = session_disc_path(s.disc);
    const int dz = run.user.deadzone[0];
    s.deadzone = dz < 0 ? 3277 : (dz > 32767 ? 32767 : dz);
    s.player_count = run.title.players < 2 ? 2 : run.title.players;
    s.audio_latency_ms = run.user.buffer_ms;
    s.roster_index = run.title.selected_index;
    s.disc_choice = run.req.disc_path;
    return kGoOn;
}

// Step 16: the controller ports.
void setup_ports(BootSession& s) {
    StartupRun& run = s.run;
    for (int p = 0; p < 2; ++p) set_player_device(&g_players[p], run.user.device[p].c_str(), run.user.pad_mode[p]);
    if (netplay_configured(run)) {
        sio_netplay_canonicalize_session_pads();
        return;
    }
    host_scripted_input_set(base_env("PSX_INPUT_ROUTE_FILE") || base_env("PSX_INPUT_ROUTE_RECORD") ||
                            base_env("PSX_REPLAY_FILE") || g_replay_path);
    for (int p = 0; p < 2; ++p) {
        const int profile = assert_sio_pad_profile(p, false);
        if (live_pad_mode(p)) {
            sio_reset_dualshock(p);
            continue;
        }
        const int type = boot_pad_type(mod_pad_transform_initial_type(p), run.user.pad_mode[p] == 1, profile);
        sio_set_pad_type(p, type, 128, 128, 128, 128);
    }
}

// Step 18: the message when a found and verified disc does not mount.
std::string disc_not_mounted_message(const std::string& selected) {
    return "The disc image was found and verified, but the CD-ROM drive could not mount it, so the game would boot "
           "with an empty drive.\n\nSelected:\n" + selected +
           "\n\nIf this is a .cue, check that every FILE line it names exists next to it; selecting the .bin "
           "directly also works.";
}

// Steps 19-21: roster, host hooks, disc identity. Returns kGoOn or a status.
int setup_disc(BootSession& s, bool* pal) {
    StartupRun& run = s.run;
    if (run.title.roster.size() >= 1) {
        std::vector<std::string> paths;
        for (const auto& p : run.title.roster) paths.push_back(p.string());
        std::vector<const char*> cpaths;
        for (const auto& p : paths) cpaths.push_back(p.c_str());
        int selected = s.roster_index;
        for (size_t i = 0; i < paths.size(); ++i)
            if (!s.disc.empty() && paths[i] == s.disc) selected = int(i) + 1;
        cdrom_disc_roster_set(cpaths.data(), int(cpaths.size()), selected);
        SaveStateDiscRoster roster;
        roster.paths = paths;
        for (const auto& p : run.title.roster)
            roster.serials.push_back(KestrixV4::disc_roster_expected_serial(
                run.title.roster, KestrixV4::g_disc_roster_serials, KestrixV4::g_disc_program_subset, p, run.title.id));
        savestate_disc_roster_set(std::move(roster));
        savestate_disc_scope_remember(selected, s.disc);
        savestate_set_disc_roster(int(paths.size()));
        savestate_set_cross_disc(base_env_on("PSX_DIAGNOSTIC_REPLAY") ? 0 : 1);
        if (paths.size() >= 2) mod_runtime_set_mounted_disc_resolver(mounted_disc_path, mounted_disc_index);
    }
    std::printf("kestrix: runtime disc roster registered=%d selected=%d\n", cdrom_disc_roster_count(),
                cdrom_disc_selected());

    s.mounted_disc = s.disc;
    s.disc_change.selected_index = &s.roster_index;
    s.disc_change.mounted_disc = &s.mounted_disc;
    s.disc_change.disc_choice = &s.disc_choice;
    s.disc_change.settings_path = g_settings_path;
    psx_disc_tray_set_host_hook(on_disc_tray_change, &s.disc_change);
    psx_runtime_menu_set_host(&kRuntimeMenuHost);
    psx_runtime_menu_init();
    for (const auto& r : run.title.warm_cd_routes) {
        if (!cdrom_register_warm_route(int(r.arm_lba), r.lbas.data(), r.lbas.size(), r.instant_max_per_frame))
            continue;
        std::printf("kestrix: warm CD route armed at LBA %d (%zu entries, %d sectors/frame)\n", int(r.arm_lba),
                    r.lbas.size(), int(r.instant_max_per_frame));
    }

    std::string serial;
    *pal = false;
    if (!s.disc.empty()) {
        const KestrixV4::DiscIdentity id = KestrixV4::identify_disc(s.disc, run.title.id, 0, false, false, nullptr);
        serial = id.serial;
        *pal = id.region == "PAL";
        std::printf("kestrix: disc region %s (serial %s)\n", id.region.c_str(), id.serial.c_str());
    }
    replay_session_shutdown();
    replay_overlay_unpin_if_idle();
    host_osd_set_rec(0);
    replay_digest_thread_join();
    disc_digest_cache_cancel();
    const std::string bios_name = fs::path(s.bios).filename().string();
    replay_identity_set_product(serial, s.disc, bios_name);
    input_route_session_set_product(serial, s.disc, bios_name);
    std::vector<std::string> route_roster;
    for (const auto& p : run.title.roster) route_roster.push_back(p.string());
    if (route_roster.empty() && !s.disc.empty()) route_roster.push_back(s.disc);
    if (!input_route_session_set_disc_roster(route_roster)) {
        std::fprintf(stderr, "input route disc roster setup failed\n");
        return 2;
    }
    disc_digest_cache_set_path(s.memcard_dir.empty() ? std::string()
                                                     : (fs::path(s.memcard_dir) / "disc_digests.tsv").string());
    replay_digest_prefetch_start();
    if (g_boot_count == 1) std::atexit(replay_session_shutdown);
    boot_replay_startup(run);
    return kGoOn;
}

// The BIOS high-level plan (step 30); returns what it enabled.
PsxBiosHlePlan configure_bios_hle(BootSession& s) {
    StartupRun& run = s.run;
    bool hle = run.user.bios_hle, keep = run.user.keep_intro;
    const bool fast = run.user.fast_boot;
    hle = base_env_on("PSX_BIOS_HLE", hle);
    keep = base_env_on("PSX_BIOS_HLE_KEEP_INTRO", keep);
    const PsxBiosImageInfo& image = psx_bios_image;
    const char* id = image.image_id ? image.image_id : "?";
    PsxBiosHlePlanInput in{hle, keep, fast, image.deliver_event_ret != 0, image.shell_entry_phys != 0,
                           run.title.entry_pc != 0};
    const PsxBiosHlePlan plan = psx_bios_hle_plan(in);
    if (plan.tier_unavailable)
        std::printf("kestrix: bios_hle kernel-call tier unavailable on %s (no DeliverEvent anchor); kernel calls stay LLE\n",
                    id);
    if (plan.skip_unavailable)
        std::printf("kestrix: BIOS boot-skip unavailable on %s (no shell entry anchor); playing the real intro\n", id);
    psx_bios_hle_configure(plan.kernel_tier, plan.boot_skip);
    std::printf("kestrix: bios_backend=%s  bios_boot=%s  image=%s\n", psx_bios_hle_backend_name(),
                bios_boot_label(plan.boot_skip), id);
    return plan;
}

// Step 35.
void stage_load_slot() {
    const char* v = base_env("PSX_LOAD_SLOT");
    if (!v || !*v) return;
    int slot = -1;
    if (!parse_load_slot(v, &slot)) {
        std::fprintf(stderr, "kestrix: PSX_LOAD_SLOT=%s ignored (expected 0..%d)\n", v, kLoadSlotMax);
        openxr_ready_record_load_request(-1, "state_load_request_invalid");
        return;
    }
    if (psx_netplay_active()) {
        std::printf("kestrix: PSX_LOAD_SLOT=%d ignored (use the save-state menu after netplay starts)\n", slot);
        openxr_ready_record_load_request(slot, "state_load_unavailable_netplay");
        return;
    }
    if (savestate_request_load(slot)) {
        std::printf("kestrix: PSX_LOAD_SLOT=%d staged\n", slot);
        openxr_ready_record_load_request(slot, nullptr);
    } else {
        std::fprintf(stderr, "kestrix: PSX_LOAD_SLOT=%d could not be staged\n", slot);
        openxr_ready_record_load_request(slot, "state_load_request_refused");
    }
}

// The emulation thread presents, so the GL context goes with it for the run.
void run_scheduler(void* arg) {
    gl_renderer_context_to_thread(1);
    psx_scheduler_run(static_cast<CPUState*>(arg));
    gl_renderer_context_to_thread(0);
}

// The per-boot resets of the session: generation, disc resolver and tray.
void reset_session() {
    ovl_look_posted_reset();
    psx_video_resolution_applied_reset();
    g_boot_generation = next_boot_generation(g_boot_generation);
    mod_runtime_set_mounted_disc_resolver(nullptr, nullptr);
    psx_disc_tray_reset_session();
}

// A title that names its original disc runs only from that disc.
int check_original_disc(const BootSession& s) {
    std::string message;
    if (!KestrixV4::required_original_disc_matches(s.disc, &message)) {
        std::fprintf(stderr, "kestrix: %s\n", message.c_str());
        return 1;
    }
    return kGoOn;
}

// Announces the boot and resets the machine-wide counters and rings; true
// for a rematch (any boot after the first).
bool announce_boot(const BootSession& s) {
    const bool rematch = g_boot_count >= 1;
    ++g_boot_count;
    std::printf("kestrix runtime: loading BIOS from %s%s\n", s.bios.c_str(), rematch ? " (rematch)" : "");
    startup_note_run_bios(s.bios);
    std::fflush(stdout);
    psx_cycles_reset_for_boot();
    psx_hle_ring_reset();
    starvation_ring_reset();
    present_session_reset();
    psx_netplay_cold_reset();
    psx_frame_count_set(0);
    psx_call_context_reset();
    return rematch;
}

int validate_bios(const BootSession& s, bool rematch) {
    const char* again = rematch ? " (rematch)" : "";
    const uint32_t marker = start_refusal_marker();
    if (!validate_bios_for_launch(s.bios)) {
        std::fprintf(stderr, "kestrix: BIOS activate failed for %s%s\n", s.bios.c_str(), again);
        refuse_start("bios_mismatch", "PlayStation BIOS could not be used",
                     "The PlayStation BIOS could not be made active, so the game cannot start.\n\n" + s.bios,
                     marker);
        return 1;
    }
    if (rematch) {
        const PsxBiosImageInfo& im = psx_bios_image;
        std::printf("kestrix: rematch BIOS activated id=%s bundled=%d deliver_event_ret=0x%x shell_entry=0x%x\n",
                    im.image_id ? im.image_id : "?", int(im.bundled), im.deliver_event_ret, im.shell_entry_phys);
        std::fflush(stdout);
    }
    return kGoOn;
}

// The host's bring-up request of this boot.
HostBringupRequest host_request(const BootSession& s) {
    const StartupRun& run = s.run;
    HostBringupRequest host;
    host.netplay = netplay_configured(run);
    host.renderer = s.renderer;
    host.window_mode = run.fullscreen < 0 ? 0 : run.fullscreen;
    host.window_title = s.window_title;
    host.argv0 = run.argv0;
    host.disc_path = s.disc;
    host.pad_mode_locked = run.title.lock_mode;
    host.fixed_pad_mode = run.title.title_pad_mode[0];
    host.session_deadzone = s.deadzone;
    host.audio_latency_ms = s.audio_latency_ms;
    host.settings = &run.settings;
    return host;
}

// Memory, the renderer and the picture settings.
int bring_up_memory_and_renderer(const BootSession& s, HostBringupRequest& host) {
    if (memory_init(s.bios.c_str()) != 0) return 1;
    host = host_request(s);
    if (const int st = host_renderer_choose(host); st >= 0) return st;
    gpu_init();
    if (const int st = host_picture_settings_apply(host); st >= 0) return st;
    return kGoOn;
}

// The devices. The MDEC first: whether its reference decoder runs decides
// the DMA controller's reset values.
void init_devices(BootSession& s) {
    mdec_init();
    dma_init();
    timers_init();
    interrupts_init();
    sio_init();
    psx_event_step_conservative_env_init();
    psx_exceptions_reset();
    const char* dma_model = base_env("PSX_GPU_DMA_MODEL");
    if (dma_model && std::strcmp(dma_model, "octoshock-2.2.2-bounded-quad") == 0) {
        const char* raster = base_env("PSX_INPUT_ROUTE_FIELD_MODEL");
        if (!raster || std::strcmp(raster, "octoshock-2.2.2-ntsc-raster") != 0)
            psx_fatal_halt("source GPU model requires the source NTSC raster selector");
        source_gpu_runtime_init();
    }
    setup_ports(s);
    spu_shadow_set_enabled(g_host_look.enhanced_audio);
    if (g_host_look.enhanced_audio) std::fputs("kestrix: SPU float-shadow enabled (verified-enhancement)\n", stdout);
    spu_init();
}

// The drive holds the session disc: a mod plan's derived disc when it built
// one, else the chosen disc.
int mount_disc(const BootSession& s) {
    const uint32_t marker = start_refusal_marker();
    cdrom_init(s.session_disc.empty() ? nullptr : s.session_disc.c_str());
    cdrom_set_exception_probe(psx_get_in_exception);
    if (!s.disc.empty() && !cdrom_has_disc()) {
        const std::string message = disc_not_mounted_message(s.disc);
        launcher_warning("Disc Could Not Be Mounted", message);
        refuse_start("disc_not_mounted", "Disc Could Not Be Mounted", message, marker);
        return 1;
    }
    return kGoOn;
}

// The video standard, the title's text guard and disc patches, and the disc
// speed.
void apply_video_standard_and_disc_speed(const BootSession& s, bool pal) {
    const StartupRun& run = s.run;
    gpu_set_power_on_video_mode(pal ? 1 : 0);
    sync_guest_cadence_to_video_standard();
    if (run.title.loaded) arm_text_image_guard(title_exe_path(run.title), run.title.load_address, s.disc);
    mod_runtime_enable_disc_patches();
    const int divisor = disc_speed_divisor(run.title.disc_speed, -1);
    cdrom_set_game_speed(divisor);
    if (divisor != 1)
        std::printf("kestrix: disc speed divisor=%d (applied post-BIOS, instant budget %d/frame)\n", divisor,
                    cdrom_get_instant_rate());
}

// Only a title whose discs share one memory-card folder takes the
// program-set lock.
int lock_program_set(const BootSession& s) {
    if (s.run.title.roster.size() < 2 || s.memcard_dir.empty()) return kGoOn;
    const uint32_t marker = start_refusal_marker();
    std::error_code ec;
    fs::create_directories(s.memcard_dir, ec);
    if (psx_program_set_lock_acquire(s.memcard_dir.c_str()) == 0) {
        static const char kMessage[] =
            "Another program of this game is running from this folder. They share the same memory cards, so "
            "only one can run at a time.\n\nClose the other one, then start this one again.";
        launcher_warning("Already running", kMessage);
        refuse_start("already_running", "Already running", kMessage, marker);
        return 1;
    }
    return kGoOn;
}

void setup_cards_and_debug_port(const BootSession& s) {
    const StartupRun& run = s.run;
    const std::string c1 = run.user.card1.string(), c2 = run.user.card2.string();
    const MemcardSlotConfig cards{c1.empty() ? nullptr : c1.c_str(), run.user.enable1 ? 1 : 0,
                                  c2.empty() ? nullptr : c2.c_str(), run.user.enable2 ? 1 : 0};
    memcard_init_slots(s.memcard_dir.empty() ? nullptr : s.memcard_dir.c_str(), &cards);
    // Debug commands write only below the data folder and read presets only
    // from the shader folders.
    const fs::path data = default_memcard_dir(run.argv0);
    debug_server_set_folders((data / "debug_output").string(),
                             {(data / "shaders").string(), (exe_dir_from_argv(run.argv0) / "assets" / "shaders").string()});
    debug_server_apply_request(uint16_t(s.debug_port));
}

// First boot only: exit handlers and scripted input.
int first_boot_setup(const BootSession& s) {
    std::atexit(memcard_flush_all);
    std::atexit(game_options_save_now);
    const char* route = base_env("PSX_INPUT_ROUTE_FILE");
    if (route && (!*route || netplay_configured(s.run) || !input_route_session_admit(route))) {
        std::fprintf(stderr, "kestrix: prestart input route rejected\n");
        return 2;
    }
    if (const char* rec = base_env("PSX_INPUT_ROUTE_RECORD")) {
        input_route_session_record_begin(rec);
        return 2;
    }
    freeze_heartbeat_start("psx-runtime");
    return kGoOn;
}

// The window mode, the host's bring-up and the netplay match start.
int bring_up_host(BootSession& s, HostBringupRequest& host) {
    StartupRun& run = s.run;
    static const char* const kModes[] = {"windowed", "fullscreen", "exclusive fullscreen"};
    const bool from_cli = run.req.fullscreen >= 0;
    int mode = run.fullscreen < 0 ? 0 : run.fullscreen;
    if (mode > 2) mode = 2;
    host.window_mode = mode;
    if (!g_headless)
        std::printf("kestrix: window mode = %s (%s)\n", kModes[mode],
                    from_cli ? "command line, this run only" : "settings");
    HostFrameModes modes = g_host_modes;
    modes.headless = g_headless;
    modes.player_count = s.player_count;
    host_frame_modes_set(modes);
    run_end_install_exit_shutdown();
    if (const int st = host_bringup_run(host); st >= 0) return st;
    if (const int st = netplay_match_start(run, s.disc); st >= 0) return st;
    gpu_set_vblank_callback(sdl_vblank_present);
    return kGoOn;
}

void reset_cpu(CPUState& cpu) {
    cpu = CPUState{};
    cpu.ld_which = 32;
    cpu.read_fudge = 32;
    cpu.read_absorb_which = 32;
    psx_icache_reset();
    memory_attach_cpu(&cpu);
    cpu.cop0[PSX_COP0_PRID] = 2;
}

int check_kernel_table() {
    const uint32_t marker = start_refusal_marker();
    uint32_t rows = 0, capacity = 0;
    if (psx_kernel_bless_table_fits(&rows, &capacity)) return kGoOn;
    const PsxBiosImageInfo& im = psx_bios_image;
    std::fprintf(stderr, "kestrix: FATAL: BIOS %s kernel table has %u rows, capacity %u\n",
                 im.image_id ? im.image_id : "?", rows, capacity);
    refuse_start("build_defect", "This build cannot start",
                 "This build is faulty and cannot start: its table of BIOS routines has " + std::to_string(rows) +
                     " rows and the program holds " + std::to_string(capacity) +
                     ". Report it to the people who made the build.",
                 marker);
    return 1;
}

// A scripted route runs only on the kernel tier and boot skip it was made
// with.
void check_route_identity(const PsxBiosHlePlan& hle) {
    if (!base_env("PSX_INPUT_ROUTE_FILE") && !input_route_session_recording()) return;
    if (!input_route_session_verify_identity(hle.kernel_tier, hle.boot_skip)) {
        std::fflush(stdout);
        std::exit(2);
    }
}

// Save states, rewind and a staged load. A BIOS-and-disc boot has no known
// game entry and gets them all the same: they work on the whole machine, not
// on the game's code. Returns the BIOS sum.
uint32_t configure_savestates(BootSession& s) {
    const StartupRun& run = s.run;
    const uint32_t bios_sum = memory_get_bios_checksum();
    const std::string state_root =
        s.memcard_dir.empty() ? std::string() : (fs::path(s.memcard_dir) / "savestates").string();
    savestate_configure(state_root.c_str(), bios_sum, run.title.entry_pc,
                        psx_bios_bundled() != nullptr ? "openbios" : "scph1001", 0);
    savestate_set_disc_scope(run.title.roster.size() >= 2 ? s.roster_index : 0);
    host_rewind_enabled_set(g_host_look.rewind_enabled != 0);
    psx_rewind_set_enabled(g_rewind_enabled && !input_route_session_recording() ? 1 : 0);
    psx_rewind_configure(g_host_look.rewind_depth, g_host_look.rewind_interval, 0);
    stage_load_slot();
    sweep_interrupted_saves(s);
    return bios_sum;
}

// Binds the CPU to the services that hold it; the start can no longer be
// refused after this.
void bind_cpu(CPUState& cpu, uint32_t bios_sum, uint32_t entry_pc) {
    psx_netplay_bind_guest_saves();
    memory_set_sr_ptr(&cpu.cop0[PSX_COP0_SR]);
    psx_irq_set_cause_ptr(&cpu.cop0[PSX_COP0_CAUSE]);
    debug_server_set_cpu(&cpu);
    psx_netplay_bind_cpu(&cpu);
    psx_selfcheck_init(&cpu, bios_sum, entry_pc);
    psx_start_refusal_reset();
    std::printf("kestrix runtime: executing from PC=0x%08X\n", cpu.pc);
    std::printf("kestrix: thread scheduler = %s (PSX_HLE_SCHEDULER)\n",
                psx_hle_scheduler_enabled() ? "HLE (deterministic TCB)" : "LLE (host fibers)");
    std::fflush(stdout);
}

// The guest runs on a thread with a deep stack (guest calls into clean code
// nest on the host stack) while this thread waits; then the run ends.
int run_guest(BootSession& s, CPUState& cpu, bool rematch) {
    StartupRun& run = s.run;
    if (!psx_return_to_lobby_requested()) netplay_match_admit(rematch);
    if (!psx_return_to_lobby_requested()) {
        gl_renderer_context_to_thread(0);
        const bool ran = psx_run_on_deep_stack(kPsxEmulationStackBytes, run_scheduler, &cpu);
        gl_renderer_context_to_thread(1);
        if (!ran) {
            std::fprintf(stderr, "kestrix: cannot start the emulation thread\n");
            run_ordered_shutdown();
            return 1;
        }
    }
    // The in-game menu's "Return to launcher" comes back like a match does.
    if (psx_return_to_lobby_requested() && (run.req.launcher_match || psx_ingame_menu_return().plain))
        return kBackToLobby;
    return run_normal_end(&cpu);
}

// Steps 9-38 and the run end: one boot. Returns the exit status.
int boot_once(BootSession& s) {
    StartupRun& run = s.run;
    reset_session();
    if (const int st = check_original_disc(s); st >= 0) return st;
    const bool rematch = announce_boot(s);
    if (const int st = validate_bios(s, rematch); st >= 0) return st;
    HostBringupRequest host;
    if (const int st = bring_up_memory_and_renderer(s, host); st >= 0) return st;
    init_devices(s);
    if (const int st = mount_disc(s); st >= 0) return st;
    bool pal = false;
    if (const int st = setup_disc(s, &pal); st >= 0) return st;
    apply_video_standard_and_disc_speed(s, pal);
    if (const int st = lock_program_set(s); st >= 0) return st;
    setup_cards_and_debug_port(s);
    if (const int st = rematch ? kGoOn : first_boot_setup(s); st >= 0) return st;
    if (run.title.entry_pc) fntrace_set_game_range(run.title.entry_pc);
    if (const int st = bring_up_host(s, host); st >= 0) return st;

    CPUState& cpu = s.cpu;
    reset_cpu(cpu);
    const PsxBiosHlePlan hle = configure_bios_hle(s);
    if (const int st = check_kernel_table(); st >= 0) return st;
    check_route_identity(hle);
    cpu.pc = kResetPc;
    cpu.cop0[PSX_COP0_SR] = kBootStatus;
    load_host_keymap(run.argv0);
    const uint32_t bios_sum = configure_savestates(s);
    bind_cpu(cpu, bios_sum, run.title.entry_pc);
    diag_rings_arm_from_env();
    return run_guest(s, cpu, rematch);
}

}  // namespace

void boot_replay_startup(const StartupRun& run) {
    HostReplayStartup& r = host_replay_startup();
    r.play_path = g_replay_path ? g_replay_path : "";
    r.verdict_path = g_replay_verdict_path ? g_replay_verdict_path : "";
    r.fast = g_replay_fast;
    r.record_boot = run.req.record_session;
    r.game_names[0] = run.title.name;
    r.game_names[1] = run.title.id;
}

std::string game_window_title(const StartupRun& run) {
    const TitleStartup& t = run.title;
    if (run.req.window_title) return *run.req.window_title;
    if (t.window_title_given || t.name.empty()) return t.window_title;
    return t.name;
}

int boot_and_run(StartupRun& run) {
    BootSession s(run);
    if (const int st = prepare(s); st >= 0) return st;
    for (;;) {
        const int st = boot_once(s);
        if (st != kBackToLobby) return st;
        // The match is over but the lobby stays: the launcher decides
        // between a rematch and the end of the program. A player who left a
        // game of their own gets the launcher's main screen.
        if (psx_ingame_menu_return().plain) run.req.lobby_screen_suppressed = true;
        psx_ingame_menu_return_clear();
        teardown_game_session_keep_lobby();
        KestrixV4::mod_runtime_end_netplay();
        RematchPlan plan;
        if (const int end = run_lobby_rematch(run, s.disc, &plan); end >= 0) return end;
        s.disc = plan.disc;
        s.bios = plan.bios;
        s.disc_choice = plan.disc;
        s.session_disc = session_disc_path(s.disc);
    }
}
