// Which disc a boot mounts, and the small disc helpers around the launch.
#include "app/launch_resolve.h"

#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "app/bios_resolve.h"
#include "app/disc_launch_path.h"
#include "app/disc_roster.h"
#include "app/disc_validation.h"
#include "app/runtime_paths.h"
#include "app/startup_state.h"
#include "base/file_util.h"
#include "cdrom/disc_path.h"
#include "cdrom/iso_reader.h"
#include "core/exec_services.h"
#include "mods/mod_runtime.h"

namespace fs = std::filesystem;

namespace {

std::string mount_path_of(const fs::path& path) { return KestrixV4::resolve_disc_path(path).mount_path.string(); }

bool exists_any(const std::string& path) {
    std::error_code ec;
    return !path.empty() && fs::exists(fs::symlink_status(path, ec)) && !ec;
}

// Reads a local executable's text (everything after its 2 KiB header);
// false when the file is missing, unreadable or no longer than the header.
bool read_local_text(const std::string& exe_path, std::string& text) {
    std::error_code ec;
    if (exe_path.empty() || !fs::is_regular_file(exe_path, ec)) return false;
    const uintmax_t size = fs::file_size(exe_path, ec);
    if (ec || size <= 2048 || size - 2048 > kMaxBootExecutableBody) return false;
    std::string bytes;
    if (!base_read_file(exe_path, bytes, nullptr, 2048 + uint64_t(kMaxBootExecutableBody))) return false;
    if (bytes.size() <= 2048) return false;
    text = bytes.substr(2048);
    return true;
}

}  // namespace

void report_path_needed(const std::string& prompt, const char* option) {
    if (g_headless || g_hidden_window) {
        std::fprintf(stderr,
                     "kestrix: headless \xE2\x80\x94 cannot prompt for '%s'.\n  Supply it on the command line:  %s "
                     "<path>   (or set it in game.toml).\n",
                     prompt.c_str(), option);
    } else {
        std::fprintf(stderr,
                     "kestrix: no graphical file picker on this platform \xE2\x80\x94 '%s'\n  must be supplied on the "
                     "command line:  %s <path>\n  Example:  ./<game-exe> --game game.toml --bios "
                     "/path/to/SCPH1001.BIN --disc /path/to/game.cue\n  (or set the path in game.toml). See the "
                     "game's README, \"Building From Source\".\n",
                     prompt.c_str(), option);
    }
}

std::string normalize_disc_path_for_launch(const std::string& path) { return mount_path_of(path); }

std::string resolve_disc_for_runtime(const std::string& configured, const char* command_line,
                                     const std::string& expected_serial, const char* argv0) {
    if (command_line && *command_line) {
        const std::string mount = mount_path_of(command_line);
        return validate_disc_for_launch(mount, expected_serial) ? mount : std::string();
    }
    if (!configured.empty()) {
        fs::path p(configured);
        if (p.is_relative()) {
            const fs::path found = resolve_existing_runtime_path(p, argv0);
            if (!found.empty()) p = found;
        }
        const std::string mount = mount_path_of(p);
        if (exists_any(mount) && validate_disc_for_launch(mount, expected_serial)) return mount;
    }
    const std::string remembered = read_cached_path(argv0, "disc.cfg");
    if (!remembered.empty()) {
        const std::string mount = resolve_persisted_disc_path(remembered, default_memcard_dir(argv0));
        if (exists_any(mount) && !disc_belongs_to_other_program(mount) &&
            validate_disc_for_launch(mount, expected_serial))
            return mount;
    }
    report_path_needed("Select " + g_display_title + " disc image (.cue / .bin / .img / .iso / .car / .chd)",
                       "--disc");
    return {};
}

std::string session_disc_path(const std::string& stock_disc) {
    const std::string effective = KestrixV4::mod_runtime_effective_disc_path().string();
    if (effective.empty()) return stock_disc;
    std::printf("kestrix: stock disc remains %s; mounting private mod cache %s\n", stock_disc.c_str(),
                effective.c_str());
    return effective;
}

void arm_text_image_guard(const std::string& exe_path, uint32_t load_address, const std::string& disc_path) {
    const uint32_t offset = load_address & 0x1FFFFFFFu;
    std::string text;
    if (read_local_text(exe_path, text)) {
        dirty_ram_register_text_image(offset, reinterpret_cast<const uint8_t*>(text.data()), uint32_t(text.size()));
        std::printf("kestrix: text image guard armed (0x%08X..0x%08X, local EXE)\n", load_address,
                    uint32_t(load_address + uint32_t(text.size())));
        return;
    }
    std::size_t length = 0;
    std::string name;
    uint8_t* bytes = psx_read_disc_boot_image(exe_path, disc_path, &length, &name);
    if (bytes && length > 0 && length <= kMaxBootExecutableBody) {
        dirty_ram_register_text_image(offset, bytes, uint32_t(length));
        std::printf("kestrix: text image guard armed (0x%08X..0x%08X, disc %s)\n", load_address,
                    uint32_t(load_address + uint32_t(length)), name.c_str());
        std::free(bytes);
        return;
    }
    std::free(bytes);
    std::printf(
        "kestrix: WARNING: text image guard NOT armed (no local EXE, no disc boot EXE) \xE2\x80\x94 no statically "
        "compiled game function will run; the game's own code is interpreted\n");
}

std::string region_label_from_serial(const std::string& serial) {
    if (serial.size() < 3) return {};
    std::string s = serial;
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    const std::string p4 = s.substr(0, 4), p3 = s.substr(0, 3);
    if (p4 == "SCUS" || p4 == "SLUS" || p3 == "LSP") return "(USA)";
    if (p4 == "SCES" || p4 == "SLES") return "(Europe)";
    if (p4 == "SCPS" || p4 == "SLPS" || p4 == "SLPM") return "(Japan)";
    return {};
}
