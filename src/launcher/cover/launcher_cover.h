// Cover download and the desktop icon, as the game panel uses them. Results
// of a fetch: 1 running, 2 cover stored, 3 not found, 4 download failed,
// 5 not a picture, 6 no serial, 7 no curl, 8 destination unusable.
#pragma once
#include <cstdint>

struct LauncherModel;

extern "C" {
int launcher_cover_tool_available(void);
void launcher_cover_job_poll(void);
int launcher_cover_job_running(void);
// 1 with the result of a job that finished since the last call.
int launcher_cover_job_take_finished(int* result);
int launcher_cover_job_start(const char (*serials)[16], int count, const char* destination);
const char* launcher_cover_state_text(int result);
// The base address covers are fetched from.
const char* launcher_cover_endpoint(void);
// 1 when the file is a cover the icon can be made from.
int launcher_cover_check_file(const char* path);
// 1 with the 16 x 16 RGBA icon of the game's save on the card.
int launcher_icon_from_memcard(const char* card_path, const char (*serials)[16], int count, uint8_t* rgba);
}
void icon_write(LauncherModel* model, const uint8_t* rgba, int width, int height, bool smooth);
