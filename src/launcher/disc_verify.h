// The launcher's disc check, as start-up's disc-check mode uses it.
#pragma once
#include <cstdint>
#include <string>

#include "launcher/launcher_c_api.h"

// What the check compares a disc with: the title's id, its [game] disc CRC
// (when the title gives one) and the program path.
void ae_disc_verify_set_title(const std::string& title_id, uint32_t disc_crc, bool has_disc_crc,
                              const std::string& program_path);

// 0 for a null or empty path or a null record; otherwise zeroes and fills the
// record and returns 1.
int32_t ae_disc_verify(const char* path, DidezoLauncherCDiscVerify* out);
