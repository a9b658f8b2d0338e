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

#include "base/beneath_files.h"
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

std::string errno_text(int code) { return std::error_code(code, std::generic_category()).message(); }

// Closes a folder descriptor when the install ends, however it ends.
struct FolderFd {
    int fd = -1;
    FolderFd() = default;
    explicit FolderFd(int f) : fd(f) {}
    FolderFd(const FolderFd&) = delete;
    FolderFd& operator=(const FolderFd&) = delete;
    ~FolderFd() {
        if (fd >= 0) ::close(fd);
    }
};

// A new regular file in an open folder; an earlier entry's file of the same
// name is replaced. A link is not followed.
bool write_new_file(int dir, const std::string& name, const std::string& data) {
    const int fd = ::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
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

// Every folder along an entry is opened beneath the staging folder without
// following a link, so nothing of the archive lands outside it.
bool unpack(std::string_view archive, const std::vector<ZipEntry>& entries, int staging, std::string* error) {
    std::string data;
    for (const ZipEntry& entry : entries) {
        if (entry.directory) {
            const FolderFd made(base_beneath_open_folder(staging, entry.name, true, nullptr));
            if (made.fd < 0) return set_error(error, "cannot create archive directory: " + errno_text(errno));
            continue;
        }
        if (!read_zip_entry(archive, entry, data, error)) return false;
        const size_t slash = entry.name.rfind('/');
        const std::string parent = slash == std::string::npos ? std::string() : entry.name.substr(0, slash);
        const std::string name = slash == std::string::npos ? entry.name : entry.name.substr(slash + 1);
        const FolderFd dir(base_beneath_open_folder(staging, parent, true, nullptr));
        if (dir.fd < 0) return set_error(error, "cannot create archive parent directory: " + errno_text(errno));
        if (!write_new_file(dir.fd, name, data)) return set_error(error, "cannot extract archive entry: " + entry.name);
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

    // The store's own folders are opened one by one without following a
    // link, so a link planted in the store cannot lead an install out of it.
    std::error_code ec;
    fs::create_directories(root, ec);
    const FolderFd store(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (store.fd < 0) return set_error(error, "cannot open the mods folder " + root.string() + ": " + errno_text(errno));
    const FolderFd staging_root(base_beneath_open_folder(store.fd, ".staging", true, nullptr));
    if (staging_root.fd < 0) return set_error(error, "cannot create install staging root: " + errno_text(errno));
    const std::string staging_name = "install-" + std::to_string(crc32_compute(archive.data(), archive.size()));
    const fs::path staging = root / ".staging" / staging_name;
    auto in_use = [&] { return set_error(error, "install staging path already exists; remove " + staging.string()); };
    // A folder that is there already, or appears before the mkdir, belongs
    // to another installation of the same archive: leave it alone.
    if (::mkdirat(staging_root.fd, staging_name.c_str(), 0755) != 0) {
        if (errno == EEXIST) return in_use();
        return set_error(error, "cannot create staging directory: " + errno_text(errno));
    }
    auto discard = [&](bool ok) {
        std::error_code ignored;
        if (!ok) fs::remove_all(staging, ignored);
        return ok;
    };
    {
        const FolderFd unpacked(
            ::openat(staging_root.fd, staging_name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (unpacked.fd < 0) return set_error(error, "cannot open staging directory: " + errno_text(errno));
        if (!unpack(archive, entries, unpacked.fd, error)) return discard(false);
    }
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
    const FolderFd id_folder(base_beneath_open_folder(store.fd, "installed/" + package.id, true, nullptr));
    if (id_folder.fd < 0) return discard(set_error(error, "cannot create package directory: " + errno_text(errno)));
    struct stat st {};
    if (::fstatat(id_folder.fd, package.version.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
        return discard(set_error(error, "package version is already installed"));
    mod_store_file_ops().rename_at(staging_root.fd, staging_name.c_str(), id_folder.fd, package.version.c_str(), ec);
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
