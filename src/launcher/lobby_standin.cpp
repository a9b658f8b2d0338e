// Least match hand-off of the launcher's netplay adapter: no query answer or
// automatch room yet; the session BIOS start-up hands over is kept
// for its later questions, and tests may set what a lobby would report.
#include "launcher/lobby.h"

#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <vector>

#include "launcher/launcher_c_api.h"
#include "net/lobby/lobby_client.h"
#include "net/lobby/match_caps.h"

namespace {
int g_automatch_left = 0;
std::string g_bios_token;
uint32_t g_bios_crc = 0;

// CRC-32 of the whole file; false when it cannot be read.
bool file_crc32(const std::string& path, uint32_t* out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    uLong crc = crc32(0L, Z_NULL, 0);
    std::vector<char> buf(1 << 16);
    while (in) {
        in.read(buf.data(), std::streamsize(buf.size()));
        if (in.gcount() > 0) crc = crc32(crc, reinterpret_cast<const Bytef*>(buf.data()), uInt(in.gcount()));
    }
    *out = uint32_t(crc);
    return true;
}
}  // namespace

int ae_np_leave_automatch_room_after_match() {
    const int left = g_automatch_left;
    g_automatch_left = 0;
    return left;
}

int ae_np_launch_is_ice_hub(const DidezoLauncherCNetplayLaunch* launch) {
    return launch && launch->active && launch->transport == 1 ? 1 : 0;
}

int ae_np_answer_query(const char* file, const DidezoLauncherCSettings*, const char*) {
    std::fprintf(stderr, "kestrix: netplay query %s not answered (no lobby in this build)\n", file ? file : "");
    return 1;
}

void ae_np_set_session_bios_token(const std::string& token, uint32_t crc) {
    g_bios_token = token;
    g_bios_crc = token.empty() ? 0 : crc;
}
const std::string& ae_np_session_bios_token() { return g_bios_token; }
uint32_t ae_np_session_bios_crc() { return g_bios_crc; }

MatchSessionBios resolve_match_session_bios_path(const std::string& chosen, const std::string& record_bios) {
    MatchSessionBios r;
    if (g_bios_token.empty() || g_bios_token == "openbios") {
        r.openbios = true;
        r.label = "OpenBIOS";
        return r;
    }
    for (const std::string* candidate : {&chosen, &record_bios}) {
        uint32_t crc = 0;
        if (!candidate->empty() && file_crc32(*candidate, &crc) && crc == g_bios_crc) {
            r.label = g_bios_token;
            r.path = *candidate;
            return r;
        }
    }
    r.missing_required = true;
    return r;
}

void lobby_test_set_automatch_left(int left) { g_automatch_left = left; }
void lobby_test_reset() {
    psx_lobby_disconnect();
    psx_lobby_set_local_match_caps(nullptr);
    psx_lobby_test_set_handoff_active(0);
    psx_lobby_set_disc_fp(nullptr);
    psx_lobby_set_max_slots(2);
    g_automatch_left = 0;
    g_bios_token.clear();
    g_bios_crc = 0;
}
