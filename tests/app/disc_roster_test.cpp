#include "app/disc_roster.h"

#include <gtest/gtest.h>

#include "cdrom/disc_identity.h"
#include "support/disc_images.h"

namespace fs = std::filesystem;
using namespace KestrixV4;

namespace {

// A small raw disc whose SYSTEM.CNF boots `boot` (e.g. "SLUS_012.34").
fs::path write_roster_disc(const kxtest::TempDir& dir, const std::string& name, const std::string& boot) {
    const kxtest::IsoImage image = kxtest::IsoBuilder("KX ROSTER")
                                       .add_text("SYSTEM.CNF", "BOOT = cdrom:\\" + boot + ";1\r\nTCB = 4\r\n")
                                       .add_file(boot, kxtest::psx_exe(1000, 3))
                                       .pad_to(40)
                                       .build();
    const fs::path p = dir / name;
    fs::create_directories(p.parent_path());
    kxtest::write_raw_image(p, image.user);
    return p;
}

class DiscRosterTest : public testing::Test {
protected:
    void SetUp() override { TearDown(); }
    void TearDown() override {
        g_disc_roster.clear();
        g_disc_roster_serials.clear();
        g_disc_program_subset.clear();
    }
};

}  // namespace

TEST_F(DiscRosterTest, RosterPosition) {
    const std::vector<fs::path> roster = {"/set/CD1/game.cue", "/set/CD2/game.cue", "/set/extra/Bonus.cue"};
    const std::pair<const char*, int> cases[] = {
        {"/set/CD2/game.bin", 1},       // same folder and stem: the key matches
        {"/set/CD1/./game.cue", 0},     // lexically normal
        {"/other/Game.bin", -1},        // stem shared by two entries: ambiguous
        {"/elsewhere/BONUS.iso", 2},    // one entry has the stem
        {"/elsewhere/none.cue", -1},
        {"", -1},
    };
    for (const auto& [path, want] : cases) EXPECT_EQ(disc_roster_index(roster, path), want) << path;
}

TEST_F(DiscRosterTest, ProgramSubsetAndSelectedDisc) {
    const std::vector<fs::path> roster = {"/d/1.cue", "/d/2.cue", "/d/3.cue"};
    EXPECT_EQ(disc_roster_program_subset(roster, {}), roster);
    EXPECT_EQ(disc_roster_program_subset(roster, {3, 1, 4, 0}), (std::vector<fs::path>{"/d/3.cue", "/d/1.cue"}));

    struct Case {
        std::vector<fs::path> roster;
        int number;
        std::string current, want;
    };
    const Case cases[] = {
        {roster, 2, "/x.cue", "/d/2.cue"},
        {roster, 2, "/d/2.bin", "/d/2.bin"},  // already that disc: kept as written
        {roster, 4, "/x.cue", "/x.cue"},
        {roster, 0, "/x.cue", "/x.cue"},
        {{"/d/1.cue"}, 1, "/x.cue", "/x.cue"},  // a single disc is never switched
    };
    for (const Case& c : cases)
        EXPECT_EQ(resolve_selected_disc(c.roster, c.number, c.current), c.want) << c.number << " " << c.current;
}

TEST_F(DiscRosterTest, ExpectedSerial) {
    const std::vector<fs::path> roster = {"/d/1.cue", "/d/2.cue", "/d/3.cue"};
    struct Case {
        const char* what;
        std::vector<std::string> serials;
        std::vector<int32_t> subset;
        const char* path;
        const char* want;
    };
    const Case cases[] = {
        {"roster disc of another build", {"A", "B", "C"}, {2}, "/d/1.cue", "T"},
        {"roster disc of this build", {"A", "B", "C"}, {2}, "/d/2.cue", "B"},
        {"no serials", {}, {2}, "/d/2.cue", "T"},
        {"short serial list", {"A"}, {}, "/d/3.cue", ""},
        {"outside the roster", {"A", "B", "C"}, {}, "/e/x.cue", ""},
        {"empty serial of a disc", {"A", "", "C"}, {}, "/d/2.cue", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(disc_roster_expected_serial(roster, c.serials, c.subset, c.path, "T"), c.want) << c.what;
}

TEST_F(DiscRosterTest, SerialListJudgementAndSentences) {
    EXPECT_EQ(disc_roster_serial_list({"slus_012.34", "", "odd-1", "SLES01234"}), "SLUS-01234, odd-1, SLES-01234");

    struct Judge {
        std::vector<std::string> serials;
        size_t roster;
        const char* serial;
        int want;
    };
    const Judge judges[] = {
        {{}, 0, "SLUS-01234", 0},
        {{"SLUS-01234"}, 2, "SLUS-01234", 0},  // fewer serials than discs
        {{"SLUS-01234", ""}, 2, "SLUS-01234", 0},
        {{"SLUS-01234", "SLUS-01235"}, 2, "", 2},
        {{"SLUS-01234", "SLUS-01235"}, 2, "slus_012.35", 1},
        {{"SLUS-01234", "SLUS-01235"}, 2, "SLUS-09999", 2},
        {{"abcd_123"}, 1, "ABCD-123", 2},  // not serial-shaped: compared as written
        {{"abcd_123"}, 1, "ABCD_123", 1},
    };
    for (const Judge& j : judges)
        EXPECT_EQ(disc_roster_judge_serial(j.serials, j.roster, j.serial), j.want) << j.serial;

    EXPECT_EQ(disc_roster_wrong_disc_sentence("SLUS-01234", "SLES-00002"),
              "This disc is SLUS-01234. This build needs SLES-00002.");
    EXPECT_EQ(disc_roster_wrong_disc_sentence("SLUS-01234", ""),
              "This disc is SLUS-01234. This build is made for another disc.");
    EXPECT_EQ(disc_roster_wrong_disc_sentence("", "SLES-00002"),
              "No serial was found on this disc. This build needs SLES-00002.");
    EXPECT_EQ(disc_roster_wrong_disc_sentence("", ""), "");
}

TEST_F(DiscRosterTest, DiscOfAnotherBuild) {
    kxtest::TempDir dir;
    const fs::path disc1 = write_roster_disc(dir, "set/disc1.bin", "SLUS_000.01");
    const fs::path disc2 = write_roster_disc(dir, "set/disc2.bin", "SLUS_000.02");
    const fs::path copy1 = write_roster_disc(dir, "copies/renamed.bin", "SLUS_000.01");
    g_disc_roster = {disc1, disc2};

    // No subset: nothing belongs to another build.
    EXPECT_FALSE(disc_belongs_to_other_program(disc1));

    g_disc_program_subset = {2};
    EXPECT_TRUE(disc_belongs_to_other_program(disc1));
    EXPECT_FALSE(disc_belongs_to_other_program(disc2));
    EXPECT_FALSE(disc_belongs_to_other_program(""));
    // Outside the roster: found by the serial of a disc this build does not boot.
    EXPECT_FALSE(disc_belongs_to_other_program(copy1));
    g_disc_roster_serials = {"SLUS-00001", "SLUS-00002"};
    EXPECT_TRUE(disc_belongs_to_other_program(copy1));
}

TEST_F(DiscRosterTest, SerialForListJudgementProbesRosterSerials) {
    kxtest::TempDir dir;
    // A disc whose SYSTEM.CNF names no serial-shaped file, but whose early
    // metadata still carries the serial text.
    const kxtest::IsoImage image = kxtest::IsoBuilder("KX ROSTER")
                                       .add_text("SYSTEM.CNF", "BOOT = cdrom:\\MAIN.EXE;1\r\n")
                                       .add_text("README.TXT", "SLUS-00002")
                                       .pad_to(40)
                                       .build();
    const fs::path bare = dir / "bare.bin";
    kxtest::write_raw_image(bare, image.user);
    const DiscIdentity id = identify_disc(bare.string(), "", 0, false, false, nullptr);
    ASSERT_TRUE(id.opened && id.iso_found);
    ASSERT_TRUE(id.serial.empty());

    g_disc_roster = {dir / "d1.cue", dir / "d2.cue"};
    g_disc_roster_serials = {"slus-00001", "slus-00002"};
    ASSERT_TRUE(identify_disc(bare.string(), "slus-00002", 0, false, false, nullptr).serial_confirmed);
    EXPECT_EQ(serial_for_list_judgement(bare, id), "SLUS-00002");
    // A roster entry is judged by its boot serial only.
    g_disc_roster = {bare, dir / "d2.cue"};
    EXPECT_EQ(serial_for_list_judgement(bare, id), "");
}
