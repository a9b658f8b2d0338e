// The port through which resident packs ask the mod runtime for whole files
// of the mounted disc as the committed mod plan presents them, and for the
// plan's fingerprint. The drive owns it; app fills it with the mod runtime's
// answers. Emulation thread.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct ModDiscFiles {
    // While more sessions are begun than ended on a thread, the mod
    // runtime's disc reads there share one opened image.
    void (*read_session_begin)();
    void (*read_session_end)();
    // The committed plan's fingerprint; empty when no plan is committed.
    std::string (*fingerprint)();
    // Reads the file's whole 2048-byte sectors into `out`; lba and size
    // (bytes per the directory) on success, else false with "<name>:
    // <reason>" in `error` (when given).
    bool (*read_file_sectors)(const std::string& name, uint32_t max_bytes, std::vector<uint8_t>& out, uint32_t& lba,
                              uint32_t& size, std::string* error);
    // 1 with the file's first LBA and directory size on the modified view.
    int (*file_extent)(const char* path, uint32_t* lba, uint32_t* size);
};

// The answers in use; never null. The defaults know no plan and no files.
extern const ModDiscFiles* g_mod_disc_files;
const ModDiscFiles* mod_disc_files_default();
// Null restores the defaults.
void mod_disc_files_set(const ModDiscFiles* files);

namespace KestrixV4 {

// One read session for the object's lifetime.
class ModDiscReadSession {
public:
    ModDiscReadSession() { g_mod_disc_files->read_session_begin(); }
    ~ModDiscReadSession() { g_mod_disc_files->read_session_end(); }
    ModDiscReadSession(const ModDiscReadSession&) = delete;
    ModDiscReadSession& operator=(const ModDiscReadSession&) = delete;
};

}  // namespace KestrixV4
