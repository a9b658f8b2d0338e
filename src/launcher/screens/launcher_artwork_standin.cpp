// Until the catalogue reads artwork folders, every disc has an empty one and
// the game panel shows the box art.
#include "launcher/screens/launcher_artwork.h"

namespace launcher_artwork {
std::filesystem::path root(const std::filesystem::path& folder) { return folder / "artwork"; }
Catalog scan(const std::filesystem::path&, const std::string&) { return {}; }
}  // namespace launcher_artwork
