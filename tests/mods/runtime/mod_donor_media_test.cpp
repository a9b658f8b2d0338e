// Donor media: the canonical images, their checks and messages, and the
// Mode-2 donor view. Disc fixtures are built per test in a temp folder.
#include "mods/mod_donor_media.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "core/checksum.h"
#include "support/disc_images.h"

namespace {

using namespace KestrixV4;
using kxtest::IsoBuilder;
using kxtest::TempDir;

std::string sha(const std::vector<uint8_t>& bytes) {
    uint8_t d[32];
    psx_sha256_compute(bytes.data(), bytes.size(), d);
    return psx_sha256_hex(d);
}

struct Load {
    bool ok = false;
    ModMediaBuffer buffer;
    std::string error;
};
Load load(const std::filesystem::path& p, const std::string& format, uint64_t size, const std::string& digest) {
    Load r;
    r.buffer = std::make_shared<std::vector<uint8_t>>(1, 0);  // must be reset
    r.ok = load_mod_media(p, format, size, digest, r.buffer, &r.error);
    if (!r.ok) {
        EXPECT_EQ(r.buffer, nullptr) << r.error;
    }
    return r;
}

// The "psx-mode2" canonical image of user data written as Form 1 sectors.
std::vector<uint8_t> mode2_image(const std::vector<uint8_t>& user) {
    std::vector<uint8_t> out;
    for (std::size_t off = 0; off < user.size(); off += 2048) {
        const auto raw = kxtest::raw_mode2_from_user(static_cast<uint32_t>(off / 2048), user.data() + off);
        out.insert(out.end(), raw.begin() + 16, raw.end());
    }
    return out;
}

kxtest::IsoImage sample_volume() {
    std::vector<uint8_t> big(5000);
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 7);
    return IsoBuilder().add_text("README.TXT", "hello").add_file("DATA/BIG.BIN", big).add_directory("EMPTY").build();
}

TEST(DonorMedia, FileChecks) {
    TempDir dir;
    const std::vector<uint8_t> bytes = {1, 2, 3, 4, 5};
    kxtest::write_bytes(dir / "f.bin", bytes);
    const std::string digest = sha(bytes);
    std::string upper = digest;
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);

    struct Case {
        std::filesystem::path path;
        std::string format;
        uint64_t size;
        std::string digest;
        std::string error;  // empty: loads
    };
    const std::vector<Case> cases = {
        {dir / "f.bin", "file", 5, digest, ""},
        // Checked before the file is opened.
        {dir / "missing.bin", "file", 5, upper, "invalid donor size or SHA-256"},
        {dir / "missing.bin", "file", 0, digest, "invalid donor size or SHA-256"},
        {dir / "missing.bin", "file", 536870913ull, digest, "invalid donor size or SHA-256"},
        {dir / "missing.bin", "what", 0, digest, "invalid donor size or SHA-256"},
        {dir / "f.bin", "file", 4, digest, "donor file size does not match"},
        {dir / "f.bin", "what", 5, digest, "unsupported donor media format"},
        {dir / "f.bin", "file", 5, std::string(64, '0'), "donor SHA-256 does not match"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format + " " + std::to_string(c.size));
        const Load r = load(c.path, c.format, c.size, c.digest);
        EXPECT_EQ(r.ok, c.error.empty());
        EXPECT_EQ(r.error, c.error);
        if (r.ok) {
            EXPECT_EQ(*r.buffer, bytes);
        }
    }
    const Load missing = load(dir / "missing.bin", "file", 5, digest);
    EXPECT_FALSE(missing.ok);
    EXPECT_FALSE(missing.error.empty());
}

TEST(DonorMedia, N64ByteOrders) {
    TempDir dir;
    std::vector<uint8_t> be(4096);
    for (std::size_t i = 0; i < be.size(); ++i) be[i] = static_cast<uint8_t>(i * 13 + (i >> 8));
    const uint8_t head[4] = {0x80, 0x37, 0x12, 0x40};
    std::memcpy(be.data(), head, 4);
    std::vector<uint8_t> swapped = be, little = be;
    for (std::size_t i = 0; i < be.size(); i += 2) std::swap(swapped[i], swapped[i + 1]);
    for (std::size_t i = 0; i < be.size(); i += 4) std::reverse(little.begin() + i, little.begin() + i + 4);
    const std::string digest = sha(be);
    for (const auto& [name, bytes] : {std::pair{"be", be}, {"swapped", swapped}, {"little", little}}) {
        SCOPED_TRACE(name);
        kxtest::write_bytes(dir / name, bytes);
        const Load r = load(dir / name, "n64-rom", bytes.size(), digest);
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(*r.buffer, be);
    }
    std::vector<uint8_t> zero = be;
    std::fill_n(zero.begin(), 4, 0);
    kxtest::write_bytes(dir / "zero", zero);
    EXPECT_EQ(load(dir / "zero", "n64-rom", zero.size(), digest).error, "unrecognized N64 ROM byte order");
    kxtest::write_bytes(dir / "short", std::vector<uint8_t>(be.begin(), be.begin() + 63));
    EXPECT_EQ(load(dir / "short", "n64-rom", 63, digest).error, "invalid N64 ROM size");
    kxtest::write_bytes(dir / "odd", std::vector<uint8_t>(be.begin(), be.begin() + 66));
    EXPECT_EQ(load(dir / "odd", "n64-rom", 66, digest).error, "invalid N64 ROM size");
}

TEST(DonorMedia, DiscFormats) {
    TempDir dir;
    const kxtest::IsoImage iso = sample_volume();
    kxtest::write_bytes(dir / "cooked.iso", iso.user);
    kxtest::write_raw_image(dir / "raw.bin", iso.user);
    const std::string user_digest = sha(iso.user);
    const std::vector<uint8_t> m2 = mode2_image(iso.user);

    for (const char* name : {"cooked.iso", "raw.bin"}) {
        SCOPED_TRACE(name);
        const Load r = load(dir / name, "psx-disc", iso.user.size(), user_digest);
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(*r.buffer, iso.user);
    }
    EXPECT_EQ(load(dir / "cooked.iso", "psx-mode2", m2.size(), sha(m2)).error,
              "donor requires raw Mode-2 sectors (BIN/CUE or raw ISO); cooked ISO loses XA media");
    const Load raw = load(dir / "raw.bin", "psx-mode2", m2.size(), sha(m2));
    ASSERT_TRUE(raw.ok) << raw.error;
    EXPECT_EQ(*raw.buffer, m2);

    EXPECT_EQ(load(dir / "raw.bin", "psx-disc", iso.user.size() + 2048, user_digest).error,
              "donor data-track size does not match");
    EXPECT_EQ(load(dir / "raw.bin", "psx-mode2", m2.size() - 2336, sha(m2)).error,
              "Mode-2 donor data-track size does not match");
    EXPECT_EQ(load(dir / "raw.bin", "psx-disc", iso.user.size(), std::string(64, 'a')).error,
              "donor SHA-256 does not match");
    EXPECT_EQ(load(dir / "none.bin", "psx-disc", 2048 * 20, user_digest).error, "cannot open donor disc");
    EXPECT_EQ(load(dir / "none.bin", "psx-mode2", 2336 * 20, user_digest).error, "cannot open Mode-2 donor disc");

    // Not a volume: sector 16 holds no descriptor.
    std::vector<uint8_t> blank(iso.user.size(), 0);
    kxtest::write_bytes(dir / "blank.iso", blank);
    EXPECT_EQ(load(dir / "blank.iso", "psx-disc", blank.size(), sha(blank)).error,
              "donor disc is not a 2048-byte ISO9660 volume");
}

TEST(DonorMedia, TwoTrackDiscUsesTheDataTrack) {
    TempDir dir;
    const kxtest::IsoImage iso = sample_volume();
    kxtest::write_raw_image(dir / "data.bin", iso.user);
    kxtest::write_audio_file(dir / "audio.bin", 2, 300);
    kxtest::write_text(dir / "disc.cue",
                       "FILE \"data.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
                       "FILE \"audio.bin\" BINARY\n  TRACK 02 AUDIO\n    INDEX 00 00:00:00\n    INDEX 01 00:02:00\n");
    const Load r = load(dir / "disc.cue", "psx-disc", iso.user.size(), sha(iso.user));
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(*r.buffer, iso.user);
    const std::vector<uint8_t> m2 = mode2_image(iso.user);
    EXPECT_TRUE(load(dir / "disc.cue", "psx-mode2", m2.size(), sha(m2)).ok);
}

TEST(DonorMedia, Mode2DiscFindAndRead) {
    const kxtest::IsoImage iso = sample_volume();
    std::vector<uint8_t> m2 = mode2_image(iso.user);
    const ModMode2Disc disc(m2.data(), m2.size());
    const uint32_t big_lba = iso.lba.at("DATA/BIG.BIN");

    uint32_t first = 0, size = 0;
    for (const char* path : {"DATA/BIG.BIN", "data/big.bin", "/DATA/BIG.BIN", "DATA//BIG.BIN", "data\\big.bin"}) {
        SCOPED_TRACE(path);
        ASSERT_TRUE(disc.find(path, first, size));
        EXPECT_EQ(first, big_lba);
        EXPECT_EQ(size, 5000u);
    }
    for (const char* path : {"./DATA/BIG.BIN", "DATA/../README.TXT", "DATA", "EMPTY", "NOPE.TXT",
                             "README.TXT/X", ""}) {
        SCOPED_TRACE(path);
        first = size = 7;
        EXPECT_FALSE(disc.find(path, first, size));
        EXPECT_EQ(first, 0u);
        EXPECT_EQ(size, 0u);
    }
    std::vector<uint8_t> out;
    ASSERT_TRUE(disc.read("DATA/BIG.BIN", out));
    EXPECT_EQ(out, std::vector<uint8_t>(iso.user.begin() + big_lba * 2048, iso.user.begin() + big_lba * 2048 + 5000));
    ASSERT_TRUE(disc.read("readme.txt", out));
    EXPECT_EQ(std::string(out.begin(), out.end()), "hello");

    // A file in form-2 sectors (XA media) is not read.
    m2[(big_lba + 1) * 2336 + 2] |= 0x20;
    EXPECT_FALSE(disc.read("DATA/BIG.BIN", out));
    EXPECT_TRUE(out.empty());
    EXPECT_FALSE(ModMode2Disc(m2.data(), m2.size() - 1).find("README.TXT", first, size));
    EXPECT_FALSE(ModMode2Disc(nullptr, 0).find("README.TXT", first, size));
}

TEST(DonorMedia, Mode2ReadRefusesFilesOver16MiB) {
    const kxtest::IsoImage iso = sample_volume();
    std::vector<uint8_t> m2 = mode2_image(iso.user);
    // Declare README.TXT larger than the limit and give the image room for it.
    const uint32_t lba = iso.lba.at("README.TXT");
    const uint32_t huge = 16'777'216u + 1;
    const std::size_t needed = (lba + (huge + 2047) / 2048) * std::size_t{2336};
    m2.resize(std::max(m2.size(), needed), 0);
    const uint32_t root = iso.root_lba;
    uint8_t* user = m2.data() + std::size_t{root} * 2336 + 8;
    for (std::size_t pos = 0; pos < 2048 && user[pos];) {
        uint8_t* rec = user + pos;
        if (rec[32] >= 10 && std::memcmp(rec + 33, "README.TXT", 10) == 0) {
            for (int i = 0; i < 4; ++i) {
                rec[10 + i] = static_cast<uint8_t>(huge >> (8 * i));
                rec[17 - i] = static_cast<uint8_t>(huge >> (8 * i));
            }
        }
        pos += rec[0];
    }
    const ModMode2Disc disc(m2.data(), m2.size());
    uint32_t first = 0, size = 0;
    ASSERT_TRUE(disc.find("README.TXT", first, size));
    EXPECT_EQ(size, huge);
    std::vector<uint8_t> out{1};
    EXPECT_FALSE(disc.read("README.TXT", out));
    EXPECT_TRUE(out.empty());
}

}  // namespace
