// Netplay mod plans when the title has no profile of its own: aligning the
// live selection with the host's offer, committing the local selection for a
// direct LAN match, keeping only the features a player may use for their own
// view, and putting the offline catalogue back after the match. The offer
// comes from the lobby through g_mod_lobby. The commits run on the thread
// that starts the match, never while the game runs; the own-view questions
// are asked on the emulation thread.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <string_view>

#include "cdrom/disc_requirements.h"
#include "mods/mod_runtime.h"
#include "mods/packages/mod_feature_rules.h"
#include "mods/runtime/mod_runtime_state.h"

namespace {

const PsxLobbyMatchCaps* no_match() {
    static const PsxLobbyMatchCaps kNone{};
    return &kNone;
}

constexpr ModLobbyServices kDefaultModLobby = {.match_caps = no_match};

}  // namespace

const ModLobbyServices* g_mod_lobby = &kDefaultModLobby;

void mod_lobby_services_set(const ModLobbyServices* services) {
    g_mod_lobby = services ? services : &kDefaultModLobby;
}

namespace KestrixV4 {

namespace {

// A peer's offer repeats the alignment until nothing changes; features that
// pull each other on and off would otherwise never settle.
constexpr int kAlignmentPasses = 8;

template <size_t N>
std::string field_text(const char (&field)[N]) {
    return std::string(field, strnlen(field, N));
}

bool refuse(std::string* error, std::string message) {
    if (error) *error = std::move(message);
    return false;
}

// The live catalogue and the session plan fingerprint as they were before a
// netplay commit changed them.
struct Backup {
    ModPackageManager catalogue = runtime_mods().manager;
    std::string session_fp = mod_runtime_session_plan_fp();

    bool restore() const {
        runtime_mods().manager = catalogue;
        mod_runtime_set_session_plan_fp(session_fp);
        return false;
    }
    void keep_as_offline() const {
        if (!saved_offline_catalogue()) saved_offline_catalogue() = catalogue;
    }
};

const NetplayOffer::Mod* offered_mod(const NetplayOffer& offer, const std::string& id) {
    for (const NetplayOffer::Mod& m : offer.mods)
        if (m.id == id) return &m;
    return nullptr;
}

// One pass of the alignment; whether it changed anything. A refused switch on
// ends the commit with its message.
bool align_pass(const NetplayOffer& offer, bool& changed, std::string* error) {
    ModPackageManager& manager = runtime_mods().manager;
    for (const auto& [id, versions] : manager.catalog) {
        const ModPackage* package = manager.selected_package(id);
        if (!package) continue;
        const NetplayOffer::Mod* offered = offered_mod(offer, id);
        if (legacy_package(*package)) {
            if ((offered != nullptr) == package_has_enabled_feature(*package)) continue;
            if (!offered) {
                manager.set_enabled(id, false, nullptr);
                changed = true;
            } else if (manager.set_enabled(id, true, error)) {
                changed = true;
            } else {
                return false;
            }
            continue;
        }
        for (const ModFeature& f : package->features) {
            if (f.host_only) continue;
            const bool on = manager.feature_enabled(id, f.id);
            const bool want = offered && feat_csv_wants(offered->features.c_str(), f.id);
            if (on == want) continue;
            std::string message;
            if (manager.set_feature_enabled(id, f.id, want, &message))
                changed = true;
            else if (want)
                return refuse(error, message);
        }
    }
    return true;
}

// Sets each offered package as the host has it.
bool apply_offer(const NetplayOffer& offer, std::string* error) {
    ModPackageManager& manager = runtime_mods().manager;
    for (const NetplayOffer::Mod& m : offer.mods) {
        if (m.id.empty()) continue;
        const ModPackage* package = manager.selected_package(m.id);
        if (!package) return refuse(error, m.id + " is not installed");
        if (legacy_package(*package)) {
            if (!manager.set_enabled(m.id, true, error)) return false;
            continue;
        }
        std::string name, options;
        for (std::string_view rest = m.features; !rest.empty();) {
            const size_t comma = rest.find(',');
            feat_token_split(rest.substr(0, comma), name, options);
            if (!find_feature(*package, name)) return refuse(error, m.id + ": unknown netplay feature " + name);
            if (comma == std::string_view::npos) break;
            rest.remove_prefix(comma + 1);
        }
        for (const ModFeature& f : package->features) {
            if (f.host_only) continue;
            const bool want = feat_csv_wants(m.features.c_str(), f.id);
            std::string message;
            if (!manager.set_feature_enabled(m.id, f.id, want, &message) && want) return refuse(error, message);
            if (want && !feat_csv_apply_options(manager, m.id, f.id, m.features.c_str(), error)) return false;
        }
    }
    return true;
}

}  // namespace

NetplayOffer netplay_offer_of(const PsxLobbyMatchCaps& caps) {
    NetplayOffer offer;
    offer.present = caps.valid != 0;
    if (!offer.present) return offer;
    offer.fingerprint = field_text(caps.mod_plan_fp);
    const int count = std::clamp(caps.mod_count, 0, kPsxLobbyMaxMods);
    for (int i = 0; i < count; ++i)
        offer.mods.push_back(
            {field_text(caps.mods[i].id), field_text(caps.mods[i].version), field_text(caps.mods[i].features)});
    return offer;
}

NetplayOffer current_netplay_offer() {
    return netplay_offer_of(*g_mod_lobby->match_caps());
}

bool feat_csv_wants(const char* text, const std::string& feature_id) {
    if (!text || !*text) return true;
    std::string name, options;
    for (std::string_view rest = text;;) {
        const size_t comma = rest.find(',');
        feat_token_split(rest.substr(0, comma), name, options);
        if (name == feature_id) return true;
        if (comma == std::string_view::npos) return false;
        rest.remove_prefix(comma + 1);
    }
}

std::vector<std::string> mod_runtime_netplay_view_features(const ModResolution& plan) {
    std::map<std::string, bool> eligible;
    for (const ModResolution::Plugin& p : plan.plugins) {
        const bool role = p.local_view || p.input || p.host_output || p.host_only;
        auto [it, fresh] = eligible.emplace(p.package + "/" + p.feature, role);
        if (!fresh) it->second = it->second && role;
    }
    for (const ModResolution::Write& w : plan.writes) eligible[w.package + "/" + w.feature] = false;
    for (const ModResolution::Overlay& o : plan.overlays) eligible[o.package + "/" + o.feature] = false;
    for (const ModResolution::DerivedDisc& d : plan.derived_discs) eligible[d.package + "/*"] = false;
    std::vector<std::string> keys;
    for (const auto& [key, ok] : eligible) {
        if (!ok) continue;
        const std::string package = key.substr(0, key.find('/'));
        if (!eligible.count(package + "/*")) keys.push_back(key);
    }
    return keys;
}

bool mod_runtime_feature_host_only(const std::string& package_id, const std::string& feature_id) {
    const RuntimeMods& mods = runtime_mods();
    if (!mods.initialized) return false;
    const ModPackage* package = mods.manager.selected_package(package_id);
    const ModFeature* feature = package ? find_feature(*package, feature_id) : nullptr;
    return feature && feature->host_only;
}

namespace {

bool own_view_plan_live() {
    const RuntimeMods& mods = runtime_mods();
    return mods.own_view_plan && mods.committed_plan.ok;
}

}  // namespace

bool mod_runtime_netplay_input_active() {
    if (!own_view_plan_live()) return false;
    const std::vector<ModResolution::Plugin>& plugins = runtime_mods().committed_plan.plugins;
    return std::any_of(plugins.begin(), plugins.end(), [](const ModResolution::Plugin& p) { return p.input; });
}

bool mod_runtime_netplay_view_active() {
    return own_view_plan_live() && !runtime_mods().committed_plan.plugins.empty();
}

void mod_runtime_end_netplay() {
    if (psx_mod_netplay_is_active()) mod_runtime_clear_for_netplay(nullptr);
    std::optional<ModPackageManager>& saved = saved_offline_catalogue();
    if (!saved) return;
    mod_runtime_clear_for_netplay(nullptr);
    RuntimeMods& mods = runtime_mods();
    mods.manager = std::move(*saved);
    saved.reset();
    mod_runtime_set_session_plan_fp("");
    mods.preview = mods.manager.resolve(mods.game_id, mods.exe_digest, mods.disc_digest, true);
}

void commit_netplay_own_features(const std::string& disc, std::string* error, bool host_only_filter) {
    std::string message;
    mod_runtime_clear_for_netplay(&message);
    RuntimeMods& mods = runtime_mods();
    if (!mods.initialized) return;
    if (disc != mods.disc_path || mods.disc_digest.empty()) {
        std::string digest;
        if (!disc_content_sha256(disc, digest, nullptr)) digest.clear();
        mods.disc_path = disc;
        mods.disc_digest = digest;
    }
    const ModResolution plan = mods.manager.resolve(mods.game_id, mods.exe_digest, mods.disc_digest, false);
    if (!plan.ok) return;
    std::vector<std::string> keys = mod_runtime_netplay_view_features(plan);
    if (host_only_filter)
        std::erase_if(keys, [](const std::string& key) {
            const size_t slash = key.find('/');
            return !mod_runtime_feature_host_only(key.substr(0, slash), key.substr(slash + 1));
        });
    if (keys.empty()) return;

    std::map<std::string, ModSelection> view = mods.manager.selections;
    for (const auto& [id, versions] : mods.manager.catalog) {
        const ModPackage* package = mods.manager.selected_package(id);
        if (!package) continue;
        for (const ModFeature& f : package->features) {
            if (f.legacy) continue;
            ModFeatureSelection& chosen = view[id].features[f.id];
            if (std::find(keys.begin(), keys.end(), id + "/" + f.id) != keys.end()) continue;
            chosen.enabled = false;
            chosen.enabled_explicit = true;
        }
    }
    std::map<std::string, ModSelection> live = mods.manager.exchange_selections(std::move(view));
    ModResolution view_plan = mods.manager.resolve(mods.game_id, mods.exe_digest, mods.disc_digest, false);
    mods.manager.exchange_selections(std::move(live));

    if (install_plan(std::move(view_plan), false, false, &message)) {
        mods.own_view_plan = true;
        for (const std::string& key : keys)
            std::printf("kestrix: netplay keeps %s for this player's own view only\n", key.c_str());
        if (error) error->clear();
        return;
    }
    std::fprintf(stderr, "kestrix: netplay own-view mods unavailable (%s)\n", message.c_str());
    mod_runtime_clear_for_netplay(error);
}

bool mod_runtime_commit_netplay_view(const std::string& disc, std::string* error) {
    if (psx_mod_netplay_profile()) return mod_runtime_commit_netplay(disc, error);
    commit_netplay_own_features(disc, error, false);
    return true;
}

bool mod_runtime_commit_for_netplay(const std::string& disc, std::string* error) {
    if (psx_mod_netplay_profile()) return mod_runtime_commit_netplay(disc, error);
    const NetplayOffer offer = current_netplay_offer();
    if (!offer.present) return mod_runtime_commit_for_direct_netplay(disc, error);
    if (offer.mods.empty()) {
        mod_runtime_set_session_plan_fp("");
        commit_netplay_own_features(disc, error, true);
        return true;
    }
    if (offer.fingerprint.empty()) return refuse(error, "Netplay mod plan is missing its fingerprint.");

    const Backup backup;
    mod_runtime_set_session_plan_fp(offer.fingerprint);
    RuntimeMods& mods = runtime_mods();
    if (mods.initialized) {
        for (const NetplayOffer::Mod& m : offer.mods) {
            if (m.id.empty() || m.version.empty()) continue;
            std::string message;
            if (mods.manager.select_version(m.id, m.version, &message)) continue;
            if (error) *error = !message.empty() ? message : m.id + " " + m.version + " is not installed";
            return backup.restore();
        }
        bool changed = true;
        for (int pass = 0; changed && pass < kAlignmentPasses; ++pass) {
            changed = false;
            if (!align_pass(offer, changed, error)) return backup.restore();
        }
        if (!apply_offer(offer, error)) return backup.restore();
    }
    if (!mod_runtime_commit(disc, error, false)) return backup.restore();
    backup.keep_as_offline();
    return true;
}

bool mod_runtime_commit_for_direct_netplay(const std::string& disc, std::string* error) {
    if (psx_mod_netplay_profile()) return mod_runtime_commit_netplay(disc, error);
    if (!runtime_mods().initialized) {
        mod_runtime_set_session_plan_fp("");
        return true;
    }
    const Backup backup;
    mod_runtime_set_session_plan_fp("");
    if (!mod_runtime_commit(disc, error, false)) return backup.restore();
    const std::string fingerprint = mod_runtime_plan_fingerprint_portable(disc, nullptr);
    if (fingerprint.size() != 64) {
        if (error) *error = "LAN mods did not produce a verified content fingerprint.";
        return backup.restore();
    }
    mod_runtime_set_session_plan_fp(fingerprint);
    backup.keep_as_offline();
    return true;
}

}  // namespace KestrixV4
