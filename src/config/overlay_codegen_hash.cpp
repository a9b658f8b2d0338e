// The hash of the configuration that shapes generated overlay code. It names
// the overlay cache folder and the external overlay compiler computes the
// same value, so every byte, label and ordering here is fixed.
#include <algorithm>
#include <string_view>
#include <tuple>

#include "config/game_config.h"

namespace KestrixV4 {
namespace {

class CodegenHash {
public:
    void byte(uint8_t b) { state_ = (state_ ^ b) * 16777619u; }
    void word(uint32_t v) {
        for (int i = 0; i < 4; ++i) byte(uint8_t(v >> (8 * i)));
    }
    void flag(bool b) { word(b ? 1u : 0u); }
    void label(std::string_view s) {
        for (char c : s) byte(uint8_t(c));
        byte(0);
    }
    // Sorted, duplicates removed.
    void address_list(std::string_view name, std::vector<uint32_t> v) {
        label(name);
        std::sort(v.begin(), v.end());
        v.erase(std::unique(v.begin(), v.end()), v.end());
        word(uint32_t(v.size()));
        for (uint32_t a : v) word(a);
    }
    void address_list_if_any(std::string_view name, const std::vector<uint32_t>& v) {
        if (!v.empty()) address_list(name, v);
    }
    // Entries as word tuples; sorted by `key` (a prefix of the words, or
    // another tuple), no removal.
    template <class Rec, class Key, class Words>
    void record_list(std::string_view name, std::vector<Rec> v, Key key, Words words) {
        label(name);
        std::stable_sort(v.begin(), v.end(), [&](const Rec& a, const Rec& b) { return key(a) < key(b); });
        word(uint32_t(v.size()));
        for (const Rec& r : v) words(r);
    }
    uint32_t value() const { return state_; }

private:
    uint32_t state_ = 0x8FA669A6u;
};

uint32_t phys(uint32_t a) { return a & 0x1FFFFFFFu; }
uint32_t u(int32_t v) { return uint32_t(v); }

}  // namespace

uint32_t overlay_codegen_config_hash(const GameConfig& cfg) {
    CodegenHash h;
    h.address_list("sprite_tag_funcs", cfg.sprite_tag_funcs);
    h.address_list("mod_function_entry_funcs", cfg.mod_function_entry_funcs);
    if (!cfg.packed_x_sites.empty())
        h.record_list(
            "cull_packed_x", cfg.packed_x_sites, [](const WidescreenPackedXSite& s) { return phys(s.address); },
            [&](const WidescreenPackedXSite& s) {
                h.word(phys(s.address));
                h.word(s.expected);
            });
    if (!cfg.masked_reject_sites.empty())
        h.record_list(
            "cull_masked_reject", cfg.masked_reject_sites,
            [](const WidescreenMaskedRejectSite& s) { return phys(s.address); },
            [&](const WidescreenMaskedRejectSite& s) {
                h.word(phys(s.address));
                h.word(s.expected);
                h.word(s.reject_mask);
            });
    h.address_list_if_any("mod_instruction_sites", cfg.mod_instruction_sites);
    if (!cfg.mod_immediate_sites.empty())
        h.record_list(
            "mod_immediate_sites", cfg.mod_immediate_sites,
            [](const ModImmediateSite& s) { return std::make_tuple(phys(s.address), s.expected); },
            [&](const ModImmediateSite& s) {
                h.word(phys(s.address));
                h.word(s.expected);
                h.word(s.group);
                h.word(uint32_t(s.values.size()));
                for (uint16_t v : s.values) h.word(v);
            });
    h.address_list("cull_bias", cfg.cull_bias_sites);
    h.address_list_if_any("cull_bias_lower", cfg.cull_bias_lower_sites);
    h.address_list("cull_range", cfg.cull_range_sites);
    h.address_list("cull_a1", cfg.cull_a1_sites);
    h.address_list("cull_screen_x", cfg.cull_screen_x_sites);
    h.address_list("cull_slti", cfg.cull_slti_sites);
    h.address_list("cull_slti_lower", cfg.cull_slti_lower_sites);
    h.address_list("cull_bltz", cfg.cull_bltz_sites);
    h.address_list("cull_negsub", cfg.cull_negsub_sites);
    h.address_list("cull_vxrange", cfg.cull_vxrange_sites);
    h.address_list("cull_depth", cfg.cull_depth_sites);
    h.address_list("cull_plane_nx", cfg.cull_plane_nx_sites);
    h.address_list("cull_xclip_load", cfg.cull_xclip_load_sites);
    h.address_list("cull_nclip_keep", cfg.cull_nclip_keep_sites);
    h.address_list("cull_nclip_exact", cfg.cull_nclip_exact_sites);
    h.address_list("cull_branch_keep", cfg.cull_branch_keep_sites);
    h.address_list("cull_w_imms", cfg.cull_w_imms);
    h.address_list("cull_h_imms", cfg.cull_h_imms);
    h.address_list("backdrop_x", cfg.backdrop_x_sites);
    h.address_list("backdrop_unsquash", cfg.backdrop_unsquash_funcs);
    h.address_list_if_any("cull_bgez", cfg.cull_bgez_sites);
    if (!cfg.cull_clip_edge_x_load_sites.empty()) {
        h.address_list("cull_clip_edge_x_load", cfg.cull_clip_edge_x_load_sites);
        // The width the loads are widened from, as start-up settles it.
        const uint32_t width = cfg.clip_edge_width != 0 ? u(cfg.clip_edge_width)
                               : !cfg.cull_w_imms.empty() ? cfg.cull_w_imms.front()
                                                          : 320u;
        h.word(width);
    }
    h.address_list_if_any("local_viewport_width", cfg.local_viewport_width_sites);

    h.label("flags");
    h.flag(cfg.auto_screen_x);
    h.flag(cfg.auto_backdrop);
    h.word(cfg.bg2d_init_func);
    h.word(u(cfg.cull_guard_pixels));
    h.word(u(cfg.activation_guard_pixels));

    h.record_list(
        "signed_x_bounds", cfg.signed_x_bound_sites,
        [](const WidescreenSignedBoundSite& s) { return std::make_tuple(s.address, s.expected); },
        [&](const WidescreenSignedBoundSite& s) {
            h.word(s.address);
            h.word(s.expected);
        });
    h.record_list(
        "cull_keep", cfg.cull_keep_sites,
        [](const WidescreenCullKeepSite& s) { return std::make_tuple(s.address, s.expected, u(s.result)); },
        [&](const WidescreenCullKeepSite& s) {
            h.word(s.address);
            h.word(s.expected);
            h.word(u(s.result));
        });
    if (!cfg.cull_sxy_sites.empty())
        h.record_list(
            "cull_sxy", cfg.cull_sxy_sites,
            [](const WidescreenSxyCullSite& s) { return s.fold_addresses.empty() ? 0u : s.fold_addresses[0]; },
            [&](const WidescreenSxyCullSite& s) {
                h.word(u(s.vertex_count));
                const size_t n = std::min({size_t(std::max(s.vertex_count, 0)), s.fold_addresses.size(),
                                           s.fold_expected.size(), s.vertex_regs.size()});
                for (size_t i = 0; i < n; ++i) {
                    h.word(s.fold_addresses[i]);
                    h.word(s.fold_expected[i]);
                    h.word(s.vertex_regs[i]);
                }
                h.word(s.consumer_address);
                h.word(s.consumer_expected);
            });
    if (!cfg.cull_scale_sites.empty())
        h.record_list(
            "cull_scale", cfg.cull_scale_sites, [](const WidescreenCullScaleSite& s) { return s.address; },
            [&](const WidescreenCullScaleSite& s) {
                h.word(s.address);
                h.word(s.expected);
                h.word(u(s.operand));
                h.word(u(s.half_extent));
            });
    h.record_list(
        "cull_angle", cfg.cull_angle_sites,
        [](const WidescreenAngleSite& s) { return std::make_tuple(s.address, s.expected); },
        [&](const WidescreenAngleSite& s) {
            h.word(s.address);
            h.word(s.expected);
        });
    const WidescreenAspectCone& cone = cfg.aspect_cone;
    h.record_list(
        "aspect_cone", cone.sites,
        [](const WidescreenAspectConeSite& s) { return std::make_tuple(s.address, s.expected); },
        [&](const WidescreenAspectConeSite& s) {
            h.word(s.address);
            h.word(s.expected);
            h.word(u(s.cosine_threshold));
            h.word(u(s.object_reg));
            h.word(u(s.x_reg));
            h.word(u(s.z_reg));
            h.word(u(s.y_reg));
            h.flag(s.queue_guard);
        });

    // The cone's settings: no label, no count.
    h.word(cone.forward_addr);
    const uint32_t* off = cone.forward_offsets;
    if (!(off[0] == 0 && off[1] == 2 && off[2] == 4)) {
        h.word(0x41584953u);
        for (int i = 0; i < 3; ++i) h.word(off[i]);
    }
    for (uint32_t v : {cone.object_type_offset, u(cone.object_reg), u(cone.x_reg), u(cone.z_reg), u(cone.y_reg),
                       u(cone.hysteresis_pixels), u(cone.queue_reserve)})
        h.word(v);
    for (int i = 0; i < 3; ++i) h.word(cone.queue_count_addrs[i]);
    for (int i = 0; i < 3; ++i) h.word(cone.queue_capacities[i]);
    for (int i = 0; i < 3; ++i) h.word(cone.queue_type_masks[i]);

    h.record_list(
        "instruction_patches", cfg.patches,
        [](const DidezoilerPatch& p) { return std::make_tuple(phys(p.address), p.expected, p.replacement); },
        [&](const DidezoilerPatch& p) {
            h.word(phys(p.address));
            h.word(p.expected);
            h.word(p.replacement);
        });

    // The one list whose repeated values count.
    h.label("load_charge_batch");
    h.flag(cfg.load_charge_batch);
    std::vector<uint32_t> batch = cfg.load_charge_batch_funcs;
    std::sort(batch.begin(), batch.end());
    h.word(uint32_t(batch.size()));
    for (uint32_t v : batch) h.word(v);
    return h.value();
}

}  // namespace KestrixV4
