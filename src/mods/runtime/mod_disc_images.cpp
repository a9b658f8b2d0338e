// Which file of the measured disc the derived disc is decoded from, and
// whether a decoded disc is the size the plan expects.
#include <system_error>

#include "cdrom/cue_sheet.h"
#include "cdrom/disc_path.h"
#include "mods/runtime/mod_runtime_state.h"

namespace KestrixV4 {

namespace fs = std::filesystem;

fs::path raw_image_path(RuntimeMods& mods) {
    const fs::path disc = mods.disc_path;
    if (!path_has_extension_ci(disc, ".cue")) return disc;
    const CueSheet sheet = parse_cue_sheet(disc);
    if (!sheet.ok) {
        mods.last_error = "cannot open disc CUE: " + disc.string();
        return {};
    }
    if (sheet.files.empty() || sheet.files.front().name.empty()) {
        mods.last_error = "disc CUE has no source file: " + disc.string();
        return {};
    }
    return resolve_cue_relative_file(disc.parent_path(), sheet.files.front().name).lexically_normal();
}

bool valid_cached_disc(const fs::path& path, const ModResolution::DerivedDisc& disc) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec) || ec) return false;
    const uintmax_t size = fs::file_size(path, ec);
    return !ec && size == disc.output_size;
}

}  // namespace KestrixV4
