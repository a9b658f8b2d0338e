// The mod package store: the catalogue of package versions under the mods
// root, the user's selections kept in state.toml, and the manifest reader.
// Holds no lock; its owner runs one operation at a time.
#pragma once
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <system_error>
#include <tuple>
#include <vector>

#include "mods/packages/mod_packages.h"

namespace KestrixV4 {

// Progress of long work: a fraction (-1.0 when unmeasured) and a text; false
// asks the work to stop.
using ModProgressFn = std::function<bool(float fraction, const std::string& text)>;

// Package id to version text to package, both in byte order.
using ModCatalog = std::map<std::string, std::map<std::string, ModPackage>>;

// The selected version of a package: the named version when the selection
// names one (none when it is not catalogued), else the newest by version
// precedence. Points into `catalog`.
const ModPackage* find_selected(const ModCatalog& catalog, const std::string& package_id,
                                const ModSelection& selection);

// `text` as a TOML basic string. Control bytes are escaped so that every
// byte string reads back unchanged.
std::string quote_toml(std::string_view text);

// File operations of the old-layout migration, the scan and the archive
// installer's publish (a rename between two open folders of the store),
// replaceable so tests can make them fail.
struct ModStoreFileOps {
    void (*rename)(const std::filesystem::path& from, const std::filesystem::path& to, std::error_code& ec);
    void (*rename_at)(int from_dir, const char* from, int to_dir, const char* to, std::error_code& ec);
    void (*copy_tree)(const std::filesystem::path& from, const std::filesystem::path& to, std::error_code& ec);
    std::filesystem::directory_iterator (*open_dir)(const std::filesystem::path& dir, std::error_code& ec);
};
ModStoreFileOps& mod_store_file_ops();
const ModStoreFileOps& mod_store_default_file_ops();

class ModPackageManager {
public:
    explicit ModPackageManager(std::filesystem::path root_dir);

    // Points the user's mod state (state.toml) at a folder, for every manager.
    static void set_user_state_dir(const std::filesystem::path& dir);
    static std::filesystem::path user_state_dir();
    // The user state folder once set, else the mods root.
    std::filesystem::path state_dir() const;

    // Drops the catalogue, the selections, the shared sources and the
    // generated defaults; quick-mod visibility stays. Reads nothing.
    void set_root(std::filesystem::path root_dir);
    std::filesystem::path installed_root() const;

    // Rebuilds the catalogue from `bundled` and `installed`, moving the old
    // `packages` layout first. Only a folder that cannot be listed fails it.
    bool scan(std::string* error = nullptr);
    bool scan_root(const std::filesystem::path& folder, ModPackageOrigin origin, std::string* error);
    void migrate_legacy_root();
    // Removes developer-channel features and everything they own; whether
    // any feature is left.
    static bool strip_developer_features(ModPackage& package);

    // Replaces the three selection maps with state.toml's contents; an absent
    // file is an empty state.
    bool load_state(std::string* error = nullptr);
    // Writes the three maps to state.toml through state.toml.tmp.
    bool save_state(std::string* error = nullptr) const;

    const ModPackage* selected_package(const std::string& package_id) const;
    const ModFeature* selected_feature(const std::string& package_id, const std::string& feature_id) const;
    bool quick_visible(const std::string& package_id, const std::string& feature_id) const;

    // Queries of the saved selections; a package without a selected
    // version answers false or empty.
    bool feature_enabled(const std::string& package_id, const std::string& feature_id) const;
    std::string feature_option_value(const std::string& package_id, const std::string& feature_id,
                                     const std::string& option_id) const;
    // The value under the plan's effective selections.
    std::string feature_option_value(const ModResolution& plan, const std::string& package_id,
                                     const std::string& feature_id, const std::string& option_id) const;
    bool feature_resource_active(const std::string& package_id, const std::string& feature_id,
                                 const std::string& resource_id) const;
    // A shared source's binding wins; an unbound one takes the first path
    // found among the packages naming it, in package-id order.
    std::string feature_resource_path(const std::string& package_id, const std::string& feature_id,
                                      const std::string& resource_id) const;
    // Remembers, in memory only, a path under the mods root for a resource
    // that has no packaged default.
    bool set_generated_feature_resource_default(const std::string& package_id, const std::string& feature_id,
                                                const std::string& resource_id, const std::filesystem::path& path,
                                                std::string* error = nullptr);
    std::string generated_resource_default(const std::string& package_id, const std::string& feature_id,
                                           const std::string& resource_id) const;
    // Saved selections whose package has no catalogued version.
    std::vector<std::string> dormant_selections() const;

    // The saved selections with packages disabled by active ones switched
    // off and features required by other packages switched on. Never fails;
    // each output is appended to when given.
    std::map<std::string, ModSelection> effective_selections(
        std::vector<ModResolution::ImplicitFeature>* implicit = nullptr,
        std::vector<ModResolution::Diagnostic>* diagnostics = nullptr,
        std::vector<std::string>* errors = nullptr) const;
    // Off in the saved selections but switched on by another's requirement.
    bool feature_implicitly_enabled(const std::string& package_id, const std::string& feature_id) const;

    // Selection changes; each refuses with a message and leaves the package's
    // selection as it was. Only set_quick_visible saves, restoring quick_mods
    // when the save fails; the rest wait for the caller's save_state.
    bool set_quick_visible(const std::string& package_id, const std::string& feature_id, bool visible,
                           std::string* error = nullptr);
    // Legacy packages only.
    bool set_enabled(const std::string& package_id, bool enabled, std::string* error = nullptr);
    // The exact catalogued version text.
    bool select_version(const std::string& package_id, const std::string& version, std::string* error = nullptr);
    // A package-level option of a legacy package.
    bool set_option(const std::string& package_id, const std::string& option_id, const std::string& value,
                    std::string* error = nullptr);
    // Switching on refuses a package an active one disables, pulls in what the
    // feature requires and switches off what this package disables; switching
    // off drops the features that needed it.
    bool set_feature_enabled(const std::string& package_id, const std::string& feature_id, bool enabled,
                             std::string* error = nullptr);
    bool set_feature_option(const std::string& package_id, const std::string& feature_id,
                            const std::string& option_id, const std::string& value, std::string* error = nullptr);
    // A shared_source resource binds `sources` only.
    bool set_feature_resource_path(const std::string& package_id, const std::string& feature_id,
                                   const std::string& resource_id, const std::filesystem::path& path,
                                   std::string* error = nullptr);

    // The plan of the effective selections for one game and disc. Every
    // problem is one message in the plan's errors, and then the plan is not
    // ok. With `defer_prepared_media` a package's preparer-made resources and
    // the overlays cut from them are left out, for a re-resolve before the
    // preparers ran.
    ModResolution resolve(const std::string& game_id, const std::string& exe_sha256, const std::string& disc_sha256,
                          bool defer_prepared_media) const;

    // Runs the media preparer of every package whose enabled features need
    // one and binds the outputs it declared in the selections (not saved).
    // `alternate` picks the preparer's second callable. `progress` (may be
    // empty) answers false to cancel. On failure the selections stay as
    // they were.
    bool prepare_resources(const std::string& game_id, const std::filesystem::path& disc_path,
                           const std::filesystem::path& imports_dir, std::string* error, bool alternate,
                           const ModProgressFn& progress);
    // Whether the enabled packages for the game need the disc's digest.
    bool needs_disc_digest(const std::string& game_id, const std::string& exe_sha256) const;
    // Unpacks a package archive under `.staging` and publishes it with one
    // rename as installed/<id>/<version>, cataloguing it in place of any
    // bundled copy. On failure nothing is catalogued and no version folder
    // is added. Selections and state.toml are left to the caller.
    bool install_archive(const std::filesystem::path& archive_path, std::string* id_out = nullptr,
                         std::string* version_out = nullptr, std::string* error = nullptr);
    // Deletes an installed version that nothing active uses or depends on,
    // and the package id with its last version. Selections and state.toml
    // are left to the caller.
    bool remove_version(const std::string& package_id, const std::string& version, std::string* error = nullptr);

    // Installs `replacement` as the selections; returns the previous ones.
    std::map<std::string, ModSelection> exchange_selections(std::map<std::string, ModSelection> replacement);

    // Reads and validates one manifest.toml into `package`. On failure sets
    // `error` (when given) to the path, ": " and the first fault found; a file
    // that does not parse leaves `package` as it was, any later fault leaves
    // it partly read and not to be used.
    static bool read_manifest(const std::filesystem::path& path, ModPackage& package, std::string* error);

    // (package id, feature id, resource id) to a generated default path.
    std::map<std::tuple<std::string, std::string, std::string>, std::string> generated_defaults;
    std::filesystem::path root;
    // One message per folder the last scan passed over, in order.
    std::vector<std::string> ignored_manifests;
    ModCatalog catalog;
    std::map<std::string, ModSelection> selections;
    // "<package id>/<feature id>" to shown among the quick mods.
    std::map<std::string, bool> quick_mods;
    std::map<std::string, std::filesystem::path> sources;
};

// Carries the legacy [video]/[audio] keys of settings.toml over into the
// built-in enhancement packages, leaving alone every feature that already has
// a selection, and saves the state when anything changed. An absent file is
// no error; on failure the selections are put back. The file is only read.
bool migrate_legacy_video_settings(ModPackageManager& manager, const std::filesystem::path& settings_path,
                                   std::string* error = nullptr);

}  // namespace KestrixV4
