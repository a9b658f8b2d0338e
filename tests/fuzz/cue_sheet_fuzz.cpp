// Fuzz target for cue sheets: the input is written as a sheet into this
// process's own folder beside two track files it may name, then parsed,
// resolved as a disc path and mounted as a disc whose sectors, Q records
// and ISO9660 root are read. Nothing in the folder may change.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "cdrom/cue_sheet.h"
#include "cdrom/disc_path.h"
#include "cdrom/iso_reader.h"
#include "disc_walk.h"
#include "fuzz_support.h"

namespace {

constexpr uint32_t kRaw = 2352;

void make_track_files() {
    std::vector<uint8_t> data(size_t(kRaw) * 24, 0);
    for (size_t s = 0; s < 24; ++s) {
        uint8_t* p = data.data() + s * kRaw;
        for (int i = 1; i <= 10; ++i) p[i] = 0xFF;  // sync pattern
        p[15] = 2;
    }
    kxfuzz::write_file(kxfuzz::in_folder("track1.bin"), data.data(), data.size());
    std::vector<uint8_t> audio(size_t(kRaw) * 8);
    for (size_t i = 0; i < audio.size(); ++i) audio[i] = uint8_t(i * 7);
    kxfuzz::write_file(kxfuzz::in_folder("track2.bin"), audio.data(), audio.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The sheet stays in the folder between inputs; each input rewrites it.
    static const std::string cue = [] {
        make_track_files();
        return kxfuzz::in_folder("disc.cue");
    }();
    kxfuzz::write_file(cue, data, size);
    const std::set<std::string> before = kxfuzz::listing();

    const KestrixV4::CueSheet sheet = KestrixV4::parse_cue_sheet(cue);
    for (const KestrixV4::CueTrackRef& t : sheet.tracks)
        if (sheet.ok && t.file_index >= sheet.files.size()) __builtin_trap();
    (void)sheet.usable();
    (void)sheet.data_file_index();
    (void)KestrixV4::resolve_disc_path(cue);

    PS1::ISOReader reader;
    if (reader.Open(cue)) {
        kxfuzz::walk_disc(reader);
    }
    reader.Close();
    if (kxfuzz::listing() != before) __builtin_trap();
    return 0;
}
