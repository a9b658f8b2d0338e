// The setup host's disc and BIOS staging: remembering the wizard's choices
// wherever the product and start-up look, finding the retail BIOS this title
// needs near the project or in the shared per-user folder, and keeping one
// copy of it there. Main thread only.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/bios_resolve.h"
#include "app/setup/setup_host.h"
#include "app/setup/setup_internal.h"
#include "base/file_util.h"
#include "core/checksum.h"
#include "base/text_copy.h"

namespace {

using namespace setup_detail;

// The one image this title needs.
const PsxKnownBiosImage& kTitleBios = psx_known_bios_images[3];
constexpr const char* kTitleBiosFile = "SCPH5552.BIN";
constexpr size_t kCopyBlock = 64 * 1024;
constexpr int kSearchParents = 5;
constexpr size_t kDiscCfgMaxText = 8237;
const char* const kSearchFolders[] = {"bios", "", "system", "firmware", "kestrix/bios", "kestrix-v4/bios"};



// Root and product paths when they can be found; either may stay empty.
void settle_paths() {
    SetupHostState& s = g_setup_host;
    if (!s.root[0]) discover_project_root();
    if (s.root[0] && !s.product[0]) resolve_build_paths();
}

bool product_folder(char* out, size_t size) {
    return g_setup_host.product[0] && path_folder(out, size, g_setup_host.product);
}

// Writes (or removes, for an empty value) `name` in the project root, the
// current folder, beside the product and in the build folder; without a
// project root only in the current folder.
void write_in_setup_places(const char* name, const char* value) {
    SetupHostState& s = g_setup_host;
    write_line_file(name, value);
    if (!s.root[0]) return;
    char path[1400];
    if (join_path(path, sizeof path, s.root, name)) write_line_file(path, value);
    write_sidecar_near_exe(s.product, name, value);
    if (s.build_dir[0] && join_path(path, sizeof path, s.build_dir, name)) write_line_file(path, value);
}

bool has_suffix(const char* text, const char* suffix) {
    const size_t n = std::strlen(text), m = std::strlen(suffix);
    return n >= m && std::strcmp(text + n - m, suffix) == 0;
}

// Copies `source` into the shared folder through "<name>.part"; the final
// name appears only after every block was written and both files closed.
void keep_in_shared_folder(const char* source) {
    char folder[1100], final_path[1400], part[1500];
    if (!psx_shared_bios_dir(folder, sizeof folder)) return;
    if (!mkdir_p(folder)) {
        std::fprintf(stderr, "kestrix-codegen: could not write the shared BIOS folder %s\n", folder);
        return;
    }
    if (!join_path(final_path, sizeof final_path, folder, kTitleBiosFile) ||
        std::snprintf(part, sizeof part, "%s.part", final_path) >= int(sizeof part))
        return;
    const int in = ::open(source, O_RDONLY | O_CLOEXEC);
    const int out = in < 0 ? -1 : ::open(part, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (out < 0) {
        if (in >= 0) ::close(in);
        std::fprintf(stderr, "kestrix-codegen: could not write the shared BIOS folder %s\n", folder);
        return;
    }
    bool ok = true;
    std::vector<char> block(kCopyBlock);
    for (;;) {
        const ssize_t n = ::read(in, block.data(), block.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        if (!base_write_all(out, block.data(), size_t(n))) {
            ok = false;
            break;
        }
    }
    ok = ::close(in) == 0 && ok;
    ok = ::close(out) == 0 && ok;
    if (ok && ::rename(part, final_path) == 0) {
        std::fprintf(stderr, "kestrix-codegen: BIOS kept for every port in %s\n", folder);
        return;
    }
    ::unlink(part);
    std::fprintf(stderr, "kestrix-codegen: could not copy the BIOS into the shared folder %s\n", folder);
}

// The first accepted BIOS under the known names in `start` and up to five
// of its parents.
bool search_near(const char* start, char* out, size_t size) {
    char names[4][32];
    const int count = psx_known_bios_filenames(&kTitleBios, names);
    char level[1100];
    if (!base_copy_text_whole(level, sizeof level, start)) return false;
    for (int up = 0; up <= kSearchParents; ++up) {
        for (const char* sub : kSearchFolders) {
            char folder[1200];
            if (*sub ? !join_path(folder, sizeof folder, level, sub) : !base_copy_text_whole(folder, sizeof folder, level))
                continue;
            for (int i = 0; i < count; ++i) {
                char path[1300];
                if (join_path(path, sizeof path, folder, names[i]) && retail_bios_file_ok_c(path))
                    return absolutize_existing_file(out, size, path) || base_copy_text_whole(out, size, path);
            }
        }
        char parent[1100];
        if (!path_folder(parent, sizeof parent, level) || std::strcmp(parent, level) == 0) break;
        std::memcpy(level, parent, sizeof level);
    }
    return false;
}

// The first line of `path`, resolved to an existing file.
bool resolve_cfg_line(const char* path, char* out, size_t size) {
    char line[1100];
    return read_first_line(path, line, sizeof line) && line[0] && absolutize_existing_file(out, size, line);
}

}  // namespace

int psx_known_bios_filenames(const PsxKnownBiosImage* image, char (*out)[32]) {
    if (!image) return 0;
    int count = 0;
    const auto add = [&](const char* text, bool lower, const char* ext) {
        const size_t n = text ? std::strlen(text) : 0;
        if (n == 0 || n + std::strlen(ext) >= 28) return;
        char name[32];
        for (size_t i = 0; i < n; ++i)
            name[i] = lower ? char(std::tolower(static_cast<unsigned char>(text[i]))) : text[i];
        std::strcpy(name + n, ext);
        std::memcpy(out[count++], name, sizeof name);
    };
    add(image->stem, false, ".BIN");
    add(image->stem, true, ".bin");
    add(image->identifier, false, ".BIN");
    add(image->identifier, true, ".bin");
    return count;
}

uint32_t host_crc32(const void* data, size_t length) {
    return length == 0 ? 0 : crc32_compute(data, length);
}

int retail_bios_file_ok_c(const char* path) {
    struct stat st{};
    if (!path || !*path || ::stat(path, &st) != 0 || !S_ISREG(st.st_mode) || uint64_t(st.st_size) != kTitleBios.size)
        return 0;
    FILE* f = std::fopen(path, "rb");
    if (!f) return 0;
    std::vector<uint8_t> bytes(kTitleBios.size);
    const size_t n = std::fread(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    return n == bytes.size() && host_crc32(bytes.data(), n) == kTitleBios.crc32 ? 1 : 0;
}

int host_title_requires_retail_bios() {
    settle_paths();
    SetupHostState& s = g_setup_host;
    char config[1400];
    if (s.title_config[0]) {
        base_copy_text_whole(config, sizeof config, s.title_config);
    } else {
        const char* rel = s.config && s.config->title_config && *s.config->title_config ? s.config->title_config
                                                                                         : "game.toml";
        if (!s.root[0] || !join_path(config, sizeof config, s.root, rel)) return 0;
    }
    FILE* f = std::fopen(config, "rb");
    if (!f) return 0;
    int needs_retail = 0;
    char piece[512];
    while (std::fgets(piece, sizeof piece, f)) {
        const char* p = piece;
        while (*p == ' ' || *p == '\t') ++p;
        if (std::strncmp(p, "openbios", 8) != 0) continue;
        p += 8;
        while (*p == ' ' || *p == '\t') ++p;
        if (*p != '=') continue;
        ++p;
        while (*p == ' ' || *p == '\t') ++p;
        // A later openbios line overrides an earlier one.
        needs_retail = std::strncmp(p, "false", 5) == 0 ? 1 : 0;
    }
    std::fclose(f);
    return needs_retail;
}

int psx_shared_bios_dir(char* out, size_t size) {
    const std::string folder = shared_bios_folder().string();
    return !folder.empty() && base_copy_text_whole(out, size, folder.c_str()) ? 1 : 0;
}

int shared_bios_try(const char* folder, const char* name, char* out, size_t size) {
    char path[1400];
    return join_path(path, sizeof path, folder, name) && retail_bios_file_ok_c(path) && base_copy_text_whole(out, size, path)
               ? 1
               : 0;
}

int shared_bios_find(char* out, size_t size) {
    char folder[1100];
    if (!psx_shared_bios_dir(folder, sizeof folder)) return 0;
    char names[4][32];
    const int count = psx_known_bios_filenames(&kTitleBios, names);
    for (int i = 0; i < count; ++i)
        if (shared_bios_try(folder, names[i], out, size)) return 1;
    DIR* d = ::opendir(folder);
    if (!d) return 0;
    int found = 0;
    while (const dirent* e = ::readdir(d)) {
        // A ".part" file is a copy that never finished.
        if (e->d_name[0] == '.' || has_suffix(e->d_name, ".part")) continue;
        if (shared_bios_try(folder, e->d_name, out, size)) {
            found = 1;
            break;
        }
    }
    ::closedir(d);
    return found;
}

int host_persist_setup(void*, const char* disc, const char* bios) {
    SetupHostState& s = g_setup_host;
    settle_paths();
    if (bios) {
        s.bios_choice_made = true;
        if (!absolutize_existing_file(s.staged_bios, sizeof s.staged_bios, bios)) s.staged_bios[0] = '\0';
        write_in_setup_places("bios.cfg", s.staged_bios);
        char shared[1400];
        if (retail_bios_file_ok_c(s.staged_bios) && !shared_bios_find(shared, sizeof shared))
            keep_in_shared_folder(s.staged_bios);
    }
    if (disc && *disc) write_in_setup_places("disc.cfg", disc);
    return 0;
}

int host_persist_setup_discs(void* context, const char* const* discs, int count, const char* bios) {
    host_persist_setup(context, nullptr, bios);
    if (!discs || count <= 0) return 0;
    SetupHostState& s = g_setup_host;
    const int kept = count < kSetupHostMaxDiscs ? count : kSetupHostMaxDiscs;
    std::string text;
    s.wizard_disc_count = 0;
    for (int i = 0; i < kept; ++i) {
        const char* disc = discs[i] ? discs[i] : "";
        std::snprintf(s.wizard_discs[i], sizeof s.wizard_discs[i], "%s", disc);
        if (*disc) s.wizard_disc_count = i + 1;
        if (i) text += '\n';
        text += disc;
    }
    if (s.wizard_disc_count == 0 || text.size() > kDiscCfgMaxText) return 0;
    write_in_setup_places("disc.cfg", text.c_str());
    return 0;
}

int resolve_bios_arg(char* out, size_t size) {
    SetupHostState& s = g_setup_host;
    if (size) out[0] = '\0';
    settle_paths();
    char found[1100];
    if (s.staged_bios[0] && absolutize_existing_file(found, sizeof found, s.staged_bios)) {
        std::memcpy(s.staged_bios, found, sizeof s.staged_bios);
        return base_copy_text_whole(out, size, found) ? 1 : 0;
    }

    char cfgs[3][1400];
    int cfg_count = 0;
    char folder[1100];
    if (s.root[0] && join_path(cfgs[cfg_count], sizeof cfgs[0], s.root, "bios.cfg")) ++cfg_count;
    if (product_folder(folder, sizeof folder) && join_path(cfgs[cfg_count], sizeof cfgs[0], folder, "bios.cfg"))
        ++cfg_count;
    base_copy_text_whole(cfgs[cfg_count++], sizeof cfgs[0], "bios.cfg");
    for (int i = 0; i < cfg_count; ++i)
        if (resolve_cfg_line(cfgs[i], found, sizeof found)) return base_copy_text_whole(out, size, found) ? 1 : 0;

    // A remembered choice, even one that no longer resolves, is the user's:
    // no BIOS is adopted behind it.
    if (s.bios_choice_made) return 0;
    for (int i = 0; i < cfg_count; ++i)
        if (is_regular(cfgs[i])) return 0;

    bool got = false;
    if (s.root[0]) got = search_near(s.root, found, sizeof found);
    if (!got && product_folder(folder, sizeof folder)) got = search_near(folder, found, sizeof found);
    if (!got) got = shared_bios_find(found, sizeof found);
    if (!got || !base_copy_text_whole(s.staged_bios, sizeof s.staged_bios, found)) return 0;
    char path[1400];
    if (s.root[0] && join_path(path, sizeof path, s.root, "bios.cfg")) write_line_file(path, found);
    write_line_file("bios.cfg", found);
    write_sidecar_near_exe(s.product, "bios.cfg", found);
    std::fprintf(stderr, "kestrix-codegen: setup adopted retail BIOS %s\n", found);
    return base_copy_text_whole(out, size, found) ? 1 : 0;
}
