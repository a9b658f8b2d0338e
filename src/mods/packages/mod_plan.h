// Building a resolved plan: patches encoded into guarded writes, the checks
// that keep contributions of different packages from colliding, and the
// plan's fingerprint. Stateless; any thread.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "mods/packages/mod_packages.h"

namespace KestrixV4 {

// Two lower-case hexadecimal digits per byte, no separators.
std::string hex_bytes(const std::vector<uint8_t>& bytes);

// Turns one patch of `package` into at most one write, reading option values
// under `selection`. A value that cannot be encoded appends one message to
// `errors` and no write.
void encode_patch(const ModPackage& package, const ModSelection& selection, const ModPatch& patch,
                  std::vector<ModResolution::Write>& writes, std::vector<std::string>& errors);

// A guard that is not empty and either one whole replacement of its length
// or ascending, non-overlapping, non-empty fields inside it. A write whose
// range would run past the end of the address space is not valid either.
bool write_valid(const ModResolution::Write& write);

// First come, first served in plan order: every contribution is compared with
// those accepted before it; identical ones are dropped silently, colliding
// ones are dropped with a message in `errors` (and most with a diagnostic).
// Runs whatever `errors` already holds.
void check_plan_conflicts(ModResolution& plan);

// "main_exe", "disc_raw" or "disc_user".
const char* mod_patch_target_name(ModPatchTarget target);
// "main_exe:0x80010000-0x80010001": the key that names one byte of a target.
std::string plan_byte_key(ModPatchTarget target, uint64_t address);

// The canonical text of a plan, read from its packages, effective selections
// and contents; host-only features and what they own are left out.
std::string plan_text(const ModResolution& plan, const std::string& disc_sha256);

}  // namespace KestrixV4
