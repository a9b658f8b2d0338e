// Fuzz target for the plan a package's manifest.toml leads to: the input is
// read as the manifest (beside the payload and delta files the seed manifests
// name) and, when it reads, catalogued with every feature switched on and
// resolved for its first target. A plan is ok exactly when it names no
// error, resolving again gives the same plan, and the folder is unchanged;
// the disc sector index of an ok plan finds every disc write at its sector.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "../mods/packages/manifest_ladder.h"
#include "fuzz_support.h"
#include "mods/mod_package_manager.h"
#include "mods/runtime/mod_runtime_state.h"

namespace {

using namespace KestrixV4;

bool same_plan(const ModResolution& a, const ModResolution& b) {
    return a.ok == b.ok && a.errors == b.errors && a.writes == b.writes && a.overlays == b.overlays;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = [] {
        kxtest::ladder::write_package_files(kxfuzz::folder());
        return kxfuzz::in_folder("manifest.toml");
    }();
    static ModPackageManager manager(kxfuzz::in_folder("mods"));
    kxfuzz::write_file(path, data, size);
    ModPackage package;
    if (!ModPackageManager::read_manifest(path, package, nullptr) || package.targets.empty()) return 0;
    const std::set<std::string> before = kxfuzz::listing();
    manager.catalog.clear();
    manager.selections.clear();
    ModSelection& selection = manager.selections[package.id];
    selection.version = package.version;
    selection.enabled = true;
    for (const ModFeature& f : package.features) {
        ModFeatureSelection& on = selection.features[f.id];
        on.enabled = on.enabled_explicit = true;
    }
    const ModTarget target = package.targets.front();
    manager.catalog[package.id][package.version] = std::move(package);
    const std::string game = target.game_id == "*" || target.game_id.empty() ? "SLUS-00001" : target.game_id;
    const std::string exe = target.exe_sha256.empty() ? std::string(64, 'e') : target.exe_sha256;
    const std::string disc = target.disc_sha256.empty() ? std::string(64, 'd') : target.disc_sha256;
    const ModResolution plan = manager.resolve(game, exe, disc, false);
    if (plan.ok != plan.errors.empty()) __builtin_trap();
    if (!same_plan(plan, manager.resolve(game, exe, disc, false))) __builtin_trap();
    if (kxfuzz::listing() != before) __builtin_trap();
    if (!plan.ok) return 0;
    static RuntimeMods runtime;
    runtime.committed_plan = plan;
    build_mod_disc_index(runtime);
    for (uint64_t i = 0; i < plan.writes.size(); ++i) {
        const ModResolution::Write& w = plan.writes[i];
        const bool raw = w.target == ModPatchTarget::disc_raw;
        if ((!raw && w.target != ModPatchTarget::disc_user) || w.address / (raw ? 2352 : 2048) > UINT32_MAX) continue;
        const RuntimeMods::SectorIndex& index = raw ? runtime.raw_write_index : runtime.user_write_index;
        const auto at = index.find(uint32_t(w.address / (raw ? 2352 : 2048)));
        if (at == index.end() || std::find(at->second.begin(), at->second.end(), i) == at->second.end())
            __builtin_trap();
    }
    return 0;
}
