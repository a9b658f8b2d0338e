// The Vulkan backend's context and the helpers its files share. One context
// per process, used on the emulation thread only.
#pragma once
#ifndef VK_NO_PROTOTYPES
#define VK_NO_PROTOTYPES
#endif
#include <vulkan/vulkan.h>

// Create-info records are written as {VK_STRUCTURE_TYPE_...}: the rest zero.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <cstddef>
#include <cstdint>
#include <vector>

#include "gpu/gpu_backend.h"
#include "render/sw/sw_blend_run.h"

struct SDL_Window;

// Entry points, in the order they are loaded; a missing one stops init.
#define KX_VK_GLOBAL_FNS(X) \
    X(vkCreateInstance) X(vkEnumerateInstanceExtensionProperties) X(vkEnumerateInstanceLayerProperties)

#define KX_VK_INSTANCE_FNS(X)                                                                                  \
    X(vkDestroyInstance) X(vkEnumeratePhysicalDevices) X(vkGetPhysicalDeviceProperties)                       \
    X(vkGetPhysicalDeviceFeatures)                                                                             \
    X(vkGetPhysicalDeviceQueueFamilyProperties) X(vkGetPhysicalDeviceMemoryProperties)                        \
    X(vkGetPhysicalDeviceFormatProperties) X(vkGetPhysicalDeviceSurfaceSupportKHR)                            \
    X(vkGetPhysicalDeviceSurfaceCapabilitiesKHR) X(vkGetPhysicalDeviceSurfaceFormatsKHR)                      \
    X(vkGetPhysicalDeviceSurfacePresentModesKHR) X(vkCreateDevice) X(vkDestroySurfaceKHR) X(vkGetDeviceProcAddr)

#define KX_VK_DEVICE_FNS(X)                                                                                    \
    X(vkDestroyDevice) X(vkGetDeviceQueue) X(vkDeviceWaitIdle) X(vkQueueWaitIdle) X(vkCreateSwapchainKHR)      \
    X(vkDestroySwapchainKHR) X(vkGetSwapchainImagesKHR) X(vkAcquireNextImageKHR) X(vkQueuePresentKHR)          \
    X(vkCreateImageView) X(vkDestroyImageView) X(vkCreateImage) X(vkDestroyImage)                              \
    X(vkGetImageMemoryRequirements) X(vkBindImageMemory) X(vkCreateBuffer) X(vkDestroyBuffer)                  \
    X(vkGetBufferMemoryRequirements) X(vkBindBufferMemory) X(vkAllocateMemory) X(vkFreeMemory) X(vkMapMemory)  \
    X(vkUnmapMemory) X(vkCreateCommandPool) X(vkDestroyCommandPool) X(vkResetCommandPool)                      \
    X(vkAllocateCommandBuffers) X(vkFreeCommandBuffers) X(vkBeginCommandBuffer) X(vkEndCommandBuffer)          \
    X(vkResetCommandBuffer) X(vkQueueSubmit) X(vkCreateSemaphore) X(vkDestroySemaphore) X(vkCreateFence)       \
    X(vkDestroyFence) X(vkWaitForFences) X(vkResetFences) X(vkCmdPipelineBarrier) X(vkCmdClearColorImage)     \
    X(vkCmdClearDepthStencilImage) X(vkCmdCopyBufferToImage) X(vkCmdCopyImageToBuffer) X(vkCmdBlitImage)      \
    X(vkCmdCopyImage) X(vkCreateRenderPass) X(vkDestroyRenderPass) X(vkCreateFramebuffer)                      \
    X(vkDestroyFramebuffer) X(vkCreateShaderModule) X(vkDestroyShaderModule) X(vkCreatePipelineLayout)         \
    X(vkDestroyPipelineLayout) X(vkCreateGraphicsPipelines) X(vkCreateComputePipelines) X(vkDestroyPipeline)   \
    X(vkCreateDescriptorSetLayout) X(vkDestroyDescriptorSetLayout) X(vkCreateDescriptorPool)                   \
    X(vkDestroyDescriptorPool) X(vkAllocateDescriptorSets) X(vkUpdateDescriptorSets) X(vkCreateSampler)        \
    X(vkDestroySampler) X(vkCmdBeginRenderPass) X(vkCmdEndRenderPass) X(vkCmdBindPipeline)                     \
    X(vkCmdBindVertexBuffers) X(vkCmdBindDescriptorSets) X(vkCmdPushConstants) X(vkCmdSetViewport)            \
    X(vkCmdSetScissor) X(vkCmdSetStencilReference) X(vkCmdDispatch) X(vkCmdDraw) X(vkCmdClearAttachments)

namespace kxvk {

struct Fns {
    PFN_vkGetInstanceProcAddr vkGetInstanceProcAddr;
#define KX_VK_FN_FIELD(n) PFN_##n n;
    KX_VK_GLOBAL_FNS(KX_VK_FN_FIELD)
    KX_VK_INSTANCE_FNS(KX_VK_FN_FIELD)
    KX_VK_DEVICE_FNS(KX_VK_FN_FIELD)
#undef KX_VK_FN_FIELD
};

// The counters of one presented frame, in the order the performance ring
// stores them.
struct FrameCounters {
    uint32_t wait_us, acquire_us, present_us, alloc, alloc_kb, oneshot, submit, sync, pack, blit, upload, copy,
        geo, tex, wide, wclr;
};
static_assert(sizeof(FrameCounters) == 64);

struct Image {
    VkImage image;
    VkDeviceMemory memory;
    VkImageView view;
    VkImageLayout layout;
    uint32_t width, height;
};

struct Staging {
    VkBuffer buffer;
    VkDeviceMemory memory;
    VkDeviceSize size;
    void* ptr;
    int in_use;
};

struct Rect {
    int x0, y0, x1, y1;  // inclusive
    bool operator==(const Rect&) const = default;
};

constexpr int kFrameSlots = 2;
constexpr int kBlitSets = 64;
constexpr int kStagingPool = 16;
constexpr int kPendingMax = 1024;
constexpr int kUploadMax = 64;
constexpr int kPipelines = 181;
// Each vertex carries its triangle's plane by the console's rule (12 and 24
// ints, zero when the triangle does not use it).
constexpr uint32_t kFlatVertexBytes = 72, kFlatVertices = 65536;
constexpr uint32_t kTexVertexBytes = 172, kTexVertices = 24576;

// The drawing state the backend table's setters keep; it outlives the
// device, so it is not part of the context.
struct DrawState {
    int filter = 0;
    int semi_on = 0, semi_mode = 0;
    int set_mask = 0, check_mask = 0;
    int win_mask_x = 0, win_mask_y = 0, win_off_x = 0, win_off_y = 0;
    int mod_r = 128, mod_g = 128, mod_b = 128, raw = 0;
    int precise = 0;
    float px[3] = {}, py[3] = {};
    int persp = 0;
    float w[3] = {};
    int area_x0 = 0, area_y0 = 0, area_x1 = 1023, area_y1 = 511;
};
extern DrawState d;

struct FlatBatch {
    int blend = -2;
    int set_mask = 0, check_mask = 0;
    int box_valid = 0;
    int box_x0 = 0, box_y0 = 0, box_x1 = 0, box_y1 = 0;
    int skip_wide = 0;
    SwBlendRun run;  // blended primitives, at 1x
};

struct TexBatch {
    int blend = -2;
    int set_mask = 0, check_mask = 0, filter = 0;
    int win[4] = {};
    SwBlendRun run;  // a blended batch holds one triangle
    SwBlendRun mask_late;  // under mask check: texel mask bits reach the stencil late
};

struct Context {
    Fns fn;
    SDL_Window* window;
    VkInstance instance;
    VkSurfaceKHR surface;
    VkPhysicalDevice phys;
    VkPhysicalDeviceMemoryProperties mem_props;
    VkPhysicalDeviceProperties props;
    int logic_op;  // the device takes logic ops: blends are settled at 1x
    uint32_t family;
    VkDevice device;
    VkQueue queue;
    VkCommandPool present_pool, work_pool;

    VkSwapchainKHR swapchain;
    VkFormat swap_format;
    VkColorSpaceKHR swap_colour_space;
    VkExtent2D swap_extent;
    // Every image the driver made: an acquired index must have its image.
    std::vector<VkImage> swap_images;

    VkSemaphore image_available[kFrameSlots], render_done[kFrameSlots];
    VkFence fence[kFrameSlots];
    VkCommandBuffer frame_cmd[kFrameSlots];
    uint64_t frame;

    VkCommandBuffer work;  // open work command buffer, or null
    int gpu_pending;

    Image vram, raw, mask, scratch, upload;
    VkFormat depth_format;

    VkRenderPass render_pass;
    VkFramebuffer framebuffer;
    VkSampler sampler;
    VkDescriptorSetLayout dsl_tex, dsl_blit, dsl_pack;
    VkDescriptorPool desc_pool;
    VkDescriptorSet tex_set, pack_set;
    VkDescriptorSet blit_sets[kBlitSets];
    int blit_next;
    VkPipelineLayout pl_geo, pl_tex, pl_blit, pl_pack;
    VkShaderModule mod_geo_vert, mod_geo_frag, mod_tex_vert, mod_tex_frag, mod_blit_vert, mod_blit_frag, mod_settle_frag;
    VkPipeline pack_pipeline;
    VkPipeline pipelines[kPipelines];

    VkBuffer flat_buf, tex_buf;
    VkDeviceMemory flat_mem, tex_mem;
    void* flat_ptr;
    void* tex_ptr;
    uint32_t flat_count, flat_base;  // batch counters of the flat and textured batches
    uint32_t tex_count, tex_base;
    FlatBatch flat;
    TexBatch tex;

    int ready, targets_ready, present_pass_failed;
    int scale = 1;
    int present_mode_req;

    // CPU coherence.
    uint16_t* cpu_vram;
    Rect uploads[kUploadMax];
    int upload_count;
    Rect pack_rect;
    int pack_valid;
    int cpu_stale;
    int depth24;
    Staging staging[kStagingPool];
    VkBuffer pending_buf[kPendingMax];
    VkDeviceMemory pending_mem[kPendingMax];
    int pending_count;

    FrameCounters counters;
};

extern Context g;

// Prints "kestrix: vulkan: <text>" on standard output.
void say(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// The device choices, as pure functions over what the driver reports.
struct DeviceCandidate {
    VkPhysicalDeviceType type;
    int family;  // first family with GRAPHICS that can present, or -1
};
// Index of the chosen device, or -1.
int choose_device(const DeviceCandidate* devices, int count);
// First family with GRAPHICS that can present (present[i] non-zero), or -1.
int choose_queue_family(const VkQueueFamilyProperties* families, const int* present, int count);
VkSurfaceFormatKHR choose_surface_format(const VkSurfaceFormatKHR* formats, int count);
VkExtent2D choose_extent(const VkSurfaceCapabilitiesKHR& caps, int window_w, int window_h);
uint32_t choose_image_count(const VkSurfaceCapabilitiesKHR& caps);
VkPresentModeKHR choose_present_mode(int request, const VkPresentModeKHR* modes, int count);
// The depth-stencil format from each candidate's optimal-tiling features.
VkFormat choose_depth_format(VkFormatFeatureFlags d24s8, VkFormatFeatureFlags d32s8);

int make_image(VkFormat format, uint32_t width, uint32_t height, VkImageUsageFlags usage, VkImageAspectFlags aspect,
               VkImage* image, VkDeviceMemory* memory, VkImageView* view);
// A device-local image bound to its memory: 0, or the step that failed
// (1 create, 2 no memory type, 3 allocation).
int image_with_memory(VkFormat format, uint32_t width, uint32_t height, VkImageUsageFlags usage, VkImage* image,
                      VkDeviceMemory* memory);
// A host-visible, coherent buffer mapped whole: 0, or the step that failed
// (1 create, 2 memory, 3 mapping); what was made stays in the handles.
int host_buffer(VkDeviceSize size, VkBufferUsageFlags usage, VkBuffer* buffer, VkDeviceMemory* memory, void** ptr);
int create_buffer_mapped(VkDeviceSize size, VkBuffer* buffer, VkDeviceMemory* memory, void** ptr);
// First memory type the mask allows with all of the flags, or -1.
int memory_type(uint32_t allowed, VkMemoryPropertyFlags flags);
void img_to(VkCommandBuffer cb, VkImage image, VkImageLayout* layout, VkImageLayout to);
VkCommandBuffer begin_oneshot();
VkShaderModule make_module(const uint32_t* code, size_t bytes);
// A sampler of the filter, clamped to the edge, unnormalised coordinates off.
VkSampler make_sampler(VkFilter filter);
// The next blit set (synchronising first when all are used) pointed at the
// view with the nearest sampler; the open work command buffer may have been
// submitted, so callers ask for it again afterwards.
VkDescriptorSet blit_set_for(VkImageView view);
// Clears a mask stencil image (from UNDEFINED) and leaves it ready to draw.
void clear_stencil_image(VkCommandBuffer cb, Image* stencil);
// The present-mode request consulted at the next swapchain creation.
void set_present_mode_request(int request);
// Tests wrap the loader's vkGetInstanceProcAddr (null: none).
void test_wrap_proc_addr(PFN_vkGetInstanceProcAddr (*wrap)(PFN_vkGetInstanceProcAddr));
void shutdown();
void vk_gpu_sync_internal();

// Pipelines: kind 0 flat, 1 textured, 2 blit, 3 settle (blit's rectangle
// under a logic-op AND, one variant).
VkPipeline get_pipeline(int kind, int blend, int stencil_variant, int colour_off);
// Whether blends of this mode (-1 none) are settled to whole levels (see
// SwBlendRun): at 1x, on a device with logic ops.
bool settle_on(int blend);
// In the open VRAM pass: clears the low bits under the run's primitives
// and empties it.
void settle_draw(VkCommandBuffer cb, SwBlendRun& run);
void destroy_pipelines();

// Drawing batches, drawn before anything that needs the VRAM image.
void flush_geometry();
void flush_tex_batch();
// A 15-bit colour as red, green, blue from 0 to 1.
// Levels k are drawn as k x 8 / 255, the encoding the uploads use, so that
// blending in eight bits truncates to 5 bits as the console does.
inline void colour_of(uint16_t c, float out[3]) {
    out[0] = float((c & 31) * 8) / 255.0f;
    out[1] = float(((c >> 5) & 31) * 8) / 255.0f;
    out[2] = float(((c >> 10) & 31) * 8) / 255.0f;
}
// The semi-transparency mode a primitive draws with, -1 for none.
inline int current_blend() { return d.semi_on ? d.semi_mode : -1; }
// The precise and perspective flags last for one triangle.
inline void end_triangle() {
    d.precise = 0;
    d.persp = 0;
}
// The stencil variant and reference of a primitive's mask settings.
inline int stencil_variant(int check, int set) { return check ? (set ? 2 : 1) : 0; }
inline uint32_t stencil_reference(int check, int set) { return check ? 0u : uint32_t(set ? 1 : 0); }
float position_bias();
// Primitives sample each scaled pixel's top-left corner exactly, so that a
// pixel on an edge is taken by the rasterizer's tie rule, as the console
// takes it.
float draw_bias();

// Push constants of the blit shaders.
struct BlitPush {
    float bias;
    int32_t pass, force_mask, divisor;
    int32_t src_off[2];
    int32_t unused[2];
    int32_t rect[4];
};
static_assert(sizeof(BlitPush) == 48);

// Opens a drawing pass over the VRAM image in the work command buffer: the
// VRAM image to COLOR_ATTACHMENT, the two opening barriers, the main render
// pass and the full viewport. Null when no command buffer could be had.
VkCommandBuffer begin_vram_pass();
// Ends it: the VRAM image back to TRANSFER_SRC, GPU work pending.
void end_vram_pass(VkCommandBuffer cb);
// The scissor of the draw area, at the internal scale.
void set_area_scissor(VkCommandBuffer cb);
void grow_pack_rect(int x0, int y0, int x1, int y1);
void open_pass_barriers(VkCommandBuffer cb);
void open_pass_barriers_on(VkCommandBuffer cb, VkImage stencil, VkImage colour);
// Native-wide surfaces: the active target (-1 none), the wide width and
// margin, the x offset and half width that put VRAM column key + c on
// surface column m + shift + c; begin a pass into the active surface (with a
// work command buffer open); release every surface.
int wide_active();
int wide_active_key();
int wide_width();
int wide_margin();
float wide_x_offset();
void wide_pass_begin(VkCommandBuffer cb);
void wide_free_all();
int wide_surf_for(int key);
// Presents a native-wide surface of width W and margin m, rows y to y + h.
int present_wide_surface(VkImage image, VkImageView view, VkImageLayout* layout, int W, int m, int y, int h,
                         int filter);
// Presenting: the letterbox rectangle of a picture of aspect a:b in a
// W x H swapchain (a or b of 0 or less: 4:3), a frame slot's acquire and its
// submit and present, the present pass (0 when it did not draw) and the host
// overlays copied onto the swapchain image.
struct LetterboxRect {
    int x, y, w, h;
};
LetterboxRect letterbox(int W, int H, int a, int b);
// A CPU picture of that many lines (fewer than 240 keep their height), and a
// native-wide surface of that width and margin, in a W x H swapchain.
LetterboxRect cpu_picture_rect(int W, int H, int a, int b, int lines);
LetterboxRect wide_picture_rect(int W, int H, int width, int margin);
int acquire_present(VkImage* image, VkCommandBuffer* cb, uint32_t* index, int* slot);
void finish_present(VkCommandBuffer cb, VkImage image, uint32_t index, int slot);
// Makes what the present pass needs for swapchain image index; 0 when it
// cannot, and then pp_draw records nothing.
int pp_prepare(uint32_t index);
int pp_draw(VkCommandBuffer cb, uint32_t index, int slot, VkImageView view, int filter, const LetterboxRect& r,
            float u0, float v0, float u1, float v1);
// A held level (k x 8, see colour_of) as the screen shows it,
// (k << 3) | (k >> 2): the software renderer's display rule, which the
// present pass applies too.
inline uint32_t shown_level(uint8_t v) { return gpu_level8(v >> 3u); }
// Reads rows y to y + h, columns x to x + w, of a colour image back and
// writes them to out (rows pitch bytes apart) as ARGB with shown levels; the
// image is left in layout `after`. 0 when the readback could not be made.
int read_shown_argb(VkImage image, VkImageLayout* layout, VkImageLayout after, int x, int y, int w, int h,
                    uint32_t* out, size_t pitch);
void present_host_overlays(VkCommandBuffer cb, VkImage image);
// The size of the buffer the overlays are staged in (0 before the first).
VkDeviceSize overlay_staging_size();
// Where a host overlay of w x h goes on a W x H swapchain image, and how much
// of it is copied (cw or ch of 0 or less: nothing). Kinds in drawing order:
// 0 OSD message, 1 volume, 2 rewind (risen by slide), 3 host menu, 4 recording.
struct OverlayPlace {
    int x, y, cw, ch;
};
OverlayPlace place_overlay(int kind, int W, int H, int w, int h, float slide);
// The performance record of a completed present.
void perf_record();
// The present pass's per-image views and framebuffers, its pipeline and
// render pass (made again in the next swapchain's format), and the objects
// it keeps until shutdown.
void pp_release_swapchain();
void pp_destroy();
// An out-of-date swapchain is made again at the window's size.
void recreate_swapchain();
// Frees what the presents made (before the device goes).
void present_release();

// Remakes the scaled images for a new internal scale after init.
int rebuild_scaled_targets(int scale);

struct TexturedTriangle {
    float x[3], y[3], u[3], v[3];
    float colour[3][3];
    uint32_t attr;
    int clut_x, clut_y;
    int blend;  // semi-transparency mode, or -1
    int raw;
    const int* bounds;  // u min, v min, u max, v max; null: computed
};
void gpu_textured_triangle(const TexturedTriangle& t);
void gpu_textured_rect(int x, int y, int w, int h, int u0, int v0, int u1, int v1, uint32_t attr, int clut_x,
                       int clut_y, int blend);
// The coordinate bounds of one axis of a triangle (coordinates c, positions
// x and y); the coordinates may move by one as the rule says.
void tex_bounds_axis(float c[3], const float x[3], const float y[3], int persp, int* lo, int* hi);
void sprite_bounds_axis(int* start, int* end, int* lo, int* hi);
// plane: the triangle's 12 ints of the console's Gouraud rule, or null.
void tri3(const float colour[3][3], float x0, float y0, float x1, float y1, float x2, float y2,
          const int32_t* plane = nullptr);
void line_quad(float x0, float y0, float x1, float y1, const float c0[3], const float c1[3]);

// CPU coherence.
void up_add(int x0, int y0, int x1, int y1);
void up_add_transfer(int x, int y, int w, int h);
void flush_cpu_upload();
void pack_flush();
void ensure_cpu();
int make_staging(VkDeviceSize size, VkBuffer* buffer, VkDeviceMemory* memory, void** ptr);
void staging_release(VkBuffer buffer, VkDeviceMemory memory);
void staging_destroy(VkBuffer buffer, VkDeviceMemory memory);
void staging_destroy_all();
void depth24_mark_scanout_band();
// The depth-24 upload rule, after the software rasterizer wrote the CPU VRAM.
void depth24_note_write(int x, int y);
void depth24_note_transfer(int x, int y, int w, int h);

// The texel a CPU VRAM word uploads as (R, G, B, A bytes, red lowest), and
// the word a VRAM image texel packs to.
uint32_t word_to_texel(uint16_t word);
uint16_t texel_to_word(uint8_t r, uint8_t g, uint8_t b, uint8_t a);

}  // namespace kxvk

// The operations of VK_BACKEND (gpu/gpu_backend.h gives each slot's meaning).
uint16_t* vkb_init(uint16_t* vram);
int vkb_set_scale(int s);
int vkb_scale();
void vkb_set_texture_filter(int on);
int vkb_texture_filter();
void vkb_set_semi_transparency(int on, int mode);
void vkb_set_mask_bits(int set, int check);
void vkb_set_texture_window(uint32_t word);
void vkb_set_color_modulation(int r, int g, int b, int raw);
void vkb_set_precise_triangle(int on, int x0, int y0, int x1, int y1, int x2, int y2);
void vkb_set_perspective_triangle(int on, float w0, float w1, float w2);
void vkb_fill_rect(int x, int y, int w, int h, uint16_t colour);
void vkb_copy_rect(int sx, int sy, int dx, int dy, int w, int h);
void vkb_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t colour);
void vkb_draw_gouraud_triangle(int x0, int y0, uint32_t c0, int x1, int y1, uint32_t c1, int x2, int y2,
                               uint32_t c2);
void vkb_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2,
                                int u2, int v2, uint16_t clut_x, uint16_t clut_y, uint16_t page);
void vkb_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, uint32_t c0, int x1, int y1, int u1, int v1,
                                       uint32_t c1, int x2, int y2, int u2, int v2, uint32_t c2, uint16_t clut_x,
                                       uint16_t clut_y, uint16_t page, int raw);
void vkb_draw_flat_rect(int x, int y, int w, int h, uint16_t colour);
void vkb_draw_textured_rect(int x, int y, int w, int h, int u, int v, int clut_x, int clut_y, uint16_t page);
void vkb_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1, uint64_t packed);
void vkb_draw_line(int x0, int y0, int x1, int y1, uint16_t colour);
void vkb_draw_shaded_line(int x0, int y0, uint32_t c0, int x1, int y1, uint32_t c1);
int vkb_render_display(uint32_t* out, int pitch_bytes, int x, int y, int w, int h);
int vkb_render_display_hires(uint32_t* out, int pitch_bytes, int x, int y, int w, int h);
void vkb_vram_write(int x, int y, uint16_t word);
uint16_t vkb_vram_read(int x, int y);
void vkb_vram_transfer_in(int x, int y, int w, int h, const uint16_t* words);
void vkb_vram_transfer_out(int x, int y, int w, int h, uint16_t* words);
void vkb_set_draw_area(int x0, int y0, int x1, int y1);
void vkb_get_draw_area(int* x0, int* y0, int* x1, int* y1);
void vkb_set_draw_offset(int x, int y);
void vkb_wide_configure(int width, int margin);
void vkb_wide_set_view(int enable, int shift, int left_clip, int right_clip);
void vkb_wide_set_target(int key);
void vkb_wide_disable_target();
void vkb_wide_clear(int key, int y, int h, uint16_t colour);
void vkb_wide_clear_margins(int key, int y, int h, uint16_t colour, int flags);
int vkb_render_wide_display(uint32_t* out, int pitch_bytes, int key, int y, int h);

// SPIR-V modules stored in the program.
extern const uint32_t spv_geo_vert[], spv_geo_frag[], spv_geo_tex_vert[], spv_geo_tex_frag[], spv_blit_vert[],
    spv_blit_frag[], spv_settle_frag[], spv_pack_comp[], spv_present_vert[], spv_present_frag[];
extern const size_t spv_geo_vert_size, spv_geo_frag_size, spv_geo_tex_vert_size, spv_geo_tex_frag_size,
    spv_blit_vert_size, spv_blit_frag_size, spv_settle_frag_size, spv_pack_comp_size, spv_present_vert_size, spv_present_frag_size;
