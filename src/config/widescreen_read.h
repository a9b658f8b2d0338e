// Shared by the readers of [widescreen] and its sub-tables; not for other areas.
#pragma once
#include <cstdint>
#include <set>
#include <stdexcept>
#include <string>

#include "config/config_read.h"

namespace KestrixV4::ws_read {

[[noreturn]] inline void fail(std::string message) { throw std::runtime_error(std::move(message)); }

// MIPS instruction fields.
inline uint32_t opcode(uint32_t insn) { return insn >> 26; }
inline uint32_t rs(uint32_t insn) { return (insn >> 21) & 31u; }
inline uint32_t rt(uint32_t insn) { return (insn >> 16) & 31u; }
inline uint32_t rd(uint32_t insn) { return (insn >> 11) & 31u; }
inline uint32_t shamt(uint32_t insn) { return (insn >> 6) & 31u; }
inline uint32_t funct(uint32_t insn) { return insn & 63u; }
inline uint32_t imm16(uint32_t insn) { return insn & 0xFFFFu; }

// Duplicate keys: the physical address, or the physical word address, so
// that the KUSEG, KSEG0 and KSEG1 spellings of one instruction collide.
inline uint32_t phys(uint32_t a) { return a & 0x1FFFFFFFu; }
inline uint32_t phys_word(uint32_t a) { return a & 0x1FFFFFFCu; }

// The entries of an array of tables; an entry that is not a table is the
// TOML library's type error.
inline const toml::array& table_array(const toml::value& parent, const char* key) {
    const toml::array& entries = parent.at(key).as_array();
    for (const auto& e : entries) (void)e.as_table();
    return entries;
}

// An optional boolean of `t`: false when absent, the type error when not boolean.
inline bool read_flag(const toml::value& t, const char* key, bool fallback = false) {
    return t.contains(key) ? t.at(key).as_boolean() : fallback;
}

// Appends a hex list of `t` under `key`, when present.
inline void append_hex_list(const toml::value& t, const std::string& key, const std::string& field,
                            std::vector<uint32_t>& out) {
    if (!t.contains(key)) return;
    for (uint32_t v : read_hex32_list(t, key, field)) out.push_back(v);
}

// [widescreen.cull] and its sub-tables, with the aspect cone.
void read_cull_table(const toml::value& cull, const std::string& path, GameConfig& cfg);
void read_aspect_cone(const toml::value& cone, const std::string& path, WidescreenAspectCone& out);

// One [[widescreen.cull.sxy]] entry; inserts its accepted addresses into
// `used_addresses` (normalised word addresses shared by all entries).
WidescreenSxyCullSite parse_sxy_cull_site(const toml::value& entry, const std::string& path,
                                          std::set<uint32_t>& used_addresses);

}  // namespace KestrixV4::ws_read
