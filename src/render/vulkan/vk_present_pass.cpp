// The present pass: one full-viewport triangle sampling the source with a
// nearest or linear sampler into the swapchain image. When any of its
// objects cannot be made it says so once and the presents blit a read-back
// picture instead.
#include "render/vulkan/vk_internal.h"

namespace kxvk {

namespace {

constexpr uint32_t kPerImage = 8;

struct PresentPass {
    VkShaderModule vert, frag;
    VkSampler nearest, linear;
    VkDescriptorSetLayout set_layout;
    VkDescriptorPool pool;
    VkDescriptorSet sets[kFrameSlots];
    VkPipelineLayout layout;
    VkRenderPass render_pass;
    VkPipeline pipeline;
    VkImageView views[kPerImage];
    VkFramebuffer framebuffers[kPerImage];
    int made;  // the objects kept until shutdown exist
};
PresentPass s_pp{};

int make_kept_objects() {
    s_pp.vert = make_module(spv_present_vert, spv_present_vert_size);
    s_pp.frag = make_module(spv_present_frag, spv_present_frag_size);
    s_pp.nearest = make_sampler(VK_FILTER_NEAREST);
    s_pp.linear = make_sampler(VK_FILTER_LINEAR);
    if (!s_pp.vert || !s_pp.frag || !s_pp.nearest || !s_pp.linear) return 0;
    const VkDescriptorSetLayoutBinding b{0, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1, VK_SHADER_STAGE_FRAGMENT_BIT,
                                         nullptr};
    VkDescriptorSetLayoutCreateInfo li{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
    li.bindingCount = 1;
    li.pBindings = &b;
    if (g.fn.vkCreateDescriptorSetLayout(g.device, &li, nullptr, &s_pp.set_layout) != VK_SUCCESS) return 0;
    const VkDescriptorPoolSize size{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, kFrameSlots};
    VkDescriptorPoolCreateInfo pi{VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
    pi.maxSets = kFrameSlots;
    pi.poolSizeCount = 1;
    pi.pPoolSizes = &size;
    if (g.fn.vkCreateDescriptorPool(g.device, &pi, nullptr, &s_pp.pool) != VK_SUCCESS) return 0;
    VkDescriptorSetLayout layouts[kFrameSlots] = {s_pp.set_layout, s_pp.set_layout};
    VkDescriptorSetAllocateInfo ai{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
    ai.descriptorPool = s_pp.pool;
    ai.descriptorSetCount = kFrameSlots;
    ai.pSetLayouts = layouts;
    if (g.fn.vkAllocateDescriptorSets(g.device, &ai, s_pp.sets) != VK_SUCCESS) return 0;
    const VkPushConstantRange range{VK_SHADER_STAGE_FRAGMENT_BIT, 0, 16};
    VkPipelineLayoutCreateInfo pl{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
    pl.setLayoutCount = 1;
    pl.pSetLayouts = &s_pp.set_layout;
    pl.pushConstantRangeCount = 1;
    pl.pPushConstantRanges = &range;
    return g.fn.vkCreatePipelineLayout(g.device, &pl, nullptr, &s_pp.layout) == VK_SUCCESS;
}

int make_render_pass_and_pipeline() {
    VkAttachmentDescription at{};
    at.format = g.swap_format;
    at.samples = VK_SAMPLE_COUNT_1_BIT;
    at.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
    at.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    at.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
    at.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
    at.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    at.finalLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;  // the overlays are copied next
    VkAttachmentReference ref{0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
    VkSubpassDescription sub{};
    sub.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
    sub.colorAttachmentCount = 1;
    sub.pColorAttachments = &ref;
    VkSubpassDependency deps[2]{};
    deps[0].srcSubpass = VK_SUBPASS_EXTERNAL;
    deps[0].dstSubpass = 0;
    deps[0].srcStageMask = deps[0].dstStageMask = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
    deps[0].dstAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
    deps[1].srcSubpass = 0;
    deps[1].dstSubpass = VK_SUBPASS_EXTERNAL;
    deps[1].srcStageMask = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
    deps[1].dstStageMask = VK_PIPELINE_STAGE_TRANSFER_BIT;
    deps[1].srcAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
    deps[1].dstAccessMask = VK_ACCESS_TRANSFER_READ_BIT | VK_ACCESS_TRANSFER_WRITE_BIT;
    VkRenderPassCreateInfo rp{VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO};
    rp.attachmentCount = 1;
    rp.pAttachments = &at;
    rp.subpassCount = 1;
    rp.pSubpasses = &sub;
    rp.dependencyCount = 2;
    rp.pDependencies = deps;
    if (g.fn.vkCreateRenderPass(g.device, &rp, nullptr, &s_pp.render_pass) != VK_SUCCESS) {
        s_pp.render_pass = VK_NULL_HANDLE;
        return 0;
    }
    VkPipelineShaderStageCreateInfo stages[2]{};
    for (auto& st : stages) {
        st.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
        st.pName = "main";
    }
    stages[0].stage = VK_SHADER_STAGE_VERTEX_BIT;
    stages[0].module = s_pp.vert;
    stages[1].stage = VK_SHADER_STAGE_FRAGMENT_BIT;
    stages[1].module = s_pp.frag;
    VkPipelineVertexInputStateCreateInfo vi{VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO};
    VkPipelineInputAssemblyStateCreateInfo ia{VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO};
    ia.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
    VkPipelineViewportStateCreateInfo vp{VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO};
    vp.viewportCount = vp.scissorCount = 1;
    VkPipelineRasterizationStateCreateInfo rs{VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO};
    rs.polygonMode = VK_POLYGON_MODE_FILL;
    rs.cullMode = VK_CULL_MODE_NONE;
    rs.lineWidth = 1.0f;
    VkPipelineMultisampleStateCreateInfo ms{VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO};
    ms.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
    VkPipelineColorBlendAttachmentState att{};
    att.colorWriteMask = VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT | VK_COLOR_COMPONENT_B_BIT |
                         VK_COLOR_COMPONENT_A_BIT;
    VkPipelineColorBlendStateCreateInfo cb{VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO};
    cb.attachmentCount = 1;
    cb.pAttachments = &att;
    const VkDynamicState dyn[2] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR};
    VkPipelineDynamicStateCreateInfo dy{VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO};
    dy.dynamicStateCount = 2;
    dy.pDynamicStates = dyn;
    VkGraphicsPipelineCreateInfo ci{VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO};
    ci.stageCount = 2;
    ci.pStages = stages;
    ci.pVertexInputState = &vi;
    ci.pInputAssemblyState = &ia;
    ci.pViewportState = &vp;
    ci.pRasterizationState = &rs;
    ci.pMultisampleState = &ms;
    ci.pColorBlendState = &cb;
    ci.pDynamicState = &dy;
    ci.layout = s_pp.layout;
    ci.renderPass = s_pp.render_pass;
    if (g.fn.vkCreateGraphicsPipelines(g.device, VK_NULL_HANDLE, 1, &ci, nullptr, &s_pp.pipeline) != VK_SUCCESS) {
        s_pp.pipeline = VK_NULL_HANDLE;
        return 0;
    }
    return 1;
}

int fail() {
    g.present_pass_failed = 1;
    say("present pass unavailable, using blit");
    return 0;
}

}  // namespace

int pp_prepare(uint32_t index) {
    if (g.present_pass_failed) return 0;
    if (!s_pp.made) {
        if (!make_kept_objects()) return fail();
        s_pp.made = 1;
    }
    if (!s_pp.pipeline && !make_render_pass_and_pipeline()) return fail();
    if (index >= kPerImage || index >= g.swap_images.size()) return 0;
    if (!s_pp.views[index]) {
        VkImageViewCreateInfo vi{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
        vi.image = g.swap_images[index];
        vi.viewType = VK_IMAGE_VIEW_TYPE_2D;
        vi.format = g.swap_format;
        vi.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
        if (g.fn.vkCreateImageView(g.device, &vi, nullptr, &s_pp.views[index]) != VK_SUCCESS) {
            s_pp.views[index] = VK_NULL_HANDLE;
            return 0;
        }
    }
    if (!s_pp.framebuffers[index]) {
        VkFramebufferCreateInfo fi{VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO};
        fi.renderPass = s_pp.render_pass;
        fi.attachmentCount = 1;
        fi.pAttachments = &s_pp.views[index];
        fi.width = g.swap_extent.width;
        fi.height = g.swap_extent.height;
        fi.layers = 1;
        if (g.fn.vkCreateFramebuffer(g.device, &fi, nullptr, &s_pp.framebuffers[index]) != VK_SUCCESS) {
            s_pp.framebuffers[index] = VK_NULL_HANDLE;
            return 0;
        }
    }
    return 1;
}

int pp_draw(VkCommandBuffer cb, uint32_t index, int slot, VkImageView view, int filter, const LetterboxRect& r,
            float u0, float v0, float u1, float v1) {
    if (!pp_prepare(index)) return 0;
    VkDescriptorImageInfo ii{filter ? s_pp.linear : s_pp.nearest, view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
    VkWriteDescriptorSet wr{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
    wr.dstSet = s_pp.sets[slot];
    wr.descriptorCount = 1;
    wr.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
    wr.pImageInfo = &ii;
    g.fn.vkUpdateDescriptorSets(g.device, 1, &wr, 0, nullptr);
    VkClearValue black{};
    black.color.float32[3] = 1.0f;
    VkRenderPassBeginInfo rp{VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO};
    rp.renderPass = s_pp.render_pass;
    rp.framebuffer = s_pp.framebuffers[index];
    rp.renderArea = {{0, 0}, g.swap_extent};
    rp.clearValueCount = 1;
    rp.pClearValues = &black;
    g.fn.vkCmdBeginRenderPass(cb, &rp, VK_SUBPASS_CONTENTS_INLINE);
    VkViewport v{float(r.x), float(r.y), float(r.w), float(r.h), 0.0f, 1.0f};
    VkRect2D sc{{r.x, r.y}, {uint32_t(r.w), uint32_t(r.h)}};
    g.fn.vkCmdSetViewport(cb, 0, 1, &v);
    g.fn.vkCmdSetScissor(cb, 0, 1, &sc);
    g.fn.vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, s_pp.pipeline);
    g.fn.vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, s_pp.layout, 0, 1, &s_pp.sets[slot], 0, nullptr);
    const float uv[4] = {u0, v0, u1, v1};
    g.fn.vkCmdPushConstants(cb, s_pp.layout, VK_SHADER_STAGE_FRAGMENT_BIT, 0, sizeof uv, uv);
    g.fn.vkCmdDraw(cb, 3, 1, 0, 0);
    g.fn.vkCmdEndRenderPass(cb);
    return 1;
}

void pp_release_swapchain() {
    if (!g.device) return;
    for (uint32_t i = 0; i < kPerImage; ++i) {
        if (s_pp.framebuffers[i]) g.fn.vkDestroyFramebuffer(g.device, s_pp.framebuffers[i], nullptr);
        if (s_pp.views[i]) g.fn.vkDestroyImageView(g.device, s_pp.views[i], nullptr);
        s_pp.framebuffers[i] = VK_NULL_HANDLE;
        s_pp.views[i] = VK_NULL_HANDLE;
    }
    if (s_pp.pipeline) g.fn.vkDestroyPipeline(g.device, s_pp.pipeline, nullptr);
    if (s_pp.render_pass) g.fn.vkDestroyRenderPass(g.device, s_pp.render_pass, nullptr);
    s_pp.pipeline = VK_NULL_HANDLE;
    s_pp.render_pass = VK_NULL_HANDLE;
}

void pp_destroy() {
    pp_release_swapchain();
    if (g.device && s_pp.made) {
        g.fn.vkDestroyDescriptorPool(g.device, s_pp.pool, nullptr);
        g.fn.vkDestroyPipelineLayout(g.device, s_pp.layout, nullptr);
        g.fn.vkDestroyDescriptorSetLayout(g.device, s_pp.set_layout, nullptr);
    }
    if (g.device) {
        if (s_pp.vert) g.fn.vkDestroyShaderModule(g.device, s_pp.vert, nullptr);
        if (s_pp.frag) g.fn.vkDestroyShaderModule(g.device, s_pp.frag, nullptr);
        if (s_pp.nearest) g.fn.vkDestroySampler(g.device, s_pp.nearest, nullptr);
        if (s_pp.linear) g.fn.vkDestroySampler(g.device, s_pp.linear, nullptr);
    }
    s_pp = PresentPass{};
    g.present_pass_failed = 0;
}

}  // namespace kxvk
