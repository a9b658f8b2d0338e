// The launcher's disc check, as start-up's disc-check mode uses it.
#pragma once
#include <cstdint>
#include <string>

struct DidezoLauncherCDiscVerify {
    char serial[16];  // at most 15 characters and a terminating zero
    int iso9660;      // the image carries an ISO 9660 volume descriptor
    int verdict;      // 1 good, 2 usable with a warning, 3 refused
    int handoff;      // another edition takes the disc
    char expected[64];  // the serials the title accepts
    int tracks;
};

// What the check compares a disc with: the title's id, its [game] disc CRC
// (when the title gives one) and the program path.
void ae_disc_verify_set_title(const std::string& title_id, uint32_t disc_crc, bool has_disc_crc,
                              const std::string& program_path);

// False for a null or empty path; otherwise zeroes and fills the record and
// returns true.
bool ae_disc_verify(const char* path, DidezoLauncherCDiscVerify* out);
