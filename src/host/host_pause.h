// Host pauses (menus, rewind view) and the probe that may refuse one.
#pragma once

using PsxHostPauseRefuseProbe = bool (*)();

// Installs the function asked before a host pause begins (null: none).
void psx_host_pause_set_refuse_probe(PsxHostPauseRefuseProbe probe);
// The installed probe, or null.
PsxHostPauseRefuseProbe psx_host_pause_refuse_probe();
