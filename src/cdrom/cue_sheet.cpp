#include "cdrom/cue_sheet.h"

#include <cctype>
#include <cstdio>
#include <fstream>
#include <system_error>

namespace fs = std::filesystem;

namespace KestrixV4 {
namespace {

std::string upper_ascii(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

bool equal_ci(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::toupper(static_cast<unsigned char>(a[i])) !=
            std::toupper(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

// Next whitespace-separated word starting at `pos`; advances `pos` past it.
std::string next_word(const std::string& s, std::size_t& pos) {
    while (pos < s.size() && std::isspace(static_cast<unsigned char>(s[pos]))) ++pos;
    const std::size_t start = pos;
    while (pos < s.size() && !std::isspace(static_cast<unsigned char>(s[pos]))) ++pos;
    return s.substr(start, pos - start);
}

// mm:ss:ff in sectors; the cue's numbers are taken as written (64-bit
// arithmetic so that absurd values wrap instead of overflowing).
uint32_t msf_to_sectors(int m, int s, int f) {
    const int64_t v = int64_t{m} * 4500 + int64_t{s} * 75 + int64_t{f};
    return static_cast<uint32_t>(static_cast<uint64_t>(v));
}

bool is_directory_path(const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(p, ec);
}

std::string file_name_of(const fs::path& p) { return p.filename().string(); }

bool is_data_image_extension(const fs::path& p) {
    return path_has_extension_ci(p, ".bin") || path_has_extension_ci(p, ".img") ||
           path_has_extension_ci(p, ".iso") || path_has_extension_ci(p, ".car");
}

// The cue owns the image when it is usable and one of its FILEs is the image.
bool cue_owns_image(const fs::path& cue, const fs::path& image) {
    const CueSheet sheet = parse_cue_sheet(cue);
    if (!sheet.usable()) return false;
    for (const CueFileRef& f : sheet.files) {
        if (same_file_path(f.path, image)) return true;
    }
    return false;
}

fs::path find_owning_cue(const fs::path& image) {
    fs::path sibling = image;
    sibling.replace_extension(".cue");
    if (is_regular_file_path(sibling) && cue_owns_image(sibling, image)) return sibling;
    const fs::path folder = image.parent_path();
    if (!is_directory_path(folder)) return {};
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path entry = it->path();
        if (!path_has_extension_ci(entry, ".cue")) continue;
        if (same_file_path(entry, sibling)) continue;
        if (cue_owns_image(entry, image)) return entry;
    }
    return {};
}

fs::path data_path_of(const CueSheet& sheet, const fs::path& fallback) {
    const std::size_t i = sheet.data_file_index();
    if (i < sheet.files.size()) return sheet.files[i].path;
    return fallback;
}

fs::path find_cue_fallback(const CueSheet& sheet, const fs::path& cue) {
    const std::size_t di = sheet.data_file_index();
    if (di < sheet.files.size() && sheet.files[di].binary && sheet.files[di].exists)
        return sheet.files[di].path;
    for (const CueFileRef& f : sheet.files) {
        if (f.binary && f.exists) return f.path;
    }
    for (const char* ext : {".bin", ".img", ".iso", ".car"}) {
        fs::path candidate = cue;
        candidate.replace_extension(ext);
        if (is_regular_file_path(candidate)) return candidate;
    }
    const fs::path folder = cue.parent_path();
    if (!is_directory_path(folder)) return {};
    const std::string stem = cue.stem().string();
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path entry = it->path();
        if (entry.stem().string() != stem || !is_data_image_extension(entry)) continue;
        if (is_regular_file_path(entry)) return entry;
    }
    return {};
}

std::string unusable_cue_note(const CueSheet& sheet, const std::string& cue_name) {
    const std::string quoted = "\"" + cue_name + "\"";
    if (!sheet.ok) return "The cue sheet " + quoted + " could not be read.";
    if (sheet.has_non_binary_file()) {
        return "The cue sheet " + quoted +
               " references a non-BINARY track payload (WAVE/MP3), which has no fixed sector "
               "geometry and cannot be mounted.";
    }
    if (!sheet.files.empty()) {
        std::string list;
        for (const CueFileRef& f : sheet.files) {
            if (f.exists) continue;
            if (!list.empty()) list += ", ";
            list += "\"" + f.name + "\"";
        }
        return "The cue sheet " + quoted + " references files that are not next to it: " + list +
               ".";
    }
    return "The cue sheet " + quoted + " names no FILE.";
}

}  // namespace

bool is_regular_file_path(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

bool CueSheet::usable() const {
    if (!ok || files.empty()) return false;
    for (const CueFileRef& f : files) {
        if (!f.binary || !f.exists) return false;
    }
    return true;
}

bool CueSheet::has_non_binary_file() const {
    for (const CueFileRef& f : files) {
        if (!f.binary) return true;
    }
    return false;
}

std::size_t CueSheet::data_file_index() const {
    for (const CueTrackRef& t : tracks) {
        if (!t.audio && t.file_index < files.size()) return static_cast<std::size_t>(t.file_index);
    }
    return 0;
}

bool path_has_extension_ci(const fs::path& path, const std::string& extension) {
    const std::string name = path.filename().string();
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos) return false;
    return equal_ci(name.substr(dot), extension);
}

fs::path absolute_or_self(const fs::path& path) {
    if (path.has_root_directory()) return path;
    std::error_code ec;
    fs::path abs = fs::absolute(path, ec);
    if (ec) return path;
    return abs;
}

bool same_file_path(const fs::path& a, const fs::path& b) {
    std::error_code ec;
    if (fs::exists(a, ec) && fs::exists(b, ec)) {
        if (fs::equivalent(a, b, ec) && !ec) return true;
    }
    return a.lexically_normal() == b.lexically_normal();
}

fs::path resolve_cue_relative_file(const fs::path& folder, const std::string& name) {
    std::string fixed = name;
    for (char& c : fixed) {
        if (c == '\\') c = '/';
    }
    const fs::path named(fixed);
    const fs::path candidate = named.is_absolute() ? named : folder / named;
    std::error_code ec;
    if (fs::exists(candidate, ec)) return candidate;
    const fs::path parent = candidate.parent_path();
    if (is_directory_path(parent)) {
        const std::string want = candidate.filename().string();
        for (fs::directory_iterator it(parent, ec), end; !ec && it != end; it.increment(ec)) {
            if (equal_ci(it->path().filename().string(), want)) return it->path();
        }
    }
    return candidate;
}

CueSheet parse_cue_sheet(const fs::path& cue_path) {
    CueSheet sheet;
    // Only regular files are read: a FIFO would block the open.
    if (!is_regular_file_path(cue_path)) return sheet;
    std::error_code ec;
    const uintmax_t size = fs::file_size(cue_path, ec);
    if (ec || size > kCueSheetMaxBytes) return sheet;
    std::ifstream in(cue_path, std::ios::binary);
    if (!in) return sheet;
    sheet.ok = true;
    const fs::path folder = cue_path.parent_path();

    int open_track = -1;
    int finished_track = -1;
    uint32_t pending_pregap = 0;
    bool audio = false;
    uint32_t sector_size = 0;
    bool has_index0 = false;
    uint32_t index0 = 0;

    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::string up = upper_ascii(line);

        const std::size_t file_at = up.find("FILE");
        if (file_at != std::string::npos) {
            const std::string rest = line.substr(file_at + 4);
            std::string name;
            std::string type;
            bool take = false;
            const std::size_t q1 = rest.find('"');
            if (q1 != std::string::npos) {
                const std::size_t q2 = rest.find('"', q1 + 1);
                if (q2 != std::string::npos && q2 > q1 + 1) {
                    name = rest.substr(q1 + 1, q2 - q1 - 1);
                    std::size_t pos = q2 + 1;
                    type = next_word(rest, pos);
                    take = true;
                }
            } else {
                std::size_t pos = 0;
                name = next_word(rest, pos);
                if (!name.empty()) {
                    type = next_word(rest, pos);
                    take = true;
                }
            }
            if (take) {
                CueFileRef ref;
                ref.name = name;
                const fs::path resolved = resolve_cue_relative_file(folder, name);
                ref.path = resolved.string();
                ref.binary = equal_ci(type, "BINARY");
                ref.exists = is_regular_file_path(resolved);
                sheet.files.push_back(std::move(ref));
            }
            open_track = -1;
            finished_track = -1;
            pending_pregap = 0;
            has_index0 = false;
            index0 = 0;
            continue;
        }

        int number = 0;
        char type_word[32] = {};
        if (std::sscanf(up.c_str(), " TRACK %d %31s", &number, type_word) == 2) {
            open_track = number;
            const std::string type(type_word);
            if (type.find("AUDIO") != std::string::npos) {
                audio = true;
                sector_size = 2352;
            } else {
                audio = false;
                sector_size = 0;
                if (type.find("/2048") != std::string::npos) sector_size = 2048;
                else if (type.find("/2336") != std::string::npos) sector_size = 2336;
                else if (type.find("/2352") != std::string::npos) sector_size = 2352;
            }
            finished_track = -1;
            pending_pregap = 0;
            has_index0 = false;
            index0 = 0;
            continue;
        }

        int m = 0, s = 0, f = 0;
        if (std::sscanf(up.c_str(), " PREGAP %d:%d:%d", &m, &s, &f) == 3) {
            if (open_track > 0) pending_pregap = msf_to_sectors(m, s, f);
            continue;
        }
        if (std::sscanf(up.c_str(), " POSTGAP %d:%d:%d", &m, &s, &f) == 3) {
            if (finished_track != -1 && !sheet.tracks.empty() &&
                sheet.tracks.back().number == finished_track)
                sheet.tracks.back().postgap = msf_to_sectors(m, s, f);
            continue;
        }
        int index = 0;
        if (std::sscanf(up.c_str(), " INDEX %d %d:%d:%d", &index, &m, &s, &f) == 4) {
            if (open_track <= 0 || sheet.files.empty()) continue;
            if (index == 0) {
                has_index0 = true;
                index0 = msf_to_sectors(m, s, f);
            } else if (index == 1) {
                CueTrackRef t;
                t.number = open_track;
                t.audio = audio;
                t.file_index = sheet.files.size() - 1;
                t.index1 = msf_to_sectors(m, s, f);
                t.index0 = index0;
                t.has_index0 = has_index0;
                t.pregap = pending_pregap;
                t.sector_size = sector_size;
                sheet.tracks.push_back(t);
                finished_track = open_track;
                open_track = -1;
            }
            continue;
        }
    }
    return sheet;
}

DiscPathResolution resolve_disc_path(const fs::path& path) {
    DiscPathResolution r;
    r.requested = absolute_or_self(path);
    r.mount_path = r.requested;
    r.data_path = r.requested;
    if (path.empty() || path_has_extension_ci(path, ".chd")) return r;

    if (path_has_extension_ci(path, ".cue")) {
        const CueSheet sheet = parse_cue_sheet(r.requested);
        if (sheet.usable()) {
            r.mounts_cue = true;
            r.data_path = data_path_of(sheet, r.requested);
            return r;
        }
        const std::string cue_name = file_name_of(r.requested);
        const fs::path fallback = find_cue_fallback(sheet, r.requested);
        if (!fallback.empty()) {
            r.mount_path = absolute_or_self(fallback);
            r.data_path = r.mount_path;
            r.fell_back_to_image = true;
            r.note = "The cue sheet \"" + cue_name +
                     "\" does not resolve to a usable BINARY payload; falling back to \"" +
                     file_name_of(fallback) +
                     "\". CD audio tracks described by the cue will not be available.";
            return r;
        }
        r.note = unusable_cue_note(sheet, cue_name);
        return r;
    }

    if (is_data_image_extension(path)) {
        const fs::path cue = find_owning_cue(r.requested);
        if (cue.empty()) return r;
        const CueSheet sheet = parse_cue_sheet(cue);
        r.mount_path = absolute_or_self(cue);
        r.data_path = data_path_of(sheet, r.requested);
        r.mounts_cue = true;
        r.redirected_to_cue = true;
        if (sheet.tracks.size() > 1) {
            r.note = "Mounting \"" + file_name_of(cue) + "\" instead of \"" +
                     file_name_of(r.requested) + "\" so the disc's " +
                     std::to_string(sheet.tracks.size()) +
                     " tracks (including CD audio) are available.";
        }
    }
    return r;
}

}  // namespace KestrixV4
