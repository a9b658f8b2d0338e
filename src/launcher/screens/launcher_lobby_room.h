// The lobby room (view 7): who sits where and who watches, the room's chat,
// what still keeps the match from starting, and the room's dialogs. Every
// frame starts from a fresh snapshot of the netplay table; a missing slot
// hides what needs it. UI thread only; drawing functions inside a frame.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

#include "launcher/ingame_menu/launcher_theme.h"
#include "launcher/launcher_c_api.h"

struct LauncherModel;

constexpr int kLobbySeats = 8;
constexpr int kLobbySpectatorRows = 4;

// The room as the table reports it this frame.
struct LobbySnapshot {
    DidezoLauncherCNetplayMember seats[kLobbySeats];
    bool seat_occupied[kLobbySeats];
    DidezoLauncherCNetplayMember spectators[kLobbySpectatorRows];
    bool spectator_occupied[kLobbySpectatorRows];
    int max_seats;            // 2..8
    int spectator_capacity;   // 0..4
    int spectator_slot_base;  // wire slot of spectator row 0
    int seated_count;
    int not_ready_count;
    char not_ready_names[160];
    int files_missing_count;
    char files_missing_text[256];
    int local_missing_count;
    char local_missing_text[160];
    bool local_cannot_launch;
    bool is_host;
    bool linked_consoles;
};

// A file a room mod needs that this machine has not provided.
struct LobbyMissingFile {
    std::string package_id, feature_id, package_name;
    DidezoLauncherCModResource resource;
};

// Fills `out` (zeroed first); `netplay` may be null.
void np_lobby_snapshot(LauncherModel* model, const DidezoLauncherCNetplayCallbacks* netplay, LobbySnapshot* out);
// "package/feature;..." as the labels of the features' required files,
// joined with ", "; a feature without any stands for itself.
void lobby_files_labels(std::string* out, const LauncherModel* model, const char* list);
void lobby_local_missing_files(std::vector<LobbyMissingFile>* out, const LauncherModel* model,
                               const DidezoLauncherCNetplayCallbacks* netplay);
// The game-image picker titled "Select <media word>".
void lobby_pick_game_rom(LauncherModel* model);
// A read-only line whose text can be selected and copied; the width is the
// next item width.
void np_copyable_readonly_input(const char* id, char* text, size_t size, const LauncherTheme* theme);
// This machine can bring its slot-1 memory card.
bool lobby_local_card_available(const LauncherModel* model);
// `text` with every malformed UTF-8 byte as U+FFFD, cut to whole characters.
void lobby_clean_text(const char* text, char* out, size_t out_size);

void draw_lobby(LauncherModel* model, const LauncherTheme* theme);
