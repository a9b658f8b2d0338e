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

struct SDL_Window;

// Entry points, in the order they are loaded; a missing one stops init.
#define KX_VK_GLOBAL_FNS(X) \
    X(vkCreateInstance) X(vkEnumerateInstanceExtensionProperties) X(vkEnumerateInstanceLayerProperties)

#define KX_VK_INSTANCE_FNS(X)                                                                                  \
    X(vkDestroyInstance) X(vkEnumeratePhysicalDevices) X(vkGetPhysicalDeviceProperties)                       \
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
constexpr int kPipelines = 180;
constexpr uint32_t kFlatVertexBytes = 24, kFlatVertices = 65536;
constexpr uint32_t kTexVertexBytes = 76, kTexVertices = 24576;

struct Context {
    Fns fn;
    SDL_Window* window;
    VkInstance instance;
    VkSurfaceKHR surface;
    VkPhysicalDevice phys;
    VkPhysicalDeviceMemoryProperties mem_props;
    VkPhysicalDeviceProperties props;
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
    VkShaderModule mod_geo_vert, mod_geo_frag, mod_tex_vert, mod_tex_frag, mod_blit_vert, mod_blit_frag;
    VkPipeline pack_pipeline;
    VkPipeline pipelines[kPipelines];

    VkBuffer flat_buf, tex_buf;
    VkDeviceMemory flat_mem, tex_mem;
    void* flat_ptr;
    void* tex_ptr;
    uint32_t flat_count, flat_base;  // batch counters of the flat and textured batches
    uint32_t tex_count, tex_base;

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
// The present-mode request consulted at the next swapchain creation.
void set_present_mode_request(int request);
// Tests wrap the loader's vkGetInstanceProcAddr (null: none).
void test_wrap_proc_addr(PFN_vkGetInstanceProcAddr (*wrap)(PFN_vkGetInstanceProcAddr));
void shutdown();
void vk_gpu_sync_internal();

// Pipelines: kind 0 flat, 1 textured, 2 blit.
VkPipeline get_pipeline(int kind, int blend, int stencil_variant, int colour_off);
void destroy_pipelines();

// Drawing batches, drawn before anything that needs the VRAM image.
void flush_geometry();
void flush_textured();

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

// SPIR-V modules stored in the program.
extern const uint32_t spv_geo_vert[], spv_geo_frag[], spv_geo_tex_vert[], spv_geo_tex_frag[], spv_blit_vert[],
    spv_blit_frag[], spv_pack_comp[];
extern const size_t spv_geo_vert_size, spv_geo_frag_size, spv_geo_tex_vert_size, spv_geo_tex_frag_size,
    spv_blit_vert_size, spv_blit_frag_size, spv_pack_comp_size;
