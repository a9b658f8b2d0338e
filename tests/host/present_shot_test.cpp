#include "host/present_shot.h"

#include <SDL3/SDL.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/host_frame.h"
#include "host/present.h"
#include "support/png_read.h"

namespace fs = std::filesystem;

namespace {

class PresentShotTest : public ::testing::Test {
protected:
    void SetUp() override {
        present_shot_reset_for_test();
        g_host_modes.headless = false;
        dir_ = fs::temp_directory_path() / ("kx_shot_" + std::to_string(::getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override {
        g_host_modes = HostFrameModes{};
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    fs::path dir_;
};

// A software renderer drawing into a target texture, as the presenter does
// when it composes the window picture.
struct TargetRenderer {
    SDL_Surface* surface = nullptr;
    SDL_Renderer* renderer = nullptr;
    SDL_Texture* target = nullptr;

    bool open(int w, int h) {
        if (!SDL_InitSubSystem(SDL_INIT_VIDEO)) return false;
        surface = SDL_CreateSurface(w, h, SDL_PIXELFORMAT_XRGB8888);
        renderer = surface ? SDL_CreateSoftwareRenderer(surface) : nullptr;
        target = renderer ? SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_TARGET, w, h)
                          : nullptr;
        return target && SDL_SetRenderTarget(renderer, target);
    }
    ~TargetRenderer() {
        if (target) SDL_DestroyTexture(target);
        if (renderer) SDL_DestroyRenderer(renderer);
        if (surface) SDL_DestroySurface(surface);
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }
    void fill(int x, int y, int w, int h, uint8_t r, uint8_t g, uint8_t b) {
        SDL_SetRenderDrawColor(renderer, r, g, b, 255);
        const SDL_FRect rect{float(x), float(y), float(w), float(h)};
        SDL_RenderFillRect(renderer, &rect);
    }
};

std::vector<uint8_t> read_bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

}  // namespace

TEST_F(PresentShotTest, ScreenshotEqualsWhatWasDrawnWithStoredBlockLayout) {
    TargetRenderer t;
    if (!t.open(320, 240)) GTEST_SKIP() << "no SDL software renderer: " << SDL_GetError();
    SDL_SetRenderDrawColor(t.renderer, 0, 0, 0, 255);
    SDL_RenderClear(t.renderer);
    t.fill(0, 0, 160, 120, 255, 0, 0);
    t.fill(160, 0, 160, 120, 0, 255, 0);
    t.fill(0, 120, 160, 120, 0, 0, 255);
    t.fill(200, 150, 30, 20, 17, 34, 51);

    const fs::path path = dir_ / "shot.png";
    const uint32_t before = present_shot_seq();
    ASSERT_EQ(present_shot_request(path.c_str()), 1);
    EXPECT_EQ(present_shot_seq(), before);
    ASSERT_EQ(present_shot_software_take(t.renderer), 1);
    EXPECT_EQ(present_shot_seq(), before + 1);
    EXPECT_EQ(present_shot_ok(), 1);
    EXPECT_EQ(present_shot_software_take(t.renderer), 0) << "the request is served once";

    int w = 0, h = 0;
    std::vector<uint8_t> rgb;
    ASSERT_TRUE(test_read_png_rgb(path.string(), w, h, rgb));
    ASSERT_EQ(w, 320);
    ASSERT_EQ(h, 240);
    auto px = [&](int x, int y) {
        const uint8_t* p = &rgb[(size_t(y) * 320 + size_t(x)) * 3];
        return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
    };
    for (int y = 0; y < 240; ++y) {
        for (int x = 0; x < 320; ++x) {
            uint32_t want = 0;
            if (y < 120) want = x < 160 ? 0xFF0000 : 0x00FF00;
            else if (x < 160) want = 0x0000FF;
            if (x >= 200 && x < 230 && y >= 150 && y < 170) want = 0x112233;
            ASSERT_EQ(px(x, y), want) << "at " << x << "," << y;
        }
    }

    // 240 rows of 1 + 960 bytes: three full stored blocks and one of 34,035.
    const std::vector<uint8_t> file = read_bytes(path);
    size_t pos = 8;
    std::vector<uint8_t> idat;
    while (pos + 12 <= file.size()) {
        const uint32_t len = be32(&file[pos]);
        const std::string type(reinterpret_cast<const char*>(&file[pos + 4]), 4);
        if (type == "IDAT") idat.assign(file.begin() + long(pos + 8), file.begin() + long(pos + 8 + len));
        pos += 12 + len;
    }
    ASSERT_GE(idat.size(), 2u);
    EXPECT_EQ(idat[0], 0x78);
    EXPECT_EQ(idat[1], 0x01);
    std::vector<std::pair<int, unsigned>> blocks;
    size_t q = 2;
    for (int guard = 0; guard < 8 && q + 5 <= idat.size(); ++guard) {
        const unsigned len = idat[q + 1] | idat[q + 2] << 8;
        const unsigned nlen = idat[q + 3] | idat[q + 4] << 8;
        EXPECT_EQ(len ^ 0xFFFFu, nlen);
        blocks.emplace_back(idat[q], len);
        q += 5 + len;
        if (idat[q - 5 - len] & 1) break;
    }
    const std::vector<std::pair<int, unsigned>> want_blocks = {{0, 65535}, {0, 65535}, {0, 65535}, {1, 34035}};
    EXPECT_EQ(blocks, want_blocks);
    EXPECT_EQ(q + 4, idat.size()) << "Adler-32 follows the last block";
}

TEST_F(PresentShotTest, BlankPresentedFrameIsBlack) {
    TargetRenderer t;
    if (!t.open(64, 48)) GTEST_SKIP() << "no SDL software renderer: " << SDL_GetError();
    SDL_SetRenderDrawColor(t.renderer, 0, 0, 0, 255);
    SDL_RenderClear(t.renderer);
    const fs::path path = dir_ / "blank.png";
    ASSERT_EQ(present_shot_request(path.c_str()), 1);
    ASSERT_EQ(present_shot_software_take(t.renderer), 1);
    int w = 0, h = 0;
    std::vector<uint8_t> rgb;
    ASSERT_TRUE(test_read_png_rgb(path.string(), w, h, rgb));
    EXPECT_EQ(w * h * 3, int(rgb.size()));
    for (uint8_t b : rgb) ASSERT_EQ(b, 0);
}

TEST_F(PresentShotTest, OnlyTheLastPendingPathIsWritten) {
    TargetRenderer t;
    if (!t.open(8, 8)) GTEST_SKIP() << "no SDL software renderer: " << SDL_GetError();
    const fs::path first = dir_ / "first.png", second = dir_ / "second.png";
    ASSERT_EQ(present_shot_request(first.c_str()), 1);
    ASSERT_EQ(present_shot_request(second.c_str()), 1);
    ASSERT_EQ(present_shot_software_take(t.renderer), 1);
    EXPECT_FALSE(fs::exists(first));
    EXPECT_TRUE(fs::exists(second));
}

TEST_F(PresentShotTest, FailuresPublishZeroAndAdvanceTheSequence) {
    TargetRenderer t;
    if (!t.open(8, 8)) GTEST_SKIP() << "no SDL software renderer: " << SDL_GetError();
    const fs::path missing_dir = dir_ / "no" / "such" / "dir" / "x.png";
    ASSERT_EQ(present_shot_request(missing_dir.c_str()), 1);
    const uint32_t before = present_shot_seq();
    ASSERT_EQ(present_shot_software_take(t.renderer), 1);
    EXPECT_EQ(present_shot_seq(), before + 1);
    EXPECT_EQ(present_shot_ok(), 0);

    // No renderer to read back from.
    ASSERT_EQ(present_shot_request((dir_ / "y.png").c_str()), 1);
    ASSERT_EQ(present_shot_software_take(nullptr), 1);
    EXPECT_EQ(present_shot_seq(), before + 2);
    EXPECT_EQ(present_shot_ok(), 0);
    EXPECT_FALSE(fs::exists(dir_ / "y.png"));
}

TEST_F(PresentShotTest, FailedWriteRemovesThePartialFile) {
    // A file-size limit makes the write fail part-way, as a full disk would.
    std::vector<uint8_t> rgb(size_t(64) * 64 * 3, 0x5A);
    const fs::path path = dir_ / "partial.png";
    struct rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    auto* old_handler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    small.rlim_cur = 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const int ok = present_shot_write_png(path.c_str(), rgb.data(), 64, 64);
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, old_handler);
    EXPECT_EQ(ok, 0);
    EXPECT_FALSE(fs::exists(path));

    // A device is never removed, whatever the outcome.
    if (fs::exists("/dev/full")) {
        EXPECT_EQ(present_shot_write_png("/dev/full", rgb.data(), 64, 64), 0);
        EXPECT_TRUE(fs::exists("/dev/full"));
    }
}

TEST_F(PresentShotTest, RequestAndTakeEdgeCases) {
    const std::string p511(511, 'a'), p512(512, 'b');
    struct Case {
        const char* name;
        const char* path;
        int want;
    } cases[] = {
        {"null", nullptr, 0},
        {"empty", "", 0},
        {"511 bytes", p511.c_str(), 1},
        {"512 bytes", p512.c_str(), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        present_shot_reset_for_test();
        EXPECT_EQ(present_shot_request(c.path), c.want);
        EXPECT_EQ(psx_video_telemetry_capture(c.path), c.want);
        char buf[600];
        EXPECT_EQ(present_shot_take(buf, sizeof buf), c.want);
        if (c.want) {
            EXPECT_STREQ(buf, c.path);
        }
    }

    const char* error = nullptr;
    EXPECT_EQ(present_shot_request_checked(p512.c_str(), &error), 0);
    ASSERT_NE(error, nullptr);
    EXPECT_STREQ(error, "screenshot path is too long");

    // A short buffer gets the start of the path and a terminator.
    ASSERT_EQ(present_shot_request("/tmp/a-long-screenshot-name.png"), 1);
    char small[16];
    std::memset(small, 'x', sizeof small);
    EXPECT_EQ(present_shot_take(small, sizeof small), 1);
    EXPECT_EQ(std::strlen(small), 15u);
    EXPECT_STREQ(small, "/tmp/a-long-scr");
    EXPECT_EQ(present_shot_take(small, sizeof small), 0) << "taking clears the request";

    char buf[8];
    ASSERT_EQ(present_shot_request("/tmp/x.png"), 1);
    EXPECT_EQ(present_shot_take(nullptr, 8), 0);
    EXPECT_EQ(present_shot_take(buf, 0), 0);
    EXPECT_EQ(present_shot_take(buf, -1), 0);
    EXPECT_EQ(present_shot_take(buf, sizeof buf), 1) << "a refused take leaves the request pending";

    g_host_modes.headless = true;
    EXPECT_EQ(present_shot_request("/tmp/x.png"), 0);
    EXPECT_EQ(present_shot_take(buf, sizeof buf), 0);
    g_host_modes.headless = false;

    // The Vulkan presenter has no readback: refused, nothing pending.
    g_present_backends.vk_active = true;
    EXPECT_EQ(present_shot_request("/tmp/x.png"), 0);
    EXPECT_EQ(psx_video_telemetry_capture("/tmp/x.png"), 0);
    EXPECT_EQ(present_shot_take(buf, sizeof buf), 0);
    g_present_backends.vk_active = false;
}

TEST_F(PresentShotTest, DonePublishesNormalisedResult) {
    const uint32_t s0 = present_shot_seq();
    present_shot_done(7);
    EXPECT_EQ(present_shot_seq(), s0 + 1);
    EXPECT_EQ(present_shot_ok(), 1);
    present_shot_done(0);
    EXPECT_EQ(present_shot_seq(), s0 + 2);
    EXPECT_EQ(present_shot_ok(), 0);
}
