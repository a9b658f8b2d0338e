#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "exec/abi/psx_abi.h"
#include "exec/overlay_backend.h"
#include "exec/overlay_posix_library.h"
#include "exec/exec_test_helpers.h"

namespace {

using kxtest::fixture;

class OverlayBackendTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* e = std::getenv("PSX_OVERLAY_BACKEND");
        had_ = e != nullptr;
        if (e) saved_ = e;
    }
    void TearDown() override {
        if (had_) setenv("PSX_OVERLAY_BACKEND", saved_.c_str(), 1);
        else unsetenv("PSX_OVERLAY_BACKEND");
    }
    bool had_ = false;
    std::string saved_;
};

TEST_F(OverlayBackendTest, ResolvesFromEnvironmentThenRequest) {
    struct Case {
        const char* env;  // null: unset
        const char* want;
        int gcc;
        int kind;
    } cases[] = {
        {nullptr, nullptr, 1, 1},       {nullptr, nullptr, 0, 3},
        {nullptr, "", 1, 1},            {nullptr, "gcc", 0, 1},
        {nullptr, "tcc", 1, 3},         {nullptr, "auto-no-gcc", 1, 3},
        {nullptr, "auto-no-gcc", 0, 3}, {nullptr, "auto", 0, 3},
        {nullptr, "GCC", 1, 1},         {nullptr, "clang", 0, 3},
        {"", "tcc", 1, 3},              {"gcc", "tcc", 0, 1},
        {"tcc", "gcc", 1, 3},           {"auto-no-gcc", "gcc", 1, 3},
        {"auto", "gcc", 0, 3},          {"auto", "tcc", 1, 1},
        {"GCC", "tcc", 1, 3},           {"GCC", nullptr, 1, 1},
        {"something", "tcc", 1, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.env ? c.env : "(unset)") + " / " + (c.want ? c.want : "(null)") + " / " +
                     std::to_string(c.gcc));
        if (c.env) setenv("PSX_OVERLAY_BACKEND", c.env, 1);
        else unsetenv("PSX_OVERLAY_BACKEND");
        EXPECT_EQ(overlay_backend_resolve(c.want, c.gcc), c.kind);
        EXPECT_EQ(overlay_backend_active(), c.kind);
    }
}

TEST_F(OverlayBackendTest, Names) {
    const char* names[] = {"auto", "gcc", "auto", "tcc", "auto-no-gcc", "auto"};
    for (int kind = 0; kind < 6; ++kind) EXPECT_STREQ(overlay_backend_name(kind), names[kind]) << kind;
    EXPECT_STREQ(overlay_backend_name(-1), "auto");
}

TEST(OverlayPosixLibrary, NullHandleDoesNothing) {
    EXPECT_EQ(psx_overlay_posix_library_close(nullptr), 0);
    EXPECT_EQ(psx_overlay_posix_library_symbol(nullptr, "psx_bios_module_abi"), nullptr);
    EXPECT_EQ(psx_overlay_posix_library_entry(nullptr, 0x80010000u), nullptr);
}

TEST(OverlayPosixLibrary, OpensLooksUpAndCloses) {
    void* lib = psx_overlay_posix_library_open(fixture("module_anon").c_str(), nullptr, 0);
    ASSERT_NE(lib, nullptr);
    auto abi = reinterpret_cast<uint32_t (*)()>(psx_overlay_posix_library_symbol(lib, "psx_bios_module_abi"));
    ASSERT_NE(abi, nullptr);
    EXPECT_EQ(abi(), PSX_BIOS_MODULE_ABI);
    EXPECT_EQ(psx_overlay_posix_library_symbol(lib, "no_such_symbol"), nullptr);
    auto entry = reinterpret_cast<void (*)(CPUState*)>(psx_overlay_posix_library_entry(lib, 0x80010000u));
    ASSERT_NE(entry, nullptr);
    CPUState cpu{};
    entry(&cpu);
    EXPECT_EQ(cpu.gpr[4], 0x80010000u);
    EXPECT_EQ(psx_overlay_posix_library_entry(lib, 0x8001000Au), nullptr);
    EXPECT_EQ(psx_overlay_posix_library_close(lib), 0);
}

TEST(OverlayPosixLibrary, OpenFailureTextIsTruncatedToTheBuffer) {
    const std::string missing = ::testing::TempDir() + "kx-no-such-library.so";
    char text[256];
    EXPECT_EQ(psx_overlay_posix_library_open(missing.c_str(), text, sizeof text), nullptr);
    EXPECT_EQ(std::string(text).rfind(missing, 0), 0u) << text;  // the loader's own message
    char small[6];
    std::memset(small, 'x', sizeof small);
    EXPECT_EQ(psx_overlay_posix_library_open(missing.c_str(), small, sizeof small), nullptr);
    EXPECT_EQ(std::string(small), std::string(text, 5));
}

}  // namespace
