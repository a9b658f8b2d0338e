// Resolving the effective selections for one game and disc into a plan:
// which packages take part and in what order, and what each contributes.
// Problems are collected, never thrown; the plan fails at the end of the
// phase that found them.
#include <algorithm>

#include "mods/mod_donor_media.h"
#include "mods/mod_package_manager.h"
#include "mods/mod_plugin_registry.h"
#include "mods/packages/mod_feature_rules.h"
#include "mods/packages/mod_plan.h"

namespace KestrixV4 {

namespace {

using Selections = std::map<std::string, ModSelection>;
using ActivePackages = std::map<std::string, const ModPackage*>;

constexpr std::string_view kBuiltinPrefix = "builtin:";

bool targets_match(const ModPackage& package, const std::string& game_id, const std::string& exe_sha256,
                   const std::string& disc_sha256) {
    for (const ModTarget& target : package.targets) {
        if (target.game_id != "*" && target.game_id != game_id) continue;
        if (!target.exe_sha256.empty() && target.exe_sha256 != exe_sha256) continue;
        if (!target.disc_sha256.empty() && target.disc_sha256 != disc_sha256) continue;
        return true;
    }
    return false;
}

// The feature exists, is on and the item's conditions hold.
bool contributes(const ModPackage& package, const ModSelection& selection, const std::string& feature,
                 const ModConditionMap& conditions) {
    return prospective_feature_enabled(package, selection, feature) &&
           conditions_match(package, selection, feature, conditions);
}

bool integer_predicate_holds(const ModPackage& package, const ModSelection& selection, const ModPatch& patch) {
    if (!patch.has_when_integer) return true;
    int64_t value = 0;
    if (!parse_canonical_int64(effective_option_value(package, selection, patch.feature, patch.when_integer_option),
                               value))
        return false;
    const int64_t limit = patch.when_integer_value;
    switch (patch.when_integer_op) {
        case ModIntegerPredicateOp::eq: return value == limit;
        case ModIntegerPredicateOp::ne: return value != limit;
        case ModIntegerPredicateOp::lt: return value < limit;
        case ModIntegerPredicateOp::le: return value <= limit;
        case ModIntegerPredicateOp::gt: return value > limit;
        case ModIntegerPredicateOp::ge: return value >= limit;
    }
    return false;
}

// Manifest items of one kind that contribute, stably sorted by `order`.
template <typename Item, typename Keep>
std::vector<const Item*> ordered_items(const std::vector<Item>& items, Keep keep) {
    std::vector<const Item*> chosen;
    for (const Item& item : items)
        if (keep(item)) chosen.push_back(&item);
    std::stable_sort(chosen.begin(), chosen.end(), [](const Item* a, const Item* b) { return a->order < b->order; });
    return chosen;
}

class Resolver {
public:
    Resolver(const ModPackageManager& manager, ModResolution& plan, const std::string& game_id,
             const std::string& exe_sha256, const std::string& disc_sha256, bool defer_prepared_media)
        : manager_(manager),
          plan_(plan),
          game_id_(game_id),
          exe_sha256_(exe_sha256),
          disc_sha256_(disc_sha256),
          defer_(defer_prepared_media) {}

    void run() {
        effective_ = manager_.effective_selections(&plan_.implicit_features, &plan_.diagnostics, &plan_.errors);
        find_active();
        for (const auto& [id, package] : active_) check_package(*package);
        order_by_dependencies();
        if (!plan_.errors.empty()) {
            plan_.packages.clear();
            return;
        }
        for (const auto& package : plan_.packages) collect(*package);
        check_plan_conflicts(plan_);
        if (!plan_.errors.empty()) {
            plan_.packages.clear();
            plan_.writes.clear();
            plan_.overlays.clear();
            plan_.derived_discs.clear();
            plan_.plugins.clear();
            plan_.resources.clear();
            return;
        }
        plan_.selections = std::move(effective_);
        plan_.fingerprint = fingerprint_text(plan_text(plan_, disc_sha256_));
        plan_.ok = true;
    }

private:
    const ModSelection& selection(const std::string& id) const { return selection_or_empty(effective_, id); }

    void find_active() {
        for (const auto& [id, versions] : manager_.catalog) {
            const ModSelection& chosen = selection(id);
            const ModPackage* package = find_selected(manager_.catalog, id, chosen);
            if (!package) {
                if (effective_.count(id)) plan_.errors.push_back("selected package/version is not installed: " + id);
                continue;
            }
            if (!any_feature_enabled(*package, chosen)) continue;
            if (targets_match(*package, game_id_, exe_sha256_, disc_sha256_))
                active_[id] = package;
            else
                plan_.errors.push_back("package does not target this game/image: " + id);
        }
    }

    void check_package(const ModPackage& p) {
        const ModSelection& s = selection(p.id);
        for (const ModRequirement& dependency : p.dependencies) {
            auto it = active_.find(dependency.id);
            if (it == active_.end())
                plan_.errors.push_back(p.id + " requires enabled package " + dependency.id);
            else if (!version_satisfies(it->second->version, dependency.version))
                plan_.errors.push_back(p.id + " requires " + dependency.id + " " + dependency.version);
        }
        for (const std::string& other : p.conflicts)
            if (active_.count(other)) plan_.errors.push_back(p.id + " conflicts with " + other);
        std::string feature, message;
        if (!package_constraints_satisfied(p, s, &feature, &message))
            plan_.errors.push_back(p.id + "/" + feature + ": " + message);
        if (effective_.count(p.id)) {
            for (const ModOption& option : p.options) {
                const ModFeature* owner = find_feature(p, option.feature);
                if (!owner || !prospective_feature_enabled(p, s, owner->id)) continue;
                const std::map<std::string, std::string>* values = nullptr;
                if (owner->legacy) {
                    values = &s.values;
                } else if (const ModFeatureSelection* chosen = find_feature_selection(p, s, owner->id)) {
                    values = &chosen->values;
                }
                if (!values) continue;
                auto stored = values->find(option.id);
                if (stored != values->end() && !valid_option_value(option, stored->second))
                    plan_.errors.push_back(p.id + "/" + option.feature + ": invalid value for " + option.id);
            }
        }
        if (p.resolver.starts_with(kBuiltinPrefix)) {
            const std::string id = p.resolver.substr(kBuiltinPrefix.size());
            if (!mod_builtin_resolver(id)) plan_.errors.push_back(p.id + ": built-in resolver is unavailable: " + id);
        }
    }

    void order_by_dependencies() {
        enum class Visit { in_progress, done };
        std::map<std::string, Visit> visits;
        auto visit = [&](auto& self, const std::string& id) -> void {
            auto [state, fresh] = visits.emplace(id, Visit::in_progress);
            if (!fresh) {
                if (state->second == Visit::in_progress) plan_.errors.push_back("dependency cycle includes " + id);
                return;
            }
            const ModPackage& package = *active_.at(id);
            std::vector<std::string> needed;
            for (const ModRequirement& dependency : package.dependencies)
                if (active_.count(dependency.id)) needed.push_back(dependency.id);
            std::sort(needed.begin(), needed.end());
            for (const std::string& other : needed) self(self, other);
            visits[id] = Visit::done;
            plan_.packages.push_back(std::make_shared<const ModPackage>(package));
        };
        for (const auto& [id, package] : active_) visit(visit, id);
    }

    void collect(const ModPackage& p) {
        const ModSelection& s = selection(p.id);
        media_.clear();
        if (p.resolver == "declarative") {
            collect_derived_discs(p, s);
            collect_patches(p, s);
        } else {
            run_builtin_resolver(p, s);
        }
        collect_overlays(p, s);
        collect_plugins(p, s);
        collect_resources(p, s);
    }

    void collect_derived_discs(const ModPackage& p, const ModSelection& s) {
        if (p.features.empty() || !p.features[0].legacy || !s.enabled) return;
        for (const ModDerivedDisc& disc : p.derived_discs) {
            if (!conditions_match(p, s, "legacy", disc.conditions)) continue;
            plan_.derived_discs.push_back(
                {disc.kind, disc.patch, disc.patch_sha256, uint64_t(disc.output_size), disc.output_sha256, p.id});
        }
    }

    void collect_patches(const ModPackage& p, const ModSelection& s) {
        for (const ModPatch* patch : ordered_items(p.patches, [&](const ModPatch& item) {
                 return contributes(p, s, item.feature, item.conditions) && integer_predicate_holds(p, s, item);
             }))
            encode_patch(p, s, *patch, plan_.writes, plan_.errors);
    }

    void run_builtin_resolver(const ModPackage& p, const ModSelection& s) {
        ModBuiltinResolver resolver = mod_builtin_resolver(p.resolver.substr(kBuiltinPrefix.size()));
        if (!resolver) return;
        const ModBuiltinResolverContext context{&active_, &effective_};
        if (!resolver(p, s, context, plan_.writes, plan_.errors) && plan_.errors.empty())
            plan_.errors.push_back(p.id + ": built-in resolver failed");
    }

    // Verified media of the package being collected, loaded once per
    // (feature, resource) and shared by its overlays and resource entry.
    bool load_resource(const ModPackage& p, const ModSelection& s, const ModResource& resource, ModMediaBuffer& out,
                       std::string& error) {
        const auto key = std::make_pair(resource.feature, resource.id);
        if (auto cached = media_.find(key); cached != media_.end()) {
            out = cached->second;
            return true;
        }
        const std::filesystem::path path = effective_resource_path(p, s, resource.feature, resource.id, {});
        if (!load_mod_media(path, resource.format, uint64_t(resource.size), resource.sha256, out, &error))
            return false;
        media_.emplace(key, out);
        return true;
    }

    bool when_feature_holds(const ModOverlay& overlay) const {
        if (!overlay.has_when_feature) return true;
        bool on = false;
        if (auto it = active_.find(overlay.when_feature_package); it != active_.end()) {
            const ModPackage& other = *it->second;
            on = find_feature(other, overlay.when_feature_feature) &&
                 prospective_feature_enabled(other, selection(other.id), overlay.when_feature_feature);
        }
        return on == overlay.when_feature_enabled;
    }

    void collect_overlays(const ModPackage& p, const ModSelection& s) {
        const bool prepared_later = defer_ && !p.prepare.empty();
        for (const ModOverlay* overlay : ordered_items(p.overlays, [&](const ModOverlay& item) {
                 if (prepared_later && !item.resource.empty()) return false;
                 return contributes(p, s, item.feature, item.conditions) && when_feature_holds(item);
             })) {
            const std::string prefix = p.id + "/" + overlay->feature + ": ";
            std::vector<uint8_t> payload;
            std::string error;
            if (!overlay->resource.empty()) {
                const ModResource* resource = find_resource(p, overlay->feature, overlay->resource);
                ModMediaBuffer media;
                const bool loaded = resource && load_resource(p, s, *resource, media, error);
                const uint64_t from = uint64_t(overlay->resource_offset);
                const uint64_t size = uint64_t(overlay->size);
                if (!loaded || overlay->resource_offset < 0 || overlay->size < 0 || from > media->size() ||
                    size > media->size() - from) {
                    plan_.errors.push_back(prefix +
                                           (error.empty() ? "overlay resource is unavailable or out of bounds" : error));
                    continue;
                }
                payload.assign(media->begin() + std::ptrdiff_t(from), media->begin() + std::ptrdiff_t(from + size));
            } else {
                std::string bytes;
                if (!read_file(overlay->file, bytes, &error)) {
                    plan_.errors.push_back(prefix + error);
                    continue;
                }
                payload.assign(bytes.begin(), bytes.end());
            }
            if (payload.size() != uint64_t(overlay->size) ||
                fingerprint_text({reinterpret_cast<const char*>(payload.data()), payload.size()}) != overlay->sha256) {
                plan_.errors.push_back(prefix + "overlay payload changed after installation");
                continue;
            }
            plan_.overlays.push_back({overlay->target, uint64_t(overlay->offset), std::move(payload), overlay->sha256,
                                      overlay->expected_sha256, p.id, overlay->feature});
        }
    }

    void collect_plugins(const ModPackage& p, const ModSelection& s) {
        for (const ModPlugin* plugin : ordered_items(
                 p.plugins, [&](const ModPlugin& item) { return contributes(p, s, item.feature, item.conditions); })) {
            if (!mod_plugin_registered(plugin->id)) {
                plan_.errors.push_back(p.id + "/" + plugin->feature + ": trusted plugin is unavailable: " + plugin->id);
                continue;
            }
            plan_.plugins.push_back({plugin->id, p.id, plugin->feature, plugin->local_view, plugin->input,
                                     plugin->host_output, plugin->host_only});
        }
    }

    void collect_resources(const ModPackage& p, const ModSelection& s) {
        if (defer_ && !p.prepare.empty()) return;
        for (const ModResource& resource : p.resources) {
            if (resource.input_only || !contributes(p, s, resource.feature, resource.conditions)) continue;
            const std::filesystem::path path =
                effective_resource_path(p, s, resource.feature, resource.id,
                                        manager_.generated_resource_default(p.id, resource.feature, resource.id));
            const std::string prefix = p.id + "/" + resource.feature + ": ";
            if (path.empty()) {
                if (resource.required) plan_.errors.push_back(prefix + "required resource not selected: " + resource.id);
                continue;
            }
            ModMediaBuffer media;
            if (!resource.sha256.empty()) {
                std::string error;
                if (!load_resource(p, s, resource, media, error)) {
                    plan_.errors.push_back(prefix + resource.id + ": " + error);
                    continue;
                }
            }
            plan_.resources.push_back(
                {p.id, resource.feature, resource.id, path, resource.format, resource.sha256, std::move(media)});
        }
    }

    const ModPackageManager& manager_;
    ModResolution& plan_;
    const std::string& game_id_;
    const std::string& exe_sha256_;
    const std::string& disc_sha256_;
    const bool defer_;
    Selections effective_;
    ActivePackages active_;
    std::map<std::pair<std::string, std::string>, ModMediaBuffer> media_;
};

}  // namespace

ModResolution ModPackageManager::resolve(const std::string& game_id, const std::string& exe_sha256,
                                         const std::string& disc_sha256, bool defer_prepared_media) const {
    ModResolution plan;
    Resolver(*this, plan, game_id, exe_sha256, disc_sha256, defer_prepared_media).run();
    return plan;
}

}  // namespace KestrixV4
