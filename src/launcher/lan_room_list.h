// The launcher's view of LAN rooms: its lobby-list entry for the room of the
// current room record and the machine's own IPv4 addresses for direct play.
// Launcher thread only.
#pragma once
#include <vector>

#include "launcher/launcher_c_api.h"

// Describes the current LAN room (the mirror of a remote guest, else the
// shared room file); false when there is none.
bool ae_np_read_lan_lobby(DidezoLauncherCNetplayLobby* out);
// The up, non-loopback IPv4 addresses of this machine, each once.
void ae_np_collect_local_addresses(std::vector<DidezoLauncherCNetplayLocalAddress>* out);
