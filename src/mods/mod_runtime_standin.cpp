// Least mod runtime: an audit cannot pass (each folder is reported as
// unchecked) and netplay matches keep the two ports.
#include "mods/mod_runtime.h"

namespace KestrixV4 {

ModPluginAudit mod_audit_registered_plugins(const std::vector<std::filesystem::path>& folders) {
    ModPluginAudit audit;
    for (const auto& f : folders)
        audit.manifest_errors.push_back(f.string() + ": mod manifests cannot be read by this build");
    return audit;
}

int mod_runtime_netplay_player_limit(int) { return 2; }

}  // namespace KestrixV4
