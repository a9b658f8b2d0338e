// Helpers shared by the manifest reader, the archive installer and the rule
// evaluation: bounded whole-file reads, digests, safe package-relative paths,
// lookups and the ordered-integer test. Stateless; any thread.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "core/checksum.h"
#include "mods/packages/mod_packages.h"

namespace KestrixV4 {

namespace {

constexpr size_t kMaxSafeNameBytes = 512;

void set_error(std::string* error, std::string text) {
    if (error) *error = std::move(text);
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

std::string option_label(const ModPackage& package, const ModConstraint& constraint, const std::string& id) {
    const ModOption* option = find_option(package, constraint.feature, id);
    return option ? option->label : id;
}

}  // namespace

bool read_file(const std::filesystem::path& path, std::string& bytes, std::string* error) {
    // Non-blocking so that a FIFO put where a file belongs cannot hang the
    // open; only regular files are read, since nothing else has a known size.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        set_error(error, "cannot open " + path.native());
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0 ||
        uint64_t(st.st_size) > kModReadFileMaxBytes) {
        ::close(fd);
        set_error(error, "archive is too large");
        return false;
    }
    bytes.reserve(size_t(st.st_size) + 1);
    bytes.resize(size_t(st.st_size));
    size_t done = 0;
    for (;;) {
        // One byte of room past the limit tells a file that grew while read.
        if (done == bytes.size()) {
            if (bytes.size() > kModReadFileMaxBytes) break;
            bytes.resize(std::min<uint64_t>(bytes.size() + 65536, kModReadFileMaxBytes + 1));
        }
        ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            set_error(error, "cannot read " + path.native());
            return false;
        }
        if (n == 0) break;
        done += size_t(n);
    }
    ::close(fd);
    if (done > kModReadFileMaxBytes) {
        set_error(error, "archive is too large");
        return false;
    }
    bytes.resize(done);
    return true;
}

std::string fingerprint_text(std::string_view text) {
    uint8_t digest[32];
    psx_sha256_compute(text.data(), text.size(), digest);
    return psx_sha256_hex(digest);
}

bool mod_lowercase_sha256(std::string_view text) {
    if (text.size() != 64) return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

bool safe_archive_name(std::string_view name) {
    if (name.empty() || name.size() > kMaxSafeNameBytes) return false;
    if (name[0] == '/' || name[0] == '\\') return false;
    if (name.size() >= 2 && ascii_letter(name[0]) && name[1] == ':') return false;
    // The generic normal form: a trailing separator, also one left by a
    // folded "..", shows as an empty last element.
    const std::filesystem::path normal = std::filesystem::path(std::string(name)).lexically_normal();
    for (const std::filesystem::path& element : normal) {
        const std::string& text = element.native();
        if (text.empty() || text == "." || text == "..") return false;
    }
    return true;
}

bool package_path_inside(const std::filesystem::path& folder, const std::filesystem::path& path) {
    std::error_code ec;
    const std::filesystem::path real_folder = std::filesystem::canonical(folder, ec);
    if (ec) return false;
    const std::filesystem::path real_path = std::filesystem::weakly_canonical(path, ec);
    if (ec) return false;
    const std::filesystem::path relative = real_path.lexically_relative(real_folder);
    return !relative.empty() && !relative.has_root_path() && *relative.begin() != ".." && relative != ".";
}

const ModOption* find_option(const ModPackage& package, std::string_view feature, std::string_view id) {
    for (const ModOption& option : package.options)
        if (option.feature == feature && option.id == id) return &option;
    return nullptr;
}

const ModResource* find_resource(const ModPackage& package, std::string_view feature, std::string_view id) {
    for (const ModResource& resource : package.resources)
        if (resource.feature == feature && resource.id == id) return &resource;
    return nullptr;
}

bool constraint_satisfied(const ModPackage& package, const ModConstraint& constraint, const ModValueLookup& value,
                          std::string* message) {
    if (constraint.kind != ModConstraintKind::ordered_integer) return false;
    const bool nondecreasing = constraint.direction == ModOrderDirection::nondecreasing;
    for (size_t i = 1; i < constraint.options.size(); ++i) {
        const std::string& earlier = constraint.options[i - 1];
        const std::string& later = constraint.options[i];
        int64_t a = 0, b = 0;
        bool a_integer = parse_canonical_int64(value(earlier), a);
        bool b_integer = parse_canonical_int64(value(later), b);
        if (!a_integer || !b_integer) {
            set_error(message, "constraint references a non-integer value");
            return false;
        }
        if (nondecreasing ? a <= b : a >= b) continue;
        set_error(message, option_label(package, constraint, earlier) +
                               (nondecreasing ? " must be less than or equal to " : " must be greater than or equal to ") +
                               option_label(package, constraint, later));
        return false;
    }
    return true;
}

bool parse_hex_bytes(std::string_view text, std::vector<uint8_t>& bytes) {
    bytes.clear();
    int high = -1;
    for (char c : text) {
        if (c == '_' || c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r') continue;
        int nibble = hex_digit(c);
        if (nibble < 0) return false;
        if (high < 0) {
            high = nibble;
        } else {
            bytes.push_back(uint8_t(high << 4 | nibble));
            high = -1;
        }
    }
    return high < 0;
}

bool parse_value_encoding(std::string_view name, ModValueEncoding& encoding) {
    for (size_t i = 0; i < kModValueEncodingNames.size(); ++i) {
        if (name == kModValueEncodingNames[i]) {
            encoding = static_cast<ModValueEncoding>(i);
            return true;
        }
    }
    return false;
}

}  // namespace KestrixV4
