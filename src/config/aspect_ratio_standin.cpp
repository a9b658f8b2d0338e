#include "config/aspect_ratio.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace KestrixV4 {
namespace {

// Whole-text base-10 conversion; leading blanks and a sign are allowed.
bool whole_int(const std::string& s, long& out) {
    if (s.empty()) return false;
    errno = 0;
    char* end = nullptr;
    long v = std::strtol(s.c_str(), &end, 10);
    if (end == s.c_str() || end != s.c_str() + s.size() || errno == ERANGE || v < INT_MIN || v > INT_MAX) return false;
    out = v;
    return true;
}

}  // namespace

bool parse_aspect_ratio(const std::string& text, int32_t& w, int32_t& h) {
    size_t colon = text.find(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 >= text.size()) return false;
    long W = 0, H = 0;
    if (!whole_int(text.substr(0, colon), W) || !whole_int(text.substr(colon + 1), H)) return false;
    if (W < 1 || W > 99 || H < 1 || H > 99) return false;
    if (3 * W < 4 * H || 9 * W > 32 * H) return false;
    w = int32_t(W);
    h = int32_t(H);
    return true;
}

}  // namespace KestrixV4
