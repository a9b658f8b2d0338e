// The resident pack's blob store and LBA index, and its ".pack" cache file:
// writer, validating reader, cache folder and pruning. Emulation thread.
#include "cdrom/resident_pack.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "base/byte_order.h"
#include "base/file_util.h"
#include "core/checksum.h"
#include "base/env_switches.h"

namespace fs = std::filesystem;

namespace resident {

namespace {

constexpr char kMagic[8] = {'P', 'S', 'X', 'R', 'E', 'S', '0', '1'};
constexpr uint32_t kVersion = 1;
constexpr std::size_t kKeyHexDigits = 32;
const uint8_t kNoBytes[1] = {0};

uint64_t le64(const uint8_t* p) { return uint64_t{le32(p)} | uint64_t{le32(p + 4)} << 32; }

void put64(std::vector<uint8_t>& out, uint64_t value) {
    put32(out, static_cast<uint32_t>(value));
    put32(out, static_cast<uint32_t>(value >> 32));
}

void put_bytes(std::vector<uint8_t>& out, const uint8_t* bytes, std::size_t n) {
    out.insert(out.end(), bytes, bytes + n);
}

uint64_t round16(uint64_t n) { return (n + 15) & ~uint64_t{15}; }

Digest sha256(const uint8_t* bytes, std::size_t n) {
    Digest d;
    psx_sha256_compute(bytes, n, d.data());
    return d;
}

bool read_exact(std::ifstream& in, uint8_t* out, uint64_t n) {
    in.read(reinterpret_cast<char*>(out), static_cast<std::streamsize>(n));
    return in && static_cast<uint64_t>(in.gcount()) == n;
}

// The header, the three tables and their digest.
std::vector<uint8_t> compose_head(const PSXResidentPack& pack, const Digest& pack_key) {
    std::vector<uint8_t> h;
    h.reserve(kHeaderBytes + pack.files.size() * kFileRecordBytes +
              pack.derived.size() * kDerivedRecordBytes + pack.blobs.size() * kBlobRecordBytes + 32);
    put_bytes(h, reinterpret_cast<const uint8_t*>(kMagic), sizeof kMagic);
    put32(h, kVersion);
    put32(h, static_cast<uint32_t>(pack.files.size()));
    put32(h, static_cast<uint32_t>(pack.derived.size()));
    put32(h, static_cast<uint32_t>(pack.blobs.size()));
    put_bytes(h, pack_key.data(), pack_key.size());
    put64(h, pack_bytes(pack));
    for (const ResidentFile& f : pack.files) {
        put32(h, f.lba);
        put32(h, f.size);
        put32(h, f.data_len);
        put32(h, f.stock);
        put32(h, f.blob);
    }
    for (const ResidentDerived& d : pack.derived) {
        put32(h, d.file);
        put32(h, d.tag);
        put_bytes(h, d.params, sizeof d.params);
        put32(h, d.blob);
    }
    for (const Blob& b : pack.blobs) {
        put64(h, b.offset);
        put32(h, b.size);
        put32(h, 0);
        put_bytes(h, b.digest.data(), b.digest.size());
    }
    const Digest d = sha256(h.data(), h.size());
    put_bytes(h, d.data(), d.size());
    return h;
}

bool write_data_area(int fd, const PSXResidentPack& pack) {
    if (!pack.separate_blobs) return base_write_all(fd, pack.data.data(), pack.data.size());
    static const uint8_t kZeros[16] = {};
    uint64_t at = 0;
    for (std::size_t i = 0; i < pack.blobs.size(); ++i) {
        const Blob& b = pack.blobs[i];
        if (b.offset < at || b.offset - at > sizeof kZeros) return false;
        if (!base_write_all(fd, kZeros, static_cast<std::size_t>(b.offset - at))) return false;
        if (!base_write_all(fd, pack.blob_data[i].data(), b.size)) return false;
        at = b.offset + b.size;
    }
    return true;
}

// The tables after the header, checked against each other and the data
// area's size; false on the first inconsistency.
bool parse_tables(const uint8_t* p, uint32_t files, uint32_t derived, uint32_t blobs,
                  PSXResidentPack& pack) {
    pack.files.resize(files);
    for (ResidentFile& f : pack.files) {
        f = {le32(p), le32(p + 4), le32(p + 8), le32(p + 12), le32(p + 16)};
        p += kFileRecordBytes;
    }
    pack.derived.resize(derived);
    for (ResidentDerived& d : pack.derived) {
        d.file = le32(p);
        d.tag = le32(p + 4);
        std::memcpy(d.params, p + 8, sizeof d.params);
        d.blob = le32(p + 24);
        p += kDerivedRecordBytes;
    }
    pack.blobs.resize(blobs);
    for (Blob& b : pack.blobs) {
        b.offset = le64(p);
        b.size = le32(p + 8);
        std::memcpy(b.digest.data(), p + 16, b.digest.size());
        p += kBlobRecordBytes;
        if (b.offset > pack.data_size || pack.data_size - b.offset < b.size) return false;
    }
    for (const ResidentFile& f : pack.files) {
        if (f.blob >= blobs || pack.blobs[f.blob].size != f.data_len) return false;
        if (f.data_len % kSectorBytes != 0 || f.size > f.data_len ||
            uint64_t{f.data_len} >= uint64_t{f.size} + kSectorBytes)
            return false;
    }
    for (const ResidentDerived& d : pack.derived)
        if (d.blob >= blobs || d.file >= files) return false;
    return true;
}

std::unique_ptr<PSXResidentPack> read_pack(const fs::path& path, uint32_t file_count,
                                           const Digest& pack_key) {
    std::error_code ec;
    const uintmax_t file_size = fs::file_size(path, ec);
    if (ec || file_size < kHeaderBytes || file_size > kMaxPackBytes) return nullptr;
    std::ifstream in(path, std::ios::binary);
    uint8_t h[kHeaderBytes];
    if (!in || !read_exact(in, h, sizeof h)) return nullptr;
    if (std::memcmp(h, kMagic, sizeof kMagic) != 0 || le32(h + 8) != kVersion ||
        le32(h + 12) != file_count || std::memcmp(h + 24, pack_key.data(), pack_key.size()) != 0)
        return nullptr;
    const uint32_t files = le32(h + 12), derived = le32(h + 16), blobs = le32(h + 20);
    const uint64_t data_size = le64(h + 56);
    // Counts from the file: the sum is taken in 64 bits and checked against
    // the file's size before any of it is used, so it cannot wrap.
    const uint64_t tables = uint64_t{files} * kFileRecordBytes + uint64_t{derived} * kDerivedRecordBytes +
                            uint64_t{blobs} * kBlobRecordBytes;
    if (file_size < tables + 96 || file_size - (tables + 96) != data_size) return nullptr;

    std::vector<uint8_t> head(static_cast<std::size_t>(tables + 96));
    in.seekg(0);
    if (!read_exact(in, head.data(), head.size())) return nullptr;
    const Digest tables_digest = sha256(head.data(), head.size() - 32);
    if (std::memcmp(tables_digest.data(), head.data() + head.size() - 32, 32) != 0) return nullptr;

    auto pack = std::make_unique<PSXResidentPack>();
    pack->separate_blobs = 0;
    pack->data_size = data_size;
    if (!parse_tables(head.data() + kHeaderBytes, files, derived, blobs, *pack)) return nullptr;
    pack->data.resize(static_cast<std::size_t>(data_size));
    if (!read_exact(in, pack->data.data(), data_size)) return nullptr;
    for (const Blob& b : pack->blobs)
        if (sha256(pack->data.data() + b.offset, b.size) != b.digest) return nullptr;
    index_lba(*pack);
    return pack;
}

// A pack file this code would write for the format: format, "-", 32
// lower-case hex digits, ".pack".
bool is_pack_of(const std::string& name, const std::string& format) {
    const std::string ext = ".pack";
    if (name.size() != format.size() + 1 + kKeyHexDigits + ext.size()) return false;
    if (name.compare(0, format.size(), format) != 0 || name[format.size()] != '-') return false;
    if (name.compare(name.size() - ext.size(), ext.size(), ext) != 0) return false;
    return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(format.size() + 1),
                       name.end() - static_cast<std::ptrdiff_t>(ext.size()),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace

const uint8_t* blob_bytes(const PSXResidentPack& pack, uint32_t blob) {
    const uint8_t* p = pack.separate_blobs ? pack.blob_data[blob].data() : pack.data.data() + pack.blobs[blob].offset;
    // An empty blob still answers with a pointer: NULL means "no such blob".
    return p ? p : kNoBytes;
}

uint64_t pack_bytes(const PSXResidentPack& pack) {
    return pack.separate_blobs ? pack.data_size : pack.data.size();
}

uint32_t add_blob(PSXResidentSink& sink, const uint8_t* bytes, uint32_t length, const Digest* digest,
                  std::vector<uint8_t>* take) {
    PSXResidentPack& pack = *sink.pack;
    const Digest d = digest ? *digest : sha256(bytes, length);
    const auto found = sink.blob_index.find(d);
    if (found != sink.blob_index.end()) return found->second;
    const uint64_t offset = round16(pack_bytes(pack));
    if (offset + length > kMaxPackBytes) throw std::length_error("pack size limit");
    if (pack.separate_blobs) {
        if (take && take->size() == length)
            pack.blob_data.push_back(std::move(*take));
        else
            pack.blob_data.emplace_back(bytes, bytes + length);
        pack.data_size = offset + length;
    } else {
        pack.data.resize(static_cast<std::size_t>(offset), 0);
        pack.data.insert(pack.data.end(), bytes, bytes + length);
    }
    pack.blobs.push_back({offset, length, d});
    const uint32_t index = static_cast<uint32_t>(pack.blobs.size() - 1);
    sink.blob_index.emplace(d, index);
    return index;
}

void index_lba(PSXResidentPack& pack) {
    pack.lba_index.resize(pack.files.size());
    for (std::size_t i = 0; i < pack.lba_index.size(); ++i) pack.lba_index[i] = static_cast<uint32_t>(i);
    std::sort(pack.lba_index.begin(), pack.lba_index.end(),
              [&](uint32_t a, uint32_t b) { return pack.files[a].lba < pack.files[b].lba; });
    pack.modified_count = static_cast<uint32_t>(
        std::count_if(pack.files.begin(), pack.files.end(), [](const ResidentFile& f) { return f.stock == 0; }));
}

void put32(std::vector<uint8_t>& out, uint32_t value) {
    const uint8_t b[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
    out.insert(out.end(), b, b + 4);
}

std::unique_ptr<PSXResidentPack> load_pack(const fs::path& path, uint32_t file_count, const Digest& pack_key) {
    try {
        return read_pack(path, file_count, pack_key);
    } catch (const std::exception&) {
        return nullptr;  // out of memory for a file that claims to fit: not used
    }
}

bool write_pack(const PSXResidentPack& pack, const Digest& pack_key, const fs::path& path, std::string* error) {
    const std::vector<uint8_t> head = compose_head(pack, pack_key);
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec) {
        if (error) *error = ec.message();
        return false;
    }
    const std::string tmp = path.string() + "." + std::to_string(::getpid()) + ".tmp";
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    bool ok = fd >= 0 && base_write_all(fd, head.data(), head.size()) && write_data_area(fd, pack);
    if (fd >= 0 && ::close(fd) != 0) ok = false;
    if (!ok) {
        std::error_code ignored;
        fs::remove(tmp, ignored);
        if (error) *error = "cannot write " + tmp;
        return false;
    }
    fs::rename(tmp, path, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove(tmp, ignored);
        if (error) *error = ec.message();
        return false;
    }
    return true;
}

bool pack_path(const std::string& title, const std::string& format, const Digest& pack_key, fs::path* out,
               std::string* error) {
    fs::path dir;
    const char* override_dir = base_env("PSX_RESIDENT_CACHE");
    if (override_dir && *override_dir) {
        dir = fs::path(override_dir) / title;
    } else {
        std::string base;
        if (const char* xdg = base_env("XDG_CACHE_HOME"))
            base = xdg;
        else if (const char* home = base_env("HOME"); home && *home)
            base = (fs::path(home) / ".cache").string();
        if (base.empty()) {
            if (error) *error = "no cache directory";
            return false;
        }
        dir = fs::path(base) / title / "seamless";
    }
    const std::string key_hex = psx_sha256_hex(pack_key.data()).substr(0, kKeyHexDigits);
    if (out) *out = dir / (format + "-" + key_hex + ".pack");
    return true;
}

bool prune(const fs::path& current, const std::string& format, uint32_t keep, std::string* error) {
    struct Candidate {
        fs::path path;
        fs::file_time_type written;
    };
    std::vector<Candidate> candidates;
    std::error_code ec;
    fs::directory_iterator it(current.parent_path(), ec);
    if (ec) {
        if (ec == std::errc::no_such_file_or_directory) return true;
        if (error) *error = ec.message();
        return false;
    }
    const std::string current_name = current.filename().string();
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name == current_name || !is_pack_of(name, format)) continue;
        std::error_code time_ec;
        const fs::file_time_type written = it->last_write_time(time_ec);
        if (!time_ec) candidates.push_back({it->path(), written});
    }
    if (ec) {
        if (error) *error = ec.message();
        return false;
    }
    if (candidates.size() <= keep) return true;
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& a, const Candidate& b) { return a.written > b.written; });
    for (std::size_t i = keep; i < candidates.size(); ++i) {
        std::error_code ignored;
        fs::remove(candidates[i].path, ignored);
    }
    return true;
}

}  // namespace resident
