// The start-up records the run report carries: the start refusal, the
// launcher's status notes and the disc warning. The net level keeps them
// and app installs this table at boot; until then nothing is recorded.
#pragma once
#include <cstddef>

struct PsxStartReport {
    // Each writes its record as JSON into buf and returns the length; "null"
    // (or nothing) when there is nothing to report or it does not fit.
    // The refusal: {"kind": .., "title": .., "message": ..}.
    std::size_t (*refusal_json)(char* buf, std::size_t size);
    // The launcher's notes: {"bios": .., "disc": ..}.
    std::size_t (*launcher_status_json)(char* buf, std::size_t size);
    // The disc warning as one JSON string.
    std::size_t (*disc_warning_json)(char* buf, std::size_t size);
};

// The table in use; never null.
extern const PsxStartReport* g_psx_start_report;
// Installs a table (nullptr: nothing recorded).
void psx_start_report_set(const PsxStartReport* report);
