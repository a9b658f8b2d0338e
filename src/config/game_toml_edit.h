// Small in-place edits of a title's game.toml that keep the rest of the file
// (comments, order, spacing) as the author wrote it.
#pragma once
#include <filesystem>

namespace KestrixV4 {

// Sets `key = true|false` in the [controller] table: replaces the key's line,
// or adds the line to the table, or adds the table at the end. Carriage
// returns at line ends are dropped when the table is edited.
//
// Returns false and leaves the file untouched for a missing, empty or
// non-bare key, a file that exists but cannot be read, a file that is not
// valid TOML, and any layout the line edit cannot change safely (the key or
// the table written as a quoted or dotted key or an inline table, a match
// inside a multi-line string): the result is parsed and must equal the old
// document with only this key set. The new text replaces the file under a
// temporary name (mode kept, symbolic links written through); only when the
// folder is not writable is the file rewritten in place.
bool upsert_game_toml_controller_bool(const std::filesystem::path& path, const char* key, bool value);

}  // namespace KestrixV4
