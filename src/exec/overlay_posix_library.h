// Native libraries through the platform's dynamic loader: overlay libraries
// and the compiled BIOS module. Failures are reported only through results
// and the error text; nothing is printed.
#pragma once
#include <cstddef>
#include <cstdint>

// Opens path with immediate binding and local symbols; null on failure, with
// the loader's message (or "unknown dlopen error") in error_text, truncated
// to size - 1 bytes, when error_text and size are given.
void* psx_overlay_posix_library_open(const char* path, char* error_text, size_t size);
// The symbol's address in the library; null for a null handle.
void* psx_overlay_posix_library_symbol(void* handle, const char* name);
// The symbol "func_%08X" of a guest entry; null for a null handle.
void* psx_overlay_posix_library_entry(void* handle, uint32_t entry);
// dlclose's result; 0 for a null handle.
int psx_overlay_posix_library_close(void* handle);
