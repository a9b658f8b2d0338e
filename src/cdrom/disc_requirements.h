// Disc requirements of the title: the digests and fingerprints a disc must
// match, and what netplay expects of it.
#pragma once
#include <string>
#include <vector>

#include "cdrom/disc_identity.h"

namespace KestrixV4 {
extern std::vector<std::string> required_disc_sha256;  // lower-case hex; empty: any
extern std::vector<std::string> required_disc_fps;
extern NetplayDiscExpect g_netplay_disc_expect;
// A multi-disc title's TOC fingerprint of each disc, in roster order ("" for
// a disc without one).
extern std::vector<std::string> g_netplay_disc_fps;

// SHA-256 of a disc's content as 64 lower-case hex digits: a CHD over its
// decoded raw sectors, anything else over its data file as stored. An empty
// path succeeds with an empty digest. error_out may be null. Start-up checks
// discs with it; the mod runtime hashes discs, patches and files with it.
bool disc_content_sha256(const std::string& path, std::string& digest_out, std::string* error_out);

// True when both lists are empty or the disc matches them (layout first,
// then content). message_out (may be null) says why not.
bool required_disc_content_matches(const std::string& path, const std::vector<std::string>& accepted_sha256,
                                   std::string* message_out, const std::vector<std::string>& accepted_fps);
}  // namespace KestrixV4
