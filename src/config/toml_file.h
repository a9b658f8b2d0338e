// Parsing the TOML files a user or a download hands the program (game.toml,
// BIOS profiles, game options, the regional catalogue): one set of checks in
// front of the parser for every such reader. Any thread; no state.
#pragma once
#include <filesystem>
#include <string>
#include <vector>

#include <toml.hpp>

namespace KestrixV4 {

// Parses the text read from `path`. Text the parser must not be given (not
// valid UTF-8, nested too deeply) and syntax errors throw std::runtime_error
// "TOML syntax error in {path}: {reason}".
toml::value toml_file_parse(std::string text, const std::filesystem::path& path);

// Empties every line that is not valid UTF-8 (a Latin-1 path written into a
// file by hand or by an older writer), so the rest can still be parsed; line
// numbers stay as they were. Returns the emptied lines' numbers (1-based).
std::vector<size_t> toml_file_blank_invalid_lines(std::string& text);

}  // namespace KestrixV4
