// Memory-card images and their card files. A card file is the raw image,
// optionally followed by an extension trailer that belongs to an installed
// codec. Every write goes through an exclusive temporary file that is synced
// and renamed over the card, so a crash leaves the old card or the new one.
#include "base/file_util.h"
#include "devices/memcard.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "base/log.h"

namespace {

struct MemcardRecord {
    uint8_t image[MEMCARD_SIZE];
    char path[MEMCARD_PATH_MAX];
    int32_t present;
    int32_t dirty;
    std::vector<uint8_t> trailer;  // empty = none
    int32_t trailer_error;
    int32_t codec_failure;
    int32_t last_flush;
    // Why the last write failed ("" once one succeeds), and the cause already
    // said, so a card that keeps failing is reported once per cause, not
    // once per sector the game writes.
    char unsaved[160];
    int32_t said_cause;
};

MemcardRecord s_cards[2];
MemcardRecord s_saved[2];
bool s_replay_active = false;
uint32_t s_publish_seq = 0;
MemcardExtensionLoader s_loader = nullptr;
MemcardExtensionSaver s_saver = nullptr;
int (*s_rename)(const char*, const char*) = nullptr;
MemcardSaveFailureNotice s_failure_notice = nullptr;

bool valid_slot(int slot) { return slot == 0 || slot == 1; }

void drop_trailer(MemcardRecord& r) {
    std::vector<uint8_t>().swap(r.trailer);
}

void clear_record(MemcardRecord& r) {
    drop_trailer(r);
    std::memset(r.image, 0, sizeof r.image);
    r.path[0] = 0;
    r.present = r.dirty = 0;
    r.trailer_error = r.codec_failure = 0;
    r.last_flush = 0;
    r.unsaved[0] = 0;
    r.said_cause = 0;
}

void copy_record(MemcardRecord& to, const MemcardRecord& from) {
    std::memcpy(to.image, from.image, sizeof to.image);
    std::memcpy(to.path, from.path, sizeof to.path);
    to.present = from.present;
    to.dirty = from.dirty;
    to.trailer = from.trailer;
    to.trailer_error = from.trailer_error;
    to.codec_failure = from.codec_failure;
    to.last_flush = from.last_flush;
    std::memcpy(to.unsaved, from.unsaved, sizeof to.unsaved);
    to.said_cause = from.said_cause;
}

// Stores a path into the record; a path that does not fit is refused rather
// than cut short into some other file name.
bool set_path(MemcardRecord& r, const char* path, int slot) {
    const size_t n = std::strlen(path);
    if (n >= MEMCARD_PATH_MAX) {
        base_logf("kestrix: memory card %d: path is longer than %u characters; the slot has no card file", slot + 1,
                  MEMCARD_PATH_MAX - 1);
        return false;
    }
    std::memcpy(r.path, path, n + 1);
    return true;
}

bool folder_path(std::string& out, const char* folder, int slot) {
    char buf[MEMCARD_PATH_MAX + 8];
    const int n = std::snprintf(buf, sizeof buf, "%s/card%d.mcd", folder, slot + 1);
    if (n < 0 || size_t(n) >= MEMCARD_PATH_MAX) {
        base_logf("kestrix: memory card %d: path in %s is longer than %u characters; the slot has no card file",
                  slot + 1, folder, MEMCARD_PATH_MAX - 1);
        return false;
    }
    out.assign(buf, size_t(n));
    return true;
}

void run_loader(int slot, const uint8_t* trailer, uint32_t len) {
    if (!s_loader || !s_saver) return;
    if (s_loader(slot, s_cards[slot].image, trailer, len) < 0) s_cards[slot].codec_failure = 1;
}

void sync_folder_of(const char* path) {
    std::string dir(path);
    const size_t cut = dir.find_last_of('/');
    if (cut == std::string::npos) dir = ".";
    else if (cut == 0) dir = "/";
    else dir.resize(cut);
    const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    if (dfd < 0 || ::fsync(dfd) != 0)
        base_logf("kestrix: memory card: cannot sync folder %s: %s", dir.c_str(), std::strerror(errno));
    if (dfd >= 0) ::close(dfd);
}

// What stopped a card write: the step and the system's error.
enum PublishStep { kCreateStep = 1, kWriteStep = 2, kReplaceStep = 3 };
constexpr const char* kStepText[] = {"", "cannot create a temporary file beside", "cannot write", "cannot replace"};
struct PublishFailure {
    PublishStep step = kWriteStep;
    int error = 0;
};

// Writes image and trailer under an exclusive temporary name and renames it
// over `path`. 0 on success, -1 (with the temporary file removed and the
// cause in `why`) otherwise. Says nothing: the caller reports.
int publish_card(const char* path, const uint8_t* image, const uint8_t* trailer, size_t trailer_len,
                 PublishFailure* why) {
    int create_error = EEXIST;
    for (int attempt = 0; attempt < 32; ++attempt) {
        const uint32_t seq = ++s_publish_seq;
        char tmp[MEMCARD_PATH_MAX + 64];
        std::snprintf(tmp, sizeof tmp, "%s.tmp.%lu.%u", path, (unsigned long)::getpid(), seq);
        const int fd = ::open(tmp, O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
        if (fd < 0) {
            create_error = errno;
            // Only a name already taken is worth another try.
            if (create_error != EEXIST) break;
            continue;
        }
        bool ok = base_write_all(fd, image, MEMCARD_SIZE) && (trailer_len == 0 || base_write_all(fd, trailer, trailer_len)) &&
                  ::fsync(fd) == 0;
        int err = ok ? 0 : errno;
        if (::close(fd) != 0) {
            if (ok) err = errno;
            ok = false;
        }
        PublishStep step = kWriteStep;
        if (ok && (s_rename ? s_rename(tmp, path) : std::rename(tmp, path)) != 0) {
            err = errno;
            step = kReplaceStep;
            ok = false;
        }
        if (!ok) {
            ::unlink(tmp);
            *why = PublishFailure{step, err ? err : EIO};
            return -1;
        }
        sync_folder_of(path);
        return 0;
    }
    *why = PublishFailure{kCreateStep, create_error};
    return -1;
}

// Publishes a slot's card and keeps what the player and the debug server are
// told in step with it: a failure is logged and noticed once per cause, a
// later success once.
int publish_slot(int slot, const uint8_t* trailer, size_t trailer_len) {
    MemcardRecord& r = s_cards[slot];
    PublishFailure why;
    if (publish_card(r.path, r.image, trailer, trailer_len, &why) == 0) {
        if (r.said_cause != 0) base_logf("kestrix: memory card %d: %s is written again", slot + 1, r.path);
        r.unsaved[0] = 0;
        r.said_cause = 0;
        return 0;
    }
    std::snprintf(r.unsaved, sizeof r.unsaved, "%s", std::strerror(why.error));
    // The step and the error together name a cause.
    const int32_t cause = why.error * 4 + int32_t(why.step);
    if (cause == r.said_cause) return -1;
    r.said_cause = cause;
    base_logf("kestrix: memory card %d: %s %s: %s; the card is not being saved", slot + 1, kStepText[why.step], r.path,
              r.unsaved);
    if (s_failure_notice) s_failure_notice(slot, r.unsaved);
    return -1;
}

// Reads a card file into the slot; false (card not present) when it is
// shorter than a card.
bool load_card_image(int slot, FILE* f) {
    MemcardRecord& r = s_cards[slot];
    drop_trailer(r);
    r.trailer_error = 0;
    r.codec_failure = 0;
    const size_t got = std::fread(r.image, 1, MEMCARD_SIZE, f);
    if (got != MEMCARD_SIZE) {
        base_logf("kestrix: memory card %d: %s holds %zu bytes, a card needs %u; the slot has no card", slot + 1,
                  r.path, got, MEMCARD_SIZE);
        return false;
    }
    // Most cards end here; only a file with more after the card pays for a
    // trailer's buffer, and only as much as the file holds (extension data
    // is mostly a few bytes, and the largest allowed is as big as the card).
    const int next = std::fgetc(f);
    if (next == EOF) {
        r.trailer_error = std::ferror(f) ? 1 : 0;
    } else {
        try {
            std::vector<uint8_t> extra(1, uint8_t(next));
            uint8_t chunk[4096];
            while (extra.size() <= MEMCARD_TRAILER_MAX) {
                const size_t want = std::min(sizeof chunk, size_t(MEMCARD_TRAILER_MAX) + 1 - extra.size());
                const size_t got = std::fread(chunk, 1, want, f);
                extra.insert(extra.end(), chunk, chunk + got);
                if (got < want) break;
            }
            if (std::ferror(f) || extra.size() > MEMCARD_TRAILER_MAX) {
                r.trailer_error = 1;
            } else {
                r.trailer = std::move(extra);
            }
        } catch (const std::bad_alloc&) {
            r.trailer_error = 1;
        }
    }
    if (r.trailer_error)
        base_logf("kestrix: memory card %d: the extension data after the card in %s cannot be read; the card will "
                  "not be written back",
                  slot + 1, r.path);
    run_loader(slot, r.trailer.empty() ? nullptr : r.trailer.data(), uint32_t(r.trailer.size()));
    return true;
}

// Binds the slot to `path` and loads it, creating a formatted card when the
// file does not exist.
void bind_and_load(int slot, const char* path) {
    MemcardRecord& r = s_cards[slot];
    if (!set_path(r, path, slot)) return;
    FILE* f = std::fopen(r.path, "rb");
    if (f) {
        r.present = load_card_image(slot, f) ? 1 : 0;
        std::fclose(f);
        return;
    }
    if (errno != ENOENT) {
        // Never replace a card that exists but cannot be read now.
        base_logf("kestrix: memory card %d: cannot read %s: %s; the slot has no card", slot + 1, r.path,
                  std::strerror(errno));
        return;
    }
    memcard_format(r.image);
    PublishFailure why;
    if (publish_card(r.path, r.image, nullptr, 0, &why) != 0) {
        base_logf("kestrix: memory card %d: %s %s: %s; the slot has no card", slot + 1, kStepText[why.step], r.path,
                  std::strerror(why.error));
        return;
    }
    r.present = 1;
    run_loader(slot, nullptr, 0);
}

void init_slot(int slot, const char* folder, const char* cfg_path, bool with_config, bool enabled) {
    std::string path;
    if (with_config) {
        if (!enabled) return;
        if (cfg_path && *cfg_path) {
            bind_and_load(slot, cfg_path);
            return;
        }
    }
    if (!folder || !*folder) return;
    if (folder_path(path, folder, slot)) bind_and_load(slot, path.c_str());
}

void make_frame(uint8_t* f, std::initializer_list<std::pair<int, uint8_t>> bytes) {
    for (auto [i, v] : bytes) f[i] = v;
    uint8_t x = 0;
    for (int i = 0; i < 127; ++i) x ^= f[i];
    f[127] = x;
}

}  // namespace

void memcard_test_set_rename(int (*fn)(const char*, const char*)) { s_rename = fn; }

void memcard_set_save_failure_notice(MemcardSaveFailureNotice notice) { s_failure_notice = notice; }

const char* memcard_unsaved_reason(int slot) {
    if (!valid_slot(slot) || !s_cards[slot].unsaved[0]) return nullptr;
    return s_cards[slot].unsaved;
}

void memcard_format(uint8_t* image) {
    std::memset(image, 0, MEMCARD_SIZE);
    make_frame(image, {{0, 'M'}, {1, 'C'}});
    for (int f = 1; f <= 15; ++f) make_frame(image + f * 128, {{0, 0xA0}, {8, 0xFF}, {9, 0xFF}});
    for (int f = 16; f <= 35; ++f)
        make_frame(image + f * 128, {{0, 0xFF}, {1, 0xFF}, {2, 0xFF}, {3, 0xFF}, {8, 0xFF}, {9, 0xFF}});
    std::memcpy(image + 63 * 128, image, 128);
    std::memset(image + 0x2000, 0xFF, MEMCARD_SIZE - 0x2000);
}

int memcard_format_file(const char* path) {
    if (!path || !*path) return -1;
    std::vector<uint8_t> image;
    try {
        image.resize(MEMCARD_SIZE);
    } catch (const std::bad_alloc&) {
        return -1;
    }
    memcard_format(image.data());
    PublishFailure why;
    if (publish_card(path, image.data(), nullptr, 0, &why) == 0) return 0;
    base_logf("kestrix: memory card: %s %s: %s", kStepText[why.step], path, std::strerror(why.error));
    return -1;
}

void memcard_init_slots(const char* folder, const MemcardSlotConfig* config) {
    if (s_replay_active) return;
    clear_record(s_cards[0]);
    clear_record(s_cards[1]);
    ensure_dir(folder);
    init_slot(0, folder, config ? config->slot1_path : nullptr, config != nullptr, config && config->slot1_enabled);
    init_slot(1, folder, config ? config->slot2_path : nullptr, config != nullptr, config && config->slot2_enabled);
}

void memcard_init(const char* folder) { memcard_init_slots(folder, nullptr); }

void memcard_set_extension_codec(MemcardExtensionLoader loader, MemcardExtensionSaver saver) {
    if (!loader || !saver) loader = nullptr, saver = nullptr;
    s_loader = loader;
    s_saver = saver;
}

int memcard_extension_codec_active(void) { return s_loader && s_saver ? 1 : 0; }

int memcard_is_present(int slot) { return valid_slot(slot) ? s_cards[slot].present : 0; }
int memcard_is_dirty(int slot) { return valid_slot(slot) ? s_cards[slot].dirty : 0; }

int memcard_read_sector(int slot, uint32_t sector, uint8_t out[128]) {
    if (!valid_slot(slot) || sector >= MEMCARD_SECTORS || !s_cards[slot].present) return -1;
    std::memcpy(out, s_cards[slot].image + sector * MEMCARD_SECTOR_SIZE, MEMCARD_SECTOR_SIZE);
    return 0;
}

int memcard_write_sector(int slot, uint32_t sector, const uint8_t in[128]) {
    if (!valid_slot(slot) || sector >= MEMCARD_SECTORS || !s_cards[slot].present) return -1;
    std::memcpy(s_cards[slot].image + sector * MEMCARD_SECTOR_SIZE, in, MEMCARD_SECTOR_SIZE);
    s_cards[slot].dirty = 1;
    return 0;
}

void memcard_flush(int slot) {
    if (!valid_slot(slot) || s_replay_active) return;
    MemcardRecord& r = s_cards[slot];
    if (!r.dirty || !r.path[0]) return;
    if (r.trailer_error || r.codec_failure) {
        r.last_flush = -2;
        return;
    }
    if (s_saver) {
        std::vector<uint8_t> buf;
        try {
            buf.resize(MEMCARD_TRAILER_MAX);
        } catch (const std::bad_alloc&) {
            r.last_flush = -1;
            return;
        }
        const int len = s_saver(slot, r.image, buf.data(), MEMCARD_TRAILER_MAX);
        if (len < 0 || uint32_t(len) > MEMCARD_TRAILER_MAX) {
            r.last_flush = -2;
            return;
        }
        buf.resize(size_t(len));
        if (publish_slot(slot, buf.data(), buf.size()) != 0) {
            r.last_flush = -1;
            return;
        }
        r.trailer = std::move(buf);
    } else if (publish_slot(slot, r.trailer.data(), r.trailer.size()) != 0) {
        r.last_flush = -1;
        return;
    }
    r.last_flush = 0;
    r.dirty = 0;
}

void memcard_flush_all(void) {
    memcard_flush(0);
    memcard_flush(1);
}

int memcard_last_flush_result(int slot) { return valid_slot(slot) ? s_cards[slot].last_flush : -1; }

int memcard_export_raw(int slot, uint8_t* out) {
    if (!valid_slot(slot) || !out || !s_cards[slot].present) return -1;
    std::memcpy(out, s_cards[slot].image, MEMCARD_SIZE);
    return 0;
}

int memcard_import_raw(int slot, const uint8_t* in) {
    if (!valid_slot(slot) || !in) return -1;
    MemcardRecord& r = s_cards[slot];
    if (!r.path[0]) return -1;
    std::memcpy(r.image, in, MEMCARD_SIZE);
    drop_trailer(r);
    r.trailer_error = 0;
    r.codec_failure = 0;
    run_loader(slot, nullptr, 0);
    r.present = 1;
    r.dirty = 1;
    memcard_flush(slot);
    return r.last_flush;
}

int memcard_replay_supported(void) {
    if (memcard_extension_codec_active()) return 0;
    for (const MemcardRecord& r : s_cards)
        if (!r.trailer.empty() || r.trailer_error || r.codec_failure) return 0;
    return 1;
}

int memcard_replay_begin(const uint8_t* images, uint32_t presence_bits) {
    if (!images || presence_bits > 3 || !memcard_replay_supported()) return -1;
    if (s_replay_active) {
        clear_record(s_cards[0]);
        clear_record(s_cards[1]);
    } else {
        memcard_flush_all();
        for (const MemcardRecord& r : s_cards)
            if (r.dirty && r.path[0]) return -1;
        for (int i = 0; i < 2; ++i) {
            copy_record(s_saved[i], s_cards[i]);
            clear_record(s_cards[i]);
        }
        s_replay_active = true;
    }
    for (int i = 0; i < 2; ++i) {
        std::memcpy(s_cards[i].image, images + size_t(i) * MEMCARD_SIZE, MEMCARD_SIZE);
        s_cards[i].present = (presence_bits >> i) & 1;
    }
    return 0;
}

void memcard_replay_end(void) {
    if (!s_replay_active) return;
    for (int i = 0; i < 2; ++i) {
        copy_record(s_cards[i], s_saved[i]);
        clear_record(s_saved[i]);
    }
    s_replay_active = false;
}

int memcard_rebind_dir(const char* folder) {
    if (!folder || !*folder || s_replay_active) return -1;
    ensure_dir(folder);
    int result = 0;
    for (int i = 0; i < 2; ++i) {
        MemcardRecord& r = s_cards[i];
        if (!r.present && !r.path[0]) continue;
        std::string path;
        if (!folder_path(path, folder, i)) {
            result = -1;
            continue;
        }
        std::memcpy(r.path, path.c_str(), path.size() + 1);
        r.dirty = 1;
        memcard_flush(i);
    }
    return result;
}

int memcard_rebind_path(int slot, const char* path) {
    if (!valid_slot(slot) || s_replay_active) return -1;
    MemcardRecord& r = s_cards[slot];
    if (!path || !*path) {
        r.path[0] = 0;
        r.present = 0;
        r.dirty = 0;
        return 0;
    }
    if (!set_path(r, path, slot)) return -1;
    const char* sep = std::strrchr(r.path, '/');
    if (sep && sep != r.path) ensure_dir(std::string(r.path, size_t(sep - r.path)).c_str());
    return 0;
}

int memcard_rebind_paths(const char* path1, const char* path2) {
    if (s_replay_active) return -1;
    const char* paths[2] = {path1, path2};
    for (const char* p : paths)
        if (p && std::strlen(p) >= MEMCARD_PATH_MAX) return -1;
    for (int i = 0; i < 2; ++i)
        if (paths[i] && *paths[i]) set_path(s_cards[i], paths[i], i);
    return 0;
}

int memcard_reload_bound(void) {
    if (s_replay_active) return 0;
    for (int i = 0; i < 2; ++i) {
        MemcardRecord& r = s_cards[i];
        FILE* f = r.path[0] ? std::fopen(r.path, "rb") : nullptr;
        if (f) {
            r.present = load_card_image(i, f) ? 1 : 0;
            r.dirty = 0;
            std::fclose(f);
        } else {
            drop_trailer(r);
            r.present = r.dirty = 0;
            r.trailer_error = r.codec_failure = 0;
        }
    }
    return 0;
}

int memcard_summary_path(const char* path, MemcardSummary* s) {
    if (!s) return -1;
    *s = MemcardSummary{};
    s->total_blocks = 15;
    if (!path || !*path) return 0;
    FILE* f = std::fopen(path, "rb");
    if (!f) return 0;
    s->exists = 1;
    // The header and the directory frames tell the blocks in use; the rest
    // of the card only has to be there.
    uint8_t head[16 * 128];
    const size_t got = std::fread(head, 1, sizeof head, f);
    const bool whole = got == sizeof head && std::fseek(f, MEMCARD_SIZE - 1, SEEK_SET) == 0 && std::fgetc(f) != EOF;
    s->size = whole ? int64_t(MEMCARD_SIZE) : int64_t(got);
    if (whole && head[0] == 'M' && head[1] == 'C') {
        s->valid = 1;
        for (int b = 0; b < 15; ++b) {
            s->used[b] = (head[size_t(b + 1) * 128] >> 4) == 0x5 ? 1 : 0;
            s->used_blocks += s->used[b];
        }
    }
    struct stat st;
    if (::fstat(::fileno(f), &st) == 0) {
        s->mtime = int64_t(st.st_mtime);
        s->size = int64_t(st.st_size);
    }
    std::fclose(f);
    return 0;
}

int memcard_debug_info(int slot, char* path_out, uint32_t path_cap, uint8_t first_two_out[2], int* present_out,
                       int* dirty_out) {
    if (!valid_slot(slot)) return -1;
    const MemcardRecord& r = s_cards[slot];
    if (path_out && path_cap) std::snprintf(path_out, path_cap, "%s", r.path);
    if (first_two_out) {
        first_two_out[0] = r.image[0];
        first_two_out[1] = r.image[1];
    }
    if (present_out) *present_out = r.present;
    if (dirty_out) *dirty_out = r.dirty;
    return 0;
}

uint32_t memcard_debug_read_buffer(int slot, uint32_t offset, uint32_t size, uint8_t* out) {
    if (!valid_slot(slot) || !s_cards[slot].present || offset >= MEMCARD_SIZE || size == 0 || !out) return 0;
    const uint32_t n = size < MEMCARD_SIZE - offset ? size : MEMCARD_SIZE - offset;
    std::memcpy(out, s_cards[slot].image + offset, n);
    return n;
}

int ensure_dir(const char* path) {
    if (!path || !*path) return 0;
    char buf[MEMCARD_PATH_MAX];
    std::snprintf(buf, sizeof buf, "%s", path);
    size_t len = std::strlen(buf);
    while (len > 1 && (buf[len - 1] == '/' || buf[len - 1] == '\\')) buf[--len] = 0;
    for (size_t i = 1; i < len; ++i) {
        if (buf[i] != '/' && buf[i] != '\\') continue;
        const char c = buf[i];
        buf[i] = 0;
        ::mkdir(buf, 0755);
        buf[i] = c;
    }
    return ::mkdir(buf, 0755);
}
