#include "config/settings_toml.h"

#include "base/file_util.h"

#include <cstdio>
#include <limits>
#include <sstream>

namespace KestrixV4 {

namespace {

// settings.toml is a few kilobytes; anything near this is not one.
constexpr uint64_t kMaxSettingsFileBytes = UINT64_C(16) << 20;

// The parser recurses once per level of arrays, inline tables and dotted-key
// parts (and so does destroying the result); a few thousand levels overflow
// the stack. Real files nest two or three levels.
constexpr int kMaxNesting = 64;

// Scans outside strings and comments: bracket depth, and the dots of one key
// (counted between separators; a number or time in a value has at most one).
bool nesting_within_limit(const std::string& s) {
    int depth = 0, dots = 0;
    size_t i = 0, n = s.size();
    auto run_of = [&](char q, size_t at) {
        size_t k = at;
        while (k < n && s[k] == q) ++k;
        return k - at;
    };
    while (i < n) {
        char c = s[i];
        if (c == '#') {
            while (i < n && s[i] != '\n') ++i;
            continue;
        }
        if (c == '"' || c == '\'') {
            bool basic = c == '"';
            if (run_of(c, i) >= 3) {
                i += 3;
                while (i < n) {
                    if (basic && s[i] == '\\') {
                        i += 2;
                        continue;
                    }
                    if (s[i] == c) {
                        size_t r = run_of(c, i);
                        i += r;
                        if (r >= 3) break;
                        continue;
                    }
                    ++i;
                }
            } else {
                ++i;
                while (i < n && s[i] != c && s[i] != '\n') i += (basic && s[i] == '\\') ? 2 : 1;
                if (i < n && s[i] == c) ++i;
            }
            continue;
        }
        switch (c) {
        case '[':
        case '{':
            if (++depth > kMaxNesting) return false;
            dots = 0;
            break;
        case ']':
        case '}':
            if (depth > 0) --depth;
            dots = 0;
            break;
        case '=':
        case ',':
        case '\n':
            dots = 0;
            break;
        case '.':
            if (++dots > kMaxNesting) return false;
            break;
        default:
            break;
        }
        ++i;
    }
    return true;
}

}  // namespace

const char* settings_toml_unparsable(const std::string& text) {
    // The TOML parser reads past the end of its text on some malformed
    // UTF-8; a TOML document must be valid UTF-8 anyway.
    if (!settings_toml_valid_utf8(text)) return "not valid UTF-8";
    if (!nesting_within_limit(text)) return "nested too deeply";
    return nullptr;
}

bool settings_toml_parse(const std::string& text, const std::string& name, toml::value& out,
                         SettingsTomlError* error) {
    if (error) *error = {};
    if (const char* why = settings_toml_unparsable(text)) {
        if (error) error->problem = std::string("is ") + why;
        return false;
    }
    try {
        std::istringstream in(text);
        out = toml::parse(in, name);
        return true;
    } catch (const toml::exception& e) {
        if (error) *error = {e.location().line(), e.location().column(), {}};
        return false;
    } catch (...) {
        return false;
    }
}

bool settings_toml_parse_file(const std::filesystem::path& path, toml::value& out, SettingsTomlError* error) {
    if (error) *error = {};
    std::string text;
    std::error_code ec;
    const uint64_t size = std::filesystem::file_size(path, ec);
    if (!ec && size > kMaxSettingsFileBytes) {
        if (error)
            error->problem = "is too large (" + std::to_string(size) + " bytes; a settings file holds at most " +
                             std::to_string(kMaxSettingsFileBytes) + ")";
        return false;
    }
    std::string why;
    if (!base_read_file(path, text, &why, kMaxSettingsFileBytes)) {
        if (error) error->problem = "cannot be read (" + why + ")";
        return false;
    }
    // The parser copies the name it is given into every piece of text it
    // reads; a file name stays in a string's own storage where a full path
    // costs an allocation per copy. Only the line and column of a syntax
    // error are reported.
    return settings_toml_parse(text, path.filename().string(), out, error);
}

bool settings_toml_valid_utf8(const std::string& text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    size_t n = text.size(), i = 0;
    while (i < n) {
        unsigned c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        size_t len;
        uint32_t cp;
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (n - i < len) return false;
        for (size_t k = 1; k < len; ++k) {
            if ((p[i + k] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        if ((len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) || cp > 0x10FFFF ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += len;
    }
    return true;
}

std::string settings_toml_quote(const std::string& text) {
    std::string out = "\"";
    for (char ch : text) {
        unsigned char c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\f': out += "\\f"; break;
        case '\r': out += "\\r"; break;
        default:
            if (c < 0x20 || c == 0x7F) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04X", unsigned(c));
                out += buf;
            } else {
                out += ch;
            }
        }
    }
    out += '"';
    return out;
}

std::string settings_toml_value_text(const toml::value& value) {
    if (value.is_string()) return settings_toml_quote(value.as_string().str);
    // Unlimited width keeps arrays and inline tables on one line.
    std::string text = toml::visit(
        toml::serializer<toml::value>(std::numeric_limits<std::size_t>::max(), 17, true), value);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

}  // namespace KestrixV4
