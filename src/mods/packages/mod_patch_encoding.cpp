// Patches into guarded writes: literal bytes, an integer option encoded into
// the guarded bytes, or sparse fields of either kind.
#include <algorithm>
#include <optional>

#include "mods/packages/mod_feature_rules.h"
#include "mods/packages/mod_plan.h"

namespace KestrixV4 {

namespace {

// The option's value plus the addend, when the value is a canonical integer
// and the sum neither overflows nor leaves the encoding's range.
std::optional<uint64_t> encodable_sum(const std::string& text, int64_t addend, ModValueEncoding encoding) {
    int64_t value = 0;
    if (!parse_canonical_int64(text, value)) return std::nullopt;
    int64_t sum = 0;
    if (__builtin_add_overflow(value, addend, &sum)) return std::nullopt;
    if (sum < 0 || uint64_t(sum) > kModValueEncodingMax[size_t(encoding)]) return std::nullopt;
    return uint64_t(sum);
}

void put_le(std::vector<uint8_t>& out, uint64_t value, int width) {
    for (int i = 0; i < width; ++i) out.push_back(uint8_t(value >> (8 * i)));
}

// Whether `bytes` already sit in the guard at `offset`: writing them would
// change nothing.
bool guard_holds(const std::vector<uint8_t>& expected, uint64_t offset, const std::vector<uint8_t>& bytes) {
    if (offset > expected.size() || bytes.size() > expected.size() - offset) return false;
    return std::equal(bytes.begin(), bytes.end(), expected.begin() + std::ptrdiff_t(offset));
}

}  // namespace

void encode_patch(const ModPackage& package, const ModSelection& selection, const ModPatch& patch,
                  std::vector<ModResolution::Write>& writes, std::vector<std::string>& errors) {
    ModResolution::Write write;
    write.target = patch.target;
    write.address = uint64_t(patch.offset);
    write.expected = patch.expected;
    write.package = package.id;
    write.feature = patch.feature;
    const std::string prefix = package.id + "/" + patch.feature + ": ";

    if (!patch.fields.empty()) {
        for (const ModPatchField& field : patch.fields) {
            std::vector<ModResolution::Write::Field> candidates;
            if (!field.replace.empty()) {
                candidates.push_back({uint64_t(field.offset), field.replace});
            } else {
                const std::string text = effective_option_value(package, selection, patch.feature, field.option);
                const std::optional<uint64_t> sum = encodable_sum(text, field.addend, field.encoding);
                if (!sum) {
                    errors.push_back(prefix + "could not encode sparse field option " + field.option);
                    return;
                }
                if (field.encoding == ModValueEncoding::mips_lui_ori_u32) {
                    candidates.push_back({uint64_t(field.offset), {}});
                    put_le(candidates.back().bytes, *sum >> 16, 2);
                    candidates.push_back({uint64_t(field.offset) + 4, {}});
                    put_le(candidates.back().bytes, *sum & 0xffffu, 2);
                } else {
                    candidates.push_back({uint64_t(field.offset), {}});
                    put_le(candidates.back().bytes, *sum, kModValueEncodingWidth[size_t(field.encoding)]);
                }
            }
            for (ModResolution::Write::Field& candidate : candidates)
                if (!guard_holds(write.expected, candidate.offset, candidate.bytes))
                    write.fields.push_back(std::move(candidate));
        }
        if (write.fields.empty()) return;
        std::stable_sort(write.fields.begin(), write.fields.end(),
                         [](const auto& a, const auto& b) { return a.offset < b.offset; });
        writes.push_back(std::move(write));
        return;
    }

    if (!patch.replace_from_option.empty()) {
        const std::string text =
            effective_option_value(package, selection, patch.feature, patch.replace_from_option);
        if (patch.omit_when_default) {
            const ModOption* option = find_option(package, patch.feature, patch.replace_from_option);
            if (option && text == option->default_value) return;
        }
        const std::optional<uint64_t> sum =
            encodable_sum(text, patch.replace_from_addend, patch.replace_from_encoding);
        std::vector<uint8_t> replacement = patch.expected;
        bool placed = false;
        if (sum && patch.replace_from_encoding == ModValueEncoding::mips_lui_ori_u32) {
            // The LUI immediate takes the upper half, the ORI immediate the lower.
            if (replacement.size() >= 6) {
                replacement[0] = uint8_t(*sum >> 16);
                replacement[1] = uint8_t(*sum >> 24);
                replacement[4] = uint8_t(*sum);
                replacement[5] = uint8_t(*sum >> 8);
                placed = true;
            }
        } else if (sum) {
            const int width = kModValueEncodingWidth[size_t(patch.replace_from_encoding)];
            const uint64_t at = uint64_t(patch.replace_from_offset);
            if (patch.replace_from_offset >= 0 && at <= replacement.size() && uint64_t(width) <= replacement.size() - at) {
                for (int i = 0; i < width; ++i) replacement[size_t(at) + size_t(i)] = uint8_t(*sum >> (8 * i));
                placed = true;
            }
        }
        if (!placed) {
            errors.push_back(prefix + "could not encode replace_from option " + patch.replace_from_option);
            return;
        }
        if (replacement == patch.expected && !patch.omit_when_default) return;
        write.replace = std::move(replacement);
        writes.push_back(std::move(write));
        return;
    }

    // Always emitted, even when it writes the guard's own bytes.
    write.replace = patch.replace;
    writes.push_back(std::move(write));
}

}  // namespace KestrixV4
