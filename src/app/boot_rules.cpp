#include "app/boot_rules.h"

bool parse_load_slot(const char* text, int* slot) {
    if (!text || !*text) return false;
    int value = 0;
    for (const char* p = text; *p; ++p) {
        if (*p < '0' || *p > '9') return false;
        value = value * 10 + (*p - '0');
        if (value > kLoadSlotMax) return false;
    }
    if (slot) *slot = value;
    return true;
}

int disc_speed_divisor(const std::string& title_speed, int user_setting) {
    if (user_setting >= 0) return user_setting;
    if (title_speed == "instant") return 0;
    if (title_speed == "4x") return 4;
    if (title_speed == "2x") return 2;
    return 1;
}

uint64_t next_boot_generation(uint64_t current) {
    const uint64_t next = current + 1;
    return next == 0 ? 1 : next;
}

int boot_pad_type(int mod_initial_type, bool analog_toggle, int profile_type) {
    if (mod_initial_type >= 0) return mod_initial_type;
    if (analog_toggle) return 2;
    if (profile_type == 3) return 3;
    if (profile_type == 1) return 1;
    return 0;
}

const char* bios_boot_label(int boot_skip) { return boot_skip ? "HLE (shell skipped)" : "LLE (real intro)"; }
