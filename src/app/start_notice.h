// Start notices (a warning printed, recorded for the launcher and shown in a
// box in interactive runs), the mounted-disc callbacks of the mod runtime, the
// disc-change hook of the host, and a trimming helper.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/text_trim.h"  // trim_copy

// Shows a message box; tests replace it to count boxes without a display.
using StartupMessageBoxFn = void (*)(const char* title, const char* message);
// Null restores the SDL warning box.
void startup_set_message_box_hook(StartupMessageBoxFn fn);
// A warning box with no parent window; blocks until dismissed.
void startup_show_warning_box(const char* title, const char* message);
// The same for an information box (a replaced hook receives both kinds).
void startup_show_info_box(const char* title, const char* message);

// The BIOS file the run boots, named by the box of a fatal halt.
void startup_note_run_bios(const std::string& path);
// A fatal halt that ends the process: the reason (and the BIOS file when the
// BIOS code could not run) on standard error and, in interactive runs, in a
// box.
void startup_fatal_notice(const char* reason);

// Issues a start notice: serial + 1, title and message kept, "%s: %s" on
// standard error, and a box unless the run is headless or hidden-window.
void launcher_warning(const char* title, const std::string& message);

// The mounted disc's roster path and 1-based index, for the mod runtime.
const char* mounted_disc_path();
int mounted_disc_index();

struct DiscChangeContext {
    int* selected_index = nullptr;                    // the launch choices' roster index
    std::string* mounted_disc = nullptr;              // the mounted-disc path
    std::optional<std::string>* disc_choice = nullptr;
    std::filesystem::path settings_path;              // this run's settings.toml
};

// The host hook for a disc change during the game (emulation thread).
void on_disc_tray_change(void* context, int index, const char* path);
