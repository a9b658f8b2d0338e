// The local mouse policy that mods install to drive a pad from the mouse.
#pragma once

// Drops the mouse capture and forgets the last pad sample's facts.
void psx_local_mouse_reset();
// Forgets the session's local mouse policy.
void psx_local_mouse_clear();
