// The command line: help scan, the option parse, the usage text and the mod
// plugin audit tool mode.
#pragma once
#include <cstdio>
#include <string>

#include <vector>

#include "app/launch_request.h"
#include "mods/mod_runtime.h"

// The usage text; "%s" is the program's file name.
extern const char* const kCliUsage;

// True when "--help" or "-h" appears among the arguments, skipping the value
// of every option that takes one.
bool cli_help_requested(int argc, char** argv);
// Prints the usage text with the file name of `argv0`.
void cli_print_usage(FILE* out, const char* argv0);

// The value of the path option at argv[*index]: the longest join of the
// following arguments (stopping before one that begins with "--") that names
// an existing file or folder, else the next argument alone. Leaves *index on
// the last argument used. The caller checks that a next argument exists.
std::string take_path_argument(int argc, char** argv, int* index);

// Decimal integers as the options read them: leading blanks, a sign, digits;
// no digits gives 0; out-of-range values saturate.
int cli_parse_int(const char* text);
uint32_t cli_parse_u32(const char* text);

// One pass over the arguments after the program path. An unknown option,
// an unknown renderer or a value option without its value is reported on
// standard error and sets the usage error.
void parse_command_line(int argc, char** argv, LaunchRequest& req, StartupSwitches& sw);

// Index of the first "--audit-mod-plugins" after the program path, or 0.
int cli_audit_position(int argc, char** argv);
// Prints the audit's lines and verdict; returns 0 for PASS, 1 for FAIL.
int report_mod_plugin_audit(const KestrixV4::ModPluginAudit& audit, const std::vector<std::string>& registered,
                            bool folders_given, FILE* out);
// The audit tool mode: the folders are the arguments after `position` up to
// the first that begins with "--"; returns the exit status (0 pass, 1 fail).
int run_mod_plugin_audit(int argc, char** argv, int position, FILE* out = stdout);
