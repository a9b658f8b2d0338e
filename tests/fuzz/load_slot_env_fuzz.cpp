// Fuzz target for the start-up receipt's reading of PSX_LOAD_SLOT (the
// environment's text, cut at the first NUL). Only one or two digits naming
// slot 0..11 are a request to wait for; anything else is published at once
// as a refused load, a receipt of one JSON line naming the refusal.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "fuzz_support.h"
#include "host/ready_receipt.h"

namespace {

bool slot_text(const std::string& v) {
    if (v.empty() || v.size() > 2) return false;
    for (char c : v)
        if (c < '0' || c > '9') return false;
    return std::atoi(v.c_str()) <= 11;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string receipt = kxfuzz::in_folder("ready.json");
    std::string value(reinterpret_cast<const char*>(data), size);
    value.resize(std::min(value.size(), value.find('\0')));
    std::remove(receipt.c_str());
    ::setenv("PSX_OPENXR_READY_FILE", receipt.c_str(), 1);
    if (value.empty()) ::unsetenv("PSX_LOAD_SLOT");
    else ::setenv("PSX_LOAD_SLOT", value.c_str(), 1);
    ready_receipt_reset_for_test();
    host_ready_receipt_step();
    std::ifstream in(receipt);
    std::ostringstream text;
    text << in.rdbuf();
    const bool refused = !value.empty() && !slot_text(value);
    // Without a headset nothing is ready, so only a refusal is published.
    if (bool(in) != refused) __builtin_trap();
    if (refused && (text.str().find("\"ready\":0,\"error\":\"state_load_request_invalid\"") == std::string::npos ||
                    text.str().back() != '\n' || text.str().find('\n') != text.str().size() - 1))
        __builtin_trap();
    return 0;
}
