// Least crash-trace services: no signal handlers or BIOS-phase report exist
// yet; the exit-origin label is kept so that the reports can show it later.
#include "core/crash_trace.h"

#include <string>

namespace {
std::string g_exit_origin;
}

void psx_crash_trace_install_handlers() {}
void bios_phase_report_install() {}

void psx_crash_trace_set_exit_origin(const char* label) { g_exit_origin = label ? label : ""; }
const char* psx_crash_trace_exit_origin() { return g_exit_origin.c_str(); }
