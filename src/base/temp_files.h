// Temporary files of interrupted whole-file writes (base_write_file_atomic,
// the settings writer, the memory-card publish): found by name and removed
// once their writer is gone. Any thread.
#pragma once
#include <filesystem>

// Removes from `dir` the temporary files that a whole-file write left when
// its process was killed: ".<name>.tmp-<pid>-<n>" and "<name>.tmp.<pid>.<n>"
// whose process no longer runs, and the older ".<name>.tmp-XXXXXX" once it is
// an hour old. Returns how many.
int base_remove_stale_temp_files(const std::filesystem::path& dir);
inline constexpr long kLegacyTempAgeSeconds = 3600;
