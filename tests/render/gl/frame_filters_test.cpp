// The exported frame blend and flash guard on small solid-colour frames.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "render/gl/frame_filters.h"

namespace frame_filters {

namespace {

constexpr int32_t kW = 16, kH = 8;
constexpr uint32_t kBlack = 0xFF000000u, kWhite = 0xFFFFFFFFu;

struct BlendDeleter {
    void operator()(DidezoFrameBlend* s) const { didezo_frame_blend_destroy(s); }
};
struct GuardDeleter {
    void operator()(DidezoFlashGuard* g) const { didezo_flash_guard_destroy(g); }
};
using Blend = std::unique_ptr<DidezoFrameBlend, BlendDeleter>;
using Guard = std::unique_ptr<DidezoFlashGuard, GuardDeleter>;

std::vector<uint32_t> frame(uint32_t colour, int32_t w = kW, int32_t h = kH) {
    return std::vector<uint32_t>(std::size_t(w) * h, colour);
}

int apply(DidezoFlashGuard* g, std::vector<uint32_t>& f) { return didezo_flash_guard_apply(g, f.data(), kW, kH, kW * 4); }

TEST(FrameBlend, AveragesWithThePreviousFrameAndStoresTheNewOne) {
    Blend b(didezo_frame_blend_create());
    std::vector<uint32_t> white = frame(kWhite), black = frame(kBlack);
    EXPECT_EQ(didezo_frame_blend_apply(b.get(), white.data(), kW, kH, kW * 4), 0) << "first frame only stored";
    EXPECT_EQ(white, frame(kWhite));
    EXPECT_EQ(didezo_frame_blend_apply(b.get(), black.data(), kW, kH, kW * 4), 1);
    EXPECT_EQ(black, frame(0xFF7F7F7Fu));
    // The stored frame is now the black one: a held blend of white with it.
    std::vector<uint32_t> held = frame(kWhite);
    EXPECT_EQ(didezo_frame_blend_apply_holding(b.get(), held.data(), kW, kH, kW * 4), 1);
    EXPECT_EQ(held, frame(0xFF7F7F7Fu));
    held = frame(kWhite);
    EXPECT_EQ(didezo_frame_blend_apply_holding(b.get(), held.data(), kW, kH, kW * 4), 1) << "still black";
    EXPECT_EQ(held, frame(0xFF7F7F7Fu));

    // A size change or a reset passes the next frame through.
    std::vector<uint32_t> big = frame(kWhite, kW * 2, kH);
    EXPECT_EQ(didezo_frame_blend_apply_holding(b.get(), big.data(), kW * 2, kH, kW * 8), 0);
    EXPECT_EQ(didezo_frame_blend_apply(b.get(), big.data(), kW * 2, kH, kW * 8), 0);
    didezo_frame_blend_reset(b.get());
    EXPECT_EQ(didezo_frame_blend_apply(b.get(), big.data(), kW * 2, kH, kW * 8), 0);
    EXPECT_EQ(big, frame(kWhite, kW * 2, kH));
}

TEST(FrameFilters, RefuseBadFrames) {
    Blend b(didezo_frame_blend_create());
    Guard g(didezo_flash_guard_create());
    std::vector<uint32_t> f = frame(kWhite);
    struct Case {
        uint32_t* pixels;
        int32_t w, h;
        uint64_t stride;
    };
    const Case cases[] = {{nullptr, kW, kH, kW * 4}, {f.data(), 0, kH, kW * 4}, {f.data(), kW, 0, kW * 4},
                          {f.data(), kW, kH, kW * 4 - 1}};
    for (const Case& c : cases) {
        EXPECT_EQ(didezo_frame_blend_apply(b.get(), c.pixels, c.w, c.h, c.stride), 0);
        EXPECT_EQ(didezo_frame_blend_apply_holding(b.get(), c.pixels, c.w, c.h, c.stride), 0);
        EXPECT_EQ(didezo_flash_guard_apply(g.get(), c.pixels, c.w, c.h, c.stride), 0);
    }
    EXPECT_EQ(didezo_frame_blend_apply(nullptr, f.data(), kW, kH, kW * 4), 0);
    DidezoFlashGuardStats stats;
    didezo_flash_guard_get_stats(g.get(), &stats);
    EXPECT_EQ(stats.frames, 0u);
}

TEST(FlashGuard, SpreadsASuddenChangeOverThreeFrames) {
    Guard g(didezo_flash_guard_create());
    EXPECT_EQ(didezo_flash_guard_get_limit(g.get()), 12);
    std::vector<uint32_t> f = frame(kBlack);
    EXPECT_EQ(apply(g.get(), f), 0);
    f = frame(kWhite);
    EXPECT_EQ(apply(g.get(), f), 1);
    EXPECT_EQ(f, frame(0xFF0B0B0Bu)) << "255 x 12 / 256 = 11 per channel";
    f = frame(kWhite);
    EXPECT_EQ(apply(g.get(), f), 1);
    EXPECT_EQ(f, frame(0xFF161616u)) << "another damped step from the frame shown";
    f = frame(kWhite);
    EXPECT_EQ(apply(g.get(), f), 0);
    EXPECT_EQ(f, frame(kWhite));
    DidezoFlashGuardStats stats;
    didezo_flash_guard_get_stats(g.get(), &stats);
    EXPECT_EQ(stats.frames, 4u);
    EXPECT_EQ(stats.damped, 2u);
    EXPECT_EQ(stats.flashes, 0u);
    EXPECT_EQ(stats.max_delta, 255u);

    // A darkening step moves down by whole steps too.
    f = frame(kBlack);
    EXPECT_EQ(apply(g.get(), f), 1);
    EXPECT_EQ(f, frame(0xFFF3F3F3u)) << "255 - ceil(255 x 12 / 256)";
}

// Every pixel of a damped frame, in full groups of four and in a row's
// last pixels, moves by the same k/256 of its own change, brightening or
// darkening, and keeps the new frame's alpha.
TEST(FlashGuard, DampsEveryPixelByTheSameFraction) {
    constexpr int32_t w = 7, h = 4;  // one group of four and three left over per row
    uint32_t seed = 12345;
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u, seed >> 8; };
    for (const bool brighten : {true, false}) {
        SCOPED_TRACE(brighten ? "brighten" : "darken");
        std::vector<uint32_t> was(std::size_t(w) * h), now(was.size());
        for (std::size_t i = 0; i < was.size(); ++i) {
            uint32_t a = 0, b = 0;
            for (int c = 0; c < 3; ++c) {
                const uint32_t dark = next() % 40, bright = 200 + next() % 56;
                a |= (brighten ? dark : bright) << (8 * c);
                b |= (brighten ? bright : dark) << (8 * c);
            }
            was[i] = a | (next() & 0xFF) << 24;
            now[i] = b | (next() & 0xFF) << 24;
        }
        Guard g(didezo_flash_guard_create());
        std::vector<uint32_t> shown = was, f = now;
        ASSERT_EQ(didezo_flash_guard_apply(g.get(), shown.data(), w, h, w * 4), 0);
        ASSERT_EQ(didezo_flash_guard_apply(g.get(), f.data(), w, h, w * 4), 1);
        auto damp = [](uint32_t b, uint32_t a, int k) {
            uint32_t out = b & 0xFF000000u;
            for (int c = 0; c < 3; ++c) {
                const int ca = int(a >> (8 * c) & 0xFF), cb = int(b >> (8 * c) & 0xFF);
                out |= uint32_t(ca + ((cb - ca) * k >> 8)) << (8 * c);
            }
            return out;
        };
        int k = 1;
        while (k < 256 && damp(now[0], was[0], k) != f[0]) ++k;
        ASSERT_LT(k, 256) << "no fraction gives the first pixel";
        for (std::size_t i = 0; i < f.size(); ++i) EXPECT_EQ(f[i], damp(now[i], was[i], k)) << "pixel " << i;
    }
}

TEST(FlashGuard, FlickerKeepsTheAlertRunning) {
    Guard g(didezo_flash_guard_create());
    std::vector<uint32_t> f;
    int damped_white = 0, passed_black = 0;
    for (int i = 0; i < 20; ++i) {
        const bool white = i % 2 == 1;
        f = frame(white ? kWhite : kBlack);
        const int r = apply(g.get(), f);
        if (white && r == 1 && (f[0] & 0xFF) < 0x20) ++damped_white;
        if (!white && i > 0 && r == 0) ++passed_black;
    }
    EXPECT_EQ(damped_white, 10) << "every white frame stays a dim grey";
    EXPECT_EQ(passed_black, 9);
    DidezoFlashGuardStats stats;
    didezo_flash_guard_get_stats(g.get(), &stats);
    EXPECT_EQ(stats.flashes, 1u);
    EXPECT_EQ(stats.alert_active, 1u);
}

TEST(FlashGuard, LimitsResetsAndSizeChanges) {
    Guard g(didezo_flash_guard_create());
    const std::pair<int32_t, int32_t> limits[] = {{-5, 0}, {1000, 255}, {30, 30}};
    for (auto [set, stored] : limits) {
        didezo_flash_guard_set_limit(g.get(), set);
        EXPECT_EQ(didezo_flash_guard_get_limit(g.get()), stored);
    }
    EXPECT_EQ(didezo_flash_guard_get_limit(nullptr), 0);

    didezo_flash_guard_set_limit(g.get(), 0);
    std::vector<uint32_t> f = frame(kBlack);
    EXPECT_EQ(apply(g.get(), f), 0);
    DidezoFlashGuardStats stats;
    didezo_flash_guard_get_stats(g.get(), &stats);
    EXPECT_EQ(stats.frames, 0u) << "a limit of 0 switches the guard off";

    didezo_flash_guard_set_limit(g.get(), 12);
    f = frame(kBlack);
    apply(g.get(), f);
    didezo_flash_guard_reset(g.get());
    f = frame(kWhite);
    EXPECT_EQ(apply(g.get(), f), 0) << "first frame after a reset";
    std::vector<uint32_t> big = frame(kBlack, kW * 2, kH);
    EXPECT_EQ(didezo_flash_guard_apply(g.get(), big.data(), kW * 2, kH, kW * 8), 0) << "first after a size change";
    EXPECT_EQ(big, frame(kBlack, kW * 2, kH));

    didezo_flash_guard_get_stats(nullptr, &stats);
    EXPECT_EQ(stats.frames, 0u);
}

TEST(FlashGuard, MeasuresEverySecondRowAndFourthPixel) {
    // Only unsampled pixels change: the mean does not move, so nothing is
    // damped.
    Guard g(didezo_flash_guard_create());
    std::vector<uint32_t> f = frame(kBlack);
    apply(g.get(), f);
    f = frame(kBlack);
    for (int32_t y = 0; y < kH; ++y)
        for (int32_t x = 0; x < kW; ++x)
            if (y % 2 == 1 || x % 4 != 0) f[std::size_t(y) * kW + x] = kWhite;
    EXPECT_EQ(apply(g.get(), f), 0);
}

}  // namespace

}  // namespace frame_filters
