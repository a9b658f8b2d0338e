// The game's side of the in-game menu: the PsxMenuHost table an attached menu
// calls. Callbacks check a request and post it to the host's request cells
// (host/ingame_menu_service.h); the host's pause service carries each one out
// once on the emulation thread. What the menu set-up recorded about the run
// is kept here for the menu's launcher-style pages.
#pragma once
#include <cstdint>
#include <string>

#include "host/psx_menu_host.h"

struct DidezoLauncherCDiscVerify;

struct MenuHostSetup {
    std::string title;
    std::string disc_path;
    std::string program_path;
    std::string keybinds_path;
    std::string config_path;
    std::string assets_path;
    int pad_mode_locked = 0;
    int single_controller_page = 0;
    int fixed_pad_mode = 0;
};
void menu_host_record_setup(const MenuHostSetup& setup);
MenuHostSetup menu_host_setup();
// What the game's launcher filler knows: whether netplay is offered, and
// its disc check.
using MenuHostDiscVerify = int32_t (*)(const char* path, DidezoLauncherCDiscVerify* out);
void menu_host_record_launcher(int netplay_offered, MenuHostDiscVerify disc_verify);

// The table handed to the menu at attach (abi 2).
const PsxMenuHost* menu_host_table();

// The restart bits of changing the live video settings to `want`: the
// backend's bits that the settings also need, plus 2 for a resolution or
// supersampling change the backend cannot make live, plus 0x80000000 while a
// netplay match holds back a change that is not entirely live.
int menu_host_restart_bits(const PsxHostVideoSettings& want);

// The "Start fresh" action: 1 once after it was asked for.
int menu_host_take_fresh_start();

// Forgets the host look posted in the previous session.
void ovl_look_posted_reset();
