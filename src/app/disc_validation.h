// Start-up checks of the user's disc against what this build needs: the
// required-original gate (content digest and track layout) and the identity
// check (readable image, ISO 9660 header, expected game ID).
#pragma once
#include <string>
#include <vector>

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

namespace KestrixV4 {

// SHA-256 of a disc's content as 64 lower-case hex digits: a CHD over its
// decoded raw sectors, anything else over its data file as stored. An empty
// path succeeds with an empty digest. error_out may be null.
bool disc_content_sha256(const std::string& path, std::string& digest_out, std::string* error_out);

// True when both lists are empty or the disc matches them (layout first,
// then content). message_out (may be null) says why not.
bool required_disc_content_matches(const std::string& path, const std::vector<std::string>& accepted_sha256,
                                   std::string* message_out, const std::vector<std::string>& accepted_fps);

}  // namespace KestrixV4
