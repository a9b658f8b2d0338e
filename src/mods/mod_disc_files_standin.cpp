// Least disc files of the mod runtime: no plan can be committed yet, so the
// modified view is the mounted disc as the disc access layer reads it (with
// whatever view its test hooks lay over it), found through the drive's own
// reader, and the fingerprint is whatever a test set.
#include "cdrom/mod_disc_files.h"

#include "cdrom/cdrom_services.h"
#include "cdrom/disc_access.h"

namespace KestrixV4 {

namespace {

// Largest file the view hands out: a whole CD.
constexpr uint32_t kMaxDiscFileBytes = 737280000u;
constexpr uint32_t kSectorBytes = 2048;

std::string s_fingerprint;

bool fits(uint32_t size, uint32_t max_bytes) {
    return size != 0 && size <= kMaxDiscFileBytes && (max_bytes == 0 || size <= max_bytes);
}

}  // namespace

// The drive's reader is already the one opened image, so a session has
// nothing to hold.
ModDiscReadSession::ModDiscReadSession() = default;
ModDiscReadSession::~ModDiscReadSession() = default;

std::string mod_runtime_fingerprint() { return s_fingerprint; }

void mod_runtime_set_test_fingerprint(const std::string& fingerprint) { s_fingerprint = fingerprint; }

bool mod_runtime_read_disc_file_sectors(const std::string& name, uint32_t max_bytes,
                                        std::vector<uint8_t>& out, uint32_t& lba, uint32_t& size,
                                        std::string* error) {
    out.clear();
    lba = 0;
    size = 0;
    auto fail = [&](const std::string& why) {
        if (error) *error = name + ": " + why;
        return false;
    };
    void* disc = cdrom_route_media_handle();
    if (!disc) return fail("no disc mounted");
    uint32_t first = 0, bytes = 0;
    if (!iso_find_file(disc, name.c_str(), &first, &bytes)) return fail("not found on the disc");
    if (!fits(bytes, max_bytes)) return fail("unsupported size " + std::to_string(bytes));
    const uint64_t sectors = (uint64_t{bytes} + kSectorBytes - 1) / kSectorBytes;
    std::vector<uint8_t> data(sectors * kSectorBytes);
    for (uint64_t i = 0; i < sectors; ++i) {
        const uint64_t at = first + i;
        if (at > UINT32_MAX ||
            !iso_read_sector(disc, static_cast<uint32_t>(at), data.data() + i * kSectorBytes, kSectorBytes))
            return fail("unreadable sector " + std::to_string(at));
    }
    out.swap(data);
    lba = first;
    size = bytes;
    return true;
}

}  // namespace KestrixV4

extern "C" int psx_mod_disc_file_extent(const char* name, uint32_t* out_lba, uint32_t* out_size) {
    if (out_lba) *out_lba = 0;
    if (out_size) *out_size = 0;
    void* disc = cdrom_route_media_handle();
    if (!name || !*name || !disc) return 0;
    uint32_t first = 0, bytes = 0;
    if (!iso_find_file(disc, name, &first, &bytes) || !KestrixV4::fits(bytes, 0)) return 0;
    if (out_lba) *out_lba = first;
    if (out_size) *out_size = bytes;
    return 1;
}
