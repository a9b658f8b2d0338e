// Fuzz target for the drive's clock tapes (recorded files a user hands a run
// for reference timing). The first byte picks the form:
//  - even: the rest is the file as found;
//  - odd: the rest is the words, behind a valid header whose count matches
//    them (with bit 1 set, one more than they hold).
// A valid tape replaces the words and identity; a refused one leaves the
// previous tape as it was. A loaded tape proves its own identity, and draws
// from it stay inside it.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "base/byte_order.h"
#include "cdrom/cdrom_state.h"
#include "fuzz_support.h"

namespace {

constexpr char kMagic[12] = {'P', 'S', 'X', '-', 'C', 'D', '-', 'R', 'N', 'G', '1', 0};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const kxfuzz::Split in = kxfuzz::split(data, size);
    static std::vector<uint8_t> file;
    if (in.selector & 1) {
        file.assign(20, 0);
        std::memcpy(file.data(), kMagic, sizeof kMagic);
        put_le32(file.data() + 16, uint32_t(in.size / 4) + ((in.selector & 2) ? 1 : 0));
        file.insert(file.end(), in.rest, in.rest + in.size);
    } else {
        file.assign(in.rest, in.rest + in.size);
    }
    static const std::string path = kxfuzz::in_folder("clock.tape");
    kxfuzz::write_file(path, file.data(), file.size());

    // One word 7 as the tape a refused file must leave in place.
    static cdrom::ClockTape tape;
    tape.words.assign(1, 7);
    std::memset(tape.digest, 0xA5, sizeof tape.digest);
    const cdrom::ClockTape before = tape;
    if (!cdrom::cd_tape_load(&tape, path.c_str())) {
        if (tape.words != before.words || std::memcmp(tape.digest, before.digest, 32) != 0) __builtin_trap();
        return 0;
    }
    const int32_t n = int32_t(tape.words.size());
    if (n < 1 || size_t(n) * 4 + 20 != file.size()) __builtin_trap();
    if (!cdrom::cd_tape_identity_matches(&tape, tape.digest, n, 0)) __builtin_trap();
    if (cdrom::cd_tape_identity_matches(&tape, tape.digest, n + 1, 0)) __builtin_trap();
    (void)cdrom::cd_tape_identity_matches(&tape, tape.digest, n - 1 > 0 ? n - 1 : 1, n > 1 ? 1 : 0);

    // Command-clock draws while an acceptable word lies ahead (an exhausted
    // tape ends the process by design).
    std::swap(cdrom::s_tape, tape);
    cdrom::g_cd.tape_pos = 0;
    for (int draws = 0; draws < 64; ++draws) {
        bool ahead = false;
        for (int32_t i = cdrom::g_cd.tape_pos; i < n && !ahead; ++i) ahead = (cdrom::s_tape.words[size_t(i)] & 0xFFF) <= 3000;
        if (!ahead) break;
        if (cdrom::tape_draw(cdrom::TapeDraw::Command) > 3000) __builtin_trap();
        if (cdrom::g_cd.tape_pos > n) __builtin_trap();
    }
    std::swap(cdrom::s_tape, tape);
    cdrom::g_cd.tape_pos = 0;
    return 0;
}
