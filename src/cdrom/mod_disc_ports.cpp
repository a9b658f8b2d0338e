// Defaults of the drive's two mod ports: with no mod runtime installed the
// drive sees the plain disc, and resident packs find no plan and no files.
#include "cdrom/mod_disc_files.h"
#include "cdrom/mod_disc_view.h"

namespace {

uint32_t no_extent() { return 0; }
uint32_t image_sectors(uint32_t image_sector_count) { return image_sector_count; }
int no_extent_sector(uint32_t, int, uint8_t*, int) { return 0; }
void no_patch(uint32_t, int, uint8_t*, int) {}
int no_audio_tracks() { return 0; }
uint32_t no_track_start(int) { return 0; }
int no_audio_sector(uint32_t, uint8_t*, int, uint32_t*) { return 0; }

constexpr ModDiscView kPlainDisc = {
    no_extent, image_sectors, no_extent_sector, no_patch, no_audio_tracks, no_track_start, no_audio_sector,
};

void no_session() {}
std::string no_fingerprint() { return {}; }
bool no_file_sectors(const std::string& name, uint32_t, std::vector<uint8_t>& out, uint32_t& lba, uint32_t& size,
                     std::string* error) {
    out.clear();
    lba = 0;
    size = 0;
    if (error) *error = name + ": disc files are not available without the mod runtime";
    return false;
}
int no_file_extent(const char*, uint32_t*, uint32_t*) { return 0; }

constexpr ModDiscFiles kNoFiles = {no_session, no_session, no_fingerprint, no_file_sectors, no_file_extent};

}  // namespace

const ModDiscView* g_mod_disc_view = &kPlainDisc;
const ModDiscView* mod_disc_view_default() { return &kPlainDisc; }
void mod_disc_view_set(const ModDiscView* view) { g_mod_disc_view = view ? view : &kPlainDisc; }

const ModDiscFiles* g_mod_disc_files = &kNoFiles;
const ModDiscFiles* mod_disc_files_default() { return &kNoFiles; }
void mod_disc_files_set(const ModDiscFiles* files) { g_mod_disc_files = files ? files : &kNoFiles; }
