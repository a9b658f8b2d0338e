// What start-up hands the mod runtime from the title configuration.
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
