// One-line verdicts noted for the launcher's status display ("bios", "disc").
#pragma once
#include <string>

void psx_start_note_launcher(const char* kind, const char* text);
// The text last noted for `kind`; empty when none.
std::string psx_start_launcher_note(const char* kind);
