// The pipeline cache shared by every drawing pass: flat, textured and blit
// pipelines with their blend row and stencil variant, built on first use.
#include "render/vulkan/vk_internal.h"

namespace kxvk {

namespace {

struct BlendRow {
    VkBool32 on;
    VkBlendFactor src, dst;
    VkBlendOp op;
    float constant;
};

constexpr BlendRow kBlend[5] = {
    {VK_FALSE, VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ZERO, VK_BLEND_OP_ADD, 1.0f},
    {VK_TRUE, VK_BLEND_FACTOR_CONSTANT_ALPHA, VK_BLEND_FACTOR_CONSTANT_ALPHA, VK_BLEND_OP_ADD, 0.5f},
    {VK_TRUE, VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ONE, VK_BLEND_OP_ADD, 1.0f},
    {VK_TRUE, VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ONE, VK_BLEND_OP_REVERSE_SUBTRACT, 1.0f},
    {VK_TRUE, VK_BLEND_FACTOR_CONSTANT_ALPHA, VK_BLEND_FACTOR_ONE, VK_BLEND_OP_ADD, 0.25f},
};

VkStencilOpState stencil_state(int variant) {
    VkStencilOpState s{};
    s.failOp = s.depthFailOp = VK_STENCIL_OP_KEEP;
    s.compareMask = s.writeMask = 1;
    switch (variant) {
    case 0:
        s.compareOp = VK_COMPARE_OP_ALWAYS;
        s.passOp = VK_STENCIL_OP_REPLACE;
        break;
    case 1:
        s.compareOp = VK_COMPARE_OP_EQUAL;
        s.passOp = VK_STENCIL_OP_KEEP;
        break;
    default:
        s.compareOp = VK_COMPARE_OP_EQUAL;
        s.passOp = VK_STENCIL_OP_INVERT;
        break;
    }
    return s;
}

}  // namespace

VkPipeline get_pipeline(int kind, int blend, int stencil_variant, int colour_off) {
    if (kind < 0 || kind > 3 || blend < 0 || blend > 4 || stencil_variant < 0 || stencil_variant > 2) return VK_NULL_HANDLE;
    const bool settle = kind == 3;
    if (settle && !g.logic_op) return VK_NULL_HANDLE;
    const int index = settle ? 180 : kind * 60 + blend * 6 + stencil_variant * 2 + (colour_off ? 1 : 0);
    if (g.pipelines[index]) return g.pipelines[index];

    VkPipelineShaderStageCreateInfo stages[2]{};
    for (auto& st : stages) {
        st.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
        st.pName = "main";
    }
    stages[0].stage = VK_SHADER_STAGE_VERTEX_BIT;
    stages[1].stage = VK_SHADER_STAGE_FRAGMENT_BIT;
    VkPipelineLayout layout;
    VkVertexInputBindingDescription binding{0, 0, VK_VERTEX_INPUT_RATE_VERTEX};
    VkVertexInputAttributeDescription attrs[15];
    uint32_t nattrs = 0;  // the blit has no vertex input
    if (kind == 0) {
        stages[0].module = g.mod_geo_vert;
        stages[1].module = g.mod_geo_frag;
        layout = g.pl_geo;
        binding.stride = kFlatVertexBytes;
        attrs[0] = {0, 0, VK_FORMAT_R32G32_SFLOAT, 0};
        attrs[1] = {1, 0, VK_FORMAT_R32G32B32A32_SFLOAT, 8};
        for (uint32_t i = 0; i < 3; ++i) attrs[2 + i] = {2 + i, 0, VK_FORMAT_R32G32B32A32_SINT, 24 + 16 * i};
        nattrs = 5;
    } else if (kind == 1) {
        stages[0].module = g.mod_tex_vert;
        stages[1].module = g.mod_tex_frag;
        layout = g.pl_tex;
        binding.stride = kTexVertexBytes;
        attrs[0] = {0, 0, VK_FORMAT_R32G32_SFLOAT, 0};
        attrs[1] = {1, 0, VK_FORMAT_R32G32_SFLOAT, 8};
        attrs[2] = {2, 0, VK_FORMAT_R32G32B32A32_SFLOAT, 16};
        attrs[3] = {3, 0, VK_FORMAT_R32G32_SFLOAT, 32};
        attrs[4] = {4, 0, VK_FORMAT_R32G32_SFLOAT, 40};
        attrs[5] = {5, 0, VK_FORMAT_R32_SFLOAT, 48};
        attrs[6] = {6, 0, VK_FORMAT_R32_SFLOAT, 52};
        attrs[7] = {7, 0, VK_FORMAT_R32G32B32A32_SFLOAT, 56};
        attrs[8] = {8, 0, VK_FORMAT_R32_SFLOAT, 72};
        for (uint32_t i = 0; i < 6; ++i) attrs[9 + i] = {9 + i, 0, VK_FORMAT_R32G32B32A32_SINT, 76 + 16 * i};
        nattrs = 15;
    } else {
        stages[0].module = g.mod_blit_vert;
        stages[1].module = settle ? g.mod_settle_frag : g.mod_blit_frag;
        layout = g.pl_blit;
    }

    VkPipelineVertexInputStateCreateInfo vi{VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO};
    if (nattrs) {
        vi.vertexBindingDescriptionCount = 1;
        vi.pVertexBindingDescriptions = &binding;
        vi.vertexAttributeDescriptionCount = nattrs;
        vi.pVertexAttributeDescriptions = attrs;
    }
    VkPipelineInputAssemblyStateCreateInfo ia{VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO};
    ia.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
    VkPipelineViewportStateCreateInfo vp{VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO};
    vp.viewportCount = vp.scissorCount = 1;
    VkPipelineRasterizationStateCreateInfo rs{VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO};
    rs.polygonMode = VK_POLYGON_MODE_FILL;
    rs.cullMode = VK_CULL_MODE_NONE;
    rs.frontFace = VK_FRONT_FACE_COUNTER_CLOCKWISE;
    rs.lineWidth = 1.0f;
    VkPipelineMultisampleStateCreateInfo ms{VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO};
    ms.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
    VkPipelineDepthStencilStateCreateInfo ds{VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO};
    ds.stencilTestEnable = settle ? VK_FALSE : VK_TRUE;
    ds.front = ds.back = stencil_state(stencil_variant);
    const BlendRow& row = kBlend[blend];
    VkPipelineColorBlendAttachmentState att{};
    att.blendEnable = row.on;
    att.srcColorBlendFactor = row.src;
    att.dstColorBlendFactor = row.dst;
    att.colorBlendOp = row.op;
    att.srcAlphaBlendFactor = VK_BLEND_FACTOR_ONE;
    att.dstAlphaBlendFactor = VK_BLEND_FACTOR_ZERO;
    att.alphaBlendOp = VK_BLEND_OP_ADD;
    att.colorWriteMask = colour_off ? 0
                                    : VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT | VK_COLOR_COMPONENT_B_BIT |
                                          VK_COLOR_COMPONENT_A_BIT;
    VkPipelineColorBlendStateCreateInfo cb{VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO};
    if (settle) {
        // Mask bits and stencil stay; colour keeps its five high bits.
        att.blendEnable = VK_FALSE;
        att.colorWriteMask = VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT | VK_COLOR_COMPONENT_B_BIT;
        cb.logicOpEnable = VK_TRUE;
        cb.logicOp = VK_LOGIC_OP_AND;
    }
    cb.attachmentCount = 1;
    cb.pAttachments = &att;
    for (float& c : cb.blendConstants) c = row.constant;
    const VkDynamicState dyn[3] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR,
                                   VK_DYNAMIC_STATE_STENCIL_REFERENCE};
    VkPipelineDynamicStateCreateInfo dy{VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO};
    dy.dynamicStateCount = 3;
    dy.pDynamicStates = dyn;

    VkGraphicsPipelineCreateInfo ci{VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO};
    ci.stageCount = 2;
    ci.pStages = stages;
    ci.pVertexInputState = &vi;
    ci.pInputAssemblyState = &ia;
    ci.pViewportState = &vp;
    ci.pRasterizationState = &rs;
    ci.pMultisampleState = &ms;
    ci.pDepthStencilState = &ds;
    ci.pColorBlendState = &cb;
    ci.pDynamicState = &dy;
    ci.layout = layout;
    ci.renderPass = g.render_pass;
    ci.subpass = 0;
    VkPipeline p = VK_NULL_HANDLE;
    if (g.fn.vkCreateGraphicsPipelines(g.device, VK_NULL_HANDLE, 1, &ci, nullptr, &p) != VK_SUCCESS) {
        say("graphics pipeline create failed");
        return VK_NULL_HANDLE;
    }
    g.pipelines[index] = p;
    return p;
}

void destroy_pipelines() {
    for (VkPipeline& p : g.pipelines) {
        if (p) g.fn.vkDestroyPipeline(g.device, p, nullptr);
        p = VK_NULL_HANDLE;
    }
}

}  // namespace kxvk
