// Overlay auto-compile: runs the configured compile command as a shell child
// in its own process group, reads its output on a watch thread and hands the
// finished run to the emulation thread, which rescans the overlay cache.
// Emulation thread, except the watch thread and the set-up worker's
// configure calls (made before the emulation thread uses the module).
// (autocompile_shutdown: exec/overlay_shutdown.h; autocompile_degraded_reason:
// core/overlay_report.h; the provider record: exec/overlay_autocapture.h.)
#pragma once
#include <cstddef>
#include <cstdint>

constexpr size_t kAutocompileCmdMax = 8191;  // characters; s_cmd holds one more

// Records the cache root and capture file for the tool's environment; null
// counts as empty. Called before autocompile_configure.
void autocompile_set_cache_paths(const char* cache_root, const char* capture_file);
// Installs the command and its working folder and checks its interpreter.
void autocompile_configure(const char* command, const char* working_folder);
int autocompile_configured();
int autocompile_busy();
// 1 when a run was started.
int autocompile_request();
// Collects a finished run; constant work per frame otherwise.
void autocompile_poll_main();
// 1 when gcc, cc or clang is found on PATH (asked once per process).
int autocompile_toolchain_available();
// 0 when include_folder/overlay_codegen_hash.h names another codegen hash.
int autocompile_check_toolchain_hash(const char* include_folder, uint32_t codegen_hash);
// Diagnostic texts; the status returns its length, the report its length or
// 2 for "{}" when the text did not fit (0 for a null buffer or size below 3).
int autocompile_status_json(char* buffer, size_t size);
int autocompile_report_json(char* buffer, size_t size);
// JSON-escapes bytes into dst (always NUL-terminated).
void json_escape_into(char* dst, size_t capacity, const char* bytes, size_t length);

// Forgets every run, counter, class and setting (tests only; no child may run).
void autocompile_reset_for_tests();
