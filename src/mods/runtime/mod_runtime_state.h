// The mod runtime's one committed state between the package catalogue and the
// running game, the steps that open, commit and check it, and the hook
// context plugin callbacks run under. No lock: commits run one at a time and
// never while the game runs.
#pragma once
#include <cstdint>
#include <exception>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "mods/mod_machine_hooks.h"
#include "exec/abi/cpu_state.h"
#include "exec/abi/psx_func_override.h"
#include "mods/mod_disc_request.h"
#include "mods/mod_lobby_caps.h"
#include "mods/mod_package_manager.h"
#include "mods/mod_session.h"
#include "mods/title_mod_settings.h"

namespace KestrixV4 {

struct RuntimeMods {
    // A run of 2,336-byte Mode 2 sector bodies appended behind the base disc;
    // the bytes belong to a plugin resource or to extent_buffers.
    struct DiscExtent {
        uint32_t first_lba = 0;
        uint32_t sector_count = 0;
        const uint8_t* sectors = nullptr;
    };
    // Bytes laid over the disc's user data when a file is replaced.
    struct DerivedDiscPatch {
        uint64_t byte_offset = 0;  // sector * 2,048 + offset in the sector
        std::vector<uint8_t> bytes;
    };
    // An appended CD audio track: its own PCM, or else audio of the base disc
    // from source_lba on.
    struct AudioTrack {
        uint32_t first_lba = 0;
        uint32_t sector_count = 0;
        uint32_t source_lba = 0;
        const uint8_t* pcm = nullptr;
    };
    using SectorIndex = std::map<uint32_t, std::vector<uint64_t>>;

    std::vector<DiscExtent> disc_extents;
    std::vector<DerivedDiscPatch> disc_patches;
    std::vector<std::vector<uint8_t>> extent_buffers;
    std::vector<AudioTrack> audio_tracks;
    uint32_t extent_start = 0;
    bool activating_plugins = false;
    ModPackageManager manager{std::filesystem::path()};
    ModResolution committed_plan;
    ModResolution last_plan;
    // What the saved selection resolves to now; feature switches refresh it.
    ModResolution preview;
    SectorIndex raw_write_index, user_write_index, raw_overlay_index, user_overlay_index;
    std::string game_id;
    std::string last_error;
    std::string exe_digest;
    std::string disc_digest;
    std::string disc_path;
    std::string derived_disc_path;
    uint32_t entry_address = 0;
    std::map<std::string, std::string> selection_file_digests;
    bool initialized = false;
    bool plan_committed = false;
    bool exe_writes_applied = false;
    // The entry-point guard refused the plan; every later write is guarded.
    bool exe_writes_refused = false;
    bool disc_patches_enabled = false;
    bool disc_plan_rejected = false;
    bool own_view_plan = false;
    bool launcher_netplay_context = false;
    // Hook context: the plugin whose callback runs, the CPU handed to it
    // (null where it gets no live CPU) and whether it finished the call.
    const ModResolution::Plugin* current_plugin = nullptr;
    CPUState* current_cpu = nullptr;
    bool finish_requested = false;
};

// The process's one instance, built on first use.
RuntimeMods& runtime_mods();
// The live catalogue as it was before the first netplay commit that replaced
// or changed it; leaving netplay puts it back.
std::optional<ModPackageManager>& saved_offline_catalogue();
// Keeps the dispatch note's copy of entry_address; called wherever it is set.
void note_entry_address(uint32_t entry);

// Asks the calling thread's progress listener whether to go on; without one
// the work always goes on. A cancel sets `error` to "Preparation canceled.".
bool preparation_continues(float fraction, const std::string& message, std::string* error);
// Digest of the disc's content, counted under "startup.disc_hash".
bool measured_disc_digest(const std::string& disc, std::string& digest, std::string* error);
// Media preparation for the disc; `measure` also hashes the disc first.
bool prepare_mod_resources(const std::string& disc, std::string* error, bool measure);
// Turns a resolved plan into the committed state, or leaves the previous one
// fully in force and says why.
bool install_plan(ModResolution plan, bool offline, bool verify, std::string* error);

// Switches every armed plugin hook off; the game's own netplay hooks stay.
void clear_function_entry_hooks();
// Builds the hook tables from the registered hooks of the plan's plugins, in
// plan order, and sets the hook flags.
void build_hook_tables(const std::vector<ModResolution::Plugin>& plugins);

// Runs a plugin callback under the hook context: the plugin and CPU current,
// no finish requested; the context is restored afterwards. A callback that
// throws ends the run naming the plugin, the guest address and the error,
// after the context was restored: no exception may reach generated code.
[[noreturn]] void plugin_callback_threw(const ModResolution::Plugin* plugin, uint32_t pc, const char* what);
template <typename Fn>
auto call_plugin(const ModResolution::Plugin* plugin, CPUState* cpu, uint32_t pc, Fn&& fn) -> decltype(fn()) {
    HookContextSnapshot saved;
    mod_runtime_function_entry_context_save(&saved);
    RuntimeMods& mods = runtime_mods();
    mods.current_plugin = plugin;
    mods.current_cpu = cpu;
    mods.finish_requested = false;
    try {
        if constexpr (std::is_void_v<decltype(fn())>) {
            fn();
            mod_runtime_function_entry_context_restore(&saved);
        } else {
            auto result = fn();
            mod_runtime_function_entry_context_restore(&saved);
            return result;
        }
    } catch (const std::exception& e) {
        mod_runtime_function_entry_context_restore(&saved);
        plugin_callback_threw(plugin, pc, e.what());
    } catch (...) {
        mod_runtime_function_entry_context_restore(&saved);
        plugin_callback_threw(plugin, pc, "unknown exception");
    }
}
// The trampoline through which armed package overrides run (context: the
// owning plan plugin).
int32_t invoke_package_override(CPUState* cpu, PsxFuncOverrideFn handler, void* plugin);

// [address, address + bytes) lies in main RAM, in any segment but KSEG2.
inline bool guest_ram_range(uint32_t address, uint64_t bytes) {
    if ((address >> 30) == 3u) return false;
    const uint32_t phys = address & 0x1FFFFFFFu;
    return phys < g_psx_ram_size && bytes <= uint64_t(g_psx_ram_size - phys);
}

// Host-output scope depth (above 0 while a host-output hook runs on a
// sandbox copy) and the sandbox's memory callbacks.
int32_t& host_output_depth();
bool mod_host_output_write_blocked();
uint32_t ho_peek_word(uint32_t address);
uint16_t ho_peek_half(uint32_t address);
uint8_t ho_peek_byte(uint32_t address);
void ho_drop_word(uint32_t address, uint32_t value);
void ho_drop_half(uint32_t address, uint32_t value);
void ho_drop_byte(uint32_t address, uint32_t value);
void reset_live_option_overrides();
// Whether the feature ("package/feature") turned vsync off while running.
bool mod_runtime_vsync_warned(const std::string& key);
// The tail of every selection change: save state.toml, re-resolve `preview`
// (empty before a disc was committed) and clear last_error; 0 with the
// save's message in last_error.
int save_and_preview(RuntimeMods& mods);
// Whether the saved selection enables any feature of the package (the first
// enabled one in manifest order ends the search); implicit enabling by
// another package's requirement does not count.
bool package_has_enabled_feature(const ModPackage& package);

// --- Feature lists of a netplay mod plan ---
// A list is tokens separated by ',', each a feature name, optionally '=' and
// its options: assignments option~value separated by '+'.
// Splits at the first '='; without one the whole token is the name.
void feat_token_split(std::string_view token, std::string& name, std::string& value);
// Sets the options of the first token naming the feature with a non-empty
// value, in order, through the manager; later tokens are not read. A null
// text or no such token succeeds. The first malformed assignment or refused
// option fails (the options set before it stay) and sets `error` when given.
bool feat_csv_apply_options(ModPackageManager& manager, const std::string& package_id,
                            const std::string& feature_id, const char* text, std::string* error);
// Whether a token of the list names the feature; a null or empty list wants
// every feature.
bool feat_csv_wants(const char* text, const std::string& feature_id);

// --- Netplay commits ---
// The host's mod plan offer as read from the lobby's record: each text cut at
// its field's end, the count kept within the record's capacity.
struct NetplayOffer {
    struct Mod {
        std::string id;
        std::string version;
        std::string features;
    };
    bool present = false;  // a match with an offer (version not 0)
    std::string fingerprint;
    std::vector<Mod> mods;
};
NetplayOffer netplay_offer_of(const PsxLobbyMatchCaps& caps);
// The offer of the lobby's current match; not present without a match.
NetplayOffer current_netplay_offer();
// The settings the host chose for a title profile's settings feature: the
// offer's when it lists mods (only the declared package, version and
// feature), else the live ones. Records them in the plan's selections and
// gives their fingerprint (empty for a profile without settings).
bool prepare_profile_settings(const PSXModNetplayProfile& profile, const NetplayOffer* offer,
                              ModResolution& plan, std::string& fingerprint, std::string* error);
// Clears mods, then installs a plan of only the features this player may
// keep for their own view (with `host_only_filter`, only host-only ones).
// Never fails: without such features the match runs vanilla.
void commit_netplay_own_features(const std::string& disc, std::string* error, bool host_only_filter);

// --- Plan fingerprints ---
bool netplay_resources_verified(const std::vector<ModResolution::Resource>& resources, std::string* error);
bool mod_runtime_verify_session_plan_fp(std::string* error);
// Whether an offline commit may leave the disc unread.
bool offline_disc_independent();
// The live catalogue with everything but the title's loading feature off.
ModPackageManager title_loading_selection();

// --- Disc images of the committed plan ---
// The measured disc's data file: a cue sheet's first FILE, else the disc path.
// Empty with the reason in last_error.
std::filesystem::path raw_image_path(RuntimeMods& mods);
bool valid_cached_disc(const std::filesystem::path& path, const ModResolution::DerivedDisc& disc);
// Runs the trusted decoder as a child process from an argument list (never a
// shell); true when it exits with status 0.
bool run_xdelta_decode(RuntimeMods& mods, const std::filesystem::path& decoder, const std::filesystem::path& source,
                       const std::filesystem::path& patch, const std::filesystem::path& output);
// Records "sha256:<hex>" of the saved state.toml; a missing file drops the
// record.
bool record_selection_file(RuntimeMods& mods, std::map<std::string, std::string>& digests);
// The four sector indexes of the committed plan's disc writes and overlays.
void build_mod_disc_index(RuntimeMods& mods);
// Lays the committed plan over one sector just read (raw 2,352 or user 2,048
// bytes); a failed guard disables the disc overlay for the rest of the run.
void patch_committed_disc_sector(uint32_t lba, bool raw, uint8_t* buf, uint32_t len);
// The appended run holding lba, or null.
const RuntimeMods::DiscExtent* find_disc_extent(const RuntimeMods& mods, uint32_t lba);
// With the drive roster's resolver installed: true and its selected disc in
// `path` (null or empty: none). False without a resolver.
bool roster_mounted_disc(const char** path);
// Tells the start-up watchdog that a long read by name is still going.
void note_disc_read_progress();

// The provider a plugin registered for disc requests, or null.
ModDiscRequestProvider mod_runtime_disc_request_provider();
// The plugin that installed the provider (its hook context), or null.
const ModResolution::Plugin* mod_runtime_disc_request_plugin();
void clear_disc_request_provider();

// Whether the HD texture folders of a feature may be installed; a refusal
// leaves the verdict in `error`.
// The folder check's (usable, verdict) for a texture game id and a chosen
// path, remembered per process until cleared; `recheck` asks again.
const std::pair<bool, std::string>& texture_pack_verdict(const std::string& texture_game_id, const std::string& path,
                                                         bool recheck);
void clear_texture_pack_verdicts();
bool texture_install_check(const ModPackage& package, const std::string& feature_id, std::string* error,
                           bool revalidate);

}  // namespace KestrixV4

// --- Mod snapshot sections ---
// Whether the registrations of the package count now: never without an ok
// committed plan or under an own-view plan; while title netplay runs only the
// profile's id; else the packages of the committed plan.
extern "C" int mod_runtime_snapshot_package_active(const char* name);
// Tests: forgets every snapshot provider, guard and loaded observer. Plugins
// never unregister.
void mod_snapshot_test_reset();
