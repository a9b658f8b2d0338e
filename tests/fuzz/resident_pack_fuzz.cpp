// Fuzz target for resident-pack cache files: the ".pack" files an earlier
// run, or another process sharing the cache folder, left behind. The first
// byte picks the form:
//  - even: the rest is the file as found, asked for with the file count and
//    pack key its own header names, so the identity checks are passed;
//  - odd: the rest is a list of edits (16-bit offset, length, bytes) laid
//    over a valid pack of three files, two blobs and one derived entry, whose
//    table digest is then made good, and with bit 1 clear its blob digests
//    too, so that the table and data checks behind the digests are reached.
// An accepted pack keeps every record inside its data area, and a load never
// writes or removes a file.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/byte_order.h"
#include "cdrom/resident_pack.h"
#include "core/checksum.h"
#include "fuzz_support.h"
#include "resident_pack_seed.h"

namespace {

using resident::kBlobRecordBytes;
using resident::kDerivedRecordBytes;
using resident::kFileRecordBytes;
using resident::kHeaderBytes;

uint64_t le64(const uint8_t* p) { return uint64_t{le32(p)} | uint64_t{le32(p + 4)} << 32; }

const std::vector<uint8_t>& valid_pack() {
    static const std::vector<uint8_t> bytes = kxfuzz::resident_pack_seed(kxfuzz::in_folder("seed.pack"));
    return bytes;
}

// Makes the digests good again where the counts leave them inside the file.
void seal(std::vector<uint8_t>& p, bool blobs_too) {
    if (p.size() < kHeaderBytes) return;
    const uint64_t files = le32(p.data() + 12), derived = le32(p.data() + 16), blobs = le32(p.data() + 20);
    const uint64_t tables = files * kFileRecordBytes + derived * kDerivedRecordBytes + blobs * kBlobRecordBytes;
    const uint64_t head = kHeaderBytes + tables + 32;
    if (head > p.size()) return;
    const uint64_t data_at = head;
    if (blobs_too) {
        uint8_t* rec = p.data() + kHeaderBytes + files * kFileRecordBytes + derived * kDerivedRecordBytes;
        for (uint64_t i = 0; i < blobs; ++i, rec += kBlobRecordBytes) {
            const uint64_t offset = le64(rec), size = le32(rec + 8);
            if (offset > p.size() - data_at || p.size() - data_at - offset < size) continue;
            psx_sha256_compute(p.data() + data_at + offset, size_t(size), rec + 16);
        }
    }
    psx_sha256_compute(p.data(), size_t(head - 32), p.data() + head - 32);
}

void check(const PSXResidentPack& pack) {
    const uint64_t bytes = resident::pack_bytes(pack);
    for (const resident::Blob& b : pack.blobs)
        if (b.offset > bytes || bytes - b.offset < b.size) __builtin_trap();
    for (const resident::ResidentFile& f : pack.files) {
        if (f.blob >= pack.blobs.size() || !resident::blob_bytes(pack, f.blob)) __builtin_trap();
        if (pack.blobs[f.blob].size != f.data_len) __builtin_trap();
    }
    for (const resident::ResidentDerived& d : pack.derived)
        if (d.blob >= pack.blobs.size() || d.file >= pack.files.size()) __builtin_trap();
    if (pack.lba_index.size() != pack.files.size()) __builtin_trap();
    for (size_t i = 1; i < pack.lba_index.size(); ++i)
        if (pack.files[pack.lba_index[i - 1]].lba > pack.files[pack.lba_index[i]].lba) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const kxfuzz::Split in = kxfuzz::split(data, size);
    static std::vector<uint8_t> file;
    if (in.selector & 1) {
        file = valid_pack();
        size_t i = 0;
        while (i + 3 <= in.size) {
            const size_t offset = (size_t(in.rest[i]) | size_t(in.rest[i + 1]) << 8) % file.size();
            const size_t count = in.rest[i + 2];
            i += 3;
            for (size_t k = 0; k < count && i < in.size && offset + k < file.size(); ++k, ++i)
                file[offset + k] = in.rest[i];
        }
        seal(file, !(in.selector & 2));
    } else {
        file.assign(in.rest, in.rest + in.size);
    }
    static const std::string path = kxfuzz::in_folder("cache.pack");
    kxfuzz::write_file(path, file.data(), file.size());
    const std::set<std::string> before = kxfuzz::listing();

    const uint32_t file_count = file.size() >= 16 ? le32(file.data() + 12) : 0;
    resident::Digest key{};
    if (file.size() >= 56) std::memcpy(key.data(), file.data() + 24, key.size());
    const std::unique_ptr<PSXResidentPack> pack = resident::load_pack(path, file_count, key);
    if (pack) check(*pack);
    if (kxfuzz::listing() != before) __builtin_trap();
    return 0;
}
