// What start-up hands the mod runtime from the title configuration.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "gpu/mod_gpu_hooks.h"
#include "mods/mod_machine_hooks.h"

namespace KestrixV4 {
void mod_runtime_set_netplay_content_negotiation(bool on);
bool mod_runtime_netplay_content_negotiation();
void mod_runtime_set_hide_hidden_features(bool on);
bool mod_runtime_hide_hidden_features();
}  // namespace KestrixV4

// The title netplay profile of the mods in use; null when there is none.
struct PsxModNetplayProfile {
    std::vector<std::string> content;
    std::string id;       // also the simulation plugin that must be registered
    std::string version;  // under 64 characters
    std::string renderer_plugin;  // optional
    std::string settings_package;  // also names the activation feature
    std::string settings_feature;
    std::string loading_package;
    std::string loading_feature;
    std::string loading_plugin;
    // Optional option of the settings feature whose value asks for the
    // renderer plugin.
    std::string renderer_option;
    std::string renderer_value;
    bool activation = false;
    int max_players = 0;
    std::string players_option;
    bool savestates_supported = true;  // false: no save states while title netplay runs
};
const PsxModNetplayProfile* psx_mod_netplay_profile();
int psx_mod_netplay_profile_count();
const PsxModNetplayProfile* psx_mod_netplay_profile_at(int index);
// Title netplay is active only with a current profile.
void psx_mod_netplay_set_active(int on);
// 0 while title netplay runs under a profile that forbids save states.
int psx_mod_netplay_savestates_supported();
// Tests: title netplay active without a profile (no profile can be registered yet).
void mod_netplay_test_set_active(int on);
// Tests: the current profile (null: none), which titles cannot register yet.
void mod_netplay_test_set_profile(const PsxModNetplayProfile* profile);
// Stores the options identity: empty text, or 64 hex digits (kept in
// lower case) while the current profile names a settings package or a
// loading plugin; 0 refuses and keeps the stored one.
int psx_mod_netplay_set_options_identity(const std::string& identity);
// The resident-assets loading mode of a loading profile (0 or 1).
void psx_mod_netplay_set_loading(int on);
// The 64-digit identity of the current profile's agreed content (its id and
// version, the options identity and the loading mode) with `extra` (at most
// 64 hex digits) mixed in; 1 with the text and its NUL in `out`, 0 for a bad
// extra text, a null output or no profile.
int psx_mod_netplay_content_identity(const char* extra, char out[65]);
// The current profile's player count (the player-count selector's answer
// when one is installed); 0 without a profile.
int psx_mod_netplay_player_count();
using PsxModNetplayProfileSelector = const PsxModNetplayProfile* (*)();
using PsxModNetplayPlayerSelector = int (*)();
void psx_mod_netplay_set_profile_selector(PsxModNetplayProfileSelector selector);
void psx_mod_netplay_set_player_count_selector(PsxModNetplayPlayerSelector selector);
// 1 when the current profile loads exactly this package's feature.
int psx_mod_netplay_loading_feature(const std::string& package_id, const std::string& feature_id);

// In-game text translation: the title's root folder and default language.
void text_xlate_init(const std::filesystem::path& title_root, const std::string& language);
