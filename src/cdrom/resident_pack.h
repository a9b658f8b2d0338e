// Resident packs inside the cdrom area: the in-memory pack with its blob
// store, the LBA index, the ".pack" cache file and its folder. Used from the
// emulation thread only; several processes may share the cache folder.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "exec/abi/psx_resident.h"

namespace resident {

using Digest = std::array<uint8_t, 32>;

// Largest end of the data area (offset plus size of the last blob).
inline constexpr uint64_t kMaxPackBytes = 0x80000000u;
inline constexpr uint32_t kSectorBytes = 2048;
inline constexpr std::size_t kHeaderBytes = 64;
inline constexpr std::size_t kFileRecordBytes = 20;
inline constexpr std::size_t kDerivedRecordBytes = 28;
inline constexpr std::size_t kBlobRecordBytes = 48;

struct Blob {
    uint64_t offset;  // multiple of 16 within the data area
    uint32_t size;
    Digest digest;
};

struct ResidentFile {
    uint32_t lba;
    uint32_t size;      // bytes per the disc directory
    uint32_t data_len;  // size rounded up to whole sectors
    uint32_t stock;     // 1: equals the original disc's file
    uint32_t blob;
};

struct ResidentDerived {
    uint32_t file;
    uint32_t tag;
    uint8_t params[16];
    uint32_t blob;
};

// A vector allocator that leaves new bytes uninitialised: a loaded pack's
// data area is filled by one read straight after it is sized.
template <typename T>
struct UninitAllocator : std::allocator<T> {
    template <typename U>
    struct rebind {
        using other = UninitAllocator<U>;
    };
    UninitAllocator() = default;
    template <typename U>
    UninitAllocator(const UninitAllocator<U>&) {}
    template <typename U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <typename U, typename... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

using DataArea = std::vector<uint8_t, UninitAllocator<uint8_t>>;

}  // namespace resident

struct PSXResidentPack {
    resident::DataArea data;                    // whole data area (loaded packs)
    std::vector<std::vector<uint8_t>> blob_data;  // one buffer per blob (built packs)
    uint64_t data_size = 0;                     // end of the last blob while blob_data is used
    uint8_t separate_blobs = 0;
    std::vector<resident::ResidentFile> files;
    std::vector<resident::ResidentDerived> derived;
    std::vector<resident::Blob> blobs;
    std::vector<uint32_t> lba_index;  // file indexes by ascending lba
    uint32_t modified_count = 0;
};

struct PSXResidentSink {
    PSXResidentPack* pack = nullptr;  // not owned
    std::map<resident::Digest, uint32_t> blob_index;
    uint32_t file_count = 0;
    std::string error;
};

namespace resident {

// The bytes of blob i and the pack's byte count.
const uint8_t* blob_bytes(const PSXResidentPack& pack, uint32_t blob);
uint64_t pack_bytes(const PSXResidentPack& pack);

// Adds a blob (or finds identical content) and returns its index. `take`,
// when given, holds the bytes and is taken over without copying. Throws
// std::length_error("pack size limit") when the blob would end past 2 GiB.
uint32_t add_blob(PSXResidentSink& sink, const uint8_t* bytes, uint32_t length,
                  const Digest* digest, std::vector<uint8_t>* take);
void index_lba(PSXResidentPack& pack);
void put32(std::vector<uint8_t>& out, uint32_t value);

std::unique_ptr<PSXResidentPack> load_pack(const std::filesystem::path& path, uint32_t file_count,
                                           const Digest& pack_key);
bool write_pack(const PSXResidentPack& pack, const Digest& pack_key,
                const std::filesystem::path& path, std::string* error);
// The cache path of a pack; false with "no cache directory" without a base.
bool pack_path(const std::string& title, const std::string& format, const Digest& pack_key,
               std::filesystem::path* out, std::string* error);
// Removes all but the `keep` most recently written other packs of the format
// in the current pack's folder.
bool prune(const std::filesystem::path& current, const std::string& format, uint32_t keep,
           std::string* error);

// The status of one (title, format) pair, kept for the process's life.
struct Record {
    std::string title, format, state, error, path;
    std::unique_ptr<PSXResidentPack> pack;
    double ms = 0;  // duration of the last preparation
};
// Every pair prepared so far, in the order first seen.
const std::vector<std::unique_ptr<Record>>& resident_records();

}  // namespace resident
