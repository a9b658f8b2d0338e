// The plugin audit: which registered plugins no manifest under the given
// folders declares, so they can never run. Reads only; main thread, before
// anything else of start-up.
#include <set>
#include <system_error>

#include "mods/mod_package_manager.h"
#include "mods/mod_plugin_registry.h"
#include "mods/mod_runtime.h"

namespace KestrixV4 {

namespace fs = std::filesystem;

namespace {

void audit_folder(const fs::path& folder, std::set<std::string>& declared, ModPluginAudit& audit) {
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) {
        audit.errors.push_back(folder.string() + ": not a directory");
        return;
    }
    fs::recursive_directory_iterator it(folder, fs::directory_options::none, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        std::error_code type_ec;
        if (it->path().filename() != "manifest.toml" || !it->is_regular_file(type_ec)) continue;
        ModPackage package;
        std::string error;
        if (!ModPackageManager::read_manifest(it->path(), package, &error)) {
            audit.errors.push_back(error);
            continue;
        }
        ++audit.manifests;
        for (const ModPlugin& plugin : package.plugins) declared.insert(plugin.id);
    }
    if (ec) audit.errors.push_back(folder.string() + ": " + ec.message());
}

}  // namespace

ModPluginAudit mod_audit_registered_plugins(const std::vector<fs::path>& folders) {
    ModPluginAudit audit;
    std::set<std::string> declared;
    for (const fs::path& folder : folders) audit_folder(folder, declared, audit);
    audit.declared.assign(declared.begin(), declared.end());
    for (const std::string& id : mod_registered_plugin_ids())
        if (!declared.count(id)) audit.undeclared.push_back(id);
    return audit;
}

}  // namespace KestrixV4
