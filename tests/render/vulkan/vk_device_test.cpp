// The Vulkan backend's device choices, upload list and VRAM coherence. The
// choices and the list are plain logic; the rest runs on lavapipe in a window
// on a private X server, with the validation layer on: any report fails.
#include "render/vulkan/vk_internal.h"
#include "render/vulkan/vk_backend.h"
#include "render/vulkan/vk_fixture.h"

#include "gpu/gpu.h"
#include "gpu/gpu_state.h"
#include "net/netplay_services.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

using namespace kxvk;

namespace {

VkSurfaceCapabilitiesKHR caps(uint32_t min, uint32_t max, uint32_t width = 640) {
    VkSurfaceCapabilitiesKHR c{};
    c.minImageCount = min;
    c.maxImageCount = max;
    c.currentExtent = {width, 480};
    return c;
}

TEST(VkChoicesTest, DevicesFamiliesAndSurface) {
    const DeviceCandidate integrated_then_discrete[] = {{VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU, 0},
                                                        {VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU, 0}};
    EXPECT_EQ(choose_device(integrated_then_discrete, 2), 1);
    const DeviceCandidate two_integrated[] = {{VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU, 0},
                                              {VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU, 0}};
    EXPECT_EQ(choose_device(two_integrated, 2), 0);
    const DeviceCandidate unusable_discrete[] = {{VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU, -1},
                                                 {VK_PHYSICAL_DEVICE_TYPE_CPU, 2}};
    EXPECT_EQ(choose_device(unusable_discrete, 2), 1);
    EXPECT_EQ(choose_device(unusable_discrete, 1), -1);

    VkQueueFamilyProperties fam[2]{};
    fam[0].queueFlags = VK_QUEUE_COMPUTE_BIT;
    fam[1].queueFlags = VK_QUEUE_GRAPHICS_BIT | VK_QUEUE_COMPUTE_BIT;
    const int both_present[] = {1, 1};
    EXPECT_EQ(choose_queue_family(fam, both_present, 2), 1);
    const int graphics_cannot_present[] = {1, 0};
    EXPECT_EQ(choose_queue_family(fam, graphics_cannot_present, 2), -1);

    const VkSurfaceFormatKHR rgba[] = {{VK_FORMAT_R8G8B8A8_UNORM, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR},
                                       {VK_FORMAT_R8G8B8A8_SRGB, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR}};
    EXPECT_EQ(choose_surface_format(rgba, 2).format, VK_FORMAT_R8G8B8A8_UNORM);
    const VkSurfaceFormatKHR with_bgra[] = {rgba[0], {VK_FORMAT_B8G8R8A8_UNORM, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR}};
    EXPECT_EQ(choose_surface_format(with_bgra, 2).format, VK_FORMAT_B8G8R8A8_UNORM);

    EXPECT_EQ(choose_extent(caps(2, 3, 0xFFFFFFFFu), 800, 600).width, 800u);
    EXPECT_EQ(choose_extent(caps(2, 3, 0xFFFFFFFFu), 800, 600).height, 600u);
    EXPECT_EQ(choose_extent(caps(2, 3, 640), 800, 600).width, 640u);
}

TEST(VkChoicesTest, ImageCountPresentModeAndDepthFormat) {
    struct Count {
        uint32_t min, max, want;
    };
    for (const Count& c : {Count{2, 3, 3}, Count{3, 3, 3}, Count{2, 0, 3}, Count{1, 8, 2}})
        EXPECT_EQ(choose_image_count(caps(c.min, c.max)), c.want) << c.min << "/" << c.max;

    const VkPresentModeKHR fifo_immediate[] = {VK_PRESENT_MODE_FIFO_KHR, VK_PRESENT_MODE_IMMEDIATE_KHR};
    const VkPresentModeKHR with_mailbox[] = {VK_PRESENT_MODE_FIFO_KHR, VK_PRESENT_MODE_MAILBOX_KHR};
    EXPECT_EQ(choose_present_mode(1, fifo_immediate, 2), VK_PRESENT_MODE_FIFO_KHR);
    EXPECT_EQ(choose_present_mode(1, with_mailbox, 2), VK_PRESENT_MODE_MAILBOX_KHR);
    EXPECT_EQ(choose_present_mode(0, fifo_immediate, 2), VK_PRESENT_MODE_IMMEDIATE_KHR);
    EXPECT_EQ(choose_present_mode(0, with_mailbox, 2), VK_PRESENT_MODE_FIFO_KHR);

    const VkFormatFeatureFlags ds = VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT;
    EXPECT_EQ(choose_depth_format(ds, ds), VK_FORMAT_D24_UNORM_S8_UINT);
    EXPECT_EQ(choose_depth_format(0, ds), VK_FORMAT_D32_SFLOAT_S8_UINT);
    EXPECT_EQ(choose_depth_format(0, 0), VK_FORMAT_D24_UNORM_S8_UINT);
}

std::vector<Rect> uploads() { return std::vector<Rect>(g.uploads, g.uploads + g.upload_count); }

// Before the render targets exist nothing is uploaded, so the list is
// plain bookkeeping.
TEST(VkUploadListTest, MergesContainsAndWraps) {
    g = Context{};
    up_add(0, 0, 9, 9);
    up_add(10, 0, 19, 9);
    ASSERT_EQ(uploads(), (std::vector<Rect>{{0, 0, 19, 9}}));
    up_add(5, 5, 6, 6);
    EXPECT_EQ(uploads(), (std::vector<Rect>{{0, 0, 19, 9}}));
    up_add(0, 0, 30, 30);
    EXPECT_EQ(uploads(), (std::vector<Rect>{{0, 0, 30, 30}}));
    up_add(0, 31, 30, 40);  // same columns, touching below
    EXPECT_EQ(uploads(), (std::vector<Rect>{{0, 0, 30, 40}}));
    up_add(900, 500, 2000, 2000);  // clamped to the VRAM
    EXPECT_EQ(uploads().back(), (Rect{900, 500, 1023, 511}));
    up_add(5, 5, 4, 9);  // empty
    EXPECT_EQ(g.upload_count, 2);

    g = Context{};
    up_add_transfer(1020, 510, 16, 16);
    EXPECT_EQ(uploads(),
              (std::vector<Rect>{{1020, 510, 1023, 511}, {0, 510, 11, 511}, {1020, 0, 1023, 13}, {0, 0, 11, 13}}));
    g = Context{};
    up_add_transfer(0, 0, 0, 5);
    up_add_transfer(2048 + 3, 512 + 4, 2, 2);  // coordinates wrap
    EXPECT_EQ(uploads(), (std::vector<Rect>{{3, 4, 4, 5}}));
}

TEST(VkUploadListTest, SixtyFifthRectangleBeforeTheTargetsBecomesOneBox) {
    g = Context{};
    for (int i = 0; i < 64; ++i) up_add(i * 10, i * 4, i * 10 + 1, i * 4 + 1);
    ASSERT_EQ(g.upload_count, 64);
    up_add(1000, 500, 1001, 501);
    EXPECT_EQ(uploads(), (std::vector<Rect>{{0, 0, 1001, 501}}));
}

TEST(VkUploadListTest, TexelEncodings) {
    EXPECT_EQ(word_to_texel(0x8000), 0xFF000000u);
    EXPECT_EQ(word_to_texel(0x7FFF), 0x00F8F8F8u);
    EXPECT_EQ(texel_to_word(255, 0, 0, 255), 0x801F);
    EXPECT_EQ(texel_to_word(7, 0, 0, 0), 0);
}

// --- on lavapipe ---------------------------------------------------------------

using VkDeviceTest = VkFixture;

TEST_F(VkDeviceTest, InitReportsTheDeviceAndSizesImagesByScale) {
    std::string text;
    ASSERT_TRUE(up(4, &text)) << text;
    EXPECT_NE(text.find("kestrix: vulkan: device = llvmpipe ("), std::string::npos) << text;
    EXPECT_NE(text.find("kestrix: vulkan: instance/device/swapchain/VRAM + raw mirror/pipelines ready\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(g.vram.width, 4096u);
    EXPECT_EQ(g.vram.height, 2048u);
    EXPECT_EQ(g.raw.width, 1024u);
    EXPECT_EQ(g.raw.height, 512u);
    EXPECT_EQ(g.mask.width, 4096u);
    EXPECT_TRUE(g.ready);
    EXPECT_TRUE(g.targets_ready);
    EXPECT_FALSE(g.swap_images.empty());
}

TEST_F(VkDeviceTest, ShutdownThenInitRebuildsEveryPipeline) {
    ASSERT_TRUE(up(1));
    const VkPipeline blit = g.pipelines[2 * 60];
    ASSERT_NE(blit, VK_NULL_HANDLE);  // made by the initial upload
    vk_renderer_shutdown();
    EXPECT_EQ(g.device, VK_NULL_HANDLE);
    for (VkPipeline p : g.pipelines) EXPECT_EQ(p, VK_NULL_HANDLE);
    vk_renderer_shutdown();  // nothing left: does nothing
    ASSERT_TRUE(up(2));
    EXPECT_NE(g.pipelines[2 * 60], VK_NULL_HANDLE);
    cpu_[5 * 1024 + 7] = 0x801F;
    up_add(7, 5, 7, 5);
    flush_cpu_upload();
    cpu_[5 * 1024 + 7] = 0;
    read_back();
    EXPECT_EQ(cpu_[5 * 1024 + 7], 0x801F);
}

PFN_vkGetDeviceProcAddr s_real_gdpa = nullptr;
PFN_vkGetInstanceProcAddr s_real_gipa = nullptr;

PFN_vkVoidFunction VKAPI_PTR gdpa_without_clear(VkDevice d, const char* name) {
    if (std::strcmp(name, "vkCmdClearAttachments") == 0) return nullptr;
    return s_real_gdpa(d, name);
}

PFN_vkVoidFunction VKAPI_PTR gipa_without_clear(VkInstance i, const char* name) {
    if (std::strcmp(name, "vkGetDeviceProcAddr") == 0) {
        s_real_gdpa = reinterpret_cast<PFN_vkGetDeviceProcAddr>(s_real_gipa(i, name));
        return reinterpret_cast<PFN_vkVoidFunction>(gdpa_without_clear);
    }
    return s_real_gipa(i, name);
}

TEST_F(VkDeviceTest, MissingEntryPointFailsAfterTheDeviceAndUndoesIt) {
    test_wrap_proc_addr([](PFN_vkGetInstanceProcAddr real) {
        s_real_gipa = real;
        return static_cast<PFN_vkGetInstanceProcAddr>(gipa_without_clear);
    });
    std::string text;
    EXPECT_FALSE(up(1, &text));
    EXPECT_NE(text.find("kestrix: vulkan: device = "), std::string::npos) << text;
    EXPECT_NE(text.find("kestrix: vulkan: missing vkCmdClearAttachments\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("ready"), std::string::npos);
    EXPECT_EQ(g.device, VK_NULL_HANDLE);
    EXPECT_EQ(g.instance, VK_NULL_HANDLE);
    EXPECT_EQ(g.surface, VK_NULL_HANDLE);
    EXPECT_FALSE(g.ready);
    test_wrap_proc_addr(nullptr);
    EXPECT_TRUE(up(1));  // the window is still usable
}

TEST_F(VkDeviceTest, UploadAndPackRoundTripAtEveryScale) {
    std::mt19937 rng(7);
    for (int scale = 1; scale <= 4; ++scale) {
        SCOPED_TRACE(scale);
        for (uint16_t& w : cpu_) w = uint16_t(rng());
        const std::vector<uint16_t> want = cpu_;
        ASSERT_TRUE(up(scale));  // uploads the whole VRAM
        std::fill(cpu_.begin(), cpu_.end(), 0);
        read_back();
        EXPECT_TRUE(cpu_ == want);
        EXPECT_FALSE(g.cpu_stale);
        vk_renderer_shutdown();
    }
}

// Clears the VRAM image to one RGBA colour, as a GPU draw would leave it.
void paint_vram_image(float r, float gr, float b, float a) {
    VkCommandBuffer cb = begin_oneshot();
    img_to(cb, g.vram.image, &g.vram.layout, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    VkClearColorValue c{};
    c.float32[0] = r;
    c.float32[1] = gr;
    c.float32[2] = b;
    c.float32[3] = a;
    VkImageSubresourceRange range{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    g.fn.vkCmdClearColorImage(cb, g.vram.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &c, 1, &range);
    img_to(cb, g.vram.image, &g.vram.layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    g.gpu_pending = 1;
}

TEST_F(VkDeviceTest, PackRoundsEachChannelAndTakesTheMaskFromAlpha) {
    ASSERT_TRUE(up(2));
    struct Case {
        float r, g, b, a;
        uint16_t word;
    };
    for (const Case& c : {Case{1.0f, 0.0f, 0.0f, 1.0f, 0x801F}, Case{7 / 255.0f, 0.0f, 0.0f, 0.0f, 0},
                          Case{8 / 255.0f, 16 / 255.0f, 248 / 255.0f, 0.49f, 1 | 2 << 5 | 31 << 10}}) {
        paint_vram_image(c.r, c.g, c.b, c.a);
        read_back();
        EXPECT_EQ(cpu_[0], c.word);
        EXPECT_EQ(cpu_[511 * 1024 + 1023], c.word);
    }
}

// Draws the upload image over the whole VRAM with the blit pipeline of
// stencil variant 1 (draw only where the stencil bit equals 0).
void blit_where_stencil_clear() {
    VkPipeline p = get_pipeline(2, 0, 1, 0);
    ASSERT_NE(p, VK_NULL_HANDLE);
    VkCommandBuffer cb = begin_oneshot();
    VkDescriptorSet set = g.blit_sets[g.blit_next++];
    VkDescriptorImageInfo ii{g.sampler, g.upload.view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
    VkWriteDescriptorSet wr{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
    wr.dstSet = set;
    wr.descriptorCount = 1;
    wr.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
    wr.pImageInfo = &ii;
    g.fn.vkUpdateDescriptorSets(g.device, 1, &wr, 0, nullptr);
    img_to(cb, g.vram.image, &g.vram.layout, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
    VkRenderPassBeginInfo rp{VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO};
    rp.renderPass = g.render_pass;
    rp.framebuffer = g.framebuffer;
    rp.renderArea = {{0, 0}, {g.vram.width, g.vram.height}};
    g.fn.vkCmdBeginRenderPass(cb, &rp, VK_SUBPASS_CONTENTS_INLINE);
    VkViewport vp{0, 0, float(g.vram.width), float(g.vram.height), 0.0f, 1.0f};
    g.fn.vkCmdSetViewport(cb, 0, 1, &vp);
    g.fn.vkCmdSetScissor(cb, 0, 1, &rp.renderArea);
    g.fn.vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, p);
    g.fn.vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, g.pl_blit, 0, 1, &set, 0, nullptr);
    g.fn.vkCmdSetStencilReference(cb, VK_STENCIL_FACE_FRONT_AND_BACK, 0);
    const int32_t push[12] = {0, 1, 0, g.scale, 0, 0, 0, 0, 0, 0, 1024, 512};
    float bias = 0.5f / float(g.scale) - 0.015625f;
    std::memcpy((void*)&push[0], &bias, 4);
    g.fn.vkCmdPushConstants(cb, g.pl_blit, VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0,
                            sizeof push, push);
    g.fn.vkCmdDraw(cb, 6, 1, 0, 0);
    g.fn.vkCmdEndRenderPass(cb);
    img_to(cb, g.vram.image, &g.vram.layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    g.gpu_pending = 1;
}

TEST_F(VkDeviceTest, UploadCarriesTheMaskBitIntoTheStencil) {
    for (int scale : {1, 3}) {
        SCOPED_TRACE(scale);
        for (size_t i = 0; i < cpu_.size(); ++i) cpu_[i] = (i % 3 == 0) ? 0x8000 : 0x7FFF;
        ASSERT_TRUE(up(scale));  // uploads the picture and its mask bits
        // Fill the upload image with grey, no mask bit, and draw it where
        // the stencil is clear: only the masked pixels keep their word.
        VkCommandBuffer cb = begin_oneshot();
        img_to(cb, g.upload.image, &g.upload.layout, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
        VkClearColorValue grey{};
        grey.float32[0] = grey.float32[1] = grey.float32[2] = 8 / 255.0f;
        VkImageSubresourceRange range{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
        g.fn.vkCmdClearColorImage(cb, g.upload.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &grey, 1, &range);
        img_to(cb, g.upload.image, &g.upload.layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
        blit_where_stencil_clear();
        read_back();
        EXPECT_EQ(cpu_[0], 0x8000);
        EXPECT_EQ(cpu_[3], 0x8000);
        EXPECT_EQ(cpu_[1], 0x0421);
        EXPECT_EQ(cpu_[1024 * 512 - 2], 0x8000);  // index divisible by 3
        EXPECT_EQ(cpu_[1024 * 512 - 1], 0x0421);
        vk_renderer_shutdown();
    }
}

TEST_F(VkDeviceTest, NetplayReadsNothingBack) {
    ASSERT_TRUE(up(1));
    paint_vram_image(1.0f, 1.0f, 1.0f, 1.0f);
    cpu_[0] = 0x1234;
    netplay_test_set_active(1);
    const uint32_t syncs = g.counters.sync;
    read_back();
    EXPECT_EQ(cpu_[0], 0x1234);
    EXPECT_FALSE(g.cpu_stale);
    EXPECT_EQ(g.counters.sync, syncs);  // never waited
    netplay_test_set_active(0);
    vk_renderer_sync_cpu();  // nothing stale any more
    EXPECT_EQ(cpu_[0], 0x1234);
    read_back();
    EXPECT_EQ(cpu_[0], 0xFFFF);
}

TEST_F(VkDeviceTest, AfterTheTargetsTheSixtyFifthRectangleUploadsTheList) {
    ASSERT_TRUE(up(1));
    const uint32_t before = g.counters.upload;
    for (int i = 0; i < 64; ++i) up_add(i * 10, i * 4, i * 10 + 1, i * 4 + 1);
    EXPECT_EQ(g.counters.upload, before);
    up_add(1000, 500, 1001, 501);
    EXPECT_EQ(g.counters.upload, before + 1);
    EXPECT_EQ(uploads(), (std::vector<Rect>{{1000, 500, 1001, 501}}));
}

TEST_F(VkDeviceTest, DepthTwentyFourUploadRule) {
    ASSERT_TRUE(up(1));
    g_gpu.hres1 = 1;  // 320 wide, NTSC 240 lines
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    ASSERT_EQ(info.width, 320);
    ASSERT_EQ(info.height, 240);

    depth24_note_write(3, 4);
    ASSERT_EQ(g.upload_count, 1);
    g_gpu.display_depth = 1;  // entering 24-bit mode empties the list
    depth24_note_transfer(0, 0, 320, 240);
    EXPECT_EQ(g.upload_count, 0);  // the picture itself is not queued
    depth24_note_transfer(600, 0, 16, 16);
    EXPECT_EQ(uploads(), (std::vector<Rect>{{600, 0, 615, 15}}));
    depth24_note_transfer(0, 0, 1024, 512);
    EXPECT_EQ(uploads().back(), (Rect{0, 0, 1023, 511}));
    g_gpu.display_depth = 0;  // leaving it empties the list again
    depth24_note_write(1, 1);
    EXPECT_EQ(uploads(), (std::vector<Rect>{{1, 1, 1, 1}}));
}

TEST_F(VkDeviceTest, RestageUploadsTheWholeVram) {
    ASSERT_TRUE(up(1));
    std::fill(cpu_.begin(), cpu_.end(), 0x4321);
    up_add(0, 0, 3, 3);
    vk_renderer_restage_vram_after_savestate();
    EXPECT_EQ(g.upload_count, 0);
    std::fill(cpu_.begin(), cpu_.end(), 0);
    read_back();
    EXPECT_EQ(cpu_[0], 0x4321);
    EXPECT_EQ(cpu_[1024 * 512 - 1], 0x4321);
}

TEST_F(VkDeviceTest, StagingPoolAndSynchronisation) {
    ASSERT_TRUE(up(1));
    vk_gpu_sync_internal();
    for (Staging& e : g.staging) EXPECT_FALSE(e.in_use);
    // Best fit: the smallest free buffer that holds the size, lowest index first.
    VkBuffer b[3];
    VkDeviceMemory m[3];
    void* p[3];
    staging_destroy_all();
    ASSERT_TRUE(make_staging(4096, &b[0], &m[0], &p[0]));
    ASSERT_TRUE(make_staging(1024, &b[1], &m[1], &p[1]));
    ASSERT_TRUE(make_staging(1024, &b[2], &m[2], &p[2]));
    staging_release(b[0], m[0]);
    staging_release(b[1], m[1]);
    staging_release(b[2], m[2]);
    const uint32_t allocs = g.counters.alloc;
    VkBuffer got;
    VkDeviceMemory mem;
    void* ptr;
    ASSERT_TRUE(make_staging(512, &got, &mem, &ptr));
    EXPECT_EQ(got, b[1]);
    ASSERT_TRUE(make_staging(2048, &got, &mem, &ptr));
    EXPECT_EQ(got, b[0]);
    EXPECT_EQ(g.counters.alloc, allocs);

    // A synchronisation point with nothing pending waits for nothing.
    vk_gpu_sync_internal();
    const uint32_t waited = g.counters.wait_us;
    vk_gpu_sync_internal();
    EXPECT_EQ(g.counters.wait_us, waited);

    // The 65th blit set of one stretch synchronises first.
    const uint32_t syncs = g.counters.sync;
    for (int i = 0; i < 64; ++i) {
        cpu_[i] = uint16_t(i);
        up_add(i * 2, 100, i * 2, 100);  // not touching: one blit set per flush
        flush_cpu_upload();
    }
    EXPECT_EQ(g.blit_next, 64);
    EXPECT_EQ(g.counters.sync, syncs);
    up_add(0, 200, 0, 200);
    flush_cpu_upload();
    EXPECT_EQ(g.counters.sync, syncs + 1);
    EXPECT_EQ(g.blit_next, 1);
}

}  // namespace
