// The other consoles' binding stores: the N64 input.cfg, the SNES and N64
// gamepad specs over the generic pad store, the generic keyboard store, the
// NES, Genesis and Game Boy stores. Each store's state is process-wide, so
// every test loads its own file first.
#include "launcher/console_binds_stores.h"

#include <SDL3/SDL.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/config_fixtures.h"

namespace {

namespace fs = std::filesystem;
using kxtest::TempDir;

size_t count_of(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// ---- N64 input.cfg ----

struct N64Slot {
    uint32_t kind;
    int32_t code;
};

N64Slot n64_get(const std::string& path, int device, int input, int slot) {
    N64Slot s{99, 99};
    rui_n64_binds_get(path.c_str(), device, input, slot, &s.kind, &s.code);
    return s;
}

enum { kA = 0, kB = 1, kZ = 2, kStart = 3, kL = 8, kR = 9, kCUp = 10 };

TEST(N64Binds, MissingFileKeepsDefaultsUntilTheFirstChange) {
    TempDir dir;
    const fs::path cfg = dir.path() / "input.cfg";
    rui_n64_binds_init(cfg.c_str());
    EXPECT_FALSE(fs::exists(cfg));
    EXPECT_EQ(n64_get(cfg, 0, kZ, 1).code, SDL_SCANCODE_SPACE);

    rui_n64_binds_set(cfg.c_str(), 0, kA, 0, 1, SDL_SCANCODE_TAB);
    const std::string text = kxtest::read_text(cfg);
    EXPECT_EQ(text.rfind(
                  "# Kestrix N64 input bindings - managed by the launcher's\n"
                  "# per-controller rebinding menu. Format: <dev>.<input>.<idx>=<field>\n"
                  "#   dev:   kb (keyboard) | pad (controller, shared by all gamepads)\n"
                  "#   field: key:<scancode> | button:<n> | axis+:<n> | axis-:<n> | none\n"
                  "kb.A.0=key:43\n"
                  "kb.B.0=key:29\n"
                  "kb.Z.0=key:225\n"
                  "kb.Z.1=key:44\n",
                  0),
              0u)
        << text;
    EXPECT_NE(text.find("\npad.Z.0=axis+:4\npad.Z.1=axis+:5\npad.START.0=button:6\n"), std::string::npos);
    EXPECT_NE(text.find("\npad.STICK_RIGHT.0=axis+:0\n"), std::string::npos);
    EXPECT_EQ(count_of(text, "=none"), 0u);  // unbound slots are not written
}

TEST(N64Binds, LoadingReadsOnlyWellFormedLines) {
    TempDir dir;
    const fs::path cfg = dir.write("input.cfg",
                                   "# comment\n"
                                   "kb.Z.0=key:43\n"
                                   "kb.B.0 = key:44\n"
                                   "kb.A.2=key:5\n"
                                   "KB.L.0=key:6\n"
                                   "kb.r.0=key:7\n"
                                   "pad.C_UP.0=joyaxis-:2\r\n"
                                   "pad.C_UP.1=joybtn:9\n"
                                   "kb.START.1=bogus:3\n"
                                   "kb.R.0=key:\n");
    rui_n64_binds_init(cfg.c_str());
    const struct {
        int device, input, slot;
        uint32_t kind;
        int32_t code;
    } cases[] = {
        {0, kZ, 0, 1, SDL_SCANCODE_TAB},      {0, kZ, 1, 0, -1},  // a primary line drops the default secondary
        {0, kB, 0, 1, SDL_SCANCODE_Z},        {0, kA, 0, 1, SDL_SCANCODE_X},
        {0, kL, 0, 1, SDL_SCANCODE_Q},        {0, kR, 0, 1, SDL_SCANCODE_E},
        {1, kCUp, 0, 7, 2},                   {1, kCUp, 1, 5, 9},
        {0, kStart, 1, 1, SDL_SCANCODE_KP_ENTER},
    };
    for (const auto& c : cases) {
        const N64Slot s = n64_get(cfg, c.device, c.input, c.slot);
        EXPECT_EQ(s.kind, c.kind) << c.device << "." << c.input << "." << c.slot;
        EXPECT_EQ(s.code, c.code) << c.device << "." << c.input << "." << c.slot;
    }
    // Out of range: kind 0, code -1.
    EXPECT_EQ(n64_get(cfg, 2, 0, 0).kind, 0u);
    EXPECT_EQ(n64_get(cfg, 0, 18, 0).code, -1);
}

TEST(N64Binds, EveryKindRoundTripsAndUnbindingRemovesTheLine) {
    TempDir dir;
    const fs::path cfg = dir.path() / "input.cfg";
    rui_n64_binds_init(cfg.c_str());
    for (uint32_t kind = 1; kind <= 7; ++kind) rui_n64_binds_set(cfg.c_str(), 1, int(kind), 1, kind, int32_t(kind) + 20);
    rui_n64_binds_set(cfg.c_str(), 0, kStart, 0, 0, -1);
    rui_n64_binds_set(cfg.c_str(), 0, kStart, 1, 0, -1);
    EXPECT_EQ(kxtest::read_text(cfg).find("kb.START."), std::string::npos);

    rui_n64_binds_init(cfg.c_str());
    for (uint32_t kind = 1; kind <= 7; ++kind) {
        const N64Slot s = n64_get(cfg, 1, int(kind), 1);
        EXPECT_EQ(s.kind, kind);
        EXPECT_EQ(s.code, int32_t(kind) + 20);
    }
    // With no line left, both slots take their defaults again.
    EXPECT_EQ(n64_get(cfg, 0, kStart, 0).code, SDL_SCANCODE_RETURN);
    EXPECT_EQ(n64_get(cfg, 0, kStart, 1).code, SDL_SCANCODE_KP_ENTER);

    rui_n64_binds_reset_device(cfg.c_str(), 1);
    EXPECT_EQ(n64_get(cfg, 1, 1, 1).kind, 0u);
    EXPECT_EQ(n64_get(cfg, 1, kA, 0).code, 0);
}

TEST(N64Binds, Labels) {
    const struct {
        uint32_t kind;
        int32_t code;
        const char* want;
    } cases[] = {
        {2, 15, "Button"}, {2, 13, "D-Pad Left"}, {3, 4, "LT"},     {3, 6, "Axis+"},  {4, 1, "L-Stick Up"},
        {0, 3, "\u2014"},  {9, 3, "\u2014"},       {5, 3, "Btn 3"},  {6, 2, "Axis 2+"}, {7, 1, "Axis 1-"},
        {1, SDL_SCANCODE_TAB, "Tab"}, {1, 0, "Key 0"},
    };
    for (const auto& c : cases) {
        char out[32];
        rui_n64_binds_label(c.kind, c.code, out, sizeof out);
        EXPECT_STREQ(out, c.want) << c.kind << ":" << c.code;
    }
    EXPECT_EQ(rui_n64_binds_label(4, 0, nullptr, 0), 4);
}

// ---- SNES and N64 gamepad specs ----

TEST(ConsolePadSpecs, NewFilesAreSeededAndBindingsRoundTrip) {
    TempDir dir;
    const fs::path snes = dir.path() / "snes" / "input.ini";
    fs::create_directories(snes.parent_path());
    rui_snes_pad_binds_init(snes.c_str());
    const std::string text = kxtest::read_text(snes);
    EXPECT_EQ(text.rfind("; Kestrix SNES input mapping. A SNES button is active when any listed\n"
                         "; source is pressed. Per-device overrides live in [mapping.<guid>],\n"
                         "; keyed by SDL joystick GUID so each controller keeps its own layout.\n"
                         "; [gamepads] lists previously used pads (guid = display name).\n\n",
                         0),
              0u)
        << text;
    EXPECT_NE(text.find("\nselect      = back\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nr           = rightshoulder\n"), std::string::npos) << text;

    const char* guid = "0300aa";
    rui_snes_pad_binds_set(snes.c_str(), guid, 6, 1, SDL_GAMEPAD_BUTTON_NORTH, 0);
    rui_snes_pad_binds_init(snes.c_str());
    char label[32];
    rui_snes_pad_binds_label(snes.c_str(), guid, 6, label, sizeof label);
    EXPECT_STREQ(label, "y");
    EXPECT_EQ(rui_snes_pad_binds_deadzone(snes.c_str(), "unknown"), 10);

    char n64[256];
    rui_n64_pad_binds_path((dir.path() / "input.cfg").c_str(), n64, sizeof n64);
    EXPECT_EQ(fs::path(n64), dir.path() / "input.ini");
    rui_n64_pad_binds_init(n64);
    EXPECT_NE(kxtest::read_text(n64).find("; Keyboard binds are NOT here \u2014 they stay in the runners' own input.cfg.\n"),
              std::string::npos);
    rui_n64_pad_binds_set(n64, guid, 11, 2, SDL_GAMEPAD_AXIS_RIGHTY, -1);
    rui_n64_pad_binds_init(n64);
    rui_n64_pad_binds_source(n64, guid, 11, label, sizeof label);
    EXPECT_STREQ(label, "righty-");
    rui_n64_pad_binds_source(n64, guid, 2, label, sizeof label);
    EXPECT_STREQ(label, "lefttrigger+");
    EXPECT_EQ(rui_n64_pad_binds_deadzone(n64, "unknown"), 15);
}

TEST(ConsolePadSpecs, LegacyTokensAndScreenRows) {
    const struct {
        const char* name;
        const char* want;
    } tokens[] = {{"LB", "leftshoulder"}, {"DpadUp", "dpup"}, {"r3", "rightstick"}, {"leftshoulder", nullptr},
                  {"", nullptr},           {nullptr, nullptr}, {"dpadupdpadupdpadupdpadup", nullptr}};
    for (const auto& t : tokens) {
        const char* got = rui_snes_pad_binds_legacy_token(t.name);
        if (t.want) EXPECT_STREQ(got, t.want) << t.name;
        else EXPECT_EQ(got, nullptr) << (t.name ? t.name : "(null)");
    }
    const int rows[][2] = {{0, 0}, {4, 6}, {10, 5}, {11, 4}, {12, -1}, {-1, -1}};
    for (const auto& r : rows) EXPECT_EQ(rui_snes_pad_binds_index_from_ui(r[0]), r[1]) << r[0];
}

// ---- Generic keyboard store ----

class GenericKeybinds : public testing::Test {
protected:
    void SetUp() override {
        for (int p = 1; p <= 8; ++p) didezoui_keybinds_reset_player(p);
    }
    std::string init(const std::string& file_text) {
        if (!file_text.empty()) dir.write("keybinds.ini", file_text);
        testing::internal::CaptureStdout();
        didezoui_keybinds_init((dir.path() / "any.cfg").c_str());
        return testing::internal::GetCapturedStdout();
    }
    fs::path file() const { return dir.path() / "keybinds.ini"; }
    TempDir dir;
};

std::string player_section(int n, const char* a = "X") {
    return "[player" + std::to_string(n) + "]\n" + "a       = " + a +
           "\n"
           "b       = Z\nx       = S\ny       = A\nl       = C\nr       = V\nstart   = Return\n"
           "select  = Right Shift\nup      = Up\ndown    = Down\nleft    = Left\nright   = Right\n"
           "l2      = Q\nr2      = E\nl3      = None\nr3      = None\n\n";
}

TEST_F(GenericKeybinds, NoFileWritesTheHeaderAndTwoPlayers) {
    const std::string out = init("");
    EXPECT_EQ(out, "[Keybinds] Wrote " + file().string() + "\n");
    const std::string text = kxtest::read_text(file());
    ASSERT_GT(text.size(), 638u);
    EXPECT_EQ(text.substr(0, 20), "# Controller Keybind");
    EXPECT_EQ(text.substr(638), player_section(1) + player_section(2));
}

TEST_F(GenericKeybinds, LoadingChangesOnlyWhatTheFileNames) {
    const struct {
        const char* text;
        int player, button, want;
    } cases[] = {
        {"[player1]\nstart = Tab\n", 1, 6, SDL_SCANCODE_TAB},
        {"[player1]\nstart = Tab\n", 1, 0, SDL_SCANCODE_X},
        {"[Player3]\na = Q\n[player9]\na = W\n[player10]\na = E\n", 3, 0, 0},
        {"[Player3]\na = Q\n[player9]\na = W\n[player10]\na = E\n", 1, 0, SDL_SCANCODE_X},
        {"[player2]\nSTART = rshift\n", 2, 6, SDL_SCANCODE_RSHIFT},
        {"[player2]\na = None\n", 2, 0, 0},
        {"[player2]\nb =\n", 2, 1, 0},
        {"; c\n[player4]\n  y = Escape  \n", 4, 3, SDL_SCANCODE_ESCAPE},
    };
    for (const auto& c : cases) {
        SetUp();
        const std::string out = init(c.text);
        EXPECT_EQ(out, "[Keybinds] Loaded " + file().string() + "\n");
        EXPECT_EQ(didezoui_keybinds_get_button(c.player, c.button), c.want) << c.text;
    }
}

TEST_F(GenericKeybinds, SavedSectionsAndPlayerNumbers) {
    init("[player1]\n[player4]\na = None\n");
    didezoui_keybinds_set_button(9, 0, SDL_SCANCODE_W);  // player 9 is player 1
    EXPECT_EQ(didezoui_keybinds_get_button(1, 0), SDL_SCANCODE_W);
    testing::internal::CaptureStdout();
    didezoui_keybinds_save();
    testing::internal::GetCapturedStdout();
    const std::string text = kxtest::read_text(file());
    EXPECT_NE(text.find(player_section(1, "W")), std::string::npos);
    EXPECT_NE(text.find("[player4]\na       = None\n"), std::string::npos);  // its section was found
    EXPECT_EQ(text.find("[player5]"), std::string::npos);
    didezoui_keybinds_reset_player(1);
    init("");
    EXPECT_EQ(didezoui_keybinds_get_button(1, 0), SDL_SCANCODE_W);  // read back from the saved file

    uint8_t keys[SDL_SCANCODE_COUNT] = {};
    keys[SDL_SCANCODE_W] = keys[SDL_SCANCODE_RETURN] = 1;
    EXPECT_EQ(didezoui_keybinds_read_player(keys, 1), 0x108u);
    EXPECT_EQ(didezoui_keybinds_read_player(nullptr, 1), 0u);
    EXPECT_STREQ(didezoui_keybinds_button_name(16), "?");
}

// ---- NES ----

const char* const kNesTemplate =
    "# NES Controller Keybinds\n"
    "# Edit key names to customize. Use SDL key names.\n"
    "# Common keys: Z, X, Tab, Return, Up, Down, Left, Right\n"
    "# A, B, C, ..., W, S, D, K, L, Space, Left Shift, Right Shift\n\n"
    "[player1]\na = Z\nb = X\nselect = \\\nstart = Return\nup = Up\ndown = Down\nleft = Left\nright = Right\n\n"
    "[player2]\na = K\nb = L\nselect = Right Shift\nstart = \\\nup = W\ndown = S\nleft = A\nright = D\n\n"
    "[zapper]\n"
    "# Mouse as the Zapper light gun (default on for Zapper games):\n"
    "# left click = trigger, mouse position = aim.  Set false to disable.\n"
    "mouse = true\n"
    "# Show a crosshair at the aim point (and hide the OS cursor).\n"
    "crosshair = true\n\n"
    "[camera]\n"
    "# Optional Voxel/3D camera keys. Gamepad look defaults to the right stick.\n"
    "look_up = Keypad 8\nlook_down = Keypad 2\nlook_left = Keypad 4\nlook_right = Keypad 6\n"
    "roll_left = Keypad 7\nroll_right = Keypad 9\nzoom_in = Keypad +\nzoom_out = Keypad -\n"
    "sprite_smaller = Keypad 1\nsprite_larger = Keypad 3\nreset = Keypad 5\ntoggle = Keypad 0\n\n"
    "# Gamepad bindings (SDL game-controller button names).\n"
    "# Values may list multiple buttons separated by commas, e.g. \"a, b\".\n"
    "# Valid names: a b x y back start guide leftshoulder rightshoulder\n"
    "#   leftstick rightstick dpup dpdown dpleft dpright (use \"none\" to unbind).\n"
    "# deadzone: left-stick threshold 0-32767.  analog: stick also moves the d-pad.\n"
    "# Names are positional (a=bottom, b=right, x=left, y=top on an Xbox pad).\n\n"
    "[gamepad1]\na = a,b\nb = x,y\nselect = back\nstart = start\nup = dpup\ndown = dpdown\nleft = dpleft\n"
    "right = dpright\ndeadzone = 16000\nanalog = true\n\n"
    "[gamepad2]\na = a,b\nb = x,y\nselect = back\nstart = start\nup = dpup\ndown = dpdown\nleft = dpleft\n"
    "right = dpright\ndeadzone = 16000\nanalog = true\n\n";

enum { kNesA = 4, kNesB = 5, kNesStart = 6 };

TEST(NesBinds, NoFileWritesTheTemplate) {
    TempDir dir;
    const fs::path f = dir.path() / "keybinds.ini";
    rui_nes_binds_init(f.c_str());
    EXPECT_EQ(kxtest::read_text(f), kNesTemplate);
    int mouse = 0, crosshair = 0;
    rui_nes_zapper_get(f.c_str(), &mouse, &crosshair);
    EXPECT_EQ(mouse, 1);
    EXPECT_EQ(crosshair, 1);
    rui_nes_binds_init(f.c_str());
    EXPECT_EQ(kxtest::read_text(f), kNesTemplate);  // reading it back changes nothing
}

TEST(NesBinds, AnOlderFileKeepsItsKeysAndGainsTheCameraKeys) {
    TempDir dir;
    const fs::path f = dir.write("keybinds.ini",
                                 "[player1]\nA = Space\n[player5]\nb = Q\n[gamepad1]\nb = Q\n"
                                 "[zapper]\nmouse = YES\ncrosshair = on\n");
    rui_nes_binds_init(f.c_str());
    EXPECT_EQ(rui_nes_binds_get(f.c_str(), 0, kNesA), SDL_SCANCODE_SPACE);
    EXPECT_EQ(rui_nes_binds_get(f.c_str(), 0, kNesB), SDL_SCANCODE_X);
    EXPECT_EQ(rui_nes_binds_get(f.c_str(), 1, kNesB), SDL_SCANCODE_L);
    EXPECT_EQ(rui_nes_binds_get(f.c_str(), 4, kNesB), 0);
    int mouse = 0, crosshair = 1;
    rui_nes_zapper_get(f.c_str(), &mouse, &crosshair);
    EXPECT_EQ(mouse, 1);
    EXPECT_EQ(crosshair, 0);
    const std::string text = kxtest::read_text(f);
    EXPECT_EQ(text.rfind("[player1]\nA = Space\n", 0), 0u) << text;
    EXPECT_NE(text.find("[camera]\nlook_up = Keypad 8\n"), std::string::npos) << text;
    EXPECT_NE(text.find("toggle = Keypad 0\n"), std::string::npos) << text;
    EXPECT_EQ(rui_nes_camera_bind_get(f.c_str(), 11), SDL_SCANCODE_KP_0);
}

TEST(NesBinds, SettersWriteTheirLinesAndResetsWriteDefaults) {
    TempDir dir;
    const fs::path f = dir.path() / "keybinds.ini";
    rui_nes_binds_init(f.c_str());
    rui_nes_binds_set(f.c_str(), 2, kNesStart, SDL_SCANCODE_RETURN);
    EXPECT_NE(kxtest::read_text(f).find("[player3]\nstart = Return\n"), std::string::npos);

    for (int b = 0; b < 8; ++b) rui_nes_binds_set(f.c_str(), 1, b, 0);
    EXPECT_NE(kxtest::read_text(f).find("[player2]\na = None\n"), std::string::npos);
    rui_nes_binds_reset(f.c_str(), 1);
    EXPECT_NE(kxtest::read_text(f).find("[player2]\na = K\nb = L\nselect = Right Shift\nstart = \\\nup = W\n"
                            "down = S\nleft = A\nright = D\n"),
              std::string::npos)
        << kxtest::read_text(f);

    rui_nes_camera_bind_set(f.c_str(), 0, SDL_SCANCODE_I);
    rui_nes_zapper_set(f.c_str(), 0, 5);
    rui_nes_binds_init(f.c_str());
    EXPECT_EQ(rui_nes_camera_bind_get(f.c_str(), 0), SDL_SCANCODE_I);
    int mouse = 1, crosshair = 0;
    rui_nes_zapper_get(f.c_str(), &mouse, &crosshair);
    EXPECT_EQ(mouse, 0);
    EXPECT_EQ(crosshair, 1);
    rui_nes_camera_bind_reset(f.c_str());
    EXPECT_EQ(rui_nes_camera_bind_get(f.c_str(), 0), SDL_SCANCODE_KP_8);
    EXPECT_NE(kxtest::read_text(f).find("[gamepad2]\na = a,b\n"), std::string::npos);  // never touched
}

// ---- Genesis ----

enum { kGenUp = 0, kGenA = 4, kGenB = 5, kGenC = 6, kGenStart = 7, kGenX = 8 };

TEST(GenesisBinds, LoadingReadsKeysAndPadValues) {
    TempDir dir;
    const fs::path f = dir.write("settings.ini",
                                 "[video]\nscale = 3\n"
                                 "[input.p2]\nkey.Start = 44\n"
                                 "\tpad.A = axis:3:-\npad.B=axis:3\npad.C = bogus\npad.X = button:7\n"
                                 "pad.up = button:1\n[input.p3\nkey.Up = 9\n");
    rui_genesis_binds_init(f.c_str());
    EXPECT_EQ(rui_genesis_binds_get_key(f.c_str(), 1, kGenStart), SDL_SCANCODE_SPACE);
    EXPECT_EQ(rui_genesis_binds_get_key(f.c_str(), 0, kGenStart), SDL_SCANCODE_RETURN);
    EXPECT_EQ(rui_genesis_binds_get_key(f.c_str(), 1, kGenUp), 9);  // "[input.p3" names no section
    const struct {
        int button, kind, index, direction;
    } pads[] = {{kGenA, 2, 3, -1}, {kGenB, 2, 3, 1}, {kGenC, 0, 0, 0}, {kGenX, 1, 7, 0}, {kGenUp, 1, 11, 0}};
    for (const auto& c : pads) {
        int kind = -5, index = -5, direction = -5;
        rui_genesis_binds_get_pad(f.c_str(), 1, c.button, &kind, &index, &direction);
        EXPECT_EQ(kind, c.kind) << c.button;
        EXPECT_EQ(index, c.index) << c.button;
        EXPECT_EQ(direction, c.direction) << c.button;
    }
    EXPECT_EQ(gen_button_by_name("Mode"), 11);
    EXPECT_EQ(gen_button_by_name("mode"), -1);
}

TEST(GenesisBinds, SectionsAreAppendedOrUpdatedInPlace) {
    TempDir dir;
    const fs::path f = dir.write("settings.ini", "[video]\nscale = 3\n[input.p1]\nkey.Up\t=\t5\n\n[audio]\nrate = 1\n");
    rui_genesis_binds_init(f.c_str());
    rui_genesis_binds_set_key(f.c_str(), 2, kGenA, SDL_SCANCODE_N);
    std::string text = kxtest::read_text(f);
    EXPECT_NE(text.find("rate = 1\n\n[input.p3]\nkey.Up = 0\nkey.Down = 0\n"), std::string::npos) << text;
    EXPECT_NE(text.find("key.A = 17\n"), std::string::npos);
    EXPECT_NE(text.find("key.Mode = 0\npad.Up = button:11\n"), std::string::npos);
    EXPECT_EQ(text.substr(text.size() - 20), "pad.Mode = button:4\n");

    rui_genesis_binds_set_pad(f.c_str(), 0, kGenB, 2, 5, -3);
    text = kxtest::read_text(f);
    EXPECT_EQ(count_of(text, "key.Up"), 2u) << text;  // players 1 and 3
    EXPECT_EQ(text.find("key.Up\t"), std::string::npos);
    EXPECT_NE(text.find("[input.p1]\nkey.Up = 5\nkey.Down = 81\n"), std::string::npos) << text;
    EXPECT_NE(text.find("pad.B = axis:5:-\n"), std::string::npos);
    EXPECT_NE(text.find("pad.Mode = button:4\n\n[audio]\n"), std::string::npos) << text;

    rui_genesis_binds_init(f.c_str());
    int kind = 0, index = 0, direction = 0;
    rui_genesis_binds_get_pad(f.c_str(), 0, kGenB, &kind, &index, &direction);
    EXPECT_EQ(kind, 2);
    EXPECT_EQ(direction, -1);
    rui_genesis_binds_reset(f.c_str(), 2);
    EXPECT_EQ(rui_genesis_binds_get_key(f.c_str(), 2, kGenA), 0);
}

// The readers take the last copy of a repeated key; a change made in the
// launcher must show after a reload.
TEST(ConsoleBindsFiles, ARepeatedKeyChangesTheCopyTheReaderTakes) {
    const struct {
        const char* name;
        const char* text;
        void (*change)(const char* path);
        int (*get)(const char* path);
    } cases[] = {
        {"genesis, one section", "[input.p1]\nkey.A = 4\nkey.A = 5\n",
         [](const char* p) { rui_genesis_binds_set_key(p, 0, kGenA, 30); },
         [](const char* p) { return rui_genesis_binds_get_key(p, 0, kGenA); }},
        {"genesis, two sections", "[input.p1]\nkey.A = 4\n[video]\n[input.p1]\nkey.A = 5\n",
         [](const char* p) { rui_genesis_binds_set_key(p, 0, kGenA, 30); },
         [](const char* p) { return rui_genesis_binds_get_key(p, 0, kGenA); }},
        {"game boy", "keyboard.a.0=key:4\nkeyboard.a.0=key:5\n",
         [](const char* p) { rui_gb_binds_set_slot(p, 4, 0, 30); },
         [](const char* p) { return rui_gb_binds_get_slot(p, 4, 0); }},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const fs::path f = dir.write("settings.ini", c.text);
        rui_genesis_binds_init(f.c_str());
        rui_gb_binds_init(f.c_str());
        c.change(f.c_str());
        rui_genesis_binds_init(f.c_str());
        rui_gb_binds_init(f.c_str());
        EXPECT_EQ(c.get(f.c_str()), 30) << c.name << "\n" << kxtest::read_text(f);
    }
}

// ---- Game Boy ----

enum { kGbUp, kGbDown, kGbLeft, kGbRight, kGbA, kGbB, kGbStart, kGbSelect };

TEST(GbBinds, DuplicateKeysKeepTheChosenOne) {
    const struct {
        const char* text;
        int action, slot, want;
    } cases[] = {
        {"keyboard.b.0=key:82\n", kGbB, 0, SDL_SCANCODE_UP},
        {"keyboard.b.0=key:82\n", kGbUp, 0, 0},
        {"keyboard.down.1=key:4\nkeyboard.right.1=key:4\n", kGbDown, 1, SDL_SCANCODE_A},
        {"keyboard.down.1=key:4\nkeyboard.right.1=key:4\n", kGbRight, 1, 0},
        {"keyboard.down.1=key:4\nkeyboard.right.1=key:4\n", kGbLeft, 1, 0},
        {"[any]\n  keyboard.start.1 = key:44  \n", kGbStart, 1, SDL_SCANCODE_SPACE},
        {"keyboard.select.0=none\n", kGbSelect, 0, 0},
        {"keyboard.select.0=key\n", kGbSelect, 0, SDL_SCANCODE_BACKSPACE},
        {"keyboard.a.2=key:9\n#keyboard.a.0=key:9\n", kGbA, 0, SDL_SCANCODE_Z},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const fs::path f = dir.write("runtime_prefs.ini", c.text);
        rui_gb_binds_init(f.c_str());
        EXPECT_EQ(rui_gb_binds_get_slot(f.c_str(), c.action, c.slot), c.want) << c.text;
    }
}

TEST(GbBinds, SettingAKeyTakesItAwayAndRewritesOnlyItsLines) {
    TempDir dir;
    const fs::path f = dir.write("runtime_prefs.ini", "[other]\nvolume = 3\nkeyboard.up.1 = key:26\n");
    rui_gb_binds_init(f.c_str());
    rui_gb_binds_set_slot(f.c_str(), kGbA, 1, SDL_SCANCODE_W);
    EXPECT_EQ(rui_gb_binds_get_slot(f.c_str(), kGbUp, 1), 0);
    EXPECT_EQ(rui_gb_binds_get_slot(f.c_str(), kGbA, 1), SDL_SCANCODE_W);
    const std::string text = kxtest::read_text(f);
    EXPECT_EQ(text.rfind("[other]\nvolume = 3\nkeyboard.up.1=none\nkeyboard.up.0=key:82\n", 0), 0u) << text;
    EXPECT_NE(text.find("keyboard.a.1=key:26\n"), std::string::npos);
    EXPECT_NE(text.find("keyboard.start.1=none\n"), std::string::npos);
    EXPECT_EQ(count_of(text, "keyboard."), 16u);

    rui_gb_binds_set_slot(f.c_str(), kGbA, 1, 512);  // out of range
    EXPECT_EQ(rui_gb_binds_get_slot(f.c_str(), kGbA, 1), SDL_SCANCODE_W);
    rui_gb_binds_reset(f.c_str());
    EXPECT_EQ(rui_gb_binds_get_slot(f.c_str(), kGbUp, 1), SDL_SCANCODE_W);
    rui_gb_binds_init(f.c_str());
    EXPECT_EQ(rui_gb_binds_get(f.c_str(), kGbA), SDL_SCANCODE_Z);
}

}  // namespace

namespace {

// A settings file that is there but cannot be read is never replaced by one
// built from the store's own lines.
TEST(ConsoleBindsFiles, AFileThatCannotBeReadIsLeftAlone) {
    if (::geteuid() == 0) GTEST_SKIP() << "file permissions do not stop root";
    const struct {
        const char* name;
        void (*change)(const char* path);
    } stores[] = {
        {"genesis", [](const char* p) { rui_genesis_binds_set_key(p, 0, 0, 4); }},
        {"gb", [](const char* p) { rui_gb_binds_set_slot(p, 0, 0, 4); }},
        {"nes", [](const char* p) { rui_nes_binds_init(p); }},
        {"generic", [](const char* p) { didezoui_keybinds_init(p); }},
    };
    for (const auto& s : stores) {
        kxtest::TempDir dir;
        const fs::path path = dir.write("keybinds.ini", "[video]\nscale = 4\n");
        fs::permissions(path, fs::perms::owner_write);
        testing::internal::CaptureStdout();
        s.change(path.c_str());
        testing::internal::GetCapturedStdout();
        fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
        EXPECT_EQ(kxtest::read_text(path), "[video]\nscale = 4\n") << s.name;
    }
}

}  // namespace
