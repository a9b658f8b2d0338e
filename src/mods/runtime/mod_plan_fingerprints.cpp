// Plan fingerprints for netplay: every machine of a match must run the same
// plan, so a plan is named by a fingerprint that does not depend on the
// machine, and the local plan is checked against the one the host announced.
// Also when an offline commit may leave the disc unread.
#include "cdrom/disc_requirements.h"
#include "mods/mod_runtime.h"
#include "mods/runtime/mod_runtime_state.h"
#include "mods/title_mod_settings.h"

namespace KestrixV4 {

namespace {

bool resource_verified(const ModResolution::Resource& r) { return r.bytes && r.sha256.size() == 64; }

bool feature_on(const ModPackageManager& manager, const std::string& package, const std::string& feature) {
    return manager.feature_enabled(package, feature) || manager.feature_implicitly_enabled(package, feature);
}

// Whether an enabled feature of the version needs anything of the disc.
bool needs_disc(const ModPackageManager& manager, const ModPackage& p) {
    if (p.resolver != "declarative" || !p.prepare.empty() || !p.derived_discs.empty()) return true;
    for (const ModResource& r : p.resources)
        if (feature_on(manager, p.id, r.feature) && manager.feature_resource_active(p.id, r.feature, r.id))
            return true;
    for (const ModOverlay& o : p.overlays)
        if (feature_on(manager, p.id, o.feature)) return true;
    for (const ModPatch& patch : p.patches)
        if (patch.target != ModPatchTarget::main_exe && feature_on(manager, p.id, patch.feature)) return true;
    return false;
}

}  // namespace

bool netplay_resources_verified(const std::vector<ModResolution::Resource>& resources, std::string* error) {
    for (const ModResolution::Resource& r : resources) {
        if (resource_verified(r)) continue;
        if (error)
            *error = r.package + "/" + r.feature + ": netplay requires a verified size and SHA-256 for resource " + r.id;
        return false;
    }
    return true;
}

std::string mod_runtime_plan_fingerprint_portable(const std::string& disc, std::string* error) {
    RuntimeMods& mods = runtime_mods();
    if (!mods.initialized) return {};
    const PSXModNetplayProfile* profile = psx_mod_netplay_profile();
    std::optional<ModPackageManager> catalogue;
    if (profile && profile->loading_plugin) {
        mods.disc_path = disc;
        mods.disc_digest.clear();
        if (!measured_disc_digest(disc, mods.disc_digest, error)) return {};
        catalogue.emplace(title_loading_selection());
    } else {
        if ((!disc.empty() && disc != mods.disc_path) || mods.disc_digest.empty()) {
            std::string digest;
            if (!measured_disc_digest(disc, digest, error)) return {};
            mods.disc_path = disc;
            mods.disc_digest = digest;
        }
        catalogue.emplace(mods.manager);
    }
    const ModResolution plan = catalogue->resolve(mods.game_id, mods.exe_digest, mods.disc_digest, false);
    if (!plan.ok || !netplay_resources_verified(plan.resources, nullptr)) return {};
    return plan.fingerprint;
}

std::string mod_runtime_plan_fingerprint_portable() {
    return mod_runtime_plan_fingerprint_portable(runtime_mods().disc_path, nullptr);
}

bool mod_runtime_verify_session_plan_fp(std::string* error) {
    const std::string session = mod_runtime_session_plan_fp();
    if (session.empty()) return true;
    const std::string local = mod_runtime_plan_fingerprint_portable();
    if (!local.empty() && local == session) return true;
    if (error) {
        *error = "this machine resolves the session's mods differently from the host";
        if (!local.empty()) *error += " (host " + session.substr(0, 16) + ", here " + local.substr(0, 16) + ")";
    }
    return false;
}

bool offline_disc_independent() {
    if (!required_disc_sha256.empty()) return false;
    const RuntimeMods& mods = runtime_mods();
    for (const auto& [id, versions] : mods.manager.catalog) {
        const ModPackage* p = mods.manager.selected_package(id);
        if (!p) continue;
        bool matters = false;
        for (const ModTarget& t : p->targets) {
            if (t.game_id != mods.game_id && t.game_id != "*") continue;
            if (!t.disc_sha256.empty()) return false;
            matters = true;
        }
        if (!matters) continue;
        bool any_on = false;
        for (const ModFeature& f : p->features) any_on = any_on || feature_on(mods.manager, id, f.id);
        if (any_on && needs_disc(mods.manager, *p)) return false;
    }
    return true;
}

ModPackageManager title_loading_selection() {
    const RuntimeMods& mods = runtime_mods();
    ModPackageManager copy = mods.manager;
    const PSXModNetplayProfile* profile = psx_mod_netplay_profile();
    for (const auto& [id, versions] : mods.manager.catalog) {
        const ModPackage* p = mods.manager.selected_package(id);
        if (!p) continue;
        if (!profile || !profile->loading_package || id != profile->loading_package) copy.set_enabled(id, false, nullptr);
        for (const ModFeature& f : p->features)
            if (!psx_mod_netplay_loading_feature(id.c_str(), f.id.c_str())) copy.set_feature_enabled(id, f.id, false, nullptr);
    }
    return copy;
}

}  // namespace KestrixV4
