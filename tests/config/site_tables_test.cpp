// [[draw_distance.clamp]] and [[mod_immediate.sites]] of game.toml, and the
// two instruction rules behind them.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/game_toml_cases.h"

namespace {

using KestrixV4::GameConfig;
using KestrixV4::ModImmediateSite;
using kxtest::TomlFails;
namespace fs = std::filesystem;

// A few MIPS I encodings, enough to name the instructions the rules judge.
constexpr uint32_t itype(uint32_t op, uint32_t rs, uint32_t rt, uint32_t imm) {
    return op << 26 | rs << 21 | rt << 16 | (imm & 0xFFFFu);
}
constexpr uint32_t rtype(uint32_t rs, uint32_t rt, uint32_t rd, uint32_t shamt, uint32_t funct) {
    return rs << 21 | rt << 16 | rd << 11 | shamt << 6 | funct;
}
constexpr uint32_t addiu(uint32_t rt, uint32_t rs, uint32_t imm) { return itype(0x09, rs, rt, imm); }
constexpr uint32_t xori(uint32_t rt, uint32_t rs, uint32_t imm) { return itype(0x0E, rs, rt, imm); }
constexpr uint32_t lui(uint32_t rt, uint32_t imm) { return itype(0x0F, 0, rt, imm); }
constexpr uint32_t lb(uint32_t rt, uint32_t off, uint32_t base) { return itype(0x20, base, rt, off); }
constexpr uint32_t lw(uint32_t rt, uint32_t off, uint32_t base) { return itype(0x23, base, rt, off); }
constexpr uint32_t lwr(uint32_t rt, uint32_t off, uint32_t base) { return itype(0x26, base, rt, off); }
constexpr uint32_t sw(uint32_t rt, uint32_t off, uint32_t base) { return itype(0x2B, base, rt, off); }
constexpr uint32_t swr(uint32_t rt, uint32_t off, uint32_t base) { return itype(0x2E, base, rt, off); }
constexpr uint32_t beq(uint32_t rs, uint32_t rt, uint32_t off) { return itype(0x04, rs, rt, off); }
constexpr uint32_t sll(uint32_t rd, uint32_t rt, uint32_t sa) { return rtype(0, rt, rd, sa, 0x00); }
constexpr uint32_t sra(uint32_t rd, uint32_t rt, uint32_t sa) { return rtype(0, rt, rd, sa, 0x03); }
constexpr uint32_t sllv(uint32_t rd, uint32_t rt, uint32_t rs) { return rtype(rs, rt, rd, 0, 0x04); }
constexpr uint32_t addu(uint32_t rd, uint32_t rs, uint32_t rt) { return rtype(rs, rt, rd, 0, 0x21); }
constexpr uint32_t nor(uint32_t rd, uint32_t rs, uint32_t rt) { return rtype(rs, rt, rd, 0, 0x27); }
constexpr uint32_t sltu(uint32_t rd, uint32_t rs, uint32_t rt) { return rtype(rs, rt, rd, 0, 0x2B); }
constexpr uint32_t mult(uint32_t rs, uint32_t rt) { return rtype(rs, rt, 0, 0, 0x18); }
constexpr uint32_t funct28(uint32_t rd, uint32_t rs, uint32_t rt) { return rtype(rs, rt, rd, 0, 0x28); }

std::string hex(uint32_t v) { return fmt::format("0x{:08X}", v); }

std::string clamp(uint32_t address, uint32_t expected, const std::string& reg, const std::string& max) {
    return "[[draw_distance.clamp]]\naddress = \"" + hex(address) + "\"\nexpected = \"" + hex(expected) +
           "\"\nreg = " + reg + "\nmax = " + max + "\n";
}

std::string site(uint32_t address, uint32_t expected, const std::string& group, const std::string& values) {
    return "[[mod_immediate.sites]]\naddress = \"" + hex(address) + "\"\nexpected = \"" + hex(expected) +
           "\"\ngroup = " + group + "\nvalues = " + values + "\n";
}

std::string values(int n) {
    std::string s = "[";
    for (int i = 0; i < n; ++i) s += (i ? ", " : "") + std::to_string(i);
    return s + "]";
}

std::string doc(const std::string& tables) { return kxtest::kMinimalGame + tables; }

TEST(SiteTablesTest, ClampReadsRule) {
    struct Case {
        const char* name;
        uint32_t insn;
        uint32_t reg;
        bool reads;
    };
    const Case cases[] = {
        {"ADDIU source", addiu(2, 3, 5), 3, true},
        {"ADDIU destination", addiu(2, 3, 5), 2, false},
        {"XORI source", xori(4, 5, 1), 5, true},
        {"LUI reads nothing", lui(3, 0x8001), 3, false},
        {"LUI with rs bits set", itype(0x0F, 3, 2, 1), 3, false},
        {"SLL shifted register", sll(2, 3, 4), 3, true},
        {"SLL ignores its rs field", rtype(7, 3, 2, 4, 0x00), 7, false},
        {"SRA shifted register", sra(2, 9, 1), 9, true},
        {"SLLV value register", sllv(2, 3, 4), 3, true},
        {"SLLV amount register", sllv(2, 3, 4), 4, true},
        {"ADDU either source", addu(2, 3, 4), 4, true},
        {"NOR source", nor(2, 3, 4), 3, true},
        {"SLTU destination", sltu(2, 3, 4), 2, false},
        {"MULT", mult(3, 4), 3, false},
        {"funct 0x28", funct28(2, 3, 4), 3, false},
        {"branch", beq(3, 4, 1), 3, false},
        {"load", lw(2, 0, 3), 3, false},
        {"register 0", addiu(2, 0, 5), 0, false},
        {"register 32 does not alias 0", addiu(2, 0, 5), 32, false},
        {"register 31", addu(2, 31, 4), 31, true},
    };
    for (const auto& c : cases) EXPECT_EQ(KestrixV4::draw_distance_clamp_reads(c.insn, c.reg), c.reads) << c.name;
}

TEST(SiteTablesTest, ModImmediateSiteRule) {
    auto make = [](uint32_t address, uint32_t expected, uint32_t group, size_t count) {
        ModImmediateSite s;
        s.address = address;
        s.expected = expected;
        s.group = group;
        s.values.assign(count, 1);
        return s;
    };
    const std::string bad_op = "expected is not an I-type ALU/load/store instruction (ADDI..LUI or LB..SW)";
    struct Case {
        const char* name;
        ModImmediateSite site;
        std::string error;
    };
    const Case cases[] = {
        {"KSEG0 word", make(0x80012340, addiu(2, 3, 5), 0, 1), ""},
        {"last word through KSEG1", make(0xA07FFFFC, lui(2, 1), 63, 15), ""},
        {"KUSEG word", make(0x00000000, lb(2, 0, 3), 1, 1), ""},
        {"store", make(0x00000004, sw(2, 0, 3), 1, 1), ""},
        {"LWR", make(0x00000004, lwr(2, 0, 3), 1, 1), ""},
        {"unaligned before everything", make(0xC0000002, 0, 99, 0), "address is not instruction-aligned"},
        {"past 8 MiB", make(0x80800000, addiu(2, 3, 5), 0, 1), "address is not main RAM"},
        {"KSEG2", make(0xC0000000, addiu(2, 3, 5), 0, 1), "address is not main RAM"},
        {"KUSEG mirror at 0x20000000", make(0x20000000, addiu(2, 3, 5), 0, 1), ""},
        {"scratchpad", make(0x1F800000, addiu(2, 3, 5), 0, 1), "address is not main RAM"},
        {"opcode 0x27", make(0x80012340, itype(0x27, 3, 2, 0), 0, 1), bad_op},
        {"SWR", make(0x80012340, swr(2, 0, 3), 0, 1), bad_op},
        {"R-type", make(0x80012340, addu(2, 3, 4), 0, 1), bad_op},
        {"branch", make(0x80012340, beq(2, 3, 4), 0, 1), bad_op},
        {"group 64", make(0x80012340, addiu(2, 3, 5), 64, 1), "group must be 0..63"},
        {"no values", make(0x80012340, addiu(2, 3, 5), 0, 0), "values must list at least one immediate"},
        {"16 values", make(0x80012340, addiu(2, 3, 5), 0, 16), "at most 15 values"},
    };
    for (const auto& c : cases) EXPECT_EQ(KestrixV4::mod_immediate_site_error(c.site), c.error) << c.name;
}

TEST(SiteTablesTest, DrawDistanceTable) {
    const std::string at = "{cfg}: draw-distance clamp at 0x80012340: ";
    const std::vector<kxtest::TomlCase> cases = {
        {"no tables leave both lists empty", kxtest::kMinimalGame,
         [](const GameConfig& c, const fs::path&) {
             EXPECT_TRUE(c.draw_distance_clamp_sites.empty());
             EXPECT_TRUE(c.mod_immediate_sites.empty());
         }},
        {"table without clamp", doc("[draw_distance]\nenabled = true\n"),
         [](const GameConfig& c, const fs::path&) { EXPECT_TRUE(c.draw_distance_clamp_sites.empty()); }},
        {"sites in file order",
         doc(clamp(0x80012340, addiu(2, 3, 5), "3", "2147483647") + clamp(0x00012344, sll(2, 3, 4), "3", "-2147483648") +
             clamp(0x80012348, sllv(2, 3, 4), "4", "0") + clamp(0x8001234C, addu(2, 31, 4), "31", "7")),
         [](const GameConfig& c, const fs::path&) {
             const auto& s = c.draw_distance_clamp_sites;
             ASSERT_EQ(s.size(), 4u);
             EXPECT_EQ(s[0].address, 0x80012340u);
             EXPECT_EQ(s[0].expected, addiu(2, 3, 5));
             EXPECT_EQ(s[0].reg, 3u);
             EXPECT_EQ(s[0].max, 2147483647);
             EXPECT_EQ(s[1].address, 0x00012344u);  // as written
             EXPECT_EQ(s[1].max, INT32_MIN);
             EXPECT_EQ(s[2].reg, 4u);
             EXPECT_EQ(s[3].reg, 31u);
         }},
        {"unaligned", doc(clamp(0x80012342, addiu(2, 3, 5), "3", "1")), nullptr, TomlFails::Exactly,
         "{cfg}: draw-distance clamp address 0x80012342 is not instruction-aligned"},
        {"KSEG0 and KSEG1 spellings collide",
         doc(clamp(0x80012340, addiu(2, 3, 5), "3", "1") + clamp(0xA0012340, addiu(2, 4, 5), "4", "1")), nullptr,
         TomlFails::Exactly, "{cfg}: duplicate draw-distance clamp address 0xA0012340"},
        {"register 0", doc(clamp(0x80012340, addiu(2, 0, 5), "0", "1")), nullptr, TomlFails::Exactly,
         at + "reg must be 1..31"},
        {"register 32", doc(clamp(0x80012340, addiu(2, 0, 5), "32", "1")), nullptr, TomlFails::Exactly,
         at + "reg must be 1..31"},
        {"register that wraps to 3 in 32 bits", doc(clamp(0x80012340, addiu(2, 3, 5), "4294967299", "1")), nullptr,
         TomlFails::Exactly, at + "reg must be 1..31"},
        {"max past 32 bits", doc(clamp(0x80012340, addiu(2, 3, 5), "3", "2147483648")), nullptr, TomlFails::Exactly,
         at + "max is not a signed 32-bit value"},
        {"register the instruction writes", doc(clamp(0x80012340, addiu(2, 3, 5), "2", "1")), nullptr,
         TomlFails::Exactly, at + "expected 0x24620005 must be an ALU instruction that reads reg 2"},
        {"LUI", doc(clamp(0x80012340, lui(3, 1), "3", "1")), nullptr, TomlFails::Exactly,
         at + "expected 0x3C030001 must be an ALU instruction that reads reg 3"},
        {"SLL by its rs field", doc(clamp(0x80012340, rtype(7, 3, 2, 4, 0), "7", "1")), nullptr, TomlFails::Exactly,
         at + "expected 0x00E31100 must be an ALU instruction that reads reg 7"},
        {"MULT", doc(clamp(0x80012340, mult(3, 4), "3", "1")), nullptr, TomlFails::Exactly,
         at + "expected 0x00640018 must be an ALU instruction that reads reg 3"},
        {"missing max",
         doc("[[draw_distance.clamp]]\naddress = \"0x80012340\"\nexpected = \"0x24620005\"\nreg = 3\n"), nullptr,
         TomlFails::MissingKey},
        {"register as text", doc(clamp(0x80012340, addiu(2, 3, 5), "\"3\"", "1")), nullptr, TomlFails::WrongType},
        {"address that is not hex",
         doc("[[draw_distance.clamp]]\naddress = \"here\"\nexpected = \"0\"\nreg = 3\nmax = 1\n"), nullptr,
         TomlFails::StartsWith, "config field 'draw_distance.clamp.address': expected hex string, got 'here' ("},
        {"clamp that is not a list", doc("[draw_distance]\nclamp = 1\n"), nullptr, TomlFails::WrongType},
        {"entry that is not a table", doc("[draw_distance]\nclamp = [1]\n"), nullptr, TomlFails::WrongType},
        {"draw_distance that is not a table", "draw_distance = 1\n" + kxtest::kMinimalGame, nullptr,
         TomlFails::WrongType},
    };
    kxtest::run_toml_cases(cases);
}

TEST(SiteTablesTest, ModImmediateTable) {
    const std::string at = "{cfg}: mod_immediate site 0x80012340: ";
    const uint32_t ins = addiu(2, 3, 5);
    const std::vector<kxtest::TomlCase> cases = {
        {"values stored as 16 bits, sites in file order",
         doc(site(0x80012340, ins, "7", "[-32768, 65535, -1, 0]") + site(0x80012340, lui(2, 1), "63", values(15))),
         [](const GameConfig& c, const fs::path&) {
             const auto& s = c.mod_immediate_sites;
             ASSERT_EQ(s.size(), 2u);  // one address, two expected words
             EXPECT_EQ(s[0].address, 0x80012340u);
             EXPECT_EQ(s[0].expected, addiu(2, 3, 5));
             EXPECT_EQ(s[0].group, 7u);
             EXPECT_EQ(s[0].values, (std::vector<uint16_t>{0x8000, 0xFFFF, 0xFFFF, 0}));
             EXPECT_EQ(s[1].group, 63u);
             EXPECT_EQ(s[1].values.size(), 15u);
         }},
        {"last word of main RAM", doc(site(0x807FFFFC, lw(2, 0, 3), "0", "[1]")),
         [](const GameConfig& c, const fs::path&) {
             ASSERT_EQ(c.mod_immediate_sites.size(), 1u);
             EXPECT_EQ(c.mod_immediate_sites[0].address, 0x807FFFFCu);
         }},
        {"table without sites", doc("[mod_immediate]\nother = 1\n"),
         [](const GameConfig& c, const fs::path&) { EXPECT_TRUE(c.mod_immediate_sites.empty()); }},
        {"value past 16 bits", doc(site(0x80012340, ins, "0", "[1, 65536]")), nullptr, TomlFails::Exactly,
         at + "value 65536 does not fit 16 bits"},
        {"value below -32768", doc(site(0x80012340, ins, "0", "[-32769]")), nullptr, TomlFails::Exactly,
         at + "value -32769 does not fit 16 bits"},
        {"value range is judged before alignment", doc(site(0x80012342, ins, "0", "[65536]")), nullptr,
         TomlFails::Exactly, "{cfg}: mod_immediate site 0x80012342: value 65536 does not fit 16 bits"},
        {"value as text", doc(site(0x80012340, ins, "0", "[\"1\"]")), nullptr, TomlFails::WrongType},
        {"16 values", doc(site(0x80012340, ins, "0", values(16))), nullptr, TomlFails::Exactly,
         at + "at most 15 values"},
        {"no values", doc(site(0x80012340, ins, "0", "[]")), nullptr, TomlFails::Exactly,
         at + "values must list at least one immediate"},
        {"group 64", doc(site(0x80012340, ins, "64", "[1]")), nullptr, TomlFails::Exactly, at + "group must be 0..63"},
        {"group that is 0 in 32 bits", doc(site(0x80012340, ins, "4294967296", "[1]")), nullptr, TomlFails::Exactly,
         at + "group must be 0..63"},
        {"negative group", doc(site(0x80012340, ins, "-1", "[1]")), nullptr, TomlFails::Exactly,
         at + "group must be 0..63"},
        {"past main RAM", doc(site(0x80800000, ins, "0", "[1]")), nullptr, TomlFails::Exactly,
         "{cfg}: mod_immediate site 0x80800000: address is not main RAM"},
        {"KSEG2", doc(site(0xC0000000, ins, "0", "[1]")), nullptr, TomlFails::Exactly,
         "{cfg}: mod_immediate site 0xC0000000: address is not main RAM"},
        {"unaligned", doc(site(0x80012342, ins, "0", "[1]")), nullptr, TomlFails::Exactly,
         "{cfg}: mod_immediate site 0x80012342: address is not instruction-aligned"},
        {"SWR", doc(site(0x80012340, swr(2, 0, 3), "0", "[1]")), nullptr, TomlFails::Exactly,
         at + "expected is not an I-type ALU/load/store instruction (ADDI..LUI or LB..SW)"},
        {"same word twice", doc(site(0x80012340, ins, "0", "[1]") + site(0x80012340, ins, "1", "[2]")), nullptr,
         TomlFails::Exactly, "{cfg}: duplicate mod_immediate site 0x80012340"},
        {"same word through KUSEG", doc(site(0x80012340, ins, "0", "[1]") + site(0x00012340, ins, "0", "[1]")),
         nullptr, TomlFails::Exactly, "{cfg}: duplicate mod_immediate site 0x00012340"},
        {"missing group", doc("[[mod_immediate.sites]]\naddress = \"0x80012340\"\nexpected = \"0\"\nvalues = [1]\n"),
         nullptr, TomlFails::MissingKey},
        {"expected that is not hex",
         doc("[[mod_immediate.sites]]\naddress = \"0x80012340\"\nexpected = \"move\"\ngroup = 0\nvalues = [1]\n"),
         nullptr, TomlFails::StartsWith, "config field 'mod_immediate.sites.expected': expected hex string"},
        {"sites that is not a list", doc("[mod_immediate]\nsites = {}\n"), nullptr, TomlFails::WrongType},
        {"quality refusal comes before the sites",
         doc("[quality]\n" + site(0x80012342, ins, "0", "[1]")), nullptr, TomlFails::StartsWith,
         "{cfg}: [quality.*] graphics presets are no longer supported"},
    };
    kxtest::run_toml_cases(cases);
}

}  // namespace
