// Installing package versions from ZIP archives and removing versions. An
// archive is unpacked into .staging/install-<crc> and published with one
// rename, so a version folder is complete or absent. Runs on the manager's
// owner thread, like every manager operation.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "core/checksum.h"
#include "mods/mod_package_manager.h"
#include "mods/packages/mod_feature_rules.h"
#include "mods/packages/mod_zip.h"

namespace KestrixV4 {

namespace fs = std::filesystem;

namespace {

bool set_error(std::string* error, std::string text) {
    if (error) *error = std::move(text);
    return false;
}

// Anything at all, a dangling link included.
bool occupied(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// A new regular file; an earlier entry's file of the same name is replaced.
// Links are not followed, though only this install writes the folder.
bool write_new_file(const fs::path& path, const std::string& data) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ::close(fd);
            return false;
        }
        done += size_t(n);
    }
    return ::close(fd) == 0;
}

bool unpack(std::string_view archive, const std::vector<ZipEntry>& entries, const fs::path& staging,
            std::string* error) {
    std::string data;
    for (const ZipEntry& entry : entries) {
        const fs::path target = staging / entry.name;
        std::error_code ec;
        if (entry.directory) {
            fs::create_directories(target, ec);
            if (ec) return set_error(error, "cannot create archive directory: " + ec.message());
            continue;
        }
        if (!read_zip_entry(archive, entry, data, error)) return false;
        fs::create_directories(target.parent_path(), ec);
        if (ec) return set_error(error, "cannot create archive parent directory: " + ec.message());
        if (!write_new_file(target, data)) return set_error(error, "cannot extract archive entry: " + entry.name);
    }
    return true;
}

// A manifest's version may carry '/' or ".." in its pre-release text; the
// folder made from it must still be a child of installed/<id>.
bool safe_version_folder(const fs::path& id_dir, const std::string& version) {
    if (version.empty() || version == "." || version == "..") return false;
    if (version.find('/') != std::string::npos || version.find('\0') != std::string::npos) return false;
    return (id_dir / version).parent_path() == id_dir;
}

// The manifest reader joins overlay files and derived-disc patches to the
// folder it read from; after publishing they must name the installed copy,
// not the staging folder that the rename took away.
void move_content_paths(ModPackage& package, const fs::path& from, const fs::path& to) {
    auto move = [&](fs::path& path) {
        if (path.empty()) return;
        const fs::path rel = path.lexically_relative(from);
        if (!rel.empty() && *rel.begin() != "..") path = to / rel;
    };
    for (ModOverlay& overlay : package.overlays) move(overlay.file);
    for (ModDerivedDisc& disc : package.derived_discs) move(disc.patch);
}

}  // namespace

bool ModPackageManager::install_archive(const fs::path& archive_path, std::string* id_out, std::string* version_out,
                                        std::string* error) {
    std::string archive;
    if (!read_file(archive_path, archive, error)) return false;
    std::vector<ZipEntry> entries;
    if (!read_zip_directory(archive, entries, error)) return false;
    // Only at the root: a manifest inside a folder does not count.
    if (std::none_of(entries.begin(), entries.end(),
                     [](const ZipEntry& e) { return !e.directory && e.name == "manifest.toml"; }))
        return set_error(error, "archive root does not contain manifest.toml");

    const fs::path staging_root = root / ".staging";
    std::error_code ec;
    fs::create_directories(staging_root, ec);
    if (ec) return set_error(error, "cannot create install staging root: " + ec.message());
    const fs::path staging =
        staging_root / ("install-" + std::to_string(crc32_compute(archive.data(), archive.size())));
    auto in_use = [&] { return set_error(error, "install staging path already exists; remove " + staging.string()); };
    if (occupied(staging)) return in_use();
    // A folder that appears between the look and the mkdir belongs to
    // another installation of the same archive: leave it alone.
    if (::mkdir(staging.c_str(), 0755) != 0) {
        if (errno == EEXIST) return in_use();
        const std::string text = std::error_code(errno, std::generic_category()).message();
        return set_error(error, "cannot create staging directory: " + text);
    }
    auto discard = [&](bool ok) {
        std::error_code ignored;
        if (!ok) fs::remove_all(staging, ignored);
        return ok;
    };

    if (!unpack(archive, entries, staging, error)) return discard(false);
    archive.clear();
    archive.shrink_to_fit();
    ModPackage package;
    if (!read_manifest(staging / "manifest.toml", package, error)) return discard(false);
    if (!strip_developer_features(package))
        return discard(set_error(
            error, "this package contains only developer-channel features, which are not available in this build"));
    const fs::path id_dir = installed_root() / package.id;
    if (!safe_version_folder(id_dir, package.version))
        return discard(set_error(error, "package version is not a safe folder name"));
    const fs::path target = id_dir / package.version;
    if (occupied(target)) return discard(set_error(error, "package version is already installed"));
    fs::create_directories(id_dir, ec);
    if (ec) return discard(set_error(error, "cannot create package directory: " + ec.message()));
    mod_store_file_ops().rename(staging, target, ec);
    if (ec) return discard(set_error(error, "cannot publish installed package: " + ec.message()));

    move_content_paths(package, staging, target);
    package.directory = target;
    package.origin = ModPackageOrigin::installed;
    if (id_out) *id_out = package.id;
    if (version_out) *version_out = package.version;
    std::string id = package.id, version = package.version;
    catalog[id].insert_or_assign(std::move(version), std::move(package));
    return true;
}

bool ModPackageManager::remove_version(const std::string& package_id, const std::string& version, std::string* error) {
    static const ModSelection kNone;
    std::vector<ModResolution::ImplicitFeature> implicit;
    const std::map<std::string, ModSelection> effective = effective_selections(&implicit);
    auto selection_of = [&](const std::string& id) -> const ModSelection& {
        auto it = effective.find(id);
        return it == effective.end() ? kNone : it->second;
    };

    const ModSelection& own = selection_of(package_id);
    const ModPackage* used = find_selected(catalog, package_id, own);
    if (used && used->version == version && any_feature_enabled(*used, own)) {
        for (const ModResolution::ImplicitFeature& record : implicit)
            if (record.package == package_id)
                return set_error(error, "cannot remove a version required by " + record.required_by_package + "/" +
                                            record.required_by_feature);
        return set_error(error, "cannot remove an active package version");
    }
    for (const auto& [other_id, versions] : catalog) {
        if (other_id == package_id) continue;
        const ModSelection& selection = selection_of(other_id);
        const ModPackage* other = find_selected(catalog, other_id, selection);
        if (!other || !any_feature_enabled(*other, selection)) continue;
        for (const ModRequirement& dependency : other->dependencies)
            if (dependency.id == package_id && version_satisfies(version, dependency.version))
                return set_error(error, "cannot remove a version required by " + other_id);
    }

    auto package = catalog.find(package_id);
    if (package == catalog.end()) return set_error(error, "package version is not installed");
    auto entry = package->second.find(version);
    if (entry == package->second.end()) return set_error(error, "package version is not installed");
    if (entry->second.origin == ModPackageOrigin::bundled)
        return set_error(error, "cannot remove a bundled package; it ships with the game");
    std::error_code ec;
    fs::remove_all(entry->second.directory, ec);
    if (ec) return set_error(error, "cannot remove package version: " + ec.message());
    package->second.erase(entry);
    if (package->second.empty()) catalog.erase(package);
    return true;
}

}  // namespace KestrixV4
