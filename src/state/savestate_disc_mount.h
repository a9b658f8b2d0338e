// Mounting the disc a save state was made with, before the state is
// restored. Start-up defines these; the save-state code calls them on the
// emulation thread.
#pragma once
#include <cstddef>

// 1 when the mount of disc `disc` (1-based) has begun; 0 when refused, with
// the reason in `message`.
int psx_frontend_savestate_mount_disc(int disc, char* message, size_t size);
// Ends the mount after the restore: kept when `ok`, rolled back otherwise.
void psx_frontend_savestate_mount_result(int disc, int ok);
