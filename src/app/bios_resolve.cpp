#include "app/bios_resolve.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <system_error>
#include <vector>

#include "config/bios_rom_resolve.h"
#include "app/launch_resolve.h"
#include "app/runtime_paths.h"
#include "app/start_notice.h"
#include "app/startup_state.h"
#include "launcher/lobby.h"
#include "base/file_util.h"
#include "config/user_settings.h"
#include "core/checksum.h"
#include "exec/bios_interp.h"
#include "exec/bios_module_build.h"
#include "base/env_switches.h"

namespace fs = std::filesystem;

std::string g_bios_module_root;
bool g_title_prefers_openbios = true;

namespace {

constexpr uint64_t kBiosSize = 524288;
constexpr uint32_t kScph5552Crc = 0xD786F0B9u;
constexpr size_t kSidecarReadLimit = 64 * 1024;

const char* const kRetailNames[] = {"SCPH5552.BIN", "scph5552.bin", "SCPH-5552.BIN", "scph-5552.bin"};
const char* const kSearchFolders[] = {"bios", "", "system", "firmware", "kestrix/bios", "kestrix-v4/bios"};

// Length and CRC-32 of a file, read in blocks; the bytes are kept only for a
// 512 KiB file (the interpreting module describes the image it runs).
struct FileFacts {
    bool readable = false;
    uint32_t crc = 0;
    uint64_t length = 0;
    std::vector<uint8_t> bytes;
    // A 512 KiB file of one repeated 0x00 or 0xFF byte: an erased or failed
    // dump with no code at the reset vector.
    bool blank = false;
    // Larger than every image a backend describes: measured, never read.
    bool oversized = false;
};

// The largest file worth hashing: the 512 KiB of a console BIOS, or a larger
// image that a registered backend describes.
uint64_t largest_bios_image() {
    uint64_t most = kBiosSize;
    const uint32_t n = psx_bios_registry_seeded_count();
    for (uint32_t i = 0; i < n; ++i) {
        const PsxBiosBackend* b = psx_bios_registry[i];
        if (b && b->image && b->image->size > most) most = b->image->size;
    }
    return most;
}

bool blank_image(const std::vector<uint8_t>& bytes) {
    if (bytes.empty() || (bytes[0] != 0x00 && bytes[0] != 0xFF)) return false;
    return std::all_of(bytes.begin(), bytes.end(), [&](uint8_t b) { return b == bytes[0]; });
}

FileFacts examine(const std::string& path) {
    FileFacts f;
    std::error_code ec;
    if (path.empty() || !fs::is_regular_file(path, ec)) return f;
    const uint64_t size = fs::file_size(path, ec);
    if (!ec && size > largest_bios_image()) {
        f.readable = true;
        f.length = size;
        f.oversized = true;
        return f;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) return f;
    std::vector<uint8_t> block(size_t(1) << 16);
    uint32_t crc = 0xFFFFFFFFu;
    uint64_t total = 0;
    std::vector<uint8_t> kept;
    while (in) {
        in.read(reinterpret_cast<char*>(block.data()), std::streamsize(block.size()));
        const size_t got = size_t(in.gcount());
        if (got == 0) break;
        crc = crc32_update(crc, block.data(), got);
        if (total + got <= kBiosSize) kept.insert(kept.end(), block.begin(), block.begin() + ptrdiff_t(got));
        total += got;
    }
    if (in.bad() || total == 0) return f;
    f.readable = true;
    f.crc = ~crc;
    f.length = total;
    if (total == kBiosSize) f.bytes = std::move(kept);
    f.blank = blank_image(f.bytes);
    return f;
}

bool interp_fallback_loads() {
    if (!psx_bios_catchall_enabled()) return false;
    char error[256] = {};
    return psx_bios_catchall_backend(error, sizeof error) != nullptr;
}

// The compiled backend for the image, else the interpreting module for a
// 512 KiB image. With fill the module's image record describes the file.
const PsxBiosBackend* lookup(const FileFacts& f, bool fill) {
    if (!f.readable || f.oversized) return nullptr;
    const uint32_t n = psx_bios_registry_seeded_count();
    for (uint32_t i = 0; i < n; ++i) {
        const PsxBiosBackend* b = psx_bios_registry[i];
        if (!b || !b->image || psx_bios_is_catchall(b)) continue;
        if (b->image->size == f.length && b->image->crc32 == f.crc) return b;
    }
    if (f.length != kBiosSize || f.blank || !psx_bios_catchall_enabled()) return nullptr;
    char error[256] = {};
    const PsxBiosBackend* b = psx_bios_catchall_backend(error, sizeof error);
    if (!b) {
        std::fprintf(stderr, "kestrix: %s\n", error);
        return nullptr;
    }
    if (fill && !psx_bios_interp_set_image(f.bytes.data(), f.bytes.size())) return nullptr;
    return b;
}

uint32_t backends_registered() {
    interp_fallback_loads();  // registers the module when it can be used
    return psx_bios_registry_seeded_count();
}

bool module_buildable() {
    return !g_bios_module_root.empty() && psx_bios_module_supported(g_bios_module_root.c_str()) != 0;
}

bool exists_any(const std::string& path) {
    std::error_code ec;
    return !path.empty() && fs::exists(fs::symlink_status(path, ec)) && !ec;
}

fs::path absolute_or_given(const fs::path& p) {
    std::error_code ec;
    const fs::path a = fs::absolute(p, ec);
    return ec ? p : a;
}

const char* image_name(const PsxBiosBackend* b) {
    return b && b->image && b->image->image_id ? b->image->image_id : "unnamed BIOS image";
}

// Why a path cannot be a BIOS whatever this build accepts: a folder, or a
// blank image. Empty when it is a file of another kind.
std::string not_a_bios_image(const std::string& path) {
    std::error_code ec;
    if (fs::is_directory(path, ec)) return path + " is a folder, not a BIOS image.";
    const FileFacts f = examine(path);
    if (f.oversized)
        return path + " holds " + std::to_string(f.length) + " bytes, more than any BIOS image (" +
               std::to_string(largest_bios_image()) + " bytes); it was not read.";
    if (!f.blank) return {};
    char text[64];
    std::snprintf(text, sizeof text, " holds only 0x%02X bytes: not a BIOS image", f.bytes[0]);
    return path + text + " (there is no code at the reset vector).";
}

void info_notice(const std::string& title, const std::string& message) {
    std::fprintf(stderr, "%s: %s\n", title.c_str(), message.c_str());
    if (!g_headless && !g_hidden_window) startup_show_info_box(title.c_str(), message.c_str());
}

}  // namespace

const std::string& expected_bios_file_name() {
    static const std::string name = "SCPH5552.BIN";
    return name;
}

fs::path sidecar_cfg_path(const char* argv0, const std::string& name) { return default_memcard_dir(argv0) / name; }

std::string read_cached_path(const char* argv0, const std::string& name) {
    std::ifstream in(sidecar_cfg_path(argv0, name), std::ios::binary);
    if (!in) return {};
    std::string text(kSidecarReadLimit, '\0');
    in.read(text.data(), std::streamsize(text.size()));
    text.resize(size_t(in.gcount()));
    const size_t nl = text.find('\n');
    if (nl != std::string::npos) text.resize(nl);
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.pop_back();
    if (text.empty()) return {};
    return anchor_on_exe_dir(argv0, text).string();
}

void write_cached_path(const char* argv0, const std::string& name, const std::string& path) {
    const fs::path file = sidecar_cfg_path(argv0, name);
    const std::string line = KestrixV4::relative_to_folder(path, default_memcard_dir(argv0), {}).string() + "\n";
    std::string error;
    if (!base_write_file_atomic(file, line, &error))
        std::fprintf(stderr, "kestrix: could not remember %s in %s: %s\n", path.c_str(), file.c_str(), error.c_str());
}

std::string resolve_bios_path(const char* argument, const char* argv0) {
    if (!argument || !*argument) return {};
    const fs::path arg(argument);
    if (exists_any(arg.string())) return absolute_or_given(arg).string();
    const fs::path same_model = KestrixV4::resolve_bios_rom(arg);
    if (same_model != arg) return absolute_or_given(same_model).string();
    if (arg.is_absolute()) return arg.string();
    const fs::path exe_dir = exe_dir_from_argv(argv0);
    if (const fs::path up = find_upward(exe_dir, arg); !up.empty()) return (up / arg).string();
    for (fs::path folder = absolute_or_given(exe_dir);;) {
        const fs::path want = folder / arg;
        const fs::path found = KestrixV4::resolve_bios_rom(want);
        if (found != want && exists_any(found.string())) return found.string();
        const fs::path parent = folder.parent_path();
        if (parent.empty() || parent == folder) break;
        folder = parent;
    }
    if (const fs::path up = find_upward(exe_dir, fs::path("kestrix-v4") / arg); !up.empty())
        return (up / "kestrix-v4" / arg).string();
    return arg.string();
}

std::string discover_retail_bios_near(const char* argv0) {
    const bool registered = psx_bios_registry_seeded_count() > 0 || interp_fallback_loads();
    const PsxBiosBackend* open = psx_bios_bundled();
    for (fs::path folder = absolute_or_given(exe_dir_from_argv(argv0));;) {
        for (const char* sub : kSearchFolders) {
            for (const char* name : kRetailNames) {
                const fs::path candidate = (*sub ? folder / sub : folder) / name;
                std::error_code ec;
                if (!fs::is_regular_file(candidate, ec)) continue;
                const FileFacts f = examine(candidate.string());
                bool ok;
                if (registered) {
                    const PsxBiosBackend* b = lookup(f, false);
                    ok = b ? b != open
                           : f.readable && module_buildable() && psx_bios_module_known_id(f.crc, f.length);
                } else {
                    ok = f.readable && f.length == kBiosSize && f.crc == kScph5552Crc;
                }
                if (!ok) continue;
                const fs::path canonical = fs::weakly_canonical(candidate, ec);
                return (ec ? absolute_or_given(candidate) : canonical).string();
            }
        }
        const fs::path parent = folder.parent_path();
        if (parent.empty() || parent == folder) break;
        folder = parent;
    }
    return {};
}

fs::path shared_bios_folder() {
    fs::path folder;
    const char* dir = base_env("KESTRIX_BIOS_DIR");
    if (dir && *dir) folder = dir;
    else if (const fs::path data = base_user_data_folder(); !data.empty()) folder = data / "bios";
    if (folder.native().size() >= 4096) return {};
    return folder;
}

std::string find_shared_retail_bios() {
    const fs::path folder = shared_bios_folder();
    std::error_code ec;
    if (folder.empty() || !fs::is_directory(folder, ec)) return {};
    const PsxBiosBackend* open = psx_bios_bundled();
    fs::directory_iterator it(folder, ec);
    for (const fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
        const fs::path p = it->path();
        std::error_code sec;
        if (!fs::is_regular_file(p, sec) || p.extension() == ".part") continue;
        if (fs::file_size(p, sec) != kBiosSize || sec) continue;
        const PsxBiosBackend* b = lookup(examine(p.string()), false);
        if (b && b != open) return p.string();
    }
    return {};
}

const PsxBiosBackend* bios_backend_for_file(const std::string& path, uint32_t* crc_out, uint64_t* length_out) {
    const FileFacts f = examine(path);
    if (crc_out) *crc_out = f.crc;
    if (length_out) *length_out = f.length;
    return lookup(f, true);
}

std::string bios_accepted_images() {
    std::string out;
    auto add = [&](const std::string& item) {
        if (!out.empty()) out += ", ";
        out += item;
    };
    const uint32_t n = psx_bios_registry_seeded_count();
    bool interpreted = false;
    for (uint32_t i = 0; i < n; ++i) {
        const PsxBiosBackend* b = psx_bios_registry[i];
        if (!b || !b->image || b->image->bundled) continue;
        if (psx_bios_is_catchall(b)) {
            interpreted = true;
            continue;
        }
        add(std::string(image_name(b)) + " (" + std::to_string(b->image->size / 1024) + " KB)");
    }
    if (module_buildable()) {
        static const uint32_t kKnownCrcs[] = {0x37157331u, 0xFF3EEB8Cu, 0x8D8CB7E4u, kScph5552Crc};
        for (uint32_t crc : kKnownCrcs) {
            const char* id = psx_bios_module_known_id(crc, kBiosSize);
            if (id && out.find(id) == std::string::npos)
                add(std::string(id) + " (" + std::to_string(kBiosSize / 1024) + " KB, built on first use)");
        }
    }
    if (interpreted) {
        const std::string any = std::to_string(kBiosSize / 1024) + " KiB PlayStation BIOS image (through the interpreter)";
        out = out.empty() ? "any " + any : out + ", or any other " + any;
    }
    return out.empty() ? std::string("(this build ships its own BIOS)") : out;
}

bool validate_bios_for_launch(const std::string& path) {
    uint32_t crc = 0;
    uint64_t length = 0;
    if (const PsxBiosBackend* b = bios_backend_for_file(path, &crc, &length)) return psx_bios_activate(b) != 0;

    const char* id = module_buildable() ? psx_bios_module_known_id(crc, length) : nullptr;
    if (id) {
        const char* root = g_bios_module_root.c_str();
        if (!psx_bios_module_is_cached(path.c_str(), root))
            info_notice("Preparing your BIOS",
                        std::string(id) +
                            " is not part of this build, so it will be compiled from your own image now. This "
                            "happens once and can take a minute; the game starts when it finishes.");
        char error[256] = {};
        if (const PsxBiosBackend* b = psx_bios_module_acquire(path.c_str(), root, 1, error, sizeof error))
            return psx_bios_activate(b) != 0;
        launcher_warning("BIOS Not Prepared",
                         "Could not build a backend for this BIOS: " + std::string(error) +
                             "\n\nSee the log beside the executable. Clear the BIOS field to play on the bundled "
                             "OpenBIOS.");
        return false;
    }
    if (const std::string why = not_a_bios_image(path); !why.empty()) {
        launcher_warning("Not a BIOS Image", why + "\n\nThis build accepts: " + bios_accepted_images() + ".");
        return false;
    }
    char text[512];
    if (psx_bios_catchall_enabled())
        std::snprintf(text, sizeof text,
                      "That file (%llu bytes, CRC32 %08X) is not a BIOS image this build can run.\n\nThis build "
                      "accepts: %s.",
                      static_cast<unsigned long long>(length), crc, bios_accepted_images().c_str());
    else
        std::snprintf(text, sizeof text,
                      "That BIOS (%llu bytes, CRC32 %08X) is not an image this build was compiled from.\n\nThis build "
                      "accepts: %s\n\nThe compiled-in code would execute against mismatched data and crash.",
                      static_cast<unsigned long long>(length), crc, bios_accepted_images().c_str());
    launcher_warning("BIOS Mismatch", text);
    return false;
}

std::string resolve_bios_for_runtime(const std::string& argument, const char* argv0, bool given) {
    g_bios_module_root = exe_dir_from_argv(argv0).string();
    if (backends_registered() == 0) {
        launcher_warning("Setup host \xE2\x80\x94 finish Generate & rebuild",
                         "This executable is the first-run setup host (no game/BIOS code linked).\n\nUse Generate & "
                         "rebuild in the launcher. After that succeeds, open this same shortcut again \xE2\x80\x94 "
                         "it starts the game from build-release/ (where bios/, mods/, and settings live).\n\nOr run "
                         "build-release/<game>.exe directly.");
        return {};
    }
    const bool retail_possible = psx_bios_has_selectable() != 0 || module_buildable();
    const PsxBiosBackend* open = psx_bios_bundled();
    const bool prefer_open = open && g_title_prefers_openbios;

    bool use_open = prefer_open && !retail_possible;
    if (!use_open) {
        std::string candidate;
        if (given && !argument.empty()) {
            candidate = resolve_bios_path(argument.c_str(), argv0);
        } else {
            const std::string remembered = read_cached_path(argv0, "bios.cfg");
            if (exists_any(remembered)) candidate = remembered;
        }
        // A file the user named and that is not there ends the start: booting
        // some other BIOS instead would hide the mistake.
        if (given && !argument.empty() && !exists_any(candidate)) {
            launcher_warning("BIOS Not Found", "The BIOS named on the command line is missing: nothing exists at\n" +
                                                   candidate + "\n\nCheck the path given to --bios.");
            return {};
        }
        if (exists_any(candidate)) {
            if (validate_bios_for_launch(candidate)) return candidate;
            if (!prefer_open) return {};
            use_open = true;
        } else if (prefer_open) {
            use_open = true;
        } else {
            const std::string shared = find_shared_retail_bios();
            if (!shared.empty() && validate_bios_for_launch(shared)) {
                write_cached_path(argv0, "bios.cfg", shared);
                return shared;
            }
        }
    }
    if (use_open) {
        const std::string path = resolve_openbios_image(argv0);
        if (!path.empty() && psx_bios_activate(open)) return path;
        launcher_warning("Bundled BIOS Missing",
                         "This build ships its own BIOS (" + std::string(image_name(open)) +
                             "), but the bundled image is missing or does not match.\n\nExpected next to the "
                             "executable:\n" +
                             (g_default_bios_path.empty() ? std::string("(default path)") : g_default_bios_path) +
                             "\n\nReinstall or rebuild.");
        return {};
    }
    const std::string& t = g_display_title;
    const std::string accepted = bios_accepted_images();
    info_notice(t + " \xE2\x80\x94 PlayStation BIOS needed",
                t + " requires a PlayStation BIOS.\n\nStep 1 of 2 \xE2\x80\x94 PlayStation BIOS\n\nIn the next window, "
                    "select your PlayStation BIOS dump. This build accepts: " +
                    accepted + ". Usually named " + expected_bios_file_name() +
                    " and exactly 512 KB. Dump from your own console or otherwise legally obtain it.\n\n(This is NOT "
                    "the game disc \xE2\x80\x94 that is asked for next.)");
    report_path_needed(t + " \xE2\x80\x94 Step 1 of 2: select PlayStation BIOS (" + accepted + ")", "--bios");
    return {};
}

namespace {
// The last file resolve_openbios_image checked. The launcher rebuilds its BIOS
// offer every frame in an online room; reading the image again only when it
// changed keeps that to a few stat calls.
struct OpenBiosCheck {
    const PsxBiosBackend* backend = nullptr;
    std::string path;
    std::uintmax_t size = 0;
    fs::file_time_type time{};
    bool served = false;
};
OpenBiosCheck s_open_check;

bool served_by(const PsxBiosBackend* open, const std::string& path) {
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(path, ec);
    if (ec) return false;
    const fs::file_time_type time = fs::last_write_time(path, ec);
    if (ec) return false;
    OpenBiosCheck& c = s_open_check;
    if (c.backend != open || c.path != path || c.size != size || c.time != time) {
        c = {open, path, size, time, bios_backend_for_file(path, nullptr, nullptr) == open};
    }
    return c.served;
}
}  // namespace

std::string resolve_openbios_image(const char* argv0) {
    const PsxBiosBackend* open = psx_bios_bundled();
    if (!open || g_default_bios_path.empty()) return {};
    for (const std::string& candidate : {anchor_on_exe_dir(argv0, g_default_bios_path).string(),
                                         resolve_bios_path(g_default_bios_path.c_str(), argv0)}) {
        std::error_code ec;
        if (candidate.empty() || !fs::is_regular_file(candidate, ec)) continue;
        if (served_by(open, candidate)) return absolute_or_given(candidate).string();
    }
    return {};
}

int resolve_match_session_bios_path(uint32_t required_crc, const char* first_candidate, const char* bios_argument,
                                    const char* argv0, std::string* path, std::string* id) {
    if (!path) return 0;
    const std::string& token = ae_np_session_bios_token();
    if (token.empty()) return 0;
    if (token == "openbios") {
        *path = resolve_openbios_image(argv0);
        return 1;
    }
    if (token != "scph1001") return 0;
    std::string found;
    auto accept = [&](const std::string& candidate) {
        if (!found.empty() || candidate.empty()) return;
        std::error_code ec;
        if (!std::filesystem::exists(candidate, ec)) return;
        uint32_t crc = 0;
        const PsxBiosBackend* b = bios_backend_for_file(candidate, &crc, nullptr);
        if (!b || !b->image || b->image->bundled || b == psx_bios_bundled()) return;
        if (required_crc != 0 && crc != required_crc) return;
        found = candidate;
        if (id) *id = b->image->image_id ? b->image->image_id : "";
    };
    accept(first_candidate ? first_candidate : "");
    if (bios_argument && bios_argument[0]) {
        accept(anchor_on_exe_dir(argv0, bios_argument).string());
        accept(resolve_bios_path(bios_argument, argv0));
    }
    if (found.empty()) accept(read_cached_path(argv0, "bios.cfg"));
    if (found.empty()) accept(discover_retail_bios_near(argv0));
    if (found.empty()) accept(find_shared_retail_bios());
    *path = found;
    return 1;
}
