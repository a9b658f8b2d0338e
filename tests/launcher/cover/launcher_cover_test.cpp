// Cover download and the desktop icon: serials and URLs, the picture check,
// the curl fetcher against a stub program, the synchronous fetch and the job
// with scripted fetchers, the ICO and PNG writers, and save icons on cards.
// Nothing here reaches the network.
#include "launcher/cover/launcher_cover.h"

#include "config/player_settings.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <stb/stb_image.h>

#include "launcher/launcher_model.h"
#include "launcher/screens/launcher_game_panel.h"
#include "support/config_fixtures.h"

namespace fs = std::filesystem;

namespace {

void be16(std::string& s, unsigned v) {
    s.push_back(char(v >> 8));
    s.push_back(char(v));
}
void be32(std::string& s, uint32_t v) {
    be16(s, v >> 16);
    be16(s, v & 0xFFFF);
}

// A JPEG header with a frame of the given kind, padded to `size` bytes (the
// pixels are never decoded by the check).
std::string jpeg(int width, int height, int sof = 0xC0, size_t size = 2048) {
    std::string s = "\xFF\xD8";
    s += "\xFF";  // a fill byte before the first marker
    s += "\xFF\xE0";
    be16(s, 16);
    s += std::string(14, 'J');
    s.push_back(char(0xFF));
    s.push_back(char(sof));
    be16(s, 17);
    s.push_back(8);
    be16(s, unsigned(height));
    be16(s, unsigned(width));
    s.push_back(3);
    s += std::string(9, '\1');
    s += "\xFF\xDA";
    if (s.size() < size) s += std::string(size - s.size(), '\0');
    return s;
}

std::string png_header(uint32_t width, uint32_t height, size_t size = 2048) {
    std::string s = "\x89PNG\r\n\x1A\n";
    be32(s, 13);
    s += "IHDR";
    be32(s, width);
    be32(s, height);
    s += std::string(size - s.size(), '\0');
    return s;
}

TEST(LauncherCover, SerialsAndUrls) {
    const struct {
        const char* text;
        const char* serial;  // null: refused
    } cases[] = {{"slus_012.34", "SLUS-01234"}, {"SLUS-01234", "SLUS-01234"}, {"slus01234", "SLUS-01234"},
                 {"SLUS-0123", nullptr},        {"SLUS-01234X", nullptr},      {"SL1S-01234", nullptr},
                 {"SLUS-01.234", nullptr},      {"SLUS--01234", nullptr},      {"", nullptr}};
    for (const auto& c : cases) {
        char out[11] = "junk";
        EXPECT_EQ(launcher_cover_serial(c.text, out), c.serial ? 1 : 0) << c.text;
        if (c.serial) {
            EXPECT_STREQ(out, c.serial) << c.text;
        }
    }
    char url[200] = "junk";
    ASSERT_EQ(launcher_cover_url("scus_944.55", url, sizeof url), 1);
    EXPECT_EQ(std::string(url), std::string(launcher_cover_endpoint()) + "/main/covers/default/SCUS-94455.jpg");
    EXPECT_EQ(std::string(url).rfind("https://", 0), 0u);
    EXPECT_EQ(launcher_cover_url("nope", url, sizeof url), 0);
    EXPECT_STREQ(url, "");
}

// The server is a setting: an HTTPS base address of plain characters; an
// empty text restores the public default, anything else is refused and the
// address in use stays.
TEST(LauncherCover, ServerSetting) {
    const std::string fallback = launcher_cover_default_endpoint();
    EXPECT_EQ(launcher_cover_endpoint(), fallback);
    const struct {
        const char* base;
        int accepted;
    } cases[] = {
        {"https://covers.example.org/psx", 1}, {"https://10.0.0.2/a_b-c", 1},  {"http://covers.example.org", 0},
        {"https://", 0},                        {"https://a.org/", 0},          {"https://a.org/x?y=1", 0},
        {"https://a.org/-K x", 0},              {"ftp://a.org", 0},             {"https://a.org:8443", 0},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(launcher_cover_set_endpoint(""), 1);
        EXPECT_EQ(launcher_cover_set_endpoint(c.base), c.accepted) << c.base;
        EXPECT_EQ(launcher_cover_endpoint(), c.accepted ? std::string(c.base) : fallback) << c.base;
        const auto* row = KestrixV4::player_setting_named("launcher.cover_server");
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(KestrixV4::player_setting_valid(*row, c.base), c.accepted != 0) << c.base;
    }
    ASSERT_EQ(launcher_cover_set_endpoint("https://covers.example.org/psx"), 1);
    char url[200];
    ASSERT_EQ(launcher_cover_url("scus_944.55", url, sizeof url), 1);
    EXPECT_STREQ(url, "https://covers.example.org/psx/main/covers/default/SCUS-94455.jpg");
    EXPECT_EQ(launcher_cover_set_endpoint(nullptr), 1);
    EXPECT_EQ(launcher_cover_endpoint(), fallback);
    EXPECT_EQ(fallback.rfind("https://", 0), 0u);
}

TEST(LauncherCover, PictureCheck) {
    kxtest::TempDir dir;
    std::string past_end = jpeg(100, 100);
    past_end.replace(3, 4, std::string("\xFF\xE0\x7F\xFF", 4));  // an APP segment longer than the file
    const struct {
        const char* name;
        std::string bytes;
        int width, height;  // 0: refused
    } cases[] = {
        {"baseline", jpeg(500, 700), 500, 700},
        {"progressive", jpeg(640, 480, 0xC2), 640, 480},
        {"extended", jpeg(64, 4096, 0xC1), 64, 4096},
        {"arithmetic", jpeg(640, 480, 0xC9), 0, 0},
        {"lossless", jpeg(640, 480, 0xC3), 0, 0},
        {"small_file", jpeg(640, 480, 0xC0, 900), 0, 0},
        {"past_end", past_end, 0, 0},
        {"png", png_header(256, 300), 256, 300},
        {"png_wide", png_header(4097, 100), 0, 0},
        {"png_small", png_header(63, 100), 0, 0},
        {"html", "<html>" + std::string(2000, ' ') + "</html>", 0, 0},
    };
    for (const auto& c : cases) {
        const fs::path p = dir.write(c.name, c.bytes);
        int w = -1, h = -1;
        EXPECT_EQ(launcher_cover_check_file(p.c_str(), &w, &h), c.width ? 1 : 0) << c.name;
        EXPECT_EQ(w, c.width) << c.name;
        EXPECT_EQ(h, c.height) << c.name;
    }
    EXPECT_EQ(launcher_cover_check_file((dir.path() / "missing").c_str(), nullptr, nullptr), 0);
}

// --- The curl fetcher against a stub program ---------------------------------

class CurlStub : public testing::Test {
protected:
    void SetUp() override { saved_ = g_launcher_cover_curl; }
    void TearDown() override { g_launcher_cover_curl = saved_; }
    // A program that records its arguments and the mode of its standard
    // output, writes `body` to the -o file and prints `code`.
    void stub(const std::string& body, const std::string& code, int exit_status = 0) {
        dir.write("body", body);
        const std::string script = "#!/bin/sh\n"
                                   "printf '%s\\n' \"$@\" > '" +
                                   (dir.path() / "args").string() +
                                   "'\n"
                                   "stat -L -c %a /proc/$$/fd/1 | cat > '" +
                                   (dir.path() / "mode").string() +
                                   "'\n"
                                   "while [ $# -gt 1 ]; do [ \"$1\" = -o ] && dest=\"$2\"; shift; done\n"
                                   "cp '" +
                                   (dir.path() / "body").string() +
                                   "' \"$dest\"\n"
                                   "printf '" +
                                   code + "'\nexit " + std::to_string(exit_status) + "\n";
        program_ = dir.write("curl", script).string();
        fs::permissions(program_, fs::perms::owner_all);
        g_launcher_cover_curl = program_.c_str();
    }
    std::vector<std::string> args() {
        std::vector<std::string> out;
        std::ifstream in(dir.path() / "args");
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }
    kxtest::TempDir dir;
    std::string program_;
    const char* saved_ = nullptr;
};

TEST_F(CurlStub, SpawnsTheFixedArgumentsAndMapsTheStatus) {
    const std::string url = "https://example.org/main/covers/default/SLUS-01234.jpg";
    const std::string dest = (dir.path() / "out.jpg").string();
    stub("picture", "200");
    ASSERT_EQ(launcher_cover_tool_available(), 1);
    EXPECT_EQ(launcher_cover_fetch_curl(nullptr, url.c_str(), dest.c_str()), 0);
    // argv[0] is "curl"; the shell shows the rest.
    // "-q" first: no curlrc can turn the certificate check off.
    const std::vector<std::string> want = {"-q", "-s", "-S", "-L", "--max-time", "20", "--proto", "=https",
                                           "--proto-redir", "=https", "-o", dest, "-w", "%{http_code}", url};
    EXPECT_EQ(args(), want);
    EXPECT_EQ(kxtest::read_text(dir.path() / "mode"), "600\n");
    EXPECT_EQ(kxtest::read_text(dest), "picture");
    EXPECT_FALSE(fs::exists(dest + ".code"));

    const struct {
        const char* code;
        int exit_status, result;
    } cases[] = {{"404", 0, 1}, {"404", 22, 2}, {"500", 0, 2}, {"200", 6, 2},  {"20", 0, 2},
                 {"2000", 0, 2}, {"", 0, 2},    {"abc", 0, 2}, {"200\\n", 0, 0}};
    for (const auto& c : cases) {
        stub("body", c.code, c.exit_status);
        EXPECT_EQ(launcher_cover_fetch_curl(nullptr, url.c_str(), dest.c_str()), c.result) << c.code;
        EXPECT_EQ(fs::exists(dest), c.result == 0) << c.code;
        EXPECT_FALSE(fs::exists(dest + ".code")) << c.code;
    }
}

TEST_F(CurlStub, RefusesOddUrlsAndAMissingProgram) {
    stub("body", "200");
    const std::string dest = (dir.path() / "out.jpg").string();
    for (const char* url : {"http://example.org/a.jpg", "https://", "https://a.org/x?y=1", "https://a.org/-K x",
                            "https://a.org/{a,b}.jpg", "HTTPS://a.org/a.jpg"}) {
        EXPECT_EQ(launcher_cover_fetch_curl(nullptr, url, dest.c_str()), 2) << url;
        EXPECT_FALSE(fs::exists(dir.path() / "args")) << url;
    }
    const std::string long_url = "https://a.org/" + std::string(150, 'a');
    EXPECT_EQ(launcher_cover_fetch_curl(nullptr, long_url.c_str(), dest.c_str()), 2);
    EXPECT_EQ(launcher_cover_fetch_curl(nullptr, "https://a.org/a.jpg", ""), 2);
    EXPECT_FALSE(fs::exists(dir.path() / "args"));
    const std::string missing = (dir.path() / "no-curl").string();
    g_launcher_cover_curl = missing.c_str();
    EXPECT_EQ(launcher_cover_tool_available(), 0);
    EXPECT_EQ(launcher_cover_fetch_curl(nullptr, "https://a.org/a.jpg", dest.c_str()), 3);
    // A file that cannot be run is no tool either.
    fs::permissions(program_, fs::perms::owner_read | fs::perms::owner_write);
    g_launcher_cover_curl = program_.c_str();
    EXPECT_EQ(launcher_cover_tool_available(), 0);
}

// --- The synchronous fetch and the job with scripted fetchers -----------------

struct Script {
    std::map<std::string, std::pair<int, std::string>> replies;  // serial -> result, body
    std::vector<std::string> urls;
    // The job test holds the worker here until released.
    std::mutex mu;
    std::condition_variable cv;
    bool hold = false;
};

int scripted(void* ctx, const char* url, const char* dest) {
    auto* s = static_cast<Script*>(ctx);
    {
        std::unique_lock<std::mutex> lock(s->mu);
        s->cv.wait(lock, [s] { return !s->hold; });
        s->urls.push_back(url);
    }
    for (const auto& [serial, reply] : s->replies)
        if (std::strstr(url, serial.c_str())) {
            std::ofstream(dest, std::ios::binary) << reply.second;
            return reply.first;
        }
    return 2;
}

std::vector<std::string> leftovers(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) {
        const std::string ext = e.path().extension().string();
        if (ext == ".part" || ext == ".code") out.push_back(e.path().filename().string());
    }
    return out;
}

TEST(LauncherCoverFetch, ResultsOfScriptedFetches) {
    const std::string html = "<!doctype html>" + std::string(3000, ' ');
    const struct {
        const char* name;
        std::vector<const char*> serials;
        std::map<std::string, std::pair<int, std::string>> replies;
        int result;
        const char* found;
        int attempts;
    } cases[] = {
        {"second found",
         {"SLUS-00001", "slus_000.02"},
         {{"SLUS-00001", {1, ""}}, {"SLUS-00002", {0, jpeg(300, 400)}}},
         2,
         "SLUS-00002",
         2},
        {"one serial twice", {"slus00001", "SLUS-00001"}, {{"SLUS-00001", {1, ""}}}, 3, "", 1},
        {"html page", {"SLUS-00001"}, {{"SLUS-00001", {0, html}}}, 5, "", 1},
        {"server error", {"SLUS-00001"}, {{"SLUS-00001", {2, ""}}}, 4, "", 1},
        {"no tool stops", {"SLUS-00001", "SLUS-00002"}, {{"SLUS-00001", {3, ""}}}, 7, "", 1},
        {"bad picture beats failure",
         {"SLUS-00001", "SLUS-00002"},
         {{"SLUS-00001", {0, html}}, {"SLUS-00002", {2, ""}}},
         5,
         "",
         2},
        {"no usable serial", {"nothing", nullptr}, {}, 6, "", 0},
    };
    for (const auto& c : cases) {
        kxtest::TempDir dir;
        const std::string dest = (dir.path() / "launcher-cover.jpg").string();
        Script s;
        s.replies = c.replies;
        char found[16] = "junk";
        EXPECT_EQ(launcher_cover_fetch_sync(c.serials.data(), int(c.serials.size()), dest.c_str(), scripted, &s, found),
                  c.result)
            << c.name;
        EXPECT_STREQ(found, c.found) << c.name;
        EXPECT_EQ(int(s.urls.size()), c.attempts) << c.name;
        EXPECT_EQ(fs::exists(dest), c.result == 2) << c.name;
        EXPECT_TRUE(leftovers(dir.path()).empty()) << c.name;
    }
    const char* one[] = {"SLUS-00001"};
    EXPECT_EQ(launcher_cover_fetch_sync(one, 0, "/nonexistent/x", scripted, nullptr, nullptr), 6);
    EXPECT_EQ(launcher_cover_fetch_sync(one, 1, "", scripted, nullptr, nullptr), 8);
    const std::string too_long(1025, 'a');
    EXPECT_EQ(launcher_cover_fetch_sync(one, 1, too_long.c_str(), scripted, nullptr, nullptr), 8);

    const struct {
        int result;
        const char* text;
    } texts[] = {{1, "Fetching the cover..."},
                 {2, "Cover saved."},
                 {3, "No cover for this disc at the source."},
                 {4, "The cover could not be fetched (no network?)."},
                 {5, "The file that came back is not a picture."},
                 {6, "This disc has no serial to look up."},
                 {7, "This system has no curl to fetch the cover with."},
                 {8, "The cover could not be saved in the game folder."},
                 {0, ""},
                 {9, ""}};
    for (const auto& t : texts) EXPECT_STREQ(launcher_cover_state_text(t.result), t.text) << t.result;
}

TEST(LauncherCoverFetch, AStoredCoverReplacesTheOldOne) {
    kxtest::TempDir dir;
    const fs::path dest = dir.write("launcher-cover.jpg", "old");
    Script s;
    s.replies = {{"SLUS-00001", {0, jpeg(300, 400)}}};
    const char* one[] = {"SLUS-00001"};
    EXPECT_EQ(launcher_cover_fetch_sync(one, 1, dest.c_str(), scripted, &s, nullptr), 2);
    EXPECT_EQ(kxtest::read_text(dest), jpeg(300, 400));
    // A destination that cannot be replaced reports 8 and leaves no part file.
    const fs::path blocked = dir.mkdir("blocked.jpg");
    dir.write("blocked.jpg/inside", "x");
    EXPECT_EQ(launcher_cover_fetch_sync(one, 1, blocked.c_str(), scripted, &s, nullptr), 8);
    EXPECT_TRUE(fs::exists(blocked / "inside"));
    EXPECT_TRUE(leftovers(dir.path()).empty());
}

TEST(LauncherCoverFetch, JobRunsOnAWorkerAndReportsOnce) {
    kxtest::TempDir dir;
    const std::string dest = (dir.path() / "launcher-cover.jpg").string();
    Script s;
    s.replies = {{"SLUS-00002", {0, jpeg(300, 400)}}};
    s.hold = true;
    const char* serials[] = {"SLUS-00001", "SLUS-00002"};
    const std::string too_long(1025, 'a');
    EXPECT_EQ(launcher_cover_job_start(serials, 2, too_long.c_str(), scripted, &s), 0);
    EXPECT_EQ(launcher_cover_job_start(serials, 2, "", scripted, &s), 0);
    ASSERT_EQ(launcher_cover_job_start(serials, 2, dest.c_str(), scripted, &s), 1);
    char found[16] = "junk";
    EXPECT_EQ(launcher_cover_job_poll(found), 1);
    EXPECT_STREQ(found, "");
    EXPECT_EQ(launcher_cover_job_take_finished(), 0);
    EXPECT_EQ(launcher_cover_job_start(serials, 2, dest.c_str(), scripted, &s), 0);  // one at a time
    {
        std::lock_guard<std::mutex> lock(s.mu);
        s.hold = false;
    }
    s.cv.notify_all();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!launcher_cover_job_take_finished() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(launcher_cover_job_poll(found), 2);
    EXPECT_STREQ(found, "SLUS-00002");
    EXPECT_EQ(launcher_cover_job_take_finished(), 0);
    EXPECT_EQ(launcher_cover_job_poll(nullptr), 2);  // stays finished until the next start
    EXPECT_TRUE(fs::exists(dest));
}

// --- Icons -----------------------------------------------------------------------

uint32_t le32(const std::string& s, size_t at) {
    return uint32_t(uint8_t(s[at])) | uint32_t(uint8_t(s[at + 1])) << 8 | uint32_t(uint8_t(s[at + 2])) << 16 |
           uint32_t(uint8_t(s[at + 3])) << 24;
}
uint32_t le16(const std::string& s, size_t at) { return uint32_t(uint8_t(s[at])) | uint32_t(uint8_t(s[at + 1])) << 8; }

// A cover: opaque, with a colour that changes along both axes.
std::vector<uint8_t> gradient(int w, int h) {
    std::vector<uint8_t> px(size_t(w) * size_t(h) * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = &px[(size_t(y) * size_t(w) + size_t(x)) * 4];
            p[0] = uint8_t(x * 255 / std::max(w - 1, 1)), p[1] = uint8_t(y * 255 / std::max(h - 1, 1)), p[2] = 90;
            p[3] = 255;
        }
    return px;
}

TEST(LauncherIcon, IcoLayoutFieldByField) {
    kxtest::TempDir dir;
    const std::vector<uint8_t> cover = gradient(500, 700);
    const fs::path path = dir.path() / "launcher-icon.ico";
    ASSERT_EQ(launcher_icon_write_ico(path.c_str(), cover.data(), 500, 700, 0), 1);
    const std::string f = kxtest::read_text(path);
    ASSERT_EQ(f.size(), 285478u);
    EXPECT_EQ(le16(f, 0), 0u);
    EXPECT_EQ(le16(f, 2), 1u);
    EXPECT_EQ(le16(f, 4), 4u);
    const int sides[4] = {16, 32, 48, 256};
    const uint32_t sizes[4] = {1128, 4264, 9640, 270376};
    uint32_t offset = 70;
    for (int i = 0; i < 4; ++i) {
        const size_t e = 6 + 16 * size_t(i);
        const int side = sides[i];
        EXPECT_EQ(uint8_t(f[e]), side == 256 ? 0 : side);
        EXPECT_EQ(uint8_t(f[e + 1]), side == 256 ? 0 : side);
        EXPECT_EQ(le16(f, e + 2), 0u);
        EXPECT_EQ(le16(f, e + 4), 1u);
        EXPECT_EQ(le16(f, e + 6), 32u);
        EXPECT_EQ(le32(f, e + 8), sizes[i]);
        EXPECT_EQ(le32(f, e + 12), offset);
        const size_t b = offset;
        EXPECT_EQ(le32(f, b), 40u);
        EXPECT_EQ(le32(f, b + 4), uint32_t(side));
        EXPECT_EQ(le32(f, b + 8), uint32_t(2 * side));
        EXPECT_EQ(le16(f, b + 12), 1u);
        EXPECT_EQ(le16(f, b + 14), 32u);
        EXPECT_EQ(le32(f, b + 16), 0u);
        EXPECT_EQ(le32(f, b + 20), sizes[i] - 40);
        for (size_t k = 24; k < 40; k += 4) EXPECT_EQ(le32(f, b + k), 0u);
        // Colour data bottom row first in BGRA, then the mask: set where alpha is 0.
        std::vector<uint8_t> sq(size_t(side) * size_t(side) * 4);
        launcher_icon_square(cover.data(), 500, 700, side, 0, sq.data());
        const size_t colour = b + 40, mask = colour + size_t(side) * size_t(side) * 4;
        const size_t mask_row = 4 * size_t((side + 31) / 32);
        int mismatches = 0, masked = 0;
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x) {
                const uint8_t* p = &sq[(size_t(side - 1 - y) * size_t(side) + size_t(x)) * 4];
                const size_t at = colour + (size_t(y) * size_t(side) + size_t(x)) * 4;
                mismatches += uint8_t(f[at]) != p[2] || uint8_t(f[at + 1]) != p[1] || uint8_t(f[at + 2]) != p[0] ||
                              uint8_t(f[at + 3]) != p[3];
                const bool bit = (uint8_t(f[mask + size_t(y) * mask_row + size_t(x / 8)]) >> (7 - x % 8)) & 1;
                mismatches += bit != (p[3] == 0);
                masked += bit;
            }
        EXPECT_EQ(mismatches, 0) << side;
        EXPECT_GT(masked, 0) << side;  // the transparent sides
        offset += sizes[i];
    }
    EXPECT_FALSE(fs::exists(path.string() + ".part"));
}

TEST(LauncherIcon, FittingAndThePngWriter) {
    kxtest::TempDir dir;
    const std::vector<uint8_t> cover = gradient(500, 700);
    std::vector<uint8_t> sq(256 * 256 * 4);
    launcher_icon_square(cover.data(), 500, 700, 256, 0, sq.data());
    // 500 x 700 fits as 183 x 256, centred: columns 36..218 opaque.
    for (int x = 0; x < 256; ++x) {
        const bool inside = x >= 36 && x < 36 + 183;
        EXPECT_EQ(sq[(128 * 256 + size_t(x)) * 4 + 3], inside ? 255 : 0) << x;
    }
    const fs::path png = dir.path() / "launcher-icon.png";
    ASSERT_EQ(launcher_icon_write_png(png.c_str(), cover.data(), 500, 700, 256, 0), 1);
    int w = 0, h = 0, n = 0;
    std::unique_ptr<uint8_t, void (*)(void*)> decoded(stbi_load(png.c_str(), &w, &h, &n, 4), stbi_image_free);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(w, 256);
    EXPECT_EQ(h, 256);
    EXPECT_EQ(n, 4);
    EXPECT_EQ(std::memcmp(decoded.get(), sq.data(), sq.size()), 0);
    EXPECT_FALSE(fs::exists(png.string() + ".part"));
    EXPECT_EQ(launcher_icon_write_png(png.c_str(), cover.data(), 500, 700, 1025, 0), 0);
    const std::string long_path = (dir.path() / std::string(1100, 'a')).string();
    EXPECT_EQ(launcher_icon_write_png(long_path.c_str(), cover.data(), 500, 700, 16, 0), 0);

    // A save icon in pixel-art mode: every source pixel becomes a 16 x 16 block.
    std::vector<uint8_t> icon(16 * 16 * 4);
    for (size_t i = 0; i < 256; ++i) {
        icon[i * 4] = uint8_t(i), icon[i * 4 + 1] = uint8_t(255 - i), icon[i * 4 + 3] = (i % 3) ? 255 : 0;
        if (!icon[i * 4 + 3]) icon[i * 4] = icon[i * 4 + 1] = 0;
    }
    launcher_icon_square(icon.data(), 16, 16, 256, 1, sq.data());
    int mismatches = 0;
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x)
            mismatches += std::memcmp(&sq[(size_t(y) * 256 + size_t(x)) * 4],
                                      &icon[size_t((y / 16) * 16 + x / 16) * 4], 4) != 0;
    EXPECT_EQ(mismatches, 0);
    // The smooth mode blends the same icon between its pixels.
    launcher_icon_square(icon.data(), 16, 16, 256, 0, sq.data());
    EXPECT_NE(sq[(8 * 256 + 16) * 4], icon[1 * 4]);
}

TEST(LauncherIcon, IconWriteReportsTheIco) {
    kxtest::TempDir dir;
    auto m = std::make_unique<LauncherModel>();
    std::snprintf(m->user_dir, sizeof m->user_dir, "%s/", dir.path().c_str());
    const std::vector<uint8_t> icon = gradient(16, 16);
    icon_write(m.get(), icon.data(), 16, 16, true);
    EXPECT_STREQ(game_toast_text(), "Icon saved in the game folder: launcher-icon.ico");
    EXPECT_EQ(fs::file_size(dir.path() / "launcher-icon.ico"), 285478u);
    EXPECT_TRUE(fs::exists(dir.path() / "launcher-icon.png"));
    std::snprintf(m->user_dir, sizeof m->user_dir, "%s/missing/", dir.path().c_str());
    icon_write(m.get(), icon.data(), 16, 16, true);
    EXPECT_STREQ(game_toast_text(), "The icon could not be saved in the game folder.");
    game_panel_run_end();
}

// --- Save icons on memory cards ---------------------------------------------------

// A card with one save of `code` in block 2 whose icon is colour 0 at the
// left half and pure red at the right half.
std::string card_with_save(const char* code, uint8_t icon_flag, size_t header = 0) {
    std::string card(131072, '\0');
    card[0] = 'M', card[1] = 'C';
    std::string d(128, '\0');
    d[0] = 0x51;
    const std::string name = std::string("BA") + code + "GAME";
    d.replace(10, name.size(), name);
    card.replace(128 * 2, 128, d);
    std::string save(8192, '\0');
    save[0] = 'S', save[1] = 'C', save[2] = char(icon_flag);
    save[96 + 2] = 0x1F;  // colour 1: red 31
    for (int y = 0; y < 16; ++y)
        for (int x = 8; x < 16; x += 2) save[size_t(128 + y * 8 + x / 2)] = 0x11;
    card.replace(8192 * 2, 8192, save);
    return std::string(header, 'H') + card;
}

TEST(LauncherIcon, SaveIconFromMemoryCards) {
    kxtest::TempDir dir;
    const char* serials[] = {"SLES-99999", "slus_012.34"};
    const struct {
        const char* name;
        std::string bytes;
        int found;
    } cases[] = {
        {"plain", card_with_save("SLUS-01234", 0x11), 2},
        {"header64", card_with_save("SLUS-01234", 0x12, 64), 2},
        {"header3904", card_with_save("SLUS-01234", 0x13, 3904), 2},
        {"odd size", card_with_save("SLUS-01234", 0x11) + "x", 0},
        {"other game", card_with_save("SCES-01234", 0x11), 0},
        {"no icon", card_with_save("SLUS-01234", 0x10), 0},
    };
    for (const auto& c : cases) {
        const fs::path p = dir.write(c.name, c.bytes);
        std::vector<uint8_t> px(16 * 16 * 4, 0xAB);
        int block = -1;
        EXPECT_EQ(launcher_icon_from_memcard(p.c_str(), serials, 2, px.data(), &block), c.found ? 1 : 0) << c.name;
        EXPECT_EQ(block, c.found) << c.name;
        if (!c.found) continue;
        const uint8_t clear[4] = {0, 0, 0, 0}, red[4] = {255, 0, 0, 255};
        int wrong = 0;
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) wrong += std::memcmp(&px[size_t(y * 16 + x) * 4], x >= 8 ? red : clear, 4) != 0;
        EXPECT_EQ(wrong, 0) << c.name;
    }
    std::vector<uint8_t> px(16 * 16 * 4);
    EXPECT_EQ(launcher_icon_from_memcard((dir.path() / "missing").c_str(), serials, 2, px.data(), nullptr), 0);
}

}  // namespace
