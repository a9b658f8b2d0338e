// Runs debug requests on the test thread, as a poll does, and reads replies
// that may span several lines as one JSON object.
#pragma once
#include <nlohmann/json.hpp>
#include <string>

#include "debug/debug_server.h"

namespace kxdbg {

// The reply text without its line feeds (a multi-line reply joined).
inline std::string run_joined(const std::string& line) {
    std::string joined;
    for (const char* p = debug_server_run_line(line.c_str()); *p; ++p)
        if (*p != '\n') joined += *p;
    return joined;
}

// The reply parsed; a discarded value when it is not one JSON object.
inline nlohmann::json run_json(const std::string& line) {
    return nlohmann::json::parse(run_joined(line), nullptr, false);
}

}  // namespace kxdbg
