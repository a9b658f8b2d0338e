// The disc checks that read these lists are not built yet: the lists are kept.
#include "cdrom/disc_requirements.h"

namespace KestrixV4 {
std::vector<std::string> required_disc_sha256;
std::vector<std::string> required_disc_fps;
NetplayDiscExpect g_netplay_disc_expect;
}  // namespace KestrixV4
