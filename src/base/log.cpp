#include "base/log.h"

#include <cstdio>
#include <cstring>
#include <string>

void base_vlogf(const char* fmt, va_list ap) {
    char small[512];
    va_list copy;
    va_copy(copy, ap);
    int n = std::vsnprintf(small, sizeof small, fmt, copy);
    va_end(copy);
    if (n < 0) return;
    std::string line;
    if (size_t(n) < sizeof small) {
        line.assign(small, size_t(n));
    } else {
        line.resize(size_t(n) + 1);
        std::vsnprintf(line.data(), line.size(), fmt, ap);
        line.resize(size_t(n));
    }
    if (line.empty() || line.back() != '\n') line.push_back('\n');
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

void base_logf(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    base_vlogf(fmt, ap);
    va_end(ap);
}
