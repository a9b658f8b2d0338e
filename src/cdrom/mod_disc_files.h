// Whole files of the mounted disc as the committed mod plan presents them,
// and the plan's fingerprint: what resident packs ask of the mod runtime.
// Emulation thread.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "exec/abi/psx_mod_disc.h"

namespace KestrixV4 {

// While one is alive on a thread, the mod runtime's disc reads there share
// one opened image.
class ModDiscReadSession {
public:
    ModDiscReadSession();
    ~ModDiscReadSession();
    ModDiscReadSession(const ModDiscReadSession&) = delete;
    ModDiscReadSession& operator=(const ModDiscReadSession&) = delete;
};

// The committed plan's fingerprint; empty when no plan is committed.
std::string mod_runtime_fingerprint();

// Reads the file's whole 2048-byte sectors into `out`; lba and size (bytes
// per the directory) on success, else false with "<name>: <reason>" in
// `error` (when given).
bool mod_runtime_read_disc_file_sectors(const std::string& name, uint32_t max_bytes,
                                        std::vector<uint8_t>& out, uint32_t& lba, uint32_t& size,
                                        std::string* error);

// Tests: while not empty, stands for the committed plan's fingerprint.
void mod_runtime_set_test_fingerprint(const std::string& fingerprint);

}  // namespace KestrixV4
