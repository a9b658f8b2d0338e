#include "cdrom/cue_sheet.h"

#include <cctype>
#include <cstdio>
#include <fstream>
#include <system_error>

#include "cdrom/disc_path.h"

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

}  // namespace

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
    if (fs::is_directory(parent, ec)) {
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

}  // namespace KestrixV4
