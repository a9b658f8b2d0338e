// The game-password record kept inside a save file: "TVLPASS\0", version 1,
// twelve digits 1..8 and a check byte. The launcher writes it and every
// reader checks it with the same seed and multiplier below.
#pragma once
#include <cstdint>

constexpr int kPasswordRecordSize = 22;
constexpr int kPasswordDigits = 12;
constexpr uint8_t kPasswordVersion = 1;
constexpr uint8_t kPasswordCheckSeed = 0xA5;
constexpr uint8_t kPasswordCheckMultiplier = 0x1F;

// One multiply-and-XOR step per digit, in order.
inline uint8_t password_check_byte(const uint8_t digits[kPasswordDigits]) {
    uint8_t v = kPasswordCheckSeed;
    for (int i = 0; i < kPasswordDigits; ++i) v = uint8_t(uint8_t(v * kPasswordCheckMultiplier) ^ digits[i]);
    return v;
}
