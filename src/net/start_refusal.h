// The start-refusal record: why the current start attempt was refused, with
// the launcher's BIOS and disc notes and the mounted disc's warning, as the
// launcher, the debug server and the run report read them. Texts are stored
// without the folders of the user's machine. One process-wide record, used
// on the main thread (start-up, launcher and emulation share it) and read by
// the run report on the thread that writes it.
#pragma once
#include <cstddef>
#include <string>

constexpr std::size_t kStartRefusalKindSize = 48;
constexpr std::size_t kStartRefusalTitleSize = 96;
constexpr std::size_t kStartRefusalMessageSize = 1024;
constexpr std::size_t kLauncherNoteSize = 320;
constexpr std::size_t kDiscWarningSize = 1024;

// Copies `in` (null: empty) into `out` line by line, each line losing the
// folder part of the first path it names: the text before the path, then
// what follows the line's last separator. Cut at `capacity` - 1 bytes.
void psx_start_refusal_without_folders(char* out, std::size_t capacity, const char* in);

// Records a refusal when `kind` is not empty and none is recorded yet: the
// first refusal of an attempt wins until psx_start_refusal_reset.
void psx_start_refusal_set(const char* kind, const char* title, const char* message);
// The recorded kind, title and message; null when nothing is recorded.
const char* psx_start_refusal_kind();
const char* psx_start_refusal_title();
const char* psx_start_refusal_message();
// Empties the refusal and both launcher notes; the disc warning stays.
void psx_start_refusal_reset();

// Notes for the launcher's status display: "bios" or "disc" (others are
// ignored). The text last noted, or "".
void psx_start_note_launcher(const char* which, const char* text);
std::string psx_start_launcher_note(const char* which);

// The mounted disc's warning ("" clears it).
void psx_disc_warning_set(const char* text);
const char* psx_disc_warning();

// The record as JSON for the run report: {"kind": .., "title": ..,
// "message": ..}, {"bios": .., "disc": ..} and one string. Nothing to report,
// or a buffer too small at any point, writes "null" (or "" when the size is
// 4 or less). Each returns the length written.
std::size_t psx_start_refusal_json(char* buf, std::size_t size);
std::size_t psx_start_launcher_status_json(char* buf, std::size_t size);
std::size_t psx_disc_warning_json(char* buf, std::size_t size);

// Append `text` at *pos (plain, or as a quoted JSON string) and keep the
// buffer terminated; 0 without writing the piece that would not fit.
int put_text(char* buf, std::size_t size, std::size_t* pos, const char* text);
int put_json_string(char* buf, std::size_t size, std::size_t* pos, const char* text);
