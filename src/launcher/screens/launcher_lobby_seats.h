// The lobby room's seat tables: one row per wire slot with its label, flag
// and name, status, latency and kick control, rows moved by drag and drop,
// and the incoming "Swap seats?" dialog. Every change goes through the
// netplay table and shows only in a later snapshot; the only state kept
// between frames is the time until which swap requests are declined. UI
// thread only; drawing functions inside a frame.
#pragma once
#include "launcher/ingame_menu/launcher_theme.h"
#include "launcher/launcher_c_api.h"

struct LauncherModel;

// The mark on a kick button: a Latin-1 multiplication sign, which the main
// font and the built-in fallback font both have.
constexpr const char* kLobbyKickGlyph = "\xC3\x97";

// One table of the room: its rows are wire slots base..base+count-1.
struct LobbySeatTable {
    const DidezoLauncherCNetplayMember* members;
    const bool* occupied;
    int count;
    int base;
    bool is_spectator_table;
    const char* prefix;  // "P" or "S"
};

// What every table of a frame shares.
struct LobbySeatView {
    const LobbySeatTable* tables;
    int table_count;
    const DidezoLauncherCNetplayCallbacks* netplay;
    LauncherModel* model;
    const LauncherTheme* theme;
    bool is_host;
    float line_height;
};

// Draws rows first..first+count-1 of table `table` under an optional title.
void draw_lobby_seats(const LobbySeatView& view, const char* id, const char* title, int table, int first, int count);

// A row with wire slot `source` dropped on the row with wire slot `target`:
// a host move, a seat move of one's own or a swap request; failures go to
// the model's netplay status.
void lobby_seat_drop(const LobbySeatView& view, int source, int target);

// The incoming swap request, answered "no" at once while requests are being
// declined. `now` is the UI clock in seconds.
void draw_lobby_swap_incoming(LauncherModel* model, const LauncherTheme* theme,
                              const DidezoLauncherCNetplayCallbacks* netplay, int spectator_slot_base, double now);
// Seconds of the UI clock until which requests are declined.
double lobby_swap_decline_until();

// Tests: forgets the decline time.
void lobby_seats_test_reset();
