// The Start-from list of the dashboard: power-on, save states and replays as
// selectable rows with thumbnails. UI thread only.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "launcher/ingame_menu/launcher_theme.h"
#include "launcher/launcher_platform.h"

struct LauncherModel;
struct LauncherStartEntry;

void draw_start_from(LauncherModel* model, const LauncherTheme* theme, float width, float height);
bool start_row(const char* id, bool selected, bool entry_row, const LauncherTexture* thumb, const char* title,
               const char* subtitle, const char* tag, const LauncherTheme* theme, float width);
// Frees the cached thumbnails; the frame loop calls it when a run ends.
void start_thumbs_clear();
// How many thumbnail files were read since the cache was last cleared.
int start_thumbs_reads();

// The row texts of an entry.
std::string start_entry_title(const LauncherStartEntry& e);
std::string start_entry_subtitle(const LauncherStartEntry& e);
// Replays record one input frame per video frame.
uint32_t start_entry_duration_s(const LauncherStartEntry& e);
// The thumbnail as RGBA: width x height blue-green-red-x pixels at the
// offset, checked against the file's size before anything is allocated.
// Empty when the file is short or unreadable.
std::vector<uint8_t> start_thumb_pixels(const char* path, uint64_t offset, uint32_t width, uint32_t height);
