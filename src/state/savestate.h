// Whole-machine snapshot container: every component's section, numbered and
// framed, behind a header and a CRC-32. A load checks every section before it
// applies any, and puts the machine back as it was if an apply still fails,
// so the machine is never left half restored. Emulation thread only.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "exec/abi/cpu_state.h"

// "KXST", little-endian.
constexpr uint32_t SAVESTATE_MAGIC = 0x5453584Bu;
constexpr uint32_t SAVESTATE_VERSION = 1;

// Section numbers (stable: they are written into files).
enum SavestateSection : uint32_t {
    kSecCpu = 1,
    kSecClock = 2,
    kSecRam = 3,
    kSecScratchpad = 4,
    kSecMemControl = 5,
    kSecIcache = 6,
    kSecModMemory = 7,
    kSecCycleScale = 8,
    kSecScheduler = 9,
    kSecTimers = 10,
    kSecCdrom = 11,
    kSecDma = 12,
    kSecIrqTiming = 13,
    kSecRaster = 14,
    kSecMdec = 15,
    kSecGpu = 16,
    kSecVram = 17,
    kSecSio = 18,
    kSecSpu = 19,
    kSecSpuRam = 20,
    kSecSpuCd = 21,
    kSecExecCheckpoint = 22,
    kSecSourceRaster = 27,
    kSecSourceService = 28,
    kSecTimersSource = 29,
    kSecDmaSource = 30,
};

// Builds the container for the machine as it stands, with `cpu` as the CPU
// state (its pc is the resume point). False with *error on failure.
bool savestate_capture(const CPUState* cpu, std::vector<uint8_t>* out, std::string* error);
// Checks the container and every section against the running configuration
// without changing anything.
bool savestate_check(const CPUState* cpu, const uint8_t* data, size_t size, std::string* error);
// Checks, then applies every section and the CPU state into *cpu. On false
// the machine (and *cpu) is as it was. A restore started while another runs
// (from a section's reader or another thread) is refused.
bool savestate_restore(CPUState* cpu, const uint8_t* data, size_t size, std::string* error);
// The same for snapshots that never leave the process (the rewind ring): no
// checksum is written or read.
bool savestate_capture_unsealed(const CPUState* cpu, std::vector<uint8_t>* out, std::string* error);
bool savestate_restore_unsealed(CPUState* cpu, const uint8_t* data, size_t size, std::string* error);
bool savestate_check_unsealed(const uint8_t* data, size_t size, std::string* error);
// An unsealed capture into a C-allocated buffer of *capacity bytes, grown
// with realloc (both updated) only when the container is larger: a buffer
// that is reused allocates nothing.
bool savestate_capture_unsealed_into(const CPUState* cpu, uint8_t** data, size_t* capacity, size_t* out_size,
                                     std::string* error);
// Tests: called inside a restore, after the machine is kept and before the
// sections are applied; null for none.
void savestate_test_set_apply_hook(void (*hook)(void));

// Slot store folder: set explicitly, else PSX_SAVESTATE_DIR, else the one the
// boot configured, else "savestates" in the working folder.
void savestate_set_dir(const char* dir);
// Path of a slot's file: the numbered slots 0..11 and the quick slot, which
// no menu lists ("" for any other number).
std::string savestate_slot_path(int slot);
constexpr int SAVESTATE_SLOT_COUNT = 12;
constexpr int SAVESTATE_QUICK_SLOT = 12;

// Returns the request machine to idle (no pending request, counters zero).
void savestate_reset(void);

// The front end's side of the store's, rewind's and replays' results. The
// front end sits above the store, so app installs its table at start-up
// (state_frontend_set); until then nothing reacts.
struct StateFrontend {
    // A save or load finished (is_load, slot, ok).
    void (*savestate_notify)(int is_load, int slot, int ok);
    // A request was refused, with the text for the player.
    void (*savestate_refused)(int is_load, int slot, const char* text);
    // A save state was restored.
    void (*savestate_loaded)();
    // A short text for the player from rewind or replays, shown for `ms`.
    void (*state_notice)(const char* text, int ms);
};
// The installed table; never null.
extern const StateFrontend* g_state_frontend;
// Installs the front end's table; null restores the defaults.
void state_frontend_set(const StateFrontend* frontend);
