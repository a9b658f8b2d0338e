// Least host-pause service: the probe is kept for the pause logic to come.
#include "host/host_pause.h"

namespace {
PsxHostPauseRefuseProbe g_refuse_probe = nullptr;
}

void psx_host_pause_set_refuse_probe(PsxHostPauseRefuseProbe probe) { g_refuse_probe = probe; }
PsxHostPauseRefuseProbe psx_host_pause_refuse_probe() { return g_refuse_probe; }
