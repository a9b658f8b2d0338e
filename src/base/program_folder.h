// The program's own file and folder, as the program, the host front end and
// the launcher find the files that ship beside it.
#pragma once
#include <filesystem>

// The program's file: empty for a null or empty program path, the path
// itself when absolute, else made absolute against the working directory.
std::filesystem::path exe_file_from_argv(const char* argv0);

// The program folder: the folder of $APPIMAGE when set; else the folder of
// the running executable as the system reports it (so a start through PATH
// or a link still finds the files beside the real program); else the folder
// of the program path made absolute; "." when nothing gives one.
std::filesystem::path exe_dir_from_argv(const char* argv0);

// The same rule with its inputs given: `appimage` is $APPIMAGE (null when
// unset), `real_exe` the system's path of the running executable (empty when
// unknown).
std::filesystem::path exe_dir_from_sources(const char* argv0, const char* appimage,
                                           const std::filesystem::path& real_exe);

// The path of the running executable as the system reports it, or empty.
std::filesystem::path host_real_executable_path();
