// The package store: the mods root, the scan of `bundled` and `installed`
// into the catalogue, and the move of the old single-folder layout.
#include <stdio.h>

#include <algorithm>
#include <cerrno>
#include <set>

#include "mods/mod_package_manager.h"

namespace KestrixV4 {

namespace fs = std::filesystem;

namespace {

// Process-wide: start-up sets it once, before any manager reads it.
fs::path g_user_state_dir;

void default_rename(const fs::path& from, const fs::path& to, std::error_code& ec) { fs::rename(from, to, ec); }

void default_rename_at(int from_dir, const char* from, int to_dir, const char* to, std::error_code& ec) {
    ec.clear();
    if (::renameat(from_dir, from, to_dir, to) != 0) ec = std::error_code(errno, std::generic_category());
}

void default_copy_tree(const fs::path& from, const fs::path& to, std::error_code& ec) {
    fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
}

fs::directory_iterator default_open_dir(const fs::path& dir, std::error_code& ec) {
    return fs::directory_iterator(dir, ec);
}

constexpr ModStoreFileOps kDefaultFileOps = {default_rename, default_rename_at, default_copy_tree, default_open_dir};
ModStoreFileOps g_file_ops = kDefaultFileOps;

// The sub-folders of `dir` (symbolic links followed), in listing order. An
// error while advancing counts like one in opening.
bool list_folders(const fs::path& dir, std::vector<fs::path>& out, std::error_code& ec) {
    out.clear();
    fs::directory_iterator it = g_file_ops.open_dir(dir, ec);
    if (ec) return false;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        std::error_code type_ec;
        if (it->is_directory(type_ec)) out.push_back(it->path());
    }
    return !ec;
}

bool present(const fs::path& path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

}  // namespace

ModStoreFileOps& mod_store_file_ops() { return g_file_ops; }
const ModStoreFileOps& mod_store_default_file_ops() { return kDefaultFileOps; }

ModPackageManager::ModPackageManager(fs::path root_dir) : root(std::move(root_dir)) {}

void ModPackageManager::set_user_state_dir(const fs::path& dir) { g_user_state_dir = dir; }
fs::path ModPackageManager::user_state_dir() { return g_user_state_dir; }

fs::path ModPackageManager::state_dir() const { return g_user_state_dir.empty() ? root : g_user_state_dir; }

void ModPackageManager::set_root(fs::path root_dir) {
    root = std::move(root_dir);
    catalog.clear();
    selections.clear();
    sources.clear();
    generated_defaults.clear();
}

fs::path ModPackageManager::installed_root() const { return root / "installed"; }

bool ModPackageManager::scan(std::string* error) {
    catalog.clear();
    ignored_manifests.clear();
    migrate_legacy_root();
    if (!scan_root(root / "bundled", ModPackageOrigin::bundled, error)) return false;
    return scan_root(root / "installed", ModPackageOrigin::installed, error);
}

bool ModPackageManager::scan_root(const fs::path& folder, ModPackageOrigin origin, std::string* error) {
    std::error_code ec;
    if (!fs::exists(folder, ec) || ec) return true;
    auto fail = [&] {
        if (error) *error = "cannot scan packages: " + ec.message();
        return false;
    };
    std::vector<fs::path> ids, versions;
    if (!list_folders(folder, ids, ec)) return fail();
    for (const fs::path& id_dir : ids) {
        if (!list_folders(id_dir, versions, ec)) return fail();
        for (const fs::path& version_dir : versions) {
            fs::path manifest_path = version_dir / "manifest.toml";
            if (!present(manifest_path)) continue;
            if (!package_path_inside(version_dir, manifest_path)) {
                ignored_manifests.push_back(manifest_path.string() + ": leads out of the package folder");
                continue;
            }
            ModPackage package;
            std::string message;
            if (!read_manifest(manifest_path, package, &message)) {
                ignored_manifests.push_back(std::move(message));
                continue;
            }
            if (id_dir.filename().string() != package.id || version_dir.filename().string() != package.version) {
                ignored_manifests.push_back(manifest_path.string() + ": package path does not match manifest id/version");
                continue;
            }
            if (!strip_developer_features(package)) continue;
            package.origin = origin;
            std::string id = package.id, version = package.version;
            catalog[id].insert_or_assign(std::move(version), std::move(package));
        }
    }
    return true;
}

void ModPackageManager::migrate_legacy_root() {
    const fs::path legacy = root / "packages";
    std::error_code ec;
    if (!fs::exists(legacy, ec) || ec) return;
    const fs::path installed = installed_root();
    int failures = 0;
    bool readable = true;
    std::vector<fs::path> ids, versions;
    if (!list_folders(legacy, ids, ec)) readable = false;
    for (size_t i = 0; readable && i < ids.size(); ++i) {
        const std::string id = ids[i].filename().string();
        if (!list_folders(ids[i], versions, ec)) {
            readable = false;
            break;
        }
        for (const fs::path& old_dir : versions) {
            const std::string version = old_dir.filename().string();
            std::error_code ignored;
            if (present(root / "bundled" / id / version) || present(installed / id / version)) {
                fs::remove_all(old_dir, ignored);
                continue;
            }
            fs::create_directories(installed / id, ec);
            if (ec) {
                ++failures;
                continue;
            }
            const fs::path target = installed / id / version;
            g_file_ops.rename(old_dir, target, ec);
            if (!ec) continue;
            g_file_ops.copy_tree(old_dir, target, ec);
            if (ec) {
                // A half copy would be catalogued, and would make the next
                // scan delete the only whole copy.
                fs::remove_all(target, ignored);
                ++failures;
                continue;
            }
            fs::remove_all(old_dir, ignored);
        }
    }
    if (failures == 0 && readable) {
        fs::remove_all(legacy, ec);
        return;
    }
    ignored_manifests.push_back(legacy.string() + ": could not migrate " + std::to_string(failures) +
                                " package version(s) to " + installed.string() + "; the old catalog was left in place");
}

bool ModPackageManager::strip_developer_features(ModPackage& package) {
    std::set<std::string> dropped;
    for (const ModFeature& f : package.features)
        if (f.channel == ModChannel::developer) dropped.insert(f.id);
    if (dropped.empty()) return !package.features.empty();
    std::erase_if(package.features, [&](const ModFeature& f) { return dropped.contains(f.id); });
    auto owned = [&](const auto& record) { return dropped.contains(record.feature); };
    std::erase_if(package.options, owned);
    std::erase_if(package.constraints, owned);
    std::erase_if(package.requirements, owned);
    std::erase_if(package.patches, owned);
    std::erase_if(package.overlays, owned);
    std::erase_if(package.plugins, owned);
    std::erase_if(package.resources, owned);
    return !package.features.empty();
}

}  // namespace KestrixV4
