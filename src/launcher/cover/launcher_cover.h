// Cover download and the desktop icon. A cover is fetched by disc serial over
// HTTPS with the system's curl on a detached worker and stored as
// "launcher-cover.jpg" in the game folder; the icon files are written from the
// cover or from the game's save icon on a memory card.
//
// Results of a fetch: 1 running, 2 cover stored, 3 not found, 4 download
// failed, 5 not a picture, 6 no serial, 7 no curl, 8 destination unusable.
// Fetcher results: 0 stored (HTTP 200), 1 not found (404), 2 failed, 3 no tool.
#pragma once
#include <cstddef>
#include <cstdint>

struct LauncherModel;

extern "C" {
typedef int (*LauncherCoverFetcher)(void* context, const char* url, const char* destination);

// 1 and "ABCD-12345" in `out` (11 bytes), or 0.
int launcher_cover_serial(const char* text, char* out);
// 1 and the cover URL of the text's serial, or 0 with `buffer` emptied.
int launcher_cover_url(const char* text, char* buffer, size_t size);
// 1 with the size when the file is a PNG or JPEG of sane size; outs may be null.
int launcher_cover_check_file(const char* path, int* width, int* height);
int launcher_cover_tool_available(void);
int launcher_cover_fetch_curl(void* context, const char* url, const char* destination);
// `fetcher` null: curl. `found` (16 bytes, may be null) gets the stored serial.
int launcher_cover_fetch_sync(const char* const* serials, int count, const char* destination,
                              LauncherCoverFetcher fetcher, void* context, char* found);
int launcher_cover_job_start(const char* const* serials, int count, const char* destination,
                             LauncherCoverFetcher fetcher, void* context);
// 0 idle, 1 running, else the finished result with its serial in `found`.
int launcher_cover_job_poll(char* found);
// 1 once after a job finished.
int launcher_cover_job_take_finished(void);
const char* launcher_cover_state_text(int result);
// The base address covers are fetched from: the "launcher.cover_server"
// setting, else the public one below.
const char* launcher_cover_endpoint(void);
const char* launcher_cover_default_endpoint(void);
// Sets the base address; null or empty restores the default. 0 (nothing
// changed) for a base the setting does not accept (player_setting_valid).
int launcher_cover_set_endpoint(const char* base);

// Fits the picture into a transparent side x side square (out: side*side*4).
void launcher_icon_square(const uint8_t* rgba, int width, int height, int side, int pixel_art, uint8_t* out);
int launcher_icon_write_ico(const char* path, const uint8_t* rgba, int width, int height, int pixel_art);
int launcher_icon_write_png(const char* path, const uint8_t* rgba, int width, int height, int side, int pixel_art);
// 1 with the 16 x 16 RGBA icon of the game's save on the card.
int launcher_icon_from_memcard(const char* card_path, const char* const* serials, int count, uint8_t* rgba,
                               int* block);
}

// Writes "launcher-icon.ico" and "launcher-icon.png" in the game folder and
// reports the ICO in the panel's toast.
void icon_write(LauncherModel* model, const uint8_t* rgba, int width, int height, bool pixel_art);

// Tests: the curl program the fetcher runs and checks for.
extern const char* g_launcher_cover_curl;
