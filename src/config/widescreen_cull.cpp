// [widescreen.cull]: plain cull site lists, instruction-guarded cull sites,
// margins and the screen-size immediates; and [widescreen.cull.aspect_cone].
#include <fmt/format.h>

#include <algorithm>

#include "config/widescreen_read.h"

namespace KestrixV4::ws_read {
namespace {

constexpr size_t kMaxMaskedRejectSites = 256;
constexpr size_t kMaxPackedXSites = 256;

bool is_special(uint32_t insn, uint32_t fn) { return opcode(insn) == 0 && funct(insn) == fn; }
bool is_slt_or_sltu(uint32_t insn) { return is_special(insn, 0x2A) || is_special(insn, 0x2B); }

void read_masked_reject(const toml::value& cull, GameConfig& cfg) {
    if (!cull.contains("masked_reject")) return;
    std::set<uint32_t> seen;
    for (const auto& e : table_array(cull, "masked_reject")) {
        WidescreenMaskedRejectSite site;
        site.address = read_hex32_key(e, "address", "widescreen.cull.masked_reject.address");
        site.expected = read_hex32_key(e, "expected", "widescreen.cull.masked_reject.expected");
        site.reject_mask = read_hex32_key(e, "reject_mask", "widescreen.cull.masked_reject.reject_mask");
        const uint32_t w = site.expected;
        const bool bne_zero = opcode(w) == 0x05 && rt(w) == 0;
        const bool bltz = opcode(w) == 0x01 && rt(w) == 0;
        if ((site.address & 3u) != 0 || !(bne_zero || bltz) || rs(w) == 0 || site.reject_mask == 0)
            fail("masked_reject needs aligned BNE reg,zero or BLTZ reg and nonzero reject_mask");
        if (!seen.insert(phys_word(site.address)).second) fail("duplicate masked_reject address");
        cfg.masked_reject_sites.push_back(site);
        if (cfg.masked_reject_sites.size() > kMaxMaskedRejectSites) fail("masked_reject supports at most 256 sites");
    }
}

void read_packed_x(const toml::value& cull, GameConfig& cfg) {
    if (!cull.contains("packed_x")) return;
    std::set<uint32_t> seen;
    for (const auto& e : table_array(cull, "packed_x")) {
        WidescreenPackedXSite site;
        site.address = read_hex32_key(e, "address", "widescreen.cull.packed_x.address");
        site.expected = read_hex32_key(e, "expected", "widescreen.cull.packed_x.expected");
        const uint32_t w = site.expected;
        if ((site.address & 3u) != 0 || !is_special(w, 0x2B) || shamt(w) != 0 || rd(w) == 0 || rs(w) == 0 ||
            rt(w) == 0)
            fail("packed_x needs aligned SLTU rd,rs,rt with nonzero registers");
        if (!seen.insert(phys_word(site.address)).second) fail("duplicate packed_x address");
        cfg.packed_x_sites.push_back(site);
        if (cfg.packed_x_sites.size() > kMaxPackedXSites) fail("packed_x supports at most 256 sites");
    }
}

void read_keep(const toml::value& cull, const std::string& path, GameConfig& cfg) {
    if (!cull.contains("keep")) return;
    std::set<uint32_t> seen;
    for (const auto& e : table_array(cull, "keep")) {
        WidescreenCullKeepSite site;
        site.address = read_hex32_key(e, "address", "widescreen.cull.keep.address");
        site.expected = read_hex32_key(e, "expected", "widescreen.cull.keep.expected");
        const int64_t result = e.at("result").as_integer();
        const uint32_t op = opcode(site.expected);
        if (!is_slt_or_sltu(site.expected) && op != 0x0A && op != 0x0B)
            fail(fmt::format("{}: [[widescreen.cull.keep]] expected must be SLT/SLTU/SLTI/SLTIU", path));
        if (result != 0 && result != 1) fail(fmt::format("{}: [[widescreen.cull.keep]] result must be 0 or 1", path));
        site.result = int32_t(result);
        if (!seen.insert(phys(site.address)).second)
            fail(fmt::format("{}: duplicate [[widescreen.cull.keep]] address 0x{:08X}", path, site.address));
        cfg.cull_keep_sites.push_back(site);
    }
}

void read_sxy(const toml::value& cull, const std::string& path, GameConfig& cfg) {
    if (!cull.contains("sxy")) return;
    std::set<uint32_t> used;
    for (const auto& e : table_array(cull, "sxy")) {
        cfg.cull_sxy_sites.push_back(parse_sxy_cull_site(e, path, used));
        if (cfg.cull_sxy_sites.size() > 64) fail(fmt::format("{}: [[widescreen.cull.sxy]] supports at most 64 sites", path));
    }
}

void read_scale(const toml::value& cull, const std::string& path, GameConfig& cfg) {
    if (!cull.contains("scale")) return;
    std::set<uint32_t> seen;
    for (const auto& e : table_array(cull, "scale")) {
        WidescreenCullScaleSite site;
        site.address = read_hex32_key(e, "address", "widescreen.cull.scale.address");
        site.expected = read_hex32_key(e, "expected", "widescreen.cull.scale.expected");
        const std::string& operand = e.at("operand").as_string().str;
        if (operand != "rs" && operand != "rt")
            fail(fmt::format("{}: [[widescreen.cull.scale]] operand must be rs or rt", path));
        site.operand = operand == "rt" ? 1 : 0;
        const int64_t half = e.at("half_extent").as_integer();
        if (half < 1 || half > 1024)
            fail(fmt::format("{}: [[widescreen.cull.scale]] half_extent must be 1..1024", path));
        site.half_extent = int32_t(half);
        if (!is_slt_or_sltu(site.expected))
            fail(fmt::format("{}: [[widescreen.cull.scale]] expected must be SLT/SLTU", path));
        if (!seen.insert(phys(site.address)).second)
            fail(fmt::format("{}: duplicate [[widescreen.cull.scale]] address 0x{:08X}", path, site.address));
        cfg.cull_scale_sites.push_back(site);
    }
}

void read_angle(const toml::value& cull, const std::string& path, GameConfig& cfg) {
    if (!cull.contains("angle")) return;
    std::set<uint32_t> seen;
    for (const auto& e : table_array(cull, "angle")) {
        WidescreenAngleSite site;
        site.address = read_hex32_key(e, "address", "widescreen.cull.angle.address");
        site.expected = read_hex32_key(e, "expected", "widescreen.cull.angle.expected");
        const uint32_t w = site.expected;
        const uint32_t op = opcode(w);
        if ((op != 0x08 && op != 0x09) || rs(w) != 0 || imm16(w) < 1 || imm16(w) > 1023)
            fail(fmt::format("{}: [[widescreen.cull.angle]] expected must be ADDI/ADDIU rt,zero,imm with imm in [1, "
                             "1023]",
                             path));
        if ((site.address & 3u) != 0)
            fail(fmt::format("{}: cull-angle address 0x{:08X} is not instruction-aligned", path, site.address));
        if (!seen.insert(phys_word(site.address)).second)
            fail(fmt::format("{}: duplicate cull-angle address 0x{:08X}", path, site.address));
        cfg.cull_angle_sites.push_back(site);
    }
}

int32_t read_pixels(const toml::value& cull, const char* key, const std::string& path) {
    if (!cull.contains(key)) return 0;
    const int64_t v = cull.at(key).as_integer();
    if (v < 0 || v > 256) fail(fmt::format("{}: [widescreen.cull] {} must be in [0, 256]", path, key));
    return int32_t(v);
}

// --- aspect cone ---

std::string cone_msg(const std::string& path, const std::string& text) {
    return fmt::format("{}: [widescreen.cull.aspect_cone] {}", path, text);
}

// An optional integer that also falls back to its default on a wrong kind.
int64_t int_or(const toml::value& t, const char* key, int64_t fallback) {
    if (!t.contains(key) || !t.at(key).is_integer()) return fallback;
    return t.at(key).as_integer();
}

const toml::array& three_values(const toml::value& cone, const char* key, const std::string& path) {
    const toml::array& a = cone.at(key).as_array();
    if (a.size() != 3) fail(cone_msg(path, fmt::format("{} must contain exactly three values", key)));
    return a;
}

void read_three_hex(const toml::value& cone, const char* key, const std::string& path, uint32_t out[3]) {
    const toml::array& a = three_values(cone, key, path);
    const std::string field = std::string("widescreen.cull.aspect_cone.") + key;
    for (size_t i = 0; i < 3; ++i) out[i] = uint32_t(parse_hex(a[i].as_string().str, field));
}

// Three non-negative integers, kept 64-bit for the range checks that follow.
void read_three_counts(const toml::value& cone, const char* key, const std::string& path, int64_t out[3]) {
    const toml::array& a = three_values(cone, key, path);
    for (size_t i = 0; i < 3; ++i) {
        out[i] = a[i].as_integer();
        if (out[i] < 0) fail(cone_msg(path, fmt::format("{} values must be non-negative", key)));
    }
}

void read_cone_sites(const toml::value& cone, const std::string& path, WidescreenAspectCone& out) {
    if (!cone.contains("sites") || cone.at("sites").as_array().empty())
        fail(cone_msg(path, "requires at least one [[...sites]] entry"));
    std::set<uint32_t> seen;
    for (const auto& e : table_array(cone, "sites")) {
        WidescreenAspectConeSite site;
        site.address = read_hex32_key(e, "address", "widescreen.cull.aspect_cone.sites.address");
        site.expected = read_hex32_key(e, "expected", "widescreen.cull.aspect_cone.sites.expected");
        const bool slti = opcode(site.expected) == 0x0A;
        const bool slt = is_special(site.expected, 0x2A) && shamt(site.expected) == 0;
        if (!slti && !slt)
            fail(fmt::format("{}: [[widescreen.cull.aspect_cone.sites]] expected must be signed SLTI or SLT", path));
        // An SLT has no immediate to default to, so it must give a threshold.
        const int64_t threshold = int_or(e, "cosine_threshold", slti ? int64_t(imm16(site.expected)) : 0);
        if (threshold < 1 || threshold > 1023)
            fail(fmt::format("{}: [[widescreen.cull.aspect_cone.sites]] cosine_threshold must be in [1, 1023] (and is "
                             "required for SLT)",
                             path));
        site.cosine_threshold = int32_t(threshold);
        const auto reg = [&](const char* key, int32_t fallback) {
            const int64_t v = e.contains(key) ? e.at(key).as_integer() : fallback;
            if (v < 0 || v > 31)
                fail(fmt::format("{}: [[widescreen.cull.aspect_cone.sites]] {} must be in [0, 31]", path, key));
            return int32_t(v);
        };
        site.object_reg = reg("object_reg", out.object_reg);
        site.x_reg = reg("x_reg", out.x_reg);
        site.z_reg = reg("z_reg", out.z_reg);
        site.y_reg = reg("y_reg", out.y_reg);
        site.queue_guard = e.contains("queue_guard") && e.at("queue_guard").is_boolean()
                               ? e.at("queue_guard").as_boolean()
                               : true;
        if ((site.address & 3u) != 0)
            fail(fmt::format("{}: aspect-cone address 0x{:08X} is not instruction-aligned", path, site.address));
        if (!seen.insert(phys_word(site.address)).second)
            fail(fmt::format("{}: duplicate aspect-cone address 0x{:08X}", path, site.address));
        out.sites.push_back(site);
    }
}

}  // namespace

void read_aspect_cone(const toml::value& cone, const std::string& path, WidescreenAspectCone& out) {
    const uint32_t forward_addr = read_hex32_key(cone, "forward_addr", "widescreen.cull.aspect_cone.forward_addr");
    const int64_t type_offset = cone.at("object_type_offset").as_integer();
    const int64_t regs[4] = {cone.at("object_reg").as_integer(), cone.at("x_reg").as_integer(),
                             cone.at("z_reg").as_integer(), cone.at("y_reg").as_integer()};
    const int64_t hysteresis = int_or(cone, "hysteresis_pixels", 0);
    const int64_t reserve = int_or(cone, "queue_reserve", 0);

    if (type_offset < 0 || type_offset > 65535) fail(cone_msg(path, "object_type_offset must be in [0, 65535]"));
    for (int64_t r : regs)
        if (r < 0 || r > 31) fail(cone_msg(path, "register indices must be in [0, 31]"));
    if (hysteresis < 0 || hysteresis > 256 || reserve < 0 || reserve > 256)
        fail(cone_msg(path, "hysteresis_pixels and queue_reserve must be in [0, 256]"));
    if ((forward_addr & 1u) != 0) fail(cone_msg(path, "forward_addr must be halfword-aligned"));
    out.forward_addr = forward_addr;
    out.object_type_offset = uint32_t(type_offset);
    out.object_reg = int32_t(regs[0]);
    out.x_reg = int32_t(regs[1]);
    out.z_reg = int32_t(regs[2]);
    out.y_reg = int32_t(regs[3]);
    out.hysteresis_pixels = int32_t(hysteresis);
    out.queue_reserve = int32_t(reserve);

    if (cone.contains("forward_offsets")) {
        int64_t offsets[3];
        read_three_counts(cone, "forward_offsets", path, offsets);
        int64_t sorted[3] = {offsets[0], offsets[1], offsets[2]};
        std::sort(sorted, sorted + 3);
        if (sorted[0] != 0 || sorted[1] != 2 || sorted[2] != 4)
            fail(cone_msg(path,
                          "forward_offsets must be a permutation of [0, 2, 4] for X, Z, Y (Y is world vertical)"));
        for (int i = 0; i < 3; ++i) out.forward_offsets[i] = uint32_t(offsets[i]);
    }

    int64_t capacities[3];
    read_three_hex(cone, "queue_count_addrs", path, out.queue_count_addrs);
    read_three_counts(cone, "queue_capacities", path, capacities);
    read_three_hex(cone, "queue_type_masks", path, out.queue_type_masks);
    const uint32_t* masks = out.queue_type_masks;
    for (int q = 0; q < 3; ++q) {
        if ((out.queue_count_addrs[q] & 1u) != 0)
            fail(cone_msg(path, "queue_count_addrs values must be halfword-aligned"));
        if (capacities[q] < 1 || capacities[q] > 32767)
            fail(cone_msg(path, "queue_capacities values must be in [1, 32767]"));
        if (reserve >= capacities[q])
            fail(cone_msg(path, "queue_reserve must be smaller than every queue capacity"));
        out.queue_capacities[q] = uint32_t(capacities[q]);
        const bool overlap = (q == 1 && (masks[0] & masks[1]) != 0) ||
                             (q == 2 && ((masks[2] & masks[0]) != 0 || (masks[2] & masks[1]) != 0));
        if (overlap) fail(cone_msg(path, "queue_type_masks must not overlap"));
    }

    read_cone_sites(cone, path, out);
}

void read_cull_table(const toml::value& cull, const std::string& path, GameConfig& cfg) {
    const std::pair<const char*, std::vector<uint32_t>*> lists[] = {
        {"bias_sites", &cfg.cull_bias_sites},
        {"bias_lower_sites", &cfg.cull_bias_lower_sites},
        {"range_sites", &cfg.cull_range_sites},
        {"a1_sites", &cfg.cull_a1_sites},
        {"screen_x_sites", &cfg.cull_screen_x_sites},
        {"slti_sites", &cfg.cull_slti_sites},
        {"slti_lower_sites", &cfg.cull_slti_lower_sites},
        {"bltz_sites", &cfg.cull_bltz_sites},
        {"negsub_sites", &cfg.cull_negsub_sites},
        {"vxrange_sites", &cfg.cull_vxrange_sites},
        {"depth_sites", &cfg.cull_depth_sites},
        {"plane_nx_sites", &cfg.cull_plane_nx_sites},
        {"xclip_load_sites", &cfg.cull_xclip_load_sites},
        {"nclip_keep_sites", &cfg.cull_nclip_keep_sites},
        {"nclip_exact_sites", &cfg.cull_nclip_exact_sites},
        {"branch_keep_sites", &cfg.cull_branch_keep_sites},
        {"bgez_sites", &cfg.cull_bgez_sites},
        {"clip_edge_x_load_sites", &cfg.cull_clip_edge_x_load_sites},
    };
    for (const auto& [key, list] : lists)
        append_hex_list(cull, key, std::string("widescreen.cull.") + key, *list);

    if (cull.contains("clip_edge_width")) {
        const int64_t w = cull.at("clip_edge_width").as_integer();
        if (w < 1 || w > 1024) fail(fmt::format("{}: [widescreen.cull] clip_edge_width must be 1..1024", path));
        cfg.clip_edge_width = int32_t(w);
    }

    read_masked_reject(cull, cfg);
    read_packed_x(cull, cfg);
    read_keep(cull, path, cfg);
    read_sxy(cull, path, cfg);
    read_scale(cull, path, cfg);
    read_angle(cull, path, cfg);
    if (const toml::value* cone = find_table(cull, "aspect_cone")) read_aspect_cone(*cone, path, cfg.aspect_cone);

    cfg.cull_guard_pixels = read_pixels(cull, "guard_pixels", path);
    cfg.activation_guard_pixels = read_pixels(cull, "activation_guard_pixels", path);

    if (cull.contains("screen_w_imms"))
        cfg.cull_w_imms = read_hex32_list(cull, "screen_w_imms", "widescreen.cull.screen_w_imms");
    if (cull.contains("screen_h_imms"))
        cfg.cull_h_imms = read_hex32_list(cull, "screen_h_imms", "widescreen.cull.screen_h_imms");

    cfg.auto_screen_x = read_flag(cull, "auto_screen_x");
    cfg.auto_backdrop = read_flag(cull, "auto_backdrop");
}

}  // namespace KestrixV4::ws_read
