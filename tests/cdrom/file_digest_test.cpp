#include "cdrom/file_digest.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "core/checksum.h"
#include "support/disc_images.h"

namespace fs = std::filesystem;

namespace {

class FileDigestTest : public testing::Test {
protected:
    void SetUp() override { psx_file_digest_cache_clear(); }
    void TearDown() override {
        psx_sha256_file_force_fallback(false);
        psx_file_digest_cache_clear();
    }
    kxtest::TempDir dir;
};

std::string digest_of(const fs::path& path) {
    uint8_t out[32];
    const int rc = psx_sha256_file(path.string(), out);
    return rc == 0 ? psx_sha256_hex(out) : "rc" + std::to_string(rc);
}

}  // namespace

TEST_F(FileDigestTest, KnownVectorsWithBothDigests) {
    struct Case {
        std::string bytes;
        const char* hex;
    };
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    };
    for (bool fallback : {false, true}) {
        psx_sha256_file_force_fallback(fallback);
        for (const Case& c : cases) {
            psx_file_digest_cache_clear();
            const fs::path p = dir / "v.bin";
            kxtest::write_text(p, c.bytes);
            EXPECT_EQ(digest_of(p), c.hex) << "fallback=" << fallback << " bytes=" << c.bytes;
        }
    }
}

TEST_F(FileDigestTest, MultiBlockFileMatchesOwnSha256EitherWay) {
    // 2.5 MiB: whole blocks and a partial one.
    std::vector<uint8_t> bytes((5u << 20) / 2);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 31 + (i >> 9));
    const fs::path p = dir / "big.bin";
    kxtest::write_bytes(p, bytes);
    uint8_t own[32];
    psx_sha256_compute(bytes.data(), bytes.size(), own);
    EXPECT_EQ(digest_of(p), psx_sha256_hex(own));
    psx_file_digest_cache_clear();
    psx_sha256_file_force_fallback(true);
    EXPECT_EQ(digest_of(p), psx_sha256_hex(own));
}

TEST_F(FileDigestTest, MissingOrFolderLeavesOutputUntouched) {
    uint8_t out[32];
    std::memset(out, 0xA5, sizeof out);
    EXPECT_EQ(psx_sha256_file((dir / "missing").string(), out), 1);
    const int folder = psx_sha256_file(dir.path().string(), out);
    EXPECT_TRUE(folder == 1 || folder == 2) << folder;
    EXPECT_EQ(psx_sha256_file("", out), 1);
    for (uint8_t b : out) EXPECT_EQ(b, 0xA5);
}

TEST_F(FileDigestTest, CacheHashesEachVersionOnce) {
    const fs::path p = dir / "disc.bin";
    kxtest::write_text(p, "first version");
    const std::string first = digest_of(p);
    const uint64_t computed = psx_file_digest_computed_count();
    EXPECT_EQ(digest_of(p), first);
    EXPECT_EQ(psx_file_digest_computed_count(), computed);

    // Same size, new contents: the change time moves, so the digest does too.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    kxtest::write_text(p, "other version");
    const std::string second = digest_of(p);
    EXPECT_NE(second, first);
    EXPECT_EQ(psx_file_digest_computed_count(), computed + 1);

    // Another path to the same file is a separate entry, with the same digest.
    fs::create_symlink(p, dir / "link.bin");
    EXPECT_EQ(digest_of(dir / "link.bin"), second);
    EXPECT_EQ(psx_file_digest_cache_entries(), 2u);
}

// A file rewritten many times (the mod selection file is, on every change)
// keeps one entry, for its latest version; the earlier ones never match again.
TEST_F(FileDigestTest, RewrittenFileKeepsOneEntry) {
    const fs::path p = dir / "state.toml";
    std::string last;
    for (int i = 0; i < 20; ++i) {
        kxtest::write_text(p, "selection " + std::to_string(i) + std::string(size_t(i), 'x'));
        last = digest_of(p);
    }
    EXPECT_EQ(psx_file_digest_cache_entries(), 1u);
    const uint64_t computed = psx_file_digest_computed_count();
    EXPECT_EQ(digest_of(p), last);
    EXPECT_EQ(psx_file_digest_computed_count(), computed);
}
