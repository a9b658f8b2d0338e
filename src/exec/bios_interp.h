// Host side of the interpreting BIOS module: the image record it describes,
// where its file is, the catch-all lookup that picks it when no compiled
// backend exists for the user's BIOS, and a thread with a stack deep enough
// for guest call nesting. The module's own interface is in
// exec/abi/bios_interp_abi.h. Main (emulation) thread only.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "exec/abi/psx_abi.h"

// Describes the selected BIOS file in the module's image record (size,
// CRC-32, word sum, SHA-256). False, leaving the record as it was, for an
// empty image or one above 8 MiB.
bool psx_bios_interp_set_image(const uint8_t* data, size_t size);
// Test seam: the HLE anchors and image id the record describes (a real
// image has none; null id restores the module's own). Set before activation,
// which copies the record.
void psx_bios_interp_set_anchors_for_tests(uint32_t shell_entry_phys, uint32_t deliver_event_ret,
                                           const char* image_id);

// The module file: "kx_bios_interp.so" beside the executable, else the one
// the build produced. An override set by tests wins; empty restores.
std::string psx_bios_interp_module_path();
void psx_bios_interp_set_module_path(const std::string& path);

// The catch-all backend (on by default). Switched off, the lookup below
// never returns it.
void psx_bios_catchall_set_enabled(int on);
int psx_bios_catchall_enabled();
// Loads the module through the module loader once and returns its backend;
// null with the reason when switched off or when the module cannot load.
const PsxBiosBackend* psx_bios_catchall_backend(char* error_text, size_t error_capacity);
// Whether backend is the one the catch-all loaded.
int psx_bios_is_catchall(const PsxBiosBackend* backend);
// Backend for the user's image: a registered compiled backend built from an
// image with this CRC-32 and size (never a built-in one, never the
// catch-all), else the catch-all. Null with the reason when there is none.
const PsxBiosBackend* psx_bios_backend_for_image(uint32_t crc32, uint32_t size, char* error_text,
                                                 size_t error_capacity);
// Test seam: forgets the loaded catch-all (the library itself stays open).
void psx_bios_catchall_reset_for_tests();

// Runs fn(arg) on a new thread with a stack of stack_bytes and waits for it.
// Every guest call into clean code nests one module dispatch on the host
// stack, so the emulation runs on such a thread. False when the thread
// cannot be started.
bool psx_run_on_deep_stack(size_t stack_bytes, void (*fn)(void*), void* arg);
// Stack the emulation thread gets (256 MiB of address space, touched lazily).
constexpr size_t kPsxEmulationStackBytes = size_t(256) << 20;
