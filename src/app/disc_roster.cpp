#include "app/disc_roster.h"

#include <algorithm>
#include <system_error>

#include "base/host_resolve.h"
#include "cdrom/disc_path.h"
#include "cdrom/disc_identity.h"

namespace fs = std::filesystem;

namespace KestrixV4 {

std::vector<fs::path> g_disc_roster;
std::vector<std::string> g_disc_roster_serials;
std::vector<int32_t> g_disc_program_subset;

namespace {

char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

std::string upper_text(std::string s) {
    for (char& c : s) c = upper(c);
    return s;
}

bool in_subset(const std::vector<int32_t>& subset, size_t index) {
    return std::find(subset.begin(), subset.end(), int32_t(index + 1)) != subset.end();
}

bool normal_shape(const std::string& key) { return key.size() == 10 && key[4] == '-'; }

}  // namespace

std::string disc_roster_key(const fs::path& path) {
    std::error_code ec;
    fs::path p = fs::absolute(path, ec);
    if (ec) p = path;
    p = p.lexically_normal();
    p.replace_extension();
    return p.string();
}

int disc_roster_index(const std::vector<fs::path>& roster, const fs::path& path) {
    if (path.empty()) return -1;
    const std::string key = disc_roster_key(path);
    for (size_t i = 0; i < roster.size(); ++i)
        if (disc_roster_key(roster[i]) == key) return int(i);
    const std::string stem = upper_text(path.stem().string());
    int found = -1;
    for (size_t i = 0; i < roster.size(); ++i) {
        if (upper_text(roster[i].stem().string()) != stem) continue;
        if (found >= 0) return -1;
        found = int(i);
    }
    return found;
}

std::vector<fs::path> disc_roster_program_subset(const std::vector<fs::path>& discs,
                                                 const std::vector<int32_t>& program_discs) {
    if (program_discs.empty()) return discs;
    std::vector<fs::path> out;
    for (int32_t n : program_discs)
        if (n >= 1 && uint64_t(n) <= discs.size()) out.push_back(discs[size_t(n) - 1]);
    return out;
}

std::string disc_roster_expected_serial(const std::vector<fs::path>& roster, const std::vector<std::string>& serials,
                                        const std::vector<int32_t>& subset, const fs::path& path,
                                        const std::string& title_serial) {
    const int at = disc_roster_index(roster, path);
    if (!serials.empty() && !subset.empty() && at >= 0 && !in_subset(subset, size_t(at))) return title_serial;
    if (serials.empty()) return title_serial;
    if (at >= 0 && size_t(at) < serials.size()) return serials[size_t(at)];
    return {};
}

std::string disc_roster_serial_list(const std::vector<std::string>& serials) {
    std::string out;
    for (const std::string& s : serials) {
        if (s.empty()) continue;
        const std::string key = disc_roster_serial_key(s);
        if (!out.empty()) out += ", ";
        out += normal_shape(key) ? key : s;
    }
    return out;
}

int disc_roster_judge_serial(const std::vector<std::string>& serials, size_t roster_size, const std::string& serial) {
    if (serials.empty() || serials.size() < roster_size) return 0;
    for (const std::string& s : serials)
        if (s.empty()) return 0;
    if (serial.empty()) return 2;
    const std::string key = disc_roster_serial_key(serial);
    for (const std::string& s : serials)
        if (disc_roster_serial_key(s) == key) return 1;
    return 2;
}

std::string disc_roster_wrong_disc_sentence(const std::string& found, const std::string& needed) {
    if (!found.empty() && !needed.empty()) return "This disc is " + found + ". This build needs " + needed + ".";
    if (!found.empty()) return "This disc is " + found + ". This build is made for another disc.";
    if (!needed.empty()) return "No serial was found on this disc. This build needs " + needed + ".";
    return {};
}

}  // namespace KestrixV4

using namespace KestrixV4;

std::string serial_for_list_judgement(const fs::path& path, const DiscIdentity& identity) {
    if (!identity.serial.empty() || identity.expected_serial_given || !identity.opened || !identity.iso_found ||
        g_disc_roster_serials.empty() || disc_roster_index(g_disc_roster, path) >= 0)
        return identity.serial;
    for (const std::string& s : g_disc_roster_serials) {
        if (s.empty()) continue;
        const DiscIdentity probe = identify_disc(path.string(), s, 0, false, false, nullptr);
        if (probe.serial_confirmed) return upper_text(s);
    }
    return {};
}

std::string resolve_selected_disc(const std::vector<fs::path>& roster, int number, const std::string& current) {
    if (roster.size() < 2 || number < 1 || size_t(number) > roster.size()) return current;
    if (disc_roster_index(roster, current) == number - 1) return current;
    return roster[size_t(number) - 1].string();
}

bool disc_belongs_to_other_program(const fs::path& path) {
    if (g_disc_program_subset.empty() || path.empty()) return false;
    const int at = disc_roster_index(g_disc_roster, path);
    if (at >= 0) return !in_subset(g_disc_program_subset, size_t(at));
    for (size_t i = 0; i < g_disc_roster_serials.size(); ++i) {
        const std::string& s = g_disc_roster_serials[i];
        if (s.empty() || in_subset(g_disc_program_subset, i)) continue;
        const DiscIdentity id = identify_disc(path.string(), s, 0, false, false, nullptr);
        if (id.opened && id.iso_found && id.serial_confirmed) return true;
    }
    return false;
}

std::string resolve_persisted_disc_path(const fs::path& remembered, const fs::path& base) {
    if (remembered.empty()) return {};
    return resolve_disc_path(host_resolve(base, remembered)).mount_path.string();
}
