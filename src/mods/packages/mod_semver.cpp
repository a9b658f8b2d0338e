// Package version texts: parse, order, requirement test, newest of a set.
#include <algorithm>
#include <cstring>

#include "mods/packages/mod_packages.h"

namespace KestrixV4 {

namespace {

// Digits only, at least one, within int64; leading zeros count for nothing.
bool parse_component(std::string_view text, int64_t& out) {
    if (text.empty()) return false;
    int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        int digit = c - '0';
        if (value > (INT64_MAX - digit) / 10) return false;
        value = value * 10 + digit;
    }
    out = value;
    return true;
}

int compare_bytes(std::string_view a, std::string_view b) {
    size_t n = std::min(a.size(), b.size());
    if (n != 0) {
        int c = std::memcmp(a.data(), b.data(), n);
        if (c != 0) return c;
    }
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}

int compare_numbers(int64_t a, int64_t b) { return a < b ? -1 : (a > b ? 1 : 0); }

}  // namespace

SemanticVersion parse_semver(std::string_view text) {
    SemanticVersion v;
    std::string_view core = text;
    size_t dash = text.find('-');
    if (dash != std::string_view::npos) {
        v.prerelease = std::string(text.substr(dash + 1));
        core = text.substr(0, dash);
    }
    size_t dot1 = core.find('.');
    if (dot1 == std::string_view::npos) return v;
    size_t dot2 = core.find('.', dot1 + 1);
    if (dot2 == std::string_view::npos) return v;
    // Anything after the patch number, even one lone '.', is refused: a
    // version is also a folder name, and "1.2.3." would name a second folder
    // for 1.2.3.
    std::string_view patch = core.substr(dot2 + 1);
    if (!parse_component(core.substr(0, dot1), v.major) ||
        !parse_component(core.substr(dot1 + 1, dot2 - dot1 - 1), v.minor) || !parse_component(patch, v.patch))
        return v;
    v.valid = true;
    return v;
}

int compare_semver(std::string_view a, std::string_view b) {
    SemanticVersion va = parse_semver(a);
    SemanticVersion vb = parse_semver(b);
    if (!va.valid || !vb.valid) return compare_bytes(a, b);
    if (int c = compare_numbers(va.major, vb.major)) return c;
    if (int c = compare_numbers(va.minor, vb.minor)) return c;
    if (int c = compare_numbers(va.patch, vb.patch)) return c;
    bool pre_a = !va.prerelease.empty(), pre_b = !vb.prerelease.empty();
    if (pre_a != pre_b) return pre_a ? -1 : 1;
    if (!pre_a) return 0;
    return compare_bytes(va.prerelease, vb.prerelease);
}

bool version_satisfies(std::string_view version, std::string_view requirement) {
    if (requirement.empty() || requirement == "*") return true;
    auto rest = [&](size_t n) { return requirement.substr(n); };
    if (requirement.starts_with(">=")) return compare_semver(version, rest(2)) >= 0;
    if (requirement.starts_with("<=")) return compare_semver(version, rest(2)) <= 0;
    if (requirement.starts_with(">")) return compare_semver(version, rest(1)) > 0;
    if (requirement.starts_with("<")) return compare_semver(version, rest(1)) < 0;
    if (requirement.starts_with("^")) {
        SemanticVersion v = parse_semver(version);
        SemanticVersion base = parse_semver(rest(1));
        return v.valid && base.valid && v.major == base.major && compare_semver(version, rest(1)) >= 0;
    }
    return version == requirement;
}

std::string newest_semver(std::vector<std::string_view> versions) {
    if (versions.empty()) return {};
    std::sort(versions.begin(), versions.end(),
              [](std::string_view a, std::string_view b) { return compare_bytes(a, b) < 0; });
    std::string_view chosen = versions.front();
    for (size_t i = 1; i < versions.size(); ++i)
        if (compare_semver(versions[i], chosen) > 0) chosen = versions[i];
    return std::string(chosen);
}

}  // namespace KestrixV4
