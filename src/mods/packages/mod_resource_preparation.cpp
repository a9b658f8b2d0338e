// Media preparation: trusted preparers turn the user's own files into the
// verified media a package declares, and the outputs are bound as that
// package's resource paths. Nothing here trusts an output's content: the
// resolver checks size and digest when it loads it.
#include <exception>

#include "base/launch_timing.h"
#include "mods/mod_package_manager.h"
#include "mods/mod_plugin_registry.h"
#include "mods/packages/mod_feature_rules.h"

namespace KestrixV4 {

namespace {

// Ends a preparation with the text that becomes the caller's error.
struct PrepareFailure {
    std::string text;
};

bool targets_game(const ModPackage& package, const std::string& game_id) {
    for (const ModTarget& target : package.targets)
        if (target.game_id == "*" || target.game_id == game_id) return true;
    return false;
}

}  // namespace

bool ModPackageManager::prepare_resources(const std::string& game_id, const std::filesystem::path& disc_path,
                                          const std::filesystem::path& imports_dir, std::string* error,
                                          bool alternate, const ModProgressFn& progress) {
    auto report = [&](const std::string& text) {
        if (progress && !progress(-1.0f, text)) throw PrepareFailure{"Preparation canceled."};
    };
    try {
        const std::map<std::string, ModSelection> effective = effective_selections();
        std::map<std::string, ModSelection> working = selections;
        for (const auto& [id, versions] : catalog) {
            const ModPackage* package = selected_package(id);
            if (!package || package->prepare.empty() || !targets_game(*package, game_id)) continue;
            const ModSelection& chosen = selection_or_empty(effective, id);
            for (const ModFeature& feature : package->features) {
                if (!prospective_feature_enabled(*package, chosen, feature.id)) continue;
                const std::optional<MediaPreparer> preparer = mod_media_preparer(package->prepare);
                if (!preparer) throw PrepareFailure{package->name + ": media preparer is not installed"};
                report("Preparing " + feature.name);

                ModPrepareContext context{*package, feature.id, disc_path, imports_dir, root.parent_path(), {}, {}};
                if (progress)
                    context.progress = [progress](double fraction, const std::string& text) {
                        return progress(float(fraction), text);
                    };
                for (const ModResource& resource : package->resources) {
                    if (resource.feature != feature.id || !resource.input_only ||
                        !conditions_match(*package, chosen, feature.id, resource.conditions))
                        continue;
                    const std::string path = feature_resource_path(id, feature.id, resource.id);
                    if (path.empty() && resource.required)
                        throw PrepareFailure{package->name + ": select " + resource.label};
                    context.inputs[resource.id] = path;
                }

                const ModMediaPrepareFn& run = alternate ? preparer->alternate : preparer->prepare;
                std::map<std::string, std::filesystem::path> outputs;
                std::string failure;
                bool prepared = false;
                {
                    HostLaunchTimingScope scope(media_provider, id.c_str(), feature.id.c_str());
                    prepared = run && run(context, outputs, failure);
                    scope.ok = prepared ? 1 : 0;
                }
                if (!prepared) throw PrepareFailure{package->name + ": " + failure};

                for (const auto& [output_id, path] : outputs) {
                    const ModResource* declared = find_resource(*package, feature.id, output_id);
                    if (!declared || declared->input_only || declared->sha256.empty() ||
                        !conditions_match(*package, chosen, feature.id, declared->conditions))
                        throw PrepareFailure{"preparer returned an undeclared or unverified output"};
                    // A new feature entry follows the manifest default, so
                    // binding an output never switches the feature.
                    working[id].features[feature.id].resources[output_id] = path.string();
                }
                for (const ModResource& resource : package->resources) {
                    if (resource.feature != feature.id || !resource.required || resource.input_only ||
                        !conditions_match(*package, chosen, feature.id, resource.conditions))
                        continue;
                    if (!outputs.count(resource.id))
                        throw PrepareFailure{package->name + ": preparer omitted " + resource.label};
                }
            }
        }
        report("Verifying prepared content");
        selections = std::move(working);
        return true;
    } catch (const PrepareFailure& failure) {
        if (error) *error = failure.text;
    } catch (const std::exception& e) {
        if (error) *error = e.what();
    }
    return false;
}

bool ModPackageManager::needs_disc_digest(const std::string& game_id, const std::string& exe_sha256) const {
    for (const auto& [id, versions] : catalog) {
        const ModPackage* package = selected_package(id);
        if (!package) continue;
        if (!any_feature_enabled(*package, selection_or_empty(selections, id))) continue;
        if (!package->derived_discs.empty()) return true;
        bool pinned = false;
        bool open = false;
        for (const ModTarget& target : package->targets) {
            if (target.game_id != "*" && target.game_id != game_id) continue;
            if (!target.exe_sha256.empty() && target.exe_sha256 != exe_sha256) continue;
            (target.disc_sha256.empty() ? open : pinned) = true;
        }
        if (pinned && !open) return true;
    }
    return false;
}

}  // namespace KestrixV4
