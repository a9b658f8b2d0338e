// The session's disc roster as the save-state disc mount sees it.
#pragma once
#include <string>
#include <vector>

#include "state/savestate_disc_mount.h"

struct SaveStateDiscRoster {
    std::vector<std::string> paths;    // disc n is paths[n - 1]
    std::vector<std::string> serials;  // expected serial of each disc, may be empty
    std::vector<int> scope_tokens;     // the discs a state may name; empty: all
};
void savestate_disc_roster_set(SaveStateDiscRoster roster);
// Remembers the image last mounted for disc `disc`; tried first next time.
void savestate_disc_scope_remember(int disc, const std::string& path);
// Tests: forgets the roster, the remembered paths and the pending mount.
void savestate_disc_mount_reset();
