// HD movie replacement against packs written by the pack generator: the
// list and index rules, the matching passes and the decoded-image choice.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "../../../tools/fmv_hd_pack.h"
#include "render/gl/present/fmv_hd.h"
#include <stb/stb_image.h>
#include "support/disc_images.h"
#include "support/scoped_env.h"

namespace {

constexpr int kW = 64, kH = 48, kFp = 16;

// Images whose number is in this set decode to a size other than their
// header's, as a damaged JPEG would.
std::set<int> g_bad_images;

uint8_t* checked_decode(const uint8_t* bytes, size_t size, int* w, int* h) {
    int comp = 0;
    uint8_t* px = stbi_load_from_memory(bytes, int(size), w, h, &comp, 4);
    if (px && g_bad_images.count(px[0] | px[1] << 8)) ++*w;
    return px;
}

class FmvHd : public ::testing::Test {
protected:
    void SetUp() override {
        env_.set("PSX_FMV_HD_DIR", pack().c_str());
        env_.set("PSX_FMV_HD_LEGACY", nullptr);
        gpu_fmv_hd_shutdown();
    }
    void TearDown() override {
        gpu_fmv_hd_shutdown();
        gpu_fmv_hd_set_decoder_for_test(nullptr);
        g_bad_images.clear();
    }
    std::string pack() const { return (dir_.path() / "fmv_hd").string(); }

    // One movie "m" with HD PNG frames.
    void one_movie(const fmvpack::IndexSpec& s) {
        ASSERT_TRUE(fmvpack::write_movie(pack(), "m", s, 0, kW, kH));
        ASSERT_TRUE(fmvpack::write_list(pack(), "m\n"));
    }

    // delivered -1: the sector at which the shown frame is delivered.
    static FmvHdQuery query(uint64_t cycle = 0, uint32_t serial = 0, int32_t delivered = -1) {
        return FmvHdQuery{cycle, cycle / 1000, 0, 0, 0, delivered, serial};
    }

    // Looks frame `frame` of movie `movie` up twice, the second time after the
    // workers are idle; the image number shown, -1 for the game's own frame.
    static int show(uint32_t movie, uint32_t frame, FmvHdQuery q, int visible = 0, int width = kW) {
        if (q.delivered_lba == -1) q.delivered_lba = int32_t(10 * frame);
        std::vector<uint8_t> px = fmvpack::synthetic_frame(visible ? visible : width, kH, kFp, kFp, movie, frame);
        if (visible) {
            std::vector<uint8_t> wide(size_t(width) * kH * 4, 0xEE);
            for (int y = 0; y < kH; ++y)
                std::memcpy(&wide[size_t(y) * width * 4], &px[size_t(y) * visible * 4], size_t(visible) * 4);
            px.swap(wide);
        }
        FmvHdFrame f{};
        const auto* p = reinterpret_cast<const uint32_t*>(px.data());
        gpu_fmv_hd_lookup(p, width, kH, visible, &q, &f);
        EXPECT_EQ(gpu_fmv_hd_wait_idle_for_test(5000), 1);
        if (!gpu_fmv_hd_lookup(p, width, kH, visible, &q, &f)) return -1;
        EXPECT_EQ(f.w, kW);
        EXPECT_EQ(f.h, kH);
        // B, G, R, A: the generator's red is the number's low byte, green its high byte.
        const uint8_t* b = reinterpret_cast<const uint8_t*>(f.pixels);
        EXPECT_EQ(b[0], 7);
        return b[2] | b[1] << 8;
    }

    kxtest::TempDir dir_;
    kxtest::ScopedEnv env_;
};

TEST_F(FmvHd, OffSwitchReadsNothing) {
    one_movie(fmvpack::IndexSpec{});
    env_.set("PSX_FMV_HD_DIR", "0");
    const uint64_t opened = gpu_fmv_hd_files_opened();
    EXPECT_EQ(show(0, 2, query()), -1);
    EXPECT_EQ(gpu_fmv_hd_files_opened(), opened);
    EXPECT_EQ(gpu_fmv_hd_movie_count(), 0);
}

TEST_F(FmvHd, ListSkipsPathsAndComments) {
    const char text[] = "# comment\r\nok\r\n\r\na/b\nc\\d\ne:f\n.\n..\nlast";
    std::vector<std::string> names;
    fmv_hd_parse_list(text, sizeof text - 1,
                      [](void* u, const char* n) { static_cast<std::vector<std::string>*>(u)->push_back(n); },
                      &names);
    EXPECT_EQ(names, (std::vector<std::string>{"ok", "last"}));
}

TEST_F(FmvHd, AtMostSixteenMoviesAndRejectedOnesTakeNoPlace) {
    std::string list = "broken\n";
    ASSERT_TRUE(fmvpack::write_list(pack(), ""));
    std::filesystem::create_directories(std::filesystem::path(pack()) / "broken");
    fmvpack::write_bytes(pack() + "/broken/index.bin", {'F', 'M', 'V', 'H', 'D', '0', '0', '3'});
    for (int i = 0; i < 20; ++i) {
        const std::string name = "m" + std::to_string(i);
        ASSERT_TRUE(fmvpack::write_movie(pack(), name, fmvpack::IndexSpec{}, uint32_t(i)));
        list += name + "\n";
    }
    ASSERT_TRUE(fmvpack::write_list(pack(), list));
    FmvHdFrame f{};
    const FmvHdQuery q = query();
    std::vector<uint32_t> px(kW * kH, 0);
    gpu_fmv_hd_lookup(px.data(), kW, kH, 0, &q, &f);
    EXPECT_EQ(gpu_fmv_hd_movie_count(), 16);
    // The sixteenth loaded is m15: movie 15's frames match, movie 16's do not.
    gpu_fmv_hd_shutdown();
    EXPECT_EQ(show(15, 1, query()), -1);  // no HD images were written
    char json[512];
    gpu_fmv_hd_debug_json(json, sizeof json);
    // Matched, but the pack has no image for it.
    EXPECT_NE(std::strstr(json, "\"cur_src\":1,"), nullptr) << json;
    EXPECT_NE(std::strstr(json, "\"last_best_dist\":0,"), nullptr) << json;
    gpu_fmv_hd_shutdown();
    show(16, 1, query());
    gpu_fmv_hd_debug_json(json, sizeof json);
    EXPECT_EQ(std::strstr(json, "\"last_best_dist\":0,"), nullptr) << json;
    EXPECT_NE(std::strstr(json, "\"cur_src\":-1,"), nullptr) << json;
}

TEST_F(FmvHd, IndexRules) {
    struct Case {
        const char* what;
        void (*mutate)(fmvpack::IndexSpec&, std::vector<uint8_t>&);
        int legacy;
        int accepted;
    };
    const auto put = [](std::vector<uint8_t>& b, size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
    };
    static decltype(put) s_put = put;
    const Case cases[] = {
        {"valid", [](fmvpack::IndexSpec&, std::vector<uint8_t>&) {}, 0, 1},
        {"no frames", [](fmvpack::IndexSpec&, std::vector<uint8_t>& b) { s_put(b, 8, 0); }, 0, 0},
        {"fingerprint 65 wide", [](fmvpack::IndexSpec&, std::vector<uint8_t>& b) { s_put(b, 12, 65); }, 0, 0},
        {"fingerprint 0 high", [](fmvpack::IndexSpec&, std::vector<uint8_t>& b) { s_put(b, 16, 0); }, 0, 0},
        {"no hd per frame", [](fmvpack::IndexSpec&, std::vector<uint8_t>& b) { s_put(b, 20, 0); }, 0, 0},
        {"hd per frame 2^30", [](fmvpack::IndexSpec&, std::vector<uint8_t>& b) { s_put(b, 20, 1u << 30); }, 0, 0},
        {"frames x hd too many",
         [](fmvpack::IndexSpec&, std::vector<uint8_t>& b) { s_put(b, 20, (1u << 30) - 1); }, 0, 0},
        {"crop 8193", [](fmvpack::IndexSpec&, std::vector<uint8_t>& b) { s_put(b, 32, 8193); }, 0, 0},
        {"ref 8193", [](fmvpack::IndexSpec&, std::vector<uint8_t>& b) { s_put(b, 44, 8193); }, 0, 0},
        {"crop x -2", [](fmvpack::IndexSpec&, std::vector<uint8_t>& b) { s_put(b, 48, uint32_t(-2)); }, 0, 0},
        {"crop y 8193", [](fmvpack::IndexSpec&, std::vector<uint8_t>& b) { s_put(b, 52, 8193); }, 0, 0},
        {"negative first lba", [](fmvpack::IndexSpec&, std::vector<uint8_t>& b) { s_put(b, 56, uint32_t(-1)); }, 0,
         0},
        {"last lba before first", [](fmvpack::IndexSpec&, std::vector<uint8_t>& b) { s_put(b, 60, 0); s_put(b, 56, 5); },
         0, 0},
        {"repeated stamp",
         [](fmvpack::IndexSpec&, std::vector<uint8_t>& b) { s_put(b, b.size() - 4, 10 * 6); }, 0, 0},
        {"stamp above 2^30",
         [](fmvpack::IndexSpec&, std::vector<uint8_t>& b) { s_put(b, b.size() - 4, (1u << 30) + 1); }, 0, 0},
        {"short by one byte", [](fmvpack::IndexSpec&, std::vector<uint8_t>& b) { b.pop_back(); }, 0, 0},
        {"other magic", [](fmvpack::IndexSpec&, std::vector<uint8_t>& b) { b[7] = '4'; }, 0, 0},
    };
    for (const Case& c : cases) {
        fmvpack::IndexSpec s;
        std::vector<uint8_t> b = fmvpack::index_bytes(s, 0);
        c.mutate(s, b);
        EXPECT_EQ(fmv_hd_check_index(b.data(), b.size(), c.legacy, 64ull << 20), c.accepted) << c.what;
    }
    // The fingerprints of all movies share 64 MiB.
    const std::vector<uint8_t> b = fmvpack::index_bytes(fmvpack::IndexSpec{}, 0);
    EXPECT_EQ(fmv_hd_check_index(b.data(), b.size(), 0, 8 * 256 + 8 * 4 - 1), 0);
    EXPECT_EQ(fmv_hd_check_index(b.data(), b.size(), 0, 8 * 256 + 8 * 4), 1);
}

TEST_F(FmvHd, LegacyIndexNeedsExactlyOne) {
    fmvpack::IndexSpec s;
    s.version = 2;
    one_movie(s);
    for (const char* v : {"1", "1 ", "01", "", "2"}) {
        env_.set("PSX_FMV_HD_LEGACY", v);
        gpu_fmv_hd_shutdown();
        EXPECT_EQ(show(0, 3, query()), std::strcmp(v, "1") == 0 ? 3 : -1) << '"' << v << '"';
    }
}

TEST_F(FmvHd, ShowsTheMatchedFrameAndFallsBackToEarlierImages) {
    one_movie(fmvpack::IndexSpec{});
    EXPECT_EQ(show(0, 5, query()), 5);
    EXPECT_EQ(show(0, 6, query(1000, 1)), 6);
    // A frame of no movie shows the game's own frame.
    EXPECT_EQ(show(9, 6, query(2000, 2)), -1);

    // Image 4 decodes to another size than its header: 3 shows for frame 4;
    // with 2 and 3 bad as well nothing of 4..2 is decoded.
    struct Case {
        std::set<int> bad;
        uint32_t frame;
        int shown;
    };
    const Case cases[] = {{{4}, 4, 3}, {{2, 3, 4}, 4, -1}, {{}, 4, 4}};
    for (const Case& c : cases) {
        gpu_fmv_hd_shutdown();
        g_bad_images = c.bad;
        gpu_fmv_hd_set_decoder_for_test(checked_decode);
        // The frames before it were shown first, so their images were queued then.
        for (uint32_t f = 2; f < c.frame; ++f) show(0, f, query(f * 1000, f));
        EXPECT_EQ(show(0, c.frame, query(c.frame * 1000, c.frame)), c.shown) << c.bad.size();
    }
}

// With four HD images per source frame at 15 source frames a second, the
// image follows the guest cycles since the frame was first matched.
TEST_F(FmvHd, SubFrameFollowsGuestCycles) {
    fmvpack::IndexSpec s;
    s.frames = 4, s.hd_per_frame = 4, s.rate_num = 15, s.rate_den = 1;
    one_movie(s);
    const uint64_t quarter = 33868800 / 15 / 4;  // guest cycles per HD image
    struct Step {
        uint64_t cycle;
        int image;
    };
    const Step steps[] = {{1000, 8}, {1000 + quarter + 10, 9}, {1000 + 3 * quarter + 10, 11}, {1000 + 9 * quarter, 11}};
    for (const Step& st : steps) EXPECT_EQ(show(0, 2, query(st.cycle, 7)), st.image) << st.cycle;
    // A new MDEC frame (decode serial) starts the frame's images again.
    EXPECT_EQ(show(0, 2, query(1000 + 10 * quarter, 8)), 8);
}

// A frame 12 levels off its fingerprint is kept by the tracking pass
// (threshold 14) but not found by the full pass (threshold 9).
TEST_F(FmvHd, SeekForcesTheFullSearch) {
    one_movie(fmvpack::IndexSpec{});
    ASSERT_EQ(show(0, 3, query(100, 1)), 3);
    std::vector<uint8_t> px = fmvpack::synthetic_frame(kW, kH, kFp, kFp, 0, 3);
    for (size_t i = 0; i < px.size(); ++i)
        if (i % 4 != 3) px[i] = uint8_t(px[i] + 12);
    const auto* p = reinterpret_cast<const uint32_t*>(px.data());
    FmvHdFrame f{};
    FmvHdQuery q = query(200, 1, 30);
    EXPECT_TRUE(gpu_fmv_hd_lookup(p, kW, kH, 0, &q, &f));
    q.guest_cycle = 300, q.stream_generation = 1;
    EXPECT_FALSE(gpu_fmv_hd_lookup(p, kW, kH, 0, &q, &f));
    char json[512];
    gpu_fmv_hd_debug_json(json, sizeof json);
    EXPECT_NE(std::strstr(json, "\"last_best_dist\":12,\"last_best_frame\":3,"), nullptr) << json;
    // Time running backwards is a reset too.
    ASSERT_EQ(show(0, 3, query(400, 1)), 3);
    q.guest_cycle = 399, q.stream_generation = 0;
    EXPECT_FALSE(gpu_fmv_hd_lookup(p, kW, kH, 0, &q, &f));
}

// Version 3 movies are candidates only inside their stream's sectors, and
// each frame only once its sector was delivered and before the next one's.
TEST_F(FmvHd, SectorStampsChooseCandidates) {
    fmvpack::IndexSpec s;
    s.lba_first = 100, s.lba_last = 200;
    one_movie(s);  // frame j delivered at sector 100 + 10 j
    struct Case {
        int32_t stream, delivered;
        int shown;
    };
    const Case cases[] = {{150, 150, 5}, {150, 159, 5}, {150, 160, -1}, {150, 149, -1}, {99, 150, -1}, {201, 150, -1},
                          {100, 150, 5}, {200, 150, 5}};
    for (const Case& c : cases) {
        gpu_fmv_hd_shutdown();
        FmvHdQuery q = query(0, 0, c.delivered);
        q.stream_lba = c.stream;
        EXPECT_EQ(show(0, 5, q), c.shown) << c.stream << " " << c.delivered;
    }
    // The last frame stays a candidate past its sector.
    FmvHdQuery q = query(0, 0, 5000);
    q.stream_lba = 150;
    EXPECT_EQ(show(0, 7, q), 7);
}

TEST_F(FmvHd, VisibleWidthLimitsTheFingerprint) {
    one_movie(fmvpack::IndexSpec{});
    // 48 columns shown of 64: the hidden columns hold other bytes.
    EXPECT_EQ(show(0, 4, query(), 48, kW), 4);
    gpu_fmv_hd_shutdown();
    // The full width given as the visible width is the whole frame.
    EXPECT_EQ(show(0, 4, query(), 0, kW), 4);
    FmvHdFrame f{};
    const FmvHdQuery q = query(0, 0, 40);
    std::vector<uint8_t> px = fmvpack::synthetic_frame(kW, kH, kFp, kFp, 0, 4);
    EXPECT_TRUE(gpu_fmv_hd_lookup(reinterpret_cast<const uint32_t*>(px.data()), kW, kH, kW, &q, &f));
}

TEST_F(FmvHd, DebugReportIsCutToItsBuffer) {
    one_movie(fmvpack::IndexSpec{});
    show(0, 1, query(77, 3));
    char full[512];
    const int n = gpu_fmv_hd_debug_json(full, sizeof full);
    ASSERT_EQ(n, int(std::strlen(full)));
    EXPECT_EQ(std::string(full).rfind("\"init\":1,\"enabled\":1,\"movies\":1,", 0), 0u) << full;
    EXPECT_NE(std::strstr(full, "\"guest_cycle\":77,"), nullptr) << full;
    EXPECT_NE(std::strstr(full, "\"decode_serial\":3"), nullptr) << full;
    char cut[16];
    EXPECT_EQ(gpu_fmv_hd_debug_json(cut, sizeof cut), n);
    EXPECT_EQ(std::string(cut), std::string(full, 15));
    uint64_t hd = 0, queries = 0, misses = 0;
    gpu_fmv_hd_stats(&hd, &queries, &misses);
    EXPECT_GE(hd, 1u);
    EXPECT_GE(queries, 2u);
}

}  // namespace
