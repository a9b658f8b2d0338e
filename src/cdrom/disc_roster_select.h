// The drive's multi-disc roster: which disc is in the tray.
#pragma once

// 1-based roster index of the mounted disc, 0 for none.
int cdrom_disc_selected();
// The roster path of a disc index, or "" for an index outside the roster.
const char* cdrom_disc_roster_path(int index);
// Registers the roster (paths in order) with the 1-based selected disc;
// returns the number registered.
int cdrom_disc_roster_set(const char* const* paths, int count, int selected);
int cdrom_disc_roster_count();
