// Where the program and its user files live: the program folder, the data
// folder, anchoring of relative paths, searching upward for runtime files, and
// whole-file replacement that is never left half-written.
#pragma once
#include <filesystem>
#include <string>
#include <string_view>

#include "base/file_util.h"       // launcher_artwork::utf8_bytes
#include "base/program_folder.h"  // exe_dir_from_argv

// exe_file_from_argv, exe_dir_from_argv (the program folder), exe_dir_from_sources
// and host_real_executable_path are declared in base/program_folder.h.

// The base folder: g_data_dir when set, else the program folder. It holds
// settings.toml, the memory cards by default and the disc and BIOS sidecars.
std::filesystem::path default_memcard_dir(const char* argv0);

// Copies the program folder's `name` into the data folder when there is a
// data folder, the copy there is missing and the original is a regular file.
// Never overwrites; copy errors are ignored.
void seed_user_file_from_exe_dir(const char* argv0, const std::filesystem::path& name);

// Empty for an empty path; otherwise the path resolved against the base folder.
std::filesystem::path anchor_on_exe_dir(const char* argv0, const std::filesystem::path& path);

// A relative, non-empty path anchored on the base folder and normalised; an
// absolute or empty path unchanged.
std::filesystem::path anchor_card_path(const char* argv0, const std::filesystem::path& path);

// The nearest folder from `start` up to the root that holds an entry `name`;
// empty when none does.
std::filesystem::path find_upward(const std::filesystem::path& start, const std::filesystem::path& name);

// The absolute path of an existing runtime file: an absolute name when it
// exists; a relative one beside the program or in the nearest parent folder
// that has it; empty when not found.
std::filesystem::path resolve_existing_runtime_path(const std::filesystem::path& name, const char* argv0);

// Settles the data folder named by `arg` (relative to the program folder):
// creates it, seeds the user files into it and points the mod store at it.
// False, after printing the reason, when it cannot be made.
bool settle_data_dir(const char* argv0, const std::string& arg);

// launcher_artwork::utf8_bytes is declared in base/file_util.h.
