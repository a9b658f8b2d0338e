// The mod runtime's state: opening the catalogue at start-up, media
// preparation with the measured disc digest, the launcher's progress channel
// and the callbacks other parts of the program register with the runtime.
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "base/launch_timing.h"
#include "cdrom/disc_requirements.h"
#include "core/netplay_hooks.h"
#include "exec/abi/psx_mod_disc.h"
#include "exec/abi/psx_mod_services.h"
#include "gpu/mod_counters.h"
#include "mods/mod_runtime.h"
#include "mods/runtime/mod_runtime_state.h"
#include "mods/title_mod_settings.h"
#include "base/env_switches.h"

namespace KestrixV4 {

namespace fs = std::filesystem;

namespace {

void (*s_progress_hook)() = nullptr;
ModMountedDiscPathFn s_mounted_disc_path = nullptr;
ModMountedDiscIndexFn s_mounted_disc = nullptr;
ModDiscRequestProvider s_disc_request_provider = nullptr;
const ModResolution::Plugin* s_disc_request_plugin = nullptr;
bool s_lobby_view = false;
bool s_content_negotiation = false;
bool s_hide_hidden_features = false;
std::string s_session_plan_fp;

thread_local const ModProgressFn* active_prepare_progress = nullptr;

void report(const std::string& from, std::string* error) {
    if (error) *error = from;
}

// Letters, digits, '-' and '_' stay; every other byte becomes '_'.
std::string texture_folder_name(const std::string& game_id) {
    std::string name = game_id;
    for (char& c : name) {
        const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                          c == '_';
        if (!keep) c = '_';
    }
    return name.empty() ? "game" : name;
}

bool targets_game(const ModPackage& package, const std::string& game_id) {
    for (const ModTarget& t : package.targets)
        if (t.game_id == game_id || t.game_id == "*") return true;
    return false;
}

// An unbound "pack" folder of the HD texture plugin gets a folder of its own
// under the mods root, with the two folders the texture code fills.
void default_texture_pack_folders(RuntimeMods& mods) {
    const std::string folder = texture_folder_name(mods.game_id);
    for (const auto& [id, versions] : mods.manager.catalog) {
        const ModPackage* package = mods.manager.selected_package(id);
        if (!package || !targets_game(*package, mods.game_id)) continue;
        for (const ModPlugin& plugin : package->plugins) {
            if (plugin.id != "psx.hd-textures") continue;
            if (!mods.manager.feature_resource_path(id, plugin.feature, "pack").empty()) continue;
            const ModResource* pack = find_resource(*package, plugin.feature, "pack");
            if (!pack || (pack->format != "folder" && pack->format != "directory")) continue;
            std::string error;
            if (!mods.manager.set_generated_feature_resource_default(id, plugin.feature, "pack",
                                                                     fs::path("texture-packs") / folder, &error)) {
                std::fprintf(stderr, "kestrix: texture pack folder: %s\n", error.c_str());
                continue;
            }
            const fs::path root = mods.manager.feature_resource_path(id, plugin.feature, "pack");
            std::error_code ec;
            for (const char* sub : {"replacements", "dumps"}) {
                fs::create_directories(root / sub, ec);
                if (ec) {
                    std::fprintf(stderr, "kestrix: texture pack folder: %s\n", ec.message().c_str());
                    break;
                }
            }
        }
    }
}

// A profile that is not the default becomes current while its settings
// feature is on; otherwise the first default profile.
const PSXModNetplayProfile* requested_netplay_profile() {
    const RuntimeMods& mods = runtime_mods();
    const PSXModNetplayProfile* fallback = nullptr;
    for (uint32_t i = 0; i < psx_mod_netplay_profile_count(); ++i) {
        const PSXModNetplayProfile* p = psx_mod_netplay_profile_at(i);
        if (!p) continue;
        if (!p->not_default) {
            if (!fallback) fallback = p;
            continue;
        }
        if (mods.initialized && p->settings_package &&
            mods.manager.feature_enabled(p->settings_package, p->settings_feature))
            return p;
    }
    return fallback;
}

int requested_netplay_players() {
    const PSXModNetplayProfile* p = psx_mod_netplay_profile();
    if (!p) return 0;
    const RuntimeMods& mods = runtime_mods();
    const int max_players = int(p->max_players);
    if (max_players != 0 && p->player_option) {
        const std::string value =
            psx_mod_netplay_is_active()
                ? mods.manager.feature_option_value(mods.committed_plan, p->settings_package, p->settings_feature,
                                                    p->player_option)
                : mods.manager.feature_option_value(p->settings_package, p->settings_feature, p->player_option);
        if (value == "none") return max_players - 1;
    }
    return max_players;
}

fs::path imports_folder() {
    fs::path base;
    if (const char* cache = base_env("XDG_CACHE_HOME")) {
        base = cache;
    } else if (const char* home = base_env("HOME")) {
        base = fs::path(home) / ".cache";
    }
    if (base.empty()) {
        std::error_code ec;
        base = fs::temp_directory_path(ec);
    }
    return base / "kestrix/imports";
}

}  // namespace

RuntimeMods& runtime_mods() {
    static RuntimeMods mods;
    return mods;
}

std::optional<ModPackageManager>& saved_offline_catalogue() {
    static std::optional<ModPackageManager> saved;
    return saved;
}

bool mod_runtime_initialize(const fs::path& mods_dir, const std::string& title_id, uint32_t entry_pc,
                            const std::string& exe_path, std::string* error) {
    RuntimeMods& mods = runtime_mods();
    s_mounted_disc_path = nullptr;
    s_mounted_disc = nullptr;
    s_disc_request_provider = nullptr;
    s_disc_request_plugin = nullptr;
    psx_mod_netplay_set_active(0);
    psx_mod_netplay_set_options_identity("");
    saved_offline_catalogue().reset();
    s_session_plan_fp.clear();
    mods.manager.set_root(fs::path());

    clear_function_entry_hooks();
    mods.disc_extents.clear();
    mods.disc_patches.clear();
    mods.extent_buffers.clear();
    mods.audio_tracks.clear();
    mods.extent_start = 0;
    psx_mod_clear_function_replacements();

    mods.committed_plan = ModResolution();
    mods.plan_committed = false;
    reset_live_option_overrides();
    mods.last_plan = ModResolution();
    for (RuntimeMods::SectorIndex* index :
         {&mods.raw_write_index, &mods.user_write_index, &mods.raw_overlay_index, &mods.user_overlay_index})
        index->clear();
    for (std::string* text : {&mods.game_id, &mods.last_error, &mods.exe_digest, &mods.disc_digest, &mods.disc_path,
                              &mods.derived_disc_path})
        text->clear();
    mods.entry_address = 0;
    note_entry_address(0);
    mods.initialized = mods.exe_writes_applied = mods.exe_writes_refused = mods.disc_patches_enabled = mods.disc_plan_rejected = false;

    mods.manager.set_root(mods_dir);
    mods.game_id = title_id;
    mods.entry_address = entry_pc & 0x1FFFFFFFu;
    note_entry_address(mods.entry_address);
    if (!mods.manager.scan(&mods.last_error) || !mods.manager.load_state(&mods.last_error)) {
        report(mods.last_error, error);
        return false;
    }

    std::string migrate_error;
    if (!migrate_legacy_video_settings(mods.manager, mods_dir.parent_path() / "settings.toml", &migrate_error))
        std::fprintf(stderr, "kestrix: %s\n", migrate_error.c_str());
    for (const std::string& message : mods.manager.ignored_manifests)
        std::fprintf(stderr, "kestrix: mod manifest ignored: %s\n", message.c_str());
    for (const std::string& id : mods.manager.dormant_selections())
        std::printf("kestrix: mod selection kept but inactive: %s is not in this build's mod catalog\n", id.c_str());
    default_texture_pack_folders(mods);

    // A missing executable is not an error: packages pinned to it stay out.
    if (!disc_content_sha256(exe_path, mods.exe_digest, &mods.last_error)) {
        mods.exe_digest.clear();
        mods.last_error.clear();
    }

    mods.initialized = true;
    psx_mod_netplay_set_profile_selector(requested_netplay_profile);
    psx_mod_netplay_set_player_count_selector(requested_netplay_players);
    return true;
}

bool measured_disc_digest(const std::string& disc, std::string& digest, std::string* error) {
    HostLaunchTimingScope timing(HostLaunchStage::disc_hash, nullptr, nullptr);
    // Without a disc there is no content to vouch for: a netplay plan is then
    // never verified, though an offline commit goes on with an empty digest.
    if (disc.empty()) {
        digest.clear();
        report("no disc image to measure", error);
        return false;
    }
    psx_mod_counter_add("startup.disc_hash", 1);
    const bool ok = disc_content_sha256(disc, digest, error);
    if (ok) timing.ok = 1;
    return ok;
}

bool prepare_mod_resources(const std::string& disc, std::string* error, bool measure) {
    HostLaunchTimingScope timing(HostLaunchStage::prepare_resources, nullptr, nullptr);
    RuntimeMods& mods = runtime_mods();
    if (!mods.initialized) {
        timing.ok = 1;
        return true;
    }
    if (measure && !disc.empty() && (disc != mods.disc_path || mods.disc_digest.empty())) {
        std::string digest;
        if (!measured_disc_digest(disc, digest, &mods.last_error)) {
            report(mods.last_error, error);
            return false;
        }
        mods.disc_path = disc;
        mods.disc_digest = digest;
    }
    const ModProgressFn progress = active_prepare_progress ? *active_prepare_progress : ModProgressFn();
    const bool ok = mods.manager.prepare_resources(mods.game_id, disc, imports_folder(), &mods.last_error, false,
                                                   progress);
    if (!ok) report(mods.last_error, error);
    if (ok) timing.ok = 1;
    return ok;
}

bool mod_runtime_prepare_resources(const std::string& disc, std::string* error) {
    return prepare_mod_resources(disc, error, true);
}

bool mod_runtime_try_prepare_cached(const std::string&) { return false; }

bool preparation_continues(float fraction, const std::string& message, std::string* error) {
    if (!active_prepare_progress || !*active_prepare_progress) return true;
    const bool go_on = (*active_prepare_progress)(fraction, message);
    if (!go_on && error) *error = "Preparation canceled.";
    return go_on;
}

bool mod_runtime_prepare_for_launcher(const std::string& disc, std::string* error, const ModProgressFn& progress) {
    struct Listening {
        const ModProgressFn* saved = active_prepare_progress;
        explicit Listening(const ModProgressFn& p) { active_prepare_progress = &p; }
        ~Listening() { active_prepare_progress = saved; }
    } listening(progress);
    return mod_runtime_commit(disc, error, true);
}

void mod_runtime_set_session_plan_fp(const std::string& fp) { s_session_plan_fp = fp; }
std::string mod_runtime_session_plan_fp() { return s_session_plan_fp; }

void mod_runtime_set_launcher_netplay_context(bool on) { runtime_mods().launcher_netplay_context = on; }
bool mod_runtime_launcher_netplay_context() { return runtime_mods().launcher_netplay_context; }
void mod_runtime_set_netplay_lobby_view(bool on) { s_lobby_view = on; }
bool mod_runtime_netplay_lobby_view() { return s_lobby_view; }
void mod_runtime_set_netplay_content_negotiation(bool on) { s_content_negotiation = on; }
bool mod_runtime_netplay_content_negotiation() { return s_content_negotiation; }
void mod_runtime_set_hide_hidden_features(bool on) { s_hide_hidden_features = on; }
bool mod_runtime_hide_hidden_features() { return s_hide_hidden_features; }

ModDiscRequestProvider mod_runtime_disc_request_provider() { return s_disc_request_provider; }
const ModResolution::Plugin* mod_runtime_disc_request_plugin() { return s_disc_request_plugin; }

void clear_disc_request_provider() {
    s_disc_request_provider = nullptr;
    s_disc_request_plugin = nullptr;
}


}  // namespace KestrixV4

void mod_runtime_set_progress_hook(void (*hook)()) { KestrixV4::s_progress_hook = hook; }

bool KestrixV4::roster_mounted_disc(const char** path) {
    *path = nullptr;
    if (!s_mounted_disc_path) return false;
    *path = s_mounted_disc_path();
    return true;
}

void KestrixV4::note_disc_read_progress() {
    if (s_progress_hook) s_progress_hook();
}

extern "C" int psx_mod_mounted_disc(void) { return KestrixV4::s_mounted_disc ? KestrixV4::s_mounted_disc() : 0; }

void mod_runtime_set_mounted_disc_resolver(ModMountedDiscPathFn path, ModMountedDiscIndexFn index) {
    KestrixV4::s_mounted_disc_path = path;
    KestrixV4::s_mounted_disc = index;
}

void psx_mod_set_disc_request_provider(ModDiscRequestProvider provider) {
    using namespace KestrixV4;
    if (!provider) {
        clear_disc_request_provider();
        return;
    }
    const RuntimeMods& mods = runtime_mods();
    if (!mods.initialized || !mods.activating_plugins || !mods.committed_plan.ok || !mods.current_plugin ||
        mods.own_view_plan || psx_netplay_hooks_active())
        return;
    s_disc_request_provider = provider;
    s_disc_request_plugin = mods.current_plugin;
}
