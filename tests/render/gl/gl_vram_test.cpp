// CPU/GL coherency: the pending upload list, the coherency ring, VRAM
// through GL at each surface scale, the authority modes, the present cells
// and the 24-bit display band.
#include "render/gl/gl_fixture.h"

#include <algorithm>
#include <cstring>

namespace {

using kxgl::c;
using kxgl::UploadRect;

struct Rect4 {
    int x0, y0, x1, y1;
};

std::vector<Rect4> queued() {
    std::vector<Rect4> out;
    for (int i = 0; i < c.upload_count; ++i)
        out.push_back({c.uploads[i].x0, c.uploads[i].y0, c.uploads[i].x1, c.uploads[i].y1});
    return out;
}

bool operator==(const Rect4& a, const Rect4& b) {
    return a.x0 == b.x0 && a.y0 == b.y0 && a.x1 == b.x1 && a.y1 == b.y1;
}

std::ostream& operator<<(std::ostream& os, const Rect4& r) {
    return os << "(" << r.x0 << "," << r.y0 << ")-(" << r.x1 << "," << r.y1 << ")";
}

// Without a pipeline nothing is uploaded, so the list shows what merged.
class GlUploadQueue : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(kxgl::g.active, 0);
        c.upload_count = 0;
    }
    void TearDown() override { c.upload_count = 0; }
};

TEST_F(GlUploadQueue, MergesContainedAndTouchingRectangles) {
    struct Case {
        const char* name;
        std::vector<Rect4> adds;
        std::vector<Rect4> left;
    };
    const Case cases[] = {
        {"side by side rows merge", {{0, 0, 9, 9}, {10, 0, 19, 9}}, {{0, 0, 19, 9}}},
        {"a contained one adds nothing", {{0, 0, 9, 9}, {10, 0, 19, 9}, {5, 5, 6, 6}}, {{0, 0, 19, 9}}},
        {"a containing one replaces", {{5, 5, 6, 6}, {0, 0, 9, 9}}, {{0, 0, 9, 9}}},
        {"stacked columns merge", {{4, 0, 7, 3}, {4, 4, 7, 9}}, {{4, 0, 7, 9}}},
        {"a gap keeps two", {{0, 0, 9, 9}, {11, 0, 19, 9}}, {{0, 0, 9, 9}, {11, 0, 19, 9}}},
        {"other rows keep two", {{0, 0, 9, 9}, {10, 1, 19, 9}}, {{0, 0, 9, 9}, {10, 1, 19, 9}}},
        {"clamped to VRAM", {{1000, 500, 2000, 900}}, {{1000, 500, 1023, 511}}},
        {"empty is ignored", {{5, 5, 4, 9}, {1024, 0, 1100, 3}}, {}},
    };
    for (const Case& k : cases) {
        c.upload_count = 0;
        for (const Rect4& r : k.adds) kxgl::up_add(r.x0, r.y0, r.x1, r.y1);
        EXPECT_EQ(queued(), k.left) << k.name;
    }
}

TEST_F(GlUploadQueue, SeventeenthUnmergeableRectangleCollapsesWithoutPipeline) {
    for (int i = 0; i < 16; ++i) kxgl::up_add(i * 20, i * 10, i * 20 + 5, i * 10 + 5);
    ASSERT_EQ(c.upload_count, 16);
    kxgl::up_add(700, 400, 701, 401);
    EXPECT_EQ(queued(), (std::vector<Rect4>{{0, 0, 701, 401}}));
}

TEST_F(GlUploadQueue, TransferWrapsIntoFourRectangles) {
    kxgl::up_add_transfer(1020, 510, 16, 16);
    EXPECT_EQ(queued(), (std::vector<Rect4>{{1020, 510, 1023, 511}, {0, 510, 11, 511}, {1020, 0, 1023, 13},
                                            {0, 0, 11, 13}}));
    c.upload_count = 0;
    // The width is cut to 1024; the wrapped part touches the first and merges.
    kxgl::up_add_transfer(2048 + 4, 512 + 2, 2000, 3);
    EXPECT_EQ(queued(), (std::vector<Rect4>{{0, 2, 1023, 4}}));
    c.upload_count = 0;
    kxgl::up_add_transfer(0, 0, 0, 5);
    EXPECT_EQ(c.upload_count, 0);
}

TEST(GlCoherencyRing, KeepsTheLast65536Records) {
    const uint64_t base = c.coh_total;
    for (int i = 0; i <= 65536; ++i) kxgl::coh_log(kxgl::kCohPeek, i & 1023, 7, 1100, 600);
    uint8_t rec[16];
    EXPECT_EQ(kxgl::coh_record(base, rec), 0);  // one more than 65,536 behind
    ASSERT_EQ(kxgl::coh_record(base + 1, rec), 1);
    EXPECT_EQ(rec[4], kxgl::kCohPeek);
    EXPECT_EQ(rec[5], 0);
    uint16_t v[4];
    std::memcpy(v, rec + 6, 8);
    EXPECT_EQ(v[0], 1);
    EXPECT_EQ(v[1], 7);
    EXPECT_EQ(v[2], 1100);
    EXPECT_EQ(v[3], 600);
    EXPECT_EQ(rec[14] | rec[15], 0);
    EXPECT_EQ(kxgl::coh_record(base + 65537, rec), 0);  // not logged yet
}

using GlVramTest = GlFixture;

TEST_F(GlVramTest, RestagedVramReadsBackWordForWordAtEachScale) {
    struct Case {
        const char* name;
        int scale;
        const char* hires_window;
        int surface, effective;
    };
    const Case cases[] = {{"1x", 1, nullptr, 1, 1},
                          {"2x", 2, nullptr, 2, 2},
                          {"4x", 4, nullptr, 4, 4},
                          {"window 2x", 2, "1", 1, 2}};
    for (const Case& k : cases) {
        if (k.hires_window) setenv("PSX_GL_HIRES_WINDOW", k.hires_window, 1);
        ASSERT_TRUE(up(k.scale)) << k.name;
        EXPECT_EQ(kxgl::g.surface_scale, k.surface) << k.name;
        EXPECT_EQ(kxgl::g.effective_scale, k.effective) << k.name;
        const std::vector<uint16_t> pattern = diverge();
        EXPECT_EQ(vram_diff(pattern, peek_all()), "") << k.name;
        gl_renderer_shutdown();
        unsetenv("PSX_GL_HIRES_WINDOW");
    }
}

// Copies and uploads leave the high-resolution pass as every draw does: the
// blend equation back to add, so the next blended draw is not subtracted.
TEST_F(GlVramTest, CopiesAndUploadsReleaseTheSurfaceWithTheBlendEquationReset) {
    ASSERT_TRUE(up(1));
    const struct {
        const char* name;
        void (*run)();
    } cases[] = {
        {"copy", [] { ASSERT_TRUE(kxgl::gl_copy_rect(0, 0, 64, 0, 16, 16)); }},
        {"upload",
         [] {
             kxgl::up_add(0, 0, 15, 15);
             kxgl::flush_cpu_upload();
         }},
    };
    for (const auto& k : cases) {
        kxgl::glBlendEquationSeparate(GL_FUNC_REVERSE_SUBTRACT, GL_FUNC_REVERSE_SUBTRACT);
        k.run();
        GLint rgb = 0, alpha = 0;
        glGetIntegerv(GL_BLEND_EQUATION_RGB, &rgb);
        glGetIntegerv(GL_BLEND_EQUATION_ALPHA, &alpha);
        EXPECT_EQ(rgb, GL_FUNC_ADD) << k.name;
        EXPECT_EQ(alpha, GL_FUNC_ADD) << k.name;
    }
}

// A GPU reset clears the CPU VRAM behind the backend and initialises it
// again: the surfaces must follow, not keep the last picture.
TEST_F(GlVramTest, ResetVramReachesTheSurfaces) {
    ASSERT_TRUE(up(2));
    const std::vector<uint16_t> pattern = diverge();
    ASSERT_EQ(vram_diff(pattern, peek_all()), "");
    std::fill(cpu_.begin(), cpu_.end(), 0);
    kxgl::GL_BACKEND.init(cpu_.data());
    gl_renderer_flush_cpu_uploads();
    EXPECT_EQ(vram_diff(cpu_, peek_all()), "");
}

TEST_F(GlVramTest, OutOfRangeReadsReturnZero) {
    ASSERT_TRUE(up(2));
    uint16_t word[4];
    struct Peek {
        int x, y, w, h;
    };
    const Peek peeks[] = {{-1, 0, 1, 1}, {0, -1, 1, 1}, {0, 0, 0, 1},    {0, 0, 1, 0},
                          {1023, 0, 2, 1}, {0, 511, 1, 2}, {1024, 0, 1, 1}, {0, 0, 1025, 1}};
    for (const Peek& p : peeks) EXPECT_EQ(gl_renderer_fbo_peek(p.x, p.y, p.w, p.h, word), 0) << p.x << "," << p.y;
    EXPECT_EQ(gl_renderer_fbo_peek(1023, 511, 1, 1, word), 1);
    EXPECT_EQ(gl_renderer_fbo_peek(0, 0, 1, 1, nullptr), 0);

    const int w = 8, h = 4, s = 2;
    std::vector<uint32_t> argb(size_t(w * s * 4 + 2) * h * s);
    int ow = 0, oh = 0;
    EXPECT_EQ(kxgl::gl_read_display_argb(0, 0, w, h, argb.data(), w * s * 4 + 2, int64_t(argb.size()), &ow, &oh), 0);
    EXPECT_EQ(kxgl::gl_read_display_argb(0, 0, w, h, argb.data(), w * s * 4, int64_t(w * s * h * s) - 1, &ow, &oh),
              0);
    EXPECT_EQ(kxgl::gl_read_display_argb(1020, 0, w, h, argb.data(), w * s * 4, int64_t(argb.size()), &ow, &oh), 0);
    ASSERT_EQ(kxgl::gl_read_display_argb(0, 0, w, h, argb.data(), w * s * 4, int64_t(argb.size()), &ow, &oh),
              w * s * h * s);
    EXPECT_EQ(ow, w * s);
    EXPECT_EQ(oh, h * s);
    for (int i = 0; i < w * s * h * s; ++i) ASSERT_EQ(argb[i] >> 24, 0xFFu) << i;
}

TEST_F(GlVramTest, UploadQueueForcesAnUploadWhenFullWithThePipeline) {
    ASSERT_TRUE(up(1));
    gl_renderer_flush_cpu_uploads();
    const uint64_t before = c.coh_total;
    for (int i = 0; i < 16; ++i) kxgl::up_add(i * 20, i * 10, i * 20 + 5, i * 10 + 5);
    cpu_[401 * 1024 + 700] = 0x8123;
    kxgl::up_add(700, 401, 700, 401);
    EXPECT_EQ(queued(), (std::vector<Rect4>{{700, 401, 700, 401}}));
    EXPECT_EQ(c.coh_total - before, 16u);  // sixteen uploads logged
    gl_renderer_flush_cpu_uploads();
    uint16_t word = 0;
    ASSERT_EQ(gl_renderer_fbo_peek(700, 401, 1, 1, &word), 1);
    EXPECT_EQ(word, 0x8123);
}

TEST_F(GlVramTest, AuthorityModesOnlyDropTheGlWrittenState) {
    struct Case {
        const char* name;
        void (*enter)();
        void (*leave)();
    };
    const Case cases[] = {
        {"dual CPU authority", [] { c.cpu_auth_dual = 1; }, [] { c.cpu_auth_dual = 0; }},
        {"HD texture mode", [] { c.hd_mode = 1; }, [] { c.hd_mode = 0; }},
        {"24-bit display", [] { c.depth24 = 1; }, [] { c.depth24 = 0; }},
        {"netplay", [] { netplay_test_set_active(1); }, [] { netplay_test_set_active(0); }},
    };
    ASSERT_TRUE(up(1));
    for (const Case& k : cases) {
        diverge();
        k.enter();
        c.gl_written = 1;
        kxgl::rect_add(&c.written, 0, 0, 1023, 511);
        const uint64_t reads = c.readbacks;
        kxgl::ensure_cpu();
        k.leave();
        EXPECT_EQ(c.readbacks, reads) << k.name;
        EXPECT_EQ(c.gl_written, 0) << k.name;
        EXPECT_EQ(c.written.valid, 0) << k.name;
        EXPECT_EQ(std::count(cpu_.begin(), cpu_.end(), 0), long(cpu_.size())) << k.name;
    }
}

TEST_F(GlVramTest, ReadbacksHappenWhereTheCpuSideNeedsVram) {
    struct Case {
        const char* name;
        void (*act)(GlVramTest*);
    };
    const Case cases[] = {
        {"no rectangle reads everything", [](GlVramTest*) { kxgl::ensure_cpu(); }},
        {"entering HD texture mode", [](GlVramTest*) { gl_renderer_set_hd_texture_mode(1); }},
        {"entering 24-bit display",
         [](GlVramTest*) {
             gpu_write_gp1(0x08000010);
             kxgl::depth24_upload_policy();
         }},
        {"shutdown", [](GlVramTest*) { gl_renderer_shutdown(); }},
    };
    for (const Case& k : cases) {
        ASSERT_TRUE(up(2)) << k.name;
        const std::vector<uint16_t> pattern = diverge();
        c.gl_written = 1;
        c.written.valid = 0;
        k.act(this);
        EXPECT_EQ(vram_diff(pattern, cpu_), "") << k.name;
        gl_renderer_shutdown();
        gl_renderer_set_hd_texture_mode(0);
        c.depth24 = 0;
        gpu_reset_state(1);
    }
}

TEST_F(GlVramTest, DualAuthorityDropsThePendingReadback) {
    ASSERT_TRUE(up(1));
    c.gl_written = 1;
    kxgl::rect_add(&c.written, 3, 3, 9, 9);
    gl_renderer_set_cpu_auth_dual(1);
    EXPECT_EQ(gl_renderer_cpu_auth_dual(), 1);
    EXPECT_EQ(c.gl_written, 0);
    EXPECT_EQ(c.written.valid, 0);
    // While on, GL writes are not the CPU's business.
    kxgl::mark_gl_write(0, 0, 15, 15);
    EXPECT_EQ(c.gl_written, 0);
    EXPECT_EQ(c.pack.valid, 1);
}

TEST_F(GlVramTest, PresentCellsAndTheProbe) {
    EXPECT_EQ(gl_renderer_present_rect_dirty(0, 0, 16, 16), 0);  // no pipeline
    ASSERT_TRUE(up(1));
    for (uint64_t row : c.cells) EXPECT_EQ(row, ~uint64_t(0));
    std::memset(c.cells, 0, sizeof c.cells);
    kxgl::mark_cells(100, 100, 100, 100);
    struct Case {
        int x, y, w, h, dirty;
    };
    const Case cases[] = {{96, 96, 16, 16, 1}, {0, 0, 96, 96, 0},    {90, 90, 7, 7, 1},  {112, 96, 16, 16, 0},
                          {96, 96, 0, 16, 0},  {96, 96, 16, -1, 0},  {-50, -50, 200, 200, 1},
                          {1024, 0, 5, 5, 0},  {100, 100, 1 << 30, 1 << 30, 1}};
    for (const Case& k : cases)
        EXPECT_EQ(gl_renderer_present_rect_dirty(k.x, k.y, k.w, k.h), k.dirty) << k.x << "," << k.y << " " << k.w;
    gl_renderer_invalidate_present();
    uint64_t skipped = 9, presented = 9, marks = 0;
    int countdown = 0;
    gl_renderer_present_probe_take(&skipped, &presented, &marks, &countdown);
    EXPECT_GT(marks, 0u);
    EXPECT_EQ(countdown, 8);
    gl_renderer_present_probe_take(&skipped, &presented, &marks, &countdown);
    EXPECT_EQ(marks, 0u);
    EXPECT_EQ(skipped, 0u);
    EXPECT_EQ(presented, 0u);
    EXPECT_EQ(countdown, 8);
}

TEST_F(GlVramTest, LeavingTwentyFourBitDisplayClearsTheBandAsAGlWrite) {
    ASSERT_TRUE(up(2));
    std::vector<uint16_t> pattern(1024 * 512, 0x801F);
    std::copy(pattern.begin(), pattern.end(), cpu_.begin());
    gl_renderer_restage_vram_after_savestate();
    gpu_write_gp1(0x08000010);
    kxgl::depth24_upload_policy();
    ASSERT_EQ(c.depth24, 1);
    kxgl::depth24_mark_scanout_band();
    ASSERT_EQ(c.band.valid, 1);
    const kxgl::RectRec band = c.band;
    gpu_write_gp1(0x08000000);
    kxgl::depth24_upload_policy();
    EXPECT_EQ(c.depth24, 0);
    EXPECT_EQ(c.band.valid, 0);
    EXPECT_EQ(c.gl_written, 1);
    EXPECT_EQ(c.written.x0, band.x0);
    EXPECT_EQ(c.written.x1, band.x1);
    EXPECT_EQ(c.written.y1, band.y1);
    const std::vector<uint16_t> got = peek_all();
    for (int y = 0; y < 512; ++y)
        for (int x = 0; x < 1024; ++x) {
            const bool in = x >= band.x0 && x <= band.x1 && y >= band.y0 && y <= band.y1;
            ASSERT_EQ(got[size_t(y) * 1024 + x], in ? 0 : 0x801F) << x << "," << y;
        }
    // The mask stencil of the band went with it.
    const int s = kxgl::g.surface_scale;
    kxgl::glBindFramebuffer(GL_READ_FRAMEBUFFER, kxgl::g.hr_fbo);
    uint8_t inside = 7, outside = 7;
    glReadPixels(band.x0 * s, band.y0 * s, 1, 1, GL_STENCIL_INDEX, GL_UNSIGNED_BYTE, &inside);
    glReadPixels(1023 * s, 511 * s, 1, 1, GL_STENCIL_INDEX, GL_UNSIGNED_BYTE, &outside);
    kxgl::glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    EXPECT_EQ(inside, 0);
    EXPECT_EQ(outside & 1, 1);
}

}  // namespace
