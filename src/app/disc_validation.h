// Start-up checks of the user's disc against what this build needs.
#pragma once
#include <string>

namespace PS1 {
class ISOReader;
}

namespace KestrixV4 {

// SHA-256 (64 lower-case hex digits) of the reader's track layout written
// as "kestrix-toc-v1" text: track count, lead-out and every track's kind,
// start and pregap. Two dumps of the same disc layout share it.
std::string disc_toc_fingerprint(const PS1::ISOReader& reader);

}  // namespace KestrixV4
