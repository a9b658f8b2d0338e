#include "app/savestate_disc_roster.h"

#include <algorithm>
#include <cstdio>
#include <map>

#include "cdrom/cdrom_services.h"
#include "cdrom/disc_path.h"
#include "cdrom/disc_identity.h"
#include "host/host_menu_overlays.h"
#include "net/netplay_services.h"
#include "state/replay_session.h"

namespace {

SaveStateDiscRoster s_roster;
std::map<int, std::string> s_scope_map;  // disc -> image last mounted for it
std::string s_pending_path, s_pending_serial;

void put(char* message, size_t size, const char* text) {
    if (message && size > 0) std::snprintf(message, size, "%s", text);
}

}  // namespace

void savestate_disc_roster_set(SaveStateDiscRoster roster) { s_roster = std::move(roster); }

void savestate_disc_scope_remember(int disc, const std::string& path) {
    if (!path.empty()) s_scope_map[disc] = path;
}

void savestate_disc_mount_reset() {
    s_roster = SaveStateDiscRoster{};
    s_scope_map.clear();
    s_pending_path.clear();
    s_pending_serial.clear();
}

int psx_frontend_savestate_mount_disc(int n, char* message, size_t size) {
    put(message, size, "");
    const std::vector<int>& tokens = s_roster.scope_tokens;
    if (n < 1 || size_t(n) > s_roster.paths.size() ||
        (!tokens.empty() && std::find(tokens.begin(), tokens.end(), n) == tokens.end())) {
        put(message, size, "it is not a disc of this game");
        return 0;
    }
    if (psx_netplay_active()) {
        put(message, size, "the disc cannot change during netplay");
        return 0;
    }
    if (replay_session_state() != 0) {
        put(message, size, "the disc cannot change while a replay records or plays");
        return 0;
    }
    std::vector<std::string> candidates;
    if (const auto it = s_scope_map.find(n); it != s_scope_map.end()) candidates.push_back(it->second);
    candidates.push_back(s_roster.paths[size_t(n) - 1]);
    const std::string expected = size_t(n) <= s_roster.serials.size() ? s_roster.serials[size_t(n) - 1] : "";

    // An image that opens but is not the disc (or would not mount) tells the
    // player something else than one that is gone.
    bool any_found = false;
    for (const std::string& candidate : candidates) {
        const KestrixV4::DiscPathResolution r = KestrixV4::resolve_disc_path(candidate);
        const std::string mount = r.mount_path.string();
        const KestrixV4::DiscIdentity id = KestrixV4::identify_disc(mount, expected, 0, false, false, nullptr);
        const bool usable = id.opened && !mount.empty() &&
                            (expected.empty() || (id.iso_found && !id.serial.empty() && id.serial_confirmed));
        any_found = any_found || id.opened;
        if (!usable) continue;
        if (cdrom_restore_mount_begin(mount.c_str())) {
            s_pending_path = mount;
            s_pending_serial = id.serial;
            return 1;
        }
    }
    const bool named = !expected.empty();
    if (message && size > 0)
        std::snprintf(message, size, any_found ? "the image at its path is not that disc%s%s%s" : "its image%s%s%s was not found",
                      named ? " (" : "", named ? expected.c_str() : "", named ? ")" : "");
    return 0;
}

void psx_frontend_savestate_mount_result(int n, int ok) {
    cdrom_restore_mount_end(ok);
    if (!ok) return;
    s_scope_map[n] = s_pending_path;
    replay_identity_follow_disc(s_pending_path, s_pending_serial);
    std::printf("kestrix: disc %d mounted for a save state (%s)\n", n, s_pending_path.c_str());
    std::fflush(stdout);
    psx_savestate_menu_note_slots_changed();
}
