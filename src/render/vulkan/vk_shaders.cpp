// The SPIR-V modules, compiled from shaders/ at build time.
#include "render/vulkan/vk_internal.h"

#include "spv_geo_vert.inc"
#include "spv_geo_frag.inc"
#include "spv_geo_tex_vert.inc"
#include "spv_geo_tex_frag.inc"
#include "spv_blit_vert.inc"
#include "spv_blit_frag.inc"
#include "spv_settle_frag.inc"
#include "spv_pack_comp.inc"
#include "spv_present_vert.inc"
#include "spv_present_frag.inc"

const size_t spv_geo_vert_size = sizeof spv_geo_vert;
const size_t spv_geo_frag_size = sizeof spv_geo_frag;
const size_t spv_geo_tex_vert_size = sizeof spv_geo_tex_vert;
const size_t spv_geo_tex_frag_size = sizeof spv_geo_tex_frag;
const size_t spv_blit_vert_size = sizeof spv_blit_vert;
const size_t spv_blit_frag_size = sizeof spv_blit_frag;
const size_t spv_settle_frag_size = sizeof spv_settle_frag;
const size_t spv_pack_comp_size = sizeof spv_pack_comp;
const size_t spv_present_vert_size = sizeof spv_present_vert;
const size_t spv_present_frag_size = sizeof spv_present_frag;
