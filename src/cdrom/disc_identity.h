// Identity of a disc image before it is booted: boot serial, region, volume
// identifier, optional serial and CRC-32 checks, and the track layout that
// netplay compares.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace PS1 {
class ISOReader;
}

namespace KestrixV4 {

struct DiscIdentity {
    bool opened = false;
    bool iso_found = false;
    std::string volume_id;  // descriptor bytes 40-71, trailing spaces and tabs removed
    std::string serial;     // "ABCD-12345" or empty
    std::string region;     // "NTSC-U", "PAL", "NTSC-J" or empty
    bool expected_serial_given = false;
    bool serial_confirmed = false;
    bool crc_computed = false;
    uint32_t crc32 = 0;
    bool crc_check_requested = false;
    bool crc_matches = false;
    bool mounts_cue = false;
    bool is_chd = false;
    bool fell_back_to_image = false;
    bool redirected_to_cue = false;
    bool toc_available = false;
    uint32_t track_count = 0;
    uint32_t leadout_lba = 0;
    std::string toc_fingerprint;
    bool netplay_ok = true;
    std::string netplay_message;
    std::string message;
};

// What a netplay match requires of the disc; the title's netplay settings
// fill it.
struct NetplayDiscExpect {
    bool require_cue = false;
    int32_t required_tracks = 0;  // 0 or less: any
    bool check_leadout = false;
    uint32_t required_leadout_lba = 0;
    std::string required_disc_fp;  // empty: any
};

// Never throws for a bad image: failures end in `message` and the flags
// reached so far. The CRC-32 is computed only with compute_crc and compared
// only when check_crc is set as well.
DiscIdentity identify_disc(const std::string& path, const std::string& expected_serial,
                           uint32_t expected_crc, bool check_crc, bool compute_crc,
                           const NetplayDiscExpect* expect);

// Sets netplay_ok and netplay_message from the first rule the disc breaks.
void apply_netplay_disc_expect(DiscIdentity& identity, const NetplayDiscExpect& expect);

// Serial helpers, shared with the tests.
std::string region_from_serial(const std::string& serial);
// The first serial named after a "cdrom:" in the bytes, as "ABCD-12345".
std::string scan_boot_serial(const uint8_t* bytes, std::size_t length);
// A volume identifier such as SLUS_012.34 as a serial; empty otherwise.
std::string normalize_volume_serial(const std::string& text);
// Comparison key of a serial: SLUS_012.34, slus-01234 and SLUS01234 all give
// SLUS-01234 (a fifth prefix letter is dropped); text of any other shape is
// returned upper-cased as written.
std::string disc_roster_serial_key(const std::string& serial);

// SHA-256 (64 lower-case hex digits) of the reader's track layout written
// as "kestrix-toc-v1" text: track count, lead-out and every track's kind,
// start and pregap. Two dumps of the same disc layout share it.
std::string disc_toc_fingerprint(const PS1::ISOReader& reader);

}  // namespace KestrixV4
