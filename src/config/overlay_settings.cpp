// [runtime] overlay cache and auto-compile keys.
#include <fmt/format.h>

#include <stdexcept>

#include "config/config_read.h"

namespace KestrixV4 {
namespace {

[[noreturn]] void fail(std::string message) { throw std::runtime_error(std::move(message)); }

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Captured code is written below the project; the folder text must not be
// able to point anywhere else.
void check_persist_dir(const std::string& dir) {
    constexpr const char* name = "runtime.overlay_capture_persist_dir";
    if (dir.find('\0') != std::string::npos) fail(fmt::format("{} must not contain a NUL byte", name));
    if (dir.empty()) return;
    if (dir[0] == '/' || dir[0] == '\\' || (dir.size() >= 2 && dir[1] == ':' && is_ascii_letter(dir[0])))
        fail(fmt::format("{} must be project-relative", name));
    size_t start = 0;
    while (start <= dir.size()) {
        size_t end = dir.find_first_of("/\\", start);
        if (end == std::string::npos) end = dir.size();
        if (dir.compare(start, end - start, "..") == 0) fail(fmt::format("{} must stay inside the project", name));
        start = end + 1;
    }
}

constexpr const char* kFloorRange = "[runtime] overlay_region_floor out of range (0x10000..0x7FFFFF physical, "
                                    "KSEG0/KSEG1 prefix allowed): ";

uint32_t read_region_floor(const toml::value& v) {
    uint32_t floor = 0;
    if (v.is_string()) {
        floor = uint32_t(parse_hex(v.as_string().str, "runtime.overlay_region_floor"));
    } else {
        const int64_t n = v.as_integer();
        if (n < 0 || n > int64_t(UINT32_MAX)) fail(fmt::format("{}{}", kFloorRange, n));
        floor = uint32_t(n);
    }
    // Any segment prefix is accepted; only the 64 KiB pages of main RAM above
    // the kernel area count.
    const uint32_t page = floor & 0x1FFF0000u;
    if (page < 0x10000u || page > 0x7F0000u) fail(fmt::format("{}0x{:08X}", kFloorRange, floor));
    return floor;
}

}  // namespace

void read_runtime_overlay_cache_keys(const toml::value& runtime, const std::filesystem::path&, RuntimeConfig& rc) {
    if (runtime.contains("overlay_cache")) rc.overlay_cache = runtime.at("overlay_cache").as_boolean();
    if (runtime.contains("overlay_capture_history"))
        rc.overlay_capture_history = runtime.at("overlay_capture_history").as_boolean();
    if (runtime.contains("overlay_capture_persist_dir")) {
        rc.overlay_capture_persist_dir = runtime.at("overlay_capture_persist_dir").as_string().str;
        check_persist_dir(rc.overlay_capture_persist_dir);
    }
}

void read_runtime_overlay_compile_keys(const toml::value& runtime, const std::filesystem::path&, RuntimeConfig& rc) {
    if (runtime.contains("overlay_autocompile_cmd")) {
        rc.overlay_autocompile_cmd = runtime.at("overlay_autocompile_cmd").as_string().str;
        rc.overlay_autocompile = !rc.overlay_autocompile_cmd.empty();
    }
    if (runtime.contains("overlay_autocompile_cmd_tcc")) {
        rc.overlay_autocompile_cmd_tcc = runtime.at("overlay_autocompile_cmd_tcc").as_string().str;
        rc.overlay_autocompile_tcc = !rc.overlay_autocompile_cmd_tcc.empty();
    }
    if (runtime.contains("overlay_backend")) rc.overlay_backend = runtime.at("overlay_backend").as_string().str;
    if (runtime.contains("overlay_region_floor")) {
        rc.overlay_region_floor = read_region_floor(runtime.at("overlay_region_floor"));
        rc.has_overlay_region_floor = true;
    }
    if (runtime.contains("overlay_native_block")) {
        for (const auto& e : runtime.at("overlay_native_block").as_array())
            rc.overlay_native_block.push_back(uint32_t(parse_hex(e.as_string().str, "runtime.overlay_native_block")));
    }
}

}  // namespace KestrixV4
