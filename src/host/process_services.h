// Process services of the host: the window icon's path, restarting the
// program in place with extra arguments, ending its dialog helpers, and the
// quoting a restart needs
// where a command line is one string. psx_apply_window_icon is declared in
// host/window_mode.h.
#pragma once
#include <cstddef>

// The icon image's path, or "" when none is found; the first call's answer
// is kept for the process.
const char* psx_window_icon_path(const char* argv0);

// Replaces the process with a new run of the same executable, argv followed
// by extra; returns only on failure (errno set). Without extra arguments argv
// must be null-terminated.
void psx_relaunch_self(int argc, char** argv);
void psx_relaunch_self_with(int argc, char** argv, char** extra, int extra_count);

// Ends the desktop helpers (zenity) that SDL started as this process's
// children for message boxes and file dialogs: they would outlive it, shown
// over nothing. Returns how many were asked to end.
int psx_end_dialog_helpers();

// The length of arg quoted for a single-string command line (Microsoft C
// runtime rules); writes what fits below cap and terminates when cap > 0.
size_t psx_win_cmdline_quote(const char* arg, char* dst, size_t cap);
// The quoted arguments joined by spaces; free() it. Null when out of memory.
char* psx_win_cmdline_join(int argc, char** argv);
