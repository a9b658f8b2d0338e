// Serial key until the multi-disc roster lands; already the final rule.
#include <string>

#include "app/disc_roster.h"

namespace KestrixV4 {
namespace {

bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

std::string disc_roster_serial_key(const std::string& serial) {
    std::string kept;
    for (char c : serial) {
        if (is_letter(c) || is_digit(c)) kept.push_back(upper(c));
    }
    if (kept.size() >= 5) {
        const std::size_t prefix = is_letter(kept[4]) ? 5 : 4;
        bool shaped = kept.size() >= prefix + 5;
        for (std::size_t i = 0; shaped && i < prefix; ++i) shaped = is_letter(kept[i]);
        for (std::size_t i = prefix; shaped && i < prefix + 5; ++i) shaped = is_digit(kept[i]);
        if (shaped) return kept.substr(0, 4) + "-" + kept.substr(prefix, 5);
    }
    std::string whole = serial;
    for (char& c : whole) c = upper(c);
    return whole;
}

}  // namespace KestrixV4
