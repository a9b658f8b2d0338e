// The two memory-card slots: 128 KiB card images in memory, each bound to a
// card file that every change is written back to at once (temporary file,
// fsync, rename). Emulation thread only.
#pragma once
#include <cstdint>

constexpr uint32_t MEMCARD_SIZE = 131072;
constexpr uint32_t MEMCARD_SECTOR_SIZE = 128;
constexpr uint32_t MEMCARD_SECTORS = 1024;
// Longest extension trailer kept after the image in a card file.
constexpr uint32_t MEMCARD_TRAILER_MAX = 131072;
// Size of a record's path field, the terminating NUL included.
constexpr uint32_t MEMCARD_PATH_MAX = 512;

// Extension codec: the loader sees the trailer read from the file (or null)
// and may change the image; a negative result marks the card as failed. The
// saver fills `buffer` (capacity bytes) with the trailer to write after the
// image and returns its length.
typedef int (*MemcardExtensionLoader)(int slot, uint8_t* image, const uint8_t* trailer, uint32_t trailer_len);
typedef int (*MemcardExtensionSaver)(int slot, const uint8_t* image, uint8_t* buffer, uint32_t capacity);

struct MemcardSlotConfig {
    const char* slot1_path;
    int32_t slot1_enabled;
    const char* slot2_path;
    int32_t slot2_enabled;
};

struct MemcardSummary {
    int32_t exists;
    int32_t valid;
    int32_t used_blocks;
    int32_t total_blocks;
    uint8_t used[15];
    int64_t mtime;
    int64_t size;
};

void memcard_init_slots(const char* folder, const MemcardSlotConfig* config);
void memcard_init(const char* folder);
void memcard_set_extension_codec(MemcardExtensionLoader loader, MemcardExtensionSaver saver);
int memcard_extension_codec_active(void);

int memcard_is_present(int slot);
int memcard_read_sector(int slot, uint32_t sector, uint8_t out[128]);
int memcard_write_sector(int slot, uint32_t sector, const uint8_t in[128]);
void memcard_flush(int slot);
void memcard_flush_all(void);
// 0 written, -1 write failed, -2 refused; -1 for a bad slot.
int memcard_last_flush_result(int slot);
// 1 while the slot holds changes that are not on disk yet.
int memcard_is_dirty(int slot);

int memcard_export_raw(int slot, uint8_t* out);
int memcard_import_raw(int slot, const uint8_t* in);

int memcard_replay_supported(void);
int memcard_replay_begin(const uint8_t* images, uint32_t presence_bits);
void memcard_replay_end(void);

int memcard_rebind_dir(const char* folder);
int memcard_rebind_path(int slot, const char* path);
int memcard_rebind_paths(const char* path1, const char* path2);
int memcard_reload_bound(void);

// Fills `image` (131,072 bytes) with a freshly formatted card.
void memcard_format(uint8_t* image);
int memcard_format_file(const char* path);
int memcard_summary_path(const char* path, MemcardSummary* summary);

int memcard_debug_info(int slot, char* path_out, uint32_t path_cap, uint8_t first_two_out[2], int* present_out,
                       int* dirty_out);
uint32_t memcard_debug_read_buffer(int slot, uint32_t offset, uint32_t size, uint8_t* out);

// Creates the folder and its parents (mode 0755); returns mkdir's result for
// the whole path, 0 for a null or empty path.
int ensure_dir(const char* path);

// Told once when a card's writes start failing for a new reason (no space,
// a read-only or vanished folder), with that reason, so the player learns
// the card is not being saved. App installs it at boot; none by default.
typedef void (*MemcardSaveFailureNotice)(int slot, const char* reason);
void memcard_set_save_failure_notice(MemcardSaveFailureNotice notice);
// Why the card's last write failed; null while its file holds what it was
// last given to write.
const char* memcard_unsaved_reason(int slot);

// Test seam: replaces rename() in the card publish (null restores it).
void memcard_test_set_rename(int (*fn)(const char* from, const char* to));
