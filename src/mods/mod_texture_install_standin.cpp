// Least HD texture install check: this build cannot validate texture pack
// folders, so a feature that would install replacements from one is refused;
// one with replacements switched off, or without texture resources, passes.
#include "mods/runtime/mod_runtime_state.h"

namespace KestrixV4 {

bool texture_install_check(const ModPackage& package, const std::string& feature_id, std::string* error, bool) {
    if (runtime_mods().manager.feature_option_value(package.id, feature_id, "replacements") == "false") return true;
    for (const ModResource& r : package.resources) {
        if (r.feature != feature_id || r.texture_game_id.empty()) continue;
        if (error) *error = package.id + "/" + feature_id + ": HD texture packs cannot be checked by this build";
        return false;
    }
    return true;
}

}  // namespace KestrixV4
