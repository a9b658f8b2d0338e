#include "app/bios_resolve.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>

#include "app/launch_resolve.h"
#include "app/start_notice.h"
#include "app/startup_state.h"
#include "exec/bios_backend.h"
#include "exec/bios_interp.h"
#include "launcher/lobby.h"
#include "support/config_fixtures.h"
#include "support/synthetic_bios.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

using kxtest::read_text;

constexpr uint32_t kScph5552 = 0xD786F0B9u;
constexpr uint32_t kOpenBiosCrc = 0x0B105000u;

int g_boxes = 0;
std::string g_last_box;
void count_box(const char* title, const char*) {
    ++g_boxes;
    g_last_box = title;
}

void stub_dispatch(CPUState*, uint32_t) {}
void stub_dispatch_call(CPUState*, uint32_t, uint32_t) {}

struct FakeBackend {
    PsxBiosImageInfo image{};
    PsxBiosBackend b{};
    FakeBackend(const char* id, uint32_t crc, uint32_t bundled) {
        image.image_id = id;
        image.crc32 = crc;
        image.size = 524288;
        image.bundled = bundled;
        b.image = &image;
        b.dispatch = stub_dispatch;
        b.dispatch_call = stub_dispatch_call;
    }
};

// An environment variable set or unset for one test and put back afterwards.
class ScopedOptionalEnv {
public:
    ScopedOptionalEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) ::setenv(name, value->c_str(), 1);
        else ::unsetenv(name);
    }
    ~ScopedOptionalEnv() {
        if (old_) ::setenv(name_, old_->c_str(), 1);
        else ::unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

class BiosResolveTest : public testing::Test {
protected:
    void SetUp() override {
        psx_bios_registry_reset_for_tests();
        psx_bios_catchall_set_enabled(0);
        argv0 = (tmp.path() / "pkg" / "prog" / "game").string();
        tmp.mkdir("pkg/prog");
        g_data_dir.clear();
        g_headless = true;
        g_hidden_window = false;
        g_display_title = "Test Title";
        g_start_notice = {};
        g_bios_module_root.clear();
        g_title_prefers_openbios = true;
        g_boxes = 0;
        g_last_box.clear();
        startup_set_message_box_hook(count_box);
    }
    void TearDown() override {
        startup_set_message_box_hook(nullptr);
        psx_bios_registry_reset_for_tests();
        psx_bios_catchall_reset_for_tests();
        psx_bios_catchall_set_enabled(1);
        g_headless = false;
        g_display_title = "Kestrix";
        g_data_dir.clear();
    }

    // A synthetic 512 KiB image with the given CRC-32 (size other than
    // 512 KiB: extra or missing bytes after forging).
    fs::path bios(const std::string& rel, uint32_t crc, size_t size = 524288, uint32_t seed = 1) {
        std::vector<uint8_t> image = kx_synthetic_bios(seed);
        kx_forge_crc32(image, crc);
        image.resize(size, 0x55);
        return tmp.write(rel, image);
    }
    void register_backend(FakeBackend& f) { ASSERT_EQ(psx_bios_register(&f.b), 1); }

    kxtest::TempDir tmp;
    ScopedOptionalEnv appimage{"APPIMAGE", (tmp.path() / "pkg" / "prog" / "game").string()};
    ScopedOptionalEnv bios_dir{"KESTRIX_BIOS_DIR", std::nullopt};
    ScopedOptionalEnv xdg{"XDG_DATA_HOME", (tmp.path() / "xdg").string()};
    ScopedOptionalEnv home{"HOME", (tmp.path() / "home").string()};
    std::string argv0;
    FakeBackend retail{"SCPH-5552", kScph5552, 0};
    FakeBackend openbios{"OpenBIOS", kOpenBiosCrc, 1};
};

}  // namespace

TEST_F(BiosResolveTest, RememberedPaths) {
    const fs::path prog = tmp.path() / "pkg" / "prog";
    EXPECT_EQ(sidecar_cfg_path(argv0.c_str(), "disc.cfg"), prog / "disc.cfg");
    EXPECT_EQ(read_cached_path(argv0.c_str(), "disc.cfg"), "");

    write_cached_path(argv0.c_str(), "disc.cfg", (prog / "discs" / "a.cue").string());
    EXPECT_EQ(read_text(prog / "disc.cfg"), "discs/a.cue\n");
    EXPECT_EQ(read_cached_path(argv0.c_str(), "disc.cfg"), (prog / "discs" / "a.cue").string());

    write_cached_path(argv0.c_str(), "bios.cfg", "/elsewhere/b.bin");
    EXPECT_EQ(read_text(prog / "bios.cfg"), "/elsewhere/b.bin\n");

    // Only the first line counts; line ends of either kind are removed.
    tmp.write("pkg/prog/disc.cfg", "set/d1.cue\r\nset/d2.cue\n");
    EXPECT_EQ(read_cached_path(argv0.c_str(), "disc.cfg"), (prog / "set" / "d1.cue").string());
    tmp.write("pkg/prog/disc.cfg", "\n");
    EXPECT_EQ(read_cached_path(argv0.c_str(), "disc.cfg"), "");

    // The data folder is the base when there is one; a write that cannot
    // happen says so and leaves nothing behind.
    tmp.write("blocker", "file");
    g_data_dir = tmp.path() / "blocker" / "data";
    testing::internal::CaptureStderr();
    write_cached_path(argv0.c_str(), "bios.cfg", "/x.bin");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.rfind("kestrix: could not remember /x.bin in " + (g_data_dir / "bios.cfg").string() + ": ", 0),
              0u)
        << err;
}

TEST_F(BiosResolveTest, SharedFolderFromEnvironment) {
    struct Case {
        std::optional<std::string> dir, xdg, home;
        std::string want;
    };
    const std::string long_name(5000, 'x');
    const Case cases[] = {
        {"/shared", "/xdg", "/home/u", "/shared"},
        {"", "/xdg", "/home/u", "/xdg/kestrix/bios"},
        {std::nullopt, "", "/home/u", "/home/u/.local/share/kestrix/bios"},
        {std::nullopt, std::nullopt, std::nullopt, ""},
        {"/" + long_name, std::nullopt, std::nullopt, ""},
    };
    for (const Case& c : cases) {
        ScopedOptionalEnv a("KESTRIX_BIOS_DIR", c.dir), b("XDG_DATA_HOME", c.xdg), h("HOME", c.home);
        EXPECT_EQ(shared_bios_folder().string(), c.want);
    }
}

TEST_F(BiosResolveTest, ArgumentSearch) {
    const fs::path cwd = fs::current_path();
    fs::current_path(tmp.path());
    // The folder above the program holds the file itself.
    const fs::path above = bios("pkg/SCPH1001.BIN", 1);
    EXPECT_EQ(resolve_bios_path("SCPH1001.BIN", argv0.c_str()), above.string());
    // A file of the same model in a "bios" folder above the program.
    const fs::path model = bios("pkg/bios/us-scph7001.rom", 2);
    EXPECT_EQ(resolve_bios_path("SCPH7001.BIN", argv0.c_str()), model.string());
    // Beside the working folder first.
    const fs::path here = bios("SCPH9000.BIN", 3);
    EXPECT_EQ(resolve_bios_path("SCPH9000.BIN", argv0.c_str()), here.string());
    // Nothing anywhere: the argument as given.
    EXPECT_EQ(resolve_bios_path("nowhere/SCPH0000.BIN", argv0.c_str()), "nowhere/SCPH0000.BIN");
    EXPECT_EQ(resolve_bios_path("", argv0.c_str()), "");
    EXPECT_EQ(resolve_bios_path(nullptr, argv0.c_str()), "");
    fs::current_path(cwd);
}

TEST_F(BiosResolveTest, RetailDiscoveryWithoutBackends) {
    bios("pkg/prog/bios/SCPH5552.BIN", kScph5552, 524289);  // one byte too many
    bios("pkg/prog/system/SCPH5552.BIN", 0x12345678u);       // another image
    EXPECT_EQ(discover_retail_bios_near(argv0.c_str()), "");
    const fs::path good = bios("pkg/firmware/scph-5552.bin", kScph5552);
    EXPECT_EQ(discover_retail_bios_near(argv0.c_str()), good.string());
}

TEST_F(BiosResolveTest, RetailDiscoveryWithBackends) {
    register_backend(openbios);
    bios("pkg/prog/bios/SCPH5552.BIN", kOpenBiosCrc);  // the build's own BIOS is not retail
    EXPECT_EQ(discover_retail_bios_near(argv0.c_str()), "");
    register_backend(retail);
    const fs::path good = bios("pkg/prog/kestrix/bios/SCPH-5552.BIN", kScph5552);
    EXPECT_EQ(discover_retail_bios_near(argv0.c_str()), good.string());
}

TEST_F(BiosResolveTest, SharedFolderFind) {
    register_backend(retail);
    bios("xdg/kestrix/bios/SCPH5552.BIN.part", kScph5552);
    bios("xdg/kestrix/bios/other.bin", 0x1111u);
    EXPECT_EQ(find_shared_retail_bios(), "");
    const fs::path kept = bios("xdg/kestrix/bios/my-dump.bin", kScph5552);
    EXPECT_EQ(find_shared_retail_bios(), kept.string());
}

TEST_F(BiosResolveTest, LaunchCheck) {
    register_backend(retail);
    const fs::path good = bios("good.bin", kScph5552);
    uint32_t crc = 0;
    uint64_t length = 0;
    EXPECT_EQ(bios_backend_for_file(good.string(), &crc, &length), &retail.b);
    EXPECT_EQ(crc, kScph5552);
    EXPECT_EQ(length, 524288u);
    EXPECT_EQ(bios_backend_for_file((tmp.path() / "none").string(), &crc, &length), nullptr);
    EXPECT_EQ(crc, 0u);
    EXPECT_EQ(length, 0u);

    EXPECT_TRUE(validate_bios_for_launch(good.string()));
    EXPECT_EQ(psx_bios_active, &retail.b);

    const fs::path bad = bios("bad.bin", 0xCAFEF00Du, 524288);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(validate_bios_for_launch(bad.string()));
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(g_start_notice.title, "BIOS Mismatch");
    EXPECT_EQ(g_start_notice.message,
              "That BIOS (524288 bytes, CRC32 CAFEF00D) is not an image this build was compiled from.\n\nThis build "
              "accepts: SCPH-5552 (512 KB)\n\nThe compiled-in code would execute against mismatched data and crash.");
    EXPECT_EQ(g_boxes, 0);  // headless

    // Files that are no BIOS image of any kind say so, whatever this build accepts.
    const fs::path folder = tmp.mkdir("dumps/SCPH5552.BIN");
    const fs::path zeros = tmp.write("zeros.bin", std::vector<uint8_t>(524288, 0x00));
    const fs::path erased = tmp.write("erased.bin", std::vector<uint8_t>(524288, 0xFF));
    // A huge file is measured, never hashed.
    const fs::path huge = tmp.write("huge.bin", std::vector<uint8_t>(16, 0x11));
    fs::resize_file(huge, uint64_t(1) << 30);
    struct NotBios {
        fs::path path;
        std::string why;
    };
    const NotBios not_bios[] = {
        {folder, folder.string() + " is a folder, not a BIOS image."},
        {zeros, zeros.string() + " holds only 0x00 bytes: not a BIOS image (there is no code at the reset vector)."},
        {erased, erased.string() + " holds only 0xFF bytes: not a BIOS image (there is no code at the reset vector)."},
        {huge, huge.string() + " holds 1073741824 bytes, more than any BIOS image (524288 bytes); it was not read."},
    };
    for (const NotBios& c : not_bios) {
        testing::internal::CaptureStderr();
        EXPECT_FALSE(validate_bios_for_launch(c.path.string())) << c.path;
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(g_start_notice.title, "Not a BIOS Image") << c.path;
        EXPECT_EQ(g_start_notice.message, c.why + "\n\nThis build accepts: SCPH-5552 (512 KB).") << c.path;
    }

    psx_bios_registry_reset_for_tests();
    register_backend(openbios);
    EXPECT_EQ(bios_accepted_images(), "(this build ships its own BIOS)");
}

TEST_F(BiosResolveTest, SetupHostWithoutBackends) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(resolve_bios_for_runtime("x.bin", argv0.c_str(), true), "");
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(g_start_notice.title, "Setup host \xE2\x80\x94 finish Generate & rebuild");
    EXPECT_EQ(g_bios_module_root, (tmp.path() / "pkg" / "prog").string());
}

TEST_F(BiosResolveTest, RuntimeResolutionOrder) {
    register_backend(retail);
    const fs::path prog = tmp.path() / "pkg" / "prog";
    const fs::path good = bios("dumps/good.bin", kScph5552);
    const fs::path bad = bios("dumps/bad.bin", 0x0BAD0BADu);

    // The argument counts only when the user named it.
    tmp.write("pkg/prog/bios.cfg", good.string() + "\n");
    EXPECT_EQ(resolve_bios_for_runtime(bad.string(), argv0.c_str(), false), good.string());
    testing::internal::CaptureStderr();
    EXPECT_EQ(resolve_bios_for_runtime(bad.string(), argv0.c_str(), true), "");
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(g_start_notice.title, "BIOS Mismatch");

    // A remembered file that fails the check is not replaced by the shared one.
    const fs::path shared = bios("xdg/kestrix/bios/SCPH5552.BIN", kScph5552, 524288, 9);
    tmp.write("pkg/prog/bios.cfg", bad.string() + "\n");
    testing::internal::CaptureStderr();
    EXPECT_EQ(resolve_bios_for_runtime("", argv0.c_str(), false), "");
    testing::internal::GetCapturedStderr();

    // A remembered file that is gone leads to the shared folder, which is then remembered.
    tmp.write("pkg/prog/bios.cfg", (tmp.path() / "gone.bin").string() + "\n");
    EXPECT_EQ(resolve_bios_for_runtime("", argv0.c_str(), false), shared.string());
    EXPECT_EQ(read_cached_path(argv0.c_str(), "bios.cfg"), shared.string());

    // Nothing anywhere: the user is asked, which a headless run cannot do.
    fs::remove(shared);
    fs::remove(prog / "bios.cfg");
    testing::internal::CaptureStderr();
    EXPECT_EQ(resolve_bios_for_runtime("", argv0.c_str(), false), "");
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string needed =
        "Test Title \xE2\x80\x94 PlayStation BIOS needed: Test Title requires a PlayStation BIOS.\n\nStep 1 of 2 "
        "\xE2\x80\x94 PlayStation BIOS\n\nIn the next window, select your PlayStation BIOS dump. This build accepts: "
        "SCPH-5552 (512 KB). Usually named SCPH5552.BIN and exactly 512 KB. "
        "Dump from your own console or otherwise legally obtain it.\n\n(This is NOT the game disc \xE2\x80\x94 that "
        "is asked for next.)\n";
    const std::string prompt =
        "kestrix: headless \xE2\x80\x94 cannot prompt for 'Test Title \xE2\x80\x94 Step 1 of 2: select PlayStation "
        "BIOS (SCPH-5552 (512 KB))'.\n  Supply it on the command line:  --bios <path>   (or set it in game.toml).\n";
    EXPECT_EQ(err, needed + prompt);
    EXPECT_EQ(g_boxes, 0);
    EXPECT_EQ(g_start_notice.serial, 2u);  // the two mismatches above; the request is no notice

    // A named file that is not there ends the search: neither the shared
    // folder nor a remembered BIOS stands in for it.
    const fs::path gone = tmp.path() / "dumps" / "gone.bin";
    bios("xdg/kestrix/bios/SCPH5552.BIN", kScph5552);
    tmp.write("pkg/prog/bios.cfg", good.string() + "\n");
    testing::internal::CaptureStderr();
    EXPECT_EQ(resolve_bios_for_runtime(gone.string(), argv0.c_str(), true), "");
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(g_start_notice.serial, 3u);
    EXPECT_EQ(g_start_notice.title, "BIOS Not Found");
    EXPECT_EQ(g_start_notice.message, "The BIOS named on the command line is missing: nothing exists at\n" +
                                          gone.string() + "\n\nCheck the path given to --bios.");
}

TEST_F(BiosResolveTest, OpenBiosPreference) {
    register_backend(openbios);
    const fs::path bundled = bios("pkg/prog/bios/openbios.bin", kOpenBiosCrc);
    tmp.write("pkg/prog/bios.cfg", bios("dumps/bad.bin", 0x0BAD0BADu).string() + "\n");
    // No retail backend and no module build: OpenBIOS, without looking at bios.cfg.
    EXPECT_EQ(resolve_bios_for_runtime("", argv0.c_str(), false), bundled.string());
    EXPECT_EQ(psx_bios_active, &openbios.b);
    EXPECT_EQ(g_start_notice.serial, 0u);

    // With a retail backend the user's BIOS is tried first; a failing one
    // falls back to OpenBIOS.
    register_backend(retail);
    testing::internal::CaptureStderr();
    EXPECT_EQ(resolve_bios_for_runtime("", argv0.c_str(), false), bundled.string());
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(g_start_notice.title, "BIOS Mismatch");

    fs::remove(bundled);
    testing::internal::CaptureStderr();
    EXPECT_EQ(resolve_bios_for_runtime("", argv0.c_str(), false), "");
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(g_start_notice.title, "Bundled BIOS Missing");
    EXPECT_EQ(g_start_notice.message,
              "This build ships its own BIOS (OpenBIOS), but the bundled image is missing or does not match.\n\n"
              "Expected next to the executable:\nbios/openbios.bin\n\nReinstall or rebuild.");
}

TEST_F(BiosResolveTest, InterpretingModuleServesOtherImages) {
    psx_bios_catchall_set_enabled(1);
    char error[256] = {};
    if (!psx_bios_catchall_backend(error, sizeof error)) GTEST_SKIP() << "interpreting module unavailable: " << error;
    register_backend(retail);

    // A known image still goes to its compiled backend.
    EXPECT_TRUE(validate_bios_for_launch(bios("good.bin", kScph5552).string()));
    EXPECT_EQ(psx_bios_active, &retail.b);

    const fs::path own = bios("own.bin", 0x5EED5EEDu);
    EXPECT_TRUE(validate_bios_for_launch(own.string()));
    EXPECT_TRUE(psx_bios_is_catchall(psx_bios_active));
    EXPECT_EQ(psx_bios_image.crc32, 0x5EED5EEDu);

    const fs::path wrong_size = bios("short.bin", 0x5EED5EEDu, 262144);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(validate_bios_for_launch(wrong_size.string()));
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(g_start_notice.title, "BIOS Mismatch");
    uint32_t crc = 0;
    bios_backend_for_file(wrong_size.string(), &crc, nullptr);
    char crc_text[9];
    std::snprintf(crc_text, sizeof crc_text, "%08X", crc);
    EXPECT_EQ(g_start_notice.message,
              "That file (262144 bytes, CRC32 " + std::string(crc_text) +
                  ") is not a BIOS image this build can run.\n\nThis build accepts: SCPH-5552 (512 KB), or any other "
                  "512 KiB PlayStation BIOS image (through the interpreter).");

    // A blank 512 KiB image has no code to interpret.
    const fs::path zeros = tmp.write("zeros.bin", std::vector<uint8_t>(524288, 0x00));
    EXPECT_EQ(bios_backend_for_file(zeros.string(), nullptr, nullptr), nullptr);

    // Switched off, only compiled backends count.
    psx_bios_catchall_set_enabled(0);
    EXPECT_EQ(bios_backend_for_file(own.string(), nullptr, nullptr), nullptr);
}

// The match's session BIOS: "openbios" empties the path, a retail token
// needs an image of the required CRC that a non-bundled backend serves.
// The OpenBIOS image of a match: in the data folder first, then beside the
// program; only a file the bundled backend serves, never a relative path left
// for the game to miss.
TEST_F(BiosResolveTest, OpenBiosImageFromTheDataFolderOrTheProgram) {
    const fs::path data = tmp.path() / "data";
    const struct {
        const char* name;
        bool bundled;
        const char* in_data;     // relative to the data folder; null: none
        const char* in_program;  // relative to the program folder; null: none
        uint32_t crc;
        const char* expected;    // "data", "program" or ""
    } cases[] = {
        {"another image under the name", true, nullptr, "bios/openbios.bin", kScph5552, ""},
        {"data folder first", true, "bios/openbios.bin", "bios/openbios.bin", kOpenBiosCrc, "data"},
        {"beside the program", true, nullptr, "bios/openbios.bin", kOpenBiosCrc, "program"},
        {"missing", true, nullptr, nullptr, kOpenBiosCrc, ""},
        {"no bundled backend", false, "bios/openbios.bin", nullptr, kOpenBiosCrc, ""},
    };
    for (const auto& c : cases) {
        psx_bios_registry_reset_for_tests();
        register_backend(retail);
        if (c.bundled) register_backend(openbios);
        fs::remove_all(data);
        fs::remove_all(tmp.path() / "pkg" / "prog" / "bios");
        g_data_dir = data;
        fs::create_directories(data);
        if (c.in_data) bios("data/" + std::string(c.in_data), c.crc);
        if (c.in_program) bios("pkg/prog/" + std::string(c.in_program), c.crc);
        const std::string where = c.expected;
        const fs::path folder = where == "data" ? data : tmp.path() / "pkg" / "prog";
        const std::string expected = where.empty() ? std::string() : (folder / "bios" / "openbios.bin").string();
        EXPECT_EQ(resolve_openbios_image(argv0.c_str()), expected) << c.name;
        ae_np_set_session_bios_token("openbios", 0);
        std::string path = "stale";
        EXPECT_EQ(resolve_match_session_bios_path(0, "", "", argv0.c_str(), &path, nullptr), 1) << c.name;
        EXPECT_EQ(path, expected) << c.name;
        ae_np_set_session_bios_token("", 0);
    }
    g_data_dir.clear();
}

TEST_F(BiosResolveTest, MatchSessionBiosPath) {
    constexpr uint32_t kScph1001 = 0x37157331u;
    constexpr uint32_t kScph5501 = 0x8D8CB7E4u;
    FakeBackend scph1001{"SCPH-1001", kScph1001, 0};
    FakeBackend scph5501{"SCPH-5501", kScph5501, 0};
    register_backend(openbios);
    register_backend(scph1001);
    register_backend(scph5501);
    const std::string only5501 = bios("pkg/prog/bios/SCPH5501.BIN", kScph5501).string();
    std::string path = "untouched", id = "untouched";

    ae_np_set_session_bios_token("", 0);
    EXPECT_EQ(resolve_match_session_bios_path(0, only5501.c_str(), "", argv0.c_str(), &path, &id), 0);
    EXPECT_EQ(path, "untouched");
    ae_np_set_session_bios_token("openbios", 0);
    EXPECT_EQ(resolve_match_session_bios_path(0, only5501.c_str(), "", argv0.c_str(), nullptr, &id), 0);
    EXPECT_EQ(resolve_match_session_bios_path(0, only5501.c_str(), "", argv0.c_str(), &path, &id), 1);
    EXPECT_EQ(path, "") << "no OpenBIOS image to boot";

    ae_np_set_session_bios_token("scph1001", kScph1001);
    path = "stale";
    EXPECT_EQ(resolve_match_session_bios_path(kScph1001, only5501.c_str(), "", argv0.c_str(), &path, &id), 1);
    EXPECT_EQ(path, "");
    // Any retail image does without a required CRC.
    EXPECT_EQ(resolve_match_session_bios_path(0, only5501.c_str(), "", argv0.c_str(), &path, &id), 1);
    EXPECT_EQ(path, only5501);
    EXPECT_EQ(id, "SCPH-5501");
    // The bundled image never stands in for a retail one.
    const std::string own = bios("own.bin", kOpenBiosCrc).string();
    EXPECT_EQ(resolve_match_session_bios_path(0, own.c_str(), "", argv0.c_str(), &path, &id), 1);
    EXPECT_EQ(path, "");
    // The shared folder is the last place looked in.
    const std::string shared = bios("xdg/kestrix/bios/SCPH1001.BIN", kScph1001).string();
    EXPECT_EQ(resolve_match_session_bios_path(kScph1001, "", "", argv0.c_str(), &path, &id), 1);
    EXPECT_EQ(path, shared);
    EXPECT_EQ(id, "SCPH-1001");
    ae_np_set_session_bios_token("", 0);
}
