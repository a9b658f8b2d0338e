// Until covers can be fetched: no fetch tool, no job, no cover file and no
// save icon, so the game panel keeps its fetch button disabled.
#include "launcher/cover/launcher_cover.h"

extern "C" {
int launcher_cover_tool_available(void) { return 0; }
void launcher_cover_job_poll(void) {}
int launcher_cover_job_running(void) { return 0; }
int launcher_cover_job_take_finished(int*) { return 0; }
int launcher_cover_job_start(const char (*)[16], int, const char*) { return 0; }
const char* launcher_cover_state_text(int result) {
    switch (result) {
    case 1: return "Fetching the cover...";
    case 2: return "Cover saved.";
    case 3: return "No cover for this disc at the source.";
    case 4: return "The cover could not be fetched (no network?).";
    case 5: return "The file that came back is not a picture.";
    case 6: return "This disc has no serial to look up.";
    case 7: return "This system has no curl to fetch the cover with.";
    case 8: return "The cover could not be saved in the game folder.";
    default: return "";
    }
}
const char* launcher_cover_endpoint(void) { return ""; }
int launcher_cover_check_file(const char*) { return 0; }
int launcher_icon_from_memcard(const char*, const char (*)[16], int, uint8_t*) { return 0; }
}
void icon_write(LauncherModel*, const uint8_t*, int, int, bool) {}
