// Finding the BIOS image for a run, the remembered BIOS and disc paths, and
// the per-user folder where a retail BIOS is kept once for every build.
// resolve_bios_for_runtime and validate_bios_for_launch are declared in
// app/launch_resolve.h.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>

#include "exec/abi/psx_abi.h"

// The program folder of the last BIOS resolution ("" before the first); a
// BIOS module may be compiled only for a non-empty root.
extern std::string g_bios_module_root;
// The title's [runtime] openbios preference.
extern bool g_title_prefers_openbios;
// The file name a retail BIOS is usually stored under.
const std::string& expected_bios_file_name();

// Remembered-path files (bios.cfg, disc.cfg) in the base folder.
std::filesystem::path sidecar_cfg_path(const char* argv0, const std::string& name);
// The first line as an absolute path (relative lines against the base
// folder), or "" when the file is missing, unreadable or its line empty.
std::string read_cached_path(const char* argv0, const std::string& name);
// Replaces the file by the path (relative when inside the base folder) and
// "\n"; a failure is reported on standard error and otherwise ignored.
void write_cached_path(const char* argv0, const std::string& name, const std::string& path);

// The BIOS named by a command-line or settings argument: as given, a file of
// the same model, beside or above the program; the argument when nothing is
// found.
std::string resolve_bios_path(const char* argument, const char* argv0);
// The build's own OpenBIOS image as an absolute path: the default BIOS path
// in the data folder, then beside or above the program; only a file that
// the bundled backend serves. "" when there is none (or no bundled backend).
std::string resolve_openbios_image(const char* argv0);
// A retail BIOS under one of the usual names near the program, or "".
std::string discover_retail_bios_near(const char* argv0);

// KESTRIX_BIOS_DIR, else $XDG_DATA_HOME/kestrix/bios, else
// $HOME/.local/share/kestrix/bios; "" when none can be formed. The player
// fills it; the program only reads it.
std::filesystem::path shared_bios_folder();
std::string find_shared_retail_bios();

// The registered backend that serves the file's image (size and CRC-32), or
// null; the interpreting module is the last resort for a 512 KiB image that
// no compiled backend serves. The outputs (may be null) get the file's
// CRC-32 and length, both 0 when it cannot be read.
const PsxBiosBackend* bios_backend_for_file(const std::string& path, uint32_t* crc_out, uint64_t* length_out);
// The images this build accepts, for messages.
std::string bios_accepted_images();

// The file of the match's session BIOS (the launcher adapter's token): 0 when
// no token is set or no out path is given (nothing changed); 1 for
// "openbios" with resolve_openbios_image's path, and for "scph1001" with the
// first of the first candidate, the BIOS argument (against the data folder,
// then as resolve_bios_path finds it), bios.cfg, a retail image near the
// program and the shared one that a registered backend other than the
// bundled one serves, with the required CRC-32 when not 0. The path is ""
// when no file qualifies; `id` gets a retail image's id text.
int resolve_match_session_bios_path(uint32_t required_crc, const char* first_candidate, const char* bios_argument,
                                    const char* argv0, std::string* path, std::string* id);
