// Crash and exit reports: the handlers and the exit-origin label that the
// reports show.
#pragma once

// Installs the crash-trace signal handlers and the exit hook.
void psx_crash_trace_install_handlers();
// Installs the BIOS-phase report once.
void bios_phase_report_install();
// Sets the label that the crash, exit and run reports give as the exit origin
// (for example "start_refused"); the text is copied.
void psx_crash_trace_set_exit_origin(const char* label);
// The label last set, or "" when none was.
const char* psx_crash_trace_exit_origin();
// Notes the settings format, the format expected and whether legacy boot
// lines were dropped, for crash reports.
void psx_crash_trace_note_settings(int format, int expected_format, bool legacy_boot_keys_dropped);
