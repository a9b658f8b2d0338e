// Least launcher notes: kept as given (up to 320 characters) until replaced;
// the launcher's verdict display is not built yet.
#include <cstring>
#include <mutex>

#include "app/launcher_note.h"

namespace {
std::mutex g_mutex;
std::string g_bios, g_disc;
constexpr size_t kNoteMax = 320;
}  // namespace

void psx_start_note_launcher(const char* kind, const char* text) {
    if (!kind) return;
    std::string* slot = std::strcmp(kind, "bios") == 0 ? &g_bios : std::strcmp(kind, "disc") == 0 ? &g_disc : nullptr;
    if (!slot) return;
    std::lock_guard<std::mutex> lock(g_mutex);
    *slot = std::string(text ? text : "").substr(0, kNoteMax);
}

std::string psx_start_launcher_note(const char* kind) {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (kind && std::strcmp(kind, "bios") == 0) return g_bios;
    if (kind && std::strcmp(kind, "disc") == 0) return g_disc;
    return {};
}
