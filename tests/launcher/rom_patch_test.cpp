// ROM patches and the launcher's checksums over tiny hand-made patches.
#include "launcher/rom_patch.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

Bytes bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

struct Result {
    int ok;
    Bytes data;
};

using Applier = int (*)(const uint8_t*, size_t, const uint8_t*, size_t, size_t, uint8_t**, size_t*);

// The Game Boy Advance's 32 MiB unless a case names its own limit.
constexpr size_t kMaxRom = size_t(32) << 20;

Result run(Applier fn, const Bytes& src, const Bytes& patch, size_t max_len = kMaxRom) {
    uint8_t* out = nullptr;
    size_t len = 0;
    const int ok = fn(src.data(), src.size(), patch.data(), patch.size(), max_len, &out, &len);
    Result r{ok, {}};
    if (ok) r.data.assign(out, out + len);
    std::free(out);
    return r;
}

TEST(IpsApply, TableOfPatches) {
    const Bytes src = bytes("abcd");
    struct Case {
        const char* name;
        Bytes src, patch;
        int ok;
        Bytes want;
    };
    const Case cases[] = {
        {"header and marker copy the source", src, bytes("PATCHEOF"), 1, src},
        {"empty source gives empty output", {}, bytes("PATCHEOF"), 1, {}},
        {"record inside the source", src, cat({bytes("PATCH"), {0, 0, 1, 0, 2, 'X', 'Y'}, bytes("EOF")}), 1,
         bytes("aXYd")},
        {"record past the end extends with zeros", src, cat({bytes("PATCH"), {0, 0, 6, 0, 1, 'Z'}, bytes("EOF")}), 1,
         {'a', 'b', 'c', 'd', 0, 0, 'Z'}},
        {"run record fills", src, cat({bytes("PATCH"), {0, 0, 1, 0, 0, 0, 3, '*'}, bytes("EOF")}), 1,
         bytes("a***")},
        {"run of length 0 beyond the end still extends", src,
         cat({bytes("PATCH"), {0, 0, 6, 0, 0, 0, 0, '*'}, bytes("EOF")}), 1, {'a', 'b', 'c', 'd', 0, 0}},
        {"ends after a whole record without marker", src, cat({bytes("PATCH"), {0, 0, 0, 0, 1, 'Q'}}), 1,
         bytes("Qbcd")},
        {"ends inside a record", src, cat({bytes("PATCH"), {0, 0, 0, 0, 3, 'Q'}}), 0, {}},
        {"ends inside a record header", src, cat({bytes("PATCH"), {0, 0, 0, 0}}), 0, {}},
        {"bytes after the marker are ignored", src, cat({bytes("PATCHEOF"), {1, 2, 3}}), 1, src},
        {"IPS32 four-byte offsets", src, cat({bytes("IPS32"), {0, 0, 0, 2, 0, 1, 'W'}, bytes("EEOF")}), 1,
         bytes("abWd")},
        {"IPS32 shorter than its minimum", src, bytes("IPS32EOF"), 0, {}},
        {"unknown header", src, bytes("PATCX" "EOF"), 0, {}},
        {"BPS refused by the IPS applier", src, bytes("BPS1xxxxxxxxxxxxxxxxxx"), 0, {}},
        {"growth from an empty source past the first capacity", {},
         cat({bytes("PATCH"), {0, 0x20, 0, 0, 1, 'E'}, bytes("EOF")}), 1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Result r = run(ips_apply, c.src, c.patch);
        EXPECT_EQ(r.ok, c.ok);
        if (!c.ok || c.want.empty()) continue;
        EXPECT_EQ(r.data, c.want);
    }
    const Result big = run(ips_apply, {}, cat({bytes("PATCH"), {0, 0x20, 0, 0, 1, 'E'}, bytes("EOF")}));
    ASSERT_EQ(big.data.size(), 0x2001u);
    EXPECT_EQ(big.data.back(), 'E');
    EXPECT_EQ(big.data[0x1000], 0);
    EXPECT_EQ(run(ips_apply, {}, bytes("PATCHEOF")).data.size(), 0u);
}

TEST(IpsApply, ArgumentChecks) {
    const Bytes patch = bytes("PATCHEOF");
    uint8_t* out = nullptr;
    size_t len = 0;
    EXPECT_EQ(ips_apply(nullptr, 4, patch.data(), patch.size(), kMaxRom, &out, &len), 0);
    EXPECT_EQ(ips_apply(nullptr, 0, patch.data(), patch.size(), kMaxRom, nullptr, &len), 0);
    EXPECT_EQ(ips_apply(nullptr, 0, patch.data(), 4, kMaxRom, &out, &len), 0);
    EXPECT_EQ(ips_apply(nullptr, 0, patch.data(), patch.size(), kMaxRom, &out, &len), 1);
    std::free(out);
}

TEST(RomPatch, DetectAndDispatch) {
    EXPECT_EQ(ips_detect_format(nullptr, 10), 0);
    EXPECT_EQ(ips_detect_format(bytes("PAT").data(), 3), 0);
    EXPECT_EQ(ips_detect_format(bytes("PATCH").data(), 5), 1);
    EXPECT_EQ(ips_detect_format(bytes("PATC").data(), 4), 0);
    EXPECT_EQ(ips_detect_format(bytes("IPS32").data(), 5), 2);
    EXPECT_EQ(ips_detect_format(bytes("BPS1").data(), 4), 3);
    EXPECT_EQ(ips_detect_format(bytes("XXXXX").data(), 5), 0);

    const Bytes src = bytes("abcd");
    EXPECT_EQ(run(rom_patch_apply, src, bytes("PATCHEOF")).data, src);
    EXPECT_EQ(run(rom_patch_apply, src, cat({bytes("IPS32"), {0, 0, 0, 0, 0, 1, 'z'}, bytes("EEOF")})).data,
              bytes("zbcd"));
    EXPECT_EQ(run(rom_patch_apply, src, bytes("PAT")).ok, 0);
}

// BPS patches built by hand: numbers, actions and the CRC footer.
struct Bps {
    Bytes body = bytes("BPS1");
    void num(uint64_t v) {
        for (;;) {
            const uint8_t x = v & 0x7f;
            v >>= 7;
            if (!v) {
                body.push_back(0x80 | x);
                return;
            }
            body.push_back(x);
            --v;
        }
    }
    void action(unsigned kind, uint64_t length) { num(((length - 1) << 2) | kind); }
    void disp(int64_t d) { num(d < 0 ? (uint64_t(-d) << 1) | 1 : uint64_t(d) << 1); }
    void raw(const Bytes& b) { body.insert(body.end(), b.begin(), b.end()); }
    Bytes finish(const Bytes& src, const Bytes& target, uint32_t target_crc_xor = 0) const {
        Bytes p = body;
        auto put = [&p](uint32_t v) {
            for (int i = 0; i < 4; ++i) p.push_back(uint8_t(v >> (8 * i)));
        };
        put(didezoui_crc32_compute(src.data(), src.size()));
        put(didezoui_crc32_compute(target.data(), target.size()) ^ target_crc_xor);
        put(didezoui_crc32_compute(p.data(), p.size()));
        return p;
    }
};

Bps header(const Bytes& src, uint64_t target_size) {
    Bps b;
    b.num(src.size());
    b.num(target_size);
    b.num(0);
    return b;
}

TEST(BpsApply, ActionsAndChecks) {
    const Bytes src = bytes("HELLOWORLD");
    {
        SCOPED_TRACE("source read, patch read, source copy, target copy");
        const Bytes want = bytes("HELxyDLWORxyDL");
        Bps b = header(src, want.size());
        b.action(0, 3);  // "HEL"
        b.action(1, 2);
        b.raw(bytes("xy"));
        b.action(2, 1);
        b.disp(9);  // 'D'; the source cursor moves to 10
        b.action(2, 1);
        b.disp(-2);  // 'L'
        b.action(2, 3);
        b.disp(-4);  // "WOR"
        b.action(3, 4);
        b.disp(3);  // "xyDL"
        const Result r = run(bps_apply, src, b.finish(src, want));
        ASSERT_EQ(r.ok, 1);
        EXPECT_EQ(r.data, want);
    }
    {
        SCOPED_TRACE("target copy reading the byte just written repeats it");
        const Bytes want = bytes("Q@@@@@@");
        Bps b = header(src, want.size());
        b.action(1, 2);
        b.raw(bytes("Q@"));
        b.action(3, 5);
        b.disp(1);
        const Result r = run(bps_apply, src, b.finish(src, want));
        ASSERT_EQ(r.ok, 1);
        EXPECT_EQ(r.data, want);
    }
    {
        SCOPED_TRACE("leftover bytes before the footer");
        Bps b = header(src, 2);
        b.action(0, 2);
        b.raw({0});
        EXPECT_EQ(run(bps_apply, src, b.finish(src, bytes("HE"))).ok, 0);
    }
    {
        SCOPED_TRACE("wrong target CRC");
        Bps b = header(src, 2);
        b.action(0, 2);
        EXPECT_EQ(run(bps_apply, src, b.finish(src, bytes("HE"), 1)).ok, 0);
        EXPECT_EQ(run(bps_apply, src, b.finish(src, bytes("HE"))).ok, 1);
    }
    {
        SCOPED_TRACE("wrong source CRC fails before allocating a huge target");
        Bps b = header(src, uint64_t(1) << 60);
        b.action(0, 2);
        EXPECT_EQ(run(bps_apply, bytes("HELLOWORLd"), b.finish(src, bytes("HE"))).ok, 0);
    }
    {
        SCOPED_TRACE("source size differs from the source");
        Bps b;
        b.num(3);
        b.num(1);
        b.num(0);
        b.action(1, 1);
        b.raw(bytes("a"));
        EXPECT_EQ(run(bps_apply, src, b.finish(src, bytes("a"))).ok, 0);
    }
    {
        SCOPED_TRACE("target copy ahead of the output");
        Bps b = header(src, 3);
        b.action(1, 1);
        b.raw(bytes("a"));
        b.action(3, 2);
        b.disp(1);
        EXPECT_EQ(run(bps_apply, src, b.finish(src, bytes("aaa"))).ok, 0);
    }
    {
        SCOPED_TRACE("source copy before the start");
        Bps b = header(src, 1);
        b.action(2, 1);
        b.disp(-1);
        EXPECT_EQ(run(bps_apply, src, b.finish(src, bytes("H"))).ok, 0);
    }
    {
        SCOPED_TRACE("metadata is skipped");
        Bps b;
        b.num(src.size());
        b.num(1);
        b.num(3);
        b.raw(bytes("meta"));
        b.body.pop_back();
        b.action(0, 1);
        EXPECT_EQ(run(bps_apply, src, b.finish(src, bytes("H"))).data, bytes("H"));
    }
}

TEST(BpsApply, TenByteNumbers) {
    // Every ten-byte number is at least 2^63, so as a target size it can never
    // be met; the one ending 0x81 must fail at the number itself rather than
    // wrap around.
    for (uint8_t last : {uint8_t(0x80), uint8_t(0x81)}) {
        SCOPED_TRACE(int(last));
        Bps b;
        b.num(0);
        for (int i = 0; i < 9; ++i) b.body.push_back(0);
        b.body.push_back(last);
        b.num(0);
        EXPECT_EQ(run(bps_apply, {}, b.finish({}, {})).ok, 0);
    }
    Bps empty = header({}, 0);
    EXPECT_EQ(run(bps_apply, {}, empty.finish({}, {})).ok, 1);
}

// Outputs past the largest ROM of the system are refused before any memory
// is taken, however few bytes of patch ask for them; a patch that grows its
// ROM within that still applies.
TEST(RomPatch, OutputSizeCaps) {
    const Bytes rom(1024, 'r');
    auto ips32 = [](uint32_t offset, Bytes record) {
        Bytes p = bytes("IPS32");
        for (int i = 3; i >= 0; --i) p.push_back(uint8_t(offset >> (8 * i)));
        p.insert(p.end(), record.begin(), record.end());
        return cat({p, bytes("EEOF")});
    };
    // A byte, then the target repeated from its first byte; the target's CRC
    // is true up to 64 MiB.
    auto bps_run = [](const Bytes& src, uint64_t size) {
        Bps b = header(src, size);
        b.action(1, 1);
        b.raw(bytes("x"));
        b.action(3, size - 1);
        b.disp(0);
        return b.finish(src, size <= (64u << 20) ? Bytes(size_t(size), 'x') : Bytes{});
    };
    // Run records of 64 KiB each, one after another from offset 0: nine
    // bytes of patch ask for 64 KiB of output.
    auto runs = [](uint32_t count) {
        Bytes p = bytes("IPS32");
        for (uint32_t i = 0; i < count; ++i) {
            const uint32_t offset = i * 0xFFFFu;
            p.insert(p.end(), {uint8_t(offset >> 24), uint8_t(offset >> 16), uint8_t(offset >> 8), uint8_t(offset),
                               0, 0, 0xFF, 0xFF, '*'});
        }
        return cat({p, bytes("EEOF")});
    };
    struct Case {
        const char* name;
        Applier fn;
        Bytes src, patch;
        int ok;
        size_t size;
        size_t max_len = kMaxRom;
    };
    const size_t nes = rom_patch_max_rom_bytes("nes");
    const Case cases[] = {
        {"IPS32 runs reaching 64 MiB in 9 KiB of patch", ips_apply, rom, runs(1025), 0, 0},
        {"IPS32 runs reaching 16 MiB for an 8 MiB system", ips_apply, rom, runs(257), 0, 0, nes},
        {"IPS32 runs reaching 8 MiB less a bit for an 8 MiB system", ips_apply, rom, runs(128), 1, 128u * 0xFFFFu,
         nes},
        {"IPS source already past the limit", ips_apply, rom, bytes("PATCHEOF"), 0, 0, 1023},
        {"IPS32 byte at 64 MiB", ips_apply, rom, ips32(64u << 20, {0, 1, 'z'}), 0, 0},
        {"IPS32 run at 4 GiB less 64 KiB", ips_apply, rom, ips32(0xFFFF0000u, {0, 0, 0xFF, 0xFF, '*'}), 0, 0},
        {"IPS32 byte 8 MiB past the ROM", ips_apply, rom, ips32(8u << 20, {0, 1, 'z'}), 1, (8u << 20) + 1},
        {"BPS target of 64 MiB from 1 KiB", bps_apply, rom, bps_run(rom, 64u << 20), 0, 0},
        {"BPS target of 3 GiB", bps_apply, rom, bps_run(rom, uint64_t(3) << 30), 0, 0},
        {"BPS target of 8 MiB", bps_apply, rom, bps_run(rom, 8u << 20), 1, 8u << 20},
        {"BPS target of 8 MiB for a 4 MiB system", bps_apply, rom, bps_run(rom, 8u << 20), 0, 0,
         rom_patch_max_rom_bytes("smsgg")},
        {"the dispatcher keeps the limit", rom_patch_apply, rom, runs(257), 0, 0, nes},
    };
    EXPECT_EQ(nes, size_t(8) << 20);
    EXPECT_EQ(rom_patch_max_rom_bytes("psx"), 0u);
    EXPECT_EQ(rom_patch_max_rom_bytes(nullptr), 0u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Result r = run(c.fn, c.src, c.patch, c.max_len);
        EXPECT_EQ(r.ok, c.ok);
        EXPECT_EQ(r.data.size(), c.size);
    }
}

TEST(Checksums, StandardCheckValues) {
    const std::string abc = "abc";
    const std::string two_block = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
    const std::string million(1000000, 'a');
    struct Case {
        const std::string* text;
        const char* sha1;
    };
    const std::string empty;
    const Case cases[] = {
        {&empty, "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {&abc, "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {&two_block, "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {&million, "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
    };
    for (const Case& c : cases) {
        uint8_t d[20];
        char hex[41];
        didezoui_sha1_compute(c.text->data(), c.text->size(), d);
        didezoui_sha1_hex(d, hex);
        EXPECT_STREQ(hex, c.sha1) << c.text->size();
    }
    EXPECT_EQ(didezoui_crc32_compute("123456789", 9), 0xCBF43926u);
    EXPECT_EQ(didezoui_crc32_compute(nullptr, 0), 0u);
    uint8_t s[32];
    didezoui_sha256_compute("abc", 3, s);
    EXPECT_EQ(s[0], 0xba);
    EXPECT_EQ(s[31], 0xad);
}

}  // namespace
