// Native-wide surfaces on lavapipe: slots and keys, clears, the readback, the
// second draw of the batches and the full-width fill, and the wide present.
#include "render/vulkan/vk_fixture.h"

using namespace kxvk;

namespace {

class VkWideTest : public VkFixture {
protected:
    bool start(int scale) {
        if (!up(scale)) return false;
        VK_BACKEND.init(cpu_.data());
        return true;
    }
    void TearDown() override {
        if (window_) vkb_wide_configure(0, 0);
        VkFixture::TearDown();
    }
    // One row of the surface with the key, as 0xFFRRGGBB pixels.
    std::vector<uint32_t> row(int key, int y) {
        std::vector<uint32_t> out(size_t(wide_width() * g.scale) * size_t(g.scale));
        const int n = vkb_render_wide_display(out.data(), wide_width() * g.scale * 4, key, y, 1);
        out.resize(size_t(n > 0 ? wide_width() * g.scale : 0));
        return out;
    }
};

TEST_F(VkWideTest, SlotsKeysAndConfiguration) {
    ASSERT_TRUE(start(1));
    vkb_wide_configure(428, 54);
    for (int key : {0, 320, 640, 960}) EXPECT_GE(wide_surf_for(key), 0) << key;
    EXPECT_EQ(wide_surf_for(100), -1);  // nothing is evicted
    EXPECT_EQ(wide_surf_for(320), 1);
    vkb_wide_clear(0, 0, 512, 0x001F);
    vkb_wide_configure(428, 40);  // the margin alone keeps surfaces and contents
    ASSERT_FALSE(row(0, 5).empty());
    EXPECT_EQ(row(0, 5)[3], 0xFFFF0000u);  // level 31, held as 248, shows as 255
    vkb_wide_configure(400, 40);  // a new width frees them all
    EXPECT_TRUE(row(0, 5).empty());
    for (int key : {100, 200, 300, 400}) EXPECT_GE(wide_surf_for(key), 0) << key;
    vkb_wide_configure(0, 0);
    EXPECT_EQ(wide_surf_for(100), -1);
}

TEST_F(VkWideTest, ClearsAndReadback) {
    ASSERT_TRUE(start(2));
    vkb_wide_configure(428, 54);
    const uint32_t wclr = g.counters.wclr;
    vkb_wide_clear(7, 10, 0, 0x7FFF);  // nothing cleared, but the surface exists now
    vkb_wide_clear(7, 600, 4, 0x7FFF);
    EXPECT_GE(wide_surf_for(7), 0);
    ASSERT_FALSE(row(7, 10).empty());
    EXPECT_EQ(row(7, 10)[100], 0xFF000000u);
    EXPECT_EQ(g.counters.wclr, wclr + 2);
    vkb_wide_clear_margins(7, 0, 20, 0x03E0, 3);
    EXPECT_EQ(row(7, 10)[10], 0xFF00FF00u);      // left margin
    EXPECT_EQ(row(7, 10)[856 - 10], 0xFF00FF00u);  // right margin
    EXPECT_EQ(row(7, 10)[428], 0xFF000000u);     // the centre is untouched
    vkb_wide_configure(428, 0);
    vkb_wide_clear_margins(7, 0, 20, 0x001F, 3);  // no margin: nothing
    EXPECT_EQ(row(7, 10)[10], 0xFF00FF00u);
    vkb_wide_configure(428, 214);
    vkb_wide_clear_margins(7, 0, 20, 0x001F, 3);  // margins as wide as the surface: nothing
    EXPECT_EQ(row(7, 10)[10], 0xFF00FF00u);
    EXPECT_EQ(row(7, 10)[856 - 10], 0xFF00FF00u);
    std::vector<uint32_t> px(856 * 20);
    EXPECT_EQ(vkb_render_wide_display(px.data(), 856 * 4, 7, 0, 10), 856 * 20);
    EXPECT_EQ(vkb_render_wide_display(px.data(), 856 * 4, 99, 0, 10), 0);  // no surface, none made
    EXPECT_EQ(vk_renderer_present_wide(99, 0, 240, 0), 0);
    EXPECT_EQ(vk_renderer_present_wide(7, 0, 240, 1), 1);
}

TEST_F(VkWideTest, BatchesAreDrawnAgainIntoTheActiveSurface) {
    ASSERT_TRUE(start(1));
    vkb_wide_configure(428, 54);
    vkb_wide_set_target(320);
    ASSERT_GE(wide_active(), 0);
    const uint32_t wide = g.counters.wide;
    vkb_draw_flat_triangle(320 + 10, 20, 320 + 30, 20, 320 + 10, 40, 0x001F);
    flush_geometry();
    EXPECT_EQ(g.counters.wide, wide + 1);
    EXPECT_EQ(row(320, 21)[54 + 10], 0xFFFF0000u);  // VRAM column key + 10 on surface column m + 10
    EXPECT_EQ(row(320, 21)[54 + 9], 0u | 0xFF000000u);
    // A flat rectangle over the whole picture width fills the surface from edge to edge.
    vkb_draw_flat_rect(320, 100, 320, 4, 0x03E0);
    EXPECT_EQ(row(320, 101)[0], 0xFF00FF00u);
    EXPECT_EQ(row(320, 101)[427], 0xFF00FF00u);
    EXPECT_EQ(vkb_vram_read(330, 101), 0x03E0);
    // A textured rectangle (15-bit texels of the page at x 640) too.
    std::vector<uint16_t> texels(16 * 16, 0x7C00);
    vkb_vram_transfer_in(640, 0, 16, 16, texels.data());
    const uint32_t tex = g.counters.tex;
    vkb_draw_textured_rect(320 + 20, 50, 16, 16, 0, 0, 0, 0, uint16_t(10 | 2 << 7));
    flush_tex_batch();
    EXPECT_EQ(g.counters.tex, tex + 1);
    EXPECT_EQ(row(320, 51)[54 + 20], 0xFF0000FFu);
    EXPECT_EQ(row(320, 51)[54 + 36], 0xFF000000u);
    EXPECT_EQ(vkb_vram_read(320 + 20, 51), 0x7C00);
    vkb_wide_disable_target();
    EXPECT_EQ(wide_active(), -1);
}

}  // namespace
