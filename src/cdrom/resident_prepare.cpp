// Preparation of resident packs for title code: validates the request, reuses
// a verified cached pack or reads the files through the modified disc view,
// checks them against the original disc's digests, runs the caller's derive
// step and writes the cache. Emulation thread.
#include <cstring>
#include <new>
#include <stdexcept>

#include "base/host_clock.h"
#include "cdrom/mod_disc_files.h"
#include "cdrom/resident_pack.h"
#include "core/checksum.h"
#include "gpu/mod_counters.h"

namespace fs = std::filesystem;

namespace resident {

namespace {

// Largest file a request may hold: a whole CD.
constexpr uint32_t kMaxFileBytes = 737280000u;
constexpr uint32_t kDefaultKeepPacks = 3;
constexpr std::size_t kHexDigestChars = 64;

std::vector<std::unique_ptr<Record>>& records() {
    static auto* s_resident_records = new std::vector<std::unique_ptr<Record>>();
    return *s_resident_records;
}

bool format_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_';
}

bool valid_spec(const PSXResidentSpec* spec) {
    if (!spec || spec->struct_size < sizeof(PSXResidentSpec)) return false;
    if (!spec->title || !*spec->title || !spec->format || !*spec->format) return false;
    if (!spec->files || spec->file_count == 0 || spec->mode > 1) return false;
    for (const char* c = spec->format; *c; ++c)
        if (!format_char(*c)) return false;
    // The title names a cache folder: it must stay one plain path component.
    if (std::strpbrk(spec->title, ".:/\\")) return false;
    for (uint32_t i = 0; i < spec->file_count; ++i) {
        const PSXResidentFileSpec& f = spec->files[i];
        if (!f.name || !*f.name) return false;
        if (f.sha256_hex && strnlen(f.sha256_hex, kHexDigestChars + 1) != kHexDigestChars) return false;
    }
    return true;
}

Record& record_for(const char* title, const char* format) {
    for (auto& r : records())
        if (r->title == title && r->format == format) return *r;
    auto r = std::make_unique<Record>();
    r->title = title;
    r->format = format;
    records().push_back(std::move(r));
    return *records().back();
}

Digest pack_key(const PSXResidentSpec& spec, const std::string& fingerprint) {
    PsxSha256Ctx ctx;
    psx_sha256_init(&ctx);
    // Each text with its terminating zero, so that no two lists of texts
    // hash alike.
    auto text = [&](const std::string& s) { psx_sha256_update(&ctx, s.c_str(), s.size() + 1); };
    text("PSXRES01");
    text(fingerprint);
    text(spec.title);
    text(spec.format);
    text(std::to_string(spec.mode) + "/" + std::to_string(spec.max_file_bytes));
    for (uint32_t i = 0; i < spec.file_count; ++i) {
        const PSXResidentFileSpec& f = spec.files[i];
        text(f.name);
        text(std::to_string(f.expected_size));
        text(f.sha256_hex ? f.sha256_hex : "");
    }
    Digest d;
    psx_sha256_final(&ctx, d.data());
    return d;
}

// A cached pack is only as good as the disc view it was read from.
bool same_extents(const PSXResidentPack& pack, const PSXResidentSpec& spec) {
    for (uint32_t i = 0; i < spec.file_count; ++i) {
        uint32_t lba = 0, size = 0;
        if (!g_mod_disc_files->file_extent(spec.files[i].name, &lba, &size)) return false;
        if (lba != pack.files[i].lba || size != pack.files[i].size) return false;
    }
    return true;
}

// A failure of the build: its message, unless the step that failed already
// wrote one into the record.
struct BuildFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

std::unique_ptr<PSXResidentPack> build_pack(const PSXResidentSpec& spec, Record& rec) {
    auto pack = std::make_unique<PSXResidentPack>();
    pack->separate_blobs = 1;
    PSXResidentSink sink;
    sink.pack = pack.get();
    sink.file_count = spec.file_count;
    const uint32_t max_bytes = spec.max_file_bytes ? spec.max_file_bytes : kMaxFileBytes;
    for (uint32_t i = 0; i < spec.file_count; ++i) {
        const PSXResidentFileSpec& f = spec.files[i];
        const std::string name = f.name;
        std::vector<uint8_t> bytes;
        uint32_t lba = 0, size = 0;
        if (!g_mod_disc_files->read_file_sectors(name, max_bytes, bytes, lba, size, &rec.error))
            throw BuildFailure(name + ": read failed");
        const uint32_t data_len = static_cast<uint32_t>(bytes.size());
        Digest digest;
        psx_sha256_compute(bytes.data(), bytes.size(), digest.data());
        const bool stock = f.sha256_hex && (f.expected_size == 0 || f.expected_size == size) &&
                           psx_sha256_hex(digest.data()) == f.sha256_hex;
        if (!stock && spec.mode == 1 && f.sha256_hex) throw BuildFailure(name + ": differs from the original disc");
        const uint32_t blob = add_blob(sink, bytes.data(), data_len, &digest, &bytes);
        pack->files.push_back({lba, size, data_len, stock ? 1u : 0u, blob});
        if (!spec.derive) continue;
        const std::size_t before = pack->derived.size();
        if (!spec.derive(&sink, i, blob_bytes(*pack, blob), data_len, stock ? 1u : 0u, spec.user))
            throw BuildFailure(sink.error.empty() ? name + ": derive failed" : sink.error);
        for (std::size_t d = before; d < pack->derived.size(); ++d)
            if (pack->derived[d].file != i) throw BuildFailure(name + ": derived blob names another file");
    }
    index_lba(*pack);
    return pack;
}

void prepare(const PSXResidentSpec& spec, Record& rec) {
    const std::string fingerprint = g_mod_disc_files->fingerprint();
    const Digest key = pack_key(spec, fingerprint);
    const uint32_t keep = spec.keep_packs ? spec.keep_packs : kDefaultKeepPacks;
    bool cacheable = !fingerprint.empty();
    std::string reason;
    fs::path path;
    if (cacheable && !pack_path(spec.title, spec.format, key, &path, &reason)) cacheable = false;
    if (cacheable) {
        rec.path = path.string();
        std::unique_ptr<PSXResidentPack> cached = load_pack(path, spec.file_count, key);
        if (cached && same_extents(*cached, spec)) {
            rec.pack = std::move(cached);
            rec.state = "verified";
            std::error_code ignored;
            fs::last_write_time(path, fs::file_time_type::clock::now(), ignored);
            prune(path, spec.format, keep, nullptr);
            psx_mod_counter_add("resident.verified", 1);
            return;
        }
        std::error_code ec;
        if (fs::exists(path, ec)) psx_mod_counter_add("resident.cache_rejected", 1);
    }

    std::unique_ptr<PSXResidentPack> pack = build_pack(spec, rec);
    if (cacheable && write_pack(*pack, key, path, &reason)) prune(path, spec.format, keep, &reason);
    if (reason.empty()) {
        rec.state = cacheable ? "prepared" : "prepared (uncached: no mod plan)";
    } else {
        rec.state = "prepared (memory only: " + reason + ")";
        psx_mod_counter_add("resident.cache_write_failed", 1);
    }
    psx_mod_counter_add("resident.prepared", 1);
    rec.pack = std::move(pack);
}

void fail(Record& rec, const char* message) {
    rec.pack.reset();
    rec.state = "failed";
    if (rec.error.empty()) rec.error = message;
    psx_mod_counter_add("resident.prepare_failed", 1);
}

}  // namespace

const std::vector<std::unique_ptr<Record>>& resident_records() { return records(); }

}  // namespace resident

using namespace resident;

extern "C" {

const PSXResidentPack* psx_resident_prepare(const PSXResidentSpec* spec) {
    if (!valid_spec(spec)) {
        psx_mod_counter_add("resident.invalid_spec", 1);
        return nullptr;
    }
    KestrixV4::ModDiscReadSession session;
    Record* rec = nullptr;
    try {
        rec = &record_for(spec->title, spec->format);
    } catch (const std::exception&) {
        psx_mod_counter_add("resident.prepare_failed", 1);
        return nullptr;
    }
    rec->pack.reset();
    rec->error.clear();
    rec->path.clear();
    const uint64_t start = base_host_now_ns();
    try {
        prepare(*spec, *rec);
    } catch (const std::bad_alloc&) {
        fail(*rec, "out of memory");
    } catch (const std::exception& e) {
        fail(*rec, e.what());
    }
    rec->ms = static_cast<double>(base_host_now_ns() - start) / 1e6;
    return rec->pack.get();
}

int psx_resident_emit(PSXResidentSink* sink, uint32_t file, uint32_t tag, const uint8_t* params16,
                      const uint8_t* data, uint32_t length) {
    if (!sink || !sink->pack || file >= sink->file_count || (!data && length)) return 0;
    static const uint8_t kEmpty[1] = {0};
    try {
        const uint32_t blob = add_blob(*sink, data ? data : kEmpty, length, nullptr, nullptr);
        ResidentDerived d{file, tag, {}, blob};
        if (params16) std::memcpy(d.params, params16, sizeof d.params);
        sink->pack->derived.push_back(d);
    } catch (const std::bad_alloc&) {
        sink->error = "out of memory";
        return 0;
    } catch (const std::exception& e) {
        sink->error = e.what();
        return 0;
    }
    return 1;
}

}  // extern "C"
