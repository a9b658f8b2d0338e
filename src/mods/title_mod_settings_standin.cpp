// Least mod runtime switches and title netplay profiles: titles cannot
// register a profile yet, so none is ever current, title netplay never
// becomes active and no options identity is accepted.
#include "mods/title_mod_settings.h"

namespace {
PsxModNetplayProfileSelector s_profile_selector = nullptr;
PsxModNetplayPlayerSelector s_player_selector = nullptr;
int s_test_active = 0;
const PsxModNetplayProfile* s_test_profile = nullptr;
}  // namespace

const PsxModNetplayProfile* psx_mod_netplay_profile() { return s_test_profile; }
void mod_netplay_test_set_profile(const PsxModNetplayProfile* profile) { s_test_profile = profile; }
int psx_mod_netplay_profile_count() { return 0; }
const PsxModNetplayProfile* psx_mod_netplay_profile_at(int) { return nullptr; }
void psx_mod_netplay_set_active(int) {}
int psx_mod_netplay_is_active() { return s_test_active; }
int psx_mod_netplay_savestates_supported() {
    return !s_test_active || !s_test_profile || s_test_profile->savestates_supported ? 1 : 0;
}
void mod_netplay_test_set_active(int on) { s_test_active = on != 0; }
int psx_mod_netplay_set_options_identity(const std::string&) { return 0; }
void psx_mod_netplay_set_profile_selector(PsxModNetplayProfileSelector selector) { s_profile_selector = selector; }
void psx_mod_netplay_set_player_count_selector(PsxModNetplayPlayerSelector selector) { s_player_selector = selector; }
int psx_mod_netplay_loading_feature(const std::string& package_id, const std::string& feature_id) {
    const PsxModNetplayProfile* p = s_test_profile;
    return p && p->loading_package == package_id && p->loading_feature == feature_id ? 1 : 0;
}
