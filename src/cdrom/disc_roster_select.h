// The drive's multi-disc roster: which disc is in the tray. Emulation thread
// only.
#pragma once

// 1-based roster index of the mounted disc, 0 for none.
int cdrom_disc_selected();
// The roster path of a disc index, or "" for an index outside the roster.
const char* cdrom_disc_roster_path(int index);
// Registers up to 8 present paths shorter than 1,024 characters, in order and
// without gaps; `selected` (1-based) is kept when that many were stored.
// Returns the number registered.
int cdrom_disc_roster_set(const char* const* paths, int count, int selected);
int cdrom_disc_roster_count();
// Savestate scope tokens of the roster's discs (at most 8; none for count <= 0).
void cdrom_disc_scope_tokens_set(const int* tokens, int count);
// Mounts roster disc `index` with a lid-open cycle and scopes savestates to
// it; 1 when mounted. A path that does not open leaves the drive without a
// disc and nothing selected.
int cdrom_disc_select(int index);
