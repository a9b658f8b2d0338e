// Checks of a CHD file that libchdr trusts: it sizes buffers from the
// header and the hunk map, walks the metadata chain without end and reads
// hunks by lengths and offsets taken from the map. A file that fails these
// is refused with a reason before (or right after) libchdr opens it. Only
// version 5 CHDs are read; chdman has written them since 2012.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

struct _chd_header;

namespace PS1 {

// Largest hunk accepted (chdman writes 8 CD frames, 19,584 bytes).
inline constexpr uint32_t kCHDMaxHunkBytes = 1u << 20;
// Most hunks accepted: a 99-minute disc at one frame per hunk is 445,500.
inline constexpr uint64_t kCHDMaxHunks = 1u << 20;
// Longest metadata chain followed; a disc has one entry per track.
inline constexpr uint32_t kCHDMaxMetadataEntries = 1024;

// Before libchdr opens the file: header fields, the hunk map's size and
// decoding table, the metadata chain. False with *reason when unsound;
// *file_size, when given, is set to the file's length once it is known.
bool chd_file_is_sound(FILE* file, std::string* reason, uint64_t* file_size = nullptr);

// After libchdr decoded the map: every hunk it can read lies in the file,
// fits the hunk buffer, and refers only to an earlier hunk or none.
bool chd_map_is_sound(const _chd_header& header, uint64_t file_size, std::string* reason);

// Before libchdr decompresses a hunk (or the hunk a copy refers to): a CD
// codec's hunk opens with ECC flags and the compressed length of its sector
// data, which libchdr takes as it stands and reads past its buffer by. False
// when that length does not fit in the hunk's compressed bytes or they cannot
// be read from file (the CHD libchdr reads).
bool chd_hunk_is_sound(FILE* file, const _chd_header& header, uint32_t hunk);

}  // namespace PS1
