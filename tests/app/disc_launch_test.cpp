#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "app/bios_resolve.h"
#include "app/disc_roster.h"
#include "app/disc_validation.h"
#include "app/launch_resolve.h"
#include "app/start_notice.h"
#include "app/startup_state.h"
#include "cdrom/disc_identity.h"
#include "cdrom/disc_requirements.h"
#include "cdrom/iso_reader.h"
#include "core/checksum.h"
#include "cdrom/file_digest.h"
#include "support/disc_images.h"

namespace fs = std::filesystem;
using namespace KestrixV4;

namespace {

int g_disc_boxes = 0;
void count_disc_box(const char*, const char*) { ++g_disc_boxes; }

std::string sha_hex(const std::vector<uint8_t>& bytes) {
    uint8_t d[32];
    psx_sha256_compute(bytes.data(), bytes.size(), d);
    return psx_sha256_hex(d);
}

// Start-up state each case sets up afresh: a program folder in a temporary
// folder (through APPIMAGE), no data folder, a headless run, counted boxes.
class DiscLaunchTest : public testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(dir / "prog");
        ::setenv("APPIMAGE", (dir / "prog" / "game").c_str(), 1);
        argv0 = (dir / "prog" / "game").string();
        g_data_dir.clear();
        g_headless = true;
        g_hidden_window = false;
        g_use_launcher = false;
        g_display_title = "Test Title";
        g_start_notice = {};
        g_disc_boxes = 0;
        startup_set_message_box_hook(count_disc_box);
        required_disc_sha256.clear();
        required_disc_fps.clear();
        g_disc_roster.clear();
        g_disc_roster_serials.clear();
        g_disc_program_subset.clear();
        psx_file_digest_cache_clear();
    }
    void TearDown() override {
        ::unsetenv("APPIMAGE");
        startup_set_message_box_hook(nullptr);
        g_headless = false;
        g_use_launcher = false;
        g_display_title = "Kestrix";
        required_disc_sha256.clear();
        required_disc_fps.clear();
        g_disc_roster.clear();
        g_disc_roster_serials.clear();
        g_disc_program_subset.clear();
    }

    // A raw single-track disc booting `boot`; returns its path.
    fs::path disc(const std::string& rel, const std::string& boot = "SLUS_012.34", uint32_t sectors = 40) const {
        const kxtest::IsoImage image = kxtest::IsoBuilder("KX LAUNCH")
                                           .add_text("SYSTEM.CNF", "BOOT = cdrom:\\" + boot + ";1\r\nTCB = 4\r\n")
                                           .add_file(boot, kxtest::psx_exe(3000, 7))
                                           .pad_to(sectors)
                                           .build();
        const fs::path p = dir / rel;
        fs::create_directories(p.parent_path());
        kxtest::write_raw_image(p, image.user);
        return p;
    }
    fs::path cue_for(const fs::path& bin) const {
        fs::path cue = bin;
        cue.replace_extension(".cue");
        kxtest::write_text(cue, "FILE \"" + bin.filename().string() + "\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
        return cue;
    }
    std::string fingerprint(const fs::path& p) const {
        PS1::ISOReader r;
        EXPECT_TRUE(r.Open(p.string()));
        return disc_toc_fingerprint(r);
    }

    kxtest::TempDir dir;
    std::string argv0;
};

}  // namespace

TEST_F(DiscLaunchTest, RegionLabels) {
    const std::pair<const char*, const char*> cases[] = {
        {"scus-94163", "(USA)"}, {"SLUS_012.34", "(USA)"}, {"LSP-1234", "(USA)"}, {"SCES-00001", "(Europe)"},
        {"sles", "(Europe)"},    {"SLPM-86001", "(Japan)"}, {"SCPS", "(Japan)"},  {"SLPS1", "(Japan)"},
        {"SL", ""},              {"", ""},                  {"PAPX-9000", ""},
    };
    for (const auto& [serial, label] : cases) EXPECT_EQ(region_label_from_serial(serial), label) << serial;
}

TEST_F(DiscLaunchTest, TocFingerprintText) {
    const fs::path p = disc("fp.bin");
    PS1::ISOReader r;
    ASSERT_TRUE(r.Open(p.string()));
    const std::string text = "kestrix-toc-v1\ntracks=1\nleadout=" + std::to_string(r.GetSectorCount()) +
                             "\nt=1,a=0,start=0,pregap=0\n";
    EXPECT_EQ(disc_toc_fingerprint(r), sha_hex(std::vector<uint8_t>(text.begin(), text.end())));
}

TEST_F(DiscLaunchTest, RequiredOriginals) {
    const fs::path good = disc("good.bin");
    const std::string good_sha = sha_hex(kxtest::read_bytes(good));
    const std::string good_fp = fingerprint(good);
    // Same size and layout, but sector 16 holds no volume descriptor.
    std::vector<uint8_t> blank(40 * 2048, 0);
    const fs::path plain = dir / "plain.bin";
    kxtest::write_raw_image(plain, blank);
    const std::string plain_sha = sha_hex(kxtest::read_bytes(plain));
    const std::string other(64, 'a');

    struct Case {
        const char* what;
        fs::path path;
        std::vector<std::string> shas, fps;
        bool ok;
        std::string message;
    };
    const Case cases[] = {
        {"no requirement, nothing opened", dir / "missing.bin", {}, {}, true, ""},
        {"content matches", good, {other, good_sha}, {}, true, ""},
        {"layout and content match", good, {good_sha}, {good_fp}, true, ""},
        {"layout without a descriptor", plain, {plain_sha}, {good_fp}, false,
         "Cannot verify the required original disc layout. Select the original supported disc image."},
        {"layout differs", good, {good_sha}, {other}, false,
         "Unsupported disc layout. Use the original disc and track layout; apply changes through Mods."},
        {"content differs", good, {other}, {good_fp}, false,
         "Unsupported disc image. Use the verified original disc; apply changes through Mods. Disc SHA-256: " +
             good_sha},
        {"content unreadable", dir / "missing.bin", {other}, {}, false,
         "Cannot verify the required original disc. cannot fingerprint image: " + (dir / "missing.bin").string()},
        {"empty path", "", {other}, {}, false,
         "Cannot verify the required original disc. Select the original supported disc image."},
    };
    for (const Case& c : cases) {
        std::string message = "untouched";
        EXPECT_EQ(required_disc_content_matches(c.path.string(), c.shas, &message, c.fps), c.ok) << c.what;
        EXPECT_EQ(message, c.ok ? "untouched" : c.message) << c.what;
        EXPECT_EQ(required_disc_content_matches(c.path.string(), c.shas, nullptr, c.fps), c.ok) << c.what;
    }
}

TEST_F(DiscLaunchTest, ContentDigestOfCueAndChd) {
    // chdman writes CHDs it cannot read back for some very short discs.
    const fs::path bin = disc("set/game.bin", "SLUS_012.34", 120);
    const fs::path cue = cue_for(bin);
    const std::string bin_sha = sha_hex(kxtest::read_bytes(bin));
    std::string digest = "x", error;
    ASSERT_TRUE(disc_content_sha256(cue.string(), digest, &error)) << error;
    EXPECT_EQ(digest, bin_sha);
    // A track file that a cue owns digests the same data file.
    ASSERT_TRUE(disc_content_sha256(bin.string(), digest, &error));
    EXPECT_EQ(digest, bin_sha);
    ASSERT_TRUE(disc_content_sha256("", digest, &error));
    EXPECT_EQ(digest, "");
    EXPECT_FALSE(disc_content_sha256((dir / "none.chd").string(), digest, &error));
    EXPECT_EQ(error, "cannot decode image fingerprint: " + (dir / "none.chd").string());

    if (kxtest::find_chdman().empty()) GTEST_SKIP() << "chdman (Debian mame-tools) is not installed";
    const fs::path chd = dir / "game.chd";
    ASSERT_TRUE(kxtest::run_chdman({"createcd", "-i", cue.string(), "-o", chd.string(), "-f"}));
    // Decoded raw sectors: for this one raw data track, the bytes of the bin.
    PS1::ISOReader r;
    ASSERT_TRUE(r.Open(chd.string()));
    std::vector<uint8_t> raw(size_t(r.GetSectorCount()) * 2352);
    for (uint32_t i = 0; i < r.GetSectorCount(); ++i) ASSERT_TRUE(r.ReadRawSector(i, raw.data() + size_t(i) * 2352));
    ASSERT_TRUE(disc_content_sha256(chd.string(), digest, &error)) << error;
    EXPECT_EQ(digest, sha_hex(raw));
    EXPECT_NE(sha_hex(kxtest::read_bytes(chd)), digest);
}

TEST_F(DiscLaunchTest, LaunchCheckVerdicts) {
    const fs::path good = disc("good.bin");
    std::vector<uint8_t> blank(40 * 2048, 0);
    const fs::path plain = dir / "plain.bin";
    kxtest::write_raw_image(plain, blank);
    const std::string missing = (dir / "missing.cue").string();

    // Unreadable: the identity's explanation and the selected path.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(validate_disc_for_launch(missing, ""));
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(g_start_notice.title, "Disc Image Not Found");
    EXPECT_NE(g_start_notice.message.find("\n\nSelected path:\n" + missing), std::string::npos);

    // No ISO header: a warning, and the launch goes on.
    testing::internal::CaptureStderr();
    EXPECT_TRUE(validate_disc_for_launch(plain.string(), ""));
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(g_start_notice.title, "Disc Image Warning");
    EXPECT_EQ(g_start_notice.message,
              "No ISO9660 CD001 header was found at the standard PS1 disc locations.\n\nThis may be the wrong game "
              "or a corrupt image. The runtime will try to run it anyway.");
    EXPECT_EQ(g_disc_boxes, 0);  // headless

    // Wrong game ID: the verdict, the stored sentence, and a box only with the launcher.
    const DiscImageVerdict v = validate_disc_image(good.string(), "sles-00002");
    EXPECT_TRUE(v.readable && v.has_iso_header);
    EXPECT_FALSE(v.serial_ok);
    EXPECT_EQ(v.message,
              "The disc header is readable, but it does not contain the expected game ID SLES-00002 in the early "
              "disc metadata.");
    EXPECT_EQ(v.wrong_disc_sentence, "This disc is SLUS-01234. This build needs SLES-00002.");
    for (bool launcher : {false, true}) {
        g_headless = false;
        g_use_launcher = launcher;
        g_disc_boxes = 0;
        const uint32_t serial = g_start_notice.serial;
        testing::internal::CaptureStderr();
        EXPECT_FALSE(validate_disc_for_launch(good.string(), "SLES-00002"));
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err, "Disc verification failed: This disc is SLUS-01234. This build needs SLES-00002.\n");
        EXPECT_EQ(disc_check_failure_text(), "This disc is SLUS-01234. This build needs SLES-00002.");
        EXPECT_EQ(g_start_notice.serial, serial + 1);
        EXPECT_EQ(g_start_notice.title, "Disc verification failed");
        EXPECT_EQ(g_disc_boxes, launcher ? 1 : 0);
    }
    // The right disc passes and clears the sentence.
    EXPECT_TRUE(validate_disc_for_launch(good.string(), "SLUS-01234"));
    EXPECT_EQ(disc_check_failure_text(), "");

    // The required-original gate prints its message and shows nothing.
    g_use_launcher = true;
    g_disc_boxes = 0;
    required_disc_sha256 = {std::string(64, 'b')};
    const uint32_t serial = g_start_notice.serial;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(validate_disc_for_launch(good.string(), ""));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.rfind("kestrix: Unsupported disc image.", 0), 0u) << err;
    EXPECT_EQ("kestrix: " + disc_check_failure_text() + "\n", err);
    EXPECT_EQ(g_start_notice.serial, serial);
    EXPECT_EQ(g_disc_boxes, 0);
}

TEST_F(DiscLaunchTest, DiscOutsideTheRosterIsJudgedByTheSerialList) {
    const fs::path d1 = disc("set/d1.bin", "SLES_000.01");
    const fs::path d2 = disc("set/d2.bin", "SLES_000.02");
    const fs::path stray = disc("stray.bin", "SLUS_012.34");
    g_disc_roster = {d1, d2};
    g_disc_roster_serials = {"SLES-00001", "sles_000.02"};
    const DiscImageVerdict v = validate_disc_image(stray.string(), "");
    EXPECT_FALSE(v.serial_ok);
    EXPECT_EQ(v.wrong_disc_sentence, "This disc is SLUS-01234. This build needs SLES-00001, SLES-00002.");
    const fs::path copy = disc("copy-of-d2.bin", "SLES_000.02");
    EXPECT_TRUE(validate_disc_image(copy.string(), "").serial_ok);
    // A roster disc is checked against its own serial.
    EXPECT_TRUE(validate_disc_image(d2.string(), "IGNORED-TITLE").serial_ok);
}

TEST_F(DiscLaunchTest, ResolutionOrder) {
    const fs::path right = disc("discs/right.bin", "SLUS_012.34");
    const fs::path wrong = disc("discs/wrong.bin", "SLES_000.09");
    kxtest::write_text(dir / "prog" / "disc.cfg", "../discs/right.bin\n");

    // A named disc of another game is never replaced by the remembered one.
    testing::internal::CaptureStderr();
    EXPECT_EQ(resolve_disc_for_runtime("", wrong.c_str(), "SLUS-01234", argv0.c_str()), "");
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(disc_check_failure_text(), "This disc is SLES-00009. This build needs SLUS-01234.");

    // Without a named disc, a failing configured disc falls through to disc.cfg.
    testing::internal::CaptureStderr();
    EXPECT_EQ(fs::path(resolve_disc_for_runtime(wrong.string(), nullptr, "SLUS-01234", argv0.c_str())).lexically_normal(),
              right);
    testing::internal::GetCapturedStderr();

    // A track file named on the command line mounts the cue that owns it.
    const fs::path cue = cue_for(right);
    EXPECT_EQ(resolve_disc_for_runtime("", right.c_str(), "SLUS-01234", argv0.c_str()), cue.string());
}

TEST_F(DiscLaunchTest, ConfiguredRelativeDiscBesideTheProgram) {
    const fs::path beside = disc("prog/game.bin");
    const fs::path cwd = fs::current_path();
    kxtest::TempDir elsewhere;
    fs::current_path(elsewhere.path());
    const std::string got = resolve_disc_for_runtime("game.bin", nullptr, "", argv0.c_str());
    fs::current_path(cwd);
    EXPECT_EQ(got, beside.string());
}

TEST_F(DiscLaunchTest, RememberedDiscOfAnotherBuildIsSkippedAndNothingIsLeft) {
    const fs::path d1 = disc("set/d1.bin", "SLES_000.01");
    const fs::path d2 = disc("set/d2.bin", "SLES_000.02");
    g_disc_roster = {d1, d2};
    g_disc_program_subset = {2};
    kxtest::write_text(dir / "prog" / "disc.cfg", d1.string() + "\n");
    const std::string prompt = "Select Test Title disc image (.cue / .bin / .img / .iso / .car / .chd)";

    testing::internal::CaptureStderr();
    EXPECT_EQ(resolve_disc_for_runtime("", nullptr, "", argv0.c_str()), "");
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "kestrix: headless \xE2\x80\x94 cannot prompt for '" + prompt +
                       "'.\n  Supply it on the command line:  --disc <path>   (or set it in game.toml).\n");
    EXPECT_EQ(g_start_notice.serial, 0u);

    g_headless = false;
    testing::internal::CaptureStderr();
    EXPECT_EQ(resolve_disc_for_runtime("", nullptr, "", argv0.c_str()), "");
    err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "kestrix: no graphical file picker on this platform \xE2\x80\x94 '" + prompt +
                       "'\n  must be supplied on the command line:  --disc <path>\n  Example:  ./<game-exe> --game "
                       "game.toml --bios /path/to/SCPH1001.BIN --disc /path/to/game.cue\n  (or set the path in "
                       "game.toml). See the game's README, \"Building From Source\".\n");
    EXPECT_EQ(g_disc_boxes, 0);
}

TEST_F(DiscLaunchTest, TextImageGuard) {
    const fs::path header_only = dir / "header.exe";
    kxtest::write_bytes(header_only, std::vector<uint8_t>(2048, 0));
    const fs::path local = dir / "main.exe";
    kxtest::write_bytes(local, kxtest::psx_exe(0x100, 9));

    testing::internal::CaptureStdout();
    arm_text_image_guard(local.string(), 0x80010000u, "");
    arm_text_image_guard(header_only.string(), 0x80010000u, "");
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out,
              "kestrix: text image guard armed (0x80010000..0x80010100, local EXE)\n"
              "kestrix: WARNING: text image guard NOT armed (no local EXE, no disc boot EXE) \xE2\x80\x94 no "
              "statically compiled game function will run; the game's own code is interpreted\n");

    // An executable of only its header is not used; the disc's boot file is.
    const fs::path d = disc("boot.bin");
    testing::internal::CaptureStdout();
    arm_text_image_guard(header_only.string(), 0x80010000u, d.string());
    out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.rfind("kestrix: text image guard armed (0x80010000..", 0), 0u) << out;
    EXPECT_NE(out.find(", disc "), std::string::npos) << out;
    EXPECT_EQ(session_disc_path(d.string()), d.string());
}
