// Least 2D-background configuration: the wide 2D-background service that
// would use it is not built, so the setter only notes what it was given.
#include "gpu/ws_title_config.h"

#include <initializer_list>

namespace {
std::vector<std::string> s_calls;

void note(const char* name, std::initializer_list<long long> args) {
    std::string s = name;
    s += '(';
    bool first = true;
    for (long long a : args) {
        if (!first) s += ',';
        s += std::to_string(a);
        first = false;
    }
    s += ')';
    s_calls.push_back(std::move(s));
}
}  // namespace

const std::vector<std::string>& gpu_ws_config_calls() { return s_calls; }
void gpu_ws_config_calls_clear() { s_calls.clear(); }

void gpu_ws_bg2d_configure(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e, uint32_t f, uint32_t g,
                           uint32_t h) {
    note(__func__, {a, b, c, d, e, f, g, h});
}
