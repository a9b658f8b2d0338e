// manifest.toml [[patch]] tables: guards, literal, option-valued and sparse
// replacements, typed MIPS pairs and the range checks.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "manifest_cases.h"

namespace manifest_patches {

namespace {

using namespace kxtest::manifest_cases;

// A MIPS instruction word as the little-endian hex text of a guard.
std::string word_hex(uint32_t w) {
    char text[16];
    std::snprintf(text, sizeof text, "%02X%02X%02X%02X ", w & 0xFF, (w >> 8) & 0xFF, (w >> 16) & 0xFF, w >> 24);
    return text;
}
std::string lui(uint32_t rt, uint32_t imm) { return word_hex(0x0Fu << 26 | rt << 16 | imm); }
std::string ori(uint32_t rs, uint32_t rt, uint32_t imm) { return word_hex(0x0Du << 26 | rs << 21 | rt << 16 | imm); }

const std::string kLinked = lui(2, 0x8001) + ori(2, 2, 0x2000);

const std::string kOptions = feature("f") + option("f", "n", "integer", "min = 0\nmax = 255\ndefault = 0\n") +
                             option("f", "w", "integer", "min = 0\nmax = 65535\ndefault = 0\n") +
                             option("f", "b", "boolean", "");

std::string exe_patch(const std::string& address, const std::string& expected, const std::string& rest) {
    return "[[patch]]\nfeature = \"f\"\ntarget = \"main_exe\"\naddress = " + address + "\nexpected = \"" + expected +
           "\"\n" + rest;
}
std::string disc_patch(const char* target, const std::string& offset, const std::string& expected) {
    return std::string("[[patch]]\nfeature = \"f\"\ntarget = \"") + target + "\"\noffset = " + offset +
           "\nexpected = \"" + expected + "\"\nreplace = \"" + expected + "\"\n";
}
std::string from(const std::string& fields) { return "replace_from = { " + fields + " }\n"; }
std::string at(int version, const std::string& tables) {
    return manifest("format_version = " + std::to_string(version), kOptions + tables);
}
std::string latest(const std::string& tables) { return manifest("", kOptions + tables); }

TEST(ModManifestPatches, GuardAndReplaceFirstFault) {
    run_cases({
        {"mixed-case hex with separators", latest(exe_patch("0", "DE ad_BE ef", "replace = \"00000000\"\n")), ""},
        {"odd digit count", latest(exe_patch("0", "ABC", "replace = \"000\"\n")), "patch expected must be non-empty hex"},
        {"non-hex letter", latest(exe_patch("0", "0G", "replace = \"00\"\n")), "patch expected must be non-empty hex"},
        {"empty guard", latest(exe_patch("0", "", "replace = \"\"\n")), "patch expected must be non-empty hex"},
        {"unknown feature", manifest("", kOptions + "[[patch]]\nfeature = \"g\"\n"), "patch references unknown feature"},
        {"unknown target", latest("[[patch]]\nfeature = \"f\"\ntarget = \"ram\"\n"),
         "patch target must be main_exe, disc_raw, or disc_user"},
        {"negative address", latest(exe_patch("-1", "00", "replace = \"01\"\n")), "patch address is negative"},
        {"disc target needs offset", latest("[[patch]]\nfeature = \"f\"\ntarget = \"disc\"\naddress = 0\n"), kLibraryText},
        {"negative offset", latest(disc_patch("disc_user", "-1", "00")), "patch offset is negative"},
        {"neither", latest(exe_patch("0", "00", "")), "patch requires exactly one of replace, replace_from, or fields"},
        {"replace and fields",
         latest(exe_patch("0", "00", "replace = \"01\"\n[[patch.fields]]\nreplace = \"01\"\n")),
         "patch requires exactly one of replace, replace_from, or fields"},
        {"replace and replace_from", latest(exe_patch("0", "00", "replace = \"01\"\n" + from("option = \"n\", encoding = \"u8\""))),
         "patch requires exactly one of replace, replace_from, or fields"},
        {"replace one byte short", latest(exe_patch("0", "0000", "replace = \"01\"\n")),
         "patch expected/replace must be equal-length non-empty hex"},
        {"replace not hex", latest(exe_patch("0", "00", "replace = \"zz\"\n")),
         "patch expected/replace must be equal-length non-empty hex"},
        {"disc_user 2046 + 2", latest(disc_patch("disc_user", "2046", "0000")), ""},
        {"disc_user 2046 + 3", latest(disc_patch("disc_user", "2046", "000000")), "disc patch may not cross a sector boundary"},
        {"disc_raw 2350 + 2", latest(disc_patch("disc_raw", "2350", "0000")), ""},
        {"disc 2350 + 3", latest(disc_patch("disc", "2350", "000000")), "disc patch may not cross a sector boundary"},
        {"last indexable sector", latest(disc_patch("disc_user", "8796093020160", "00")), ""},
        {"sector past 32 bits", latest(disc_patch("disc_user", "8796093022208", "00")),
         "disc patch LBA exceeds runtime index range"},
        {"main_exe at the top with 4", latest(exe_patch("4294967292", "00000000", "replace = \"01020304\"\n")), ""},
        {"main_exe at the top with 5", latest(exe_patch("4294967292", "0000000000", "replace = \"0102030405\"\n")),
         "main_exe patch exceeds 32-bit guest address space"},
        {"main_exe past 32 bits", latest(exe_patch("4294967296", "00", "replace = \"01\"\n")),
         "main_exe patch exceeds 32-bit guest address space"},
        {"conditions after the guard", latest(exe_patch("0", "00", "replace = \"01\"\nwhen = { b = \"no\" }\n")),
         "patch condition has invalid option value"},
        {"legacy patch", manifest("", "[[patch]]\ntarget = \"disc\"\noffset = 0\nexpected = \"00\"\nreplace = \"01\"\n"), ""},
    });
}

TEST(ModManifestPatches, ReplaceFromFirstFault) {
    const std::string u8 = "option = \"n\", encoding = \"u8\"";
    run_cases({
        {"at version 1", at(1, exe_patch("0", "00", from(u8))), "replace_from requires format_version 2"},
        {"at version 2", at(2, exe_patch("0", "00", from(u8))), ""},
        {"unknown key", latest(exe_patch("0", "00", from(u8 + ", width = 1"))), "replace_from has unknown field: width"},
        {"negative offset", latest(exe_patch("0", "00", from(u8 + ", offset = -1"))),
         "replace_from offset must not be negative"},
        {"offset as text is 0", latest(exe_patch("0", "00", from(u8 + ", offset = \"1\""))), ""},
        {"encoding", latest(exe_patch("0", "00", from("option = \"n\", encoding = \"u24le\""))),
         "replace_from encoding is unsupported"},
        {"encoding before the version check", at(2, exe_patch("0", "00", from("option = \"n\", encoding = \"U8\", omit_when_default = true"))),
         "replace_from encoding is unsupported"},
        {"omit_when_default at 2", at(2, exe_patch("0", "00", from(u8 + ", omit_when_default = true"))),
         "typed MIPS encodings and omit_when_default require format_version 3"},
        {"mips at 2", at(2, exe_patch("0", kLinked, from("option = \"n\", encoding = \"mips_lui_ori_u32\""))),
         "typed MIPS encodings and omit_when_default require format_version 3"},
        {"boolean option", latest(exe_patch("0", "00", from("option = \"b\", encoding = \"u8\""))),
         "replace_from must reference a same-feature integer option"},
        {"u16le at the last byte", latest(exe_patch("0", "0000", from("option = \"n\", encoding = \"u16le\", offset = 1"))),
         "replace_from value exceeds expected byte range"},
        {"offset past the guard", latest(exe_patch("0", "00", from(u8 + ", offset = 2"))),
         "replace_from value exceeds expected byte range"},
        {"u8 0..255 with addend 1", latest(exe_patch("0", "00", from(u8 + ", addend = 1"))),
         "replace_from option range/addend does not fit encoding"},
        {"u8 0..255 with addend -1", latest(exe_patch("0", "00", from(u8 + ", addend = -1"))),
         "replace_from option range/addend does not fit encoding"},
        {"addend overflows", latest(exe_patch("0", "00000000", from("option = \"w\", encoding = \"u32le\", addend = 9223372036854775807"))),
         "replace_from option range/addend does not fit encoding"},
        {"u16le 0..65535", latest(exe_patch("0", "0000", from("option = \"w\", encoding = \"u16le\""))), ""},
        {"mips on disc_raw",
         latest("[[patch]]\nfeature = \"f\"\ntarget = \"disc_raw\"\noffset = 0\nexpected = \"" + kLinked + "\"\n" +
                from("option = \"n\", encoding = \"mips_lui_ori_u32\"")),
         "typed MIPS LUI/ORI encoding requires one aligned complete main_exe instruction pair at offset zero without an addend"},
        {"mips unaligned", latest(exe_patch("2", kLinked, from("option = \"n\", encoding = \"mips_lui_ori_u32\""))),
         "typed MIPS LUI/ORI encoding requires one aligned complete main_exe instruction pair at offset zero without an addend"},
        {"mips with an addend", latest(exe_patch("0", kLinked, from("option = \"n\", encoding = \"mips_lui_ori_u32\", addend = 1"))),
         "typed MIPS LUI/ORI encoding requires one aligned complete main_exe instruction pair at offset zero without an addend"},
        {"mips guard of 12 bytes", latest(exe_patch("0", kLinked + "00000000", from("option = \"n\", encoding = \"mips_lui_ori_u32\""))),
         "typed MIPS LUI/ORI encoding requires one aligned complete main_exe instruction pair at offset zero without an addend"},
        {"mips linked pair", latest(exe_patch("0x80010000", kLinked, from("option = \"n\", encoding = \"mips_lui_ori_u32\""))), ""},
        {"mips ORI into another register",
         latest(exe_patch("0", lui(2, 1) + ori(2, 3, 1), from("option = \"n\", encoding = \"mips_lui_ori_u32\""))),
         "typed MIPS encoding guard is not a linked LUI/ORI register pair"},
        {"mips ORI from another register",
         latest(exe_patch("0", lui(2, 1) + ori(3, 2, 1), from("option = \"n\", encoding = \"mips_lui_ori_u32\""))),
         "typed MIPS encoding guard is not a linked LUI/ORI register pair"},
        {"mips LUI into r0",
         latest(exe_patch("0", lui(0, 1) + ori(0, 0, 1), from("option = \"n\", encoding = \"mips_lui_ori_u32\""))),
         "typed MIPS encoding guard is not a linked LUI/ORI register pair"},
        {"mips ORI then LUI",
         latest(exe_patch("0", ori(2, 2, 1) + lui(2, 1), from("option = \"n\", encoding = \"mips_lui_ori_u32\""))),
         "typed MIPS encoding guard is not a linked LUI/ORI register pair"},
    });
}

TEST(ModManifestPatches, SparseFieldsFirstFault) {
    auto sparse = [](const std::string& expected, const std::string& fields, const std::string& address = "0x80010000") {
        return latest(exe_patch(address, expected, "fields = [" + fields + "]\n"));
    };
    const std::string typed = "{ offset = 0, option = \"n\", encoding = \"mips_lui_ori_u32\" }";
    run_cases({
        {"at version 3", at(3, exe_patch("0", "00", "fields = []\n")), "sparse patch fields require format_version 4"},
        {"empty", sparse("00", ""), "sparse patch fields must not be empty"},
        {"unknown key", sparse("00", "{ replace = \"01\", size = 1 }"), "sparse patch field has unknown field: size"},
        {"negative offset", sparse("00", "{ offset = -1, replace = \"01\" }"), "sparse patch field offset must not be negative"},
        {"offset as text is 0", sparse("00", "{ offset = \"1\", replace = \"01\" }"), ""},
        {"literal and dynamic", sparse("00", "{ replace = \"01\", addend = 0 }"),
         "sparse patch field requires exactly one of literal replace or option encoding"},
        {"neither", sparse("00", "{ offset = 0 }"),
         "sparse patch field requires exactly one of literal replace or option encoding"},
        {"dynamic without encoding", sparse("00", "{ option = \"n\" }"), "sparse dynamic field requires option and encoding"},
        {"dynamic encoding", sparse("00", "{ option = \"n\", encoding = \"u8le\" }"), "sparse dynamic field encoding is unsupported"},
        {"dynamic boolean option", sparse("00", "{ option = \"b\", encoding = \"u8\" }"),
         "sparse dynamic field must reference a same-feature integer option"},
        {"dynamic addend", sparse("00", "{ option = \"n\", encoding = \"u8\", addend = 1 }"),
         "sparse dynamic field option range/addend does not fit encoding"},
        {"typed unaligned", sparse(kLinked, typed, "0x80010002"),
         "sparse typed MIPS field requires an aligned linked main_exe LUI/ORI guard without an addend"},
        {"typed at an aligned offset", sparse("00 00 " + kLinked, "{ offset = 2, option = \"n\", encoding = \"mips_lui_ori_u32\" }",
                                              "0x80010002"),
         ""},
        {"typed short guard", sparse(lui(2, 1) + "0000", typed),
         "sparse typed MIPS field requires an aligned linked main_exe LUI/ORI guard without an addend"},
        {"typed unlinked", sparse(lui(2, 1) + ori(2, 3, 1), typed),
         "sparse typed MIPS field requires an aligned linked main_exe LUI/ORI guard without an addend"},
        {"literal empty", sparse("00", "{ replace = \"\" }"), "sparse patch literal field must be non-empty hex"},
        {"literal past the guard", sparse("0000", "{ offset = 1, replace = \"0102\" }"), "sparse patch field exceeds expected guard"},
        {"dynamic past the guard", sparse("0000", "{ offset = 1, option = \"w\", encoding = \"u16le\" }"),
         "sparse patch field exceeds expected guard"},
        {"typed field and a literal inside it", sparse(kLinked, typed + ", { offset = 2, replace = \"AA\" }"), ""},
        {"typed field and a literal on its immediate", sparse(kLinked, typed + ", { offset = 4, replace = \"AA\" }"),
         "sparse patch fields overlap"},
        {"literal then u16le after it", sparse("00000000", "{ replace = \"0102\" }, { offset = 2, option = \"w\", encoding = \"u16le\" }"),
         ""},
        {"u16le at 1 after a two-byte literal",
         sparse("00000000", "{ replace = \"0102\" }, { offset = 1, option = \"w\", encoding = \"u16le\" }"),
         "sparse patch fields overlap"},
    });
}

TEST(ModManifestPatches, Records) {
    Reader reader;
    ModPackage p;
    const std::string tables =
        exe_patch("0x80010000", "DE ad_BE ef", "replace = \"01020304\"\n") +
        disc_patch("disc", "10", "AA") +
        exe_patch("4", "00 00", from("option = \"w\", encoding = \"u16le\", addend = -0, omit_when_default = true") +
                                    "order = 10\n") +
        disc_patch("disc_user", "20", "BB") +
        exe_patch("0x80010000", kLinked, "fields = [{ offset = \"3\", option = \"n\", encoding = \"mips_lui_ori_u32\" }, "
                                         "{ offset = 2, replace = \"AA\" }]\norder = \"x\"\n");
    ASSERT_TRUE(reader.read(latest(tables), p)) << reader.error;
    ASSERT_EQ(p.patches.size(), 5u);

    const ModPatch& literal = p.patches[0];
    EXPECT_EQ(literal.target, ModPatchTarget::main_exe);
    EXPECT_EQ(literal.offset, 0x80010000);
    EXPECT_EQ(literal.expected, (std::vector<uint8_t>{0xDE, 0xAD, 0xBE, 0xEF}));
    EXPECT_EQ(literal.replace, (std::vector<uint8_t>{1, 2, 3, 4}));
    EXPECT_TRUE(literal.replace_from_option.empty());
    EXPECT_TRUE(literal.fields.empty());
    EXPECT_FALSE(literal.has_when_integer);

    EXPECT_EQ(p.patches[1].target, ModPatchTarget::disc_raw);
    EXPECT_EQ(p.patches[1].offset, 10);
    EXPECT_EQ(p.patches[3].target, ModPatchTarget::disc_user);

    const ModPatch& valued = p.patches[2];
    EXPECT_TRUE(valued.replace.empty());
    EXPECT_EQ(valued.replace_from_option, "w");
    EXPECT_EQ(valued.replace_from_encoding, ModValueEncoding::u16le);
    EXPECT_EQ(valued.replace_from_offset, 0);
    EXPECT_EQ(valued.replace_from_addend, 0);
    EXPECT_TRUE(valued.omit_when_default);

    // Positions count every patch; an explicit order does not shift the others.
    EXPECT_EQ(p.patches[0].order, 0);
    EXPECT_EQ(p.patches[1].order, 1);
    EXPECT_EQ(valued.order, 10);
    EXPECT_EQ(p.patches[3].order, 3);
    EXPECT_EQ(p.patches[4].order, 4);  // an order given as text is not an order

    const ModPatch& sparse = p.patches[4];
    ASSERT_EQ(sparse.fields.size(), 2u);
    // An offset given as text counts as 0.
    EXPECT_EQ(sparse.fields[0].offset, 0);
    EXPECT_EQ(sparse.fields[0].option, "n");
    EXPECT_EQ(sparse.fields[0].encoding, ModValueEncoding::mips_lui_ori_u32);
    EXPECT_TRUE(sparse.fields[0].replace.empty());
    EXPECT_EQ(sparse.fields[1].offset, 2);
    EXPECT_EQ(sparse.fields[1].replace, std::vector<uint8_t>{0xAA});
    EXPECT_TRUE(sparse.fields[1].option.empty());
}

}  // namespace

}  // namespace manifest_patches
