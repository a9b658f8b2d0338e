#include "base/file_util.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

namespace fs = std::filesystem;

class FileUtilTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("kx-file-util-" + std::to_string(::getpid()));
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    fs::path dir;
};

TEST_F(FileUtilTest, AtomicWriteReplacesAndLeavesNoTemporary) {
    fs::path target = dir / "out.txt";
    std::string err;
    ASSERT_TRUE(base_write_file_atomic(target, "first", &err)) << err;
    ASSERT_TRUE(base_write_file_atomic(target, "second", &err, true)) << err;
    std::string back;
    ASSERT_TRUE(base_read_file(target, back, &err)) << err;
    EXPECT_EQ(back, "second");
    int entries = 0;
    for (auto& e : fs::directory_iterator(dir)) entries += e.exists();
    EXPECT_EQ(entries, 1);
}

TEST_F(FileUtilTest, FailuresAreReported) {
    std::string err, out;
    EXPECT_FALSE(base_write_file_atomic(dir / "missing" / "x.txt", "data", &err));
    EXPECT_NE(err.find("missing"), std::string::npos);
    EXPECT_FALSE(base_read_file(dir / "nope", out, &err));
    ASSERT_TRUE(base_write_file_atomic(dir / "big", std::string(100, 'x'), &err));
    EXPECT_FALSE(base_read_file(dir / "big", out, &err, 10));
}

// A given mode replaces a looser one; without, the replaced file's mode stays.
TEST_F(FileUtilTest, AtomicWriteSetsAGivenModeOrKeepsTheOld) {
    const fs::path target = dir / "secret";
    std::string err;
    ASSERT_TRUE(base_write_file_atomic(target, "a", &err)) << err;
    fs::permissions(target, fs::perms(0644));
    ASSERT_TRUE(base_write_file_atomic(target, "b", &err, false, 0600)) << err;
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, fs::perms(0600));
    fs::permissions(target, fs::perms(0640));
    ASSERT_TRUE(base_write_file_atomic(target, "c", &err)) << err;
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, fs::perms(0640));
}
