// Donor media loading and the Mode-2 donor view. Every image is built once,
// straight into its final buffer, and shared read-only.
#include "mods/mod_donor_media.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "cdrom/iso_reader.h"
#include "core/checksum.h"

namespace KestrixV4 {
namespace {

constexpr uint64_t kGeneralLimit = 536'870'912ull;
constexpr uint64_t kMode2Limit = 1'051'200'000ull;
constexpr uint64_t kN64Limit = 67'108'864ull;
constexpr std::size_t kRaw = 2352;
constexpr std::size_t kUser = 2048;
constexpr std::size_t kMode2 = 2336;
constexpr uint32_t kFileLimit = 16'777'216u;

struct DonorError : std::runtime_error {
    using std::runtime_error::runtime_error;
};
[[noreturn]] void fail(const char* message) { throw DonorError(message); }

uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t{p[3]} << 24; }
uint32_t be32(const uint8_t* p) { return uint32_t{p[0]} << 24 | p[1] << 16 | p[2] << 8 | p[3]; }

bool valid_digest(const std::string& s) {
    return s.size() == 64 &&
           std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Type 1, "CD001", version 1.
bool primary_descriptor(const uint8_t* pvd) { return pvd[0] == 1 && std::memcmp(pvd + 1, "CD001", 5) == 0 && pvd[6] == 1; }
bool block_size_2048(const uint8_t* pvd) {
    return pvd[128] == 0x00 && pvd[129] == 0x08 && pvd[130] == 0x08 && pvd[131] == 0x00;
}

// Sectors of the data track: the whole image, or up to track 2's pregap.
// Zero when track 1 is audio or does not start at sector 0.
uint32_t data_track_sectors(const PS1::ISOReader& reader) {
    if (reader.TrackIsAudio(1) || reader.TrackStartLBA(1) != 0) return 0;
    return reader.TrackCount() > 1 ? reader.TrackPregapLBA(2) : reader.GetSectorCount();
}

// The size on disk was checked already; a file that grew since fails here.
void read_file(const std::filesystem::path& path, uint64_t size, std::vector<uint8_t>& buffer) {
    buffer.resize(size);
    std::ifstream in(path, std::ios::binary);
    if (!in || !in.read(reinterpret_cast<char*>(buffer.data()), static_cast<std::streamsize>(size)) ||
        in.peek() != std::char_traits<char>::eof())
        fail("cannot read complete donor file");
}

void normalise_n64(std::vector<uint8_t>& rom) {
    const uint8_t* h = rom.data();
    if (h[0] == 0x80 && h[1] == 0x37 && h[2] == 0x12 && h[3] == 0x40) return;
    if (h[0] == 0x37 && h[1] == 0x80 && h[2] == 0x40 && h[3] == 0x12) {
        for (std::size_t i = 0; i + 1 < rom.size(); i += 2) std::swap(rom[i], rom[i + 1]);
    } else if (h[0] == 0x40 && h[1] == 0x12 && h[2] == 0x37 && h[3] == 0x80) {
        for (std::size_t i = 0; i + 3 < rom.size(); i += 4) std::reverse(rom.begin() + i, rom.begin() + i + 4);
    } else {
        fail("unrecognized N64 ROM byte order");
    }
}

// One 2048-byte block of user data of a data sector, raw when the image
// has raw sectors, cooked otherwise.
void read_user_sector(PS1::ISOReader& reader, uint32_t lba, uint8_t* out) {
    std::array<uint8_t, kRaw> raw{};
    if (reader.ReadRawSector(lba, raw.data())) {
        const uint8_t mode = raw[15];
        if (mode != 1 && mode != 2) fail("donor volume contains a non-data sector");
        std::memcpy(out, raw.data() + (mode == 1 ? 16 : 24), kUser);
        return;
    }
    if (!reader.ReadSector(lba, out)) fail("cannot read donor volume sector");
}

void load_disc(const std::filesystem::path& path, uint64_t size, std::vector<uint8_t>& buffer) {
    PS1::ISOReader reader;
    if (!reader.Open(path.string())) fail("cannot open donor disc");
    std::array<uint8_t, kUser> pvd{};
    read_user_sector(reader, 16, pvd.data());
    if (!primary_descriptor(pvd.data()) || !block_size_2048(pvd.data()))
        fail("donor disc is not a 2048-byte ISO9660 volume");
    const uint32_t sectors = data_track_sectors(reader);
    const uint32_t volume = le32(pvd.data() + 80);
    if (sectors < 17 || volume != be32(pvd.data() + 84) || volume < sectors || uint64_t{sectors} * kUser != size)
        fail("donor data-track size does not match");
    buffer.resize(size);
    for (uint32_t n = 0; n < sectors; ++n) read_user_sector(reader, n, buffer.data() + std::size_t{n} * kUser);
}

void load_mode2(const std::filesystem::path& path, uint64_t size, std::vector<uint8_t>& buffer) {
    PS1::ISOReader reader;
    if (!reader.Open(path.string())) fail("cannot open Mode-2 donor disc");
    const uint32_t sectors = data_track_sectors(reader);
    if (sectors < 17 || uint64_t{sectors} * kMode2 != size) fail("Mode-2 donor data-track size does not match");
    buffer.resize(size);
    std::array<uint8_t, kRaw> raw{};
    for (uint32_t n = 0; n < sectors; ++n) {
        if (!reader.ReadRawSector(n, raw.data()) || raw[15] != 2 || std::memcmp(raw.data() + 16, raw.data() + 20, 4) != 0)
            fail("donor requires raw Mode-2 sectors (BIN/CUE or raw ISO); cooked ISO loses XA media");
        std::memcpy(buffer.data() + std::size_t{n} * kMode2, raw.data() + 16, kMode2);
    }
    const uint8_t* pvd = buffer.data() + 16 * kMode2 + 8;
    const uint32_t volume = le32(pvd + 80);
    if (!primary_descriptor(pvd) || volume != be32(pvd + 84) || volume < sectors || !block_size_2048(pvd))
        fail("Mode-2 donor has an invalid ISO9660 volume");
}

}  // namespace

bool load_mod_media(const std::filesystem::path& path, const std::string& format, uint64_t size,
                    const std::string& sha256, ModMediaBuffer& out, std::string* error) {
    out.reset();
    if (error) error->clear();
    try {
        const uint64_t limit = format == "psx-mode2" ? kMode2Limit : kGeneralLimit;
        if (size < 1 || size > limit || !valid_digest(sha256)) fail("invalid donor size or SHA-256");
        auto buffer = std::make_shared<std::vector<uint8_t>>();
        if (format == "file" || format == "n64-rom") {
            if (std::filesystem::file_size(path) != size) fail("donor file size does not match");
            if (format == "n64-rom" && (size < 64 || size > kN64Limit || size % 4 != 0)) fail("invalid N64 ROM size");
            read_file(path, size, *buffer);
            if (format == "n64-rom") normalise_n64(*buffer);
        } else if (format == "psx-disc") {
            load_disc(path, size, *buffer);
        } else if (format == "psx-mode2") {
            load_mode2(path, size, *buffer);
        } else {
            fail("unsupported donor media format");
        }
        uint8_t digest[32];
        psx_sha256_compute(buffer->data(), buffer->size(), digest);
        if (psx_sha256_hex(digest) != sha256) fail("donor SHA-256 does not match");
        out = std::move(buffer);
        return true;
    } catch (const std::exception& e) {
        if (error) *error = e.what();
        return false;
    }
}

bool ModMode2Disc::find(const std::string& path, uint32_t& first_sector, uint32_t& byte_size) const {
    first_sector = 0;
    byte_size = 0;
    if (!data_ || size_ < 17 * kMode2 || size_ % kMode2 != 0) return false;
    const std::size_t sectors = size_ / kMode2;
    const uint8_t* pvd = data_ + 16 * kMode2 + 8;
    if (!primary_descriptor(pvd)) return false;
    uint32_t extent = le32(pvd + 156 + 2);
    uint32_t length = le32(pvd + 156 + 10);
    bool directory = true;

    std::vector<std::string> parts;
    std::string part;
    for (char c : path + "/") {
        if (c == '/' || c == '\\') {
            if (!part.empty()) parts.push_back(part);
            part.clear();
        } else {
            part += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
        }
    }
    for (const std::string& want : parts) {
        if (want == "." || want == ".." || !directory) return false;
        const std::size_t dir_sectors = (std::size_t{length} + kUser - 1) / kUser;
        if (length == 0 || length > kFileLimit || extent > sectors || dir_sectors > sectors - extent) return false;
        bool found = false;
        for (std::size_t s = 0; s < dir_sectors && !found; ++s) {
            const uint8_t* sector = data_ + (extent + s) * kMode2;
            if (sector[2] & 0x20) return false;
            const uint8_t* user = sector + 8;
            const std::size_t limit = std::min<std::size_t>(kUser, length - s * kUser);
            for (std::size_t pos = 0; pos < limit;) {
                const uint8_t len = user[pos];
                if (len == 0) break;
                if (len < 34 || pos + len > limit || 33u + user[pos + 32] > len) return false;
                const uint8_t* rec = user + pos;
                std::string name(reinterpret_cast<const char*>(rec + 33), rec[32]);
                name = name.substr(0, name.find(';'));
                for (char& c : name)
                    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
                if (name == want) {
                    if (le32(rec + 2) != be32(rec + 6) || le32(rec + 10) != be32(rec + 14)) return false;
                    extent = le32(rec + 2);
                    length = le32(rec + 10);
                    directory = (rec[25] & 0x02) != 0;
                    found = true;
                    break;
                }
                pos += len;
            }
        }
        if (!found) return false;
    }
    const std::size_t file_sectors = (std::size_t{length} + kUser - 1) / kUser;
    if (directory || length == 0 || extent > sectors || file_sectors > sectors - extent) return false;
    first_sector = extent;
    byte_size = length;
    return true;
}

bool ModMode2Disc::read(const std::string& path, std::vector<uint8_t>& out) const {
    out.clear();
    uint32_t extent = 0, length = 0;
    if (!find(path, extent, length) || length > kFileLimit) return false;
    std::vector<uint8_t> bytes(length);
    for (std::size_t done = 0, s = extent; done < length; done += kUser, ++s) {
        const uint8_t* sector = data_ + s * kMode2;
        if (sector[2] & 0x20) return false;
        std::memcpy(bytes.data() + done, sector + 8, std::min<std::size_t>(kUser, length - done));
    }
    out = std::move(bytes);
    return true;
}

}  // namespace KestrixV4
