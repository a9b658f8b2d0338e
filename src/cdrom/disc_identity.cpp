#include "cdrom/disc_identity.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>
#include <vector>

#include "cdrom/disc_path.h"
#include "cdrom/disc_requirements.h"
#include "cdrom/iso_reader.h"
#include "core/checksum.h"

namespace fs = std::filesystem;

namespace KestrixV4 {

// The title's disc requirements, set by start-up from its configuration.
std::vector<std::string> required_disc_sha256;
std::vector<std::string> required_disc_fps;
NetplayDiscExpect g_netplay_disc_expect;
std::vector<std::string> g_netplay_disc_fps;

namespace {

constexpr uint32_t kChdScanSectors = 8192;
constexpr uint64_t kScanBytes = 16u << 20;
constexpr std::size_t kCrcBlock = 1u << 20;
constexpr std::size_t kSystemCnfBytes = 4096;
// Where LBA 16 starts in a raw and holds its user data in a cooked image.
constexpr uint64_t kRawDescriptorSector = 16 * 2352;
constexpr uint64_t kCookedDescriptorOffset = 16 * 2048;

bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

std::string upper_text(std::string text) {
    for (char& c : text) c = upper(c);
    return text;
}

bool is_serial_shape(const std::string& s) {
    if (s.size() != 10 || s[4] != '-') return false;
    for (int i = 0; i < 4; ++i)
        if (!is_letter(s[i])) return false;
    for (int i = 5; i < 10; ++i)
        if (!is_digit(s[i])) return false;
    return true;
}

bool is_primary_descriptor(const uint8_t* s) {
    return s[0] == 1 && std::memcmp(s + 1, "CD001", 5) == 0 && s[6] == 1;
}

// Bytes 40-71 with trailing spaces and tabs removed; NULs stay.
std::string descriptor_volume_id(const uint8_t* s) {
    std::string id(reinterpret_cast<const char*>(s + 40), 32);
    while (!id.empty() && (id.back() == ' ' || id.back() == '\t')) id.pop_back();
    return id;
}

bool buffer_contains(const std::vector<uint8_t>& buffer, const std::string& text) {
    if (text.empty() || text.size() > buffer.size()) return false;
    return std::search(buffer.begin(), buffer.end(), text.begin(), text.end()) != buffer.end();
}

void check_expected_serial(DiscIdentity& id, const std::vector<uint8_t>& buffer,
                           const std::string& expected) {
    const std::string e = upper_text(expected);
    std::string u = e;
    if (e.size() == 10 && e[4] == '-')
        u = e.substr(0, 4) + "_" + e.substr(5, 3) + "." + e.substr(8, 2);
    id.serial_confirmed = buffer_contains(buffer, e) || buffer_contains(buffer, u) ||
                          (!id.serial.empty() && id.serial == e);
}

void promote_matching_volume_serial(DiscIdentity& id, const std::string& expected) {
    if (!id.serial.empty() || expected.empty()) return;
    const std::string v = normalize_volume_serial(id.volume_id);
    if (!v.empty() && v == normalize_volume_serial(expected)) {
        id.serial = v;
        id.serial_confirmed = true;
    }
}

void settle_serial(DiscIdentity& id, const std::vector<uint8_t>& buffer,
                   const std::string& expected) {
    if (id.serial.empty()) id.serial = scan_boot_serial(buffer.data(), buffer.size());
    if (id.expected_serial_given) check_expected_serial(id, buffer, expected);
}

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

bool read_at(std::FILE* f, uint64_t offset, uint8_t* out, std::size_t n) {
    if (offset > static_cast<uint64_t>(INT64_MAX)) return false;
    if (fseeko(f, static_cast<off_t>(offset), SEEK_SET) != 0) return false;
    return std::fread(out, 1, n, f) == n;
}

void identify_chd(DiscIdentity& id, PS1::ISOReader& reader, const std::string& mount,
                  const std::string& expected, uint32_t expected_crc, bool check_crc,
                  bool compute_crc) {
    if (!reader.IsOpen() && !reader.Open(mount)) {
        const std::string& why = reader.OpenError();
        id.message = "Could not open or decode the CHD disc image" + (why.empty() ? "" : ": " + why) + ".";
        return;
    }
    id.opened = true;
    uint8_t pvd[2048];
    id.iso_found = reader.ReadSector(16, pvd) && is_primary_descriptor(pvd);
    if (!id.iso_found) {
        id.message = "No ISO9660 CD001 header was found in the CHD data track.";
        id.region = region_from_serial(expected);
        return;
    }
    id.volume_id = descriptor_volume_id(pvd);
    const uint32_t count = reader.GetSectorCount();
    const uint32_t scan = std::min(count, kChdScanSectors);
    std::vector<uint8_t> buffer(std::size_t{scan} * 2048);
    bool scanned = true;
    for (uint32_t i = 0; i < scan && scanned; ++i)
        scanned = reader.ReadSector(i, buffer.data() + std::size_t{i} * 2048);
    if (!scanned) id.message = "The CHD header is present, but its data track could not be scanned.";
    else settle_serial(id, buffer, expected);
    promote_matching_volume_serial(id, expected);
    id.region = region_from_serial(id.serial.empty() ? expected : id.serial);

    if (!compute_crc) return;
    uint32_t crc = 0xFFFFFFFFu;
    uint8_t raw[2352];
    for (uint32_t lba = 0; lba < count; ++lba) {
        // A track kept as user data only counts those bytes, as its ISO would.
        std::size_t size = 0;
        if (!reader.ReadStoredSector(lba, raw, &size)) {
            id.crc_computed = false;
            id.message = "The CHD opened, but a raw sector could not be decoded.";
            return;
        }
        crc = crc32_update(crc, raw, size);
    }
    id.crc32 = ~crc;
    id.crc_computed = true;
    if (check_crc) id.crc_matches = id.crc32 == expected_crc;
}

// Returns false when the data file could not be opened (the caller stops).
bool identify_data_file(DiscIdentity& id, const DiscPathResolution& res,
                        const std::string& expected, uint32_t expected_crc, bool check_crc,
                        bool compute_crc) {
    const fs::path& data = res.data_path;
    std::error_code ec;
    const uintmax_t size = is_regular_file_path(data) ? fs::file_size(data, ec) : 0;
    File file;
    // A cue sheet that resolved to nothing leaves the sheet itself as the
    // data path; its text is no image, and its note says what is missing.
    if (is_regular_file_path(data) && !ec && !path_has_extension_ci(data, ".cue"))
        file.reset(std::fopen(data.c_str(), "rb"));
    if (!file) {
        id.message = !res.note.empty()
                         ? res.note
                         : "Could not open the disc image or its CUE-referenced BIN file.";
        return false;
    }
    id.opened = true;

    uint8_t pvd[2048];
    bool found = false;
    uint8_t raw[24 + 2048];  // through the user data of a Mode 2 sector
    if (size >= kRawDescriptorSector + sizeof raw && read_at(file.get(), kRawDescriptorSector, raw, sizeof raw)) {
        // A Mode 1 sector keeps its user data after the header, Mode 2 after the subheader.
        std::memcpy(pvd, raw + (raw[15] == 1 ? 16 : 24), sizeof pvd);
        found = is_primary_descriptor(pvd);
    }
    if (!found && size >= 34816)
        found = read_at(file.get(), kCookedDescriptorOffset, pvd, sizeof pvd) &&
                is_primary_descriptor(pvd);
    id.iso_found = found;
    if (!found) {
        id.message = "No ISO9660 CD001 header was found at the standard PS1 disc locations.";
        id.region = region_from_serial(expected);
        return true;
    }
    id.volume_id = descriptor_volume_id(pvd);

    std::vector<uint8_t> buffer(static_cast<std::size_t>(std::min<uint64_t>(size, kScanBytes)));
    if (!read_at(file.get(), 0, buffer.data(), buffer.size()))
        id.message = "The ISO header is present, but the image could not be scanned.";
    else settle_serial(id, buffer, expected);
    promote_matching_volume_serial(id, expected);
    id.region = region_from_serial(id.serial.empty() ? expected : id.serial);

    if (compute_crc && fseeko(file.get(), 0, SEEK_SET) == 0) {
        std::vector<uint8_t> block(kCrcBlock);
        uint32_t crc = 0xFFFFFFFFu;
        uint64_t total = 0;
        for (;;) {
            const std::size_t got = std::fread(block.data(), 1, block.size(), file.get());
            if (got == 0) break;
            crc = crc32_update(crc, block.data(), got);
            total += got;
        }
        // A read error ends the loop early as well; a CRC of part of the
        // file is not the image's CRC.
        if (total == size && !std::ferror(file.get())) {
            id.crc32 = ~crc;
            id.crc_computed = true;
            if (check_crc) id.crc_matches = id.crc32 == expected_crc;
        }
    }
    return true;
}

}  // namespace

std::string region_from_serial(const std::string& serial) {
    if (serial.size() < 4) return {};
    const std::string p = upper_text(serial.substr(0, 4));
    if (p == "SCUS" || p == "SLUS" || p == "LSP9") return "NTSC-U";
    if (p == "SCES" || p == "SLES" || p == "SCED" || p == "SLED") return "PAL";
    if (p == "SCPS" || p == "SLPS" || p == "SLPM" || p == "SCPM" || p == "ESPM") return "NTSC-J";
    return {};
}

std::string scan_boot_serial(const uint8_t* bytes, std::size_t length) {
    if (!bytes || length < 7) return {};
    static const char kKey[] = "cdrom:";
    for (std::size_t i = 0; i + 6 < length; ++i) {
        bool match = true;
        for (std::size_t k = 0; k < 6 && match; ++k) {
            const char c = static_cast<char>(bytes[i + k]);
            match = (c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) == kKey[k];
        }
        if (!match) continue;
        std::size_t j = i + 6;
        while (j < length && (bytes[j] == '\\' || bytes[j] == '/')) ++j;
        std::string taken;
        for (; j < length && taken.size() <= 32; ++j) {
            const char c = static_cast<char>(bytes[j]);
            if (c == '\0' || c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == ';') break;
            taken.push_back(c);
        }
        const std::size_t sep = taken.find_last_of("/\\");
        const std::string tail = sep == std::string::npos ? taken : taken.substr(sep + 1);
        std::string compact;
        for (char c : tail) {
            if (is_letter(c) || is_digit(c)) compact.push_back(upper(c));
        }
        if (compact.size() == 10 && is_letter(compact[4]) && !region_from_serial(compact).empty())
            compact.erase(4, 1);
        const std::string key = disc_roster_serial_key(compact.size() == 9 ? compact : tail);
        if (is_serial_shape(key)) return key;
    }
    return {};
}

std::string disc_roster_serial_key(const std::string& serial) {
    std::string kept;
    for (char c : serial)
        if (is_letter(c) || is_digit(c)) kept.push_back(upper(c));
    if (kept.size() >= 5) {
        const size_t prefix = is_letter(kept[4]) ? 5 : 4;
        bool shaped = kept.size() >= prefix + 5;
        for (size_t i = 0; shaped && i < prefix; ++i) shaped = is_letter(kept[i]);
        for (size_t i = prefix; shaped && i < prefix + 5; ++i) shaped = is_digit(kept[i]);
        if (shaped) return kept.substr(0, 4) + "-" + kept.substr(prefix, 5);
    }
    return upper_text(serial);
}

std::string disc_toc_fingerprint(const PS1::ISOReader& reader) {
    const std::size_t count = reader.TrackCount();
    const uint64_t n = count == 0 ? 1 : count;
    std::string text = "kestrix-toc-v1\ntracks=" + std::to_string(n) +
                       "\nleadout=" + std::to_string(reader.GetSectorCount()) + "\n";
    for (uint64_t t = 1; t <= n && t <= INT32_MAX; ++t) {
        const int32_t number = static_cast<int32_t>(t);
        text += "t=" + std::to_string(t) + ",a=" + (reader.TrackIsAudio(number) ? "1" : "0") +
                ",start=" + std::to_string(reader.TrackStartLBA(number)) +
                ",pregap=" + std::to_string(reader.TrackPregapLBA(number)) + "\n";
    }
    uint8_t digest[32];
    psx_sha256_compute(text.data(), text.size(), digest);
    return psx_sha256_hex(digest);
}

std::string normalize_volume_serial(const std::string& text) {
    std::string kept;
    for (char c : text) {
        if (is_letter(c) || is_digit(c)) kept.push_back(upper(c));
        else if (c != '-' && c != '.' && c != '_') return {};
    }
    if (kept.size() != 9) return {};
    const std::string serial = kept.substr(0, 4) + "-" + kept.substr(4);
    return is_serial_shape(serial) ? serial : std::string{};
}

void apply_netplay_disc_expect(DiscIdentity& id, const NetplayDiscExpect& expect) {
    id.netplay_ok = true;
    id.netplay_message.clear();
    char text[160];
    if (!id.toc_available) {
        id.netplay_message = "Disc TOC could not be opened for netplay.";
    } else if (expect.require_cue && !id.is_chd && (id.fell_back_to_image || !id.mounts_cue)) {
        id.netplay_message =
            "Netplay requires the full .cue (with all track files), not a bare .bin / "
            "incomplete dump.";
    } else if (expect.required_tracks > 0 &&
               id.track_count != static_cast<uint32_t>(expect.required_tracks)) {
        std::snprintf(text, sizeof text,
                      "Disc has %d track(s); netplay requires %d (use the supported multi-track "
                      ".cue dump).",
                      static_cast<int>(id.track_count), static_cast<int>(expect.required_tracks));
        id.netplay_message = text;
    } else if (expect.check_leadout && id.leadout_lba != expect.required_leadout_lba) {
        std::snprintf(text, sizeof text, "Disc lead-out LBA %u != required %u.",
                      static_cast<unsigned>(id.leadout_lba),
                      static_cast<unsigned>(expect.required_leadout_lba));
        id.netplay_message = text;
    } else if (!expect.required_disc_fp.empty() && id.toc_fingerprint != expect.required_disc_fp) {
        id.netplay_message = "Disc TOC fingerprint does not match this build's required dump.";
    }
    id.netplay_ok = id.netplay_message.empty();
}

DiscIdentity identify_disc(const std::string& path, const std::string& expected,
                           uint32_t expected_crc, bool check_crc, bool compute_crc,
                           const NetplayDiscExpect* expect) {
    DiscIdentity id;
    id.expected_serial_given = !expected.empty();
    id.crc_check_requested = check_crc;

    const DiscPathResolution res = resolve_disc_path(path);
    id.mounts_cue = res.mounts_cue;
    id.fell_back_to_image = res.fell_back_to_image;
    id.redirected_to_cue = res.redirected_to_cue;
    const std::string mount = res.mount_path.string();

    PS1::ISOReader reader;
    if (!mount.empty() && reader.Open(mount)) {
        id.toc_available = true;
        uint8_t pvd[2048];
        if (reader.ReadSector(16, pvd) && is_primary_descriptor(pvd)) {
            std::vector<uint8_t> cnf(kSystemCnfBytes);
            const std::size_t got = reader.ReadFile("SYSTEM.CNF", cnf.data(), cnf.size());
            id.serial = scan_boot_serial(cnf.data(), got);
        }
        const std::size_t tracks = std::max<std::size_t>(1, reader.TrackCount());
        id.track_count = static_cast<uint32_t>(std::min<std::size_t>(tracks, UINT32_MAX));
        id.leadout_lba = reader.GetSectorCount();
        id.toc_fingerprint = disc_toc_fingerprint(reader);
    } else if (id.message.empty()) {
        id.message =
            "Could not mount the disc image for TOC inspection (missing track FILE or unreadable "
            "cue).";
    }
    id.is_chd = upper_text(res.mount_path.extension().string()) == ".CHD";

    if (id.is_chd) {
        identify_chd(id, reader, mount, expected, expected_crc, check_crc, compute_crc);
        if (expect) apply_netplay_disc_expect(id, *expect);
        else if (!id.toc_available) id.netplay_ok = false;
        return id;
    }

    if (!identify_data_file(id, res, expected, expected_crc, check_crc, compute_crc)) {
        if (expect) apply_netplay_disc_expect(id, *expect);
        else if (!id.toc_available) id.netplay_ok = false;
        return id;
    }
    // Without an expectation a data file that opened keeps netplay_ok as
    // it is, even when its TOC could not be read.
    if (expect) apply_netplay_disc_expect(id, *expect);
    return id;
}

}  // namespace KestrixV4
