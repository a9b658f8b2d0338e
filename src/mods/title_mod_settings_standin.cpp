// Least mod runtime switches and title netplay profiles: titles cannot
// register a profile yet, so only the one tests set is ever current. Title
// netplay becomes active only with it, and the identities follow its fields.
#include <cctype>
#include <cstring>

#include "core/checksum.h"
#include "mods/title_mod_settings.h"

namespace {
PsxModNetplayProfileSelector s_profile_selector = nullptr;
PsxModNetplayPlayerSelector s_player_selector = nullptr;
int s_active = 0;
int s_loading = 0;
std::string s_options_identity;
const PsxModNetplayProfile* s_test_profile = nullptr;

bool hex_digits(const char* text, size_t length) {
    for (size_t i = 0; i < length; ++i)
        if (!std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
    return true;
}
}  // namespace

const PsxModNetplayProfile* psx_mod_netplay_profile() { return s_test_profile; }
void mod_netplay_test_set_profile(const PsxModNetplayProfile* profile) { s_test_profile = profile; }
int psx_mod_netplay_profile_count() { return 0; }
const PsxModNetplayProfile* psx_mod_netplay_profile_at(int) { return nullptr; }
void psx_mod_netplay_set_active(int on) { s_active = on && psx_mod_netplay_profile() ? 1 : 0; }
int psx_mod_netplay_is_active() { return s_active; }
int psx_mod_netplay_savestates_supported() {
    return !s_active || !s_test_profile || s_test_profile->savestates_supported ? 1 : 0;
}
void mod_netplay_test_set_active(int on) { s_active = on != 0; }
int psx_mod_netplay_set_options_identity(const std::string& identity) {
    if (identity.empty()) {
        s_options_identity.clear();
        return 1;
    }
    const PsxModNetplayProfile* p = psx_mod_netplay_profile();
    if (!p || (p->settings_package.empty() && p->loading_plugin.empty())) return 0;
    if (identity.size() != 64 || !hex_digits(identity.data(), identity.size())) return 0;
    s_options_identity = identity;
    for (char& c : s_options_identity) c = char(std::tolower(static_cast<unsigned char>(c)));
    return 1;
}
void psx_mod_netplay_set_loading(int on) { s_loading = on != 0; }
int psx_mod_netplay_content_identity(const char* extra, char out[65]) {
    const PsxModNetplayProfile* p = psx_mod_netplay_profile();
    if (!out || !p) return 0;
    const size_t extra_length = extra ? std::strlen(extra) : 0;
    if (extra_length > 64 || !hex_digits(extra, extra_length)) return 0;
    // Fields end with a zero byte so that no two field lists hash alike.
    std::string text = "kestrix/netplay-content/least";
    text += '\0';
    for (const std::string* field : {&p->id, &p->version, static_cast<const std::string*>(&s_options_identity)}) {
        text += *field;
        text += '\0';
    }
    text.append(extra ? extra : "", extra_length);
    text += '\0';
    text += s_loading ? '1' : '0';
    uint8_t digest[32];
    psx_sha256_compute(text.data(), text.size(), digest);
    std::memcpy(out, psx_sha256_hex(digest).c_str(), 65);
    return 1;
}
int psx_mod_netplay_player_count() {
    if (s_player_selector) return s_player_selector();
    const PsxModNetplayProfile* p = psx_mod_netplay_profile();
    return p ? p->max_players : 0;
}
void psx_mod_netplay_set_profile_selector(PsxModNetplayProfileSelector selector) { s_profile_selector = selector; }
void psx_mod_netplay_set_player_count_selector(PsxModNetplayPlayerSelector selector) { s_player_selector = selector; }
int psx_mod_netplay_loading_feature(const std::string& package_id, const std::string& feature_id) {
    const PsxModNetplayProfile* p = s_test_profile;
    return p && p->loading_package == package_id && p->loading_feature == feature_id ? 1 : 0;
}
