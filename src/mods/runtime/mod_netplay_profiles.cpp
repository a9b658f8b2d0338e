// Title netplay profiles: the records title code registers, the current one
// with its aspect mode, options identity and loading mode, and the identities
// peers compare before a match. A build without profiles answers every
// question with its neutral value. Emulation thread (and the launcher's
// thread before the game runs).
#include <cstring>
#include <string>
#include <string_view>

#include "core/checksum.h"
#include "mods/title_mod_settings.h"

namespace {

constexpr uint32_t kMaxProfiles = 8;
constexpr uint32_t kMaxAspectMode = 2;
constexpr size_t kVersionLimit = 64;
constexpr size_t kIdentityDigits = 64;
constexpr uint32_t kFnvBasis = 0x811C9DC5u;
constexpr uint32_t kFnvPrime = 16777619u;
// Renderer numbering of start-up's renderer choice.
constexpr int kRendererOpenGl = 1;
// Heads every content identity, so it hashes apart from other digests.
constexpr char kContentDomain[] = "psx-trusted-netplay-profile-v1";

const PSXModNetplayProfile* s_profiles[kMaxProfiles] = {};
uint32_t s_count = 0;
const PSXModNetplayProfile* s_current = nullptr;
uint32_t s_aspect = 0;
std::string s_options_identity;
int s_active = 0;
int s_loading = 0;
PsxModNetplayProfileSelector s_profile_selector = nullptr;
PsxModNetplayPlayerCountSelector s_player_selector = nullptr;

bool given(const char* text) { return text != nullptr; }
bool nonempty(const char* text) { return text && *text; }
std::string_view text_of(const char* text) { return text ? std::string_view(text) : std::string_view(); }

bool hex_digits(std::string_view text) {
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
    return true;
}

std::string lower_hex(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'F') c = char(c - 'A' + 'a');
    return out;
}

bool acceptable(const PSXModNetplayProfile& p) {
    if (!nonempty(p.id)) return false;
    if (!nonempty(p.version) || std::strlen(p.version) >= kVersionLimit) return false;
    if (p.aspect_modes > 7) return false;
    if (given(p.renderer_plugin) && !nonempty(p.renderer_plugin)) return false;
    if (given(p.settings_package) != given(p.settings_feature)) return false;
    if (given(p.settings_package) && (!nonempty(p.settings_package) || !nonempty(p.settings_feature))) return false;
    if (given(p.renderer_option) != given(p.renderer_value)) return false;
    if (given(p.renderer_option) && (!nonempty(p.renderer_option) || !given(p.renderer_plugin) ||
                                     !given(p.settings_package) || !nonempty(p.renderer_value)))
        return false;
    if (p.max_players > 8 || p.max_players < p.min_players) return false;
    if (p.not_default && !given(p.settings_package)) return false;
    if (given(p.player_option) && (!nonempty(p.player_option) || p.max_players <= 2 || !given(p.settings_package)))
        return false;
    if (!given(p.loading_package)) return !given(p.loading_feature) && !given(p.loading_plugin);
    return nonempty(p.loading_package) && nonempty(p.loading_feature) && nonempty(p.loading_plugin) &&
           !given(p.settings_package);
}

uint32_t default_aspect(const PSXModNetplayProfile& p) {
    if (p.aspect_modes == 0 || (p.aspect_modes & 1u)) return 0;
    return (p.aspect_modes & 2u) ? 1 : 2;
}

bool registered(const PSXModNetplayProfile* p) {
    for (uint32_t i = 0; i < s_count; ++i)
        if (s_profiles[i] == p) return true;
    return false;
}

// Asks the selector, unless a match has fixed the profile.
const PSXModNetplayProfile* settled_profile() {
    if (s_active || !s_profile_selector) return s_current;
    const PSXModNetplayProfile* chosen = s_profile_selector();
    if (chosen && chosen != s_current && registered(chosen)) {
        s_current = chosen;
        s_options_identity.clear();
        s_aspect = default_aspect(*chosen);
    }
    return s_current;
}

// A text field of the content identity: its bytes and one zero byte, so no
// two field lists hash alike.
void hash_text(PsxSha256Ctx& ctx, std::string_view text) {
    const uint8_t zero = 0;
    psx_sha256_update(&ctx, text.data(), text.size());
    psx_sha256_update(&ctx, &zero, 1);
}

void hash_byte(PsxSha256Ctx& ctx, uint32_t value) {
    const uint8_t byte = uint8_t(value & 0xFFu);
    psx_sha256_update(&ctx, &byte, 1);
}

}  // namespace

void mod_netplay_test_reset_profiles() {
    s_count = 0;
    s_current = nullptr;
    s_aspect = 0;
    s_options_identity.clear();
    s_active = 0;
    s_loading = 0;
}

extern "C" {

int psx_mod_register_netplay_profile(const PSXModNetplayProfile* profile) {
    if (!profile || !acceptable(*profile)) return 0;
    for (uint32_t i = 0; i < s_count; ++i)
        if (std::strcmp(s_profiles[i]->id, profile->id) == 0) return s_profiles[i] == profile ? 1 : 0;
    if (s_count == kMaxProfiles) return 0;
    s_profiles[s_count++] = profile;
    if (!s_current || (!profile->not_default && s_current->not_default)) {
        s_current = profile;
        s_aspect = default_aspect(*profile);
    }
    return 1;
}

uint32_t psx_mod_netplay_profile_count(void) { return s_count; }

const PSXModNetplayProfile* psx_mod_netplay_profile_at(uint32_t index) {
    return index < s_count ? s_profiles[index] : nullptr;
}

void psx_mod_netplay_set_profile_selector(PsxModNetplayProfileSelector selector) { s_profile_selector = selector; }

void psx_mod_netplay_set_player_count_selector(PsxModNetplayPlayerCountSelector selector) {
    s_player_selector = selector;
}

const PSXModNetplayProfile* psx_mod_netplay_profile(void) { return settled_profile(); }

int psx_mod_netplay_player_count(void) {
    if (s_player_selector) return s_player_selector();
    const PSXModNetplayProfile* p = settled_profile();
    return p ? int(p->max_players) : 0;
}

const char* psx_mod_netplay_version(void) {
    const PSXModNetplayProfile* p = settled_profile();
    return p ? p->version : nullptr;
}

int psx_mod_netplay_rollback_supported(void) { return !s_current || s_current->rollback_supported ? 1 : 0; }

int psx_mod_netplay_savestates_supported(void) {
    return !s_active || !s_current || s_current->savestates_supported ? 1 : 0;
}

void psx_mod_netplay_set_active(int on) { s_active = on && settled_profile() ? 1 : 0; }

int psx_mod_netplay_is_active(void) { return s_active; }

uint32_t psx_mod_netplay_session_id(uint32_t base) {
    const PSXModNetplayProfile* p = s_current;
    if (!p) return base;
    uint32_t h = kFnvBasis;
    for (const char* c = p->version; *c; ++c) h = (h ^ uint8_t(*c)) * kFnvPrime;
    if (p->aspect_modes != 0) h = (h ^ s_aspect) * kFnvPrime;
    if (given(p->loading_plugin)) h = (h ^ uint32_t(s_loading)) * kFnvPrime;
    return base ^ h;
}

int psx_mod_netplay_set_options_identity(const char* identity) {
    if (!identity) return 0;
    if (!*identity) {
        s_options_identity.clear();
        return 1;
    }
    const std::string_view text(identity);
    if (text.size() != kIdentityDigits || !hex_digits(text)) return 0;
    if (!s_current || (!given(s_current->settings_package) && !given(s_current->loading_plugin))) return 0;
    s_options_identity = lower_hex(text);
    return 1;
}

int psx_mod_netplay_content_identity(const char* plan_fingerprint, char out[65]) {
    if (!out) return 0;
    const std::string_view raw = text_of(plan_fingerprint);
    if (!raw.empty() && (raw.size() != kIdentityDigits || !hex_digits(raw))) return 0;
    const std::string fingerprint = lower_hex(raw);
    const PSXModNetplayProfile* p = settled_profile();
    if (!p) {
        std::memcpy(out, fingerprint.c_str(), fingerprint.size() + 1);
        return 1;
    }
    const uint32_t aspect_modes = p->aspect_modes & 0xFFu;
    PsxSha256Ctx ctx;
    psx_sha256_init(&ctx);
    hash_text(ctx, kContentDomain);
    hash_text(ctx, fingerprint);
    hash_text(ctx, text_of(p->id));
    hash_text(ctx, text_of(p->version));
    hash_byte(ctx, aspect_modes);
    hash_byte(ctx, aspect_modes ? s_aspect : 0);
    for (uint32_t flag : {p->rollback_supported, p->savestates_supported, p->netplay_boot_fixed,
                          p->requires_texture_banks})
        hash_byte(ctx, flag ? 1 : 0);
    if (p->max_players != 0) {
        hash_byte(ctx, p->min_players);
        hash_byte(ctx, p->max_players);
        hash_byte(ctx, uint32_t(psx_mod_netplay_player_count()));
        hash_text(ctx, text_of(p->player_option));
    }
    hash_text(ctx, s_aspect != 0 ? text_of(p->renderer_plugin) : std::string_view());
    if (given(p->settings_package))
        for (const char* field : {p->settings_package, p->settings_feature, s_options_identity.c_str(),
                                  p->renderer_plugin, p->renderer_option, p->renderer_value})
            hash_text(ctx, text_of(field));
    if (given(p->loading_plugin)) {
        hash_byte(ctx, uint32_t(s_loading));
        for (const char* field :
             {p->loading_package, p->loading_feature, p->loading_plugin, s_options_identity.c_str()})
            hash_text(ctx, text_of(field));
    }
    uint8_t digest[32];
    psx_sha256_final(&ctx, digest);
    std::memcpy(out, psx_sha256_hex(digest).c_str(), kIdentityDigits + 1);
    return 1;
}

int psx_mod_netplay_set_aspect(uint32_t mode) {
    if (mode > kMaxAspectMode || !s_current || !((s_current->aspect_modes >> mode) & 1u)) return 0;
    s_aspect = mode;
    return 1;
}

int psx_mod_netplay_aspect(void) { return int(s_aspect); }

int psx_mod_netplay_has_state_digest(void) { return s_current && s_current->state_digest ? 1 : 0; }

uint64_t psx_mod_netplay_state_digest(void) {
    return s_current && s_current->state_digest ? s_current->state_digest() : 0;
}

int psx_mod_netplay_requires_texture_banks(void) { return s_current && s_current->requires_texture_banks ? 1 : 0; }

int psx_mod_netplay_renderer_allowed(int renderer) {
    return !s_current || renderer == kRendererOpenGl || !s_current->requires_texture_banks ? 1 : 0;
}

int psx_mod_netplay_loading_feature(const char* package_id, const char* feature_id) {
    const PSXModNetplayProfile* p = s_current;
    if (!p || !package_id || !feature_id || !given(p->loading_package)) return 0;
    return std::strcmp(p->loading_package, package_id) == 0 && std::strcmp(p->loading_feature, feature_id) == 0
               ? 1
               : 0;
}

void psx_mod_netplay_set_loading(int on) { s_loading = on ? 1 : 0; }

int psx_mod_netplay_loading(void) { return s_loading; }

}  // extern "C"
