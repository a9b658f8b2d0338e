// What start-up hands the mod runtime from the title configuration.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "gpu/mod_gpu_hooks.h"
#include "exec/abi/psx_mod_netplay.h"
#include "mods/mod_machine_hooks.h"

namespace KestrixV4 {
void mod_runtime_set_netplay_content_negotiation(bool on);
bool mod_runtime_netplay_content_negotiation();
void mod_runtime_set_hide_hidden_features(bool on);
bool mod_runtime_hide_hidden_features();
}  // namespace KestrixV4

// Tests: forgets every registered profile, the current one, the aspect mode,
// the options identity and the title netplay and loading flags; the
// selectors stay. Title code never unregisters a profile.
void mod_netplay_test_reset_profiles();

// In-game text translation: the title's root folder and default language.
void text_xlate_init(const std::filesystem::path& title_root, const std::string& language);
