// The Start-from list: save states and replays read from the save folder,
// and the hand-off of the chosen one to the runtime through the environment.
// Only reads; anything that does not look right is simply not listed.
#include "launcher/launcher_start_from.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/launcher_model.h"

namespace {

constexpr const char* kBios[] = {"scph1001", "openbios"};
constexpr int kGroupLimit = 24;
constexpr uint32_t kStateMagic = 0x50535842;  // "BXSP"
constexpr uint32_t kMaxReplayRecords = 1000000;
constexpr uint32_t kMaxExtensionSize = 16u * 1024 * 1024;
constexpr uint32_t kMaxThumbSide = 512;

struct SlotFile {
    std::string bios;
    uint32_t program = 0;
    int32_t disc = 0;
    int32_t slot = 0;
    int64_t mtime = 0;
    std::string path;
    uint32_t codegen = 0;
};

std::string join(const std::string& dir, const char* name) {
    if (dir.empty()) return name;
    return dir.back() == '/' ? dir + name : dir + "/" + name;
}

uint32_t le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

std::vector<std::string> files_of(const std::string& dir) {
    std::vector<std::string> names;
    DIR* d = ::opendir(dir.c_str());
    if (!d) return names;
    while (const dirent* e = ::readdir(d)) {
        struct stat st{};
        if (::stat(join(dir, e->d_name).c_str(), &st) == 0 && S_ISREG(st.st_mode)) names.emplace_back(e->d_name);
    }
    ::closedir(d);
    return names;
}

// Size above 0 and the modification time.
bool nonempty_file(const std::string& path, int64_t* mtime, uint64_t* size = nullptr) {
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0 || st.st_size <= 0) return false;
    *mtime = int64_t(st.st_mtime);
    if (size) *size = uint64_t(st.st_size);
    return true;
}

bool read_at(std::FILE* f, long offset, void* out, size_t n) {
    return std::fseek(f, offset, SEEK_SET) == 0 && std::fread(out, 1, n, f) == n;
}

bool read_prefix(const std::string& path, void* out, size_t n) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    const bool ok = std::fread(out, 1, n, f) == n;
    std::fclose(f);
    return ok;
}

// "<stem>_<id>_disc<d>_slot<nn><suffix>" or "<stem>_<id>_slot<nn><suffix>",
// the whole name consumed.
bool match_slot_name(const char* name, const char* stem, const char* suffix, uint32_t* program, int* disc,
                     int* slot) {
    char with_disc[64], plain[64];
    std::snprintf(with_disc, sizeof with_disc, "%s_%%8X_disc%%d_slot%%2d%s%%n", stem, suffix);
    std::snprintf(plain, sizeof plain, "%s_%%8X_slot%%2d%s%%n", stem, suffix);
    unsigned id = 0;
    int d = 0, s = 0, n = -1;
    if (std::sscanf(name, with_disc, &id, &d, &s, &n) == 3 && n >= 0 && name[n] == '\0' && d > 0) {
        *program = id;
        *disc = d;
        *slot = s;
        return true;
    }
    n = -1;
    if (std::sscanf(name, plain, &id, &s, &n) == 2 && n >= 0 && name[n] == '\0') {
        *program = id;
        *disc = 0;
        *slot = s;
        return true;
    }
    return false;
}

void set_label(LauncherStartEntry& e, const char* text) {
    size_t i = 0;
    for (; text[i] && i < sizeof e.label - 1; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        e.label[i] = c <= 0x20 || c == 0x7F ? ' ' : char(c);
    }
    e.label[i] = '\0';
}

bool newer(const LauncherStartEntry& a, const LauncherStartEntry& b) {
    if (a.mtime != b.mtime) return a.mtime > b.mtime;
    return std::strcmp(a.path, b.path) < 0;
}

// Sorts newest first and keeps at most kGroupLimit; answers how many went.
int keep_newest(std::vector<LauncherStartEntry>& list) {
    std::sort(list.begin(), list.end(), newer);
    const int dropped = std::max(0, int(list.size()) - kGroupLimit);
    if (dropped) list.resize(kGroupLimit);
    return dropped;
}

void state_thumbnail(LauncherStartEntry& e) {
    const std::string path = std::string(e.path, std::strlen(e.path) - 4) + ".thumb";
    uint8_t head[12];
    int64_t mtime;
    uint64_t size;
    if (!read_prefix(path, head, sizeof head) || std::memcmp(head, "PSTH", 4) != 0) return;
    const uint32_t w = le32(head + 4), h = le32(head + 8);
    if (w < 1 || w > kMaxThumbSide || h < 1 || h > kMaxThumbSide) return;
    if (!nonempty_file(path, &mtime, &size) || size < uint64_t(w * h * 4 + 12)) return;
    copy_str(e.thumb_path, sizeof e.thumb_path, path.c_str());
    e.thumb_offset = 12;
    e.thumb_width = w;
    e.thumb_height = h;
}

// Reads min(length, 1023) bytes of an extension payload as text.
std::string payload_text(std::FILE* f, long offset, uint32_t length) {
    char buf[1024] = {};
    if (std::fseek(f, offset, SEEK_SET) != 0) return {};
    const size_t got = std::fread(buf, 1, std::min<uint32_t>(length, 1023), f);
    buf[got] = '\0';
    return buf;
}

bool probe_replay(const std::string& path, const char* label, int slot, int disc, bool game_known,
                  uint32_t game_codegen, std::vector<LauncherStartEntry>& out) {
    LauncherStartEntry e{};
    if (!nonempty_file(path, &e.mtime)) return false;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    uint8_t head[28];
    bool ok = read_at(f, 0, head, sizeof head) && std::memcmp(head, "PSXRTI3\0", 8) == 0 && le32(head + 8) == 3;
    const uint32_t records = ok ? le32(head + 16) : 0;
    const uint32_t ext = ok ? le32(head + 24) : 0;
    ok = ok && records >= 1 && records <= kMaxReplayRecords && ext % 4 == 0 && ext <= kMaxExtensionSize;
    std::string name;
    bool codegen_known = false;
    uint32_t codegen = 0;
    const uint64_t end = 28 + uint64_t(ext);
    for (uint64_t at = 28; ok && end - at >= 8;) {
        uint8_t entry[8];
        if (!read_at(f, long(at), entry, sizeof entry)) {
            ok = false;
            break;
        }
        const uint32_t tag = le32(entry), length = le32(entry + 4);
        const uint64_t padded = (uint64_t(length) + 3) & ~uint64_t(3);
        if (length > end || at + 8 + padded > end) {
            ok = false;
            break;
        }
        const long payload = long(at + 8);
        if (tag == 0x306) {
            e.power_on = 1;
        } else if (tag == 0x80000305) {
            name = payload_text(f, payload, length);
        } else if (tag == 0x80000308) {
            const std::string text = payload_text(f, payload, length);
            const size_t p = text.find("codegen=");
            if (p != std::string::npos && (p == 0 || text[p - 1] == '\n')) {
                codegen = uint32_t(std::strtoul(text.c_str() + p + 8, nullptr, 16));
                codegen_known = true;
            }
        } else if (tag == 0x80000304 && length >= 4) {
            uint8_t size[4];
            if (read_at(f, payload, size, sizeof size)) {
                const uint32_t w = size[0] | size[1] << 8, h = size[2] | size[3] << 8;
                if (w >= 1 && w <= kMaxThumbSide && h >= 1 && h <= kMaxThumbSide && length >= w * h * 4 + 4) {
                    e.thumb_offset = uint32_t(at + 12);
                    e.thumb_width = w;
                    e.thumb_height = h;
                }
            }
        }
        at += 8 + padded;
    }
    std::fclose(f);
    if (!ok) return false;
    e.kind = 2;
    e.slot = slot;
    e.disc = disc;
    e.codegen = game_known && codegen_known ? (codegen == game_codegen ? 1 : 2) : 0;
    e.partial = path.size() >= 15 && path.compare(path.size() - 15, 15, ".partial.psxrpl") == 0;
    e.records = records;
    set_label(e, name.empty() ? label : name.c_str());
    copy_str(e.path, sizeof e.path, path.c_str());
    if (e.thumb_width) copy_str(e.thumb_path, sizeof e.thumb_path, e.path);
    out.push_back(e);
    return true;
}

// Whether this launcher code set each variable in the process environment.
bool g_env_set[2] = {false, false};

}  // namespace

extern "C" int psx_start_codegen_hash(const char* game_dir, uint32_t* out) {
    if (!game_dir || !out) return 0;
    std::FILE* f = std::fopen(join(game_dir, "overlay_codegen_hash.h").c_str(), "rb");
    if (!f) return 0;
    char buf[2048];
    const size_t got = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    buf[got] = '\0';
    static const char kName[] = "PSX_OVERLAY_CODEGEN_HASH";
    for (const char* p = std::strstr(buf, kName); p; p = std::strstr(p + 1, kName)) {
        const char* blank = p + sizeof kName - 1;
        if (*blank != ' ' && *blank != '\t') continue;
        char* stop = nullptr;
        const unsigned long value = std::strtoul(blank, &stop, 16);
        if (stop - blank < 3) continue;
        *out = uint32_t(value);
        return 1;
    }
    return 0;
}

extern "C" int psx_start_scan(const char* save_dir, const char* game_dir, LauncherStartEntry* out, int capacity,
                              LauncherStartSummary* summary) {
    uint32_t game_codegen = 0;
    const bool known = psx_start_codegen_hash(game_dir, &game_codegen) != 0;
    if (summary) *summary = LauncherStartSummary{known ? 1 : 0, 0, 0, 0};
    if (!save_dir || !save_dir[0] || capacity < 1 || !out) return 0;

    std::vector<SlotFile> states, slot_replays;
    for (const char* bios : kBios) {
        const std::string dir = join(save_dir, bios);
        for (const std::string& name : files_of(dir)) {
            SlotFile file;
            file.bios = bios;
            file.path = join(dir, name.c_str());
            if (match_slot_name(name.c_str(), "state", ".pst", &file.program, &file.disc, &file.slot)) {
                uint8_t head[36];
                if (file.slot < 0 || file.slot > 11 || !nonempty_file(file.path, &file.mtime) ||
                    !read_prefix(file.path, head, sizeof head) || le32(head) != kStateMagic)
                    continue;
                file.codegen = le32(head + 16);
                states.push_back(file);
            } else if (match_slot_name(name.c_str(), "replay", ".psxrpl", &file.program, &file.disc, &file.slot)) {
                if (file.slot < 1 || file.slot > 12 || !nonempty_file(file.path, &file.mtime)) continue;
                slot_replays.push_back(file);
            }
        }
    }

    // The current group is the BIOS folder and program of the newest file.
    const SlotFile* group = nullptr;
    for (const auto* list : {&states, &slot_replays}) {
        for (const SlotFile& f : *list)
            if (!group || f.mtime > group->mtime) group = &f;
        if (group) break;
    }
    auto in_group = [group](const SlotFile& f) { return group && f.bios == group->bios && f.program == group->program; };

    LauncherStartSummary sum{known ? 1 : 0, 0, 0, 0};
    std::vector<LauncherStartEntry> state_entries;
    for (const SlotFile& f : states) {
        if (!in_group(f)) {
            ++sum.skipped;
            continue;
        }
        LauncherStartEntry e{};
        e.kind = 1;
        e.slot = f.slot;
        e.disc = f.disc;
        e.codegen = known ? (f.codegen == game_codegen ? 1 : 2) : 0;
        e.mtime = f.mtime;
        char label[32];
        std::snprintf(label, sizeof label, "Slot %d", f.slot + 1);
        set_label(e, label);
        copy_str(e.path, sizeof e.path, f.path.c_str());
        state_thumbnail(e);
        state_entries.push_back(e);
    }
    sum.dropped_slots = keep_newest(state_entries);

    std::vector<LauncherStartEntry> replays;
    const std::string replay_dir = join(save_dir, "replays");
    for (const std::string& name : files_of(replay_dir)) {
        if (name.size() < 7 || name.compare(name.size() - 7, 7, ".psxrpl") != 0) continue;
        const std::string label = name.substr(0, name.size() - 7);
        probe_replay(join(replay_dir, name.c_str()), label.c_str(), -1, 0, known, game_codegen, replays);
    }
    for (const SlotFile& f : slot_replays) {
        if (!in_group(f)) continue;
        char label[32];
        std::snprintf(label, sizeof label, "Replay %d", f.slot);
        probe_replay(f.path, label, f.slot - 1, f.disc, known, game_codegen, replays);
    }
    sum.dropped_replays = keep_newest(replays);

    state_entries.insert(state_entries.end(), replays.begin(), replays.end());
    const int count = std::min(int(state_entries.size()), capacity);
    std::copy_n(state_entries.begin(), count, out);
    if (summary) *summary = sum;
    return count;
}

extern "C" void psx_start_from_load(LauncherModel* model, const char* game_dir, const char* save_dir) {
    if (!launcher_model_start_from_available(model)) return;
    static LauncherStartEntry entries[kLauncherMaxStartEntries];
    LauncherStartSummary summary{};
    const std::string game = game_dir ? game_dir : "";
    const std::string saves = save_dir ? save_dir : join(game, "saves");
    const int count = psx_start_scan(saves.c_str(), game.c_str(), entries, kLauncherMaxStartEntries, &summary);
    launcher_model_set_start_entries(model, entries, count, &summary);
}

extern "C" void psx_start_from_vars(LauncherModel* model, int suppress, LauncherStartVars* out) {
    if (!out) return;
    out->vars[0].name = "PSX_LOAD_SLOT";
    out->vars[1].name = "PSX_REPLAY_FILE";
    out->vars[0].value[0] = out->vars[1].value[0] = '\0';
    if (suppress) return;
    int slot = -1;
    const char* path = nullptr;
    switch (launcher_model_start_handover(model, &slot, &path)) {
    case 1:
        std::snprintf(out->vars[0].value, sizeof out->vars[0].value, "%d", slot);
        break;
    case 2:
        // A longer path would be handed over cut: leave it out instead.
        if (std::strlen(path) < sizeof out->vars[1].value) copy_str(out->vars[1].value, sizeof out->vars[1].value, path);
        break;
    default:
        break;
    }
}

extern "C" void psx_start_from_apply(LauncherModel* model, int suppress) {
    LauncherStartVars vars;
    psx_start_from_vars(model, suppress, &vars);
    for (int i = 0; i < 2; ++i) {
        if (vars.vars[i].value[0]) {
            ::setenv(vars.vars[i].name, vars.vars[i].value, 1);
            g_env_set[i] = true;
        } else if (g_env_set[i]) {
            ::unsetenv(vars.vars[i].name);
            g_env_set[i] = false;
        }
    }
}
