// The launcher's entries for LAN rooms and local addresses, filled from the
// LAN lobby's room record and the system's interface list. Launcher thread.
#include "launcher/lan_room_list.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "net/lobby/lan_lobby.h"
#include "base/text_copy.h"

namespace {
int occupied(const AeLanLobbyState& s) {
    int n = 0;
    for (int i = 0; i < s.max_seats && i < kAeLanSeats; ++i)
        if (!s.names[i].empty()) ++n;
    return n;
}
// The seat limit the adapter publishes for created rooms.
constexpr int kRoomSeatLimit = 2;
}  // namespace

bool ae_np_read_lan_lobby(DidezoLauncherCNetplayLobby* out) {
    AeLanLobbyState s;
    if (!out || !ae_np_read_lan_state(&s)) return false;
    std::snprintf(out->id, sizeof out->id, "lan:%s", s.address.c_str());
    std::snprintf(out->name, sizeof out->name, "LAN - %s", s.room_name.empty() ? "Lobby" : s.room_name.c_str());
    base_copy_text(out->game, sizeof out->game, s.game.empty() ? "PSX" : s.game);
    out->players = s.max_seats > 0 ? occupied(s) : 0;
    out->max_players = s.max_seats > 1 ? s.max_seats : kRoomSeatLimit;
    out->has_password = s.password.empty() ? 0 : 1;
    out->latency_ms = g_lan_is_host || g_lan_listing_own_room ? 0 : -1;
    return true;
}

void ae_np_collect_local_addresses(std::vector<DidezoLauncherCNetplayLocalAddress>* out) {
    if (!out) return;
    out->clear();
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return;
    for (ifaddrs* i = list; i; i = i->ifa_next) {
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
        if (!(i->ifa_flags & IFF_UP) || (i->ifa_flags & IFF_LOOPBACK)) continue;
        char ip[INET_ADDRSTRLEN] = "";
        if (!inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr, ip, sizeof ip)) continue;
        if (!ip[0] || std::strcmp(ip, "0.0.0.0") == 0 || std::strcmp(ip, "127.0.0.1") == 0) continue;
        const bool seen = std::any_of(out->begin(), out->end(), [&](const DidezoLauncherCNetplayLocalAddress& a) {
            return std::strcmp(a.address, ip) == 0;
        });
        if (seen) continue;
        DidezoLauncherCNetplayLocalAddress a{};
        base_copy_text(a.address, sizeof a.address, ip);
        base_copy_text(a.name, sizeof a.name, i->ifa_name ? i->ifa_name : "");
        out->push_back(a);
    }
    freeifaddrs(list);
}

