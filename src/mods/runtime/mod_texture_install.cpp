// The HD texture pack folders a plan would use are checked before the commit,
// so a wrong or broken folder stops the commit with the check's message
// instead of failing silently in game.
#include <map>
#include <utility>

#include "hdtex/hd_textures.h"
#include "mods/runtime/mod_runtime_state.h"

namespace KestrixV4 {

namespace {
// Verdicts by texture game id + "\n" + folder: (passed, detail).
std::map<std::string, std::pair<bool, std::string>>& verdicts() {
    static std::map<std::string, std::pair<bool, std::string>> known;
    return known;
}
}  // namespace

const std::pair<bool, std::string>& texture_pack_verdict(const std::string& texture_game_id, const std::string& path,
                                                         bool recheck) {
    const std::string key = texture_game_id + "\n" + path;
    auto known = verdicts().find(key);
    if (recheck || known == verdicts().end()) {
        char folder[4096];
        char detail[1024];
        const bool passed = gpu_hd_textures_validate_install(path.c_str(), texture_game_id.c_str(), folder,
                                                             sizeof folder, detail, sizeof detail) != 0;
        known = verdicts().insert_or_assign(key, std::make_pair(passed, std::string(detail))).first;
    }
    return known->second;
}

void clear_texture_pack_verdicts() { verdicts().clear(); }

bool texture_install_check(const ModPackage& package, const std::string& feature_id, std::string* error,
                           bool recheck) {
    RuntimeMods& mods = runtime_mods();
    if (mods.manager.feature_option_value(package.id, feature_id, "replacements") == "false") return true;
    for (const ModResource& r : package.resources) {
        if (r.feature != feature_id || r.texture_game_id.empty()) continue;
        const std::string path = mods.manager.feature_resource_path(package.id, feature_id, r.id);
        const auto& [passed, detail] = texture_pack_verdict(r.texture_game_id, path, recheck);
        if (!passed) {
            if (error) *error = detail;
            return false;
        }
    }
    return true;
}

}  // namespace KestrixV4
