// Finding a BIOS image of the same console model when the named file is not
// there (users keep dumps under several naming schemes).
#pragma once
#include <filesystem>
#include <string>

namespace KestrixV4 {

// The model part of a BIOS file name: the stem, after its last "-" when it
// has one, upper-cased ("scph-5552.bin" -> "5552", "SCPH5552.BIN" -> "SCPH5552").
std::string bios_model_token(const std::filesystem::path& path);

// A non-empty token, a ".bin" or ".rom" extension (any case), and the same
// model token as the file name.
bool bios_name_matches(const std::filesystem::path& path, const std::string& token);

// An empty path, or one naming an existing non-folder, is returned as is.
// Otherwise the first regular file of the same model in the path's folder,
// then in a "bios" folder inside it; the input unchanged when none is found.
// Never fails.
std::filesystem::path resolve_bios_rom(const std::filesystem::path& path);

}  // namespace KestrixV4
