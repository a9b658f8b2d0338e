// Run-report fragments of the start-up records: the disc warning and the
// launcher's notes as JSON.
#include <cstring>
#include <string>

#include <nlohmann/json.hpp>

#include "net/start_refusal.h"

std::size_t psx_disc_warning_json(char* buf, std::size_t size) {
    if (!buf || size == 0) return 0;
    const char* w = psx_disc_warning();
    const std::string text =
        w && *w ? nlohmann::json(std::string(w)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)
                : std::string("null");
    if (text.size() >= size) {
        buf[0] = 0;
        return 0;
    }
    std::memcpy(buf, text.c_str(), text.size() + 1);
    return text.size();
}

std::size_t psx_start_launcher_status_json(char* buf, std::size_t size) {
    if (!buf || size == 0) return 0;
    buf[0] = 0;
    const std::string bios = psx_start_launcher_note("bios"), disc = psx_start_launcher_note("disc");
    if (bios.empty() && disc.empty()) return 0;
    const nlohmann::ordered_json j = {{"bios", bios}, {"disc", disc}};
    const std::string text = j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    if (text.size() >= size) return 0;
    std::memcpy(buf, text.c_str(), text.size() + 1);
    return text.size();
}
