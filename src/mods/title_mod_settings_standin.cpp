// Least mod runtime switches and title netplay profiles: titles cannot
// register a profile yet, so none is ever current, title netplay never
// becomes active and no options identity is accepted.
#include "mods/title_mod_settings.h"

namespace {
PsxModNetplayProfileSelector s_profile_selector = nullptr;
PsxModNetplayPlayerSelector s_player_selector = nullptr;
int s_test_active = 0;
}  // namespace

const PsxModNetplayProfile* psx_mod_netplay_profile() { return nullptr; }
int psx_mod_netplay_profile_count() { return 0; }
const PsxModNetplayProfile* psx_mod_netplay_profile_at(int) { return nullptr; }
void psx_mod_netplay_set_active(int) {}
int psx_mod_netplay_is_active() { return s_test_active; }
void mod_netplay_test_set_active(int on) { s_test_active = on != 0; }
int psx_mod_netplay_set_options_identity(const std::string&) { return 0; }
void psx_mod_netplay_set_profile_selector(PsxModNetplayProfileSelector selector) { s_profile_selector = selector; }
void psx_mod_netplay_set_player_count_selector(PsxModNetplayPlayerSelector selector) { s_player_selector = selector; }
int psx_mod_netplay_loading_feature(const std::string&, const std::string&) { return 0; }
