// Coherence of the three VRAM copies (CPU words, the scaled VRAM image and the
// raw mirror), the staging pool and the synchronisation point.
#include "core/netplay_hooks.h"
#include "gpu/gpu.h"
#include "render/vulkan/vk_backend.h"
#include "render/vulkan/vk_internal.h"

#include <SDL3/SDL_timer.h>

#include <algorithm>
#include <cstring>

namespace kxvk {

namespace {

bool inside(const Rect& a, const Rect& b) {  // a lies inside b
    return a.x0 >= b.x0 && a.y0 >= b.y0 && a.x1 <= b.x1 && a.y1 <= b.y1;
}

// Joins r into the list entry it touches; false when none takes it.
bool merge_into_list(const Rect& r) {
    for (int i = 0; i < g.upload_count; ++i) {
        Rect& e = g.uploads[i];
        if (inside(r, e)) return true;
        if (inside(e, r)) {
            e = r;
            return true;
        }
        if (e.y0 == r.y0 && e.y1 == r.y1 && e.x1 + 1 >= r.x0 && r.x1 + 1 >= e.x0) {
            e.x0 = std::min(e.x0, r.x0);
            e.x1 = std::max(e.x1, r.x1);
            return true;
        }
        if (e.x0 == r.x0 && e.x1 == r.x1 && e.y1 + 1 >= r.y0 && r.y1 + 1 >= e.y0) {
            e.y0 = std::min(e.y0, r.y0);
            e.y1 = std::max(e.y1, r.y1);
            return true;
        }
    }
    return false;
}

void pend_release(VkBuffer buffer, VkDeviceMemory memory) {
    if (g.pending_count >= kPendingMax) vk_gpu_sync_internal();
    g.pending_buf[g.pending_count] = buffer;
    g.pending_mem[g.pending_count] = memory;
    ++g.pending_count;
}


}  // namespace

VkDescriptorSet blit_set_for(VkImageView view) {
    if (g.blit_next >= kBlitSets) vk_gpu_sync_internal();
    VkDescriptorSet set = g.blit_sets[g.blit_next++];
    VkDescriptorImageInfo ii{g.sampler, view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
    VkWriteDescriptorSet wr{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
    wr.dstSet = set;
    wr.descriptorCount = 1;
    wr.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
    wr.pImageInfo = &ii;
    g.fn.vkUpdateDescriptorSets(g.device, 1, &wr, 0, nullptr);
    return set;
}

float position_bias() { return 0.5f / float(g.scale) - 0.015625f; }

float draw_bias() { return 0.5f / float(g.scale); }

void open_pass_barriers(VkCommandBuffer cb) { open_pass_barriers_on(cb, g.mask.image, g.vram.image); }

// The two barriers that open every drawing pass: the stencil, then the colour.
void open_pass_barriers_on(VkCommandBuffer cb, VkImage stencil, VkImage colour) {
    VkImageMemoryBarrier b[2]{};
    for (auto& x : b) {
        x.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
        x.srcQueueFamilyIndex = x.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    }
    b[0].image = stencil;
    b[0].oldLayout = b[0].newLayout = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
    b[0].srcAccessMask = VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT;
    b[0].dstAccessMask = VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT;
    b[0].subresourceRange = {VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT, 0, 1, 0, 1};
    g.fn.vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT,
                              VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT | VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT, 0,
                              0, nullptr, 0, nullptr, 1, &b[0]);
    b[1].image = colour;
    b[1].oldLayout = b[1].newLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
    b[1].srcAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
    b[1].dstAccessMask = VK_ACCESS_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
    b[1].subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    g.fn.vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
                              VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, 0, 0, nullptr, 0, nullptr, 1, &b[1]);
}

VkCommandBuffer begin_vram_pass() {
    VkCommandBuffer cb = begin_oneshot();
    if (!cb) return VK_NULL_HANDLE;
    img_to(cb, g.vram.image, &g.vram.layout, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
    open_pass_barriers(cb);
    const uint32_t s = uint32_t(g.scale);
    VkRenderPassBeginInfo rp{VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO};
    rp.renderPass = g.render_pass;
    rp.framebuffer = g.framebuffer;
    rp.renderArea = {{0, 0}, {1024 * s, 512 * s}};
    g.fn.vkCmdBeginRenderPass(cb, &rp, VK_SUBPASS_CONTENTS_INLINE);
    VkViewport vp{0, 0, float(1024 * s), float(512 * s), 0.0f, 1.0f};
    g.fn.vkCmdSetViewport(cb, 0, 1, &vp);
    return cb;
}

void end_vram_pass(VkCommandBuffer cb) {
    g.fn.vkCmdEndRenderPass(cb);
    img_to(cb, g.vram.image, &g.vram.layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    g.gpu_pending = 1;
}

void set_area_scissor(VkCommandBuffer cb) {
    const int s = g.scale;
    const int x = std::max(d.area_x0, 0), y = std::max(d.area_y0, 0);
    const int w = std::max(std::min(d.area_x1, 1023) - x, -1) + 1, h = std::max(std::min(d.area_y1, 511) - y, -1) + 1;
    VkRect2D sc{{x * s, y * s}, {uint32_t(w * s), uint32_t(h * s)}};
    g.fn.vkCmdSetScissor(cb, 0, 1, &sc);
}

void grow_pack_rect(int x0, int y0, int x1, int y1) {
    if (!g.pack_valid) {
        g.pack_rect = {x0, y0, x1, y1};
        g.pack_valid = 1;
        return;
    }
    Rect& r = g.pack_rect;
    r = {std::min(r.x0, x0), std::min(r.y0, y0), std::max(r.x1, x1), std::max(r.y1, y1)};
}


uint32_t word_to_texel(uint16_t w) {
    const uint32_t r = (w & 31u) << 3, gr = ((w >> 5) & 31u) << 3, b = ((w >> 10) & 31u) << 3;
    return r | gr << 8 | b << 16 | (w & 0x8000u ? 0xFF000000u : 0u);
}

uint16_t texel_to_word(uint8_t r, uint8_t gr, uint8_t b, uint8_t a) {
    // As the pack shader rounds: (channel / 255 * 255 + 0.5) >> 3.
    return uint16_t((r >> 3) | (gr >> 3) << 5 | (b >> 3) << 10 | (a >= 128 ? 0x8000u : 0u));
}

void up_add(int x0, int y0, int x1, int y1) {
    x1 = std::min(x1, 1023);
    y1 = std::min(y1, 511);
    if (x1 < x0 || y1 < y0) return;
    const Rect r{x0, y0, x1, y1};
    if (merge_into_list(r)) return;
    if (g.upload_count >= kUploadMax) {
        if (!g.targets_ready) {
            Rect box = r;
            for (int i = 0; i < g.upload_count; ++i) {
                box.x0 = std::min(box.x0, g.uploads[i].x0);
                box.y0 = std::min(box.y0, g.uploads[i].y0);
                box.x1 = std::max(box.x1, g.uploads[i].x1);
                box.y1 = std::max(box.y1, g.uploads[i].y1);
            }
            g.uploads[0] = box;
            g.upload_count = 1;
            return;
        }
        flush_cpu_upload();
        // A flush that could not run (no CPU VRAM yet) keeps the list: make room.
        if (g.upload_count >= kUploadMax) {
            Rect& last = g.uploads[kUploadMax - 1];
            last = {std::min(last.x0, r.x0), std::min(last.y0, r.y0), std::max(last.x1, r.x1),
                    std::max(last.y1, r.y1)};
            return;
        }
    }
    g.uploads[g.upload_count++] = r;
}

void up_add_transfer(int x, int y, int w, int h) {
    if (w <= 0 || h <= 0) return;
    x &= 1023;
    y &= 511;
    w = std::min(w, 1024);
    h = std::min(h, 512);
    const int x1 = std::min(x + w, 1024) - 1, y1 = std::min(y + h, 512) - 1;
    up_add(x, y, x1, y1);
    const bool right = x + w > 1024, bottom = y + h > 512;
    if (right) up_add(0, y, x + w - 1025, y1);
    if (bottom) up_add(x, 0, x1, y + h - 513);
    if (right && bottom) up_add(0, 0, x + w - 1025, y + h - 513);
}

void flush_cpu_upload() {
    if (g.upload_count == 0 || !g.targets_ready || !g.cpu_vram) return;
    Rect list[kUploadMax];
    const int n = g.upload_count;
    std::memcpy(list, g.uploads, sizeof(Rect) * size_t(n));
    g.upload_count = 0;
    flush_tex_batch();
    flush_geometry();
    ++g.counters.upload;

    VkDeviceSize pixels = 0;
    for (int i = 0; i < n; ++i) {
        const VkDeviceSize area = VkDeviceSize(list[i].x1 - list[i].x0 + 1) * VkDeviceSize(list[i].y1 - list[i].y0 + 1);
        pixels += (area + 1) & ~VkDeviceSize(1);
    }
    VkBuffer raw_buf, rgba_buf;
    VkDeviceMemory raw_mem, rgba_mem;
    void *raw_ptr, *rgba_ptr;
    if (!make_staging(2 * pixels, &raw_buf, &raw_mem, &raw_ptr)) return;
    if (!make_staging(4 * pixels, &rgba_buf, &rgba_mem, &rgba_ptr)) {
        // Synchronise once: staging buffers come free at the synchronisation
        // point, and a silent drop would leave the GPU's VRAM stale for good.
        staging_release(raw_buf, raw_mem);
        vk_gpu_sync_internal();
        if (!make_staging(2 * pixels, &raw_buf, &raw_mem, &raw_ptr)) {
            say("upload dropped (no staging buffer)");
            return;
        }
        if (!make_staging(4 * pixels, &rgba_buf, &rgba_mem, &rgba_ptr)) {
            staging_release(raw_buf, raw_mem);
            say("upload dropped (no staging buffer)");
            return;
        }
    }
    VkBufferImageCopy raw_regions[kUploadMax], rgba_regions[kUploadMax];
    uint16_t* raw_out = static_cast<uint16_t*>(raw_ptr);
    uint32_t* rgba_out = static_cast<uint32_t*>(rgba_ptr);
    VkDeviceSize q = 0;
    for (int i = 0; i < n; ++i) {
        const Rect& r = list[i];
        const uint32_t w = uint32_t(r.x1 - r.x0 + 1), h = uint32_t(r.y1 - r.y0 + 1);
        size_t k = 0;
        for (uint32_t row = 0; row < h; ++row) {
            const uint16_t* src = g.cpu_vram + size_t(r.y0 + int(row)) * 1024 + size_t(r.x0);
            std::memcpy(raw_out + q + k, src, 2 * size_t(w));
            for (uint32_t c = 0; c < w; ++c) rgba_out[q + k + c] = word_to_texel(src[c]);
            k += w;
        }
        VkBufferImageCopy region{};
        region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
        region.imageOffset = {r.x0, r.y0, 0};
        region.imageExtent = {w, h, 1};
        region.bufferOffset = 2 * q;
        raw_regions[i] = region;
        region.bufferOffset = 4 * q;
        rgba_regions[i] = region;
        q += (VkDeviceSize(w) * h + 1) & ~VkDeviceSize(1);
    }
    VkCommandBuffer cb = begin_oneshot();
    if (!cb) {
        staging_release(raw_buf, raw_mem);
        staging_release(rgba_buf, rgba_mem);
        return;
    }
    img_to(cb, g.raw.image, &g.raw.layout, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    g.fn.vkCmdCopyBufferToImage(cb, raw_buf, g.raw.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, uint32_t(n),
                                raw_regions);
    img_to(cb, g.raw.image, &g.raw.layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    img_to(cb, g.upload.image, &g.upload.layout, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    g.fn.vkCmdCopyBufferToImage(cb, rgba_buf, g.upload.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, uint32_t(n),
                                rgba_regions);
    g.gpu_pending = 1;
    pend_release(raw_buf, raw_mem);
    pend_release(rgba_buf, rgba_mem);

    VkPipeline blit = get_pipeline(2, 0, 0, 0);
    VkDescriptorSet set = blit_set_for(g.upload.view);
    cb = begin_oneshot();
    if (!cb) return;

    img_to(cb, g.upload.image, &g.upload.layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    cb = begin_vram_pass();
    if (!cb) return;
    const uint32_t s = uint32_t(g.scale);
    g.fn.vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, g.pl_blit, 0, 1, &set, 0, nullptr);
    for (int i = 0; i < n; ++i) {
        const Rect& r = list[i];
        const int x0 = std::max(r.x0, 0), y0 = std::max(r.y0, 0);
        const int w = std::max(std::min(r.x1, 1023) - x0 + 1, 0), h = std::max(std::min(r.y1, 511) - y0 + 1, 0);
        VkRect2D sc{{int32_t(uint32_t(x0) * s), int32_t(uint32_t(y0) * s)}, {uint32_t(w) * s, uint32_t(h) * s}};
        g.fn.vkCmdSetScissor(cb, 0, 1, &sc);
        ++g.counters.blit;
        if (!blit) continue;  // its creation failed and said so: nothing to draw with
        BlitPush pc{position_bias(), 1, 0, int32_t(s), {0, 0}, {0, 0}, {r.x0, r.y0, r.x1 + 1, r.y1 + 1}};
        g.fn.vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, blit);
        for (int pass = 1; pass <= 2; ++pass) {
            pc.pass = pass;
            g.fn.vkCmdPushConstants(cb, g.pl_blit, VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0,
                                    sizeof pc, &pc);
            g.fn.vkCmdSetStencilReference(cb, VK_STENCIL_FACE_FRONT_AND_BACK, uint32_t(pass - 1));
            g.fn.vkCmdDraw(cb, 6, 1, 0, 0);
        }
    }
    end_vram_pass(cb);
    g.cpu_stale = 1;
}

void pack_flush() {
    if (!g.targets_ready || !g.pack_valid) return;
    ++g.counters.pack;
    const Rect r = g.pack_rect;
    g.pack_valid = 0;
    VkCommandBuffer cb = begin_oneshot();
    if (!cb) return;
    img_to(cb, g.vram.image, &g.vram.layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    img_to(cb, g.raw.image, &g.raw.layout, VK_IMAGE_LAYOUT_GENERAL);
    g.fn.vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_COMPUTE, g.pack_pipeline);
    g.fn.vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_COMPUTE, g.pl_pack, 0, 1, &g.pack_set, 0, nullptr);
    const int32_t pc[3] = {g.scale, r.x0, r.y0};
    g.fn.vkCmdPushConstants(cb, g.pl_pack, VK_SHADER_STAGE_COMPUTE_BIT, 0, sizeof pc, pc);
    g.fn.vkCmdDispatch(cb, uint32_t(r.x1 - r.x0 + 8) / 8, uint32_t(r.y1 - r.y0 + 8) / 8, 1);
    img_to(cb, g.raw.image, &g.raw.layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    img_to(cb, g.vram.image, &g.vram.layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    g.gpu_pending = 1;
}

void ensure_cpu() {
    if (!g.targets_ready || !g.cpu_stale || !g.cpu_vram) return;
    if (psx_netplay_hooks_active()) {
        // The CPU VRAM stays as the software rasterizer made it: reading the
        // GPU back would make peers differ.
        g.cpu_stale = 0;
        return;
    }
    flush_cpu_upload();
    flush_tex_batch();
    flush_geometry();
    g.pack_rect = {0, 0, 1023, 511};
    g.pack_valid = 1;
    pack_flush();
    VkBuffer buf;
    VkDeviceMemory mem;
    void* ptr;
    if (!make_staging(1024 * 512 * 2, &buf, &mem, &ptr)) return;
    VkCommandBuffer cb = begin_oneshot();
    if (!cb) {
        staging_release(buf, mem);
        return;
    }
    img_to(cb, g.raw.image, &g.raw.layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    VkBufferImageCopy region{};
    region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    region.imageExtent = {1024, 512, 1};
    g.fn.vkCmdCopyImageToBuffer(cb, g.raw.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, buf, 1, &region);
    img_to(cb, g.raw.image, &g.raw.layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    g.gpu_pending = 1;
    vk_gpu_sync_internal();
    std::memcpy(g.cpu_vram, ptr, 1024 * 512 * 2);
    staging_release(buf, mem);
    g.cpu_stale = 0;
}

int make_staging(VkDeviceSize size, VkBuffer* buffer, VkDeviceMemory* memory, void** ptr) {
    int best = -1;
    for (int i = 0; i < kStagingPool; ++i) {
        const Staging& e = g.staging[i];
        if (e.buffer && !e.in_use && e.size >= size && (best < 0 || e.size < g.staging[best].size)) best = i;
    }
    if (best >= 0) {
        Staging& e = g.staging[best];
        e.in_use = 1;
        *buffer = e.buffer;
        *memory = e.memory;
        *ptr = e.ptr;
        return 1;
    }
    VkBuffer b = VK_NULL_HANDLE;
    VkDeviceMemory m = VK_NULL_HANDLE;
    void* p = nullptr;
    if (host_buffer(size, VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT, &b, &m, &p) != 0) {
        if (b) g.fn.vkDestroyBuffer(g.device, b, nullptr);
        if (m) g.fn.vkFreeMemory(g.device, m, nullptr);
        return 0;
    }
    for (Staging& e : g.staging) {
        if (e.buffer) continue;
        e = {b, m, size, p, 1};
        break;
    }
    ++g.counters.alloc;
    g.counters.alloc_kb += uint32_t(size / 1024);
    *buffer = b;
    *memory = m;
    *ptr = p;
    return 1;
}

void staging_release(VkBuffer buffer, VkDeviceMemory memory) {
    for (Staging& e : g.staging)
        if (e.buffer == buffer && buffer != VK_NULL_HANDLE) {
            e.in_use = 0;
            return;
        }
    g.fn.vkUnmapMemory(g.device, memory);
    g.fn.vkDestroyBuffer(g.device, buffer, nullptr);
    g.fn.vkFreeMemory(g.device, memory, nullptr);
}

void staging_destroy(VkBuffer buffer, VkDeviceMemory memory) {
    for (Staging& e : g.staging)
        if (e.buffer == buffer && buffer != VK_NULL_HANDLE) e = Staging{};
    if (memory) g.fn.vkUnmapMemory(g.device, memory);
    if (buffer) g.fn.vkDestroyBuffer(g.device, buffer, nullptr);
    if (memory) g.fn.vkFreeMemory(g.device, memory, nullptr);
}

void staging_destroy_all() {
    for (Staging& e : g.staging)
        if (e.buffer) staging_destroy(e.buffer, e.memory);
}

void vk_gpu_sync_internal() {
    ++g.counters.sync;
    if (g.work) {
        g.fn.vkEndCommandBuffer(g.work);
        VkSubmitInfo si{VK_STRUCTURE_TYPE_SUBMIT_INFO};
        si.commandBufferCount = 1;
        si.pCommandBuffers = &g.work;
        g.fn.vkQueueSubmit(g.queue, 1, &si, VK_NULL_HANDLE);
        ++g.counters.submit;
        g.work = VK_NULL_HANDLE;
    }
    if (g.gpu_pending) {
        const uint64_t t0 = SDL_GetPerformanceCounter();
        g.fn.vkQueueWaitIdle(g.queue);
        const uint64_t dt = SDL_GetPerformanceCounter() - t0;
        g.counters.wait_us += uint32_t(dt * 1000000u / SDL_GetPerformanceFrequency());
        g.fn.vkResetCommandPool(g.device, g.work_pool, VK_COMMAND_POOL_RESET_RELEASE_RESOURCES_BIT);
        g.gpu_pending = 0;
    }
    for (int i = 0; i < g.pending_count; ++i) staging_release(g.pending_buf[i], g.pending_mem[i]);
    g.pending_count = 0;
    g.blit_next = 0;
    if (g.flat_count && g.flat_base) {
        std::memmove(g.flat_ptr, static_cast<uint8_t*>(g.flat_ptr) + size_t(g.flat_base) * kFlatVertexBytes,
                     size_t(g.flat_count) * kFlatVertexBytes);
    }
    g.flat_base = 0;
    if (g.tex_count && g.tex_base) {
        std::memmove(g.tex_ptr, static_cast<uint8_t*>(g.tex_ptr) + size_t(g.tex_base) * kTexVertexBytes,
                     size_t(g.tex_count) * kTexVertexBytes);
    }
    g.tex_base = 0;
}

void depth24_mark_scanout_band() {}

void depth24_note_mode() {
    const int d = gpu_display_is_depth24() ? 1 : 0;
    if (d && !g.depth24) g.upload_count = 0;
    if (!d && g.depth24) {
        g.upload_count = 0;
        gpu_depth24_upload_span_reset();
    }
    g.depth24 = d;
}

void depth24_note_write(int x, int y) {
    if (!g.ready) return;
    depth24_note_mode();
    up_add(x & 1023, y & 511, x & 1023, y & 511);
}

void depth24_note_transfer(int x, int y, int w, int h) {
    if (!g.ready) return;
    depth24_note_mode();
    if (!g.depth24) {
        up_add_transfer(x, y, w, h);
        return;
    }
    if (w <= 0 || h <= 0) return;
    depth24_mark_scanout_band();
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    const int dx = int(info.display_x) & 1023, dy = int(info.display_y) & 511;
    const int wh = std::max(8, (int(info.width) * 3 + 1) >> 1), hh = std::max(1, int(info.height));
    const int tx = x & 1023, ty = y & 511;
    const bool big = w > 256 || h > 256;
    const bool overlaps = dx < tx + w && tx < dx + wh && dy < ty + h && ty < dy + hh;
    const bool shaped = (h >= hh - 8 && h <= hh + 16 && w >= (wh * 3) >> 2) || w * h >= (wh * hh) >> 1;
    const bool picture = big && overlaps && shaped;
    if (picture && !(w >= 1024 && h >= 512)) return;  // left stale: 24-bit frames present from the CPU VRAM
    up_add_transfer(x, y, w, h);
}

}  // namespace kxvk

using namespace kxvk;

void vk_renderer_sync_cpu() {
    if (g.ready) ensure_cpu();
}

void vk_renderer_restage_vram_after_savestate() {
    if (!g.ready || !g.cpu_vram) return;
    g.upload_count = 0;
    g.depth24 = 0;
    up_add(0, 0, 1023, 511);
    flush_cpu_upload();
    if (gpu_display_is_depth24()) g.depth24 = 1;
}
