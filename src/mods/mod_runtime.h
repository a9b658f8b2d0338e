// The mod runtime as start-up and the lobby use it: opening the catalogue for
// a title, auditing plugin manifests, plan fingerprints and the commits of a
// netplay match.
#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "mods/mod_lobby_caps.h"

namespace KestrixV4 {

struct ModResolution;

struct ModPluginAudit {
    std::vector<std::string> undeclared;  // registered plugin ids no manifest declares, in id order
    std::vector<std::string> declared;    // distinct declared plugin ids, sorted
    std::vector<std::string> errors;
    std::size_t manifests = 0;            // manifests read successfully
};

// Opens the mod catalogue under `mods_dir` for the title and forgets every
// plan, callback and disc measurement of an earlier opening; false with a
// reason in `error` when the catalogue or the selection cannot be read, and
// then later commits succeed without mods. The executable is hashed for
// packages pinned to it; an unreadable one only leaves them out.
bool mod_runtime_initialize(const std::filesystem::path& mods_dir, const std::string& title_id, uint32_t entry_pc,
                            const std::string& exe_path, std::string* error);

// Reads every manifest.toml below the folders (not following folder links)
// and lists the registered plugins none of them declares. Never stops early:
// each folder that is not one, each unreadable manifest and each failed walk
// adds a message to `errors`.
ModPluginAudit mod_audit_registered_plugins(const std::vector<std::filesystem::path>& folders);

// The private disc image the committed mod plan mounts instead of the stock
// disc; empty when the plan changes nothing on the disc.
std::filesystem::path mod_runtime_effective_disc_path();

// The title netplay profile's player count, or `fallback` when it names none.
int mod_runtime_netplay_player_limit(int fallback);
// The plan fingerprint agreed for a netplay match (64 hex digits); empty
// when no plan is agreed.
void mod_runtime_set_session_plan_fp(const std::string& fp);
std::string mod_runtime_session_plan_fp();
// The fingerprint of a fresh plan for the disc (the measured one without
// arguments) when every resource in it is verified; empty otherwise.
std::string mod_runtime_plan_fingerprint_portable(const std::string& disc, std::string* error);
std::string mod_runtime_plan_fingerprint_portable();

// --- Netplay commits; each replaces the offline commit for one match ---
// The host's settings fingerprint for the offer of the current title
// profile's settings feature (exactly one offered mod).
bool mod_runtime_netplay_settings_fingerprint(const PsxLobbyMatchCaps& offer, std::string& fingerprint,
                                              std::string* error);
// Drops every plugin, override and disc change for a vanilla match; an empty
// plan counts as committed. The catalogue and the selection stay. Always true.
bool mod_runtime_clear_for_netplay(std::string* error);
// The current title profile's own plan after proving the host's settings or
// loading plan; clears mods first, and without a profile the match runs
// vanilla (true).
bool mod_runtime_commit_netplay(const std::string& disc, std::string* error);
// Aligns the live selection with the host's offer and commits it; without an
// offer, the direct LAN commit. A failure restores the live catalogue and the
// session plan fingerprint.
bool mod_runtime_commit_for_netplay(const std::string& disc, std::string* error);
// Commits the live selection for a direct LAN match; its portable
// fingerprint becomes the session's.
bool mod_runtime_commit_for_direct_netplay(const std::string& disc, std::string* error);
// With a title profile its commit; otherwise the player's own-view features,
// and true whatever they gave.
bool mod_runtime_commit_netplay_view(const std::string& disc, std::string* error);
// "package/feature" keys of the plan that may stay for one player's view:
// every plugin of the feature has a netplay role, the feature writes nothing
// and its package builds no derived disc. In byte order.
std::vector<std::string> mod_runtime_netplay_view_features(const ModResolution& plan);
// Whether the selected version's feature is marked host-only.
bool mod_runtime_feature_host_only(const std::string& package_id, const std::string& feature_id);
// While an own-view plan is committed and ok: whether one of its plugins
// reads input (the session's admission asks), and whether it has any plugin
// (session start asks).
bool mod_runtime_netplay_input_active();
bool mod_runtime_netplay_view_active();
// After a match: drops a title netplay plan and puts back the catalogue a
// netplay commit saved, with its preview; without a saved one only the
// netplay plan changes.
void mod_runtime_end_netplay();

// Media preparation for the disc, measuring it first; false with a reason.
bool mod_runtime_prepare_resources(const std::string& disc, std::string* error);
// There is no cached preparation: always false.
bool mod_runtime_try_prepare_cached(const std::string& disc);

// Marks that mod commits run for the launcher's netplay context; the mod
// provider consults it.
void mod_runtime_set_launcher_netplay_context(bool on);
bool mod_runtime_launcher_netplay_context();
// The launcher shows the netplay lobby's view of the mods.
void mod_runtime_set_netplay_lobby_view(bool on);
bool mod_runtime_netplay_lobby_view();

}  // namespace KestrixV4
