// Presenting on lavapipe: the letterbox, and VRAM, CPU pictures and black
// presented through the frame slots with the validation layer silent.
#include "render/vulkan/vk_fixture.h"

using namespace kxvk;

namespace {

TEST(VkLetterboxTest, FitsTheAspectAndCentres) {
    struct Case {
        int W, H, a, b;
        LetterboxRect want;
    };
    const Case cases[] = {
        {1920, 1080, 4, 3, {240, 0, 1440, 1080}},
        {1000, 1000, 4, 3, {0, 125, 1000, 750}},
        {1920, 1080, 0, 0, {240, 0, 1440, 1080}},
        {1920, 1080, -16, 9, {240, 0, 1440, 1080}},
        {1920, 1080, 16, 9, {0, 0, 1920, 1080}},
        {1920, 1080, 1712, 960, {0, 2, 1920, 1076}},
    };
    for (const Case& c : cases) {
        const LetterboxRect r = letterbox(c.W, c.H, c.a, c.b);
        EXPECT_EQ(r.x, c.want.x) << c.W << "x" << c.H << " " << c.a << ":" << c.b;
        EXPECT_EQ(r.y, c.want.y);
        EXPECT_EQ(r.w, c.want.w);
        EXPECT_EQ(r.h, c.want.h);
    }
}

using VkPresentTest = VkFixture;

TEST_F(VkPresentTest, PresentsAdvanceTheFrameSlots) {
    ASSERT_TRUE(up(2));
    VK_BACKEND.init(cpu_.data());
    EXPECT_EQ(vk_renderer_present_vram(0, 0, 320, 240, 0, 1), 1);
    vkb_draw_flat_rect(0, 0, 100, 100, 0x001F);  // drawn and waited for before the next frame
    EXPECT_EQ(vk_renderer_present_vram(0, 0, 320, 240, 1, 0), 1);
    EXPECT_EQ(g.flat_count, 0u);
    std::vector<uint32_t> picture(320 * 224, 0xFF336699u);
    vk_renderer_present_cpu(picture.data(), 320, 224, 0, 1);
    vk_renderer_present_cpu(picture.data(), 320, 224, 1, 1);
    vk_renderer_present_cpu(nullptr, 0, 0, 0, 1);  // black instead
    vk_renderer_present_blank();
    EXPECT_EQ(g.frame, 6u);
    EXPECT_GT(g.counters.present_us + g.counters.acquire_us, 0u);
}

TEST_F(VkPresentTest, NothingIsPresentedBeforeTheBackendIsUp) {
    EXPECT_EQ(vk_renderer_present_vram(0, 0, 320, 240, 0, 1), 0);
    vk_renderer_present_blank();
    vk_renderer_present_cpu(nullptr, 0, 0, 0, 0);
    EXPECT_EQ(g.frame, 0u);
}

}  // namespace
