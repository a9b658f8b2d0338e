#include "app/start_exit.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "app/start_notice.h"
#include "app/startup_state.h"
#include "config/user_settings.h"
#include "core/crash_trace.h"
#include "host/input_config.h"
#include "net/start_refusal.h"
#include "support/config_fixtures.h"

#include <nlohmann/json.hpp>

namespace fs = std::filesystem;

namespace {

std::vector<std::pair<std::string, std::string>> g_refusal_boxes;
void record_refusal_box(const char* title, const char* message) { g_refusal_boxes.emplace_back(title, message); }

// Each case starts from a clean record, counted boxes and chosen box flags.
class StartRefusalTest : public testing::Test {
protected:
    void SetUp() override {
        startup_set_message_box_hook(record_refusal_box);
        g_refusal_boxes.clear();
        psx_start_refusal_reset();
        psx_crash_trace_set_exit_origin("");
        g_start_notice = StartNotice{};
        g_headless = g_hidden_window = g_use_launcher = false;
    }
    void TearDown() override {
        startup_set_message_box_hook(nullptr);
        psx_start_refusal_reset();
        g_headless = g_hidden_window = g_use_launcher = false;
    }
};

}  // namespace

TEST_F(StartRefusalTest, RefusalWithoutANoticeRecordsAndShowsOneBoxWhenInteractive) {
    struct Case {
        bool use_launcher, headless;
        size_t boxes;
    };
    const Case cases[] = {{true, false, 1}, {false, false, 0}, {true, true, 0}, {false, true, 0}};
    for (const auto& c : cases) {
        SetUp();
        g_use_launcher = c.use_launcher;
        g_headless = c.headless;
        const uint32_t marker = start_refusal_marker();
        testing::internal::CaptureStderr();
        refuse_start("no_disc", "No disc selected", "No disc image was selected, so the game cannot start.", marker);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "kestrix: start refused (no_disc)\n");
        EXPECT_EQ(g_refusal_boxes.size(), c.boxes) << c.use_launcher << c.headless;
        EXPECT_STREQ(psx_start_refusal_kind(), "no_disc");
        EXPECT_STREQ(psx_start_refusal_title(), "No disc selected");
        EXPECT_STREQ(psx_crash_trace_exit_origin(), "start_refused");
    }
}

TEST_F(StartRefusalTest, ANoticeBeforeTheRefusalIsTheOnlyBox) {
    g_use_launcher = true;
    const uint32_t marker = start_refusal_marker();
    testing::internal::CaptureStderr();
    launcher_warning("Already running", "Another program of this game is running from this folder.");
    refuse_start("already_running", "Already running", "ignored text", marker);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Already running: Another program of this game is running from this folder.\n"
              "kestrix: start refused (already_running)\n");
    ASSERT_EQ(g_refusal_boxes.size(), 1u);
    EXPECT_EQ(g_refusal_boxes[0].first, "Already running");
    EXPECT_STREQ(psx_start_refusal_kind(), "already_running");
    EXPECT_STREQ(psx_start_refusal_message(), "Another program of this game is running from this folder.");
}

TEST_F(StartRefusalTest, NoticesCountPrintAndShowUnlessHeadlessOrHidden) {
    testing::internal::CaptureStderr();
    launcher_warning("First", "one");
    launcher_warning(nullptr, "two");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "First: one\n: two\n");
    EXPECT_EQ(g_start_notice.serial, 2u);
    EXPECT_EQ(g_start_notice.title, "");
    EXPECT_EQ(g_start_notice.message, "two");
    EXPECT_EQ(g_refusal_boxes.size(), 2u);  // shown even when the launcher is not used

    for (bool* flag : {&g_headless, &g_hidden_window}) {
        g_headless = g_hidden_window = false;
        *flag = true;
        testing::internal::CaptureStderr();
        launcher_warning("T", "m");
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "T: m\n");
    }
    EXPECT_EQ(g_refusal_boxes.size(), 2u);
    EXPECT_EQ(g_start_notice.serial, 4u);
}

TEST_F(StartRefusalTest, RecordKeepsTheFirstRefusalUntilReset) {
    psx_start_refusal_set("", "t", "m");  // an empty kind records nothing
    EXPECT_EQ(psx_start_refusal_kind(), nullptr);
    char buf[256];
    EXPECT_EQ(psx_start_refusal_json(buf, sizeof buf), 4u);
    EXPECT_STREQ(buf, "null");

    psx_start_refusal_set("wrong_disc", "Disc verification failed", "line \"one\"\nline two");
    psx_start_refusal_set("no_bios", "No PlayStation BIOS selected", "later");
    EXPECT_STREQ(psx_start_refusal_kind(), "wrong_disc");
    const std::string want =
        R"({"kind": "wrong_disc", "title": "Disc verification failed", "message": "line \"one\"\nline two"})";
    EXPECT_EQ(psx_start_refusal_json(buf, sizeof buf), want.size());
    EXPECT_EQ(buf, want);
    EXPECT_TRUE(nlohmann::json::accept(buf));
    // Too small at any point: the whole buffer becomes null, or empty when
    // even that does not fit.
    for (size_t size : {size_t(9), size_t(10), want.size()}) {
        std::vector<char> small(size, 'x');
        EXPECT_EQ(psx_start_refusal_json(small.data(), size), 4u) << size;
        EXPECT_STREQ(small.data(), "null") << size;
    }
    char tiny[4] = "ab";
    EXPECT_EQ(psx_start_refusal_json(tiny, sizeof tiny), 0u);
    EXPECT_STREQ(tiny, "");

    psx_start_refusal_reset();
    psx_start_refusal_set("no_bios", "No PlayStation BIOS selected", "later");
    EXPECT_STREQ(psx_start_refusal_kind(), "no_bios");
}

TEST_F(StartRefusalTest, RecordFieldsAreCutAndStayValidJson) {
    const std::string kind(60, 'k'), title(120, 't');
    std::string message(1100, 'm');
    psx_start_refusal_set(kind.c_str(), title.c_str(), message.c_str());
    EXPECT_EQ(std::string(psx_start_refusal_kind()), std::string(47, 'k'));
    EXPECT_EQ(std::string(psx_start_refusal_title()), std::string(95, 't'));
    EXPECT_EQ(std::string(psx_start_refusal_message()), std::string(1023, 'm'));

    // A cut inside a character leaves a stray lead byte, which the JSON form
    // writes as an escape rather than as broken UTF-8.
    psx_start_refusal_reset();
    message = std::string(1022, 'm') + "\xC3\xA9";
    psx_start_refusal_set("k", "t\xFF \xC3\xA9 \xE2\x80\x94 \xF0\x9F\x8E\xAE\x01\r", message.c_str());
    EXPECT_EQ(std::string(psx_start_refusal_message()), std::string(1022, 'm') + "\xC3");
    static char json[8192];
    ASSERT_GT(psx_start_refusal_json(json, sizeof json), 0u);
    const std::string text = json;
    EXPECT_NE(text.find("\"title\": \"t\\u00ff \xC3\xA9 \xE2\x80\x94 \xF0\x9F\x8E\xAE \""), std::string::npos) << text;
    EXPECT_NE(text.find("mm\\u00c3\"}"), std::string::npos);
    EXPECT_TRUE(nlohmann::json::accept(text)) << text;

    psx_disc_warning_set(std::string(2000, 'w').c_str());
    EXPECT_EQ(std::string(psx_disc_warning()).size(), 1023u);
    char warning[2048];
    EXPECT_EQ(psx_disc_warning_json(warning, sizeof warning), 1025u);
    psx_disc_warning_set("");
    EXPECT_STREQ(psx_disc_warning(), "");
    EXPECT_EQ(psx_disc_warning_json(warning, sizeof warning), 4u);
    EXPECT_STREQ(warning, "null");
}

TEST_F(StartRefusalTest, PathsLoseTheirFolders) {
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"/Users/me/games/disc.cue", "disc.cue"},
        {"Could not open /Users/me/games/disc.cue: gone", "Could not open disc.cue: gone"},
        {"config\n\n/home/u/kx/game.toml\n\nerror", "config\n\ngame.toml\n\nerror"},
        {"C:\\Users\\me\\bios.bin", "bios.bin"},
        // Two paths on a line: the text before the first, the rest after the last separator.
        {"C:\\Users\\me\\bios.bin and D:/x/y.bin", "y.bin"},
        {"open /a/b/one.bin or /c/d/two.bin now", "open two.bin now"},
        {"\\\\server\\share\\disc.chd", "disc.chd"},
        {"see \\\\server\\share\\disc.chd", "see disc.chd"},
        {"(\"/a/b/c.iso\")", "(\"c.iso\")"},
        {"file=/a/b/c.iso", "file=c.iso"},
        {"disc (D:\\games\\x.cue)", "disc (x.cue)"},
        {"folder /home/me/saves/ gone", "folder  gone"},
        {"see https://example.com/a/b", "see https://example.com/a/b"},
        {"relative a/b/c.bin stays", "relative a/b/c.bin stays"},
        {"either / or", "either / or"},
        {"/x only one slash", "/x only one slash"},
        {"ratio 4/3", "ratio 4/3"},
        {"", ""},
    };
    char out[256];
    for (const auto& c : cases) {
        psx_start_refusal_without_folders(out, sizeof out, c.in);
        EXPECT_STREQ(out, c.out) << c.in;
    }
    psx_start_refusal_without_folders(out, sizeof out, nullptr);
    EXPECT_STREQ(out, "");
    psx_start_refusal_without_folders(out, 6, "line one\nline two");
    EXPECT_STREQ(out, "line ");
    char untouched[4] = "abc";
    psx_start_refusal_without_folders(untouched, 0, "x");
    EXPECT_STREQ(untouched, "abc");

    psx_start_refusal_set("bios_mismatch", "/opt/t/x.bin", "PlayStation BIOS\n\n/Users/me/bios/scph5501.bin");
    EXPECT_STREQ(psx_start_refusal_title(), "x.bin");
    EXPECT_STREQ(psx_start_refusal_message(), "PlayStation BIOS\n\nscph5501.bin");
    psx_disc_warning_set("Disc /home/me/d/x.cue has a warning");
    EXPECT_STREQ(psx_disc_warning(), "Disc x.cue has a warning");
}

// The launcher's notes reach the run report's launcher status without the
// user's folders, and go with the refusal record at a reset.
TEST_F(StartRefusalTest, LauncherNotesReachTheRunReportFragment) {
    char buf[1024];
    EXPECT_EQ(psx_start_launcher_status_json(buf, sizeof buf), 4u);
    EXPECT_STREQ(buf, "null");
    psx_start_note_launcher("bios", "BIOS /home/me/bios/scph1001.bin not accepted");
    psx_start_note_launcher("card", "ignored");
    EXPECT_EQ(psx_start_launcher_note("bios"), "BIOS scph1001.bin not accepted");
    const std::size_t n = psx_start_launcher_status_json(buf, sizeof buf);
    EXPECT_EQ(std::string(buf, n), R"({"bios": "BIOS scph1001.bin not accepted", "disc": ""})");
    EXPECT_EQ(psx_start_launcher_status_json(buf, 20), 4u) << "too small";
    EXPECT_STREQ(buf, "null");
    psx_start_note_launcher("disc", std::string(400, 'x').c_str());
    EXPECT_EQ(psx_start_launcher_note("disc").size(), kLauncherNoteSize - 1);
    psx_start_refusal_reset();
    EXPECT_EQ(psx_start_launcher_note("bios"), "");
    EXPECT_EQ(psx_start_launcher_status_json(buf, sizeof buf), 4u);
}

TEST_F(StartRefusalTest, NetplayVariant) {
    g_use_launcher = true;
    testing::internal::CaptureStderr();
    refuse_start_reported("Box text", "Record text /home/u/x.cue");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "kestrix: start refused (netplay_start)\n");
    ASSERT_EQ(g_refusal_boxes.size(), 1u);
    EXPECT_EQ(g_refusal_boxes[0], (std::pair<std::string, std::string>{"Match could not start", "Box text"}));
    EXPECT_STREQ(psx_start_refusal_kind(), "netplay_start");
    EXPECT_STREQ(psx_start_refusal_title(), "Match could not start");
    EXPECT_STREQ(psx_start_refusal_message(), "Record text x.cue");
    EXPECT_STREQ(psx_crash_trace_exit_origin(), "start_refused");

    SetUp();
    g_use_launcher = true;
    g_headless = true;
    testing::internal::CaptureStderr();
    refuse_start_reported("Box text", "Record");
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(g_refusal_boxes.empty());
}

TEST(StartNoticeTest, DiscChangeUpdatesChoicesAndSettings) {
    kxtest::TempDir dir;
    const fs::path settings = dir.write("settings.toml", "settings_format = 2\n[audio]\nvolume = 40\n");
    int selected = 1;
    std::string mounted;
    std::optional<std::string> choice;
    DiscChangeContext ctx{&selected, &mounted, &choice, settings};
    on_disc_tray_change(&ctx, 2, "/discs/disc2.cue");
    EXPECT_EQ(selected, 2);
    EXPECT_EQ(mounted, "/discs/disc2.cue");
    EXPECT_EQ(choice, std::optional<std::string>("/discs/disc2.cue"));
    const KestrixV4::UserSettings s = KestrixV4::load_user_settings(settings);
    EXPECT_TRUE(s.has_disc_selected);
    EXPECT_EQ(s.disc_selected, 2);
    EXPECT_EQ(s.disc_path, fs::path("/discs/disc2.cue"));
    EXPECT_EQ(s.volume, 40);

    // A file with a syntax error is left for the player to repair.
    const std::string broken = "[audio\nvolume = 40\n";
    dir.write("settings.toml", broken);
    on_disc_tray_change(&ctx, 3, "/discs/disc3.cue");
    EXPECT_EQ(selected, 3);
    std::ifstream in(settings);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, broken);
}

// The program's state before anything loads: checked in a fresh copy of the
// test program, since earlier tests in this one may have read an input.ini.
static void check_file_level_defaults() {
    EXPECT_EQ(g_default_bios_path, "bios/openbios.bin");
    // Before input.ini is read the button map holds no host sources.
    const ControllerMap& map = controller_default_map();
    uint16_t pad_bits = 0;
    for (const auto& b : map) {
        EXPECT_EQ(pad_bits & b.button_bit, 0) << b.name;  // each pad bit once
        pad_bits |= b.button_bit;
        EXPECT_TRUE(b.sources.empty());
    }
    EXPECT_EQ(pad_bits, 0xFFFF);
    EXPECT_EQ(std::string(map[4].name), "cross");
    EXPECT_EQ(map[4].button_bit, 0x4000);
    EXPECT_EQ(std::string(map[19].name), "ls_right");
    EXPECT_EQ(map[19].dpad_mirror_bit, 0x0020);
    EXPECT_EQ(std::string(map[23].name), "rs_right");
    EXPECT_EQ(map[23].dpad_mirror_bit, 0);
    EXPECT_EQ(controller_device_map_count(), 0u);
}

TEST(StartNoticeTest, FileLevelDefaults) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // re-executes the program
    EXPECT_EXIT(
        {
            check_file_level_defaults();
            std::exit(::testing::Test::HasFailure() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}
