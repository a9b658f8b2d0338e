// The one way a start ends when it cannot go on: a code, a box title and a
// message recorded once for the launcher and the debug server, at most one box
// for the user, a line on standard error and the exit origin "start_refused".
// The caller then ends the run with status 1.
#pragma once
#include <cstdint>
#include <string>

// The start-notice serial, read just before a step that may fail.
uint32_t start_refusal_marker();

// When no notice was issued since `marker`, records (code, title, message)
// and shows a box in interactive runs; otherwise records the code with the
// notice's title and message and shows nothing more.
void refuse_start(const char* code, const char* title, const std::string& message, uint32_t marker);

// The netplay start variant: kind "netplay_start", title "Match could not
// start"; the box shows `box_text`, the record keeps `record_message`.
void refuse_start_reported(const char* box_text, const char* record_message);
