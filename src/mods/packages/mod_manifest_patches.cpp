// [[patch]] tables of manifest.toml: guarded byte patches of the executable
// and the disc, literal, option-valued or sparse.
#include <utility>
#include <vector>

#include "mods/packages/mod_manifest_read.h"

namespace KestrixV4::manifest {

namespace {

constexpr int32_t kFormatVersionReplaceFrom = 2;
constexpr int32_t kFormatVersionTypedMips = 3;
constexpr int32_t kFormatVersionSparseFields = 4;
constexpr uint64_t kRawSectorBytes = 2352;
constexpr uint64_t kUserSectorBytes = 2048;
constexpr uint64_t kGuestAddressSpace = UINT64_C(1) << 32;
// The runtime indexes disc sectors with 32 bits.
constexpr uint64_t kMaxSectorIndex = UINT64_C(1) << 32;
constexpr uint32_t kOpLui = 0x0F;
constexpr uint32_t kOpOri = 0x0D;

using Range = std::pair<uint64_t, uint64_t>;  // [first, end) inside `expected`

size_t width(ModValueEncoding encoding) { return size_t(kModValueEncodingWidth[size_t(encoding)]); }

// LUI r, imm then ORI r, r, imm with r not the zero register.
bool linked_lui_ori(const std::vector<uint8_t>& bytes, size_t at) {
    auto word = [&](size_t i) {
        return uint32_t(bytes[i]) | uint32_t(bytes[i + 1]) << 8 | uint32_t(bytes[i + 2]) << 16 |
               uint32_t(bytes[i + 3]) << 24;
    };
    uint32_t lui = word(at), ori = word(at + 4);
    uint32_t reg = (lui >> 16) & 31;
    return lui >> 26 == kOpLui && ((lui >> 21) & 31) == 0 && reg != 0 && ori >> 26 == kOpOri &&
           ((ori >> 21) & 31) == reg && ((ori >> 16) & 31) == reg;
}

// Whether every value of the option, plus the addend, fits the encoding.
bool range_fits(const ModOption& option, int64_t addend, ModValueEncoding encoding) {
    int64_t low = 0, high = 0;
    if (__builtin_add_overflow(option.min, addend, &low) || __builtin_add_overflow(option.max, addend, &high)) return false;
    return low >= 0 && uint64_t(high) <= kModValueEncodingMax[size_t(encoding)];
}

// At least `extent` bytes of `expected` from `offset` on.
bool inside(const std::vector<uint8_t>& expected, int64_t offset, uint64_t extent) {
    return uint64_t(offset) <= expected.size() && expected.size() - uint64_t(offset) >= extent;
}

const ModOption* integer_option(const ModPackage& p, const ModPatch& patch, const std::string& id) {
    const ModOption* o = find_option(p, patch.feature, id);
    return o && o->type == ModOptionType::integer ? o : nullptr;
}

void read_replace_from(const toml::value& table, const ModPackage& p, ModPatch& patch) {
    if (p.format_version < kFormatVersionReplaceFrom) fail("replace_from requires format_version 2");
    const toml::value& from = toml::find(table, "replace_from");
    refuse_unknown_keys(from, {"option", "encoding", "offset", "addend", "omit_when_default"},
                        "replace_from has unknown field: ");
    patch.replace_from_option = required_string(from, "option");
    std::string encoding = required_string(from, "encoding");
    patch.replace_from_offset = lenient_integer(from, "offset", 0);
    if (patch.replace_from_offset < 0) fail("replace_from offset must not be negative");
    patch.replace_from_addend = lenient_integer(from, "addend", 0);
    patch.omit_when_default = lenient_bool(from, "omit_when_default");
    if (!parse_value_encoding(encoding, patch.replace_from_encoding)) fail("replace_from encoding is unsupported");
    const bool mips = patch.replace_from_encoding == ModValueEncoding::mips_lui_ori_u32;
    if (p.format_version < kFormatVersionTypedMips && (mips || patch.omit_when_default))
        fail("typed MIPS encodings and omit_when_default require format_version 3");
    const ModOption* o = integer_option(p, patch, patch.replace_from_option);
    if (!o) fail("replace_from must reference a same-feature integer option");
    if (!inside(patch.expected, patch.replace_from_offset, width(patch.replace_from_encoding)))
        fail("replace_from value exceeds expected byte range");
    if (!range_fits(*o, patch.replace_from_addend, patch.replace_from_encoding))
        fail("replace_from option range/addend does not fit encoding");
    if (!mips) return;
    if (patch.target != ModPatchTarget::main_exe || patch.expected.size() != 8 || patch.replace_from_offset != 0 ||
        patch.replace_from_addend != 0 || patch.offset % 4 != 0)
        fail("typed MIPS LUI/ORI encoding requires one aligned complete main_exe instruction pair at offset zero "
             "without an addend");
    if (!linked_lui_ori(patch.expected, 0)) fail("typed MIPS encoding guard is not a linked LUI/ORI register pair");
}

// The bytes a field writes: a typed MIPS pair writes its two immediates only.
std::vector<Range> occupied(const ModPatchField& field) {
    uint64_t at = uint64_t(field.offset);
    if (!field.replace.empty()) return {{at, at + field.replace.size()}};
    if (field.encoding == ModValueEncoding::mips_lui_ori_u32) return {{at, at + 2}, {at + 4, at + 6}};
    return {{at, at + width(field.encoding)}};
}

void read_dynamic_field(const toml::value& table, const ModPackage& p, const ModPatch& patch, ModPatchField& field) {
    if (!table.contains("option") || !table.contains("encoding")) fail("sparse dynamic field requires option and encoding");
    field.option = required_string(table, "option");
    if (!parse_value_encoding(required_string(table, "encoding"), field.encoding))
        fail("sparse dynamic field encoding is unsupported");
    field.addend = lenient_integer(table, "addend", 0);
    const ModOption* o = integer_option(p, patch, field.option);
    if (!o) fail("sparse dynamic field must reference a same-feature integer option");
    if (!range_fits(*o, field.addend, field.encoding)) fail("sparse dynamic field option range/addend does not fit encoding");
    if (field.encoding != ModValueEncoding::mips_lui_ori_u32) return;
    // Unsigned wrap keeps the sum's remainder modulo 4 exact.
    bool aligned = (uint64_t(patch.offset) + uint64_t(field.offset)) % 4 == 0;
    if (field.addend != 0 || patch.target != ModPatchTarget::main_exe || !aligned || !inside(patch.expected, field.offset, 8) ||
        !linked_lui_ori(patch.expected, size_t(field.offset)))
        fail("sparse typed MIPS field requires an aligned linked main_exe LUI/ORI guard without an addend");
}

void read_fields(const toml::value& table, const ModPackage& p, ModPatch& patch) {
    if (p.format_version < kFormatVersionSparseFields) fail("sparse patch fields require format_version 4");
    const toml::array& entries = toml::find(table, "fields").as_array();
    if (entries.empty()) fail("sparse patch fields must not be empty");
    std::vector<Range> taken;
    for (const toml::value& entry : entries) {
        refuse_unknown_keys(entry, {"offset", "replace", "option", "encoding", "addend"},
                            "sparse patch field has unknown field: ");
        ModPatchField field;
        field.offset = lenient_integer(entry, "offset", 0);
        if (field.offset < 0) fail("sparse patch field offset must not be negative");
        bool literal = entry.contains("replace");
        bool dynamic = entry.contains("option") || entry.contains("encoding") || entry.contains("addend");
        if (literal == dynamic) fail("sparse patch field requires exactly one of literal replace or option encoding");
        uint64_t extent = 0;
        if (dynamic) {
            read_dynamic_field(entry, p, patch, field);
            extent = width(field.encoding);
        } else {
            if (!parse_hex_bytes(required_string(entry, "replace"), field.replace) || field.replace.empty())
                fail("sparse patch literal field must be non-empty hex");
            extent = field.replace.size();
        }
        if (!inside(patch.expected, field.offset, extent)) fail("sparse patch field exceeds expected guard");
        std::vector<Range> mine = occupied(field);
        for (const Range& a : mine)
            for (const Range& b : taken)
                if (a.first < b.second && b.first < a.second) fail("sparse patch fields overlap");
        taken.insert(taken.end(), mine.begin(), mine.end());
        patch.fields.push_back(std::move(field));
    }
}

void check_guard_range(const ModPatch& patch) {
    const uint64_t offset = uint64_t(patch.offset), length = patch.expected.size();
    if (patch.target == ModPatchTarget::main_exe) {
        if (offset >= kGuestAddressSpace || length > kGuestAddressSpace - offset)
            fail("main_exe patch exceeds 32-bit guest address space");
        return;
    }
    const uint64_t sector = patch.target == ModPatchTarget::disc_raw ? kRawSectorBytes : kUserSectorBytes;
    if (offset % sector + length > sector) fail("disc patch may not cross a sector boundary");
    if (offset / sector >= kMaxSectorIndex) fail("disc patch LBA exceeds runtime index range");
}

ModPatch read_patch(const toml::value& table, const ModPackage& p, bool legacy, int64_t position) {
    ModPatch patch;
    patch.feature = legacy ? "legacy" : required_string(table, "feature");
    if (!has_feature(p, patch.feature)) fail("patch references unknown feature");
    std::string target = required_string(table, "target");
    if (target == "main_exe") {
        patch.target = ModPatchTarget::main_exe;
        patch.offset = required_integer(table, "address");
        if (patch.offset < 0) fail("patch address is negative");
    } else if (target == "disc_raw" || target == "disc" || target == "disc_user") {
        patch.target = target == "disc_user" ? ModPatchTarget::disc_user : ModPatchTarget::disc_raw;
        patch.offset = required_integer(table, "offset");
        if (patch.offset < 0) fail("patch offset is negative");
    } else {
        fail("patch target must be main_exe, disc_raw, or disc_user");
    }
    if (!parse_hex_bytes(required_string(table, "expected"), patch.expected) || patch.expected.empty())
        fail("patch expected must be non-empty hex");
    int kinds = int(table.contains("replace")) + int(table.contains("replace_from")) + int(table.contains("fields"));
    if (kinds != 1) fail("patch requires exactly one of replace, replace_from, or fields");
    if (table.contains("replace")) {
        if (!parse_hex_bytes(required_string(table, "replace"), patch.replace) ||
            patch.replace.size() != patch.expected.size())
            fail("patch expected/replace must be equal-length non-empty hex");
    } else if (table.contains("replace_from")) {
        read_replace_from(table, p, patch);
    } else {
        read_fields(table, p, patch);
    }
    check_guard_range(patch);
    patch.order = lenient_integer(table, "order", position);
    read_conditions(table, p, patch.feature, patch.conditions, "patch");
    copy_first_condition(patch.conditions, patch.when_option, patch.when_value);
    read_when_integer(table, p, patch);
    return patch;
}

}  // namespace

void read_patches(const toml::value& root, ModPackage& p) {
    const bool legacy = legacy_package(root);
    int64_t position = 0;
    for (const toml::value& table : table_array(root, "patch")) p.patches.push_back(read_patch(table, p, legacy, position++));
}

}  // namespace KestrixV4::manifest
