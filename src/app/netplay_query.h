// Start-up's answer to --netplay-query.
#pragma once

struct DidezoLauncherCSettings;

// Reads the request file's "handoff_query" ("identity" or "settle") and
// writes one JSON line to "<file>.answer"; 0 written, 1 when writing failed.
int ae_np_answer_query(const char* file, const DidezoLauncherCSettings* settings, const char* current_disc);
