// Disc requirements of the title: the digests and fingerprints a disc must
// match, and what netplay expects of it.
#pragma once
#include <string>
#include <vector>

#include "cdrom/disc_identity.h"

namespace KestrixV4 {
extern std::vector<std::string> required_disc_sha256;  // lower-case hex; empty: any
extern std::vector<std::string> required_disc_fps;
extern NetplayDiscExpect g_netplay_disc_expect;
}  // namespace KestrixV4
