// Which disc and which BIOS a boot uses, and the checks run on them before
// every boot.
#pragma once
#include <cstdint>
#include <string>

// The disc to mount, or "" (then disc_check_failure_text() says why when a
// check refused the disc the user named). command_line may be null.
std::string resolve_disc_for_runtime(const std::string& configured, const char* command_line,
                                     const std::string& expected_serial, const char* argv0);
// The wrong-disc sentence the last resolution stored, or "".
std::string disc_check_failure_text();
// The disc path of the session (the stock disc unless a mod redirects it).
std::string session_disc_path(const std::string& stock_disc);
// Loads the title's text image and guards its pages against stale code.
void arm_text_image_guard(const std::string& exe_path, uint32_t load_address, const std::string& disc_path);
// "(USA)", "(Europe)", "(Japan)" from the serial's prefix, or "".
std::string region_label_from_serial(const std::string& serial);
// Explains on standard error that a path must be given with `option` because
// this run cannot ask for it (headless, hidden window, or no file picker).
void report_path_needed(const std::string& prompt, const char* option);

// The BIOS to boot, or "". given: the user named the BIOS.
std::string resolve_bios_for_runtime(const std::string& argument, const char* argv0, bool given);
// On success the BIOS backend for the image is active.
bool validate_bios_for_launch(const std::string& path);

namespace KestrixV4 {
// False with a message when the build lists required discs and this is none of them.
bool required_original_disc_matches(const std::string& path, std::string* message_out);
}  // namespace KestrixV4
