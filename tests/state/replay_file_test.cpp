// Replay files: what the writer puts down the reader gives back, and a file
// that is truncated, too large, bit-flipped or otherwise malformed is refused
// with its reason.
#include "state/replay_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/byte_order.h"

namespace {

ReplayFile sample(bool power_on) {
    ReplayFile f;
    f.power_on = power_on;
    if (!power_on) {
        f.start_state.assign(100000, 0);
        for (size_t i = 0; i < f.start_state.size(); i += 97) f.start_state[i] = uint8_t(i);
        f.start_buttons = 0xBFEF;
        const uint8_t a[4] = {1, 2, 254, 128};
        std::memcpy(f.start_analog, a, 4);
    }
    f.name = "Stage 2 \xC2\xB7 boss";
    f.product = "serial=SLUS-00001\nbios=rom.bin\ncodegen=0badf00d\n";
    f.thumb_w = 128;
    f.thumb_h = 96;
    f.thumb.assign(128 * 96, 0xFF102030u);
    for (uint32_t i = 0; i < 600; ++i) {
        ReplayRecord r;
        r.buttons = uint16_t(0xFFFF ^ (i & 0xF0));
        r.analog[0] = uint8_t(i);
        r.digest = i * 2654435761u;
        f.records.push_back(r);
    }
    return f;
}

void expect_same(const ReplayFile& a, const ReplayFile& b) {
    EXPECT_EQ(a.power_on, b.power_on);
    EXPECT_EQ(a.start_state, b.start_state);
    EXPECT_EQ(a.start_buttons, b.start_buttons);
    EXPECT_EQ(0, std::memcmp(a.start_analog, b.start_analog, 4));
    EXPECT_EQ(a.name, b.name);
    EXPECT_EQ(a.product, b.product);
    EXPECT_EQ(a.thumb_w, b.thumb_w);
    EXPECT_EQ(a.thumb_h, b.thumb_h);
    EXPECT_EQ(a.thumb, b.thumb);
    ASSERT_EQ(a.records.size(), b.records.size());
    for (size_t i = 0; i < a.records.size(); ++i) {
        EXPECT_EQ(a.records[i].buttons, b.records[i].buttons) << i;
        EXPECT_EQ(0, std::memcmp(a.records[i].analog, b.records[i].analog, 4)) << i;
        EXPECT_EQ(a.records[i].digest, b.records[i].digest) << i;
    }
}

TEST(ReplayFile, WhatIsWrittenReadsBack) {
    for (bool power_on : {false, true}) {
        const ReplayFile f = sample(power_on);
        const std::vector<uint8_t> bytes = replay_file_encode(f);
        // The header the launcher's listing reads.
        ASSERT_GE(bytes.size(), 28u);
        EXPECT_EQ(0, std::memcmp(bytes.data(), "PSXRTI3", 8));
        EXPECT_EQ(le32(bytes.data() + 8), 3u);
        EXPECT_EQ(le32(bytes.data() + 12), 12u);
        EXPECT_EQ(le32(bytes.data() + 16), 600u);
        EXPECT_EQ(le32(bytes.data() + 20), 0u);
        EXPECT_EQ(le32(bytes.data() + 24) % 4, 0u);
        EXPECT_EQ(bytes.size(), 28 + le32(bytes.data() + 24) + 600 * 12);
        ReplayFile back;
        std::string error;
        ASSERT_TRUE(replay_file_decode(bytes.data(), bytes.size(), &back, &error)) << error;
        expect_same(f, back);
    }
}

TEST(ReplayFile, DamagedFilesAreRefusedWithTheirReason) {
    const std::vector<uint8_t> good = replay_file_encode(sample(false));
    const size_t ext = le32(good.data() + 24);
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* reason;
    };
    std::vector<Case> cases;
    cases.push_back({"empty", {}, "the replay file is truncated"});
    cases.push_back({"header only", std::vector<uint8_t>(good.begin(), good.begin() + 28), "the replay file is truncated"});
    cases.push_back({"last frame cut", std::vector<uint8_t>(good.begin(), good.end() - 1), "the replay file is truncated"});
    {
        auto b = good;
        b.push_back(0);
        cases.push_back({"a byte past the end", b, "the replay file has bytes past its last frame"});
    }
    cases.push_back({"larger than 64 MiB", std::vector<uint8_t>((64u << 20) + 1, 0), "the replay file is larger than 64 MiB"});
    {
        auto b = good;
        b[3] = 'x';
        cases.push_back({"magic", b, "not a replay file"});
    }
    {
        auto b = good;
        put_le32(b.data() + 8, 2);
        cases.push_back({"version", b, "the replay file's version is not 3"});
    }
    {
        auto b = good;
        put_le32(b.data() + 12, 16);
        cases.push_back({"record size", b, "the replay file's records are not 12 bytes"});
    }
    {
        auto b = good;
        put_le32(b.data() + 16, 1000001);
        cases.push_back({"too many frames", b, "the replay holds more than 1,000,000 frames"});
    }
    {
        auto b = good;
        put_le32(b.data() + 24, uint32_t(ext + 2));
        cases.push_back({"extension not a multiple of 4", b, "the replay file's extension area is malformed"});
    }
    {
        auto b = good;
        put_le32(b.data() + 28 + 4, 0x7FFFFFF0u);  // the first entry's length
        cases.push_back({"entry runs past its area", b, "a replay file entry runs past its area"});
    }
    // Any flipped bit after the header's sizes is caught by the digest.
    for (size_t at : {size_t(20), size_t(40), ext / 2, ext + 28 + 5, good.size() - 1}) {
        auto b = good;
        b[at] ^= 0x10;
        cases.push_back({"bit flip", b, nullptr});
    }
    for (const Case& c : cases) {
        ReplayFile out;
        out.name = "left over";
        std::string error;
        EXPECT_FALSE(replay_file_decode(c.bytes.data(), c.bytes.size(), &out, &error)) << c.name;
        if (c.reason)
            EXPECT_EQ(error, c.reason) << c.name;
        else
            EXPECT_FALSE(error.empty()) << c.name;
    }
}

TEST(ReplayFile, ContentsTheDigestCoversAreStillChecked) {
    struct Case {
        const char* name;
        void (*edit)(ReplayFile&);
        const char* reason;
    } cases[] = {
        {"no start", [](ReplayFile& f) { f.start_state.clear(); }, "the replay has no start"},
        {"name of control bytes", [](ReplayFile& f) { f.name = "a\tb"; }, "the replay's name is not 1 to 96 printable bytes"},
        {"name too long", [](ReplayFile& f) { f.name.assign(97, 'n'); }, "the replay's name is not 1 to 96 printable bytes"},
    };
    for (const Case& c : cases) {
        ReplayFile f = sample(false);
        c.edit(f);
        if (f.start_state.empty()) f.power_on = false;
        const std::vector<uint8_t> bytes = replay_file_encode(f);
        ReplayFile out;
        std::string error;
        EXPECT_FALSE(replay_file_decode(bytes.data(), bytes.size(), &out, &error)) << c.name;
        EXPECT_EQ(error, c.reason) << c.name;
    }
}

TEST(ReplayFile, NamesAndProductValues) {
    struct Case {
        std::string name;
        bool valid;
    } names[] = {{"a", true}, {std::string(96, 'x'), true}, {"caf\xC3\xA9", true}, {"", false},
                 {std::string(97, 'x'), false}, {"new\nline", false}, {"del\x7F", false}};
    for (const Case& c : names) EXPECT_EQ(replay_name_valid(c.name), c.valid) << c.name;

    const std::string product = "serial=SLUS-1\nbios=\ncodegen=1234abcd\nserial2=x";
    EXPECT_EQ(replay_product_value(product, "serial"), "SLUS-1");
    EXPECT_EQ(replay_product_value(product, "bios"), "");
    EXPECT_EQ(replay_product_value(product, "codegen"), "1234abcd");
    EXPECT_EQ(replay_product_value(product, "serial2"), "x");
    EXPECT_EQ(replay_product_value(product, "disc"), "");
}

}  // namespace
