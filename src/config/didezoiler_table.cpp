// [didezoiler] and its patches, [data_shards], the code-generation site lists and
// [video] "offer_vulkan".
#include <fmt/format.h>

#include <set>
#include <stdexcept>

#include "base/host_resolve.h"
#include "config/config_read.h"

namespace fs = std::filesystem;

namespace KestrixV4 {
namespace {

[[noreturn]] void fail(std::string message) { throw std::runtime_error(std::move(message)); }

// Stands in for a missing [didezoiler] when a `set` table relaxes it.
const toml::value& empty_table() {
    static const toml::value empty(toml::table{});
    return empty;
}

void read_patches(const GameTomlContext& ctx, const toml::value& dz, GameConfig& cfg) {
    std::set<std::string> ids;
    std::set<uint32_t> physical;
    for (const auto& e : dz.at("patch").as_array()) {
        (void)e.as_table();
        DidezoilerPatch p;
        p.id = e.at("id").as_string().str;
        p.address = read_hex32_key(e, "address", "didezoiler.patch.address");
        p.expected = read_hex32_key(e, "expected", "didezoiler.patch.expected");
        p.replacement = read_hex32_key(e, "replacement", "didezoiler.patch.replacement");
        if (e.contains("note")) p.note = e.at("note").as_string().str;

        if (p.id.empty()) fail("didezoiler.patch.id must not be empty");
        if ((p.address & 3u) != 0)
            fail(fmt::format("{}: didezoiler patch '{}' address 0x{:08X} is not instruction-aligned",
                             ctx.config_path.string(), p.id, p.address));
        if (!ids.insert(p.id).second)
            fail(fmt::format("{}: duplicate [[didezoiler.patch]] id '{}'", ctx.config_path.string(), p.id));
        // KUSEG, KSEG0 and KSEG1 spellings patch the same instruction.
        const uint32_t phys = p.address & 0x1FFFFFFFu;
        if (!physical.insert(phys).second)
            fail(fmt::format("{}: duplicate [[didezoiler.patch]] physical address 0x{:08X} (KUSEG/KSEG aliases are "
                             "one site)",
                             ctx.config_path.string(), phys));
        cfg.patches.push_back(std::move(p));
    }
}

}  // namespace

std::string derive_out_stem(const std::string& exe_text) {
    std::string name = fs::path(exe_text).filename().string();
    if (name.size() >= 4) {
        const std::string tail = lower_ascii(name.substr(name.size() - 4));
        if (tail == ".bin" || tail == ".exe") name.resize(name.size() - 4);
    }
    return name;
}

void read_didezoiler_table(const GameTomlContext& ctx, GameConfig& cfg) {
    const toml::value* found = find_table(ctx.root, "didezoiler");
    if (!found && !ctx.has_set) fail(fmt::format("{}: missing [didezoiler] block", ctx.config_path.string()));
    const toml::value& dz = found ? *found : empty_table();

    if (dz.contains("seeds"))
        cfg.seeds = host_resolve(ctx.project_root, dz.at("seeds").as_string().str);
    else if (!ctx.has_set)
        fail(fmt::format("{}: [didezoiler] missing 'seeds' field", ctx.config_path.string()));
    if (dz.contains("bios_thunks"))
        cfg.bios_thunks = host_resolve(ctx.project_root, dz.at("bios_thunks").as_string().str);
    if (dz.contains("bios_config"))
        cfg.bios_config = host_resolve(ctx.project_root, dz.at("bios_config").as_string().str);
    cfg.out_dir =
        host_resolve(ctx.project_root, dz.contains("out_dir") ? dz.at("out_dir").as_string().str : "generated");
    if (dz.contains("strict")) cfg.strict = dz.at("strict").as_boolean();
    if (dz.contains("discovery")) {
        cfg.discovery = dz.at("discovery").as_string().str;
        if (cfg.discovery != "whole-image" && cfg.discovery != "reachable")
            fail(fmt::format("{}: [didezoiler].discovery must be 'whole-image' or 'reachable'",
                             ctx.config_path.string()));
    }
    if (dz.contains("out_stem")) {
        cfg.out_stem = dz.at("out_stem").as_string().str;
    } else {
        const toml::value& g = ctx.identity;
        const char* key = g.contains("exe") ? "exe" : g.contains("rom") ? "rom" : nullptr;
        cfg.out_stem = derive_out_stem(key ? g.at(key).as_string().str : std::string());
    }
    if (dz.contains("patch")) read_patches(ctx, dz, cfg);
}

void read_didezoiler_lists(const GameTomlContext& ctx, GameConfig& cfg) {
    if (const toml::value* video = find_table(ctx.root, "video"); video && video->contains("offer_vulkan"))
        cfg.offer_vulkan = video->at("offer_vulkan").as_boolean();
    if (const toml::value* shards = find_table(ctx.root, "data_shards"); shards && shards->contains("funcs"))
        cfg.data_shard_funcs = read_hex32_list(*shards, "funcs", "data_shards.funcs");

    // Already checked (or relaxed by `set`) by read_didezoiler_table.
    const toml::value* dz = find_table(ctx.root, "didezoiler");
    if (!dz) return;
    if (dz->contains("mod_instruction_sites")) {
        for (const auto& e : dz->at("mod_instruction_sites").as_array()) {
            const uint32_t site = uint32_t(parse_hex(e.as_string().str, "didezoiler.mod_instruction_sites"));
            if (site >= 0xC0000000u || (site & 0x1F800003u) != 0) fail("mod instruction site must be aligned main RAM");
            cfg.mod_instruction_sites.push_back(site);
        }
    }
    if (dz->contains("mod_function_entry_funcs"))
        cfg.mod_function_entry_funcs =
            read_hex32_list(*dz, "mod_function_entry_funcs", "didezoiler.mod_function_entry_funcs");
    if (dz->contains("hot_funcs")) cfg.hot_funcs = read_hex32_list(*dz, "hot_funcs", "didezoiler.hot_funcs");
    if (dz->contains("load_charge_batch")) cfg.load_charge_batch = dz->at("load_charge_batch").as_boolean();
    if (dz->contains("load_charge_batch_funcs"))
        cfg.load_charge_batch_funcs =
            read_hex32_list(*dz, "load_charge_batch_funcs", "didezoiler.load_charge_batch_funcs");
    if (cfg.load_charge_batch && cfg.load_charge_batch_funcs.empty()) cfg.load_charge_batch_funcs = cfg.hot_funcs;
}

}  // namespace KestrixV4
