// The constant console profiles of the launcher. Only the PS1 profile is
// reached by this program's game; the others answer a game info that names
// another console.
#include "launcher/launcher_model.h"

namespace {

const LauncherPadButton kPsxButtons[] = {
    {"Up", 0},           {"Down", 1},          {"Left", 2},          {"Right", 3},          {"Triangle", 4},
    {"Circle", 5},       {"Cross", 6},         {"Square", 7},        {"L1", 8},             {"L2", 9},
    {"R1", 10},          {"R2", 11},           {"L3", 12},           {"R3", 13},            {"Start", 14},
    {"Select", 15},      {"L-Stick Up", 16},   {"L-Stick Down", 17}, {"L-Stick Left", 18},  {"L-Stick Right", 19},
    {"R-Stick Up", 20},  {"R-Stick Down", 21}, {"R-Stick Left", 22}, {"R-Stick Right", 23},
};
const LauncherPadMode kPsxPadModes[] = {{1, "Auto", 24}};
const char* const kPsxDashboard[] = {"game", "controller", "save", nullptr};
const char* const kPsxSettings[] = {"video", "audio", "input", "system", "hotkeys", nullptr};
const char* const kPsxController[] = {"controller_config", nullptr};
const char* const kPsxPatterns[] = {"*.cue", "*.bin", "*.iso", "*.car", "*.chd"};

const char* const kCartDashboard[] = {"game", "controller", "save", nullptr};
const char* const kCartSettings[] = {"video", "audio", "input", "system", "hotkeys", nullptr};
const char* const kCartController[] = {"controller_config", nullptr};

// A dormant profile: identity, medium and the shared panel lists.
constexpr LauncherSystemProfile dormant(const char* id, const char* name, const char* store, const char* media,
                                        int max_players, int disc_media) {
    LauncherSystemProfile p{};
    p.id = id;
    p.platform_name = name;
    p.store_id = store;
    p.media_word = media;
    p.max_players = max_players;
    p.tabbed_players = 1;
    p.save_panel = 1;
    p.card_tab_count = 2;
    p.disc_media = disc_media;
    p.panels_dashboard = kCartDashboard;
    p.panels_settings = kCartSettings;
    p.panels_controller = kCartController;
    return p;
}

}  // namespace

const LauncherSystemProfile kSystemProfilePsx = {
    "psx", "PLAYSTATION", "psx", "Disc", kPsxButtons, 24, "pad.tga", "pad_analog.tga", "pad_digital.tga", 8,
    {1, 2, 0}, kPsxPadModes, 1, nullptr, {0, 0}, 0, 1, 2, 2, nullptr,
    {0, 1, 0, 0, 1, 0, 0, 1, 1, 0, 0, 0, 1, 1, 1, 1}, 0, 1, nullptr, 0, 0x07FFC391u, kPsxDashboard, kPsxSettings,
    kPsxController, nullptr, 0, kPsxPatterns, 5,
    "Disc images (*.cue, *.bin, *.iso, *.car, *.chd)", nullptr, 1, "brand_psx.tga", nullptr, 1, 2,
};

const LauncherSystemProfile kSystemProfileCdi = dormant("cdi", "PHILIPS CD-I", "cdi", "Disc", 2, 1);
const LauncherSystemProfile kSystemProfileSnes = dormant("snes", "SUPER NINTENDO", "snes", "ROM", 2, 0);
const LauncherSystemProfile kSystemProfileN64 = dormant("n64", "NINTENDO 64", "n64", "ROM", 4, 0);
const LauncherSystemProfile kSystemProfileGenesis = dormant("genesis", "SEGA GENESIS", "genesis", "ROM", 2, 0);
const LauncherSystemProfile kSystemProfileGba = dormant("gba", "GAME BOY ADVANCE", "gba", "ROM", 1, 0);
const LauncherSystemProfile kSystemProfileNes =
    dormant("nes", "NINTENDO ENTERTAINMENT SYSTEM", "nes", "ROM", 2, 0);
const LauncherSystemProfile kSystemProfileGbc = dormant("gbc", "GAME BOY COLOR", nullptr, "ROM", 1, 0);
const LauncherSystemProfile kSystemProfileGb = dormant("gb", "GAME BOY", nullptr, "ROM", 1, 0);
const LauncherSystemProfile kSystemProfileNds = dormant("nds", "NINTENDO DS", "nds", "ROM", 1, 0);
const LauncherSystemProfile kSystemProfile_smsgg = dormant("smsgg", "MASTER SYSTEM", nullptr, "ROM", 2, 0);
const LauncherSystemProfile kSystemProfile_vb = dormant("vb", "VIRTUAL BOY", "vb", "ROM", 1, 0);
