#include "config/runtime_parse.h"

#include <fmt/format.h>

#include <stdexcept>

#include "base/host_resolve.h"
#include "base/log.h"
#include "config/config_read.h"

namespace fs = std::filesystem;

namespace KestrixV4 {
namespace {

std::runtime_error config_error(std::string message) { return std::runtime_error(std::move(message)); }

// Ranges are tested on the 64-bit value taken as unsigned, so a negative
// value fails every range check.
bool in_range(int64_t v, uint64_t lo, uint64_t hi) {
    const uint64_t u = uint64_t(v);
    return u >= lo && u <= hi;
}

void read_bool(const toml::value& t, const char* key, bool& out) {
    if (t.contains(key)) out = t.at(key).as_boolean();
}

constexpr uint64_t kMaxLba = 2147483647;

void read_localization(const toml::value& t, RuntimeConfig& rc) {
    if (t.contains("language")) rc.language = t.at("language").as_string().str;
    if (t.contains("default")) rc.language = t.at("default").as_string().str;
    if (!t.contains("languages") || !t.at("languages").is_array()) return;
    for (const auto& el : t.at("languages").as_array()) {
        if (!el.contains("code")) continue;
        RuntimeConfig::LanguageOption opt;
        opt.code = el.at("code").as_string().str;
        opt.label = el.contains("label") ? el.at("label").as_string().str : opt.code;
        if (opt.code.empty()) continue;
        rc.languages.push_back(std::move(opt));
    }
}

void read_warm_route(const toml::value& v, const std::string& name, RuntimeConfig& rc) {
    if (!v.contains("arm_lba") || !v.contains("lbas")) throw config_error(name + " arm_lba and lbas are required");
    const int64_t arm = v.at("arm_lba").as_integer();
    if (!in_range(arm, 0, kMaxLba)) throw config_error(fmt::format("{} arm_lba out of range: {}", name, arm));
    RuntimeConfig::WarmCdRoute route;
    route.arm_lba = uint32_t(arm);
    const auto& lbas = v.at("lbas").as_array();
    if (lbas.empty() || lbas.size() > 64) throw config_error(name + " lbas must contain 1..64 entries");
    for (const auto& e : lbas) {
        const int64_t lba = e.as_integer();
        if (!in_range(lba, 0, kMaxLba)) throw config_error(fmt::format("{} LBA out of range: {}", name, lba));
        route.lbas.push_back(uint32_t(lba));
    }
    if (v.contains("instant_max_per_frame")) {
        const int64_t n = v.at("instant_max_per_frame").as_integer();
        if (!in_range(n, 1, 4096))
            throw config_error(fmt::format("{} instant_max_per_frame out of range (1..4096): {}", name, n));
        route.instant_max_per_frame = int32_t(n);
    }
    for (const auto& r : rc.warm_cd_routes) {
        if (r.arm_lba == route.arm_lba && r.lbas.front() == route.lbas.front())
            throw config_error(fmt::format("{} duplicates route arm {} / first LBA {}", name, route.arm_lba,
                                           route.lbas.front()));
    }
    rc.warm_cd_routes.push_back(std::move(route));
}

void read_runtime(const toml::value& t, const fs::path& project_root, RuntimeConfig& rc) {
    if (t.contains("language")) rc.language = t.at("language").as_string().str;
    if (t.contains("debug_port")) {
        const int64_t port = t.at("debug_port").as_integer();
        if (!in_range(port, 0, 65535))
            throw config_error(fmt::format("[runtime] debug_port out of range (0..65535): {}", port));
        rc.debug_port = uint16_t(port);
        rc.has_debug_port = true;
    }
    if (t.contains("window_title")) {
        rc.window_title = t.at("window_title").as_string().str;
        rc.has_window_title = true;
    }
    if (t.contains("controller")) {
        rc.controller = lower_ascii(t.at("controller").as_string().str);
        if (rc.controller != "digital" && rc.controller != "dualshock")
            throw config_error(
                fmt::format("[runtime] controller must be 'digital' or 'dualshock', got '{}'", rc.controller));
        rc.has_controller = true;
    }
    if (t.contains("memcard_dir")) {
        rc.memcard_dir = host_resolve(project_root, t.at("memcard_dir").as_string().str).string();
        rc.has_memcard_dir = true;
    }
    if (t.contains("disc_speed")) {
        rc.disc_speed = t.at("disc_speed").as_string().str;
        rc.has_disc_speed = true;
    }
    if (t.contains("instant_max_per_frame")) {
        const int64_t n = t.at("instant_max_per_frame").as_integer();
        if (!in_range(n, 1, 4096))
            throw config_error(fmt::format("[runtime] instant_max_per_frame out of range (1..4096): {}", n));
        rc.instant_max_per_frame = int32_t(n);
        rc.has_instant_max_per_frame = true;
    }
    if (t.contains("warm_cd_route")) {
        base_logf("kestrix: warning: [runtime.warm_cd_route] is deprecated; use [[runtime.warm_cd_routes]]\n");
        read_warm_route(t.at("warm_cd_route"), "[runtime.warm_cd_route]", rc);
    }
    if (t.contains("warm_cd_routes")) {
        const toml::value& routes = t.at("warm_cd_routes");
        if (!routes.is_array() || routes.as_array().empty() || routes.as_array().size() > 16)
            throw config_error("[[runtime.warm_cd_routes]] must contain 1..16 routes");
        size_t index = 0;
        for (const auto& el : routes.as_array()) {
            if (!el.is_table()) throw config_error("[[runtime.warm_cd_routes]] entries must be tables");
            read_warm_route(el, fmt::format("[[runtime.warm_cd_routes]] entry {}", index++), rc);
        }
    }
    read_bool(t, "fast_boot", rc.fast_boot);
    read_bool(t, "openbios", rc.openbios);
    read_bool(t, "bios_hle", rc.bios_hle);
    read_bool(t, "bios_hle_keep_intro", rc.bios_hle_keep_intro);
    read_bool(t, "hide_hidden_mod_features", rc.hide_hidden_mod_features);
    read_bool(t, "hle_scheduler", rc.hle_scheduler);
    read_runtime_overlay_cache_keys(t, project_root, rc);
    if (t.contains("turbo_loads")) {
        rc.turbo_loads = t.at("turbo_loads").as_boolean();
        rc.has_turbo_loads = true;
    }
    read_bool(t, "fast_loading_optout", rc.fast_loading_optout);
    if (t.contains("offer_turbo_loads")) {
        rc.offer_turbo_loads = t.at("offer_turbo_loads").as_boolean();
        rc.has_offer_turbo_loads = true;
    }
    read_bool(t, "turbo_audio_sink", rc.turbo_audio_sink);
    read_bool(t, "idle_skip_store_counters", rc.idle_skip_store_counters);
    if (t.contains("idle_skip_store_counter_sites")) {
        for (const auto& e : t.at("idle_skip_store_counter_sites").as_array())
            rc.idle_skip_store_counter_sites.push_back(
                uint32_t(parse_hex(e.as_string().str, "runtime.idle_skip_store_counter_sites")));
    }
    read_bool(t, "idle_skip", rc.idle_skip);
    read_runtime_overlay_compile_keys(t, project_root, rc);
}

void read_vimmeth_timing(const toml::value& t, RuntimeConfig& rc) {
    rc.has_vimmeth_timing = true;
    if (t.contains("mode")) rc.vimmeth_mode = lower_ascii(t.at("mode").as_string().str);
    for (auto [key, field] : {std::pair{"extra_early", &rc.vimmeth_extra_early},
                              std::pair{"extra_late", &rc.vimmeth_extra_late}}) {
        if (!t.contains(key)) continue;
        const int64_t v = t.at(key).as_integer();
        if (!in_range(v, 0, 60)) throw config_error(fmt::format("[vimmeth_timing] {} out of range (0..60): {}", key, v));
        *field = int32_t(v);
    }
}

RuntimeConfig::GuestCycleScaleGatePred read_gate_pred(const toml::value& v) {
    const int64_t addr = v.at("addr").as_integer();
    const int64_t value = v.at("value").as_integer();
    const int64_t size = v.contains("size") ? v.at("size").as_integer() : 4;
    const int64_t mask = v.contains("mask") ? v.at("mask").as_integer() : int64_t(0xFFFFFFFF);
    for (auto [key, x] : {std::pair{"addr", addr}, std::pair{"value", value}, std::pair{"size", size},
                          std::pair{"mask", mask}}) {
        if (!in_range(x, 0, 0xFFFFFFFFu))
            throw config_error(fmt::format("[timing] guest_cycle_scale_gate: {} must be 0..0xFFFFFFFF", key));
    }
    const uint32_t a = uint32_t(addr);
    const uint32_t s = uint32_t(size);
    if ((s != 1 && s != 2 && s != 4) || (a & (s - 1)) != 0 || (a & 0x1F800000u) != 0)
        throw config_error(
            "[timing] guest_cycle_scale_gate: addr must be an aligned main-RAM address and size 1, 2 or 4");
    return {a, s, uint32_t(mask), uint32_t(value)};
}

void read_timing(const toml::value& t, RuntimeConfig& rc) {
    if (t.contains("guest_cycle_scale")) {
        const int64_t scale = t.at("guest_cycle_scale").as_integer();
        if (!in_range(scale, 1, 64)) throw config_error("[timing] guest_cycle_scale must be 1..64");
        rc.guest_cycle_scale = int32_t(scale);
    }
    read_bool(t, "guest_cycle_scale_gated", rc.guest_cycle_scale_gated);
    read_bool(t, "guest_cycle_scale_batch", rc.guest_cycle_scale_batch);
    if (!t.contains("guest_cycle_scale_gate")) return;
    const toml::value& gate = t.at("guest_cycle_scale_gate");
    if (!gate.is_array()) {
        rc.guest_cycle_scale_gate.push_back(read_gate_pred(gate));
        return;
    }
    if (gate.as_array().size() > 8) throw config_error("[timing] guest_cycle_scale_gate: at most 8 predicates");
    for (const auto& el : gate.as_array()) rc.guest_cycle_scale_gate.push_back(read_gate_pred(el));
}

}  // namespace

double toml_number(const toml::value& table, const std::string& key) {
    const toml::value& v = table.at(key);
    if (v.is_integer()) return double(v.as_integer());
    return v.as_floating();
}

RuntimeConfig parse_runtime_block(const toml::value& root, const fs::path& project_root) {
    RuntimeConfig rc;
    if (root.contains("localization")) read_localization(root.at("localization"), rc);
    if (root.contains("runtime")) read_runtime(root.at("runtime"), project_root, rc);
    if (root.contains("vimmeth_timing")) read_vimmeth_timing(root.at("vimmeth_timing"), rc);
    if (root.contains("timing")) read_timing(root.at("timing"), rc);
    if (root.contains("video")) read_video_table(root.at("video"), project_root, rc);
    if (root.contains("launcher")) read_launcher_table(root.at("launcher"), rc);
    if (root.contains("audio")) read_audio_table(root.at("audio"), rc);
    if (root.contains("controller")) read_controller_table(root.at("controller"), rc);
    return rc;
}

}  // namespace KestrixV4
