// [draw_distance] clamp sites and [mod_immediate] sites.
#include <fmt/format.h>

#include <set>
#include <stdexcept>
#include <utility>

#include "config/config_read.h"

namespace KestrixV4 {
namespace {

[[noreturn]] void fail(std::string message) { throw std::runtime_error(std::move(message)); }

uint32_t opcode(uint32_t insn) { return insn >> 26; }
uint32_t rs(uint32_t insn) { return (insn >> 21) & 31u; }
uint32_t rt(uint32_t insn) { return (insn >> 16) & 31u; }
uint32_t funct(uint32_t insn) { return insn & 63u; }

// The entries of an array of tables; each entry that is not a table is the
// TOML library's type error.
const toml::array& table_array(const toml::value& parent, const char* key) {
    const toml::array& entries = parent.at(key).as_array();
    for (const auto& e : entries) (void)e.as_table();
    return entries;
}

// A group or count outside 32 bits must still fail the range rule, not wrap
// into it.
uint32_t saturate_u32(int64_t v) { return v < 0 || v > int64_t(UINT32_MAX) ? UINT32_MAX : uint32_t(v); }

}  // namespace

bool draw_distance_clamp_reads(uint32_t insn, uint32_t reg) {
    if (reg < 1 || reg > 31) return false;
    const uint32_t op = opcode(insn);
    if (op >= 0x08 && op <= 0x0E) return rs(insn) == reg;  // ADDI..XORI; LUI reads nothing
    if (op != 0) return false;
    switch (funct(insn)) {
        case 0x00:
        case 0x02:
        case 0x03:  // SLL, SRL, SRA shift rt by an immediate
            return rt(insn) == reg;
        case 0x04:
        case 0x06:
        case 0x07:  // SLLV, SRLV, SRAV
        case 0x20:
        case 0x21:
        case 0x22:
        case 0x23:
        case 0x24:
        case 0x25:
        case 0x26:
        case 0x27:
        case 0x2A:
        case 0x2B:  // ADD..NOR, SLT, SLTU
            return rs(insn) == reg || rt(insn) == reg;
        default:
            return false;
    }
}

std::string mod_immediate_site_error(const ModImmediateSite& site) {
    if ((site.address & 3u) != 0) return "address is not instruction-aligned";
    if (site.address >= 0xC0000000u || (site.address & 0x1FFFFFFFu) >= 0x00800000u) return "address is not main RAM";
    const uint32_t op = opcode(site.expected);
    const bool alu = op >= 0x08 && op <= 0x0F;
    const bool load = op >= 0x20 && op <= 0x26;
    const bool store = op >= 0x28 && op <= 0x2B;
    if (!alu && !load && !store) return "expected is not an I-type ALU/load/store instruction (ADDI..LUI or LB..SW)";
    if (site.group > 63) return "group must be 0..63";
    if (site.values.empty()) return "values must list at least one immediate";
    if (site.values.size() > 15) return "at most 15 values";
    return {};
}

void read_draw_distance_table(const GameTomlContext& ctx, GameConfig& cfg) {
    const toml::value* dd = find_table(ctx.root, "draw_distance");
    if (!dd || !dd->contains("clamp")) return;
    const std::string path = ctx.config_path.string();
    std::set<uint32_t> seen;
    for (const auto& e : table_array(*dd, "clamp")) {
        DrawDistanceClampSite site;
        site.address = read_hex32_key(e, "address", "draw_distance.clamp.address");
        site.expected = read_hex32_key(e, "expected", "draw_distance.clamp.expected");
        const int64_t reg = e.at("reg").as_integer();
        const int64_t max = e.at("max").as_integer();

        if ((site.address & 3u) != 0)
            fail(fmt::format("{}: draw-distance clamp address 0x{:08X} is not instruction-aligned", path, site.address));
        if (!seen.insert(site.address & 0x1FFFFFFCu).second)
            fail(fmt::format("{}: duplicate draw-distance clamp address 0x{:08X}", path, site.address));
        if (reg < 1 || reg > 31)
            fail(fmt::format("{}: draw-distance clamp at 0x{:08X}: reg must be 1..31", path, site.address));
        if (max < INT32_MIN || max > INT32_MAX)
            fail(fmt::format("{}: draw-distance clamp at 0x{:08X}: max is not a signed 32-bit value", path,
                             site.address));
        site.reg = uint32_t(reg);
        site.max = int32_t(max);
        if (!draw_distance_clamp_reads(site.expected, site.reg))
            fail(fmt::format("{}: draw-distance clamp at 0x{:08X}: expected 0x{:08X} must be an ALU instruction that "
                             "reads reg {}",
                             path, site.address, site.expected, site.reg));
        cfg.draw_distance_clamp_sites.push_back(site);
    }
}

void read_mod_immediate_table(const GameTomlContext& ctx, GameConfig& cfg) {
    const toml::value* mi = find_table(ctx.root, "mod_immediate");
    if (!mi || !mi->contains("sites")) return;
    const std::string path = ctx.config_path.string();
    std::set<std::pair<uint32_t, uint32_t>> seen;
    for (const auto& e : table_array(*mi, "sites")) {
        ModImmediateSite site;
        site.address = read_hex32_key(e, "address", "mod_immediate.sites.address");
        site.expected = read_hex32_key(e, "expected", "mod_immediate.sites.expected");
        site.group = saturate_u32(e.at("group").as_integer());
        for (const auto& v : e.at("values").as_array()) {
            const int64_t imm = v.as_integer();
            if (imm < -32768 || imm > 65535)
                fail(fmt::format("{}: mod_immediate site 0x{:08X}: value {} does not fit 16 bits", path, site.address,
                                 imm));
            site.values.push_back(uint16_t(imm));
        }
        if (const std::string why = mod_immediate_site_error(site); !why.empty())
            fail(fmt::format("{}: mod_immediate site 0x{:08X}: {}", path, site.address, why));
        // One instruction may carry several sites only when they expect different words.
        if (!seen.insert({site.address & 0x1FFFFFFFu, site.expected}).second)
            fail(fmt::format("{}: duplicate mod_immediate site 0x{:08X}", path, site.address));
        cfg.mod_immediate_sites.push_back(std::move(site));
    }
}

}  // namespace KestrixV4
