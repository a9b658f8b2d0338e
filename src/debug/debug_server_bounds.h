// What a debug client may reach besides the machine: the folders of the
// path-taking commands, and how long the server waits for a request line.
// Any local process can connect, so text from a request never names a file
// outside these folders. Set at boot or by tests; read on the emulation
// thread (folders) and the I/O thread (deadline).
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <string>
#include <string_view>
#include <vector>

#include "base/beneath_files.h"

// Files are written only under `output` (the data folder's "debug_output";
// that name in the working folder until set), and post_shader reads presets
// only from `shaders`.
void debug_server_set_folders(const std::string& output, const std::vector<std::string>& shaders);

// Milliseconds a client has from connecting to a whole request line
// (10,000); tests shorten it.
void debug_server_set_read_deadline_ms(int ms);

// For the path-taking commands (debug_output_paths.cpp). A name under the
// debug output folder for the request field `key`: absolute paths, ".." and
// links out of the folder are refused with the reason as the reply, as is a
// folder that is itself a link leading out of its parent. The folder is
// created; names do not create subfolders.
bool debug_output_resolve(int id, const char* key, const char* name, std::string* out);
// The same for a name held in `path` (`size` bytes), replaced by the path.
bool debug_output_in_place(int id, const char* key, char* path, size_t size);
// The preset post_shader may read: a name found in a shader folder, or an
// absolute path inside one; empty stays empty (no preset). Refusals reply.
bool debug_shader_resolve(int id, const char* name, std::string* out);

// Writing what a path-taking command names (a path resolved above). The file
// is created beneath the output folder under a fresh name, following no link,
// and base_beneath_commit gives it its name; false or -1 with the reason.
bool debug_output_create(const char* path, BaseBeneathFile* out, std::string* error);
bool debug_output_write_text(const char* path, std::string_view text, std::string* error);
// An RGB picture as a PNG at `path`: null on success, else `open_error` (the
// file could not be created or named) or `write_error`.
const char* debug_output_write_png(const char* path, const uint8_t* rgb, int w, int h, const char* open_error,
                                   const char* write_error);
// The folder `path` beneath the output folder, made when missing.
int debug_output_open_folder(const char* path, std::string* error);

// Creates `path`, lets `write` fill the open file (false on its failure) and
// gives the file its name; nothing is left behind when anything fails.
template <class Write>
bool debug_output_write(const char* path, Write&& write, std::string* error) {
    BaseBeneathFile f;
    if (!debug_output_create(path, &f, error)) return false;
    if (!write(f.file)) {
        *error = std::string("cannot write ") + path;
        base_beneath_abandon(&f);
        return false;
    }
    return base_beneath_commit(&f, error);
}
