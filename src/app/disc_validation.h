// Start-up checks of the user's disc against what this build needs: the
// required-original gate (content digest and track layout) and the identity
// check (readable image, ISO 9660 header, expected game ID).
#pragma once
#include <string>
#include <vector>

#include "cdrom/disc_requirements.h"  // disc_content_sha256, required_disc_content_matches

namespace PS1 {
class ISOReader;
}

struct DiscImageVerdict {
    bool readable = false;
    bool has_iso_header = false;
    bool serial_ok = false;
    std::string message;
    std::string wrong_disc_sentence;
};

// The identity part of the launch check; reports nothing.
DiscImageVerdict validate_disc_image(const std::string& path, const std::string& expected_serial);
// The whole launch check; reports its own warnings and stores the
// wrong-disc sentence (disc_check_failure_text).
bool validate_disc_for_launch(const std::string& path, const std::string& expected_serial);
