// Channel names, the id rule and the grammar of option values.
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "mods/packages/mod_packages.h"

namespace KestrixV4 {

namespace {

constexpr size_t kMaxIdBytes = 96;
constexpr size_t kMaxDecimalBytes = 32;
constexpr int kMaxBindingParts = 3;
constexpr size_t kMaxBindingPartBytes = 23;
constexpr int kMaxKeyCode = 511;
constexpr int kMaxMouseButton = 5;

// "N" of "key:N" / "mouse:N": 1 to 3 digits, no leading zero, 1..max.
bool binding_number(std::string_view text, int max) {
    if (text.empty() || text.size() > 3 || text[0] == '0') return false;
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    return value >= 1 && value <= max;
}

bool binding_part_valid(std::string_view part, bool allow_wheel) {
    if (part.empty() || part.size() > kMaxBindingPartBytes) return false;
    if (part == "none") return true;
    if (part == "wheel:up" || part == "wheel:down") return allow_wheel;
    if (part.starts_with("key:")) return binding_number(part.substr(4), kMaxKeyCode);
    if (part.starts_with("mouse:")) return binding_number(part.substr(6), kMaxMouseButton);
    return false;
}

bool binding_valid(const std::string& text, bool allow_wheel) {
    // Read up to the first NUL, as the binding's consumers do.
    std::string_view rest(text.c_str());
    for (int parts = 1;; ++parts) {
        if (parts > kMaxBindingParts) return false;
        size_t comma = rest.find(',');
        if (!binding_part_valid(rest.substr(0, comma), allow_wheel)) return false;
        if (comma == std::string_view::npos) return true;
        rest.remove_prefix(comma + 1);
    }
}

bool decimal_valid(const ModOption& option, const std::string& text) {
    if (text == "default" && option.default_value == "default") return true;
    if (text.empty() || text.size() > kMaxDecimalBytes || text[0] < '0' || text[0] > '9') return false;
    char* end = nullptr;
    double value = std::strtod(text.c_str(), &end);
    if (end != text.c_str() + text.size() || !std::isfinite(value)) return false;
    return value >= static_cast<double>(option.min) && value <= static_cast<double>(option.max);
}

bool integer_valid(const ModOption& option, const std::string& text) {
    int64_t value = 0;
    if (!parse_canonical_int64(text, value)) return false;
    if (value < option.min || value > option.max || option.step < 1) return false;
    // The distance from min fits in 64 unsigned bits even when min is far negative.
    uint64_t distance = static_cast<uint64_t>(value) - static_cast<uint64_t>(option.min);
    return distance % static_cast<uint64_t>(option.step) == 0;
}

}  // namespace

const char* mod_channel_name(ModChannel channel) {
    switch (channel) {
    case ModChannel::experimental: return kModChannelNames[1];
    case ModChannel::developer: return kModChannelNames[2];
    default: return kModChannelNames[0];
    }
}

bool mod_channel_from_name(std::string_view name, ModChannel& channel) {
    for (size_t i = 0; i < kModChannelNames.size(); ++i) {
        if (name == kModChannelNames[i]) {
            channel = static_cast<ModChannel>(i);
            return true;
        }
    }
    return false;
}

bool mod_id_valid(std::string_view id) {
    if (id.empty() || id.size() > kMaxIdBytes || id.front() == '.' || id.back() == '.') return false;
    for (char c : id) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
        if (!ok) return false;
    }
    return true;
}

bool parse_canonical_int64(const std::string& text, int64_t& value) {
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    long long converted = std::strtoll(begin, &end, 10);
    if (end == begin || errno == ERANGE) return false;
    value = converted;
    if (end != begin + text.size()) return false;
    return text == std::to_string(converted);
}

bool valid_option_value(const ModOption& option, const std::string& text) {
    switch (option.type) {
    case ModOptionType::boolean: return text == "true" || text == "false";
    case ModOptionType::choice:
        for (const ModChoice& choice : option.choices)
            if (choice.value == text) return true;
        return false;
    case ModOptionType::decimal: return decimal_valid(option, text);
    case ModOptionType::binding: return binding_valid(text, option.allow_wheel);
    default: return integer_valid(option, text);
    }
}

}  // namespace KestrixV4
