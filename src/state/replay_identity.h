// What a replay records of the run it was made in and checks on playback.
// Emulation thread only.
#pragma once
#include <string>

struct ReplayIdentity {
    std::string serial;  // the disc's serial ("" without a disc)
    std::string disc;    // the disc image's path
    std::string bios;    // the BIOS file's base name
    std::string disc_sha256;
    bool digests_done = false;
};

// The identity now, the disc's digest included: waits for the prefetch
// thread (or computes it when it never ran). The program is named by its
// codegen hash, which the caller adds.
ReplayIdentity replay_identity_now();
