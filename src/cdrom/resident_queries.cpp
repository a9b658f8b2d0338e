// What title code asks of a resident pack: files and sectors by index and
// LBA, a guest-memory digest check, the event ring of what it served, the
// debug server's two JSON reports, and handing pack bytes to the drive.
// Emulation thread; queries return pointers into the pack, nothing is copied.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>

#include "cdrom/resident_pack.h"
#include "core/cdrom_regs.h"
#include "core/checksum.h"
#include "exec/abi/psx_mod_services.h"
#include "core/mod_function_entry.h"
#include "devices/dma_trace.h"
#include "exec/abi/cpu_state.h"
#include "exec/abi/psx_abi.h"

using namespace resident;

namespace {

constexpr uint32_t kEventCapacity = 8192;
constexpr uint32_t kMaxReadSectors = 0x1FFFFF;
constexpr std::size_t kHashChunk = 256;

struct ResidentEvent {
    uint64_t seq;
    uint64_t frame;
    uint64_t cycle;
    const char* op;  // the caller's text, kept by pointer
    int32_t file;
    uint32_t lba;
    uint32_t bytes;
    uint32_t served;
};

ResidentEvent g_events[kEventCapacity];
uint64_t g_event_total = 0;

const ResidentFile* file_at(const PSXResidentPack* pack, uint32_t index) {
    return pack && index < pack->files.size() ? &pack->files[index] : nullptr;
}

std::string json_string(const std::string& text) {
    static const char kHex[] = "0123456789abcdef";
    std::string out = "\"";
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20) {
            const char esc[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
            out.append(esc, sizeof esc);
        } else {
            if (c == '"' || c == '\\') out += '\\';
            out += ch;
        }
    }
    out += '"';
    return out;
}

// One JSON object from keys and their already encoded values.
using JsonField = std::pair<const char*, std::string>;
void append_object(std::string& out, std::initializer_list<JsonField> fields) {
    out += '{';
    bool first = true;
    for (const JsonField& f : fields) {
        if (!first) out += ',';
        first = false;
        out += '"';
        out += f.first;
        out += "\":";
        out += f.second;
    }
    out += '}';
}

// Copies the report with its terminating zero when it fits below capacity.
int deliver(const std::string& report, char* buffer, uint32_t capacity) {
    if (!buffer || report.size() >= capacity) return 0;
    std::memcpy(buffer, report.c_str(), report.size() + 1);
    return 1;
}

struct CdCopy {
    uint32_t address;
    const uint8_t* data;
    uint32_t count;
    uint32_t lba;
};

int resident_cd_copy(void* user) {
    if (g_mod_runtime_services->host_output_scope()) return 0;
    const auto* job = static_cast<const CdCopy*>(user);
    return dma_host_cdrom_write(job->address, job->data, job->count * kSectorBytes,
                                static_cast<int32_t>(job->lba));
}

}  // namespace

extern "C" {

uint32_t psx_resident_file_count(const PSXResidentPack* pack) {
    return pack ? static_cast<uint32_t>(pack->files.size()) : 0;
}

const uint8_t* psx_resident_file(const PSXResidentPack* pack, uint32_t index, uint32_t* size,
                                 uint32_t* data_len) {
    const ResidentFile* f = file_at(pack, index);
    if (!f) return nullptr;
    if (size) *size = f->size;
    if (data_len) *data_len = f->data_len;
    return blob_bytes(*pack, f->blob);
}

uint32_t psx_resident_file_lba(const PSXResidentPack* pack, uint32_t index) {
    const ResidentFile* f = file_at(pack, index);
    return f ? f->lba : 0;
}

uint32_t psx_resident_file_stock(const PSXResidentPack* pack, uint32_t index) {
    const ResidentFile* f = file_at(pack, index);
    return f ? f->stock : 0;
}

uint32_t psx_resident_modified_files(const PSXResidentPack* pack) { return pack ? pack->modified_count : 0; }

const uint8_t* psx_resident_find_lba(const PSXResidentPack* pack, uint32_t lba, uint32_t bytes,
                                     uint32_t* file_index) {
    if (!pack) return nullptr;
    const auto& index = pack->lba_index;
    auto it = std::upper_bound(index.begin(), index.end(), lba,
                               [&](uint32_t want, uint32_t i) { return want < pack->files[i].lba; });
    if (it == index.begin()) return nullptr;
    --it;
    const ResidentFile& f = pack->files[*it];
    // In 64 bits: an LBA 2^21 sectors past the file's start would wrap a
    // 32-bit offset back into the file.
    const uint64_t offset = uint64_t{lba - f.lba} * kSectorBytes;
    if (offset > f.data_len || f.data_len - offset < bytes) return nullptr;
    if (file_index) *file_index = *it;
    return blob_bytes(*pack, f.blob) + offset;
}

uint32_t psx_resident_derived_count(const PSXResidentPack* pack) {
    return pack ? static_cast<uint32_t>(pack->derived.size()) : 0;
}

const uint8_t* psx_resident_derived(const PSXResidentPack* pack, uint32_t index, uint32_t* file, uint32_t* tag,
                                    uint8_t* params16, uint32_t* size) {
    if (!pack || index >= pack->derived.size()) return nullptr;
    const ResidentDerived& d = pack->derived[index];
    if (file) *file = d.file;
    if (tag) *tag = d.tag;
    if (params16) std::memcpy(params16, d.params, sizeof d.params);
    if (size) *size = pack->blobs[d.blob].size;
    return blob_bytes(*pack, d.blob);
}

int psx_resident_guest_ranges_match(const PSXResidentRange* ranges, uint32_t count, const char* hex) {
    if (!ranges || count == 0 || !hex) return 0;
    PsxSha256Ctx ctx;
    psx_sha256_init(&ctx);
    uint8_t chunk[kHashChunk];
    for (uint32_t r = 0; r < count; ++r) {
        if (ranges[r].end < ranges[r].begin) return 0;
        std::size_t n = 0;
        for (uint64_t a = ranges[r].begin; a < ranges[r].end; ++a) {
            chunk[n++] = g_mod_runtime_services->read_byte(static_cast<uint32_t>(a));
            if (n == sizeof chunk) {
                psx_sha256_update(&ctx, chunk, n);
                n = 0;
            }
        }
        psx_sha256_update(&ctx, chunk, n);
    }
    uint8_t digest[32];
    psx_sha256_final(&ctx, digest);
    return strnlen(hex, 65) == 64 && psx_sha256_hex(digest) == hex ? 1 : 0;
}

void psx_resident_record(const char* op, int32_t file, uint32_t lba, uint32_t bytes, int served) {
    ResidentEvent& e = g_events[g_event_total % kEventCapacity];
    e = {g_event_total, s_frame_count, psx_get_cycle_count(), op && *op ? op : "?", file, lba, bytes,
         served ? 1u : 0u};
    ++g_event_total;
}

int psx_resident_events_json(char* buffer, uint32_t capacity, uint64_t frame_lo, uint64_t frame_hi,
                             uint32_t max_entries) {
    if (!buffer) return 0;
    const uint64_t total = g_event_total;
    const uint64_t held = std::min<uint64_t>(total, kEventCapacity);
    std::vector<const ResidentEvent*> picked;
    for (uint64_t k = 0; k < held && picked.size() < max_entries; ++k) {
        const ResidentEvent& e = g_events[(total - 1 - k) % kEventCapacity];
        if (frame_lo <= e.frame && e.frame <= frame_hi) picked.push_back(&e);
    }
    std::string out = "{\"total\":" + std::to_string(total) + ",\"capacity\":" + std::to_string(kEventCapacity) +
                      ",\"entries\":[";
    for (auto it = picked.rbegin(); it != picked.rend(); ++it) {
        const ResidentEvent& e = **it;
        if (it != picked.rbegin()) out += ',';
        append_object(out, {{"seq", std::to_string(e.seq)},
                            {"frame", std::to_string(e.frame)},
                            {"cycle", std::to_string(e.cycle)},
                            {"op", json_string(e.op)},
                            {"file", std::to_string(e.file)},
                            {"lba", std::to_string(e.lba)},
                            {"bytes", std::to_string(e.bytes)},
                            {"served", std::to_string(e.served)}});
    }
    out += "]}";
    return deliver(out, buffer, capacity);
}

int psx_resident_status_json(char* buffer, uint32_t capacity) {
    if (!buffer) return 0;
    std::string out = "[";
    bool first = true;
    for (const auto& r : resident_records()) {
        if (!first) out += ',';
        first = false;
        const PSXResidentPack* p = r->pack.get();
        char ms[32];
        std::snprintf(ms, sizeof ms, "%.1f", r->ms);
        append_object(out, {{"title", json_string(r->title)},
                            {"format", json_string(r->format)},
                            {"state", json_string(r->state)},
                            {"error", json_string(r->error)},
                            {"path", json_string(r->path)},
                            {"files", std::to_string(p ? p->files.size() : 0)},
                            {"modified", std::to_string(p ? p->modified_count : 0)},
                            {"derived", std::to_string(p ? p->derived.size() : 0)},
                            {"blobs", std::to_string(p ? p->blobs.size() : 0)},
                            {"bytes", std::to_string(p ? pack_bytes(*p) : 0)},
                            {"ms", ms}});
    }
    out += ']';
    return deliver(out, buffer, capacity);
}

int psx_mod_resident_cd_read(uint32_t address, const uint8_t* data, uint32_t lba, uint32_t count) {
    if ((address & 3u) || count == 0 || count > kMaxReadSectors || !data || g_mod_runtime_services->host_output_scope()) return 0;
    CdCopy job{address, data, count, lba};
    const uint8_t* last = data + std::size_t{count - 1} * kSectorBytes;
    return cdrom_resident_complete_read(lba, count, last, resident_cd_copy, &job);
}

int psx_mod_resident_cd_sector(uint32_t lba, const uint8_t* data) {
    if (g_mod_runtime_services->host_output_scope()) return 0;
    return cdrom_resident_feed_sector(lba, data);
}

}  // extern "C"
