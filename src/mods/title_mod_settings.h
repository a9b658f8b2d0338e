// What start-up hands the mod runtime from the title configuration, and the
// game-options persistence.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace KestrixV4 {
void mod_runtime_set_netplay_content_negotiation(bool on);
bool mod_runtime_netplay_content_negotiation();
void mod_runtime_set_hide_hidden_features(bool on);
bool mod_runtime_hide_hidden_features();
}  // namespace KestrixV4

// The title netplay profile of the mods in use; null when there is none.
struct PsxModNetplayProfile {
    std::vector<std::string> content;
};
const PsxModNetplayProfile* psx_mod_netplay_profile();

// In-game text translation: the title's root folder and default language.
void text_xlate_init(const std::filesystem::path& title_root, const std::string& language);

// Arms the game options: their values are kept in `file` between runs.
void game_options_configure(const std::filesystem::path& file, const uint32_t* addresses, const uint32_t* sizes,
                            const char* const* names, const int32_t* minimums, const int32_t* maximums, int count);
// The persistence file and field count last armed (count 0: none).
const std::filesystem::path& game_options_file();
int game_options_count();
