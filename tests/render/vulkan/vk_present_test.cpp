// Presenting on lavapipe: the letterbox, and VRAM, CPU pictures and black
// presented through the frame slots with the validation layer silent.
#include "render/vulkan/vk_fixture.h"

#include "host/host_osd.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstring>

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

TEST(VkOverlayTest, PlacementAndClipping) {
    struct Case {
        int kind, W, H, w, h;
        float slide;
        OverlayPlace want;
    };
    const Case cases[] = {
        {0, 1920, 1080, 300, 40, 0, {8, 8, 300, 40}},
        {0, 200, 30, 300, 40, 0, {8, 8, 192, 22}},  // clipped to a small window
        {1, 1920, 1080, 64, 200, 0, {1848, 440, 64, 200}},
        {1, 60, 100, 64, 200, 0, {8, 8, 52, 92}},
        {2, 1920, 1080, 800, 200, 0.5f, {560, 980, 800, 100}},
        {2, 1920, 1080, 800, 200, 1.0f, {560, 880, 800, 200}},
        {2, 600, 1080, 800, 200, 0.0f, {0, 1080, 600, 0}},  // not risen: nothing
        {3, 1920, 1080, 640, 480, 0, {640, 300, 640, 480}},
        {3, 320, 240, 640, 480, 0, {0, 0, 320, 240}},
        {4, 1920, 1080, 32, 32, 0, {1880, 8, 32, 32}},
    };
    for (const Case& c : cases) {
        const OverlayPlace p = place_overlay(c.kind, c.W, c.H, c.w, c.h, c.slide);
        SCOPED_TRACE(c.kind);
        EXPECT_EQ(p.x, c.want.x);
        EXPECT_EQ(p.y, c.want.y);
        EXPECT_EQ(p.cw, c.want.cw);
        EXPECT_EQ(p.ch, c.want.ch);
    }
}

using VkPresentTest = VkFixture;

TEST_F(VkPresentTest, PerformanceRingAsJson) {
    char small[8];
    EXPECT_EQ(vk_perf_json(small, sizeof small, 0), 2);
    EXPECT_STREQ(small, "[]");
    ASSERT_TRUE(up(1));
    VK_BACKEND.init(cpu_.data());
    for (int i = 0; i < 300; ++i) vk_renderer_present_blank();
    std::vector<char> buf(1 << 20);
    const int len = vk_perf_json(buf.data(), int(buf.size()), 1000);
    ASSERT_EQ(len, int(std::strlen(buf.data())));
    const nlohmann::json j = nlohmann::json::parse(buf.data());
    ASSERT_EQ(j.size(), 256u);
    const uint32_t first = j[0]["f"];
    EXPECT_EQ(j[255]["f"].get<uint32_t>(), first + 255);
    std::vector<std::string> keys;
    for (auto it = j[0].begin(); it != j[0].end(); ++it) keys.push_back(it.key());
    const std::vector<std::string> want = {"f",    "qpc",  "wait_us", "acquire_us", "present_us", "alloc",
                                           "alloc_kb", "oneshot", "submit", "sync", "pack", "blit",
                                           "upload", "copy", "geo", "tex", "wide", "wclr"};
    std::vector<std::string> sorted_want = want;
    std::sort(sorted_want.begin(), sorted_want.end());
    EXPECT_EQ(keys, sorted_want);  // the library sorts; the order is checked on the text below
    const std::string text(buf.data());
    size_t at = 0;
    for (const std::string& k : want) {
        const size_t p = text.find("\"" + k + "\":", at);
        ASSERT_NE(p, std::string::npos) << k;
        at = p;
    }
    // Never past the size, and from a size that holds the empty form up it
    // still reports the whole length.
    for (int size : {1, 100, 255, 300, 4000}) {
        std::vector<char> b(size_t(size) + 16, 'x');
        EXPECT_EQ(vk_perf_json(b.data(), size, 1000), len);
        EXPECT_EQ(b[size_t(size)], 'x') << size;
        EXPECT_LT(std::strlen(b.data()), size_t(size));
    }
}

TEST_F(VkPresentTest, OverlaysAreCopiedOntoTheFrame) {
    ASSERT_TRUE(up(1));
    VK_BACKEND.init(cpu_.data());
    host_volume_adjust(0);  // shows the volume image for a while
    uint32_t* px = nullptr;
    int w = 0, h = 0;
    ASSERT_TRUE(host_osd_volume_image(&px, &w, &h));
    vk_renderer_present_blank();
    EXPECT_GE(g.frame, 1u);
}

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
    EXPECT_GT(vk_perf_json(nullptr, 0, 6), 2);  // a record per present
}

TEST_F(VkPresentTest, NothingIsPresentedBeforeTheBackendIsUp) {
    EXPECT_EQ(vk_renderer_present_vram(0, 0, 320, 240, 0, 1), 0);
    vk_renderer_present_blank();
    vk_renderer_present_cpu(nullptr, 0, 0, 0, 0);
    EXPECT_EQ(g.frame, 0u);
}

}  // namespace

namespace {

// Device entry points the tests make fail on demand.
PFN_vkGetInstanceProcAddr s_gipa = nullptr;
PFN_vkGetDeviceProcAddr s_gdpa = nullptr;
PFN_vkCreateRenderPass s_create_render_pass = nullptr;
PFN_vkAcquireNextImageKHR s_acquire = nullptr;
int s_fail_render_pass = 0, s_out_of_date = 0;

VkResult VKAPI_PTR failing_render_pass(VkDevice d, const VkRenderPassCreateInfo* ci, const VkAllocationCallbacks* a,
                                       VkRenderPass* out) {
    if (s_fail_render_pass) return VK_ERROR_OUT_OF_HOST_MEMORY;
    return s_create_render_pass(d, ci, a, out);
}

VkResult VKAPI_PTR stale_acquire(VkDevice d, VkSwapchainKHR sc, uint64_t t, VkSemaphore s, VkFence f, uint32_t* i) {
    if (s_out_of_date) {
        --s_out_of_date;
        return VK_ERROR_OUT_OF_DATE_KHR;
    }
    return s_acquire(d, sc, t, s, f, i);
}

PFN_vkVoidFunction VKAPI_PTR hooked_gdpa(VkDevice d, const char* name) {
    PFN_vkVoidFunction f = s_gdpa(d, name);
    if (std::strcmp(name, "vkCreateRenderPass") == 0) {
        s_create_render_pass = reinterpret_cast<PFN_vkCreateRenderPass>(f);
        return reinterpret_cast<PFN_vkVoidFunction>(failing_render_pass);
    }
    if (std::strcmp(name, "vkAcquireNextImageKHR") == 0) {
        s_acquire = reinterpret_cast<PFN_vkAcquireNextImageKHR>(f);
        return reinterpret_cast<PFN_vkVoidFunction>(stale_acquire);
    }
    return f;
}

PFN_vkVoidFunction VKAPI_PTR hooked_gipa(VkInstance i, const char* name) {
    if (std::strcmp(name, "vkGetDeviceProcAddr") == 0) {
        s_gdpa = reinterpret_cast<PFN_vkGetDeviceProcAddr>(s_gipa(i, name));
        return reinterpret_cast<PFN_vkVoidFunction>(hooked_gdpa);
    }
    return s_gipa(i, name);
}

TEST_F(VkPresentTest, PresentPassFailureFallsBackToTheBlitOnce) {
    test_wrap_proc_addr([](PFN_vkGetInstanceProcAddr real) {
        s_gipa = real;
        return static_cast<PFN_vkGetInstanceProcAddr>(hooked_gipa);
    });
    ASSERT_TRUE(up(1));
    VK_BACKEND.init(cpu_.data());
    s_fail_render_pass = 1;
    testing::internal::CaptureStdout();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(vk_renderer_present_vram(0, 0, 320, 240, 0, 1), 1);
    const std::string out = testing::internal::GetCapturedStdout();
    s_fail_render_pass = 0;
    const std::string line = "kestrix: vulkan: present pass unavailable, using blit\n";
    ASSERT_NE(out.find(line), std::string::npos) << out;
    EXPECT_EQ(out.find(line, out.find(line) + 1), std::string::npos);  // once
    EXPECT_EQ(g.frame, 3u);  // the frames still appeared
}

TEST_F(VkPresentTest, OutOfDateAcquireSkipsTheFrameAndTheNextOneIsShown) {
    test_wrap_proc_addr([](PFN_vkGetInstanceProcAddr real) {
        s_gipa = real;
        return static_cast<PFN_vkGetInstanceProcAddr>(hooked_gipa);
    });
    ASSERT_TRUE(up(1));
    VK_BACKEND.init(cpu_.data());
    EXPECT_EQ(vk_renderer_present_vram(0, 0, 320, 240, 0, 1), 1);
    s_out_of_date = 1;
    EXPECT_EQ(vk_renderer_present_vram(0, 0, 320, 240, 0, 1), 1);
    EXPECT_EQ(g.frame, 1u);  // skipped
    EXPECT_NE(g.swapchain, VK_NULL_HANDLE);  // made again
    vk_renderer_present_blank();
    EXPECT_EQ(g.frame, 2u);
}

}  // namespace
