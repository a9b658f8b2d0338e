// The start-refusal record that the launcher and the debug server read, and
// the launcher's disc warning.
#pragma once
#include <cstddef>
#include <string>

constexpr std::size_t kStartRefusalKindMax = 47;
constexpr std::size_t kStartRefusalTitleMax = 95;
constexpr std::size_t kStartRefusalMessageMax = 1023;
constexpr std::size_t kDiscWarningMax = 1023;

// Records a refusal when `kind` is not empty and none is recorded yet: the
// first refusal of a run wins until psx_start_refusal_reset. Texts are cut to
// their sizes; in title and message every absolute path keeps only its file
// name.
void psx_start_refusal_set(const char* kind, const char* title, const char* message);
// The recorded kind, or null.
const char* psx_start_refusal_kind();
const char* psx_start_refusal_title();
const char* psx_start_refusal_message();
// Writes {"kind":..,"title":..,"message":..} or null (when nothing is
// recorded) into `buf`, always terminated when size > 0; false when cut.
bool psx_start_refusal_json(char* buf, std::size_t size);
// Forgets the recorded refusal and both launcher notes.
void psx_start_refusal_reset();

// One-line verdicts noted for the launcher's status display: "bios" or
// "disc" (others are ignored), cut to 320 characters with every absolute
// path keeping only its file name. The text last noted for `kind`, or "".
constexpr std::size_t kLauncherNoteMax = 320;
void psx_start_note_launcher(const char* kind, const char* text);
std::string psx_start_launcher_note(const char* kind);

// The disc warning the launcher shows (cut to 1,023 characters; "" clears).
void psx_disc_warning_set(const char* text);
const char* psx_disc_warning();

// `text` with the folder part of every absolute path (slash, drive-letter or
// UNC) removed.
std::string psx_strip_path_folders(const std::string& text);

// The disc warning as a JSON string, or null when there is none; returns the
// length (0 for a null buffer, size 0 or text that does not fit).
std::size_t psx_disc_warning_json(char* buf, std::size_t size);
// {"bios": ..., "disc": ...} when the launcher recorded a status, returning
// its length; else 0.
std::size_t psx_start_launcher_status_json(char* buf, std::size_t size);
