// Presenting to the swapchain: two frame slots, the letterbox, and the blit
// of VRAM, a CPU picture or black onto the acquired image.
#include "core/present_overlays.h"
#include "core/state_services.h"
#include "exec/abi/psx_video_telemetry.h"
#include "render/vulkan/vk_backend.h"
#include "render/vulkan/vk_internal.h"

#include <SDL3/SDL_timer.h>

#include <algorithm>
#include <cstring>

namespace kxvk {

namespace {

int s_aspect_w = 4, s_aspect_h = 3;

struct CpuPicture {
    Image image;
    VkBuffer staging;
    VkDeviceMemory staging_mem;
    void* ptr;
    int w, h;
};
CpuPicture s_cpu_pic{};

struct OverlayStaging {
    VkBuffer buffer;
    VkDeviceMemory memory;
    void* ptr;
    VkDeviceSize size;
};
OverlayStaging s_overlay{};

void destroy_overlay_staging() {
    if (s_overlay.buffer) staging_destroy(s_overlay.buffer, s_overlay.memory);
    s_overlay = OverlayStaging{};
}

uint32_t us_since(uint64_t t0) {
    return uint32_t((SDL_GetPerformanceCounter() - t0) * 1000000u / SDL_GetPerformanceFrequency());
}

// Draws everything recorded so far and waits for it: a frame never races the
// drawing work.
void settle(bool upload) {
    if (upload) flush_cpu_upload();
    flush_tex_batch();
    flush_geometry();
    vk_gpu_sync_internal();
}

void swap_barrier(VkCommandBuffer cb, VkImage image, VkImageLayout from, VkImageLayout to, VkAccessFlags src_access,
                  VkAccessFlags dst_access, VkPipelineStageFlags src_stage, VkPipelineStageFlags dst_stage) {
    VkImageMemoryBarrier b{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
    b.srcAccessMask = src_access;
    b.dstAccessMask = dst_access;
    b.oldLayout = from;
    b.newLayout = to;
    b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    b.image = image;
    b.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    g.fn.vkCmdPipelineBarrier(cb, src_stage, dst_stage, 0, 0, nullptr, 0, nullptr, 1, &b);
}

// The acquired image made ready for transfers and cleared to black.
void clear_to_black(VkCommandBuffer cb, VkImage image) {
    swap_barrier(cb, image, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 0,
                 VK_ACCESS_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT);
    VkClearColorValue black{};
    black.float32[3] = 1.0f;
    VkImageSubresourceRange range{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    g.fn.vkCmdClearColorImage(cb, image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &black, 1, &range);
    swap_barrier(cb, image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                 VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT,
                 VK_PIPELINE_STAGE_TRANSFER_BIT);
}

void blit(VkCommandBuffer cb, VkImage src, int sx0, int sy0, int sx1, int sy1, VkImage dst, const LetterboxRect& r,
          int filter) {
    VkImageBlit region{};
    region.srcSubresource = region.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    region.srcOffsets[0] = {sx0, sy0, 0};
    region.srcOffsets[1] = {sx1, sy1, 1};
    region.dstOffsets[0] = {r.x, r.y, 0};
    region.dstOffsets[1] = {r.x + r.w, r.y + r.h, 1};
    g.fn.vkCmdBlitImage(cb, src, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, dst, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1,
                        &region, filter ? VK_FILTER_LINEAR : VK_FILTER_NEAREST);
}

void destroy_cpu_picture() {
    if (s_cpu_pic.image.image) g.fn.vkDestroyImage(g.device, s_cpu_pic.image.image, nullptr);
    if (s_cpu_pic.image.memory) g.fn.vkFreeMemory(g.device, s_cpu_pic.image.memory, nullptr);
    if (s_cpu_pic.staging) staging_destroy(s_cpu_pic.staging, s_cpu_pic.staging_mem);
    s_cpu_pic = CpuPicture{};
}

// Makes the CPU picture w x h (its staging holds the pixels); 0 when it
// cannot be made.
int picture_of_size(int w, int h) {
    if (w == s_cpu_pic.w && h == s_cpu_pic.h) return 1;
    g.fn.vkQueueWaitIdle(g.queue);
    destroy_cpu_picture();
    const VkDeviceSize bytes = VkDeviceSize(w) * VkDeviceSize(h) * 4;
    if (!make_staging(bytes, &s_cpu_pic.staging, &s_cpu_pic.staging_mem, &s_cpu_pic.ptr) ||
        !make_image(VK_FORMAT_B8G8R8A8_UNORM, uint32_t(w), uint32_t(h),
                    VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT, VK_IMAGE_ASPECT_COLOR_BIT,
                    &s_cpu_pic.image.image, &s_cpu_pic.image.memory, nullptr)) {
        destroy_cpu_picture();
        return 0;
    }
    s_cpu_pic.w = w;
    s_cpu_pic.h = h;
    s_cpu_pic.image.layout = VK_IMAGE_LAYOUT_UNDEFINED;
    return 1;
}

// Uploads the staged picture and blits it onto the acquired image, cleared
// to black first.
void blit_picture(VkCommandBuffer cb, VkImage image, const LetterboxRect& r, int filter) {
    img_to(cb, s_cpu_pic.image.image, &s_cpu_pic.image.layout, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    VkBufferImageCopy region{};
    region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    region.imageExtent = {uint32_t(s_cpu_pic.w), uint32_t(s_cpu_pic.h), 1};
    g.fn.vkCmdCopyBufferToImage(cb, s_cpu_pic.staging, s_cpu_pic.image.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1,
                                &region);
    img_to(cb, s_cpu_pic.image.image, &s_cpu_pic.image.layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    clear_to_black(cb, image);
    blit(cb, s_cpu_pic.image.image, 0, 0, s_cpu_pic.w, s_cpu_pic.h, image, r, filter);
}

// Without the present pass, a blit alone would show the held levels (k x 8):
// the area is read back, widened on the CPU as the pass widens it, and
// blitted as a picture. Called with the frame's command buffer begun and
// still empty, so the readback sees the images as their layouts say.
void present_area_without_pass(VkCommandBuffer cb, VkImage src, VkImageLayout* layout, int x, int y, int w, int h,
                               VkImage image, const LetterboxRect& r, int filter) {
    if (w <= 0 || h <= 0 || !picture_of_size(w, h) ||
        !read_shown_argb(src, layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, x, y, w, h,
                         static_cast<uint32_t*>(s_cpu_pic.ptr), size_t(w) * 4)) {
        clear_to_black(cb, image);
        return;
    }
    blit_picture(cb, image, r, filter);
}

}  // namespace

int read_shown_argb(VkImage src, VkImageLayout* layout, VkImageLayout after, int x, int y, int w, int h,
                    uint32_t* out, size_t pitch) {
    VkBuffer buf;
    VkDeviceMemory mem;
    void* ptr;
    if (!make_staging(VkDeviceSize(w) * 4 * VkDeviceSize(h), &buf, &mem, &ptr)) return 0;
    VkCommandBuffer cb = begin_oneshot();
    if (!cb) {
        staging_release(buf, mem);
        return 0;
    }
    img_to(cb, src, layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    VkBufferImageCopy region{};
    region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    region.imageOffset = {x, y, 0};
    region.imageExtent = {uint32_t(w), uint32_t(h), 1};
    g.fn.vkCmdCopyImageToBuffer(cb, src, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, buf, 1, &region);
    img_to(cb, src, layout, after);
    g.gpu_pending = 1;
    vk_gpu_sync_internal();
    const uint8_t* from = static_cast<const uint8_t*>(ptr);
    for (int row = 0; row < h; ++row) {
        uint32_t* dst = reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(out) + size_t(row) * pitch);
        for (int c = 0; c < w; ++c) {
            const uint8_t* t = from + (size_t(row) * size_t(w) + size_t(c)) * 4;
            dst[c] = 0xFF000000u | shown_level(t[0]) << 16 | shown_level(t[1]) << 8 | shown_level(t[2]);
        }
    }
    staging_release(buf, mem);
    return 1;
}

OverlayPlace place_overlay(int kind, int W, int H, int w, int h, float slide) {
    OverlayPlace p{};
    switch (kind) {
    case 0:  // OSD message, top left
        p.x = 8;
        p.y = 8;
        break;
    case 1:  // volume, right edge, centred
        p.x = w + 8 < W ? W - w - 8 : 8;
        p.y = h < H ? (H - h) / 2 : 8;
        break;
    case 2: {  // rewind, rising from the bottom
        const int r = int(slide * float(h) + 0.5f);
        p.x = w < W ? (W - w) / 2 : 0;
        p.y = H - r;
        p.cw = W < w + p.x ? W - p.x : w;
        p.ch = r < h ? r : h;
        return p;
    }
    case 3:  // host menu, centred
        p.x = w < W ? (W - w) / 2 : 0;
        p.y = h < H ? (H - h) / 2 : 0;
        break;
    default:  // recording indicator, top right
        p.x = w + 8 < W ? W - w - 8 : 8;
        p.y = 8;
        break;
    }
    p.cw = W < w + p.x ? W - p.x : w;
    p.ch = H < h + p.y ? H - p.y : h;
    return p;
}

void present_host_overlays(VkCommandBuffer cb, VkImage image) {
    struct Shown {
        uint32_t* px;
        int w, h;
    };
    const PresentHostServices& host = *g_present_host;
    const PresentImageFn getters[5] = {host.osd_image, host.osd_volume_image, g_psx_state_hooks->rewind_overlay_image,
                                       host.menu_overlay_image, host.osd_rec_image};
    Shown shown[5]{};
    VkDeviceSize total = 0;
    int any = 0;
    for (int i = 0; i < 5; ++i) {
        Shown& s = shown[i];
        if (getters[i](&s.px, &s.w, &s.h) && s.px && s.w > 0 && s.h > 0) {
            total += VkDeviceSize(s.w) * VkDeviceSize(s.h) * 4;
            any = 1;
        } else {
            s = Shown{};
        }
    }
    const bool bgra = g.swap_format == VK_FORMAT_B8G8R8A8_UNORM || g.swap_format == VK_FORMAT_B8G8R8A8_SRGB;
    if (any && bgra) {
        if (s_overlay.size < total) {
            g.fn.vkQueueWaitIdle(g.queue);
            destroy_overlay_staging();
            if (make_staging(total, &s_overlay.buffer, &s_overlay.memory, &s_overlay.ptr)) s_overlay.size = total;
        }
        if (s_overlay.size >= total) {
            const int W = int(g.swap_extent.width), H = int(g.swap_extent.height);
            const float slide = g_psx_state_hooks->rewind_slide();
            VkDeviceSize offset = 0;
            for (int i = 0; i < 5; ++i) {
                const Shown& s = shown[i];
                if (!s.px) continue;
                const VkDeviceSize bytes = VkDeviceSize(s.w) * VkDeviceSize(s.h) * 4;
                std::memcpy(static_cast<uint8_t*>(s_overlay.ptr) + offset, s.px, size_t(bytes));
                const OverlayPlace p = place_overlay(i, W, H, s.w, s.h, slide);
                if (p.cw > 0 && p.ch > 0 && p.x >= 0 && p.y >= 0) {
                    VkBufferImageCopy region{};
                    region.bufferOffset = offset;
                    region.bufferRowLength = uint32_t(s.w);
                    region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
                    region.imageOffset = {p.x, p.y, 0};
                    region.imageExtent = {uint32_t(p.cw), uint32_t(p.ch), 1};
                    g.fn.vkCmdCopyBufferToImage(cb, s_overlay.buffer, image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1,
                                                &region);
                }
                offset += bytes;
            }
        }
    }
    g_present_host->osd_present_done();
}

LetterboxRect letterbox(int W, int H, int a, int b) {
    if (a <= 0 || b <= 0) {
        a = 4;
        b = 3;
    }
    const int v = int(int64_t(W) * b / a);
    LetterboxRect r{};
    if (H < v) {
        r.w = int(int64_t(H) * a / b);
        r.h = H;
    } else {
        r.w = W;
        r.h = v;
    }
    r.x = (W - r.w) / 2;
    r.y = (H - r.h) / 2;
    return r;
}

LetterboxRect cpu_picture_rect(int W, int H, int a, int b, int lines) {
    LetterboxRect r = letterbox(W, H, a, b);
    // A picture of fewer than 240 lines keeps the height of its lines.
    if (lines < 240) {
        const int full = r.h;
        r.h = std::max(1, int(int64_t(lines) * full / 240));
        r.y += (full - r.h) / 2;
    }
    return r;
}

LetterboxRect wide_picture_rect(int W, int H, int width, int margin) {
    // The picture's central 4:3 part spans C of the surface's columns.
    const int C = width - 2 * margin > 0 ? width - 2 * margin : width;
    return letterbox(W, H, 4 * width, 3 * C);
}

VkDeviceSize overlay_staging_size() { return s_overlay.size; }

int acquire_present(VkImage* image, VkCommandBuffer* cb, uint32_t* index, int* slot) {
    const int sl = int(g.frame & 1);
    g.fn.vkWaitForFences(g.device, 1, &g.fence[sl], VK_TRUE, UINT64_MAX);
    const uint64_t t0 = SDL_GetPerformanceCounter();
    uint32_t idx = 0;
    const VkResult r =
        g.fn.vkAcquireNextImageKHR(g.device, g.swapchain, UINT64_MAX, g.image_available[sl], VK_NULL_HANDLE, &idx);
    g.counters.acquire_us += us_since(t0);
    if (r != VK_SUCCESS && r != VK_SUBOPTIMAL_KHR) {
        if (r == VK_ERROR_OUT_OF_DATE_KHR) recreate_swapchain();
        return 0;
    }
    g.fn.vkResetFences(g.device, 1, &g.fence[sl]);
    g.fn.vkResetCommandBuffer(g.frame_cmd[sl], 0);
    VkCommandBufferBeginInfo bi{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
    bi.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    g.fn.vkBeginCommandBuffer(g.frame_cmd[sl], &bi);
    *image = g.swap_images[idx];
    *cb = g.frame_cmd[sl];
    *index = idx;
    *slot = sl;
    return 1;
}

void finish_present(VkCommandBuffer cb, VkImage image, uint32_t index, int slot) {
    present_host_overlays(cb, image);
    swap_barrier(cb, image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR,
                 VK_ACCESS_TRANSFER_WRITE_BIT, 0, VK_PIPELINE_STAGE_TRANSFER_BIT,
                 VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT);
    g.fn.vkEndCommandBuffer(cb);
    const VkPipelineStageFlags wait_stage =
        VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT | VK_PIPELINE_STAGE_TRANSFER_BIT;
    VkSubmitInfo si{VK_STRUCTURE_TYPE_SUBMIT_INFO};
    si.waitSemaphoreCount = 1;
    si.pWaitSemaphores = &g.image_available[slot];
    si.pWaitDstStageMask = &wait_stage;
    si.commandBufferCount = 1;
    si.pCommandBuffers = &cb;
    si.signalSemaphoreCount = 1;
    si.pSignalSemaphores = &g.render_done[slot];
    g.fn.vkQueueSubmit(g.queue, 1, &si, g.fence[slot]);
    g_present_host->telemetry_compose(3, uint32_t(g.scale), 0, 0, g.swap_extent.width, g.swap_extent.height, 0, 0);
    VkPresentInfoKHR pi{VK_STRUCTURE_TYPE_PRESENT_INFO_KHR};
    pi.waitSemaphoreCount = 1;
    pi.pWaitSemaphores = &g.render_done[slot];
    pi.swapchainCount = 1;
    pi.pSwapchains = &g.swapchain;
    pi.pImageIndices = &index;
    const uint64_t t0 = SDL_GetPerformanceCounter();
    const VkResult r = g.fn.vkQueuePresentKHR(g.queue, &pi);
    g_present_host->telemetry_present(r == VK_SUCCESS || r == VK_SUBOPTIMAL_KHR);
    g.counters.present_us += us_since(t0);
    ++g.frame;
}

void present_release() {
    if (!g.device) return;
    destroy_cpu_picture();
    destroy_overlay_staging();
}

}  // namespace kxvk

using namespace kxvk;

void vk_renderer_set_display_aspect(int w, int h) {
    s_aspect_w = w;
    s_aspect_h = h;
}

void vk_renderer_set_present_mode(int mode) { set_present_mode_request(mode); }

int vk_renderer_present_vram(int x, int y, int w, int h, int filter, int force43) {
    if (!g.ready) return 0;
    settle(true);
    VkImage image;
    VkCommandBuffer cb;
    uint32_t index;
    int slot;
    if (!acquire_present(&image, &cb, &index, &slot)) return 1;
    const LetterboxRect r = letterbox(int(g.swap_extent.width), int(g.swap_extent.height),
                                      force43 ? 4 : s_aspect_w, force43 ? 3 : s_aspect_h);
    if (pp_prepare(index)) {
        img_to(cb, g.vram.image, &g.vram.layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
        pp_draw(cb, index, slot, g.vram.view, filter, r, float(x) / 1024.0f, float(y) / 512.0f,
                float(x + w) / 1024.0f, float(y + h) / 512.0f);
        finish_present(cb, image, index, slot);
    } else {
        // An area past VRAM's edge is cut there.
        const int s = g.scale;
        const int x0 = std::clamp(x, 0, 1024) * s, y0 = std::clamp(y, 0, 512) * s;
        const int x1 = std::clamp(x + w, 0, 1024) * s, y1 = std::clamp(y + h, 0, 512) * s;
        present_area_without_pass(cb, g.vram.image, &g.vram.layout, x0, y0, x1 - x0, y1 - y0, image, r, filter);
        finish_present(cb, image, index, slot);
        g.fn.vkQueueWaitIdle(g.queue);  // the picture's staging is written again next frame
    }
    perf_record();
    return 1;
}

int kxvk::present_wide_surface(VkImage img, VkImageView view, VkImageLayout* layout, int W, int m, int y, int h,
                               int filter) {
    settle(true);
    VkImage image;
    VkCommandBuffer cb;
    uint32_t index;
    int slot;
    if (!acquire_present(&image, &cb, &index, &slot)) return 1;
    const LetterboxRect r = wide_picture_rect(int(g.swap_extent.width), int(g.swap_extent.height), W, m);
    const bool pass = pp_prepare(index);
    if (pass) {
        img_to(cb, img, layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
        pp_draw(cb, index, slot, view, filter, r, 0.0f, float(y) / 512.0f, 1.0f, float(y + h) / 512.0f);
    } else {
        const int s = g.scale;
        const int y0 = std::max(0, y * s), y1 = std::min((y + h) * s, 512 * s);
        present_area_without_pass(cb, img, layout, 0, y0, W * s, y1 - y0, image, r, filter);
    }
    img_to(cb, img, layout, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
    finish_present(cb, image, index, slot);
    if (!pass) g.fn.vkQueueWaitIdle(g.queue);  // the picture's staging is written again next frame
    perf_record();
    return 1;
}

void vk_renderer_present_blank() {
    if (!g.ready) return;
    settle(false);
    VkImage image;
    VkCommandBuffer cb;
    uint32_t index;
    int slot;
    if (!acquire_present(&image, &cb, &index, &slot)) return;
    clear_to_black(cb, image);
    finish_present(cb, image, index, slot);
    perf_record();
}

void vk_renderer_present_cpu(const uint32_t* pixels, int w, int h, int filter, int force43) {
    if (!g.ready) return;
    if (!pixels || w < 1 || h < 1) {
        vk_renderer_present_blank();
        return;
    }
    settle(false);
    if (!picture_of_size(w, h)) {
        vk_renderer_present_blank();
        return;
    }
    std::memcpy(s_cpu_pic.ptr, pixels, size_t(w) * size_t(h) * 4);
    VkImage image;
    VkCommandBuffer cb;
    uint32_t index;
    int slot;
    if (!acquire_present(&image, &cb, &index, &slot)) return;
    const LetterboxRect r = cpu_picture_rect(int(g.swap_extent.width), int(g.swap_extent.height),
                                             force43 ? 4 : s_aspect_w, force43 ? 3 : s_aspect_h, h);
    blit_picture(cb, image, r, filter);
    finish_present(cb, image, index, slot);
    g.fn.vkQueueWaitIdle(g.queue);
    perf_record();
}
