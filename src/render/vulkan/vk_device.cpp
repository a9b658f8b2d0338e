// The Vulkan backend's instance, device, swapchain and the resources made once
// at init and destroyed once at shutdown.
#include "render/vulkan/vk_internal.h"
#include "render/vulkan/vk_backend.h"

#include <SDL3/SDL_vulkan.h>
#include <SDL3/SDL_video.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace kxvk {

Context g{};

namespace {

PFN_vkGetInstanceProcAddr (*s_gipa_wrap)(PFN_vkGetInstanceProcAddr) = nullptr;
int s_present_mode_req = 1;
int s_sdl_vulkan_loaded = 0;

constexpr VkImageUsageFlags kUsageVram = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT |
                                         VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;

struct LayoutAccess {
    VkAccessFlags access;
    VkPipelineStageFlags stage;
};

LayoutAccess layout_access(VkImageLayout l) {
    switch (l) {
    case VK_IMAGE_LAYOUT_GENERAL:
        return {VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT};
    case VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL:
        return {VK_ACCESS_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT,
                VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT};
    case VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL:
        return {VK_ACCESS_SHADER_READ_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT};
    case VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL:
        return {VK_ACCESS_TRANSFER_READ_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT};
    case VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL:
        return {VK_ACCESS_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT};
    default:  // depth-stencil layouts and UNDEFINED
        return {0, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT};
    }
}

VkImageAspectFlags aspect_of(VkImage image) {
    if (image != VK_NULL_HANDLE && image == g.mask.image) return VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT;
    return VK_IMAGE_ASPECT_COLOR_BIT;
}

// Loads the entry points of one table by name; 0 after "missing <name>".
#define KX_VK_LOAD(getter, handle, n)                                        \
    g.fn.n = reinterpret_cast<PFN_##n>(getter(handle, #n));                  \
    if (!g.fn.n) {                                                           \
        say("missing %s", #n);                                               \
        return 0;                                                            \
    }

int load_global() {
#define X(n) KX_VK_LOAD(g.fn.vkGetInstanceProcAddr, VK_NULL_HANDLE, n)
    KX_VK_GLOBAL_FNS(X)
#undef X
    return 1;
}

int load_instance() {
#define X(n) KX_VK_LOAD(g.fn.vkGetInstanceProcAddr, g.instance, n)
    KX_VK_INSTANCE_FNS(X)
#undef X
    return 1;
}

int load_device() {
#define X(n) KX_VK_LOAD(g.fn.vkGetDeviceProcAddr, g.device, n)
    KX_VK_DEVICE_FNS(X)
#undef X
    return 1;
}
#undef KX_VK_LOAD


int create_swapchain() {
    VkSurfaceCapabilitiesKHR caps{};
    g.fn.vkGetPhysicalDeviceSurfaceCapabilitiesKHR(g.phys, g.surface, &caps);
    VkSurfaceFormatKHR formats[16];
    uint32_t nf = 16;
    g.fn.vkGetPhysicalDeviceSurfaceFormatsKHR(g.phys, g.surface, &nf, formats);
    const VkSurfaceFormatKHR f = choose_surface_format(formats, int(nf));
    int ww = 0, wh = 0;
    if (g.window) SDL_GetWindowSizeInPixels(g.window, &ww, &wh);
    const VkExtent2D extent = choose_extent(caps, ww, wh);
    VkPresentModeKHR modes[8];
    uint32_t nm = 8;
    g.fn.vkGetPhysicalDeviceSurfacePresentModesKHR(g.phys, g.surface, &nm, modes);

    VkSwapchainCreateInfoKHR ci{VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR};
    ci.surface = g.surface;
    ci.minImageCount = choose_image_count(caps);
    ci.imageFormat = f.format;
    ci.imageColorSpace = f.colorSpace;
    ci.imageExtent = extent;
    ci.imageArrayLayers = 1;
    ci.imageUsage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
    ci.imageSharingMode = VK_SHARING_MODE_EXCLUSIVE;
    ci.preTransform = caps.currentTransform;
    ci.compositeAlpha = VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
    ci.presentMode = choose_present_mode(s_present_mode_req, modes, int(nm));
    ci.clipped = VK_TRUE;
    if (g.fn.vkCreateSwapchainKHR(g.device, &ci, nullptr, &g.swapchain) != VK_SUCCESS) {
        g.swapchain = VK_NULL_HANDLE;
        say("vkCreateSwapchainKHR failed");
        return 0;
    }
    g.swap_format = f.format;
    g.swap_colour_space = f.colorSpace;
    g.swap_extent = extent;
    uint32_t count = 0;
    g.fn.vkGetSwapchainImagesKHR(g.device, g.swapchain, &count, nullptr);
    g.swap_images.assign(count, VK_NULL_HANDLE);
    if (count) g.fn.vkGetSwapchainImagesKHR(g.device, g.swapchain, &count, g.swap_images.data());
    g.swap_images.resize(count);
    return 1;
}

int create_sync() {
    VkCommandBufferAllocateInfo ai{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
    ai.commandPool = g.present_pool;
    ai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    ai.commandBufferCount = kFrameSlots;
    if (g.fn.vkAllocateCommandBuffers(g.device, &ai, g.frame_cmd) != VK_SUCCESS) {
        g.frame_cmd[0] = g.frame_cmd[1] = VK_NULL_HANDLE;
        say("vkAllocateCommandBuffers failed");
        return 0;
    }
    VkSemaphoreCreateInfo si{VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO};
    VkFenceCreateInfo fi{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
    fi.flags = VK_FENCE_CREATE_SIGNALED_BIT;
    for (int i = 0; i < kFrameSlots; ++i) {
        if (g.fn.vkCreateSemaphore(g.device, &si, nullptr, &g.image_available[i]) != VK_SUCCESS ||
            g.fn.vkCreateSemaphore(g.device, &si, nullptr, &g.render_done[i]) != VK_SUCCESS ||
            g.fn.vkCreateFence(g.device, &fi, nullptr, &g.fence[i]) != VK_SUCCESS) {
            say("sync object creation failed");
            return 0;
        }
    }
    return 1;
}

int create_vram_image() {
    const uint32_t s = uint32_t(g.scale);
    const int step = image_with_memory(VK_FORMAT_R8G8B8A8_UNORM, 1024 * s, 512 * s, kUsageVram, &g.vram.image,
                                       &g.vram.memory);
    if (step != 0) {
        say(step == 1 ? "vram image create failed" : step == 2 ? "no device-local memory" : "vram memory alloc failed");
        return 0;
    }
    g.vram.layout = VK_IMAGE_LAYOUT_UNDEFINED;
    g.vram.width = 1024 * s;
    g.vram.height = 512 * s;
    VkCommandBuffer cb = begin_oneshot();
    if (!cb) return 0;
    img_to(cb, g.vram.image, &g.vram.layout, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    VkClearColorValue zero{};
    VkImageSubresourceRange range{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    g.fn.vkCmdClearColorImage(cb, g.vram.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &zero, 1, &range);
    img_to(cb, g.vram.image, &g.vram.layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    g.gpu_pending = 1;
    return 1;
}

VkImageView make_view(VkImage image, VkFormat format, VkImageAspectFlags aspect) {
    VkImageViewCreateInfo vi{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
    vi.image = image;
    vi.viewType = VK_IMAGE_VIEW_TYPE_2D;
    vi.format = format;
    vi.subresourceRange = {aspect, 0, 1, 0, 1};
    VkImageView v = VK_NULL_HANDLE;
    if (g.fn.vkCreateImageView(g.device, &vi, nullptr, &v) != VK_SUCCESS) return VK_NULL_HANDLE;
    return v;
}

int create_set_layout(const VkDescriptorSetLayoutBinding* b, uint32_t n, VkDescriptorSetLayout* out,
                      const char* name) {
    VkDescriptorSetLayoutCreateInfo ci{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
    ci.bindingCount = n;
    ci.pBindings = b;
    if (g.fn.vkCreateDescriptorSetLayout(g.device, &ci, nullptr, out) != VK_SUCCESS) {
        *out = VK_NULL_HANDLE;
        say("%s", name);
        return 0;
    }
    return 1;
}

int create_pipeline_layout(VkDescriptorSetLayout set, VkShaderStageFlags stages, uint32_t bytes,
                           VkPipelineLayout* out, const char* name) {
    VkPushConstantRange range{stages, 0, bytes};
    VkPipelineLayoutCreateInfo ci{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
    ci.setLayoutCount = set ? 1 : 0;
    ci.pSetLayouts = set ? &set : nullptr;
    ci.pushConstantRangeCount = 1;
    ci.pPushConstantRanges = &range;
    if (g.fn.vkCreatePipelineLayout(g.device, &ci, nullptr, out) != VK_SUCCESS) {
        *out = VK_NULL_HANDLE;
        say("%s", name);
        return 0;
    }
    return 1;
}

void write_image_set(VkDescriptorSet set, uint32_t binding, VkDescriptorType type, VkImageView view,
                     VkImageLayout layout) {
    VkDescriptorImageInfo ii{type == VK_DESCRIPTOR_TYPE_STORAGE_IMAGE ? VK_NULL_HANDLE : g.sampler, view, layout};
    VkWriteDescriptorSet w{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
    w.dstSet = set;
    w.dstBinding = binding;
    w.descriptorCount = 1;
    w.descriptorType = type;
    w.pImageInfo = &ii;
    g.fn.vkUpdateDescriptorSets(g.device, 1, &w, 0, nullptr);
}

int create_framebuffer() {
    const uint32_t s = uint32_t(g.scale);
    VkImageView views[2] = {g.vram.view, g.mask.view};
    VkFramebufferCreateInfo fi{VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO};
    fi.renderPass = g.render_pass;
    fi.attachmentCount = 2;
    fi.pAttachments = views;
    fi.width = 1024 * s;
    fi.height = 512 * s;
    fi.layers = 1;
    if (g.fn.vkCreateFramebuffer(g.device, &fi, nullptr, &g.framebuffer) != VK_SUCCESS) {
        g.framebuffer = VK_NULL_HANDLE;
        say("framebuffer failed");
        return 0;
    }
    return 1;
}

int create_render_pass() {
    VkAttachmentDescription at[2]{};
    at[0].format = VK_FORMAT_R8G8B8A8_UNORM;
    at[0].samples = VK_SAMPLE_COUNT_1_BIT;
    at[0].loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
    at[0].storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    at[0].stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
    at[0].stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
    at[0].initialLayout = at[0].finalLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
    at[1].format = g.depth_format;
    at[1].samples = VK_SAMPLE_COUNT_1_BIT;
    at[1].loadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
    at[1].storeOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
    at[1].stencilLoadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
    at[1].stencilStoreOp = VK_ATTACHMENT_STORE_OP_STORE;
    at[1].initialLayout = at[1].finalLayout = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
    VkAttachmentReference colour{0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
    VkAttachmentReference depth{1, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL};
    VkSubpassDescription sub{};
    sub.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
    sub.colorAttachmentCount = 1;
    sub.pColorAttachments = &colour;
    sub.pDepthStencilAttachment = &depth;
    VkRenderPassCreateInfo ci{VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO};
    ci.attachmentCount = 2;
    ci.pAttachments = at;
    ci.subpassCount = 1;
    ci.pSubpasses = &sub;
    if (g.fn.vkCreateRenderPass(g.device, &ci, nullptr, &g.render_pass) != VK_SUCCESS) {
        g.render_pass = VK_NULL_HANDLE;
        say("render pass failed");
        return 0;
    }
    if (!create_framebuffer()) return 0;
    g.sampler = make_sampler(VK_FILTER_NEAREST);
    if (!g.sampler) {
        say("sampler failed");
        return 0;
    }
    return 1;
}

int create_descriptors() {
    const VkDescriptorSetLayoutBinding sampled{0, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1,
                                               VK_SHADER_STAGE_FRAGMENT_BIT, nullptr};
    const VkDescriptorSetLayoutBinding pack[2] = {
        {0, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1, VK_SHADER_STAGE_COMPUTE_BIT, nullptr},
        {1, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, 1, VK_SHADER_STAGE_COMPUTE_BIT, nullptr}};
    if (!create_set_layout(&sampled, 1, &g.dsl_tex, "dsl tex") ||
        !create_set_layout(&sampled, 1, &g.dsl_blit, "dsl blit") ||
        !create_set_layout(pack, 2, &g.dsl_pack, "dsl pack"))
        return 0;
    const VkDescriptorPoolSize sizes[2] = {{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 66},
                                           {VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, 1}};
    VkDescriptorPoolCreateInfo pi{VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
    pi.maxSets = 66;
    pi.poolSizeCount = 2;
    pi.pPoolSizes = sizes;
    if (g.fn.vkCreateDescriptorPool(g.device, &pi, nullptr, &g.desc_pool) != VK_SUCCESS) {
        g.desc_pool = VK_NULL_HANDLE;
        say("desc pool");
        return 0;
    }
    VkDescriptorSetLayout two[2] = {g.dsl_tex, g.dsl_pack};
    VkDescriptorSet sets[2];
    VkDescriptorSetAllocateInfo ai{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
    ai.descriptorPool = g.desc_pool;
    ai.descriptorSetCount = 2;
    ai.pSetLayouts = two;
    if (g.fn.vkAllocateDescriptorSets(g.device, &ai, sets) != VK_SUCCESS) {
        say("desc set alloc");
        return 0;
    }
    g.tex_set = sets[0];
    g.pack_set = sets[1];
    VkDescriptorSetLayout blit[kBlitSets];
    for (auto& l : blit) l = g.dsl_blit;
    ai.descriptorSetCount = kBlitSets;
    ai.pSetLayouts = blit;
    if (g.fn.vkAllocateDescriptorSets(g.device, &ai, g.blit_sets) != VK_SUCCESS) {
        say("blit set alloc");
        return 0;
    }
    write_image_set(g.tex_set, 0, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, g.raw.view,
                    VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    write_image_set(g.pack_set, 0, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, g.vram.view,
                    VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    write_image_set(g.pack_set, 1, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, g.raw.view, VK_IMAGE_LAYOUT_GENERAL);
    return 1;
}

int create_shaders() {
    g.mod_geo_vert = make_module(spv_geo_vert, spv_geo_vert_size);
    g.mod_geo_frag = make_module(spv_geo_frag, spv_geo_frag_size);
    g.mod_tex_vert = make_module(spv_geo_tex_vert, spv_geo_tex_vert_size);
    g.mod_tex_frag = make_module(spv_geo_tex_frag, spv_geo_tex_frag_size);
    g.mod_blit_vert = make_module(spv_blit_vert, spv_blit_vert_size);
    g.mod_blit_frag = make_module(spv_blit_frag, spv_blit_frag_size);
    g.mod_settle_frag = make_module(spv_settle_frag, spv_settle_frag_size);
    if (!g.mod_geo_vert || !g.mod_geo_frag || !g.mod_tex_vert || !g.mod_tex_frag || !g.mod_blit_vert ||
        !g.mod_blit_frag || !g.mod_settle_frag) {
        say("shader module failed");
        return 0;
    }
    VkShaderModule pack = make_module(spv_pack_comp, spv_pack_comp_size);
    if (!pack) {
        say("pack module failed");
        return 0;
    }
    VkComputePipelineCreateInfo ci{VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO};
    ci.stage.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
    ci.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
    ci.stage.module = pack;
    ci.stage.pName = "main";
    ci.layout = g.pl_pack;
    const VkResult r = g.fn.vkCreateComputePipelines(g.device, VK_NULL_HANDLE, 1, &ci, nullptr, &g.pack_pipeline);
    g.fn.vkDestroyShaderModule(g.device, pack, nullptr);
    if (r != VK_SUCCESS) {
        g.pack_pipeline = VK_NULL_HANDLE;
        say("pack pipeline failed");
        return 0;
    }
    return 1;
}

// The mask stencil and copy scratch images at the internal scale.
int make_mask_and_scratch() {
    const uint32_t s = uint32_t(g.scale);
    if (!make_image(g.depth_format, 1024 * s, 512 * s,
                    VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT,
                    VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT, &g.mask.image, &g.mask.memory,
                    &g.mask.view) ||
        !make_image(VK_FORMAT_R8G8B8A8_UNORM, 1024 * s, 512 * s,
                    VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT, VK_IMAGE_ASPECT_COLOR_BIT,
                    &g.scratch.image, &g.scratch.memory, &g.scratch.view))
        return 0;
    g.mask.layout = g.scratch.layout = VK_IMAGE_LAYOUT_UNDEFINED;
    g.mask.width = g.scratch.width = 1024 * s;
    g.mask.height = g.scratch.height = 512 * s;
    return 1;
}

int create_render_targets() {
    g.vram.view = make_view(g.vram.image, VK_FORMAT_R8G8B8A8_UNORM, VK_IMAGE_ASPECT_COLOR_BIT);
    if (!g.vram.view) {
        say("vram image view failed");
        return 0;
    }
    if (!make_image(VK_FORMAT_R16_UINT, 1024, 512,
                    VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT |
                        VK_IMAGE_USAGE_STORAGE_BIT,
                    VK_IMAGE_ASPECT_COLOR_BIT, &g.raw.image, &g.raw.memory, &g.raw.view))
        return 0;
    VkFormatProperties d24{}, d32{};
    g.fn.vkGetPhysicalDeviceFormatProperties(g.phys, VK_FORMAT_D24_UNORM_S8_UINT, &d24);
    g.fn.vkGetPhysicalDeviceFormatProperties(g.phys, VK_FORMAT_D32_SFLOAT_S8_UINT, &d32);
    g.depth_format = choose_depth_format(d24.optimalTilingFeatures, d32.optimalTilingFeatures);
    if (!make_mask_and_scratch() ||
        !make_image(VK_FORMAT_R8G8B8A8_UNORM, 1024, 512, VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT,
                    VK_IMAGE_ASPECT_COLOR_BIT, &g.upload.image, &g.upload.memory, &g.upload.view))
        return 0;
    g.raw.layout = g.upload.layout = VK_IMAGE_LAYOUT_UNDEFINED;
    g.raw.width = g.upload.width = 1024;
    g.raw.height = g.upload.height = 512;

    VkCommandBuffer cb = begin_oneshot();
    if (!cb) return 0;
    img_to(cb, g.raw.image, &g.raw.layout, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    VkClearColorValue zero{};
    VkImageSubresourceRange colour{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    g.fn.vkCmdClearColorImage(cb, g.raw.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &zero, 1, &colour);
    img_to(cb, g.raw.image, &g.raw.layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    clear_stencil_image(cb, &g.mask);
    g.gpu_pending = 1;

    if (!create_render_pass() || !create_descriptors()) return 0;
    if (!create_pipeline_layout(VK_NULL_HANDLE, VK_SHADER_STAGE_VERTEX_BIT, 12, &g.pl_geo, "pl geo") ||
        !create_pipeline_layout(g.dsl_tex, VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 48, &g.pl_tex,
                                "pl tex") ||
        !create_pipeline_layout(g.dsl_blit, VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 48,
                                &g.pl_blit, "pl blit") ||
        !create_pipeline_layout(g.dsl_pack, VK_SHADER_STAGE_COMPUTE_BIT, 12, &g.pl_pack, "pl pack"))
        return 0;
    if (!create_shaders()) return 0;
    if (!create_buffer_mapped(VkDeviceSize(kFlatVertexBytes) * kFlatVertices, &g.flat_buf, &g.flat_mem,
                              &g.flat_ptr) ||
        !create_buffer_mapped(VkDeviceSize(kTexVertexBytes) * kTexVertices, &g.tex_buf, &g.tex_mem, &g.tex_ptr))
        return 0;
    vk_gpu_sync_internal();
    g.targets_ready = 1;
    up_add(0, 0, 1023, 511);
    flush_cpu_upload();
    return 1;
}

int init_steps(SDL_Window* window) {
    g.window = window;
    if (!SDL_Vulkan_LoadLibrary(nullptr)) {
        say("SDL_Vulkan_LoadLibrary failed (no Vulkan ICD?)");
        return 0;
    }
    s_sdl_vulkan_loaded = 1;
    auto gipa = reinterpret_cast<PFN_vkGetInstanceProcAddr>(SDL_Vulkan_GetVkGetInstanceProcAddr());
    if (!gipa) {
        say("no vkGetInstanceProcAddr from SDL");
        return 0;
    }
    if (s_gipa_wrap) gipa = s_gipa_wrap(gipa);
    g.fn.vkGetInstanceProcAddr = gipa;
    if (!load_global()) return 0;
    Uint32 n_ext = 0;
    const char* const* sdl_ext = SDL_Vulkan_GetInstanceExtensions(&n_ext);
    if (!sdl_ext) {
        say("SDL_Vulkan_GetInstanceExtensions failed");
        return 0;
    }
    const char* ext[16];
    const uint32_t n = n_ext < 16 ? n_ext : 16;
    for (uint32_t i = 0; i < n; ++i) ext[i] = sdl_ext[i];

    VkApplicationInfo app{VK_STRUCTURE_TYPE_APPLICATION_INFO};
    app.pApplicationName = "kestrix";
    app.apiVersion = VK_API_VERSION_1_1;
    VkInstanceCreateInfo ici{VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
    ici.pApplicationInfo = &app;
    ici.enabledExtensionCount = n;
    ici.ppEnabledExtensionNames = ext;
    if (g.fn.vkCreateInstance(&ici, nullptr, &g.instance) != VK_SUCCESS) {
        g.instance = VK_NULL_HANDLE;
        say("vkCreateInstance failed");
        return 0;
    }
    if (!load_instance()) return 0;
    if (!SDL_Vulkan_CreateSurface(window, g.instance, nullptr, &g.surface)) {
        g.surface = VK_NULL_HANDLE;
        say("SDL_Vulkan_CreateSurface failed");
        return 0;
    }

    VkPhysicalDevice devs[8];
    uint32_t nd = 0;
    g.fn.vkEnumeratePhysicalDevices(g.instance, &nd, nullptr);
    if (nd > 8) nd = 8;
    if (nd) g.fn.vkEnumeratePhysicalDevices(g.instance, &nd, devs);
    if (nd == 0) {
        say("no Vulkan physical devices");
        return 0;
    }
    DeviceCandidate cand[8];
    for (uint32_t i = 0; i < nd; ++i) {
        VkPhysicalDeviceProperties p;
        g.fn.vkGetPhysicalDeviceProperties(devs[i], &p);
        VkQueueFamilyProperties fam[16];
        uint32_t nfam = 16;
        g.fn.vkGetPhysicalDeviceQueueFamilyProperties(devs[i], &nfam, fam);
        int present[16] = {};
        for (uint32_t f = 0; f < nfam; ++f) {
            VkBool32 ok = VK_FALSE;
            if (fam[f].queueFlags & VK_QUEUE_GRAPHICS_BIT)
                g.fn.vkGetPhysicalDeviceSurfaceSupportKHR(devs[i], f, g.surface, &ok);
            present[f] = ok == VK_TRUE;
        }
        cand[i] = {p.deviceType, choose_queue_family(fam, present, int(nfam))};
    }
    const int chosen = choose_device(cand, int(nd));
    if (chosen < 0) {
        say("no graphics+present queue family");
        return 0;
    }
    g.phys = devs[chosen];
    g.family = uint32_t(cand[chosen].family);
    g.fn.vkGetPhysicalDeviceMemoryProperties(g.phys, &g.mem_props);
    g.fn.vkGetPhysicalDeviceProperties(g.phys, &g.props);
    say("device = %s", g.props.deviceName);

    const float priority = 1.0f;
    VkDeviceQueueCreateInfo qci{VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO};
    qci.queueFamilyIndex = g.family;
    qci.queueCount = 1;
    qci.pQueuePriorities = &priority;
    const char* dev_ext = VK_KHR_SWAPCHAIN_EXTENSION_NAME;
    VkDeviceCreateInfo dci{VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO};
    dci.queueCreateInfoCount = 1;
    dci.pQueueCreateInfos = &qci;
    dci.enabledExtensionCount = 1;
    dci.ppEnabledExtensionNames = &dev_ext;
    VkPhysicalDeviceFeatures has{}, want{};
    g.fn.vkGetPhysicalDeviceFeatures(g.phys, &has);
    want.logicOp = has.logicOp;
    g.logic_op = has.logicOp ? 1 : 0;
    dci.pEnabledFeatures = &want;
    if (g.fn.vkCreateDevice(g.phys, &dci, nullptr, &g.device) != VK_SUCCESS) {
        g.device = VK_NULL_HANDLE;
        say("vkCreateDevice failed");
        return 0;
    }
    if (!load_device()) return 0;
    g.fn.vkGetDeviceQueue(g.device, g.family, 0, &g.queue);

    VkCommandPoolCreateInfo pci{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
    pci.queueFamilyIndex = g.family;
    pci.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
    if (g.fn.vkCreateCommandPool(g.device, &pci, nullptr, &g.present_pool) != VK_SUCCESS) {
        g.present_pool = VK_NULL_HANDLE;
        say("vkCreateCommandPool failed");
        return 0;
    }
    pci.flags = VK_COMMAND_POOL_CREATE_TRANSIENT_BIT;
    if (g.fn.vkCreateCommandPool(g.device, &pci, nullptr, &g.work_pool) != VK_SUCCESS) {
        g.work_pool = VK_NULL_HANDLE;
        say("vkCreateCommandPool(work) failed");
        return 0;
    }
    if (!create_swapchain() || !create_sync() || !create_vram_image() || !create_render_targets()) return 0;
    g.ready = 1;
    say("instance/device/swapchain/VRAM + raw mirror/pipelines ready");
    return 1;
}

template <class T, class F>
void destroy(T& handle, F fn) {
    if (handle != VK_NULL_HANDLE) fn(g.device, handle, nullptr);
    handle = VK_NULL_HANDLE;
}

void destroy_image(Image& im) {
    destroy(im.view, g.fn.vkDestroyImageView);
    destroy(im.image, g.fn.vkDestroyImage);
    destroy(im.memory, g.fn.vkFreeMemory);
    im.layout = VK_IMAGE_LAYOUT_UNDEFINED;
}

void destroy_device_objects() {
    g.fn.vkDeviceWaitIdle(g.device);
    pp_destroy();
    vk_gpu_sync_internal();
    present_release();
    wide_free_all();
    staging_destroy_all();
    destroy_pipelines();
    destroy(g.pack_pipeline, g.fn.vkDestroyPipeline);
    destroy(g.mod_geo_vert, g.fn.vkDestroyShaderModule);
    destroy(g.mod_geo_frag, g.fn.vkDestroyShaderModule);
    destroy(g.mod_tex_vert, g.fn.vkDestroyShaderModule);
    destroy(g.mod_tex_frag, g.fn.vkDestroyShaderModule);
    destroy(g.mod_blit_vert, g.fn.vkDestroyShaderModule);
    destroy(g.mod_blit_frag, g.fn.vkDestroyShaderModule);
    destroy(g.mod_settle_frag, g.fn.vkDestroyShaderModule);
    destroy(g.pl_geo, g.fn.vkDestroyPipelineLayout);
    destroy(g.pl_tex, g.fn.vkDestroyPipelineLayout);
    destroy(g.pl_blit, g.fn.vkDestroyPipelineLayout);
    destroy(g.pl_pack, g.fn.vkDestroyPipelineLayout);
    destroy(g.desc_pool, g.fn.vkDestroyDescriptorPool);
    destroy(g.dsl_tex, g.fn.vkDestroyDescriptorSetLayout);
    destroy(g.dsl_blit, g.fn.vkDestroyDescriptorSetLayout);
    destroy(g.dsl_pack, g.fn.vkDestroyDescriptorSetLayout);
    destroy(g.sampler, g.fn.vkDestroySampler);
    destroy(g.framebuffer, g.fn.vkDestroyFramebuffer);
    destroy(g.render_pass, g.fn.vkDestroyRenderPass);
    if (g.flat_mem && g.flat_ptr) g.fn.vkUnmapMemory(g.device, g.flat_mem);
    if (g.tex_mem && g.tex_ptr) g.fn.vkUnmapMemory(g.device, g.tex_mem);
    destroy(g.flat_buf, g.fn.vkDestroyBuffer);
    destroy(g.flat_mem, g.fn.vkFreeMemory);
    destroy(g.tex_buf, g.fn.vkDestroyBuffer);
    destroy(g.tex_mem, g.fn.vkFreeMemory);
    destroy_image(g.vram);
    destroy_image(g.raw);
    destroy_image(g.mask);
    destroy_image(g.scratch);
    destroy_image(g.upload);
    for (int i = 0; i < kFrameSlots; ++i) {
        destroy(g.image_available[i], g.fn.vkDestroySemaphore);
        destroy(g.render_done[i], g.fn.vkDestroySemaphore);
        destroy(g.fence[i], g.fn.vkDestroyFence);
    }
    destroy(g.swapchain, g.fn.vkDestroySwapchainKHR);
    destroy(g.work_pool, g.fn.vkDestroyCommandPool);
    destroy(g.present_pool, g.fn.vkDestroyCommandPool);
    g.fn.vkDestroyDevice(g.device, nullptr);
    g.device = VK_NULL_HANDLE;
}

}  // namespace

void say(const char* fmt, ...) {
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    std::printf("kestrix: vulkan: %s\n", buf);
    std::fflush(stdout);
}

int choose_device(const DeviceCandidate* devices, int count) {
    int best = -1, best_score = 0;
    for (int i = 0; i < count; ++i) {
        if (devices[i].family < 0) continue;
        const int score = devices[i].type == VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU ? 2 : 1;
        if (score > best_score) {
            best = i;
            best_score = score;
        }
    }
    return best;
}

int choose_queue_family(const VkQueueFamilyProperties* families, const int* present, int count) {
    for (int i = 0; i < count; ++i)
        if ((families[i].queueFlags & VK_QUEUE_GRAPHICS_BIT) && present[i]) return i;
    return -1;
}

VkSurfaceFormatKHR choose_surface_format(const VkSurfaceFormatKHR* formats, int count) {
    for (int i = 0; i < count; ++i)
        if (formats[i].format == VK_FORMAT_B8G8R8A8_UNORM && formats[i].colorSpace == VK_COLOR_SPACE_SRGB_NONLINEAR_KHR)
            return formats[i];
    if (count > 0) return formats[0];
    return {VK_FORMAT_B8G8R8A8_UNORM, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR};
}

VkExtent2D choose_extent(const VkSurfaceCapabilitiesKHR& caps, int window_w, int window_h) {
    if (caps.currentExtent.width != 0xFFFFFFFFu) return caps.currentExtent;
    return {uint32_t(window_w > 0 ? window_w : 0), uint32_t(window_h > 0 ? window_h : 0)};
}

uint32_t choose_image_count(const VkSurfaceCapabilitiesKHR& caps) {
    const uint32_t want = caps.minImageCount + 1;
    if (caps.maxImageCount != 0 && want >= caps.maxImageCount) return caps.maxImageCount;
    return want;
}

VkPresentModeKHR choose_present_mode(int request, const VkPresentModeKHR* modes, int count) {
    const VkPresentModeKHR want = request != 0 ? VK_PRESENT_MODE_MAILBOX_KHR : VK_PRESENT_MODE_IMMEDIATE_KHR;
    for (int i = 0; i < count; ++i)
        if (modes[i] == want) return want;
    return VK_PRESENT_MODE_FIFO_KHR;
}

VkFormat choose_depth_format(VkFormatFeatureFlags d24s8, VkFormatFeatureFlags d32s8) {
    if (d24s8 & VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT) return VK_FORMAT_D24_UNORM_S8_UINT;
    if (d32s8 & VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT) return VK_FORMAT_D32_SFLOAT_S8_UINT;
    return VK_FORMAT_D24_UNORM_S8_UINT;
}

int memory_type(uint32_t allowed, VkMemoryPropertyFlags flags) {
    for (uint32_t i = 0; i < g.mem_props.memoryTypeCount; ++i)
        if ((allowed & (1u << i)) && (g.mem_props.memoryTypes[i].propertyFlags & flags) == flags) return int(i);
    return -1;
}

int image_with_memory(VkFormat format, uint32_t width, uint32_t height, VkImageUsageFlags usage, VkImage* image,
                      VkDeviceMemory* memory) {
    VkImageCreateInfo ci{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
    ci.imageType = VK_IMAGE_TYPE_2D;
    ci.format = format;
    ci.extent = {width, height, 1};
    ci.mipLevels = 1;
    ci.arrayLayers = 1;
    ci.samples = VK_SAMPLE_COUNT_1_BIT;
    ci.tiling = VK_IMAGE_TILING_OPTIMAL;
    ci.usage = usage;
    ci.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    ci.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    if (g.fn.vkCreateImage(g.device, &ci, nullptr, image) != VK_SUCCESS) {
        *image = VK_NULL_HANDLE;
        return 1;
    }
    VkMemoryRequirements req;
    g.fn.vkGetImageMemoryRequirements(g.device, *image, &req);
    const int type = memory_type(req.memoryTypeBits, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
    if (type < 0) return 2;
    VkMemoryAllocateInfo mi{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
    mi.allocationSize = req.size;
    mi.memoryTypeIndex = uint32_t(type);
    if (g.fn.vkAllocateMemory(g.device, &mi, nullptr, memory) != VK_SUCCESS) {
        *memory = VK_NULL_HANDLE;
        return 3;
    }
    g.fn.vkBindImageMemory(g.device, *image, *memory, 0);
    return 0;
}

int make_image(VkFormat format, uint32_t width, uint32_t height, VkImageUsageFlags usage, VkImageAspectFlags aspect,
               VkImage* image, VkDeviceMemory* memory, VkImageView* view) {
    const int step = image_with_memory(format, width, height, usage, image, memory);
    if (step != 0) {
        say(step == 1 ? "image create failed" : "image memory alloc failed");
        return 0;
    }
    if (view) {
        *view = make_view(*image, format, aspect);
        if (!*view) {
            say("image view failed");
            return 0;
        }
    }
    return 1;
}

int host_buffer(VkDeviceSize size, VkBufferUsageFlags usage, VkBuffer* buffer, VkDeviceMemory* memory, void** ptr) {
    *ptr = nullptr;
    VkBufferCreateInfo ci{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
    ci.size = size;
    ci.usage = usage;
    ci.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    if (g.fn.vkCreateBuffer(g.device, &ci, nullptr, buffer) != VK_SUCCESS) {
        *buffer = VK_NULL_HANDLE;
        return 1;
    }
    VkMemoryRequirements req;
    g.fn.vkGetBufferMemoryRequirements(g.device, *buffer, &req);
    const int type =
        memory_type(req.memoryTypeBits, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
    VkMemoryAllocateInfo mi{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
    mi.allocationSize = req.size;
    mi.memoryTypeIndex = uint32_t(type);
    if (type < 0 || g.fn.vkAllocateMemory(g.device, &mi, nullptr, memory) != VK_SUCCESS) {
        *memory = VK_NULL_HANDLE;
        return 2;
    }
    if (g.fn.vkBindBufferMemory(g.device, *buffer, *memory, 0) != VK_SUCCESS) return 2;
    if (g.fn.vkMapMemory(g.device, *memory, 0, VK_WHOLE_SIZE, 0, ptr) != VK_SUCCESS || !*ptr) {
        *ptr = nullptr;
        return 3;
    }
    return 0;
}

int create_buffer_mapped(VkDeviceSize size, VkBuffer* buffer, VkDeviceMemory* memory, void** ptr) {
    // A failed mapping fails here too: the first vertex would be written through it.
    const int step = host_buffer(size, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT, buffer, memory, ptr);
    if (step != 0) {
        say(step == 1 ? "vertex buffer failed" : "vertex buffer memory failed");
        return 0;
    }
    return 1;
}

void img_to(VkCommandBuffer cb, VkImage image, VkImageLayout* layout, VkImageLayout to) {
    if (*layout == to) return;
    const LayoutAccess src = layout_access(*layout), dst = layout_access(to);
    VkImageMemoryBarrier b{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
    b.srcAccessMask = src.access;
    b.dstAccessMask = dst.access;
    b.oldLayout = *layout;
    b.newLayout = to;
    b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    b.image = image;
    b.subresourceRange = {aspect_of(image), 0, 1, 0, 1};
    g.fn.vkCmdPipelineBarrier(cb, src.stage, dst.stage, 0, 0, nullptr, 0, nullptr, 1, &b);
    *layout = to;
}

void clear_stencil_image(VkCommandBuffer cb, Image* stencil) {
    VkImageSubresourceRange ds{VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT, 0, 1, 0, 1};
    VkImageMemoryBarrier b{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
    b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    b.image = stencil->image;
    b.subresourceRange = ds;
    b.oldLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    b.newLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
    b.dstAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
    g.fn.vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0, nullptr,
                              0, nullptr, 1, &b);
    VkClearDepthStencilValue dsv{0.0f, 0};
    g.fn.vkCmdClearDepthStencilImage(cb, stencil->image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &dsv, 1, &ds);
    b.oldLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
    b.newLayout = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
    b.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
    b.dstAccessMask = VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT;
    g.fn.vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT, 0, 0,
                              nullptr, 0, nullptr, 1, &b);
    stencil->layout = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
}

VkShaderModule make_module(const uint32_t* code, size_t bytes) {
    VkShaderModuleCreateInfo ci{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
    ci.codeSize = bytes;
    ci.pCode = code;
    VkShaderModule m = VK_NULL_HANDLE;
    if (g.fn.vkCreateShaderModule(g.device, &ci, nullptr, &m) != VK_SUCCESS) return VK_NULL_HANDLE;
    return m;
}

VkSampler make_sampler(VkFilter filter) {
    VkSamplerCreateInfo si{VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
    si.magFilter = si.minFilter = filter;
    si.mipmapMode = VK_SAMPLER_MIPMAP_MODE_NEAREST;
    si.addressModeU = si.addressModeV = si.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    VkSampler sampler = VK_NULL_HANDLE;
    if (g.fn.vkCreateSampler(g.device, &si, nullptr, &sampler) != VK_SUCCESS) return VK_NULL_HANDLE;
    return sampler;
}

VkCommandBuffer begin_oneshot() {
    ++g.counters.oneshot;
    if (g.work) return g.work;
    VkCommandBufferAllocateInfo ai{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
    ai.commandPool = g.work_pool;
    ai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    ai.commandBufferCount = 1;
    VkCommandBuffer cb = VK_NULL_HANDLE;
    if (g.fn.vkAllocateCommandBuffers(g.device, &ai, &cb) != VK_SUCCESS) return VK_NULL_HANDLE;
    VkCommandBufferBeginInfo bi{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
    bi.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    g.fn.vkBeginCommandBuffer(cb, &bi);
    g.work = cb;
    return cb;
}

void recreate_swapchain() {
    g.fn.vkDeviceWaitIdle(g.device);
    pp_release_swapchain();
    destroy(g.swapchain, g.fn.vkDestroySwapchainKHR);
    g.swap_images.clear();
    create_swapchain();
}

int rebuild_scaled_targets(int scale) {
    ensure_cpu();  // the picture survives in the CPU VRAM
    vk_gpu_sync_internal();
    wide_free_all();
    g.fn.vkDeviceWaitIdle(g.device);
    destroy(g.framebuffer, g.fn.vkDestroyFramebuffer);
    destroy_image(g.vram);
    destroy_image(g.mask);
    destroy_image(g.scratch);
    g.scale = scale;
    g.pack_valid = 0;
    g.cpu_stale = 0;
    g.upload_count = 0;
    g.targets_ready = 0;
    VkCommandBuffer cb = VK_NULL_HANDLE;
    if (create_vram_image()) g.vram.view = make_view(g.vram.image, VK_FORMAT_R8G8B8A8_UNORM, VK_IMAGE_ASPECT_COLOR_BIT);
    if (g.vram.view && make_mask_and_scratch() && create_framebuffer()) cb = begin_oneshot();
    if (!cb) {
        // Nothing may draw into half-made images.
        say("internal scale change to %dx failed", scale);
        g.ready = 0;
        return 0;
    }
    clear_stencil_image(cb, &g.mask);
    g.gpu_pending = 1;
    write_image_set(g.pack_set, 0, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, g.vram.view,
                    VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    vk_gpu_sync_internal();
    g.targets_ready = 1;
    up_add(0, 0, 1023, 511);
    flush_cpu_upload();
    return 1;
}

void set_present_mode_request(int request) { s_present_mode_req = request; }

void test_wrap_proc_addr(PFN_vkGetInstanceProcAddr (*wrap)(PFN_vkGetInstanceProcAddr)) { s_gipa_wrap = wrap; }

void shutdown() {
    if (g.device != VK_NULL_HANDLE) destroy_device_objects();
    // An init that failed before its device still made an instance and surface.
    if (g.surface != VK_NULL_HANDLE && g.fn.vkDestroySurfaceKHR)
        g.fn.vkDestroySurfaceKHR(g.instance, g.surface, nullptr);
    if (g.instance != VK_NULL_HANDLE && g.fn.vkDestroyInstance) g.fn.vkDestroyInstance(g.instance, nullptr);
    if (s_sdl_vulkan_loaded) SDL_Vulkan_UnloadLibrary();
    s_sdl_vulkan_loaded = 0;
    const int scale = g.scale;
    uint16_t* const cpu_vram = g.cpu_vram;
    const FrameCounters counters = g.counters;
    g = Context{};
    // The scale is a setting and the CPU VRAM the front end's: both stay for
    // the next init.
    g.scale = scale;
    g.cpu_vram = cpu_vram;
    g.counters = counters;
}

}  // namespace kxvk

using namespace kxvk;

int vk_renderer_init_context(SDL_Window* window) {
    if (g.scale < 1 || g.scale > 4) g.scale = 1;
    if (init_steps(window)) return 1;
    // A failed init undoes what it made: start-up only shuts a context down
    // that came up, and the software fallback presents to this window.
    shutdown();
    return 0;
}

void vk_renderer_shutdown() { shutdown(); }
