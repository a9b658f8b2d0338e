// ISO9660 files of the root directory and the directories directly below
// it, and the boot executable that SYSTEM.CNF names. Only what the host side
// needs: no path table, no multi-extent files, no Joliet or Rock Ridge.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "cdrom/iso_reader.h"

namespace PS1 {
namespace {

constexpr std::size_t kSectorBytes = 2048;
constexpr std::size_t kRecordHeaderBytes = 33;  // identifier starts here

bool is_separator(char c) { return c == '/' || c == '\\'; }

std::string upper_ascii(const std::string& text) {
    std::string out = text;
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

const ISOFileEntry* find_by_name(const std::vector<ISOFileEntry>& list, const std::string& name) {
    const std::string want = upper_ascii(name);
    for (const ISOFileEntry& e : list) {
        if (upper_ascii(e.name) == want) return &e;
    }
    return nullptr;
}

}  // namespace

uint32_t ISOReader::Read733(const uint8_t* field) {
    return uint32_t{field[0]} | (uint32_t{field[1]} << 8) | (uint32_t{field[2]} << 16) |
           (uint32_t{field[3]} << 24);
}

bool ISOReader::ParseDirectoryRecord(const uint8_t* record, std::size_t available,
                                     ISOFileEntry& entry) const {
    if (!record || available < 1) return false;
    const std::size_t length = record[0];
    if (length <= 32 || length > available) return false;
    const std::size_t id_length = record[32];
    // The identifier must lie inside its own record; a longer one would read
    // the next record or past the end of the directory.
    if (id_length == 0 || kRecordHeaderBytes + id_length > length) return false;
    ISOFileEntry e;
    e.lba = Read733(record + 2);
    e.size = Read733(record + 10);
    e.is_directory = (record[25] & 0x02) != 0;
    const uint8_t* id = record + kRecordHeaderBytes;
    if (id_length == 1 && id[0] == 0x00) {
        e.name = ".";
    } else if (id_length == 1 && id[0] == 0x01) {
        e.name = "..";
    } else {
        for (std::size_t i = 0; i < id_length && id[i] != ';'; ++i)
            e.name.push_back(static_cast<char>(id[i]));
    }
    entry = std::move(e);
    return true;
}

std::vector<ISOFileEntry> ISOReader::ListFilesByLBA(uint32_t lba, uint32_t size) {
    std::vector<ISOFileEntry> out;
    if (lba == 0 || size == 0 || !open) return out;
    // Read no more than the cap and no more than the image holds.
    const uint64_t image_bytes = uint64_t{GetSectorCount()} * kSectorBytes;
    const uint64_t wanted = std::min<uint64_t>({size, kMaxDirectoryBytes, image_bytes});
    if (wanted == 0) return out;
    const uint64_t sectors = (wanted + kSectorBytes - 1) / kSectorBytes;
    if (uint64_t{lba} + sectors > uint64_t{UINT32_MAX} + 1) return out;
    std::vector<uint8_t> buffer(static_cast<std::size_t>(sectors * kSectorBytes));
    for (uint64_t i = 0; i < sectors; ++i) {
        if (!ReadSector(static_cast<uint32_t>(lba + i), buffer.data() + i * kSectorBytes))
            return out;
    }
    std::size_t offset = 0;
    while (offset < wanted) {
        const std::size_t length = buffer[offset];
        if (length == 0) {
            // Zero padding: the rest of this sector holds no record.
            if (offset % kSectorBytes == 0) break;
            offset = (offset / kSectorBytes + 1) * kSectorBytes;
            continue;
        }
        if (offset + length > buffer.size()) break;
        ISOFileEntry entry;
        if (length > 32 &&
            ParseDirectoryRecord(buffer.data() + offset, buffer.size() - offset, entry) &&
            entry.name != "." && entry.name != "..") {
            out.push_back(std::move(entry));
        }
        offset += length;
    }
    return out;
}

std::vector<ISOFileEntry> ISOReader::ListFiles(const std::string& directory) {
    if (directory.empty()) return ListFilesByLBA(root_lba, root_size);
    const std::string want = upper_ascii(directory);
    for (const ISOFileEntry& e : ListFilesByLBA(root_lba, root_size)) {
        if (e.is_directory && upper_ascii(e.name) == want)
            return ListFilesByLBA(e.lba, e.size == 0 ? static_cast<uint32_t>(kSectorBytes) : e.size);
    }
    return {};
}

bool ISOReader::FindFile(const std::string& path, ISOFileEntry& entry) {
    std::size_t sep = path.find('/');
    if (sep == std::string::npos) sep = path.find('\\');
    const ISOFileEntry* found = nullptr;
    std::vector<ISOFileEntry> list;
    if (sep == std::string::npos) {
        if (path.empty()) return false;
        list = ListFiles("");
        found = find_by_name(list, path);
    } else {
        const std::string name = path.substr(sep + 1);
        // Only one level below the root is looked at.
        if (name.empty() || std::any_of(name.begin(), name.end(), is_separator)) return false;
        list = ListFiles(path.substr(0, sep));
        found = find_by_name(list, name);
    }
    if (!found) return false;
    entry = *found;
    return true;
}

std::size_t ISOReader::ReadFile(const std::string& path, uint8_t* buffer, std::size_t buffer_size) {
    if (!buffer) return 0;
    ISOFileEntry entry;
    if (!FindFile(path, entry)) return 0;
    const std::size_t wanted = std::min<std::size_t>(entry.size, buffer_size);
    std::size_t copied = 0;
    uint8_t sector[kSectorBytes];
    for (uint64_t lba = entry.lba; copied < wanted && lba <= UINT32_MAX; ++lba) {
        if (!ReadSector(static_cast<uint32_t>(lba), sector)) break;
        const std::size_t n = std::min(kSectorBytes, wanted - copied);
        std::memcpy(buffer + copied, sector, n);
        copied += n;
    }
    return copied;
}

uint32_t ISOReader::GetFileSize(const std::string& path) {
    ISOFileEntry entry;
    return FindFile(path, entry) ? entry.size : 0;
}

std::string last_component(const std::string& path) {
    const std::size_t sep = path.find_last_of("/\\");
    return sep == std::string::npos ? path : path.substr(sep + 1);
}

std::string boot_name_from_system_cnf(const uint8_t* text, std::size_t length) {
    if (!text) return {};
    // The text ends at its first NUL, as the file is read into a zeroed
    // buffer and handled as a C string.
    const std::size_t end = std::find(text, text + length, uint8_t{0}) - text;
    std::string lower(reinterpret_cast<const char*>(text), end);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    std::size_t i = lower.find("cdrom:");
    if (i == std::string::npos) return {};
    i += 6;
    while (i < end && is_separator(static_cast<char>(text[i]))) ++i;
    std::string name;
    for (; i < end && name.size() <= 64; ++i) {
        const char c = static_cast<char>(text[i]);
        if (c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == ';') break;
        if (is_separator(c)) {
            // cdrom:\\DATA\\MAIN.EXE names the same file as cdrom:\DATA\MAIN.EXE.
            if (!name.empty() && name.back() != '/') name.push_back('/');
            continue;
        }
        name.push_back(c);
    }
    return name;
}

}  // namespace PS1

uint8_t* psx_read_disc_boot_image(const std::string& hint, const std::string& disc_path,
                                  std::size_t* out_size, std::string* out_name) {
    if (disc_path.empty()) return nullptr;
    PS1::ISOReader reader;
    if (!reader.Open(disc_path)) return nullptr;

    std::vector<std::string> candidates;
    if (!hint.empty()) {
        const std::string file = PS1::last_component(hint);
        candidates.push_back(file);
        const std::size_t sep = hint.find_last_of("/\\");
        if (sep != std::string::npos && sep != 0 && !PS1::is_separator(hint[sep - 1])) {
            const std::size_t prev = hint.find_last_of("/\\", sep - 1);
            const std::size_t from = prev == std::string::npos ? 0 : prev + 1;
            candidates.push_back(hint.substr(from, sep - from) + "/" + file);
        }
    }
    uint8_t cnf[2048] = {};
    const std::size_t got = reader.ReadFile("SYSTEM.CNF", cnf, sizeof cnf - 1);
    if (got > 0) {
        const std::string name = PS1::boot_name_from_system_cnf(cnf, got);
        if (!name.empty()) {
            candidates.push_back(name);
            if (name.find('/') != std::string::npos) candidates.push_back(PS1::last_component(name));
        }
    }

    for (const std::string& candidate : candidates) {
        PS1::ISOFileEntry entry;
        if (candidate.empty() || !reader.FindFile(candidate, entry) || entry.is_directory) continue;
        // Header plus at least one byte, and no more than the cap: the
        // recorded size comes from the disc and is allocated at once.
        if (entry.size <= 2048 || entry.size - 2048u > kMaxBootExecutableBody) return nullptr;
        std::vector<uint8_t> file(entry.size);
        const std::size_t read = reader.ReadFile(candidate, file.data(), file.size());
        if (read <= 2048) return nullptr;
        const std::size_t body = read - 2048;
        auto* out = static_cast<uint8_t*>(std::malloc(body));
        if (!out) return nullptr;
        std::memcpy(out, file.data() + 2048, body);
        if (out_size) *out_size = body;
        if (out_name) *out_name = candidate;
        return out;
    }
    return nullptr;
}
