// Least disc check: the image is identified, but the launcher's verdict rules
// are not built yet, so no disc is ever called good ("refused").
#include "launcher/disc_verify.h"

#include <cstring>

#include "cdrom/disc_identity.h"

namespace {
std::string g_title_id;
}

void ae_disc_verify_set_title(const std::string& title_id, uint32_t, bool, const std::string&) {
    g_title_id = title_id;
}

int32_t ae_disc_verify(const char* path, DidezoLauncherCDiscVerify* out) {
    if (!path || !*path || !out) return 0;
    std::memset(out, 0, sizeof *out);
    const KestrixV4::DiscIdentity id = KestrixV4::identify_disc(path, g_title_id, 0, false, false, nullptr);
    std::strncpy(out->serial, id.serial.c_str(), sizeof out->serial - 1);
    out->iso = id.iso_found ? 1 : 0;
    out->verdict = 3;
    return 1;
}
