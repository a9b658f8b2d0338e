// The PS1 game's launcher adapters: the game info and the checks behind its
// callbacks. Every failure lands in the callback's record or error text.
#include "app/launcher_adapters.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <utility>
#include <vector>

#include "app/bios_resolve.h"
#include "app/disc_launch_path.h"
#include "app/disc_roster.h"
#include "app/disc_validation.h"
#include "app/launch_resolve.h"
#include "net/start_refusal.h"
#include "app/regional.h"
#include "app/runtime_paths.h"
#include "app/setup_forward.h"
#include "app/startup_state.h"
#include "cdrom/disc_identity.h"
#include "core/checksum.h"
#include "devices/memcard.h"
#include "exec/abi/psx_abi.h"
#include "exec/bios_interp.h"
#include "exec/bios_module_build.h"
#include "host/host_settings.h"
#include "host/process_services.h"
#include "host/window_mode.h"
#include "launcher/lobby.h"
#include "launcher/netplay_adapter.h"
#include "launcher/menu_host.h"
#include "launcher/player_settings_runtime.h"
#include "mods/mod_runtime.h"
#include "base/text_copy.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

constexpr const char* kBiosFile = "SCPH5552.BIN";
constexpr const char* kBiosModel = "SCPH-5552";
constexpr long long kBiosSize = 524288;
constexpr uint32_t kBiosCrc = 0xD786F0B9u;

const char* const kRendererLabels[] = {"Software", "OpenGL (Recommended)", "Vulkan"};
const char* const kShortcutLabels[] = {"Rewind", "Save states", "Fast-forward", "Fast-forward toggle"};
const int32_t kKeyDefaults[16] = {};
// Back with Right Stick, Back with Right Shoulder, Back with Left Shoulder.
constexpr int32_t kChordDefaults[4] = {1272, 2040, 1528, 0};

std::string s_keybinds_path, s_config_path, s_artwork_dir, s_icon_path, s_sidecar_name;
int32_t s_pad_defaults[4];
int s_direct_slot = -1, s_direct_button = 0;
int s_players = 1;
int s_netplay_offered = 0;

std::string s_title_id, s_program_path, s_last_checked;
uint32_t s_disc_crc = 0;
bool s_crc_required = false;
std::string s_fingerprint;
bool s_fingerprint_ok = false;

const char* or_null(const std::string& s) { return s.empty() ? nullptr : s.c_str(); }

void netplay_view_changed(int32_t entering) { KestrixV4::mod_runtime_set_launcher_netplay_context(entering != 0); }

// Cases 1 to 4 of the shortcut defaults.
void fill_shortcut_defaults(DidezoLauncherCGameInfo* info) {
    const bool named = s_direct_slot >= 0 && s_direct_slot < 4;
    const bool chords = g_host_settings.default_chords;
    if (!named && chords) return;
    for (int i = 0; i < 4; ++i) s_pad_defaults[i] = chords ? kChordDefaults[i] : 0;
    if (named) s_pad_defaults[s_direct_slot] = 1000 + (int32_t(1) << s_direct_button);
    info->default_shortcut_keys = kKeyDefaults;
    info->default_shortcut_pads = s_pad_defaults;
    info->direct_shortcut = named ? s_direct_slot + 1 : 0;
}

fs::path program_folder() {
    return s_program_path.empty() ? fs::path() : fs::path(s_program_path).parent_path();
}

std::string verdict_word(int verdict) {
    return verdict == 1 ? "ok" : verdict == 2 ? "warning" : "refused";
}

// The OpenBIOS image the run falls back to without a chosen BIOS; the
// launcher offers OpenBIOS only when there is one to run.
bool openbios_image_present() {
    const std::string path =
        resolve_bios_path(g_default_bios_path.c_str(), s_program_path.empty() ? nullptr : s_program_path.c_str());
    std::error_code ec;
    return !path.empty() && fs::is_regular_file(path, ec);
}

const char* program_or_null() { return s_program_path.empty() ? nullptr : s_program_path.c_str(); }

// What the netplay adapter asks of the BIOS when it builds its offer. A
// player offers only what its match start can find: the OpenBIOS image
// where a start looks for it, and the CRC of the retail file itself (the
// interpreting module serves any image, so its own record names none).
int np_open_bios_usable() {
    return g_title_prefers_openbios && !resolve_openbios_image(program_or_null()).empty() ? 1 : 0;
}
int np_retail_crc(const char* path, uint32_t* crc) {
    if (!path || !path[0] || !crc) return 0;
    uint32_t file_crc = 0;
    const PsxBiosBackend* b = bios_backend_for_file(path, &file_crc, nullptr);
    if (!b || !b->image || b->image->bundled || file_crc == 0) return 0;
    *crc = file_crc;
    return 1;
}
std::string np_remembered_bios() { return read_cached_path(program_or_null(), "bios.cfg"); }
std::string np_retail_near_program() { return discover_retail_bios_near(program_or_null()); }
int np_retail_selectable() { return psx_bios_has_selectable() ? 1 : 0; }
constexpr AeNpBiosServices kNpBios = {
    .open_bios_usable = np_open_bios_usable,
    .retail_crc = np_retail_crc,
    .remembered_bios = np_remembered_bios,
    .retail_near_program = np_retail_near_program,
    .retail_selectable = np_retail_selectable,
};

bool regeneration_possible() {
    return psx_game_codegen_generate_installed() != 0 || psx_bios_registry_count == 0;
}

void bios_status(DidezoLauncherCBiosVerify* out, const std::string& text) { base_copy_text(out->status, sizeof out->status, text); }

// Steps 2 to 5 of the BIOS check for a given path.
void verify_bios_file(const char* path, DidezoLauncherCBiosVerify* out) {
    const std::string root = program_folder().string();
    const bool modules = psx_bios_module_supported(root.c_str()) != 0;
    if (!modules && !regeneration_possible() && psx_bios_registry_count > 0 && !psx_bios_has_selectable()) {
        out->ok = 0;
        out->needs_prepare = 0;
        bios_status(out, "This build runs its bundled OpenBIOS only; a retail BIOS cannot be selected. Clear the BIOS "
                         "field to play.");
        return;
    }
    const std::string resolved = resolve_bios_path(path, s_program_path.empty() ? nullptr : s_program_path.c_str());
    std::ifstream in(resolved, std::ios::binary | std::ios::ate);
    if (!in) {
        bios_status(out, "BIOS file not found.");
        return;
    }
    const long long size = (long long)in.tellg();
    char text[200];
    if (size == 0) {
        std::snprintf(text, sizeof text,
                      "That file is empty (0 bytes), so it is not a BIOS image: a PlayStation BIOS is exactly %lld "
                      "bytes.",
                      kBiosSize);
        bios_status(out, text);
        return;
    }
    if (size != kBiosSize) {
        std::snprintf(text, sizeof text, "BIOS must be exactly %lld bytes (got %lld). Use %s.", kBiosSize, size,
                      kBiosFile);
        bios_status(out, text);
        return;
    }
    std::vector<uint8_t> image(static_cast<size_t>(kBiosSize));
    in.seekg(0);
    if (!in.read(reinterpret_cast<char*>(image.data()), kBiosSize)) {
        bios_status(out, "Failed to read BIOS file.");
        return;
    }
    const uint32_t crc = crc32_compute(image.data(), image.size());
    const PsxBiosBackend* backend = bios_backend_for_file(resolved, nullptr, nullptr);
    // Without compiled backends, or beside them, the interpreting module runs
    // any whole image: no model is "expected" then.
    if (crc != kBiosCrc && (psx_bios_registry_count == 0 || (backend && psx_bios_is_catchall(backend)))) {
        std::snprintf(text, sizeof text, "CRC32 %08X (any 512 KB BIOS image runs in this build).", crc);
    } else if (crc != kBiosCrc) {
        out->crc_mismatch = 1;
        std::snprintf(text, sizeof text, "CRC32 %08X (this build expects %s, CRC32 %08X).", crc, kBiosModel, kBiosCrc);
    } else {
        std::snprintf(text, sizeof text, "%s (CRC OK).", kBiosFile);
    }
    bios_status(out, text);
    if (psx_bios_registry_count == 0) {
        out->ok = 1;
        return;
    }
    if (backend) {
        out->ok = 1;
        return;
    }
    const char* model = modules ? psx_bios_module_known_id(crc, uint64_t(kBiosSize)) : nullptr;
    if (model) {
        out->crc_mismatch = 0;
        if (psx_bios_module_is_cached(resolved.c_str(), root.c_str())) {
            out->ok = 1;
            out->needs_prepare = 0;
            std::snprintf(text, sizeof text, "%s (CRC OK, ready).", model);
        } else {
            out->ok = 0;
            out->needs_prepare = 1;
            std::snprintf(text, sizeof text,
                          "%s (CRC OK). Prepare it once for this build (about a minute); then it is ready every "
                          "launch.",
                          model);
        }
        bios_status(out, text);
        return;
    }
    out->ok = 0;
    if (regeneration_possible()) {
        out->needs_prepare = 1;
        bios_status(out, "This BIOS is not compiled into the current build. Generate & rebuild to switch (or use "
                         "OpenBIOS).");
    } else {
        out->needs_prepare = 0;
        bios_status(out, "This BIOS is not compiled into this build and cannot be added to it. Use one this build "
                         "accepts, or clear the field for OpenBIOS.");
    }
}

// Runs the program with the arguments, no shell; the exit status, 127 when
// it could not start (as a shell reports it).
int run_program(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return 127;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return 127;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

struct ProgressRelay {
    void (*progress)(void*, float, const char*);
    void* user;
};

void relay_progress(void* user, float fraction, const char* text) {
    const auto* r = static_cast<const ProgressRelay*>(user);
    if (r->progress) r->progress(r->user, fraction, text);
}

}  // namespace

void ae_launcher_set_direct_shortcut(int slot, int button) {
    s_direct_slot = slot >= 0 && slot < 4 ? slot : -1;
    s_direct_button = button >= 0 && button <= 25 ? button : 0;
}

int ae_launcher_player_count() { return s_players; }
int ae_launcher_netplay_offered() { return s_netplay_offered; }

void ae_fill_psx_launcher_game_info(DidezoLauncherCGameInfo* info, const char* title, const char* region,
                                    int players, int vulkan_offered, int pad_mode_locked, int single_controller_page,
                                    int fixed_pad_mode, const char* const* languages, int language_count,
                                    int open_lobby) {
    if (!info) return;
    info->title = title;
    info->region = region;
    info->platform_name = "PLAYSTATION";
    info->platform_id = "psx";
    info->media_word = "Disc";
    info->max_players = players;
    info->config_path = or_null(s_config_path);
    info->keybinds_path = or_null(s_keybinds_path);
    info->pad_modes_offered = 1;
    info->pad_mode_selectable = pad_mode_locked ? 0 : 1;
    info->fixed_pad_mode = fixed_pad_mode;
    info->single_controller_page = single_controller_page;
    info->aspect_mask = 7;
    info->window_size_offered = info->renderer_choice_offered = info->deadzone_snap = info->vsync_offered = 1;
    info->linear_filter_hidden = info->vrr_offered = info->record_replay_offered = 1;
    info->ps1_mouse_offered = info->guncon_offered = info->negcon_offered = info->binding_reset_offered = 1;
    info->bios_choice_offered = psx_bios_has_selectable() ? 1 : 0;
    if (language_count >= 1) {
        info->languages = languages;
        info->language_count = language_count;
    }
    info->disc_verify = ae_disc_verify;
    info->memcard_inspect = ae_memcard_inspect;
    info->bios_verify = ae_bios_verify;
    info->renderer_labels = kRendererLabels;
    info->renderer_count = vulkan_offered ? 3 : 2;
    info->shortcut_labels = kShortcutLabels;
    info->assist_action_count = 4;
    info->fast_forward_min = 10;
    info->fast_forward_max = 50;
    info->fast_forward_scale = 10;
    fill_shortcut_defaults(info);
    info->netplay_view_changed = netplay_view_changed;
    s_icon_path = psx_window_icon_path(s_program_path.empty() ? nullptr : s_program_path.c_str());
    info->icon_path = or_null(s_icon_path);
    const bool netplay = players == 2;
    info->netplay_offered = netplay ? 1 : 0;
    ae_np_bios_services_set(&kNpBios);
    info->netplay = ae_np_fill_launcher_callbacks(players);
    if (open_lobby) {
        info->open_lobby_at_start = 1;
        info->lobby_text = ae_np_lobby_text();
    }
    info->disc_selection_locked = KestrixV4::regional::disc_selection_locked ? 1 : 0;
    const fs::path& root = KestrixV4::regional::root;
    s_artwork_dir = root.empty() ? std::string() : (root / "artwork").string();
    info->artwork_dir = or_null(s_artwork_dir);
    info->memcard_slots = 2;
    // The wizard's choices stay in the data folder, never in the current or
    // the program folder.
    s_sidecar_name = (default_memcard_dir(s_program_path.empty() ? nullptr : s_program_path.c_str()) / "disc.cfg")
                         .string();
    info->game_sidecar_name = s_sidecar_name.c_str();
    info->persist_setup = ae_persist_setup;
    info->persist_by_callback_only = 1;
    // The runtime-settings pages travel in the same table as the mods.
    info->mods = KestrixV4::combined_mod_provider();

    s_players = players;
    s_netplay_offered = netplay ? 1 : 0;
    menu_host_record_launcher(s_netplay_offered, ae_disc_verify);
    KestrixV4::mod_runtime_set_launcher_netplay_context(false);
}

void ae_disc_verify_set_title(const std::string& title_id, uint32_t disc_crc, bool has_disc_crc,
                              const std::string& program_path) {
    s_title_id = title_id;
    s_disc_crc = disc_crc;
    s_crc_required = has_disc_crc;
    if (!program_path.empty()) s_program_path = program_path;
}

std::string ae_disc_last_checked() { return s_last_checked; }

std::string ae_disc_netplay_fingerprint(bool* acceptable) {
    if (acceptable) *acceptable = s_fingerprint_ok;
    return s_fingerprint;
}

int32_t ae_disc_verify(const char* path, DidezoLauncherCDiscVerify* out) {
    using namespace KestrixV4;
    if (!path || !*path || !out) return 0;
    s_last_checked = path;
    std::memset(out, 0, sizeof *out);
    if (!fntrace_is_game_started() && regional::profiles_loaded()) {
        const int pick = regional::picked(path);
        if (pick == 1) {
            out->verdict = 1;
            out->handoff = 1;
            return 1;
        }
        if (pick < 0) {
            out->verdict = 3;
            return 1;
        }
    }
    const std::string expected =
        disc_roster_expected_serial(g_disc_roster, g_disc_roster_serials, g_disc_program_subset, path, s_title_id);
    const bool netplay = s_netplay_offered != 0;
    const DiscIdentity id = identify_disc(path, expected, s_disc_crc, s_crc_required, s_crc_required, nullptr);
    std::string serial = !id.serial.empty() ? id.serial : expected;
    base_copy_text(out->region, sizeof out->region, id.region);
    out->iso = id.iso_found ? 1 : 0;

    int listed = 0;
    if (expected.empty() && id.opened && disc_roster_index(g_disc_roster, path) < 0) {
        const std::string judged = serial_for_list_judgement(path, id);
        listed = disc_roster_judge_serial(g_disc_roster_serials, g_disc_roster.size(), judged);
        if (listed == 1 && serial.empty()) serial = judged;
    }
    bool mismatch = false;
    if (!expected.empty() && id.opened && id.iso_found) {
        out->expected_kind = id.serial_confirmed ? 1 : 2;
        base_copy_text(out->expected, sizeof out->expected, expected);
        if (!id.serial_confirmed) {
            serial = id.serial;
            mismatch = true;
        }
    } else if (listed != 0) {
        out->expected_kind = listed;
        base_copy_text(out->expected, sizeof out->expected, disc_roster_serial_list(g_disc_roster_serials));
        mismatch = listed == 2;
    }
    base_copy_text(out->serial, sizeof out->serial, serial);

    if (netplay) {
        out->tracks = int32_t(id.track_count);
        out->netplay_ready = id.netplay_ok ? 1 : 0;
        base_copy_text(out->fingerprint, sizeof out->fingerprint, id.toc_fingerprint);
        base_copy_text(out->detail, sizeof out->detail, id.message);
        s_fingerprint = id.toc_fingerprint;
        s_fingerprint_ok = id.netplay_ok && !s_fingerprint.empty();
        psx_lobby_set_disc_fp(s_fingerprint_ok ? s_fingerprint.c_str() : "");
    } else {
        out->netplay_ready = 1;
        s_fingerprint.clear();
        s_fingerprint_ok = false;
    }

    if (!id.opened || !id.iso_found || mismatch)
        out->verdict = 3;
    else if ((id.crc_check_requested && id.crc_computed && !id.crc_matches) || (netplay && !id.netplay_ok))
        out->verdict = 2;
    else
        out->verdict = 1;
    // A disc that cannot be read says why, in the words of the command line
    // (a truncated CHD, a cue whose bin is missing), not only "Mismatch".
    if ((!id.opened || !id.iso_found) && !out->detail[0])
        base_copy_text(out->detail, sizeof out->detail, validate_disc_image(path, expected).message);

    std::string explain = mismatch ? "the disc does not carry the expected serial" : id.message;
    std::string content_text;
    if (!required_original_disc_matches(path, &content_text)) {
        out->verdict = 3;
        out->netplay_ready = 0;
        s_fingerprint_ok = false;
        base_copy_text(out->detail, sizeof out->detail, content_text);
        explain = content_text;
    }
    char note[400];
    std::snprintf(note, sizeof note, "verdict=%s serial=%s expected=%s tracks=%d%s%s",
                  verdict_word(out->verdict).c_str(), out->serial, out->expected, int(out->tracks),
                  explain.empty() ? "" : "; ", explain.c_str());
    psx_start_note_launcher("disc", note);
    return 1;
}

int32_t ae_bios_verify(const char* path, DidezoLauncherCBiosVerify* out) {
    if (!out) return 0;
    std::memset(out, 0, sizeof *out);
    try {
        if (!path || !*path) {
            char text[200];
            if (g_title_prefers_openbios && (psx_bios_bundled() || openbios_image_present())) {
                out->ok = 1;
                bios_status(out, "Using bundled OpenBIOS.");
            } else if (g_title_prefers_openbios && psx_bios_registry_count == 0 &&
                       psx_game_codegen_generate_installed() != 0) {
                out->ok = 1;
                std::snprintf(text, sizeof text,
                              "OpenBIOS will be emitted on Generate & rebuild (optional: pick %s). Play uses "
                              "build-release/ after rebuild.",
                              kBiosFile);
                bios_status(out, text);
            } else {
                std::snprintf(text, sizeof text, "PlayStation BIOS required (%s).", kBiosFile);
                bios_status(out, text);
            }
        } else {
            verify_bios_file(path, out);
        }
    } catch (const std::exception& e) {
        bios_status(out, std::string("BIOS check failed: ") + e.what());
    } catch (...) {
        bios_status(out, "BIOS check failed.");
    }
    psx_start_note_launcher("bios", out->status);
    return 1;
}

int32_t ae_memcard_inspect(const char* path, DidezoLauncherCMemcard* card) {
    if (!path || !*path || !card) return 0;
    MemcardSummary s{};
    if (memcard_summary_path(path, &s) != 0) return 0;
    card->formatted = s.valid;
    card->used_blocks = s.used_blocks;
    std::memcpy(card->block_used, s.used, sizeof card->block_used);
    return 1;
}

int32_t ae_prepare_disc(const char* source, char* out_path, size_t out_cap, char* error, size_t error_cap) {
    if (!source || !out_path || out_cap == 0 || !*source) return 0;
    out_path[0] = '\0';
    if (error && error_cap) error[0] = '\0';
    auto fail = [&](const std::string& text) {
        if (error && error_cap) base_copy_text(error, error_cap, text);
        return 0;
    };
    std::error_code ec;
    if (!fs::is_regular_file(source, ec)) return fail("Source dump not found.");
    const fs::path script = find_upward(program_folder(), "tools/prepare_disc.py");
    if (script.empty()) return fail("tools/prepare_disc.py not found near the executable.");
    const fs::path out_dir = script.parent_path().parent_path() / "vexa";
    fs::create_directories(out_dir, ec);
    const std::vector<std::string> args = {script.string(), source, "--out-dir", out_dir.string()};
    int status = 0;
    for (const char* python : {"python3", "python"}) {
        std::vector<std::string> command = {python};
        command.insert(command.end(), args.begin(), args.end());
        status = run_program(command);
        if (status == 0) break;
    }
    if (status != 0) {
        char text[160];
        std::snprintf(text, sizeof text, "prepare_disc.py failed (exit %d). Check the dump is 2448 bytes/sector.",
                      status);
        return fail(text);
    }
    fs::path image = out_dir / "Vexa Duel (USA).cue";
    if (!fs::exists(image, ec)) image = out_dir / "Vexa Duel (USA).bin";
    if (!fs::exists(image, ec)) return fail("prepare_disc finished but no .cue/.bin was written.");
    base_copy_text(out_path, out_cap, normalize_disc_path_for_launch(image.string()));
    return 1;
}

int32_t ae_bios_prepare(const char* bios_path, char* error, size_t error_cap,
                        void (*progress)(void* user, float fraction, const char* text), void* user) {
    if (error && error_cap) error[0] = '\0';
    if (!bios_path || !*bios_path) {
        if (error && error_cap) base_copy_text(error, error_cap, "No BIOS selected.");
        return 0;
    }
    const fs::path folder = program_folder();
    fs::path bios = bios_path;
    if (bios.is_relative() && !folder.empty()) bios = folder / bios;
    ProgressRelay relay{progress, user};
    psx_bios_module_set_progress(relay_progress, &relay);
    char text[256] = {};
    const PsxBiosBackend* b =
        psx_bios_module_acquire(bios.string().c_str(), folder.string().c_str(), 1, text, sizeof text);
    psx_bios_module_set_progress(nullptr, nullptr);
    if (!b) {
        if (error && error_cap) base_copy_text(error, error_cap, text);
        return 0;
    }
    if (progress) progress(user, 1.0f, "BIOS ready.");
    return 1;
}

void ae_rui_set_sidecar_paths(const char* program_path) {
    if (program_path && *program_path) s_program_path = program_path;
    const fs::path folder = !g_data_dir.empty() ? g_data_dir : fs::path(program_path ? program_path : "").parent_path();
    s_keybinds_path = (folder / "keybinds.ini").string();
    s_config_path = (folder / "config.ini").string();
}

int32_t ae_persist_setup(void*, const char* disc, const char* bios) {
    const char* program = s_program_path.empty() ? nullptr : s_program_path.c_str();
    for (const auto& [name, value] : {std::pair{"disc.cfg", disc}, std::pair{"bios.cfg", bios}}) {
        if (value && *value) {
            write_cached_path(program, name, value);
        } else {
            std::error_code ec;
            fs::remove(sidecar_cfg_path(program, name), ec);
        }
    }
    return 1;
}

const std::string& ae_rui_keybinds_path() { return s_keybinds_path; }
const std::string& ae_rui_config_path() { return s_config_path; }

std::string trim_launcher_device(const std::string& text) {
    size_t b = 0, e = text.size();
    while (b < e && std::isspace((unsigned char)text[b])) ++b;
    while (e > b && std::isspace((unsigned char)text[e - 1])) --e;
    return text.substr(b, e - b);
}

int launcher_source_from_device(const std::string& device, int allow_mouse, int allow_guncon) {
    std::string d = trim_launcher_device(device);
    for (char& c : d) c = char(std::tolower((unsigned char)c));
    if (d.empty() || d == "none") return 0;
    if (d == "keyboard") return 1;
    if (d == "mouse") return allow_mouse ? 3 : 0;
    if (d == "guncon") return allow_guncon ? 4 : 0;
    return 2;
}
