// Copying and moving a resolved plan, and moving a selection.
#include <utility>

#include "mods/packages/mod_packages.h"

namespace KestrixV4 {

namespace {

// Leaves every list, the map and the fingerprint of `from` empty.
void take_contents(ModResolution& to, ModResolution& from) {
    to.ok = from.ok;
    to.fingerprint = std::move(from.fingerprint);
    from.fingerprint.clear();
    auto take = [](auto& dst, auto& src) {
        dst = std::move(src);
        src.clear();
    };
    take(to.packages, from.packages);
    take(to.writes, from.writes);
    take(to.overlays, from.overlays);
    take(to.derived_discs, from.derived_discs);
    take(to.plugins, from.plugins);
    take(to.resources, from.resources);
    take(to.diagnostics, from.diagnostics);
    take(to.implicit_features, from.implicit_features);
    take(to.selections, from.selections);
    take(to.errors, from.errors);
}

void take_selection(ModSelection& to, ModSelection& from) {
    to.enabled = std::exchange(from.enabled, false);
    to.version = std::move(from.version);
    from.version.clear();
    to.values = std::move(from.values);
    from.values.clear();
    to.features = std::move(from.features);
    from.features.clear();
}

}  // namespace

ModSelection::ModSelection(ModSelection&& other) noexcept { take_selection(*this, other); }

ModSelection& ModSelection::operator=(ModSelection&& other) noexcept {
    if (this != &other) take_selection(*this, other);
    return *this;
}

ModResolution::ModResolution(ModResolution&& other) noexcept { take_contents(*this, other); }

ModResolution& ModResolution::operator=(const ModResolution& other) {
    ok = other.ok;
    fingerprint = other.fingerprint;
    if (this == &other) return *this;
    packages = other.packages;
    writes = other.writes;
    overlays = other.overlays;
    derived_discs = other.derived_discs;
    plugins = other.plugins;
    resources = other.resources;
    diagnostics = other.diagnostics;
    implicit_features = other.implicit_features;
    selections = other.selections;
    errors = other.errors;
    return *this;
}

ModResolution& ModResolution::operator=(ModResolution&& other) noexcept {
    if (this != &other) take_contents(*this, other);
    return *this;
}

}  // namespace KestrixV4
