// BIOS module cache and build with 512 KiB images forged to a CRC, a fixture
// backend registered as built-in, and a stand-in toolchain whose "Python"
// is a shell script running a build script that prints the contracted
// lines and copies a module fixture to --out.
#include "exec/bios_module_build.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "exec/bios_backend.h"
#include "support/synthetic_bios.h"
#include "support/config_fixtures.h"

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kScph1001 = 0x37157331u;

std::vector<std::pair<float, std::string>> g_progress;
void note_progress(void*, float fraction, const char* text) { g_progress.emplace_back(fraction, text); }

using kxtest::read_text;

class BiosModuleBuild : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "biosbuild-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        top_ = fs::absolute(tmpl);
        root_ = top_ / "app";
        fs::create_directories(root_);
        saved_builtin_ = psx_bios_builtin_registry[0];
        saved_count_ = psx_bios_builtin_registry_count;
        image_info_.image_id = "KX-BUILTIN";
        image_info_.bundled = 1;
        image_info_.crc32 = 0x0BADF00Du;
        builtin_.image = &image_info_;
        builtin_.dispatch = [](CPUState*, uint32_t) {};
        builtin_.dispatch_call = [](CPUState*, uint32_t, uint32_t) {};
        psx_bios_builtin_registry[0] = &builtin_;
        psx_bios_builtin_registry_count = 1;
        psx_bios_registry_reset_for_tests();
        g_progress.clear();
        psx_bios_module_set_progress(note_progress, nullptr);
        bios_ = write_image("my (\"dump\") $(touch pwned) `x`.bin", kScph1001);
    }
    void TearDown() override {
        psx_bios_module_set_progress(nullptr, nullptr);
        psx_bios_builtin_registry[0] = saved_builtin_;
        psx_bios_builtin_registry_count = saved_count_;
        psx_bios_registry_reset_for_tests();
        std::error_code ec;
        fs::remove_all(top_, ec);
    }
    std::string write_image(const std::string& name, uint32_t crc) const {
        std::vector<uint8_t> image = kx_synthetic_bios(7);
        kx_forge_crc32(image, crc);
        const fs::path p = top_ / name;
        std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
        return p.string();
    }
    static void write_exec(const fs::path& p, const std::string& text) {
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << text;
        chmod(p.c_str(), 0755);
    }
    // The toolchain; `body` runs after the arguments are saved and $out set.
    void stage_toolchain(const std::string& body) const {
        const fs::path t = root_ / "overlay_toolchain";
        write_exec(t / "python/bin/python3", "#!/bin/sh\nexec /bin/sh \"$@\"\n");
        write_exec(t / "bios_module_build.py",
                   "printf '%s\\n' \"$@\" > \"" + (top_ / "args.txt").string() +
                       "\"\nwhile [ $# -gt 0 ]; do [ \"$1\" = --out ] && out=\"$2\"; shift; done\n" + body);
        write_exec(t / "kestrix-bios", "");
    }
    std::string cache_path() const {
        char path[1400];
        EXPECT_EQ(psx_bios_module_cache_path(root_.c_str(), "SCPH1001", kScph1001, path, sizeof path), 1);
        return path;
    }
    const PsxBiosBackend* acquire(std::string* error, int allow_build = 1, std::string* out = nullptr) {
        char text[256] = "";
        ::testing::internal::CaptureStdout();
        const PsxBiosBackend* b = psx_bios_module_acquire(bios_.c_str(), root_.c_str(), allow_build, text, sizeof text);
        const std::string printed = ::testing::internal::GetCapturedStdout();
        if (out) *out = printed;
        *error = text;
        return b;
    }
    static std::string module_fixture() { return std::string(KX_MODULE_FIXTURE_DIR) + "/module_ok.so"; }

    fs::path top_, root_;
    std::string bios_;
    const PsxBiosBackend* saved_builtin_ = nullptr;
    uint32_t saved_count_ = 0;
    PsxBiosImageInfo image_info_{};
    PsxBiosBackend builtin_{};
};

TEST_F(BiosModuleBuild, CachePathAndKnownIds) {
    EXPECT_EQ(cache_path(), root_.string() + "/cache/bios/" + overlay_loader_arch_abi() +
                                "/bm3_68ad6057_f0/SCPH1001_37157331.so");
    char small[16];
    EXPECT_EQ(psx_bios_module_cache_path(root_.c_str(), "SCPH1001", kScph1001, small, sizeof small), 0);
    EXPECT_EQ(psx_bios_module_cache_path(nullptr, "SCPH1001", kScph1001, small, sizeof small), 0);
    EXPECT_STREQ(psx_bios_module_known_id(0xD786F0B9u, 524288), "SCPH-5552");
    EXPECT_EQ(psx_bios_module_known_id(0xD786F0B9u, 524287), nullptr);
    EXPECT_EQ(psx_bios_module_is_cached(bios_.c_str(), root_.c_str()), 0);
}

TEST_F(BiosModuleBuild, RefusalsBeforeAnyBuild) {
    std::string error;
    psx_bios_builtin_registry_count = 0;
    psx_bios_registry_reset_for_tests();
    EXPECT_EQ(acquire(&error), nullptr);
    EXPECT_EQ(error, "no bundled backend (setup host)");
    EXPECT_EQ(psx_bios_module_supported(root_.c_str()), 0);
    psx_bios_builtin_registry_count = 1;
    psx_bios_registry_reset_for_tests();

    bios_ = (top_ / "missing.bin").string();
    EXPECT_EQ(acquire(&error), nullptr);
    EXPECT_EQ(error, "cannot read the BIOS file");

    bios_ = write_image("unknown.bin", 0x12345678u);
    EXPECT_EQ(acquire(&error), nullptr);
    EXPECT_EQ(error, "no shipped profile matches this image (size/CRC)");
    EXPECT_FALSE(fs::exists(root_ / "cache"));

    bios_ = write_image("known.bin", kScph1001);
    EXPECT_EQ(acquire(&error), nullptr);
    EXPECT_EQ(error, "no overlay toolchain beside the executable (or no compiler)");
    EXPECT_EQ(acquire(&error, 0), nullptr);
    EXPECT_EQ(error, "not built yet");
}

TEST_F(BiosModuleBuild, RegisteredBackendIsReturnedAtOnce) {
    PsxBiosImageInfo info{};
    info.crc32 = kScph1001;
    info.size = 524288;
    PsxBiosBackend b = builtin_;
    b.image = &info;
    ASSERT_EQ(psx_bios_register(&b), 1);
    std::string error;
    EXPECT_EQ(acquire(&error), &b);
    EXPECT_FALSE(fs::exists(root_ / "cache"));
}

TEST_F(BiosModuleBuild, BrokenCachedModuleIsDeletedAndRebuilt) {
    const std::string cached = cache_path();
    fs::create_directories(fs::path(cached).parent_path());
    std::ofstream(cached) << "not a library";
    std::string error, out;
    EXPECT_EQ(acquire(&error, 0, &out), nullptr);
    EXPECT_EQ(error, "not built yet");
    EXPECT_NE(out.find("psx_bios_module: cached module " + cached + " rejected: "), std::string::npos) << out;
    EXPECT_NE(out.find(" (rebuilding)\n"), std::string::npos) << out;
    EXPECT_FALSE(fs::exists(cached));
}

TEST_F(BiosModuleBuild, BuildOutcomes) {
    struct Case {
        const char* name;
        std::string body;
        std::string error;  // empty: success
    };
    const Case cases[] = {
        {"script fails", "echo 'dump: reading'\nexit 3\n", "bios_module_build.py exited 3 (see log above)"},
        {"nothing written", "echo 'PSX_BIOS_MODULE_PUBLISHED'\n", "builder reported success but wrote no module"},
        {"killed", "kill -9 $$\n", "bios_module_build.py exited -1 (see log above)"},
        {"not a module", "echo junk > \"$out\"\n", "freshly built module rejected: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        stage_toolchain(c.body);
        std::string error;
        EXPECT_EQ(acquire(&error), nullptr);
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
        std::error_code ec;
        fs::remove(cache_path(), ec);
    }
}

TEST_F(BiosModuleBuild, GoodBuildReportsProgressAndLoads) {
    stage_toolchain("echo 'dump: SCPH1001 image read'\necho 'emit: 812 functions'\necho '  compile: shard 1/4'\n"
                    "echo 'opcode 0x2F at 0xBFC00100'\necho\necho 'linking'\necho 'self-check: ok'\n"
                    "cp '" + module_fixture() + "' \"$out\"\necho PSX_BIOS_MODULE_PUBLISHED\n");
    write_exec(root_ / "overlay_toolchain/compiler.txt", "/nonexistent/bin/gcc\n");
    std::string error, out;
    const PsxBiosBackend* b = acquire(&error, 1, &out);
    ASSERT_NE(b, nullptr) << error << "\n" << out;
    EXPECT_EQ(std::string(b->image->image_id), "KX-TEST-1");
    const std::vector<std::pair<float, std::string>> want = {
        {0.02f, "Starting the BIOS build…"},
        {0.05f, "dump: SCPH1001 image read"},
        {0.15f, "Didezoiling your BIOS image…"},
        {0.30f, "Compiling the BIOS backend (this is the long step)…"},
        {-1.0f, "linking"},
        {0.90f, "Checking the built backend…"},
        {1.0f, "BIOS backend ready."},
    };
    EXPECT_EQ(g_progress, want);
    EXPECT_NE(out.find("opcode 0x2F at 0xBFC00100\n"), std::string::npos) << out;
    const fs::path t = root_ / "overlay_toolchain";
    const std::string command = "psx_bios_module: \"" + (t / "python/bin/python3").string() + "\" \"" +
                                (t / "bios_module_build.py").string() + "\" --dump \"" + bios_ + "\" --toolchain \"" +
                                t.string() + "\" --stem SCPH1001 --out \"" + cache_path() +
                                "\" --flavor 0 --arch-abi " + overlay_loader_arch_abi() + " --compiler gcc\n";
    EXPECT_NE(out.find(command), std::string::npos) << out;
    // The arguments arrive as given: no shell saw the BIOS path.
    EXPECT_EQ(read_text(top_ / "args.txt"), "--dump\n" + bios_ + "\n--toolchain\n" + t.string() +
                                                "\n--stem\nSCPH1001\n--out\n" + cache_path() +
                                                "\n--flavor\n0\n--arch-abi\n" + overlay_loader_arch_abi() +
                                                "\n--compiler\ngcc\n");
    EXPECT_FALSE(fs::exists("pwned"));
    EXPECT_EQ(psx_bios_module_is_cached(bios_.c_str(), root_.c_str()), 1);
    EXPECT_EQ(psx_bios_module_supported(root_.c_str()), 1);
}

TEST_F(BiosModuleBuild, ConfiguredCompilerIsPassed) {
    stage_toolchain("cp '" + module_fixture() + "' \"$out\"\n");
    const fs::path cc = root_ / "overlay_toolchain/cc/bin/gcc";
    write_exec(cc, "");
    write_exec(root_ / "overlay_toolchain/compiler.txt", cc.string() + " \r\n");
    std::string error;
    ASSERT_NE(acquire(&error), nullptr) << error;
    const std::string args = read_text(top_ / "args.txt");
    EXPECT_NE(args.find("--compiler\ngcc\n--gcc\n" + cc.string() + "\n"), std::string::npos) << args;
}

}  // namespace
