// The in-game settings menu's requests to the running game. The menu (drawn
// by the launcher's in-game menu over the game) never touches the machine:
// it writes request cells and posts records from its own context, and the
// emulation thread applies them once each in host_pause_service
// (host/host_frame_steps.h). The service publishes the live video settings
// and the netplay state back to the menu.
#pragma once
#include <cstdint>
#include <string>

#include "host/host_pause.h"  // PsxHostVideoSettings

// Request cells, taken by exchange. The value meaning "none" is given.
enum PsxMenuRequest {
    kMenuReqWindowScale = 0,  // 0; else width 320 x k
    kMenuReqVolume,           // -1; else 0..100
    kMenuReqPortSwap,         // -1; else 0 or 1
    kMenuReqDiscReinsert,     // 0
    kMenuReqPostAa,           // -1; 0 off, 1 fxaa, 2 fxaa_hq
    kMenuReqDithering,        // -1; 0 off, 1 on, 2 fine
    kMenuReqDiscSelect,       // 0; else a disc from 1
    kMenuReqQuickSlot,        // 0; low byte slot + 1, bit 8 save
    kMenuReqBindingsReload,   // 0
    kMenuReqLeave,            // 0; 2 back to the frontend, 3 relaunch, else quit
    kMenuReqCount
};
void psx_ingame_menu_request(PsxMenuRequest cell, int32_t value);
// The value waiting in a cell (its "none" value once taken).
int32_t psx_ingame_menu_posted(PsxMenuRequest cell);
void psx_ingame_menu_set_overlay_visible(int visible);

// One player as the menu posts it.
struct PsxMenuPostedPlayer {
    int32_t device_kind;    // 0 none, 1 keyboard, 2 and above a gamepad
    char gamepad_name[40];  // empty: any gamepad
    int32_t gamepad_index;  // requested gamepad, -1 any
    int32_t pad_mode;       // a pad model of host/player_input.h
    int32_t deadzone_percent;
};
// The launcher settings the menu posts whole: what the game applies of them.
struct PsxMenuPostedSettings {
    PsxMenuPostedPlayer players[2];
    int32_t volume;
    int32_t fullscreen;
    int32_t frame_generation;
    int32_t renderer_backend;
    int32_t render_thread;
    int32_t present_thread;
    int32_t vsync;  // 2 off, 3 adaptive, 4 variable refresh, else on
};
void psx_ingame_menu_post_video(const PsxHostVideoSettings* settings);
void psx_ingame_menu_post_settings(const PsxMenuPostedSettings* settings);
void psx_ingame_menu_post_mod_option(const char* mod, const char* feature, const char* option, const char* value);
// Tests: takes the queued mod changes unapplied, one
// "mod|feature|option|value" line each.
std::string psx_ingame_menu_test_take_mod_queue();
// The copy published by the last service: live video settings, netplay flag.
void psx_ingame_menu_published(PsxHostVideoSettings* video, int* netplay);
// Publishes the live video settings and the netplay flag now (menu set-up,
// before the first service).
void psx_ingame_menu_publish();

// The in-game menu is attached (argv0 locates settings.toml and the binding
// files when no data folder is set); without it the service does nothing.
void psx_ingame_menu_install(int installed, const char* argv0);
// Start-up's fixed choices: the device choice locked, and per-player pad
// modes that win over the menu's (negative: none).
void psx_ingame_menu_set_startup_locks(int devices_locked, int pad_mode_p1, int pad_mode_p2);

// A lobby waiting in the launcher while the game is played alone.
struct PsxMenuLobby {
    void* user;
    int (*match_ready)(void* user);  // a match was formed
    void (*service)(void* user);     // pumps the lobby
};
void psx_ingame_menu_set_lobby(const PsxMenuLobby* lobby);  // null: detached

// The return to the frontend that start-up reads when the scheduler returns:
// requested, for a lobby match, not for a lobby match.
struct PsxMenuReturn {
    int32_t requested;
    int32_t lobby_match;
    int32_t plain;
};
PsxMenuReturn psx_ingame_menu_return();
void psx_ingame_menu_return_clear();

