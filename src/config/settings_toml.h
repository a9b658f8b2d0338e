// TOML helpers shared by the settings.toml reader, writer and run overrides.
// Internal to the configuration area.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>

#include <toml.hpp>

namespace KestrixV4 {

// Why the TOML parser must not be given the text (not valid UTF-8, nested
// too deeply for its recursion), or null when it may.
const char* settings_toml_unparsable(const std::string& text);

// Where the parser stopped: toml11's line and column (1-based), 0 when it
// reported none (the file could not be read, was not valid UTF-8, or was
// nested too deeply).
struct SettingsTomlError {
    uint32_t line = 0;
    uint32_t column = 0;
    // Why the parser never saw the file ("is too large (...)", "is not valid
    // UTF-8", ...); empty for a syntax error the parser found.
    std::string problem;
};

// Parses TOML text; false (never an exception) on any failure. Text nested
// too deeply for the recursive parser is refused rather than risking the stack.
bool settings_toml_parse(const std::string& text, const std::string& name, toml::value& out,
                         SettingsTomlError* error = nullptr);

// Reads and parses a file of bounded size; false when it cannot be read or parsed.
bool settings_toml_parse_file(const std::filesystem::path& path, toml::value& out,
                              SettingsTomlError* error = nullptr);

// True when the text is well-formed UTF-8 (what a TOML string may hold).
bool settings_toml_valid_utf8(const std::string& text);

// A TOML basic string: quoted, with backslash, double quote and every control
// character escaped. The text must be valid UTF-8.
std::string settings_toml_quote(const std::string& text);

// One value in TOML form, on one line, floats with 17 significant digits.
std::string settings_toml_value_text(const toml::value& value);

}  // namespace KestrixV4
