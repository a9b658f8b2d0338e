// Keyboard bindings: the file, the editing rules and the held tests.
#include "host/keybinds.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/startup_services.h"
#include "base/file_util.h"
#include "host_input_fixtures.h"
#include "support/config_fixtures.h"

namespace {

using kxtest::FakeInput;
using kxtest::TempDir;

// Scancodes used below.
constexpr int kA = 4, kD = 7, kS = 22, kW = 26, kX = 27, kZ = 29, kQ = 20, kUp = 82, kDown = 81, kLeft = 80,
              kRight = 79, kReturn = 40, kRShift = 229, kEsc = 41;
constexpr int kMouse1 = 513, kMouse2 = 514, kMouse3 = 515, kMouse4 = 516, kMouse5 = 517;

class KeybindsTest : public ::testing::Test {
protected:
    void SetUp() override {
        psx_keybinds_reset_all();
        g_data_dir.clear();
    }
    void TearDown() override { psx_keybinds_reset_all(); }

    static std::string read(const std::filesystem::path& p) {
        std::string text;
        EXPECT_TRUE(base_read_file(p, text));
        return text;
    }
    // Loads `text` as the keybinds file of a fresh folder.
    std::string load(const std::string& text) {
        dir_.write("keybinds.ini", text);
        testing::internal::CaptureStdout();
        psx_keybinds_init((dir_.path().string() + "/").c_str());
        return testing::internal::GetCapturedStdout();
    }
    TempDir dir_;
};

std::string player_section(int n) {
    std::string s = "[player" + std::to_string(n) + "]\n";
    const char* lines[] = {
        "up        = Up",    "down      = Down",     "left      = Left",  "right     = Right",
        "cross     = X",     "circle    = S",        "square    = Z",     "triangle  = A",
        "l1        = Q",     "r1        = W",        "l2        = E",     "r2        = R",
        "l3        = T",     "r3        = Y",        "start     = Return", "select    = Right Shift",
        "ls_up     = Up",    "ls_down   = Down",     "ls_left   = Left",  "ls_right  = Right",
        "rs_up     = None",  "rs_down   = None",     "rs_left   = None",  "rs_right  = None",
    };
    for (const char* line : lines) s += std::string(line) + "\n";
    return s + "\n";
}

std::string default_file() {
    std::string s =
        "# Kestrix Keyboard Keybinds (keyboard -> DualShock).\n"
        "# Edit values and restart, or rebind live in the launcher's Controls page.\n"
        "# Use SDL key names. Common: A B C ... Z, 0-9, F1-F12, Up Down Left Right,\n"
        "# Return, Tab, Space, Left Shift, Right Shift, Left Ctrl, Right Ctrl,\n"
        "# Backspace, Escape, Backslash. Use \"None\" to leave an input unbound.\n"
        "# Mouse buttons also bind: Mouse1 (left), Mouse2 (middle), Mouse3 (right),\n"
        "# Mouse4/Mouse5 (side); aliases LMB, MMB, RMB.\n"
        "# Each input accepts an optional SECOND binding after a comma - both\n"
        "# assert the input:  cross = X, Mouse1\n"
        "#\n"
        "# Buttons: up/down/left/right, cross/circle/square/triangle, l1/r1/l2/r2,\n"
        "# l3/r3 (stick clicks), start/select. ls_* / rs_* are the left/right\n"
        "# analog-stick DIRECTIONS driven from the keyboard (analog pad modes).\n"
        "#\n"
        "# Every player slot defaults to the same keyboard map. Rebind per slot\n"
        "# for simultaneous multi-keyboard play (route a port to \"Keyboard\").\n"
        "\n";
    for (int p = 1; p <= 5; ++p) s += player_section(p);
    s +=
        "[guncon]\n"
        "# GunCon light gun (a player whose device is \"guncon\"). The pointer\n"
        "# aims. a / b are the gun's side buttons (A left side, B right side).\n"
        "# no_light: held, the gun sees no light (aim off-screen, e.g. reload).\n"
        "# offscreen_shot: held, no light AND trigger (RE Survivor walks).\n"
        "trigger        = Mouse1\n"
        "a              = Mouse3, A\n"
        "b              = Mouse2, D\n"
        "no_light       = Mouse4\n"
        "offscreen_shot = W\n"
        "\n";
    return s;
}

TEST_F(KeybindsTest, MissingFileIsWrittenWithTheDefaultText) {
    const std::string anchor = dir_.path().string() + "/";
    testing::internal::CaptureStdout();
    psx_keybinds_init(anchor.c_str());
    const std::string out = testing::internal::GetCapturedStdout();
    const auto path = dir_.path() / "keybinds.ini";
    EXPECT_EQ(out, "[Keybinds] Wrote " + path.string() + "\n");
    EXPECT_EQ(read(path), default_file());
    EXPECT_EQ(std::string(psx_keybinds_path()), path.string());
}

TEST_F(KeybindsTest, FilePathFollowsTheAnchor) {
    dir_.mkdir("data");
    dir_.mkdir("bin");
    const std::string root = dir_.path().string();
    kxtest::ScopedCwd cwd(dir_.path());
    struct Case {
        std::string anchor;
        std::string path;
    } cases[] = {
        {"", "keybinds.ini"},
        {root + "/data/", root + "/data/keybinds.ini"},
        {root + "/data", root + "/data/keybinds.ini"},          // a folder gets "/"
        {root + "/bin/kestrix", root + "/bin/keybinds.ini"},    // the program's folder
        {"kestrix", "keybinds.ini"},                             // no folder part: current folder
        {"bin\\kestrix.exe", "bin\\keybinds.ini"},
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStdout();
        psx_keybinds_init(c.anchor.c_str());
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(std::string(psx_keybinds_path()), c.path) << c.anchor;
    }
    psx_keybinds_init(nullptr);
    EXPECT_EQ(std::string(psx_keybinds_path()), "keybinds.ini");
}

TEST_F(KeybindsTest, AnchorIsTheDataFolderWhenOneIsSet) {
    EXPECT_EQ(keybinds_anchor("/opt/game/kestrix"), "/opt/game/kestrix");
    EXPECT_EQ(keybinds_anchor(nullptr), "");
    g_data_dir = "/home/u/.kestrix";
    EXPECT_EQ(keybinds_anchor("/opt/game/kestrix"), "/home/u/.kestrix/");
    g_data_dir.clear();
}

TEST_F(KeybindsTest, LoadingParsesLinesAndIgnoresWhatItDoesNotKnow) {
    const std::string long_comment = "# " + std::string(253, 'x') + "cross = Z";  // cut at 255 characters
    const std::string text =
        "cross = Q\n"                          // before any section: ignored
        "[player1]\n"
        "  Cross = X, Mouse1  \r\n"            // key case and white space do not matter
        "circle=lmb\n"
        "square = mouse right, Esc\n"
        "triangle = Mouse5,\n"                 // comma with nothing after: no alternate
        "l1 = NoSuchKey\n"                     // unknown names bind nothing
        "l2 = rshift\n"
        "r1 = W, Q\n"
        "r1 = E\n"                             // last line wins, no comma clears the alternate
        "bogus = A\n"
        "no equals sign here\n"
        "; up = Z\n"
        "# down = Z\n" +
        long_comment + "\n"
        "[Player2]\n"                          // capital P: not a player section
        "cross = Z\n"
        "[player6]\n"
        "cross = Z\n"
        "[player 3]\n"                         // read as by atoi: player 3
        "cross = D\n"
        "[player4]\n"
        "up = None\ndown = None\nleft = None\nright = None\ncross = None\ncircle = None\n"
        "square = None\ntriangle = None\nl1 = None\nr1 = None\nl2 = None\nr2 = None\n"
        "l3 = None\nr3 = None\nstart = None\nselect = None\nls_up = None\nls_down = None\n"
        "ls_left = None\nls_right = None\nrs_up = None\nrs_down = None\nrs_left = None\nrs_right = None\n"
        "[guncon]\n"
        "trigger = Mouse2\n"
        "A = Space, mouse x2\n"
        "unknown = Z\n";
    const std::string out = load(text);
    EXPECT_EQ(out, "[Keybinds] Loaded " + (dir_.path() / "keybinds.ini").string() + "\n");

    struct Expect {
        int player, row;
        int32_t primary, alternate;
    } cases[] = {
        {1, 4, kX, kMouse1},  {1, 5, kMouse1, 0},   {1, 6, kMouse3, kEsc}, {1, 7, kMouse5, 0},
        {1, 8, 0, 0},         {1, 10, kRShift, 0},  {1, 9, 8, 0},          {1, 0, kUp, 0},
        {1, 1, kDown, 0},     {2, 4, kX, 0},        {3, 4, kD, 0},         {4, 4, kX, 0},  // all "None": defaults
        {4, 14, kReturn, 0},  {5, 4, kX, 0},
    };
    for (const Expect& e : cases) {
        EXPECT_EQ(psx_keybinds_get_button(e.player, e.row), e.primary) << e.player << "/" << e.row;
        EXPECT_EQ(psx_keybinds_get_button_alt(e.player, e.row), e.alternate) << e.player << "/" << e.row;
    }
    EXPECT_EQ(psx_keybinds_guncon_get(0, 0), kMouse2);
    EXPECT_EQ(psx_keybinds_guncon_get(0, 1), 0);
    EXPECT_EQ(psx_keybinds_guncon_get(1, 0), 44);
    EXPECT_EQ(psx_keybinds_guncon_get(1, 1), kMouse5);
    EXPECT_EQ(psx_keybinds_guncon_get(2, 1), kD);  // defaults for keys the file does not name
    EXPECT_EQ(psx_keybinds_guncon_get(4, 0), kW);
    EXPECT_EQ(psx_keybinds_guncon_get(5, 0), 0);
    EXPECT_STREQ(psx_keybinds_guncon_name(3), "no_light");
    EXPECT_STREQ(psx_keybinds_guncon_name(5), "?");
}

TEST_F(KeybindsTest, LoadingMergesIntoTheCurrentTables) {
    psx_keybinds_set_button(2, 4, kQ);
    load("[player1]\ncross = Z\n");
    EXPECT_EQ(psx_keybinds_get_button(1, 4), kZ);
    EXPECT_EQ(psx_keybinds_get_button(2, 4), kQ);  // not named by the file: kept
}

TEST_F(KeybindsTest, NameAliases) {
    struct Case {
        const char* name;
        uint32_t code;
    } cases[] = {
        {nullptr, 0},        {"", 0},           {"X", 27},          {"x", 27},          {"Right Shift", 229},
        {"enter", 40},       {"ENTER", 40},     {"tab", 43},        {"space", 44},      {"lshift", 225},
        {"lctrl", 224},      {"rctrl", 228},    {"lalt", 226},      {"ralt", 230},      {"backslash", 49},
        {"esc", 41},         {"backspace", 42}, {"none", 0},        {"Mouse1", 513},    {"mouse5", 517},
        {"mouse6", 0},       {"mouse0", 0},     {"mouse12", 0},     {"LMB", 513},       {"mmb", 514},
        {"rmb", 515},        {"Mouse Left", 513}, {"mouse middle", 514}, {"mouse right", 515}, {"mouse x1", 516},
        {"mouse x2", 517},   {"nonsense", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(name_to_scancode(c.name), c.code) << (c.name ? c.name : "(null)");
}

TEST_F(KeybindsTest, SavedFileRoundTrips) {
    const std::string anchor = dir_.path().string() + "/";
    testing::internal::CaptureStdout();
    psx_keybinds_init(anchor.c_str());
    psx_keybinds_set_button_alt(1, 4, kMouse1);
    psx_keybinds_set_button(2, 20, kW);
    psx_keybinds_set_button_alt(3, 23, kMouse4);
    psx_keybinds_save();
    testing::internal::GetCapturedStdout();

    const std::string text = read(dir_.path() / "keybinds.ini");
    EXPECT_NE(text.find("[player1]\nup        = Up\ndown      = Down\nleft      = Left\nright     = Right\n"
                        "cross     = X, Mouse1\n"),
              std::string::npos);
    EXPECT_NE(text.find("rs_up     = W\n"), std::string::npos);
    EXPECT_NE(text.find("rs_right  = None, Mouse4\n"), std::string::npos);

    std::vector<int32_t> before(psx_keybinds_get(), psx_keybinds_get() + 5 * 24);
    std::vector<int32_t> alt_before;
    for (int p = 1; p <= 5; ++p)
        for (int r = 0; r < 24; ++r) alt_before.push_back(psx_keybinds_get_button_alt(p, r));
    psx_keybinds_reset_all();
    testing::internal::CaptureStdout();
    psx_keybinds_init(anchor.c_str());
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(std::vector<int32_t>(psx_keybinds_get(), psx_keybinds_get() + 5 * 24), before);
    std::vector<int32_t> alt_after;
    for (int p = 1; p <= 5; ++p)
        for (int r = 0; r < 24; ++r) alt_after.push_back(psx_keybinds_get_button_alt(p, r));
    EXPECT_EQ(alt_after, alt_before);
    // Written again, the text is the same.
    testing::internal::CaptureStdout();
    psx_keybinds_save();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(read(dir_.path() / "keybinds.ini"), text);
}

TEST_F(KeybindsTest, FailedWriteIsReportedAndNotAnnounced) {
    const std::string anchor = (dir_.path() / "missing" / "folder").string() + "/";
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    psx_keybinds_init(anchor.c_str());
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "");
    EXPECT_EQ(err.rfind("[Keybinds] Could not write " + anchor + "keybinds.ini", 0), 0u) << err;
}

TEST_F(KeybindsTest, AFileThatCannotBeReadIsNeverReplaced) {
    dir_.mkdir("keybinds.ini");  // exists, but cannot be read as a file
    psx_keybinds_set_button(1, 4, kQ);
    testing::internal::CaptureStdout();
    psx_keybinds_init((dir_.path().string() + "/").c_str());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(std::filesystem::is_directory(dir_.path() / "keybinds.ini"));
    EXPECT_EQ(psx_keybinds_get_button(1, 4), kQ);
}

TEST_F(KeybindsTest, EditingRemovesTheCodeFromOtherSlotsOfThePlayer) {
    // Cross takes Z from square (its default) and from an alternate.
    psx_keybinds_set_button_alt(1, 7, kZ);
    psx_keybinds_set_button_alt(2, 7, kZ);
    psx_keybinds_set_button(1, 4, kZ);
    EXPECT_EQ(psx_keybinds_get_button(1, 4), kZ);
    EXPECT_EQ(psx_keybinds_get_button(1, 6), 0);
    EXPECT_EQ(psx_keybinds_get_button_alt(1, 7), 0);
    EXPECT_EQ(psx_keybinds_get_button_alt(2, 7), kZ);  // other players keep theirs
    EXPECT_EQ(psx_keybinds_get_button(3, 6), kZ);

    // Up and ls_up share Up by default; binding Up again to up clears ls_up only.
    psx_keybinds_set_button(1, 0, kUp);
    EXPECT_EQ(psx_keybinds_get_button(1, 0), kUp);
    EXPECT_EQ(psx_keybinds_get_button(1, 16), 0);

    // An alternate takes the code from every primary, its own row included.
    psx_keybinds_set_button_alt(1, 5, kS);
    EXPECT_EQ(psx_keybinds_get_button(1, 5), 0);
    EXPECT_EQ(psx_keybinds_get_button_alt(1, 5), kS);
    psx_keybinds_set_button_alt(1, 8, kS);
    EXPECT_EQ(psx_keybinds_get_button_alt(1, 5), 0);

    // Unbinding removes nothing elsewhere.
    psx_keybinds_set_button(1, 1, 0);
    EXPECT_EQ(psx_keybinds_get_button(1, 17), kDown);

    psx_keybinds_reset_player(1);
    EXPECT_EQ(psx_keybinds_get_button(1, 6), kZ);
    EXPECT_EQ(psx_keybinds_get_button(1, 16), kUp);
    EXPECT_EQ(psx_keybinds_get_button_alt(1, 8), 0);
}

TEST_F(KeybindsTest, OutOfRangeArgumentsAreRefused) {
    psx_keybinds_set_button_alt(1, 4, kMouse1);
    EXPECT_EQ(psx_keybinds_get_button(0, 4), 0);
    EXPECT_EQ(psx_keybinds_get_button(6, 4), 0);
    EXPECT_EQ(psx_keybinds_get_button(1, 24), 0);
    EXPECT_EQ(psx_keybinds_get_button(1, -1), 0);
    EXPECT_EQ(psx_keybinds_get_button_alt(0, 4), 0);  // never player 1's
    EXPECT_EQ(psx_keybinds_get_button_alt(1, 24), 0);
    psx_keybinds_set_button_alt(0, 4, kZ);
    psx_keybinds_set_button_alt(9, 4, kZ);
    EXPECT_EQ(psx_keybinds_get_button_alt(1, 4), kMouse1);
    EXPECT_EQ(psx_keybinds_get_button(1, 6), kZ);
    psx_keybinds_set_button(1, 4, 518);
    psx_keybinds_set_button(1, 4, -1);
    psx_keybinds_set_button_alt(1, 4, 100000);
    EXPECT_EQ(psx_keybinds_get_button(1, 4), kX);
    EXPECT_EQ(psx_keybinds_get_button_alt(1, 4), kMouse1);
    psx_keybinds_reset_player(0);

    EXPECT_EQ(psx_keybinds_button_count(), 24);
    EXPECT_STREQ(psx_keybinds_button_name(4), "cross");
    EXPECT_STREQ(psx_keybinds_button_label(4), "Cross (X)");
    EXPECT_STREQ(psx_keybinds_button_label(23), "R-Stick Right");
    EXPECT_STREQ(psx_keybinds_button_name(24), "?");
    EXPECT_STREQ(psx_keybinds_button_label(-1), "?");
}

TEST_F(KeybindsTest, PadWordClearsTheBitsOfHeldRows) {
    FakeInput in;
    psx_keybinds_set_button_alt(1, 4, kMouse1);
    struct Case {
        std::vector<int> held;
        int player;
        uint16_t word;
    } cases[] = {
        {{}, 1, 0xFFFF},
        {{kX}, 1, 0xBFFF},
        {{kMouse1}, 1, 0xBFFF},                 // cross's alternate
        {{kMouse1}, 2, 0xFFFF},                 // player 2 has no alternate
        {{kUp, kReturn, kRShift}, 1, 0xFFE6},
        {{kZ, kA, kQ, kW}, 3, 0x63FF},
        {{kX}, 0, 0xFFFF},
        {{kX}, 6, 0xFFFF},
    };
    for (const Case& c : cases) {
        in.clear();
        for (int k : c.held) in.press(k);
        EXPECT_EQ(psx_keybinds_pad_word(in.keys, c.player), c.word);
    }
    EXPECT_EQ(psx_keybinds_pad_word(nullptr, 1), 0xFFFF);
}

TEST_F(KeybindsTest, StickRowsSetFullDeflectionsInOrder) {
    FakeInput in;
    psx_keybinds_set_button(1, 20, kW);    // rs_up
    psx_keybinds_set_button(1, 21, kS);    // rs_down
    psx_keybinds_set_button(1, 22, kA);    // rs_left
    psx_keybinds_set_button(1, 23, kD);    // rs_right
    struct Case {
        std::vector<int> held;
        uint8_t out[4];
    } cases[] = {
        {{}, {0x80, 0x80, 0x80, 0x80}},
        {{kLeft}, {0, 0x80, 0x80, 0x80}},
        {{kLeft, kRight}, {255, 0x80, 0x80, 0x80}},  // right wins over left
        {{kUp, kDown}, {0x80, 255, 0x80, 0x80}},     // down wins over up
        {{kW, kA}, {0x80, 0x80, 0, 0}},
        {{kS, kD, kUp}, {0x80, 0, 255, 255}},
    };
    for (const Case& c : cases) {
        in.clear();
        for (int k : c.held) in.press(k);
        uint8_t sticks[4] = {0x80, 0x80, 0x80, 0x80};
        psx_keybinds_sticks(in.keys, 1, sticks);
        EXPECT_EQ(std::vector<uint8_t>(sticks, sticks + 4), std::vector<uint8_t>(c.out, c.out + 4));
    }
    in.clear();
    in.press(kRight);
    EXPECT_TRUE(psx_keybinds_dpad_active(in.keys, 1));
    in.clear();
    in.press(kX);
    EXPECT_FALSE(psx_keybinds_dpad_active(in.keys, 1));
    EXPECT_FALSE(psx_keybinds_dpad_active(nullptr, 1));
}

TEST_F(KeybindsTest, SessionRecordReplacesThePrimaryRowAndSilencesAlternates) {
    FakeInput in;
    psx_keybinds_set_button_alt(2, 4, kMouse1);
    int32_t session[24] = {};
    session[4] = kQ;  // cross on Q
    ASSERT_TRUE(psx_keybinds_set_session_player(2, session));
    in.press(kX);
    in.press(kMouse1);
    EXPECT_EQ(psx_keybinds_pad_word(in.keys, 2), 0xFFFF);
    in.press(kQ);
    EXPECT_EQ(psx_keybinds_pad_word(in.keys, 2), 0xBFFF);
    psx_keybinds_clear_session_players();
    in.release(kQ);
    EXPECT_EQ(psx_keybinds_pad_word(in.keys, 2), 0xBFFF);  // back on X and Mouse1

    EXPECT_FALSE(psx_keybinds_set_session_player(0, session));
    EXPECT_FALSE(psx_keybinds_set_session_player(6, session));
    EXPECT_FALSE(psx_keybinds_set_session_player(1, nullptr));
    session[3] = 518;
    EXPECT_FALSE(psx_keybinds_set_session_player(1, session));
    session[3] = -5;
    EXPECT_FALSE(psx_keybinds_set_session_player(1, session));
    in.clear();
    in.press(kX);
    EXPECT_EQ(psx_keybinds_pad_word(in.keys, 1), 0xBFFF);  // nothing installed for player 1
}

TEST_F(KeybindsTest, SuppressedControlPressesNothingUntilReleasedOnce) {
    FakeInput in;
    psx_keybinds_set_button_alt(1, 4, kMouse1);
    in.press(kMouse1);
    psx_keybinds_suppress_control(1, kMouse1);
    EXPECT_TRUE(psx_keybinds_control_suppressed(1, kMouse1));
    EXPECT_EQ(psx_keybinds_pad_word(in.keys, 1), 0xFFFF);
    EXPECT_EQ(psx_keybinds_pad_word(in.keys, 1), 0xFFFF);  // still held: still suppressed
    EXPECT_FALSE(psx_keybinds_guncon_held(in.keys, 0));    // GunCon uses player 1's flags
    in.release(kMouse1);
    EXPECT_EQ(psx_keybinds_pad_word(in.keys, 1), 0xFFFF);
    EXPECT_FALSE(psx_keybinds_control_suppressed(1, kMouse1));  // seen released
    in.press(kMouse1);
    EXPECT_EQ(psx_keybinds_pad_word(in.keys, 1), 0xBFFF);
    EXPECT_TRUE(psx_keybinds_guncon_held(in.keys, 0));

    psx_keybinds_suppress_control(1, kEsc);
    psx_keybinds_suppress_control(2, kX);
    in.press(kEsc);
    in.press(kX);
    bool keys[512];
    psx_keybinds_host_keys(in.keys, keys);
    EXPECT_FALSE(keys[kEsc]);  // suppressed for player 1
    EXPECT_TRUE(keys[kX]);     // only player 2's
    EXPECT_TRUE(in.keys[kEsc]);
    psx_keybinds_release_control(1, kEsc);
    psx_keybinds_host_keys(in.keys, keys);
    EXPECT_TRUE(keys[kEsc]);
    psx_keybinds_host_keys(nullptr, keys);
    EXPECT_FALSE(keys[kX]);

    // Out of range: ignored and never suppressed.
    psx_keybinds_suppress_control(0, kX);
    psx_keybinds_suppress_control(1, 518);
    psx_keybinds_suppress_control(1, 0);
    EXPECT_FALSE(psx_keybinds_control_suppressed(0, kX));
    EXPECT_FALSE(psx_keybinds_control_suppressed(1, 518));
    EXPECT_FALSE(psx_keybinds_control_suppressed(1, 0));
}

TEST_F(KeybindsTest, GunconHeldUsesBothBindings) {
    FakeInput in;
    struct Case {
        int index;
        int held;
        bool expect;
    } cases[] = {
        {0, kMouse1, true}, {0, kMouse3, false}, {1, kMouse3, true}, {1, kA, true},
        {2, kMouse2, true}, {2, kD, true},       {3, kMouse4, true}, {4, kW, true},
        {4, kMouse5, false}, {5, kW, false},     {-1, kW, false},
    };
    for (const Case& c : cases) {
        in.clear();
        in.press(c.held);
        EXPECT_EQ(psx_keybinds_guncon_held(in.keys, c.index), c.expect) << c.index << " " << c.held;
    }
}

TEST(KeybindsTrim, TrimsInPlace) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {{"  a b \t\r\n", "a b"}, {"", ""}, {" \t ", ""}, {"x", "x"}};
    for (const Case& c : cases) {
        std::string buf = c.in;
        EXPECT_STREQ(trim(buf.data()), c.out);
    }
    EXPECT_EQ(trim(nullptr), nullptr);
}

}  // namespace
