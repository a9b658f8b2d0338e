// The mod runtime as start-up uses it: opening the catalogue for a title and
// auditing plugin manifests.
#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace KestrixV4 {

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

// The seats a netplay match may have for the requested count: mods may
// lower it; without mod content every match has the two ports.
int mod_runtime_netplay_player_limit(int requested);
// The plan fingerprint agreed for a netplay match (64 hex digits); empty
// when no plan is agreed.
void mod_runtime_set_session_plan_fp(const std::string& fp);
std::string mod_runtime_session_plan_fp();
// The fingerprint of a fresh plan for the disc (the measured one without
// arguments) when every resource in it is verified; empty otherwise.
std::string mod_runtime_plan_fingerprint_portable(const std::string& disc, std::string* error);
std::string mod_runtime_plan_fingerprint_portable();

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
