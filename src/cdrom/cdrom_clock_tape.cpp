// The drive's clock tape: a recorded file of 32-bit words from which the
// reference-timed drive draws every value a physical drive would leave to
// chance, in a fixed order, so that one tape gives one guest-visible timing.
#include <cstdio>
#include <cstring>

#include "cdrom/cdrom_state.h"
#include "core/checksum.h"

namespace cdrom {

namespace {

constexpr char kMagic[12] = {'P', 'S', 'X', '-', 'C', 'D', '-', 'R', 'N', 'G', '1', 0};
constexpr size_t kHeaderBytes = 20;
constexpr uint32_t kMaxWords = 1048576;

struct DrawRule {
    uint32_t mask;
    uint32_t limit;
};

constexpr DrawRule kRules[] = {
    {0xFFF, 3000},         // command clock
    {0x7FFF, 25000},       // seek jitter
    {0x1FFFF, 100000},     // pause jitter
    {0x3FFFFF, 3250000},   // Init floor
};

uint32_t le32(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

}  // namespace

ClockTape s_tape;

int cd_tape_load(ClockTape* tape, const char* path) {
    if (!tape || !path) return 0;
    std::FILE* f = std::fopen(path, "rb");
    if (!f) return 0;
    uint8_t head[kHeaderBytes];
    bool ok = std::fread(head, 1, kHeaderBytes, f) == kHeaderBytes && std::memcmp(head, kMagic, 12) == 0 &&
              le32(head + 12) == 0;
    const uint32_t n = ok ? le32(head + 16) : 0;
    ok = ok && n >= 1 && n <= kMaxWords;
    std::vector<uint8_t> body;
    if (ok) {
        body.resize(size_t{n} * 4);
        ok = std::fread(body.data(), 1, body.size(), f) == body.size() && std::fgetc(f) == EOF;
    }
    std::fclose(f);
    if (!ok) return 0;
    PsxSha256Ctx ctx;
    psx_sha256_init(&ctx);
    psx_sha256_update(&ctx, head, kHeaderBytes);
    psx_sha256_update(&ctx, body.data(), body.size());
    psx_sha256_final(&ctx, tape->digest);
    tape->words.resize(n);
    for (uint32_t i = 0; i < n; i++) tape->words[i] = le32(body.data() + size_t{i} * 4);
    return 1;
}

int cd_tape_identity_matches(const ClockTape* tape, const uint8_t digest[32], int32_t count, int32_t pos) {
    if (!tape || !digest || count <= 0 || pos < 0 || pos > count || tape->words.empty() ||
        tape->words.size() < static_cast<size_t>(count))
        return 0;
    if (static_cast<size_t>(count) == tape->words.size()) return std::memcmp(tape->digest, digest, 32) == 0;
    // The identity the shorter tape would have had: its header and words.
    uint8_t head[kHeaderBytes] = {};
    std::memcpy(head, kMagic, 12);
    const uint32_t n = static_cast<uint32_t>(count);
    for (int i = 0; i < 4; i++) head[16 + i] = static_cast<uint8_t>(n >> (8 * i));
    PsxSha256Ctx ctx;
    psx_sha256_init(&ctx);
    psx_sha256_update(&ctx, head, kHeaderBytes);
    for (uint32_t i = 0; i < n; i++) {
        const uint32_t w = tape->words[i];
        const uint8_t b[4] = {static_cast<uint8_t>(w), static_cast<uint8_t>(w >> 8), static_cast<uint8_t>(w >> 16),
                              static_cast<uint8_t>(w >> 24)};
        psx_sha256_update(&ctx, b, 4);
    }
    uint8_t got[32];
    psx_sha256_final(&ctx, got);
    return std::memcmp(got, digest, 32) == 0;
}

uint32_t tape_draw(TapeDraw kind) {
    const DrawRule r = kRules[static_cast<int>(kind)];
    const int32_t n = static_cast<int32_t>(s_tape.words.size());
    while (g_cd.tape_pos >= 0 && g_cd.tape_pos < n) {
        const uint32_t v = s_tape.words[static_cast<size_t>(g_cd.tape_pos++)] & r.mask;
        if (v <= r.limit) {
            g_cd.tape_draws++;
            return v;
        }
    }
    fatal("[CDROM] Source clock random tape exhausted at word %u\n", static_cast<unsigned>(g_cd.tape_pos));
}

}  // namespace cdrom
