// Title netplay plans: a title's own netplay profile commits a small plan of
// its simulation, renderer and settings or loading plugins, after proving
// that this machine agreed the host's settings (or loading plan); and the
// clear that every netplay commit starts from. Runs on the thread that starts
// the match, never while the game runs.
#include <cstdio>
#include <optional>

#include "exec/abi/psx_func_override.h"
#include "exec/abi/psx_mod_services.h"
#include "mods/mod_plugin_registry.h"
#include "mods/mod_runtime.h"
#include "mods/packages/mod_feature_rules.h"
#include "mods/runtime/mod_override_registration.h"
#include "mods/runtime/mod_runtime_state.h"

namespace KestrixV4 {

namespace {

// Heads the settings digest text; every peer writes the same line.
constexpr char kSettingsDomain[] = "kestrix/netplay-opts/v1\n";
static_assert(sizeof kSettingsDomain - 1 == 24, "23 characters and a line feed");

bool refuse(std::string* error, std::string message) {
    if (error) *error = std::move(message);
    return false;
}

// A profile's optional text; "" when not given.
std::string text_of(const char* text) { return text ? text : ""; }

}  // namespace

int mod_runtime_netplay_player_limit(int fallback) {
    const int count = psx_mod_netplay_player_count();
    return count != 0 ? count : fallback;
}

bool prepare_profile_settings(const PSXModNetplayProfile& profile, const NetplayOffer* offer, ModResolution& plan,
                              std::string& fingerprint, std::string* error) {
    RuntimeMods& mods = runtime_mods();
    if (!mods.initialized) return refuse(error, "Title netplay settings catalog is not initialized");
    fingerprint.clear();
    if (!profile.settings_package) return true;
    const std::string package_id = profile.settings_package;
    const std::string feature_id = text_of(profile.settings_feature);
    const ModPackage* package = mods.manager.selected_package(package_id);
    if (!package || !find_feature(*package, feature_id))
        return refuse(error, "Title netplay settings feature is not installed");

    ModPackageManager copy = mods.manager;
    if (!copy.set_feature_enabled(package_id, feature_id, false, error)) return false;

    const bool offered = offer && offer->present && !offer->mods.empty();
    if (offered) {
        const NetplayOffer::Mod& m = offer->mods.front();
        if (offer->mods.size() != 1 || m.id != package_id || m.version != package->version)
            return refuse(error, "Title netplay profile accepts only its declared settings package");
        std::string name, options;
        feat_token_split(m.features, name, options);
        if (name != feature_id || m.features.find(',') != std::string::npos)
            return refuse(error, "Title netplay profile accepts only its declared settings feature");
    }
    // The offer's values are set over the defaults, so an option it leaves out
    // takes its default on every peer.
    for (const ModOption& option : package->options) {
        if (option.feature != feature_id) continue;
        const std::string value = offered ? option.default_value
                                          : mods.manager.feature_option_value(package_id, feature_id, option.id);
        if (!copy.set_feature_option(package_id, feature_id, option.id, value, error)) return false;
    }
    if (offered && !feat_csv_apply_options(copy, package_id, feature_id, offer->mods.front().features.c_str(), error))
        return false;
    if (!copy.set_feature_enabled(package_id, feature_id, true, error)) return false;

    ModSelection agreed;
    agreed.enabled = false;
    agreed.version = package->version;
    ModFeatureSelection& chosen = agreed.features[feature_id];
    chosen.enabled = chosen.enabled_explicit = true;
    for (const ModOption& option : package->options)
        if (option.feature == feature_id)
            chosen.values[option.id] = copy.feature_option_value(package_id, feature_id, option.id);
    plan.selections[package_id] = agreed;

    std::string text = kSettingsDomain;
    text += package_id + "\n" + package->version + "\n" + feature_id + "\n";
    for (const auto& [option_id, value] : chosen.values) text += option_id + "=" + value + "\n";
    fingerprint = fingerprint_text(text);
    return true;
}

bool mod_runtime_netplay_settings_fingerprint(const PsxLobbyMatchCaps& offer, std::string& fingerprint,
                                              std::string* error) {
    fingerprint.clear();
    const PSXModNetplayProfile* profile = psx_mod_netplay_profile();
    const NetplayOffer read = netplay_offer_of(offer);
    if (profile && profile->settings_package && read.present && read.mods.size() == 1) {
        ModResolution plan;
        return prepare_profile_settings(*profile, &read, plan, fingerprint, error);
    }
    return refuse(error, "Title netplay settings offer is missing");
}

bool mod_runtime_clear_for_netplay(std::string* error) {
    mod_reset_plugin_sessions();
    psx_mod_netplay_set_active(0);
    psx_mod_netplay_set_loading(0);
    psx_mod_netplay_set_options_identity("");
    RuntimeMods& mods = runtime_mods();
    if (error) error->clear();
    if (!mods.initialized) return true;

    clear_function_entry_hooks();
    // The provider's plugin record lives in the plan dropped below.
    clear_disc_request_provider();
    mods.disc_extents.clear();
    mods.disc_patches.clear();
    mods.extent_buffers.clear();
    mods.audio_tracks.clear();
    mods.extent_start = 0;
    mods.committed_plan = ModResolution();
    mods.plan_committed = true;
    reset_live_option_overrides();
    psx_mod_clear_function_replacements();
    mods.last_plan = ModResolution();
    for (RuntimeMods::SectorIndex* index :
         {&mods.raw_write_index, &mods.user_write_index, &mods.raw_overlay_index, &mods.user_overlay_index})
        index->clear();
    mods.derived_disc_path.clear();
    mods.exe_writes_applied = mods.exe_writes_refused = false;
    mods.disc_patches_enabled = mods.disc_plan_rejected = mods.own_view_plan = false;
    mods.last_error.clear();
    func_override_reset_package_armed();
    for (ModFunctionOverride& o : mod_function_overrides()) o.armed = false;
    std::printf("kestrix: mods cleared for netplay (vanilla session)\n");
    return true;
}

bool mod_runtime_commit_netplay(const std::string& disc, std::string* error) {
    mod_runtime_clear_for_netplay(error);
    const PSXModNetplayProfile* profile = psx_mod_netplay_profile();
    if (!profile) return true;
    RuntimeMods& mods = runtime_mods();
    if (!mods.initialized || !mod_plugin_registered(profile->id))
        return refuse(error, "Title netplay simulation plugin is not registered");

    ModResolution plan;
    std::string identity;
    std::optional<ModPackageManager> scratch;
    const NetplayOffer offer = current_netplay_offer();
    const bool offers_mods = offer.present && !offer.mods.empty();
    const bool loading_profile = profile->loading_plugin != nullptr;
    bool loading = false;

    if (loading_profile) {
        scratch.emplace(title_loading_selection());
        const char* unsupported = "Unsupported mod in the title netplay loading plan";
        if (offer.present) {
            if (offer.mods.size() > 1) return refuse(error, unsupported);
            if (offer.mods.size() == 1) {
                const NetplayOffer::Mod& m = offer.mods.front();
                if (m.id != profile->loading_package || m.features != profile->loading_feature)
                    return refuse(error, unsupported);
                if (!scratch->select_version(m.id, m.version, error)) return false;
            }
            if (!scratch->set_feature_enabled(profile->loading_package, profile->loading_feature,
                                              offer.mods.size() == 1, error))
                return false;
        }
        loading = scratch->feature_enabled(profile->loading_package, profile->loading_feature);

        mods.disc_path = disc;
        mods.disc_digest.clear();
        if (!measured_disc_digest(disc, mods.disc_digest, error)) return false;
        plan = scratch->resolve(mods.game_id, mods.exe_digest, mods.disc_digest, false);
        const size_t plugins = loading ? 1 : 0;
        const bool native = plan.ok && plan.writes.empty() && plan.overlays.empty() && plan.derived_discs.empty() &&
                            plan.resources.empty() && plan.plugins.size() == plugins &&
                            (plugins == 0 || (plan.plugins.front().id == profile->loading_plugin &&
                                              mod_plugin_registered(profile->loading_plugin)));
        if (!native) return refuse(error, "Title loading option must resolve to its native plugin");
        if (offer.present && offer.mods.size() == 1 && offer.fingerprint != plan.fingerprint)
            return refuse(error, "Title loading option differs from the host's verified plan");
        identity = plan.fingerprint;
    } else {
        if (!prepare_profile_settings(*profile, &offer, plan, identity, error)) return false;
    }

    if (profile->settings_package && offers_mods && offer.fingerprint != identity)
        return refuse(error, "Title netplay settings fingerprint does not match the host offer");

    // A wide aspect mode asks for the renderer, and so does the settings
    // option named for it.
    bool renderer = psx_mod_netplay_aspect() > 0;
    if (!renderer && profile->renderer_option) {
        auto package = plan.selections.find(profile->settings_package);
        if (package != plan.selections.end()) {
            auto feature = package->second.features.find(profile->settings_feature);
            if (feature != package->second.features.end()) {
                auto value = feature->second.values.find(profile->renderer_option);
                renderer = value != feature->second.values.end() && value->second == profile->renderer_value;
            }
        }
    }
    if (renderer && profile->renderer_plugin && !mod_plugin_registered(profile->renderer_plugin))
        return refuse(error, "Title netplay renderer plugin is not registered");
    if (!profile->settings_package && !loading_profile && offers_mods)
        return refuse(error, "Title netplay profile does not accept package mod plans");

    if (!psx_mod_netplay_set_options_identity(identity.c_str()))
        return refuse(error, "Title netplay settings identity is invalid");
    if (loading_profile) psx_mod_netplay_set_loading(loading ? 1 : 0);

    plan.ok = true;
    plan.fingerprint = profile->version;
    if (!identity.empty()) {
        char content[65] = {};
        if (!psx_mod_netplay_content_identity("", content)) return false;
        plan.fingerprint = content;
    }
    ModResolution::Plugin simulation;
    simulation.id = profile->id;
    simulation.package = text_of(profile->settings_package);
    simulation.feature = text_of(profile->settings_feature);
    plan.plugins.push_back(simulation);
    if (renderer && profile->renderer_plugin) {
        ModResolution::Plugin view;
        view.id = profile->renderer_plugin;
        plan.plugins.push_back(view);
    }

    mods.disc_path = disc;
    mods.committed_plan = plan;
    mods.plan_committed = true;
    reset_live_option_overrides();

    if (loading_profile) {
        if (!saved_offline_catalogue()) saved_offline_catalogue() = mods.manager;
        mods.manager = std::move(*scratch);
        mod_runtime_set_session_plan_fp(identity);
        std::printf("kestrix: title netplay loading = %s\n", loading ? "resident assets" : "original disc loader");
    } else {
        mod_runtime_set_session_plan_fp("");
    }
    psx_mod_netplay_set_active(1);
    std::printf("kestrix: title netplay profile %s (%s)\n", profile->version, profile->id);
    return true;
}

}  // namespace KestrixV4
