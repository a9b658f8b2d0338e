// [netplay]: the disc every peer must have, the local viewport of a
// split-screen title and the content-negotiation switch.
#include <fmt/format.h>

#include <stdexcept>

#include "config/config_read.h"

namespace KestrixV4 {
namespace {

// The widescreen layer keeps a fixed table of width sites.
constexpr size_t kMaxWidthSites = 16;

[[noreturn]] void fail(std::string message) { throw std::runtime_error(std::move(message)); }

int32_t low32(int64_t v) { return int32_t(uint32_t(uint64_t(v))); }

std::string lower_string(const toml::value& t, const char* key) {
    return t.contains(key) ? lower_ascii(t.at(key).as_string().str) : std::string();
}

void check_width_sites(const GameConfig& cfg) {
    const auto& sites = cfg.local_viewport_width_sites;
    if (cfg.local_viewport_renderer != "projection")
        fail("[netplay] local_viewport_width_sites requires projection renderer");
    if (sites.size() > kMaxWidthSites) fail("[netplay] local_viewport_width_sites supports at most 16 sites");
    for (size_t i = 0; i < sites.size(); ++i) {
        // Only the physical word matters: the segment bits are not examined.
        const uint32_t phys = sites[i] & 0x1FFFFFFCu;
        if ((sites[i] & 3u) != 0 || phys >= 0x800000u)
            fail("[netplay] local_viewport_width_sites requires aligned main RAM addresses");
        for (size_t j = 0; j < i; ++j)
            if ((sites[j] & 0x1FFFFFFCu) == phys) fail("[netplay] duplicate local_viewport_width_sites address");
    }
}

}  // namespace

void read_netplay_table(const GameTomlContext& ctx, GameConfig& cfg) {
    const toml::value* np = find_table(ctx.root, "netplay");
    if (!np) return;
    const toml::value& t = *np;

    if (t.contains("content_negotiation")) cfg.netplay_content_negotiation = t.at("content_negotiation").as_boolean();
    if (t.contains("require_cue")) cfg.netplay_require_cue = t.at("require_cue").as_boolean();
    if (t.contains("required_tracks")) cfg.netplay_required_tracks = low32(t.at("required_tracks").as_integer());
    if (t.contains("required_leadout_lba")) {
        cfg.netplay_required_leadout_lba = low32(t.at("required_leadout_lba").as_integer());
        cfg.netplay_has_leadout_lba = true;
    }

    cfg.netplay_required_disc_fp = lower_string(t, "required_disc_fp");
    if (t.contains("required_disc_fps"))
        for (const auto& e : t.at("required_disc_fps").as_array())
            cfg.netplay_required_disc_fps.push_back(lower_ascii(e.as_string().str));

    cfg.local_viewport = lower_string(t, "local_viewport");
    if (!cfg.local_viewport.empty() && cfg.local_viewport != "vertical_split")
        fail(fmt::format("[netplay] local_viewport must be \"vertical_split\", got '{}'", cfg.local_viewport));

    cfg.local_viewport_aspect = lower_string(t, "local_viewport_aspect");
    const std::string& aspect = cfg.local_viewport_aspect;
    if (!aspect.empty()) {
        if (aspect != "16:9" && aspect != "21:9" && aspect != "fixed" && aspect != "adaptive")
            fail(fmt::format(
                "[netplay] local_viewport_aspect must be \"16:9\", \"21:9\", \"fixed\", or \"adaptive\", got '{}'",
                aspect));
        if (cfg.local_viewport.empty()) fail("[netplay] local_viewport_aspect requires local_viewport");
    }

    if (t.contains("local_viewport_width_sites"))
        cfg.local_viewport_width_sites =
            read_hex32_list(t, "local_viewport_width_sites", "netplay.local_viewport_width_sites");

    cfg.local_viewport_renderer = lower_string(t, "local_viewport_renderer");
    const std::string& renderer = cfg.local_viewport_renderer;
    if (!renderer.empty()) {
        if (renderer != "native_wide" && renderer != "projection")
            fail(fmt::format("[netplay] local_viewport_renderer must be \"native_wide\" or \"projection\", got '{}'",
                             renderer));
        if (cfg.local_viewport.empty()) fail("[netplay] local_viewport_renderer requires local_viewport");
    }

    if (!cfg.local_viewport_width_sites.empty()) check_width_sites(cfg);

    const bool has_addr = t.contains("local_viewport_state_addr");
    const bool has_values = t.contains("local_viewport_state_values");
    if (has_addr != has_values)
        fail("[netplay] local_viewport_state_addr and local_viewport_state_values must be set together");
    if (has_addr) {
        if (cfg.local_viewport.empty()) fail("[netplay] local_viewport_state_addr requires local_viewport");
        cfg.local_viewport_state_addr =
            read_hex32_key(t, "local_viewport_state_addr", "netplay.local_viewport_state_addr");
        cfg.local_viewport_state_values =
            read_hex32_list(t, "local_viewport_state_values", "netplay.local_viewport_state_values");
        if (cfg.local_viewport_state_values.empty()) fail("[netplay] local_viewport_state_values must not be empty");
    }
}

}  // namespace KestrixV4
