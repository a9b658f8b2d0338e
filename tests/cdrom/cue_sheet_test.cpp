#include "cdrom/cue_sheet.h"
#include "cdrom/disc_path.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "support/disc_images.h"

namespace fs = std::filesystem;
using KestrixV4::CueSheet;
using KestrixV4::parse_cue_sheet;
using KestrixV4::resolve_disc_path;
using kxtest::TempDir;
using kxtest::write_text;

namespace {

void touch(const fs::path& p, std::size_t size = 2352) {
    kxtest::write_bytes(p, std::vector<uint8_t>(size, 0));
}

TEST(CueSheet, FileLinesQuotedUnquotedLowerCaseAndDropped) {
    TempDir dir;
    touch(dir / "my game.bin");
    touch(dir / "plain.bin");
    write_text(dir / "a.cue",
               "file \"my game.bin\" binary\r\n"
               "FILE plain.bin BINARY\n"
               "FILE \"unterminated.bin BINARY\n"
               "FILE \"\" BINARY\n"
               "FILE\n"
               "FILE \"music.wav\" WAVE\n"
               "FILE \"notype.bin\"\n");
    const CueSheet s = parse_cue_sheet(dir / "a.cue");
    ASSERT_TRUE(s.ok);
    ASSERT_EQ(s.files.size(), 4u);
    EXPECT_EQ(s.files[0].name, "my game.bin");
    EXPECT_TRUE(s.files[0].binary);
    EXPECT_TRUE(s.files[0].exists);
    EXPECT_EQ(fs::path(s.files[0].path), dir / "my game.bin");
    EXPECT_EQ(s.files[1].name, "plain.bin");
    EXPECT_TRUE(s.files[1].binary);
    EXPECT_EQ(s.files[2].name, "music.wav");
    EXPECT_FALSE(s.files[2].binary);
    EXPECT_FALSE(s.files[2].exists);
    EXPECT_EQ(s.files[3].name, "notype.bin");
    EXPECT_FALSE(s.files[3].binary);
    EXPECT_TRUE(s.has_non_binary_file());
    EXPECT_FALSE(s.usable());
}

TEST(CueSheet, TrackTypesAndSectorSizes) {
    struct Case {
        const char* type;
        bool audio;
        uint32_t size;
    };
    const Case cases[] = {
        {"MODE2/2352", false, 2352}, {"MODE1/2048", false, 2048}, {"MODE2/2336", false, 2336},
        {"mode1/2352", false, 2352}, {"CDG", false, 0},           {"AUDIO", true, 2352},
        {"MODE2", false, 0},
    };
    TempDir dir;
    touch(dir / "d.bin");
    for (const Case& c : cases) {
        write_text(dir / "t.cue", std::string("FILE d.bin BINARY\n  TRACK 01 ") + c.type +
                                      "\n    INDEX 01 00:00:00\n");
        const CueSheet s = parse_cue_sheet(dir / "t.cue");
        ASSERT_EQ(s.tracks.size(), 1u) << c.type;
        EXPECT_EQ(s.tracks[0].audio, c.audio) << c.type;
        EXPECT_EQ(s.tracks[0].sector_size, c.size) << c.type;
    }
}

TEST(CueSheet, IndexPregapPostgapRules) {
    TempDir dir;
    touch(dir / "d.bin");
    write_text(dir / "t.cue",
               "REM a comment\n"
               "TRACK 01 MODE2/2352\n"
               "INDEX 01 00:00:00\n"  // before any FILE: dropped
               "FILE d.bin BINARY\n"
               "  TRACK 01 MODE2/2352\n"
               "    POSTGAP 00:00:10\n"  // before INDEX 01: ignored
               "    INDEX 01 00:00:00\n"
               "    INDEX 01 00:00:05\n"  // second INDEX 01: ignored
               "  TRACK 02 AUDIO\n"
               "    PREGAP 00:02:00\n"
               "    INDEX 00 01:00:00\n"
               "    INDEX 02 09:00:00\n"  // ignored
               "    INDEX 01 01:02:03\n"
               "    PREGAP 00:00:07\n"  // after INDEX 01: ignored
               "    POSTGAP 00:00:20\n"
               "  TRACK 00 AUDIO\n"  // track number 0 never gets an index
               "    INDEX 01 02:00:00\n");
    const CueSheet s = parse_cue_sheet(dir / "t.cue");
    ASSERT_EQ(s.tracks.size(), 2u);
    const auto& t1 = s.tracks[0];
    EXPECT_EQ(t1.number, 1);
    EXPECT_EQ(t1.index1, 0u);
    EXPECT_EQ(t1.postgap, 0u);
    EXPECT_FALSE(t1.has_index0);
    const auto& t2 = s.tracks[1];
    EXPECT_EQ(t2.number, 2);
    EXPECT_TRUE(t2.audio);
    EXPECT_EQ(t2.file_index, 0u);
    EXPECT_TRUE(t2.has_index0);
    EXPECT_EQ(t2.index0, 4500u);
    EXPECT_EQ(t2.index1, 4500u + 150 + 3);
    EXPECT_EQ(t2.pregap, 150u);
    EXPECT_EQ(t2.postgap, 20u);
    EXPECT_EQ(s.data_file_index(), 0u);
}

TEST(CueSheet, FileLineResetsOpenTrack) {
    TempDir dir;
    touch(dir / "a.bin");
    touch(dir / "b.bin");
    write_text(dir / "t.cue",
               "FILE a.bin BINARY\n"
               "  TRACK 01 AUDIO\n"
               "FILE b.bin BINARY\n"
               "    INDEX 01 00:00:00\n"  // no open track after FILE
               "  TRACK 02 MODE2/2352\n"
               "    INDEX 01 00:00:00\n");
    const CueSheet s = parse_cue_sheet(dir / "t.cue");
    ASSERT_EQ(s.tracks.size(), 1u);
    EXPECT_EQ(s.tracks[0].number, 2);
    EXPECT_EQ(s.tracks[0].file_index, 1u);
    EXPECT_EQ(s.data_file_index(), 1u);
}

TEST(CueSheet, UnreadableOversizedAndFifoCues) {
    TempDir dir;
    EXPECT_FALSE(parse_cue_sheet(dir / "missing.cue").ok);
    EXPECT_FALSE(parse_cue_sheet(dir.path()).ok);
    kxtest::write_bytes(dir / "huge.cue",
                        std::vector<uint8_t>(KestrixV4::kCueSheetMaxBytes + 1, 'A'));
    EXPECT_FALSE(parse_cue_sheet(dir / "huge.cue").ok);
    ASSERT_EQ(::mkfifo((dir / "pipe.cue").c_str(), 0600), 0);
    EXPECT_FALSE(parse_cue_sheet(dir / "pipe.cue").ok);  // must not block
}

TEST(CueSheet, FifoNamedByCueCountsAsMissing) {
    TempDir dir;
    ASSERT_EQ(::mkfifo((dir / "pipe.bin").c_str(), 0600), 0);
    write_text(dir / "t.cue", "FILE pipe.bin BINARY\n TRACK 01 MODE2/2352\n INDEX 01 00:00:00\n");
    const CueSheet s = parse_cue_sheet(dir / "t.cue");
    ASSERT_EQ(s.files.size(), 1u);
    EXPECT_FALSE(s.files[0].exists);
    EXPECT_FALSE(s.usable());
}

TEST(CueRelativeFile, SubfoldersCaseAndAbsoluteNames) {
    TempDir dir;
    fs::create_directory(dir / "Sub Dir");
    touch(dir / "Sub Dir" / "Track 01.bin");
    touch(dir / "UPPER.BIN");
    const fs::path folder = dir.path();
    EXPECT_EQ(KestrixV4::resolve_cue_relative_file(folder, "Sub Dir\\Track 01.bin"),
              folder / "Sub Dir" / "Track 01.bin");
    EXPECT_EQ(KestrixV4::resolve_cue_relative_file(folder, "upper.bin"), folder / "UPPER.BIN");
    EXPECT_EQ(KestrixV4::resolve_cue_relative_file(folder, "sub dir/track 01.BIN"),
              folder / "sub dir" / "track 01.BIN");  // only the file name is matched
    EXPECT_EQ(KestrixV4::resolve_cue_relative_file(folder, "nothing.bin"), folder / "nothing.bin");
    EXPECT_EQ(KestrixV4::resolve_cue_relative_file(folder / "Sub Dir", "..\\upper.bin"),
              folder / "Sub Dir" / ".." / "UPPER.BIN");
    const fs::path abs = folder / "UPPER.BIN";
    EXPECT_EQ(KestrixV4::resolve_cue_relative_file("/elsewhere", abs.string()), abs);
}

TEST(CueRelativeFile, ExtensionCompare) {
    struct Case {
        const char* path;
        const char* ext;
        bool match;
    };
    const Case cases[] = {
        {"a/game.BIN", ".bin", true}, {"game.bin", ".BIN", true},  {"game.bin", ".bi", false},
        {"game.bin.cue", ".bin", false}, {"game", ".bin", false},  {"dir.bin/game", ".bin", false},
        {".cue", ".cue", true},       {"game.chd", ".chd", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(KestrixV4::path_has_extension_ci(c.path, c.ext), c.match) << c.path;
}

TEST(ResolveDiscPath, UsableCueMountsItAndNamesTheDataFile) {
    TempDir dir;
    touch(dir / "audio.bin");
    touch(dir / "data.bin");
    write_text(dir / "g.cue",
               "FILE \"audio.bin\" BINARY\n TRACK 01 AUDIO\n INDEX 01 00:00:00\n"
               "FILE \"data.bin\" BINARY\n TRACK 02 MODE2/2352\n INDEX 01 00:00:00\n");
    const auto r = resolve_disc_path(dir / "g.cue");
    EXPECT_TRUE(r.mounts_cue);
    EXPECT_FALSE(r.redirected_to_cue);
    EXPECT_FALSE(r.fell_back_to_image);
    EXPECT_EQ(r.mount_path, dir / "g.cue");
    EXPECT_EQ(r.data_path, dir / "data.bin");
    EXPECT_TRUE(r.note.empty());
}

TEST(ResolveDiscPath, UnusableCueNotesAndFallbacks) {
    struct Case {
        const char* name;
        const char* cue;  // nullptr: no cue file at all
        std::vector<const char*> files;
        const char* expect_mount;  // file name; nullptr: the cue itself
        const char* note;
    };
    const Case cases[] = {
        {"fallback to game.bin", "FILE \"lost.bin\" BINARY\n TRACK 01 MODE2/2352\n INDEX 01 00:00:00\n",
         {"game.bin"}, "game.bin",
         "The cue sheet \"game.cue\" does not resolve to a usable BINARY payload; falling back to "
         "\"game.bin\". CD audio tracks described by the cue will not be available."},
        {"existing binary file of a broken sheet",
         "FILE \"data.bin\" BINARY\n TRACK 01 MODE2/2352\n INDEX 01 00:00:00\n"
         "FILE \"t2.wav\" WAVE\n TRACK 02 AUDIO\n INDEX 01 00:00:00\n",
         {"data.bin", "t2.wav"}, "data.bin",
         "The cue sheet \"game.cue\" does not resolve to a usable BINARY payload; falling back to "
         "\"data.bin\". CD audio tracks described by the cue will not be available."},
        {"same stem any case", "FILE \"lost.bin\" BINARY\n", {"game.IMG"}, "game.IMG", nullptr},
        {"wave without fallback", "FILE \"t.wav\" WAVE\n TRACK 01 AUDIO\n INDEX 01 00:00:00\n",
         {"t.wav"}, nullptr,
         "The cue sheet \"game.cue\" references a non-BINARY track payload (WAVE/MP3), which has "
         "no fixed sector geometry and cannot be mounted."},
        {"missing files", "FILE \"a b.bin\" BINARY\nFILE \"here.bin\" BINARY\nFILE c.bin BINARY\n",
         {"here.bin"}, "here.bin", nullptr},
        {"missing files without fallback", "FILE \"a b.bin\" BINARY\nFILE c.bin BINARY\n", {},
         nullptr, "The cue sheet \"game.cue\" references files that are not next to it: \"a b.bin\", \"c.bin\"."},
        {"no file", "REM nothing\n", {}, nullptr, "The cue sheet \"game.cue\" names no FILE."},
        {"unreadable", nullptr, {}, nullptr, "The cue sheet \"game.cue\" could not be read."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        if (c.cue) write_text(dir / "game.cue", c.cue);
        for (const char* f : c.files) touch(dir / f);
        const auto r = resolve_disc_path(dir / "game.cue");
        EXPECT_FALSE(r.mounts_cue);
        if (c.expect_mount) {
            EXPECT_TRUE(r.fell_back_to_image);
            EXPECT_EQ(r.mount_path, dir / c.expect_mount);
            EXPECT_EQ(r.data_path, dir / c.expect_mount);
        } else {
            EXPECT_FALSE(r.fell_back_to_image);
            EXPECT_EQ(r.mount_path, dir / "game.cue");
        }
        if (c.note) {
            EXPECT_EQ(r.note, c.note);
        }
    }
}

TEST(ResolveDiscPath, BareImageRedirectsToOwningCue) {
    TempDir dir;
    touch(dir / "Game (Track 1).bin");
    touch(dir / "Game (Track 2).bin");
    write_text(dir / "Game.cue",
               "FILE \"Game (Track 1).bin\" BINARY\n TRACK 01 MODE2/2352\n INDEX 01 00:00:00\n"
               "FILE \"Game (Track 2).bin\" BINARY\n TRACK 02 AUDIO\n INDEX 00 00:00:00\n"
               " INDEX 01 00:02:00\n");
    // A cue that does not list the image is passed over.
    write_text(dir / "Other.cue", "FILE \"x.bin\" BINARY\n");
    const auto r = resolve_disc_path(dir / "Game (Track 1).bin");
    EXPECT_TRUE(r.mounts_cue);
    EXPECT_TRUE(r.redirected_to_cue);
    EXPECT_EQ(r.mount_path, dir / "Game.cue");
    EXPECT_EQ(r.data_path, dir / "Game (Track 1).bin");
    EXPECT_EQ(r.note,
              "Mounting \"Game.cue\" instead of \"Game (Track 1).bin\" so the disc's 2 tracks "
              "(including CD audio) are available.");
    // The audio file is owned too; the data path still names the data track.
    const auto r2 = resolve_disc_path(dir / "Game (Track 2).bin");
    EXPECT_TRUE(r2.redirected_to_cue);
    EXPECT_EQ(r2.data_path, dir / "Game (Track 1).bin");
}

TEST(ResolveDiscPath, BareImageSingleTrackCueAndNoCue) {
    TempDir dir;
    touch(dir / "GAME.BIN");
    write_text(dir / "GAME.cue", "FILE \"GAME.BIN\" BINARY\n TRACK 01 MODE2/2352\n INDEX 01 00:00:00\n");
    const auto r = resolve_disc_path(dir / "GAME.BIN");
    EXPECT_TRUE(r.redirected_to_cue);
    EXPECT_EQ(r.mount_path, dir / "GAME.cue");
    EXPECT_TRUE(r.note.empty());  // one track: nothing worth telling

    touch(dir / "lone.iso");
    const auto r2 = resolve_disc_path(dir / "lone.iso");
    EXPECT_FALSE(r2.mounts_cue);
    EXPECT_EQ(r2.mount_path, dir / "lone.iso");
    EXPECT_TRUE(r2.note.empty());
}

TEST(ResolveDiscPath, ChdOtherAndEmptyPathsPassThrough) {
    const auto chd = resolve_disc_path("/no/such/Game.CHD");
    EXPECT_EQ(chd.mount_path, fs::path("/no/such/Game.CHD"));
    EXPECT_FALSE(chd.mounts_cue);
    const auto rel = resolve_disc_path("relative.exe");
    EXPECT_TRUE(rel.requested.is_absolute());
    EXPECT_EQ(rel.mount_path, rel.requested);
    const auto empty = resolve_disc_path("");
    EXPECT_TRUE(empty.note.empty());
}

TEST(SameFilePath, EquivalentOrLexicallyEqual) {
    TempDir dir;
    touch(dir / "a.bin");
    fs::create_symlink(dir / "a.bin", dir / "link.bin");
    EXPECT_TRUE(KestrixV4::same_file_path(dir / "a.bin", dir / "link.bin"));
    EXPECT_TRUE(KestrixV4::same_file_path(dir / "x" / ".." / "a.bin", dir / "a.bin"));
    EXPECT_TRUE(KestrixV4::same_file_path("/no/dir/../b.bin", "/no/b.bin"));
    EXPECT_FALSE(KestrixV4::same_file_path(dir / "a.bin", dir / "b.bin"));
}

}  // namespace
