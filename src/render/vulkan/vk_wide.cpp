// Native-wide surfaces: up to four pictures wider than VRAM, each extending
// one displayed VRAM picture. While a target is active every batch drawn into
// VRAM is drawn again into its surface.
#include "render/vulkan/vk_backend.h"
#include "render/vulkan/vk_internal.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace kxvk {

namespace {

struct WideSlot {
    Image colour, stencil;
    VkFramebuffer framebuffer;
    std::atomic<int> key{-1};
};

WideSlot s_slots[4];
int s_w = 0, s_m = 0;
int s_view_on = 0, s_shift = 0, s_lclip = 0, s_rclip = 0;
int s_active = -1, s_active_key = 0;

int find(int key) {
    for (int i = 0; i < 4; ++i)
        if (s_slots[i].colour.image && s_slots[i].key.load() == key) return i;
    return -1;
}

void draw_batches() {
    flush_tex_batch();
    flush_geometry();
}

// Opens the slot's render pass with the whole surface as the render area.
VkCommandBuffer begin_slot_pass(WideSlot& sl) {
    VkCommandBuffer cb = begin_oneshot();
    if (!cb) return VK_NULL_HANDLE;
    img_to(cb, sl.colour.image, &sl.colour.layout, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
    open_pass_barriers_on(cb, sl.stencil.image, sl.colour.image);
    VkRenderPassBeginInfo rp{VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO};
    rp.renderPass = g.render_pass;
    rp.framebuffer = sl.framebuffer;
    rp.renderArea = {{0, 0}, {uint32_t(s_w * g.scale), uint32_t(512 * g.scale)}};
    g.fn.vkCmdBeginRenderPass(cb, &rp, VK_SUBPASS_CONTENTS_INLINE);
    return cb;
}

void clear_rects(int key, int y, int h, uint16_t colour, const int (*cols)[2], int ncols) {
    const int slot = wide_surf_for(key);
    if (slot < 0) return;
    ++g.counters.wclr;
    const int s = g.scale;
    const int y0 = std::max(y * s, 0), y1 = std::min((y + h) * s, 512 * s);
    if (y0 >= y1) return;
    WideSlot& sl = s_slots[slot];
    VkCommandBuffer cb = begin_slot_pass(sl);
    if (!cb) return;
    VkClearAttachment at[2]{};
    at[0].aspectMask = VK_IMAGE_ASPECT_COLOR_BIT;
    at[0].colorAttachment = 0;
    colour_of(colour, at[0].clearValue.color.float32);
    at[0].clearValue.color.float32[3] = (colour & 0x8000) ? 1.0f : 0.0f;
    at[1].aspectMask = VK_IMAGE_ASPECT_STENCIL_BIT;
    at[1].clearValue.depthStencil.stencil = (colour & 0x8000) ? 1u : 0u;
    for (int i = 0; i < ncols; ++i) {
        VkClearRect r{};
        r.rect = {{cols[i][0], y0}, {uint32_t(cols[i][1]), uint32_t(y1 - y0)}};
        r.layerCount = 1;
        g.fn.vkCmdClearAttachments(cb, 2, at, 1, &r);
    }
    g.fn.vkCmdEndRenderPass(cb);
    g.gpu_pending = 1;
}

}  // namespace

int wide_active() { return s_active; }
int wide_active_key() { return s_active_key; }
int wide_width() { return s_w; }
int wide_margin() { return s_m; }
float wide_x_offset() { return float(s_m + s_shift - s_active_key); }

int wide_surf_for(int key) {
    if (s_w <= 0 || !g.targets_ready) return -1;
    const int found = find(key);
    if (found >= 0) return found;
    int slot = -1;
    for (int i = 0; i < 4 && slot < 0; ++i)
        if (!s_slots[i].colour.image) slot = i;
    if (slot < 0) return -1;  // nothing is evicted
    WideSlot& sl = s_slots[slot];
    const uint32_t w = uint32_t(s_w * g.scale), h = uint32_t(512 * g.scale);
    if (!make_image(VK_FORMAT_R8G8B8A8_UNORM, w, h,
                    VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT |
                        VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT,
                    VK_IMAGE_ASPECT_COLOR_BIT, &sl.colour.image, &sl.colour.memory, &sl.colour.view) ||
        !make_image(g.depth_format, w, h, VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT,
                    VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT, &sl.stencil.image, &sl.stencil.memory,
                    &sl.stencil.view))
        return -1;
    sl.colour.width = sl.stencil.width = w;
    sl.colour.height = sl.stencil.height = h;
    VkImageView views[2] = {sl.colour.view, sl.stencil.view};
    VkFramebufferCreateInfo fi{VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO};
    fi.renderPass = g.render_pass;
    fi.attachmentCount = 2;
    fi.pAttachments = views;
    fi.width = w;
    fi.height = h;
    fi.layers = 1;
    if (g.fn.vkCreateFramebuffer(g.device, &fi, nullptr, &sl.framebuffer) != VK_SUCCESS) {
        sl.framebuffer = VK_NULL_HANDLE;
        return -1;
    }
    VkCommandBuffer cb = begin_oneshot();
    if (!cb) return -1;
    sl.colour.layout = VK_IMAGE_LAYOUT_UNDEFINED;
    img_to(cb, sl.colour.image, &sl.colour.layout, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    VkClearColorValue zero{};
    VkImageSubresourceRange colour{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    g.fn.vkCmdClearColorImage(cb, sl.colour.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &zero, 1, &colour);
    img_to(cb, sl.colour.image, &sl.colour.layout, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
    clear_stencil_image(cb, &sl.stencil);
    g.gpu_pending = 1;
    sl.key.store(key);
    return slot;
}

void wide_pass_begin(VkCommandBuffer cb) {
    ++g.counters.wide;
    WideSlot& sl = s_slots[s_active];
    img_to(cb, sl.colour.image, &sl.colour.layout, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
    open_pass_barriers_on(cb, sl.stencil.image, sl.colour.image);
    const int s = g.scale;
    VkRenderPassBeginInfo rp{VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO};
    rp.renderPass = g.render_pass;
    rp.framebuffer = sl.framebuffer;
    rp.renderArea = {{0, 0}, {uint32_t(s_w * s), uint32_t(512 * s)}};
    g.fn.vkCmdBeginRenderPass(cb, &rp, VK_SUBPASS_CONTENTS_INLINE);
    VkViewport vp{0, 0, float(s_w * s), float(512 * s), 0.0f, 1.0f};
    g.fn.vkCmdSetViewport(cb, 0, 1, &vp);
    const int y0 = std::max(d.area_y0, 0), y1 = std::min(d.area_y1, 511);
    const int width = std::max(s_w - s_lclip - s_rclip, 0);
    VkRect2D sc{{s_lclip * s, y0 * s}, {uint32_t(width * s), uint32_t(std::max(y1 - y0 + 1, 0) * s)}};
    g.fn.vkCmdSetScissor(cb, 0, 1, &sc);
}

void wide_free_all() {
    bool any = false;
    for (WideSlot& sl : s_slots) any = any || sl.colour.image;
    // Commands still being recorded may name these images: submit and wait
    // for them first, not only for the queue.
    if (any && g.device) {
        vk_gpu_sync_internal();
        g.fn.vkQueueWaitIdle(g.queue);  // and for presented frames that read them
    }
    for (WideSlot& sl : s_slots) {
        if (g.device) {
            if (sl.framebuffer) g.fn.vkDestroyFramebuffer(g.device, sl.framebuffer, nullptr);
            for (Image* im : {&sl.colour, &sl.stencil}) {
                if (im->view) g.fn.vkDestroyImageView(g.device, im->view, nullptr);
                if (im->image) g.fn.vkDestroyImage(g.device, im->image, nullptr);
                if (im->memory) g.fn.vkFreeMemory(g.device, im->memory, nullptr);
            }
        }
        sl.framebuffer = VK_NULL_HANDLE;
        sl.colour = sl.stencil = Image{};
        sl.key.store(-1);
    }
    s_active = -1;
}

}  // namespace kxvk

using namespace kxvk;

void vkb_wide_configure(int width, int margin) {
    if (!g.targets_ready) return;
    if (width == s_w && margin == s_m) return;
    draw_batches();
    if (width < 1) {
        wide_free_all();
        s_w = s_m = 0;
        return;
    }
    if (width != s_w) wide_free_all();
    s_w = width;
    s_m = margin;
}

void vkb_wide_set_view(int enable, int shift, int left_clip, int right_clip) {
    if (!enable) shift = left_clip = right_clip = 0;
    if (enable == s_view_on && shift == s_shift && left_clip == s_lclip && right_clip == s_rclip) return;
    draw_batches();
    s_view_on = enable != 0;
    s_shift = shift;
    s_lclip = left_clip;
    s_rclip = right_clip;
}

void vkb_wide_set_target(int key) {
    if (!g.targets_ready) {
        s_active = -1;
        return;
    }
    if (s_active < 0 || s_slots[s_active].key.load() != key) {
        draw_batches();
        s_active = wide_surf_for(key);
    }
    s_active_key = key;
}

void vkb_wide_disable_target() {
    if (s_active < 0) return;
    draw_batches();
    s_active = -1;
}

void vkb_wide_clear(int key, int y, int h, uint16_t colour) {
    if (!g.targets_ready || s_w <= 0) return;
    draw_batches();
    const int cols[1][2] = {{0, s_w * g.scale}};
    clear_rects(key, y, h, colour, cols, 1);
}

void vkb_wide_clear_margins(int key, int y, int h, uint16_t colour, int flags) {
    if (!g.targets_ready || s_w <= 0 || s_m <= 0) return;
    const int s = g.scale;
    if (2 * s_m * s >= s_w * s) return;
    draw_batches();
    int cols[2][2];
    int n = 0;
    if (flags & 1) {
        cols[n][0] = 0;
        cols[n++][1] = s_m * s;
    }
    if (flags & 2) {
        cols[n][0] = s_w * s - s_m * s;
        cols[n++][1] = s_m * s;
    }
    clear_rects(key, y, h, colour, cols, n);
}

int vkb_render_wide_display(uint32_t* out, int pitch, int key, int y, int h) {
    if (!g.targets_ready || s_w <= 0) return 0;
    const int slot = find(key);
    if (slot < 0) return 0;
    flush_cpu_upload();
    draw_batches();
    const int s = g.scale;
    const int y0 = std::max(y * s, 0), count = std::min(h * s, 512 * s - y0);
    if (count <= 0) return 0;
    const int row = s_w * s;
    WideSlot& sl = s_slots[slot];
    if (!read_shown_argb(sl.colour.image, &sl.colour.layout, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, 0, y0, row,
                         count, out, size_t(pitch)))
        return 0;
    return row * count;
}

int vk_renderer_present_wide(int key, int y, int h, int filter) {
    if (!g.ready || !g.targets_ready || s_w <= 0) return 0;
    const int slot = find(key);
    if (slot < 0) return 0;
    return present_wide_surface(s_slots[slot].colour.image, s_slots[slot].colour.view, &s_slots[slot].colour.layout,
                                s_w, s_m, y, h, filter);
}
