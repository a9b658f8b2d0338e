// The start-up records the run report carries: the start refusal, the
// launcher's status notes and the disc warning. The net level keeps them
// and app installs this table at boot; until then nothing is recorded.
#pragma once
#include <cstddef>

struct PsxStartReport {
    // Writes the refusal as JSON (null when none) into buf, always terminated
    // when size > 0; false when cut or not available.
    bool (*refusal_json)(char* buf, std::size_t size);
    // {"bios": ..., "disc": ...} when the launcher recorded a status,
    // returning its length; else 0.
    std::size_t (*launcher_status_json)(char* buf, std::size_t size);
    // The disc warning as a JSON string, or null when there is none; returns
    // the length (0 when it does not fit or is not available).
    std::size_t (*disc_warning_json)(char* buf, std::size_t size);
};

// The table in use; never null.
extern const PsxStartReport* g_psx_start_report;
// Installs a table (nullptr: nothing recorded).
void psx_start_report_set(const PsxStartReport* report);
