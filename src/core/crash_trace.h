// Crash and exit reports: the run report written at every end of a run, the
// signal handlers and exit hook that write it, and the exit-origin label.
// (psx_crash_trace_dump and psx_fatal_halt: core/core_services.h.)
#pragma once
#include <cstddef>
#include <cstdint>

// Installs the crash and soft-exit signal handlers and the exit hook.
void psx_crash_trace_install_handlers();
// Installs the BIOS-phase report once.
void bios_phase_report_install();
// A non-null static string replaces the exit origin (the pointer is kept,
// not copied); null changes nothing. Returns the argument.
const char* psx_crash_trace_set_exit_origin(const char* origin);
// The exit origin last set ("unknown" until one is).
const char* psx_crash_trace_exit_origin();
// The folder that receives the run's reports (the run report, the exit
// trace, freeze dumps): the data folder once start-up knows it, the current
// folder until then. Null or empty means the current folder.
void psx_run_reports_set_folder(const char* folder);
// "<folder>/<name>" into `out`; false when it does not fit.
bool psx_run_report_path(const char* name, char* out, size_t size);
// Records the settings note: the file's format, the current format and
// whether boot keys of an old file were ignored.
void psx_crash_trace_note_settings(uint32_t file_format, uint32_t current_format, int boot_keys_ignored);

// Soft exit: a SIGINT, SIGTERM or SIGUSR1 only marks the exit; the places
// where the emulation thread waits call this, which then ends the process
// with status 0 (exit hooks run).
void psx_crash_trace_poll_soft_exit();
int psx_crash_trace_soft_exit_pending();

// The exit timer (PSX_EXIT_AFTER_MS). Start-up arms it from the program's
// start, so that a run held by a message box or a halt still ends; the host
// frame arms it again from the first frame. The value of the variable in
// milliseconds, -1 when unset, negative or empty.
int64_t psx_exit_timer_env_ms();
// Arms the timer to end the run `ms` from now; negative: off.
void psx_exit_timer_arm(int64_t ms);
bool psx_exit_timer_due();
// Prints the timer's line, records its exit origin and exits with status 0.
[[noreturn]] void psx_exit_timer_end();
// For the places that wait without running the guest (the halt loop, message
// boxes): ends the run for a pending soft exit or a due exit timer.
void psx_run_end_poll();
// Host work of the fatal halt's loop between debug requests (the window's
// close button); the host installs it at start, none by default.
using PsxHaltHostPoll = void (*)();
void psx_fatal_halt_set_host_poll(PsxHaltHostPoll poll);
// Told the reason when a fatal halt ends the process (no debug server to
// keep it up), so that the player sees why; installed by start-up.
using PsxFatalNotice = void (*)(const char* reason);
void psx_fatal_halt_set_notice(PsxFatalNotice notice);
// Whether psx_run_end_poll would end the run now; for loops that must first
// let go of what they hold (the launcher's window, a helper process).
bool psx_run_end_due();

// Reason of the first fatal event (halt or crash signal); null while healthy.
extern "C" const char* g_psx_fatal_reason;
