// Match caps and offers from the launcher's settings and the mod system:
// the caps a room is created and started with, their publication to LAN
// peers or the lobby server, the mod plan that travels in them, the mod and
// BIOS offers kept current for the lobby client, and the sign-in module's
// lobby URL. Launcher thread.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>

#include "exec/abi/psx_mod_netplay.h"
#include "launcher/launcher_mod_runtime_provider.h"
#include "launcher/netplay_adapter.h"
#include "launcher/netplay_adapter_internal.h"
#include "launcher/player_settings_runtime.h"
#include "mods/mod_runtime.h"
#include "mods/title_mod_settings.h"
#include "net/lobby/lan_lobby.h"
#include "net/lobby/lobby_client.h"
#include "net/lobby/match_caps.h"
#include "net/transport/account/rnet_account.h"

namespace {

std::string s_plan_error;
const DidezoLauncherCModProvider* s_test_provider = nullptr;
const AeNpBiosServices kNoBios{};
const AeNpBiosServices* s_bios = &kNoBios;
std::string s_account_url;
bool s_account_synced = false;

int clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }
bool negotiation_on() { return KestrixV4::mod_runtime_netplay_content_negotiation(); }

bool has_feature_entries(const DidezoLauncherCModProvider* p) {
    return p && p->feature_count && p->feature_get && p->feature_option_get && p->feature_set_option &&
           p->feature_enable;
}

// Aspect choice (0 4:3, 1 16:9, 2 21:9) as the runtime settles it under a
// profile with aspect modes.
void set_aspect(PsxLobbyMatchCaps* c, int mode) {
    const PSXModNetplayProfile* prof = psx_mod_netplay_profile();
    if (prof && prof->aspect_modes) {
        if (!psx_mod_netplay_set_aspect(uint32_t(mode))) psx_mod_netplay_set_aspect(0);
        mode = psx_mod_netplay_aspect();
    }
    c->aspect_num = mode == 2 ? 21 : mode == 1 ? 16 : 4;
    c->aspect_den = mode == 2 || mode == 1 ? 9 : 3;
}

// The local netplay settings every caps record carries (steps shared by
// building and publishing).
void apply_local(PsxLobbyMatchCaps* c, const DidezoLauncherCSettings* settings) {
    const AeNpAdapter& a = ae_np_state();
    c->input_delay = clamp(g_np_input_delay, 2, 20);
    c->input_prediction = clamp(g_np_input_prediction, 2, 16);
    c->force_input_relay = a.force_input_relay ? 1 : 0;
    c->relay_host = a.relay_host ? 1 : 0;
    c->relay_via_ice = a.relay_via_ice ? 1 : 0;
    c->force_turn = a.force_turn ? 1 : 0;
    c->rollback = g_np_rollback && psx_mod_netplay_rollback_supported() ? 1 : 0;
    c->multitap_analog = settings ? (settings->multitap_analog ? 1 : 0) : (a.multitap_analog ? 1 : 0);
    if (a.multitap_forced_off) c->multitap_analog = 0;
    c->guest_memcard = g_np_guest_memcard ? 1 : 0;
    c->guest_memcard_active = 0;
}

void clear_mods(PsxLobbyMatchCaps* c) {
    c->mod_count = 0;
    std::memset(c->mods, 0, sizeof c->mods);
    c->mod_plan_fp[0] = '\0';
}

bool fail(const char* why) {
    s_plan_error = why ? why : "";
    return false;
}

// "feature=opt~value+opt~value", or the feature id alone when an option does
// not fit in 383 bytes.
std::string feature_text(const DidezoLauncherCModProvider* p, const DidezoLauncherCModFeature& f) {
    std::string text = f.id;
    bool first = true;
    for (int i = 0; i < f.option_count; ++i) {
        DidezoLauncherCModOption o{};
        if (!p->feature_option_get(p->context, f.package_id, f.id, i, &o)) continue;
        if (!o.id[0]) continue;
        char piece[512];
        std::snprintf(piece, sizeof piece, "%s%s~%s", first ? "=" : "+", o.id, o.value);
        first = false;
        if (text.size() + std::strlen(piece) > 383) return f.id;
        text += piece;
    }
    return text;
}

int find_mod(const PsxLobbyMatchCaps* c, const char* id) {
    for (int i = 0; i < c->mod_count; ++i)
        if (std::strcmp(c->mods[i].id, id) == 0) return i;
    return -1;
}

void append_feature(PsxLobbyModPkg& pkg, const std::string& text) {
    std::string list = pkg.features;
    if (list.size() > 382) return;
    if (!list.empty()) list += ",";
    list += text;
    ae_np_copy(pkg.features, sizeof pkg.features, list.c_str());
}

// CRC of a retail BIOS image, kept per path, size and modification time:
// the pump asks every frame and a read checksums the whole file.
struct CrcEntry {
    off_t size = -1;
    int64_t mtime_ns = 0;
    int ok = 0;
    uint32_t crc = 0;
};
std::map<std::string, CrcEntry> s_crc_cache;

bool retail_crc_cached(const std::string& path, uint32_t* crc) {
    struct stat st{};
    if (path.empty() || stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    const int64_t mtime = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    CrcEntry& e = s_crc_cache[path];
    if (e.size != st.st_size || e.mtime_ns != mtime) {
        e.size = st.st_size;
        e.mtime_ns = mtime;
        e.crc = 0;
        e.ok = s_bios->retail_crc && s_bios->retail_crc(path.c_str(), &e.crc) && e.crc != 0 ? 1 : 0;
    }
    if (e.ok) *crc = e.crc;
    return e.ok != 0;
}

std::string resolve_against_program(const char* path) {
    if (!path || !path[0]) return {};
    std::filesystem::path p(path);
    const std::string& folder = ae_np_state().program_folder;
    if (p.is_relative() && !folder.empty()) p = std::filesystem::path(folder) / p;
    return p.string();
}

}  // namespace

const std::string& ae_np_mod_plan_error() { return s_plan_error; }

const DidezoLauncherCModProvider* ae_np_provider() {
    if (s_test_provider) return s_test_provider;
    const DidezoLauncherCModProvider* p = mod_runtime_launcher_provider();
    if (has_feature_entries(p)) return KestrixV4::combined_mod_provider();
    return p;
}

void ae_np_bios_services_set(const AeNpBiosServices* services) {
    s_bios = services ? services : &kNoBios;
    s_crc_cache.clear();
}

PsxLobbyMatchCaps ae_netplay_caps_from_settings(const DidezoLauncherCSettings* settings) {
    PsxLobbyMatchCaps c{};
    c.valid = 1;
    set_aspect(&c, settings ? settings->aspect : 0);
    c.turbo_loads = settings && settings->turbo_loads ? 1 : 0;
    c.auto_skip_fmv = settings && settings->skip_fmv ? 1 : 0;
    apply_local(&c, settings);
    if (negotiation_on() && !ae_np_fill_caps_mod_plan(&c)) clear_mods(&c);
    return c;
}

void ae_np_push_match_caps(const DidezoLauncherCSettings* settings) {
    if (g_lan_is_host) {
        if (!negotiation_on()) return;
        PsxLobbyMatchCaps caps = ae_netplay_caps_from_settings(settings);
        AeLanLobbyState room;
        if (!s_plan_error.empty() || !ae_np_read_lan_state(&room)) return;
        static char text[8192];
        if (!psx_lobby_encode_match_caps(text, sizeof text, &caps)) return;
        room.caps_json = text;
        psx_lobby_set_local_match_caps(&caps);
        if (ae_np_write_lan_state(room)) ae_np_lan_send_update_to_peers(room);
        return;
    }
    if (g_lan_is_guest || !psx_lobby_in_lobby() || !psx_lobby_is_host()) return;
    const PsxLobbyMatchCaps* current = psx_lobby_match_caps();
    PsxLobbyMatchCaps caps = current && current->valid ? *current : ae_netplay_caps_from_settings(settings);
    caps.valid = 1;
    const PSXModNetplayProfile* prof = psx_mod_netplay_profile();
    if (prof && prof->aspect_modes) {
        int mode = 0;
        if (caps.aspect_den > 0) {
            if (caps.aspect_num * 9 == caps.aspect_den * 21)
                mode = 2;
            else if (caps.aspect_num * 9 == caps.aspect_den * 16)
                mode = 1;
        }
        set_aspect(&caps, mode);
    }
    apply_local(&caps, settings);
    if (negotiation_on() && !ae_np_fill_caps_mod_plan(&caps)) {
        std::fprintf(stderr, "kestrix: cannot publish lobby mod plan: %s\n", s_plan_error.c_str());
        return;
    }
    ae_np_refresh_mod_offer();
    psx_lobby_set_match_caps(&caps);
}

bool ae_np_fill_caps_mod_plan(PsxLobbyMatchCaps* caps) {
    s_plan_error.clear();
    if (!caps) return fail("missing match caps");
    clear_mods(caps);
    const DidezoLauncherCModProvider* p = ae_np_provider();
    const PSXModNetplayProfile* prof = psx_mod_netplay_profile();
    if (prof && prof->settings_package) {
        DidezoLauncherCModPackage pkg{};
        if (!has_feature_entries(p) || !ae_mod_package_get_by_id(prof->settings_package, &pkg))
            return fail("Title netplay settings package is unavailable");
        const int n = p->feature_count(p->context);
        for (int i = 0; i < n; ++i) {
            DidezoLauncherCModFeature f{};
            if (!p->feature_get(p->context, i, &f)) continue;
            if (std::strcmp(f.package_id, prof->settings_package) != 0 ||
                std::strcmp(f.id, prof->settings_feature ? prof->settings_feature : "") != 0)
                continue;
            caps->mod_count = 1;
            ae_fill_lobby_mod_pkg_from_package(&caps->mods[0], pkg);
            ae_np_copy(caps->mods[0].features, sizeof caps->mods[0].features, feature_text(p, f).c_str());
            std::string fp, err;
            if (!KestrixV4::mod_runtime_netplay_settings_fingerprint(*caps, fp, &err)) {
                clear_mods(caps);
                return fail(err.c_str());
            }
            ae_np_copy(caps->mod_plan_fp, sizeof caps->mod_plan_fp, fp.c_str());
            return true;
        }
        return fail("Title netplay settings feature is unavailable");
    }
    if (prof && !prof->loading_package) return true;
    if (!p || !p->package_count || !p->package_get) return true;
    if (has_feature_entries(p)) {
        const int n = p->feature_count(p->context);
        for (int i = 0; i < n; ++i) {
            DidezoLauncherCModFeature f{};
            if (!p->feature_get(p->context, i, &f) || !f.enabled) continue;
            if (KestrixV4::mod_runtime_feature_host_only(f.package_id, f.id)) continue;
            if (prof && !psx_mod_netplay_loading_feature(f.package_id, f.id)) continue;
            int at = find_mod(caps, f.package_id);
            if (at < 0) {
                DidezoLauncherCModPackage pkg{};
                if (!ae_mod_package_get_by_id(f.package_id, &pkg)) continue;
                if (caps->mod_count >= kPsxLobbyMaxMods) {
                    clear_mods(caps);
                    return fail("too many enabled mods for lobby caps");
                }
                at = caps->mod_count++;
                ae_fill_lobby_mod_pkg_from_package(&caps->mods[at], pkg);
            }
            append_feature(caps->mods[at], feature_text(p, f));
        }
    } else if (!prof) {
        const int n = p->package_count(p->context);
        for (int i = 0; i < n && caps->mod_count < kPsxLobbyMaxMods; ++i) {
            DidezoLauncherCModPackage pkg{};
            if (!p->package_get(p->context, i, &pkg) || !pkg.has_enabled_feature) continue;
            ae_fill_lobby_mod_pkg_from_package(&caps->mods[caps->mod_count++], pkg);
        }
    }
    if (caps->mod_count == 0) return true;
    const std::string fp = KestrixV4::mod_runtime_plan_fingerprint_portable();
    if (fp.empty()) {
        clear_mods(caps);
        return fail("enabled mods did not produce a portable netplay fingerprint");
    }
    ae_np_copy(caps->mod_plan_fp, sizeof caps->mod_plan_fp, fp.c_str());
    return true;
}

void ae_np_refresh_mod_offer() {
    if (!negotiation_on()) return;
    const DidezoLauncherCModProvider* p = ae_np_provider();
    if (!p || !p->package_count || !p->package_get) {
        psx_lobby_set_mod_offer(nullptr);
        return;
    }
    PsxLobbyModOffer offer{};
    offer.enabled = 1;
    const bool versions = p->version_count && p->version_get;
    const int n = p->package_count(p->context);
    for (int i = 0; i < n && offer.count < kPsxLobbyMaxMods; ++i) {
        DidezoLauncherCModPackage pkg{};
        if (!p->package_get(p->context, i, &pkg) || !pkg.id[0]) continue;
        if (!versions) {
            ae_fill_lobby_mod_pkg_from_package(&offer.pkgs[offer.count++], pkg);
            continue;
        }
        const int vn = p->version_count(p->context, pkg.id);
        for (int v = 0; v < vn && offer.count < kPsxLobbyMaxMods; ++v) {
            DidezoLauncherCModVersion ver{};
            if (!p->version_get(p->context, pkg.id, v, &ver) || !ver.version[0]) continue;
            PsxLobbyModPkg& e = offer.pkgs[offer.count++];
            e = PsxLobbyModPkg{};
            ae_np_copy(e.id, sizeof e.id, pkg.id);
            ae_np_copy(e.version, sizeof e.version, ver.version);
            ae_np_copy(e.name, sizeof e.name, pkg.name);
            e.builtin = ver.removable ? 0 : 1;
        }
    }
    psx_lobby_set_mod_offer(&offer);
}

void ae_np_refresh_bios_offer(const char* bios_path) {
    PsxLobbyBiosOffer o{};
    o.offered = 1;
    o.can_openbios = s_bios->open_bios_usable && s_bios->open_bios_usable() ? 1 : 0;
    const std::string given = resolve_against_program(bios_path);
    const std::string remembered = s_bios->remembered_bios ? s_bios->remembered_bios() : std::string();
    uint32_t crc = 0;
    bool found = retail_crc_cached(given, &crc) || retail_crc_cached(remembered, &crc);
    if (!found && s_bios->retail_near_program) found = retail_crc_cached(s_bios->retail_near_program(), &crc);
    const bool selectable = s_bios->retail_selectable && s_bios->retail_selectable();
    o.can_scph1001 = found && selectable ? 1 : 0;
    o.retail_crc = found && selectable ? crc : 0;
    o.prefer_openbios = 1;
    uint32_t chosen_crc = 0;
    if (retail_crc_cached(given.empty() ? remembered : given, &chosen_crc)) o.prefer_openbios = 0;
    if (!o.can_openbios && o.can_scph1001) o.prefer_openbios = 0;
    psx_lobby_set_bios_offer(&o);
}

bool ae_mod_package_get_by_id(const char* package_id, DidezoLauncherCModPackage* out) {
    const DidezoLauncherCModProvider* p = ae_np_provider();
    if (!package_id || !package_id[0] || !p || !p->package_count || !p->package_get) return false;
    const int n = p->package_count(p->context);
    for (int i = 0; i < n; ++i) {
        DidezoLauncherCModPackage pkg{};
        if (!p->package_get(p->context, i, &pkg) || std::strcmp(pkg.id, package_id) != 0) continue;
        if (out) *out = pkg;
        return true;
    }
    return false;
}

void ae_fill_lobby_mod_pkg_from_package(PsxLobbyModPkg* out, const DidezoLauncherCModPackage& package) {
    if (!out) return;
    *out = PsxLobbyModPkg{};
    ae_np_copy(out->id, sizeof out->id, package.id);
    ae_np_copy(out->version, sizeof out->version, package.version);
    ae_np_copy(out->name, sizeof out->name, package.name);
    out->builtin = package.removable ? 0 : 1;
    out->size = 0;
}

bool ae_mod_pkg_installed(const PsxLobbyModPkg& pkg, char* reason, std::size_t reason_size) {
    auto say = [&](const char* text) {
        if (reason && reason_size) ae_np_copy(reason, reason_size, text);
        return false;
    };
    if (reason && reason_size) reason[0] = '\0';
    if (!pkg.id[0]) return false;
    DidezoLauncherCModPackage installed{};
    if (!ae_mod_package_get_by_id(pkg.id, &installed)) return say("not installed");
    if (pkg.version[0] && std::strcmp(pkg.version, installed.version) != 0) {
        const DidezoLauncherCModProvider* p = ae_np_provider();
        bool have = false;
        if (p && p->version_count && p->version_get) {
            const int n = p->version_count(p->context, pkg.id);
            for (int i = 0; i < n && !have; ++i) {
                DidezoLauncherCModVersion v{};
                have = p->version_get(p->context, pkg.id, i, &v) && std::strcmp(v.version, pkg.version) == 0;
            }
        }
        if (!have) return say("version mismatch");
    }
    // The package record's reserved flag and text say it does not fit the
    // running game image.
    if (installed.reserved_flag) return say(installed.reserved[0] ? installed.reserved : "does not match your game image");
    return true;
}

int ae_np_settle_start_caps(const DidezoLauncherCSettings* settings, PsxLobbyMatchCaps* caps, char* why,
                            std::size_t why_size) {
    if (!caps) return -1;
    *caps = ae_netplay_caps_from_settings(settings);
    caps->guest_memcard_active = 0;
    if (g_np_guest_memcard) {
        const int n = psx_lobby_member_count();
        for (int i = 0; i < n; ++i) {
            PsxLobbyMember m{};
            if (!psx_lobby_member_get(i, &m) || m.slot != 1) continue;
            caps->guest_memcard_active = m.memcard_offered && m.has_card && m.share ? 1 : 0;
            break;
        }
    }
    std::printf("kestrix: lobby guest memcard (P2 card as slot 2) = %s\n", caps->guest_memcard_active ? "on" : "off");
    std::fflush(stdout);
    const int r = psx_lobby_settle_session_bios(caps->session_bios, sizeof caps->session_bios,
                                                &caps->session_bios_crc, why, why_size);
    return r == 1 ? -1 : 0;
}

int ae_np_account_sync() {
    const AeNpAdapter& a = ae_np_state();
    const char* def = psx_lobby_default_url();
    std::string url = !a.saved_url.empty() ? a.saved_url : std::string(def ? def : "");
    if (url.size() > 255) url.resize(255);
    if (url.empty() || (s_account_synced && url == s_account_url)) return 0;
    if (!s_account_synced) {
        const std::string secret =
            (a.program_folder.empty() ? std::filesystem::path("netplay_secret")
                                      : std::filesystem::path(a.program_folder) / "netplay_secret")
                .string();
        if (secret.size() < 512) rnet_account_set_secret_path(secret.c_str());
    }
    s_account_synced = true;
    s_account_url = url;
    rnet_account_init(url.c_str());
    return 0;
}

void ae_np_test_set_mod_provider(const DidezoLauncherCModProvider* provider) { s_test_provider = provider; }
