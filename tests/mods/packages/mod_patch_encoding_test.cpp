// Patches into writes: option values into little-endian and LUI/ORI bytes,
// what is left out because the guard already holds it, and the values that
// cannot be encoded.
#include <gtest/gtest.h>

#include <cstdint>

#include "mods/packages/mod_plan.h"
#include "mods/packages/plan_fixtures.h"

namespace patch_encoding {

namespace {

using namespace KestrixV4;
using namespace kxtest::plan_fixtures;
using Bytes = std::vector<uint8_t>;
using Write = ModResolution::Write;

ModPatchField option_field(int64_t offset, ModValueEncoding encoding, int64_t addend = 0) {
    ModPatchField f;
    f.offset = offset;
    f.option = "level";
    f.encoding = encoding;
    f.addend = addend;
    return f;
}

ModPatch sparse(Bytes expected, std::vector<ModPatchField> fields) {
    ModPatch p = literal_patch("main", 0x80010000u, std::move(expected), {});
    p.fields = std::move(fields);
    return p;
}

ModPatch replace_from(Bytes expected, ModValueEncoding encoding, int64_t at = 0, bool omit = false,
                      int64_t addend = 0) {
    ModPatch p = literal_patch("main", 0x80010000u, std::move(expected), {});
    p.replace_from_option = "level";
    p.replace_from_encoding = encoding;
    p.replace_from_offset = at;
    p.replace_from_addend = addend;
    p.omit_when_default = omit;
    return p;
}

Write sparse_write(Bytes expected, std::vector<Write::Field> fields) {
    return {ModPatchTarget::main_exe, 0x80010000u, std::move(expected), {}, std::move(fields), "pkg", "main"};
}

Write whole_write(Bytes expected, Bytes replace) {
    return {ModPatchTarget::main_exe, 0x80010000u, std::move(expected), std::move(replace), {}, "pkg", "main"};
}

const Bytes kLuiOri = {0x01, 0x00, 0x08, 0x3c, 0x00, 0x00, 0x08, 0x35};  // lui t0,1; ori t0,t0,0

TEST(ModPatchEncoding, Cases) {
    const std::string sparse_fail = "pkg/main: could not encode sparse field option level";
    const std::string from_fail = "pkg/main: could not encode replace_from option level";
    ModPatchField literal;
    literal.offset = 0;
    literal.replace = {0x99};
    struct Case {
        const char* name;
        ModPatch patch;
        const char* value;  // null: the option's default, "10"
        std::vector<Write> writes;
        std::string error;
    } cases[] = {
        {"u16le", sparse({0, 0}, {option_field(0, ModValueEncoding::u16le)}), "4660",
         {sparse_write({0, 0}, {{0, {0x34, 0x12}}})}, ""},
        {"u8 with addend at the top", sparse({0}, {option_field(0, ModValueEncoding::u8, 1)}), "254",
         {sparse_write({0}, {{0, {0xff}}})}, ""},
        {"u8 past the top", sparse({0}, {option_field(0, ModValueEncoding::u8, 1)}), "255", {}, sparse_fail},
        {"guard already holds it", sparse({0xff}, {option_field(0, ModValueEncoding::u8, 1)}), "254", {}, ""},
        {"leading zero", sparse({0}, {option_field(0, ModValueEncoding::u8)}), "007", {}, sparse_fail},
        {"plus sign", sparse({0}, {option_field(0, ModValueEncoding::u8)}), "+7", {}, sparse_fail},
        {"addend overflows", sparse({0, 0, 0, 0}, {option_field(0, ModValueEncoding::u32le, 1)}),
         "9223372036854775807", {}, sparse_fail},
        {"LUI half already right", sparse(kLuiOri, {option_field(0, ModValueEncoding::mips_lui_ori_u32)}), "74565",
         {sparse_write(kLuiOri, {{4, {0x45, 0x23}}})}, ""},
        {"both halves already right", sparse(kLuiOri, {option_field(0, ModValueEncoding::mips_lui_ori_u32)}),
         "65536", {}, ""},
        {"fields sorted by offset", sparse({0, 0, 0, 0, 0}, {option_field(4, ModValueEncoding::u8), literal}), "3",
         {sparse_write({0, 0, 0, 0, 0}, {{0, {0x99}}, {4, {0x03}}})}, ""},
        {"one bad field drops the whole patch",
         sparse({0, 0, 0}, {literal, option_field(2, ModValueEncoding::u8, 300)}), "3", {}, sparse_fail},
        {"replace_from u32le at an offset", replace_from({9, 9, 0, 0, 0, 0}, ModValueEncoding::u32le, 2), "305419896",
         {whole_write({9, 9, 0, 0, 0, 0}, {9, 9, 0x78, 0x56, 0x34, 0x12})}, ""},
        {"replace_from LUI/ORI", replace_from(kLuiOri, ModValueEncoding::mips_lui_ori_u32), "305419896",
         {whole_write(kLuiOri, {0x34, 0x12, 0x08, 0x3c, 0x78, 0x56, 0x08, 0x35})}, ""},
        {"replace_from at the default is omitted", replace_from({0}, ModValueEncoding::u8, 0, true), nullptr, {}, ""},
        {"replace_from changing nothing", replace_from({7}, ModValueEncoding::u8), "7", {}, ""},
        {"omit_when_default writes a non-default guard value", replace_from({7}, ModValueEncoding::u8, 0, true), "7",
         {whole_write({7}, {7})}, ""},
        {"replace_from negative sum", replace_from({0, 0, 0, 0}, ModValueEncoding::u32le, 0, false, -4), "3", {},
         from_fail},
        {"replace_from LUI/ORI past 32 bits", replace_from(kLuiOri, ModValueEncoding::mips_lui_ori_u32, 0, false, 1),
         "4294967295", {}, from_fail},
        {"literal writing its own guard", literal_patch("main", 0x80010000u, {5}, {5}), "3",
         {whole_write({5}, {5})}, ""},
    };
    for (const Case& c : cases) {
        ModPackage p = package("pkg");
        p.options = {integer_option("main", "level", "10", INT64_MIN, INT64_MAX)};
        ModSelection s;
        if (c.value) s.features["main"] = {true, true, {{"level", c.value}}, {}};
        std::vector<Write> writes;
        std::vector<std::string> errors;
        encode_patch(p, s, c.patch, writes, errors);
        EXPECT_EQ(writes, c.writes) << c.name;
        EXPECT_EQ(errors, c.error.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.error}) << c.name;
        for (const Write& w : writes) EXPECT_TRUE(write_valid(w)) << c.name;
    }
}

}  // namespace

}  // namespace patch_encoding
