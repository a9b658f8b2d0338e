// Mod package records, package versions and the option value grammar.
// Plain values with no state of their own: any thread.
#pragma once
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace KestrixV4 {

// The numbers are stored and compared by the rest of the mod code.
enum class ModChannel : int32_t { stable = 0, experimental = 1, developer = 2 };
enum class ModPackageOrigin : int32_t { bundled = 0, installed = 1 };
enum class ModOptionType : int32_t { boolean = 0, choice = 1, integer = 2, decimal = 3, binding = 4 };
enum class ModDisplayContext : int32_t { any = 0, offline = 1, online = 2 };
enum class ModConstraintKind : int32_t { ordered_integer = 0, requires_feature = 1, distinct_values = 2 };
enum class ModOrderDirection : int32_t { nondecreasing = 0, nonincreasing = 1 };
enum class ModPatchTarget : int32_t { main_exe = 0, disc_raw = 1, disc_user = 2 };
enum class ModValueEncoding : int32_t { u8 = 0, u16le = 1, u32le = 2, mips_lui_ori_u32 = 3 };
enum class ModIntegerPredicateOp : int32_t { eq = 0, ne = 1, lt = 2, le = 3, gt = 4, ge = 5 };

inline constexpr std::array<const char*, 3> kModChannelNames = {"stable", "experimental", "developer"};
inline constexpr std::array<const char*, 4> kModValueEncodingNames = {"u8", "u16le", "u32le",
                                                                      "mips_lui_ori_u32"};
inline constexpr std::array<const char*, 6> kModIntegerPredicateOpNames = {"eq", "ne", "lt",
                                                                           "le", "gt", "ge"};

// Bytes a value occupies, by ModValueEncoding. A LUI/ORI pair is two whole
// instructions, of which only the two immediates are ever replaced.
inline constexpr std::array<int, 4> kModValueEncodingWidth = {1, 2, 4, 8};
// Largest value each encoding carries, by ModValueEncoding.
inline constexpr std::array<uint64_t, 4> kModValueEncodingMax = {255u, 65535u, 4294967295u, 4294967295u};

// Option id (or other key) to required value, iterated in byte order.
using ModConditionMap = std::map<std::string, std::string>;

struct ModAuthorLink {
    std::string name;
    std::string url;
    bool operator==(const ModAuthorLink&) const = default;
};

struct ModTarget {
    std::string game_id;
    std::string exe_sha256;
    std::string disc_sha256;
    bool operator==(const ModTarget&) const = default;
};

struct ModRequirement {
    std::string id;
    std::string version = "*";
    bool operator==(const ModRequirement&) const = default;
};

struct ModFeature {
    std::string id;
    std::string name;
    std::string author;
    std::string description;
    std::string group = "General";
    ModChannel channel = ModChannel::stable;
    bool default_enabled = false;
    bool hidden = false;
    bool legacy = false;
    bool quick = false;
    bool host_only = false;
    bool vsync_off = false;
    bool operator==(const ModFeature&) const = default;
};

struct ModChoice {
    std::string value;
    std::string label;
    bool operator==(const ModChoice&) const = default;
};

struct ModOption {
    std::string feature;
    std::string id;
    std::string label;
    std::string description;
    std::string group = "General";
    ModOptionType type = ModOptionType::boolean;
    std::string default_value;
    int64_t min = 0;
    int64_t max = 0;
    int64_t step = 1;
    bool slider = false;
    bool allow_wheel = false;
    int64_t display_divisor = 1;
    std::vector<ModChoice> choices;
    std::string disabled_by;
    ModDisplayContext display_context = ModDisplayContext::any;
    bool operator==(const ModOption&) const = default;
};

struct ModConstraint {
    std::string feature;
    ModConstraintKind kind = ModConstraintKind::ordered_integer;
    ModOrderDirection direction = ModOrderDirection::nondecreasing;
    std::vector<std::string> options;
    std::string requires_feature;
    std::string requires_option;
    std::string requires_value;
    bool operator==(const ModConstraint&) const = default;
};

struct ModFeatureRequirement {
    std::string feature;
    std::string package;
    std::string version = "*";
    std::string requires_feature;
    ModConditionMap conditions;
    bool operator==(const ModFeatureRequirement&) const = default;
};

struct ModPatchField {
    int64_t offset = 0;
    std::vector<uint8_t> replace;
    std::string option;
    ModValueEncoding encoding = ModValueEncoding::u8;
    int64_t addend = 0;
    bool operator==(const ModPatchField&) const = default;
};

struct ModPatch {
    std::string feature;
    ModPatchTarget target = ModPatchTarget::main_exe;
    int64_t offset = 0;
    std::vector<uint8_t> expected;
    std::vector<uint8_t> replace;
    std::string replace_from_option;
    ModValueEncoding replace_from_encoding = ModValueEncoding::u8;
    int64_t replace_from_offset = 0;
    int64_t replace_from_addend = 0;
    bool omit_when_default = false;
    std::string when_option;
    std::string when_value;
    ModConditionMap conditions;
    bool has_when_integer = false;
    std::string when_integer_option;
    ModIntegerPredicateOp when_integer_op = ModIntegerPredicateOp::eq;
    int64_t when_integer_value = 0;
    std::vector<ModPatchField> fields;
    int64_t order = 0;
    bool operator==(const ModPatch&) const = default;
};

struct ModOverlay {
    std::string feature;
    ModPatchTarget target = ModPatchTarget::disc_raw;
    int64_t offset = 0;
    std::filesystem::path file;
    std::string resource;
    int64_t resource_offset = 0;
    std::string sha256;
    std::string expected_sha256;
    int64_t size = 0;
    ModConditionMap conditions;
    bool has_when_feature = false;
    std::string when_feature_package;
    std::string when_feature_feature;
    bool when_feature_enabled = true;
    int64_t order = 0;
    bool operator==(const ModOverlay&) const = default;
};

struct ModPlugin {
    std::string feature;
    std::string id;
    ModConditionMap conditions;
    int64_t order = 0;
    // Netplay role; at most one is set.
    bool local_view = false;
    bool input = false;
    bool host_output = false;
    bool host_only = false;
    bool operator==(const ModPlugin&) const = default;
};

struct ModResource {
    std::string feature;
    ModConditionMap conditions;
    std::string id;
    std::string label;
    std::string description;
    std::string file_patterns;
    std::string file_description;
    std::string texture_game_id;
    std::string format = "file";
    bool required = false;
    // Non-zero only for verified media, which then also carries sha256.
    int64_t size = 0;
    std::string sha256;
    std::string shared_source;
    bool input_only = false;
    bool hidden = false;
    std::string default_path;
    bool operator==(const ModResource&) const = default;
};

struct ModDerivedDisc {
    std::string kind;
    std::filesystem::path patch;
    std::string patch_sha256;
    int64_t output_size = 0;
    std::string output_sha256;
    std::string when_option;
    std::string when_value;
    ModConditionMap conditions;
    bool operator==(const ModDerivedDisc&) const = default;
};

// One package version as its manifest describes it.
struct ModPackage {
    int32_t format_version = 0;
    std::string id;
    std::string version;
    std::string name;
    std::string author;
    std::vector<ModAuthorLink> author_links;
    std::string description;
    std::string license;
    std::string source_name;
    std::string source_url;
    std::string resolver = "declarative";
    std::string prepare;
    std::string save_compatibility = "shared";
    ModChannel channel = ModChannel::stable;
    ModPackageOrigin origin = ModPackageOrigin::installed;
    std::filesystem::path directory;
    std::vector<ModTarget> targets;
    std::vector<ModRequirement> dependencies;
    std::vector<std::string> conflicts;
    std::vector<std::string> disables;
    std::vector<ModFeature> features;
    std::vector<ModOption> options;
    std::vector<ModConstraint> constraints;
    std::vector<ModFeatureRequirement> requirements;
    std::vector<ModPatch> patches;
    std::vector<ModOverlay> overlays;
    std::vector<ModPlugin> plugins;
    std::vector<ModResource> resources;
    std::vector<ModDerivedDisc> derived_discs;
    bool operator==(const ModPackage&) const = default;
};

struct ModFeatureSelection {
    bool enabled = false;
    // False while the feature follows its manifest default_enabled.
    bool enabled_explicit = false;
    std::map<std::string, std::string> values;
    std::map<std::string, std::string> resources;
    bool operator==(const ModFeatureSelection&) const = default;
};

struct ModSelection {
    // Package-level switch; only legacy packages use it.
    bool enabled = false;
    // The catalogue's key of the chosen version; empty picks the newest.
    std::string version;
    std::map<std::string, std::string> values;
    std::map<std::string, ModFeatureSelection> features;

    ModSelection() = default;
    ModSelection(const ModSelection&) = default;
    ModSelection& operator=(const ModSelection&) = default;
    // A moved-from selection is empty (switch off, no version, no values),
    // not merely valid.
    ModSelection(ModSelection&& other) noexcept;
    ModSelection& operator=(ModSelection&& other) noexcept;
    ~ModSelection() = default;
    bool operator==(const ModSelection&) const = default;
};

// "stable" for every value that is not a known channel.
const char* mod_channel_name(ModChannel channel);
// Exact, case-sensitive names only; `channel` is left alone otherwise.
bool mod_channel_from_name(std::string_view name, ModChannel& channel);

// Ids of packages, features, options, resources, plugins and preparers:
// 1 to 96 of a-z 0-9 - . _, not starting or ending with '.'.
bool mod_id_valid(std::string_view id);

// --- Package versions ---

struct SemanticVersion {
    int64_t major = 0;
    int64_t minor = 0;
    int64_t patch = 0;
    // Empty means a release.
    std::string prerelease;
    bool valid = false;
};

SemanticVersion parse_semver(std::string_view text);
// Negative, zero or positive as `a` orders before, equal to or after `b`.
int compare_semver(std::string_view a, std::string_view b);
bool version_satisfies(std::string_view version, std::string_view requirement);
// The newest of a package's version texts, visiting them in byte order so
// that of versions ordering equal the byte-wise first is kept; empty when
// there are none.
std::string newest_semver(std::vector<std::string_view> versions);

// --- Package helpers ---

// Largest file read_file takes: an archive or payload is held in memory whole.
inline constexpr uint64_t kModReadFileMaxBytes = UINT64_C(268435456);

// Reads a whole regular file. Fails with "cannot open <path>", "archive is
// too large" (also when the size cannot be known) or "cannot read <path>".
bool read_file(const std::filesystem::path& path, std::string& bytes, std::string* error);
// SHA-256 of the bytes as 64 lower-case hexadecimal digits.
std::string fingerprint_text(std::string_view text);
// Whether a relative path stays inside a package folder and names something
// in it (not the folder itself, no trailing separator).
bool safe_archive_name(std::string_view name);
// Whether `path`, with its links followed, is inside `folder` (and not the
// folder itself). safe_archive_name checks only the text; a link planted in
// a package folder could still lead out of the store.
bool package_path_inside(const std::filesystem::path& folder, const std::filesystem::path& path);
// 64 lower-case hexadecimal digits.
bool mod_lowercase_sha256(std::string_view text);

const ModOption* find_option(const ModPackage& package, std::string_view feature, std::string_view id);
const ModResource* find_resource(const ModPackage& package, std::string_view feature, std::string_view id);

// Option id to value text (empty when the option has no value).
using ModValueLookup = std::function<std::string(const std::string& option_id)>;
// Evaluates an ordered_integer constraint (any other kind is false); on
// failure sets `message`, when given, to the reason.
bool constraint_satisfied(const ModPackage& package, const ModConstraint& constraint, const ModValueLookup& value,
                          std::string* message = nullptr);

// Hex text of patches: '_' and white space are dropped, the rest is pairs of
// hex digits, high nibble first. The empty text is no bytes.
bool parse_hex_bytes(std::string_view text, std::vector<uint8_t>& bytes);
// Exact encoding names only; `encoding` is left alone otherwise.
bool parse_value_encoding(std::string_view name, ModValueEncoding& encoding);

// --- Option values ---

// Whether `text` is a valid value of `option`; values travel as text.
bool valid_option_value(const ModOption& option, const std::string& text);
// True when `text` is the canonical decimal form of a 64-bit integer. The
// value is stored whenever a number could be converted, even on false.
bool parse_canonical_int64(const std::string& text, int64_t& value);

// --- Resolved plan ---

// What one game and disc get from the selected packages. The package records
// are shared and immutable so that a committed plan outlives rescans of the
// catalogue it was resolved from.
struct ModResolution {
    struct Write {
        struct Field {
            uint64_t offset = 0;
            std::vector<uint8_t> bytes;
            bool operator==(const Field&) const = default;
        };
        ModPatchTarget target = ModPatchTarget::main_exe;
        uint64_t address = 0;
        std::vector<uint8_t> expected;
        // Either the whole replacement or sparse fields, never both.
        std::vector<uint8_t> replace;
        std::vector<Field> fields;
        std::string package;
        std::string feature;
        bool operator==(const Write&) const = default;
    };
    struct Overlay {
        ModPatchTarget target = ModPatchTarget::disc_raw;
        uint64_t offset = 0;
        std::vector<uint8_t> payload;
        std::string sha256;
        std::string expected_sha256;
        std::string package;
        std::string feature;
        bool operator==(const Overlay&) const = default;
    };
    struct DerivedDisc {
        std::string kind;
        std::filesystem::path patch;
        std::string patch_sha256;
        uint64_t output_size = 0;
        std::string output_sha256;
        std::string package;
        bool operator==(const DerivedDisc&) const = default;
    };
    struct Plugin {
        std::string id;
        std::string package;
        std::string feature;
        bool local_view = false;
        bool input = false;
        bool host_output = false;
        bool host_only = false;
        bool operator==(const Plugin&) const = default;
    };
    struct Resource {
        std::string package;
        std::string feature;
        std::string id;
        std::filesystem::path path;
        std::string format;
        std::string sha256;
        // Verified media, shared by every copy of the plan; null otherwise.
        std::shared_ptr<const std::vector<uint8_t>> bytes;
        bool operator==(const Resource&) const = default;
    };
    struct Diagnostic {
        std::string message;
        std::string resource;
        std::string package;
        std::string feature;
        std::string other_package;
        std::string other_feature;
        bool operator==(const Diagnostic&) const = default;
    };
    struct ImplicitFeature {
        std::string package;
        std::string feature;
        std::string required_by_package;
        std::string required_by_feature;
        bool operator==(const ImplicitFeature&) const = default;
    };

    bool ok = false;
    std::string fingerprint;
    // In dependency order.
    std::vector<std::shared_ptr<const ModPackage>> packages;
    std::vector<Write> writes;
    std::vector<Overlay> overlays;
    std::vector<DerivedDisc> derived_discs;
    std::vector<Plugin> plugins;
    std::vector<Resource> resources;
    std::vector<Diagnostic> diagnostics;
    std::vector<ImplicitFeature> implicit_features;
    std::map<std::string, ModSelection> selections;
    std::vector<std::string> errors;

    ModResolution() = default;
    ModResolution(const ModResolution&) = default;
    // A moved-from plan is empty, not merely valid.
    ModResolution(ModResolution&& other) noexcept;
    ModResolution& operator=(const ModResolution& other);
    ModResolution& operator=(ModResolution&& other) noexcept;
    ~ModResolution() = default;
};

}  // namespace KestrixV4
