// One sampled pad frame, the record shared by local input, replays, mods and
// netplay.
#pragma once
#include <cstdint>

struct PsxNetPad {
    uint16_t buttons = 0xFFFF;  // active low
    uint8_t a0 = 0x80, a1 = 0x80, a2 = 0x80, a3 = 0x80;  // left X/Y, right X/Y; NeGcon: twist, L, I, II
    uint8_t mode = 0;     // 0 digital, 1 analog, 2 JogCon, 3 NeGcon
    uint8_t present = 0;  // 1 when the record carries a real sample
};
static_assert(sizeof(PsxNetPad) == 8, "pad record layout");
