// What a debug client may reach besides the machine: the folders of the
// path-taking commands, and how long the server waits for a request line.
// Any local process can connect, so text from a request never names a file
// outside these folders. Set at boot or by tests; read on the emulation
// thread (folders) and the I/O thread (deadline).
#pragma once
#include <stddef.h>

#include <string>
#include <vector>

// Files are written only under `output` (the data folder's "debug_output";
// that name in the working folder until set), and post_shader reads presets
// only from `shaders`.
void debug_server_set_folders(const std::string& output, const std::vector<std::string>& shaders);

// Milliseconds a client has from connecting to a whole request line
// (10,000); tests shorten it.
void debug_server_set_read_deadline_ms(int ms);

// For the path-taking commands (debug_output_paths.cpp). A name under the
// debug output folder for the request field `key`: absolute paths, ".." and
// links out of the folder are refused with the reason as the reply. The
// folder is created; names do not create subfolders.
bool debug_output_resolve(int id, const char* key, const char* name, std::string* out);
// The same for a name held in `path` (`size` bytes), replaced by the path.
bool debug_output_in_place(int id, const char* key, char* path, size_t size);
// The preset post_shader may read: a name found in a shader folder, or an
// absolute path inside one; empty stays empty (no preset). Refusals reply.
bool debug_shader_resolve(int id, const char* name, std::string* out);
