// Until disc and BIOS resolution exist: the named disc and BIOS are used as
// given, and the BIOS image is checked against the registered backends.
#include <cstdio>
#include <string>

#include "app/launch_resolve.h"
#include "base/file_util.h"
#include "exec/abi/bios_interp_abi.h"
#include "exec/abi/psx_abi.h"
#include "exec/bios_interp.h"

std::string resolve_disc_for_runtime(const std::string& configured, const char* command_line, const std::string&,
                                     const char*) {
    return command_line && *command_line ? std::string(command_line) : configured;
}

std::string disc_check_failure_text() { return {}; }
std::string session_disc_path(const std::string& stock_disc) { return stock_disc; }
void arm_text_image_guard(const std::string&, uint32_t, const std::string&) {}
std::string region_label_from_serial(const std::string&) { return "unknown"; }

std::string resolve_bios_for_runtime(const std::string& argument, const char*, bool) { return argument; }

bool validate_bios_for_launch(const std::string& path) {
    std::string rom, error;
    if (!base_read_file(path, rom, &error, 8u << 20)) {
        std::fprintf(stderr, "kestrix: %s: %s\n", path.c_str(), error.c_str());
        return false;
    }
    if (!psx_bios_interp_set_image(reinterpret_cast<const uint8_t*>(rom.data()), rom.size())) return false;
    const PsxBiosImageInfo* image = psx_bios_interp_image();
    char text[256] = {};
    const PsxBiosBackend* backend = psx_bios_backend_for_image(image->crc32, image->size, text, sizeof text);
    if (!backend) {
        if (text[0]) std::fprintf(stderr, "kestrix: %s\n", text);
        return false;
    }
    return psx_bios_activate(backend) != 0;
}

namespace KestrixV4 {
bool required_original_disc_matches(const std::string&, std::string*) { return true; }
}  // namespace KestrixV4
