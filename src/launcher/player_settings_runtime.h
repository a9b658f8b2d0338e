// The runtime-settings pages: the pseudo mod package "psx.runtime.settings"
// whose three pages edit settings.toml, and start-up's side of those settings
// (applying them at the next start, and the values the pages show). Used on
// the launcher's thread before the game runs and by start-up on the main
// thread; never two callers at once.
#pragma once
#include <filesystem>
#include <map>
#include <string>

#include "config/user_settings.h"
#include "launcher/launcher_c_api.h"

namespace KestrixV4 {

constexpr const char* kPlayerSettingsPackage = "psx.runtime.settings";

// Copies the 30 extra rows the record carries into start-up's values (or
// straight into the owning subsystem); `keep_intro` and `buffer_ms` take
// runtime.bios_hle_keep_intro and audio.buffer_ms. Invalid stored texts are
// skipped and leave the value in force.
void apply_extra_player_settings(const UserSettings& settings, bool& keep_intro, int& buffer_ms);

// The text of every one of the 38 rows as start-up uses it now.
std::map<std::string, std::string> player_settings_baseline(bool fast_boot, bool bios_hle, bool keep_intro,
                                                            int buffer_ms, const std::filesystem::path& memcard_dir);

// Binds the pages to `settings_path`: they show the file's value where it has
// one and the baseline otherwise.
void player_settings_configure(const std::filesystem::path& settings_path,
                               std::map<std::string, std::string> baseline);
const std::filesystem::path& player_settings_bound_path();

// Copies into `record` what the pages saved to the bound file meanwhile (and
// the file's adaptive_view and [vimmeth_timing]), so writing the record back
// does not undo them.
void player_settings_merge(UserSettings& record);

// One row's value between the record and the pages' text: the seven existing
// rows are typed members, the others texts in extra_player_settings.
// typed_get is false when the record sets nothing for the id.
bool player_setting_typed_get(const UserSettings& record, const std::string& id, std::string& out);
void player_setting_typed_set(UserSettings& record, const std::string& id, const std::string& text);

// The mod table handed to the launcher and the in-game menu: the mod
// runtime's table with its feature slots answering for the three pages too
// and forwarding everything else; the runtime's table itself when it lacks a
// feature slot. The result stays valid until the next call; each call copies
// the runtime's table afresh, so its current flags come along.
const DidezoLauncherCModProvider* combined_mod_provider();

}  // namespace KestrixV4
