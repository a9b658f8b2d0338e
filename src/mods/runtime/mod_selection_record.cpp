// The digest of the saved selection file, so that a later reader can tell
// whether state.toml was changed behind the runtime's back.
#include <system_error>

#include "cdrom/disc_requirements.h"
#include "mods/runtime/mod_runtime_state.h"

namespace KestrixV4 {

bool record_selection_file(RuntimeMods& mods, std::map<std::string, std::string>& digests) {
    const std::filesystem::path file = mods.manager.state_dir() / "state.toml";
    std::error_code ec;
    const std::filesystem::file_status status = std::filesystem::status(file, ec);
    if (status.type() == std::filesystem::file_type::not_found) {
        digests.erase(file.string());
        return true;
    }
    if (ec) return false;
    std::string digest;
    if (!disc_content_sha256(file.string(), digest, nullptr) || digest.empty()) return false;
    digests[file.string()] = "sha256:" + digest;
    return true;
}

}  // namespace KestrixV4
