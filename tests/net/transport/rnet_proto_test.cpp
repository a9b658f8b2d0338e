#include "net/transport/rnet_proto.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace rnet_proto_test {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kSid = 0xA1B2C3D4u;

void put16(Bytes& b, size_t at, uint16_t v) {
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}
void put32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

// Rewrites the last four bytes as the checksum of the rest, so that a test
// reaches the checks behind it.
void reseal(Bytes& f) {
    if (f.size() >= 4) put32(f, f.size() - 4, rnet_proto_checksum(f.data(), f.size() - 4));
}

// A frame of the given kind around a payload, correctly checksummed.
Bytes frame(uint16_t kind, const Bytes& payload) {
    Bytes f(10 + payload.size() + 4, 0);
    put32(f, 0, kRnetMagic);
    put16(f, 4, kind);
    put32(f, 6, kSid);
    std::memcpy(f.data() + 10, payload.data(), payload.size());
    reseal(f);
    return f;
}

Bytes encoded(const std::function<int(uint8_t*, size_t)>& enc) {
    Bytes b(kRnetMaxDatagram);
    const int n = enc(b.data(), b.size());
    if (n < 0) return {};
    b.resize(size_t(n));
    return b;
}

int decode(const Bytes& f, rnet_msg& m) { return rnet_proto_decode(f.data(), f.size(), kRnetMagic, &m); }

rnet_input_frame input(uint32_t tick, uint16_t length, uint8_t fill) {
    rnet_input_frame e{};
    e.tick = tick;
    e.length = length;
    std::memset(e.payload, fill, length);
    e.valid = 1;
    return e;
}

std::vector<rnet_input_frame> inputs(int count, uint16_t length) {
    std::vector<rnet_input_frame> v;
    for (int i = 0; i < count; ++i) v.push_back(input(100 + uint32_t(i), length, uint8_t(i + 1)));
    return v;
}

std::vector<rnet_ih_entry> seal_rows(int n) {
    std::vector<rnet_ih_entry> rows(size_t(n > 0 ? n : 0));
    for (int i = 0; i < n; ++i) {
        rows[size_t(i)].buttons = uint16_t(0xFF00 | i);
        rows[size_t(i)].axis0 = int8_t(-i);
        rows[size_t(i)].axis1 = int8_t(i);
        rows[size_t(i)].mode = 1;
        rows[size_t(i)].predicted = uint8_t(i & 1);
        rows[size_t(i)].present = 1;
        rows[size_t(i)].axis2 = uint8_t(0x80 + i);
        rows[size_t(i)].axis3 = uint8_t(0x7F - i);
    }
    return rows;
}

// One valid frame of every kind, with the fields it must decode to.
struct KindCase {
    const char* name;
    uint16_t kind;
    size_t length;  // before any epoch tag
    std::function<int(uint8_t*, size_t)> encode;
    std::function<void(const rnet_msg&)> check;
};

const std::vector<KindCase>& kind_cases() {
    static const std::vector<KindCase> cases = {
        {"HELLO", RNET_MSG_HELLO, 18,
         [](uint8_t* b, size_t c) { return rnet_proto_encode_hello(b, c, kRnetMagic, kSid, 1, 2, 3); },
         [](const rnet_msg& m) {
             EXPECT_EQ(m.slot, 1);
             EXPECT_EQ(m.player_count, 2);
             EXPECT_EQ(m.delay, 3);
             EXPECT_EQ(m.wire_version, 2);
         }},
        {"READY", RNET_MSG_READY, 18,
         [](uint8_t* b, size_t c) { return rnet_proto_encode_ready(b, c, kRnetMagic, kSid, 5); },
         [](const rnet_msg& m) { EXPECT_EQ(m.slot, 5); }},
        {"START", RNET_MSG_START, 18,
         [](uint8_t* b, size_t c) { return rnet_proto_encode_start(b, c, kRnetMagic, kSid, 0x01020304u); },
         [](const rnet_msg& m) {
             EXPECT_EQ(m.start_tick, 0x01020304u);
             EXPECT_EQ(m.slot, 0);
         }},
        {"INPUT", RNET_MSG_INPUT, 18 + 2 * 6 + 8 + 3 + 4,
         [](uint8_t* b, size_t c) {
             const rnet_input_frame e[2] = {input(7, 8, 0xAA), input(8, 3, 0x55)};
             return rnet_proto_encode_input(b, c, kRnetMagic, kSid, 1, 0x1234, 99, e, 2);
         },
         [](const rnet_msg& m) {
             EXPECT_EQ(m.slot, 1);
             EXPECT_EQ(m.epoch, 0x1234);
             EXPECT_EQ(m.peer_tip, 99u);
             ASSERT_EQ(m.entry_count, 2);
             EXPECT_EQ(m.entries[0].tick, 7u);
             EXPECT_EQ(m.entries[0].length, 8);
             EXPECT_EQ(m.entries[0].payload[7], 0xAA);
             EXPECT_EQ(m.entries[1].tick, 8u);
             EXPECT_EQ(m.entries[1].length, 3);
             EXPECT_EQ(m.entries[1].payload[2], 0x55);
             EXPECT_EQ(m.entries[1].payload[3], 0);
             EXPECT_EQ(m.entries[1].valid, 1);
             EXPECT_EQ(m.ack_count, 0);
         }},
        {"INPUT with acks", RNET_MSG_INPUT, 18 + 6 + 8 + 1 + 3 * 4 + 4,
         [](uint8_t* b, size_t c) {
             const rnet_input_frame e = input(40, 8, 1);
             const uint32_t acks[3] = {0xFFFFFFFFu, 39, 38};
             return rnet_proto_encode_input_acks(b, c, kRnetMagic, kSid, 0, 0, 41, &e, 1, acks, 3);
         },
         [](const rnet_msg& m) {
             ASSERT_EQ(m.ack_count, 3);
             EXPECT_EQ(m.acks[0], 0xFFFFFFFFu);
             EXPECT_EQ(m.acks[2], 38u);
             EXPECT_EQ(m.entries[0].tick, 40u);
         }},
        {"DELAY_SYNC", RNET_MSG_DELAY_SYNC, 22,
         [](uint8_t* b, size_t c) { return rnet_proto_encode_delay_sync(b, c, kRnetMagic, kSid, 4, 600); },
         [](const rnet_msg& m) {
             EXPECT_EQ(m.delay, 4);
             EXPECT_EQ(m.effective_tick, 600u);
         }},
        {"INPUT_CONFIRM", RNET_MSG_INPUT_CONFIRM, 26,
         [](uint8_t* b, size_t c) {
             return rnet_proto_encode_input_confirm(b, c, kRnetMagic, kSid, 2, 0xBEEF, 77, 0xCAFEF00Du);
         },
         [](const rnet_msg& m) {
             EXPECT_EQ(m.slot, 2);
             EXPECT_EQ(m.epoch, 0xBEEF);
             EXPECT_EQ(m.tick, 77u);
             EXPECT_EQ(m.hash, 0xCAFEF00Du);
         }},
        {"BYE", RNET_MSG_BYE, 18, [](uint8_t* b, size_t c) { return rnet_proto_encode_bye(b, c, kRnetMagic, kSid, 7); },
         [](const rnet_msg& m) { EXPECT_EQ(m.slot, 7); }},
        {"STATE_BEGIN", RNET_MSG_STATE_BEGIN, 30,
         [](uint8_t* b, size_t c) {
             return rnet_proto_encode_state_begin(b, c, kRnetMagic, kSid, 1, 2, 3, 44,
                                                  uint64_t(0x99887766u) << 32 | 123456u);
         },
         [](const rnet_msg& m) {
             EXPECT_EQ(m.op, 2);
             EXPECT_EQ(m.op_arg, 3);
             EXPECT_EQ(m.transfer_id, 44u);
             EXPECT_EQ(m.total_length, 123456u);
             EXPECT_EQ(m.blob_checksum, 0x99887766u);
         }},
        {"STATE_CHUNK", RNET_MSG_STATE_CHUNK, 30 + 1120,
         [](uint8_t* b, size_t c) {
             Bytes data(1120);
             for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 13);
             return rnet_proto_encode_state_chunk(b, c, kRnetMagic, kSid, 1, 44, 2240, data.data(), data.size());
         },
         [](const rnet_msg& m) {
             EXPECT_EQ(m.transfer_id, 44u);
             EXPECT_EQ(m.offset, 2240u);
             ASSERT_EQ(m.chunk_length, 1120);
             EXPECT_EQ(m.chunk[1119], uint8_t(1119 * 13));
         }},
        {"STATE_ACK", RNET_MSG_STATE_ACK, 26,
         [](uint8_t* b, size_t c) { return rnet_proto_encode_state_ack(b, c, kRnetMagic, kSid, 1, 44, 3360); },
         [](const rnet_msg& m) {
             EXPECT_EQ(m.transfer_id, 44u);
             EXPECT_EQ(m.received, 3360u);
         }},
        {"STATE_PROBE", RNET_MSG_STATE_PROBE, 26,
         [](uint8_t* b, size_t c) {
             return rnet_proto_encode_state_probe(b, c, kRnetMagic, kSid, 1, 6, 7, 0x11111111u,
                                                  uint64_t(0x1A5) << 32 | 0x22222222u);
         },
         [](const rnet_msg& m) {
             EXPECT_EQ(m.op, 6);
             EXPECT_EQ(m.op_arg, 7);
             EXPECT_EQ(m.answered_mask, 0xA5);
             EXPECT_EQ(m.word1, 0x11111111u);
             EXPECT_EQ(m.word2, 0x22222222u);
             EXPECT_EQ(m.probe_serial, 0u);
         }},
        {"STATE_PROBE with a serial", RNET_MSG_STATE_PROBE, 30,
         [](uint8_t* b, size_t c) {
             return rnet_proto_encode_state_probe_ex(b, c, kRnetMagic, kSid, 1, 1, 3, 0x11111111u,
                                                     uint64_t(0x02) << 32 | 0x22222222u, 0x80000001u);
         },
         [](const rnet_msg& m) {
             EXPECT_EQ(m.op, 1);
             EXPECT_EQ(m.op_arg, 3);
             EXPECT_EQ(m.answered_mask, 0x02);
             EXPECT_EQ(m.word1, 0x11111111u);
             EXPECT_EQ(m.word2, 0x22222222u);
             EXPECT_EQ(m.probe_serial, 0x80000001u);
         }},
        {"STATE_PROBE_REPLY", RNET_MSG_STATE_PROBE_REPLY, 26,
         [](uint8_t* b, size_t c) {
             return rnet_proto_encode_state_probe_reply(b, c, kRnetMagic, kSid, 3, 6, 7, 42,
                                                        uint64_t(0x44444444u) << 32 | 0x33333333u);
         },
         [](const rnet_msg& m) {
             EXPECT_EQ(m.answer, 1);
             EXPECT_EQ(m.word1, 0x33333333u);
             EXPECT_EQ(m.word2, 0x44444444u);
         }},
        {"SIO_MULTI_XFER", RNET_MSG_SIO_MULTI_XFER, 24,
         [](uint8_t* b, size_t c) {
             return rnet_proto_encode_sio_multi_xfer(b, c, kRnetMagic, kSid, 1, 0xAB, 0x01020304u, 0x0506, 0x0708);
         },
         [](const rnet_msg& m) {
             EXPECT_EQ(m.value_a, 0xAB);
             EXPECT_EQ(m.value_b, 0x01020304u);
             EXPECT_EQ(m.value_c, 0x0506);
             EXPECT_EQ(m.value_d, 0x0708);
         }},
        {"STATE_PROBE_DONE", RNET_MSG_STATE_PROBE_DONE, 26,
         [](uint8_t* b, size_t c) {
             return rnet_proto_encode_state_probe_done(b, c, kRnetMagic, kSid, 1, 6, 7, 5, 6);
         },
         [](const rnet_msg& m) {
             EXPECT_EQ(m.word1, 5u);
             EXPECT_EQ(m.word2, 6u);
             EXPECT_EQ(m.answered_mask, 0);
         }},
        {"RB_SYNC", RNET_MSG_RB_SYNC, 34,
         [](uint8_t* b, size_t c) {
             const uint64_t packed = uint64_t(0x05) << 48 | uint64_t(0x01) << 40 | uint64_t(0x02) << 32 | 400u;
             return rnet_proto_encode_rb_sync(b, c, kRnetMagic, kSid, 1, 9, 100, 96, packed);
         },
         [](const rnet_msg& m) {
             EXPECT_EQ(m.subject_slot, 2);
             EXPECT_EQ(m.op, 1);
             EXPECT_EQ(m.op_flags, 5);
             EXPECT_EQ(m.arg1, 9u);
             EXPECT_EQ(m.arg2, 100u);
             EXPECT_EQ(m.arg3, 96u);
             EXPECT_EQ(m.arg4, 400u);
         }},
        {"RB_SEAL_ROWS", RNET_MSG_RB_SEAL_ROWS, 34 + 9 * 3,
         [](uint8_t* b, size_t c) {
             const auto rows = seal_rows(3);
             return rnet_proto_encode_rb_seal_rows(b, c, kRnetMagic, kSid, 1, 9, 96, 110,
                                                   uint64_t(12) << 32 | 4u, rows.data(), 3);
         },
         [](const rnet_msg& m) {
             EXPECT_EQ(m.seat, 4);
             EXPECT_EQ(m.row_count, 3);
             EXPECT_EQ(m.episode_id, 9u);
             EXPECT_EQ(m.seal_base_tick, 96u);
             EXPECT_EQ(m.target_tick, 110u);
             EXPECT_EQ(m.first_row, 12u);
             const uint8_t row2[9] = {0x02, 0xFF, 0xFE, 0x02, 1, 0, 1, 0x82, 0x7D};
             EXPECT_EQ(0, std::memcmp(m.rows[2], row2, 9));
         }},
        {"RB_BASELINE", RNET_MSG_RB_BASELINE, 40,
         [](uint8_t* b, size_t c) {
             return rnet_proto_encode_rb_baseline(b, c, kRnetMagic, kSid, 1, 9, 96, 0xD1D1D1D1u,
                                                  uint64_t(0xA0A0A0A0u) << 32 | 1u, 0xE0E0E0E0u);
         },
         [](const rnet_msg& m) {
             EXPECT_EQ(m.episode_id, 9u);
             EXPECT_EQ(m.load_tick, 96u);
             EXPECT_EQ(m.state_digest, 0xD1D1D1D1u);
             EXPECT_EQ(m.ready, 1u);
             EXPECT_EQ(m.aux_digest, 0xA0A0A0A0u);
             EXPECT_EQ(m.ext_digest, 0xE0E0E0E0u);
         }},
        {"RB_POST", RNET_MSG_RB_POST, 32,
         [](uint8_t* b, size_t c) {
             return rnet_proto_encode_rb_post(b, c, kRnetMagic, kSid, 1, 9, 110, 0xC0C0C0C0u,
                                              uint64_t(0x40) << 32 | 0xA1A1A1A1u);
         },
         [](const rnet_msg& m) {
             EXPECT_EQ(m.aux_present, 1);
             EXPECT_EQ(m.tip_tick, 110u);
             EXPECT_EQ(m.core_digest, 0xC0C0C0C0u);
             EXPECT_EQ(m.aux_digest, 0xA1A1A1A1u);
         }},
        {"RB_FRAME_COMMIT", RNET_MSG_RB_FRAME_COMMIT, 24,
         [](uint8_t* b, size_t c) {
             return rnet_proto_encode_rb_frame_commit(b, c, kRnetMagic, kSid, 1, 500, 0x12345678u);
         },
         [](const rnet_msg& m) {
             EXPECT_EQ(m.tick, 500u);
             EXPECT_EQ(m.state_digest, 0x12345678u);
         }},
        {"RB_RESOLVED", RNET_MSG_RB_RESOLVED, 20,
         [](uint8_t* b, size_t c) { return rnet_proto_encode_rb_resolved(b, c, kRnetMagic, kSid, 1, 512); },
         [](const rnet_msg& m) { EXPECT_EQ(m.resolved_tick, 512u); }},
        {"MODSET", RNET_MSG_MODSET, 18 + 10,
         [](uint8_t* b, size_t c) { return rnet_proto_encode_modset(b, c, kRnetMagic, kSid, 1, "widescreen"); },
         [](const rnet_msg& m) {
             EXPECT_EQ(m.text_length, 10);
             EXPECT_STREQ(m.modset_text, "widescreen");
             EXPECT_EQ(m.status, 0);
         }},
        {"MODSET_ACK", RNET_MSG_MODSET_ACK, 18 + 2,
         [](uint8_t* b, size_t c) { return rnet_proto_encode_modset_ack(b, c, kRnetMagic, kSid, 2, 3, "ok"); },
         [](const rnet_msg& m) {
             EXPECT_EQ(m.status, 3);
             EXPECT_STREQ(m.ack_text, "ok");
             EXPECT_EQ(m.modset_text[0], '\0');
         }},
    };
    return cases;
}

TEST(RnetProto, EveryKindEncodesAndDecodes) {
    for (const KindCase& c : kind_cases()) {
        SCOPED_TRACE(c.name);
        const Bytes f = encoded(c.encode);
        ASSERT_EQ(f.size(), c.length);
        EXPECT_EQ(f[0], 0x54);
        EXPECT_EQ(f[1], 0x45);
        EXPECT_EQ(f[2], 0x4E);
        EXPECT_EQ(f[3], 0x52);
        rnet_msg m;
        ASSERT_EQ(decode(f, m), 0);
        EXPECT_EQ(m.kind, c.kind);
        EXPECT_EQ(m.session_id, kSid);
        c.check(m);
        // Another magic than the session's is someone else's traffic.
        EXPECT_EQ(rnet_proto_decode(f.data(), f.size(), kRnetMagic ^ 1, &m), -1);
    }
}

TEST(RnetProto, RollbackControlFramesDecodeTaggedAndUntagged) {
    int tagged = 0;
    for (const KindCase& c : kind_cases()) {
        if (!rnet_proto_is_rb_control(c.kind)) continue;
        SCOPED_TRACE(c.name);
        Bytes f = encoded(c.encode);
        const size_t plain = f.size();
        f.resize(kRnetMaxDatagram);
        ASSERT_EQ(rnet_proto_tag_rb_epoch(f.data(), plain, f.size(), 0x4321), int(plain + 2));
        f.resize(plain + 2);
        rnet_msg m;
        ASSERT_EQ(decode(f, m), 0);
        EXPECT_EQ(m.epoch, 0x4321);
        c.check(m);
        // One byte more than the tag is neither form.
        Bytes extra = f;
        extra.insert(extra.end() - 4, 0);
        reseal(extra);
        EXPECT_EQ(decode(extra, m), -1);
        tagged++;
    }
    EXPECT_EQ(tagged, 6);
}

TEST(RnetProto, WireFactsOfTheKinds) {
    const Bytes hello =
        encoded([](uint8_t* b, size_t c) { return rnet_proto_encode_hello(b, c, kRnetMagic, kSid, 1, 2, 3); });
    ASSERT_EQ(hello.size(), 18u);
    EXPECT_EQ(Bytes(hello.begin() + 10, hello.begin() + 14), (Bytes{1, 2, 3, 2}));

    const auto full = inputs(21, 32);
    const Bytes input = encoded([&](uint8_t* b, size_t c) {
        return rnet_proto_encode_input(b, c, kRnetMagic, kSid, 0, 0, 0, full.data(), 21);
    });
    EXPECT_EQ(input.size(), 820u);

    Bytes resolved =
        encoded([](uint8_t* b, size_t c) { return rnet_proto_encode_rb_resolved(b, c, kRnetMagic, kSid, 1, 9); });
    const size_t plain = resolved.size();
    resolved.resize(64);
    EXPECT_EQ(rnet_proto_tag_rb_epoch(resolved.data(), plain, 64, 7), 22);

    // RB_SEAL_ROWS is 34 + 9n bytes before its tag, its count cut to 24.
    const auto rows = seal_rows(30);
    for (int n : {0, 1, 24, 30}) {
        const Bytes f = encoded([&](uint8_t* b, size_t c) {
            return rnet_proto_encode_rb_seal_rows(b, c, kRnetMagic, kSid, 0, 1, 2, 3, 0, rows.data(), n);
        });
        const int cut = n > 24 ? 24 : n;
        EXPECT_EQ(f.size(), size_t(34 + 9 * cut)) << n;
        rnet_msg m;
        ASSERT_EQ(decode(f, m), 0);
        EXPECT_EQ(m.row_count, cut);
    }

    EXPECT_STREQ(rnet_version_string(), "0.1.0");
    // FNV-1a 32 of "a" and of nothing.
    EXPECT_EQ(rnet_checksum("a", 1), 0xE40C292Cu);
    EXPECT_EQ(rnet_proto_checksum("", 0), 0x811C9DC5u);
}

TEST(RnetProto, EncodersRefuseWhatTheDecoderWould) {
    Bytes buf(kRnetMaxDatagram);
    uint8_t* b = buf.data();
    const size_t cap = buf.size();
    const auto e22 = inputs(22, 8);
    const auto e1 = inputs(1, 8);
    rnet_input_frame long_entry = input(1, 8, 0);
    long_entry.length = 33;
    const uint32_t acks[9] = {};
    const Bytes data(1121, 0);
    struct Refusal {
        const char* name;
        std::function<int()> call;
    };
    const std::vector<Refusal> refusals = {
        {"22 inputs", [&] { return rnet_proto_encode_input(b, cap, kRnetMagic, kSid, 0, 0, 0, e22.data(), 22); }},
        {"no inputs", [&] { return rnet_proto_encode_input(b, cap, kRnetMagic, kSid, 0, 0, 0, e1.data(), 0); }},
        {"null inputs", [&] { return rnet_proto_encode_input(b, cap, kRnetMagic, kSid, 0, 0, 0, nullptr, 1); }},
        {"33-byte input", [&] { return rnet_proto_encode_input(b, cap, kRnetMagic, kSid, 0, 0, 0, &long_entry, 1); }},
        {"input into 31 bytes", [&] { return rnet_proto_encode_input(b, 31, kRnetMagic, kSid, 0, 0, 0, e1.data(), 1); }},
        {"input into 35 bytes", [&] { return rnet_proto_encode_input(b, 35, kRnetMagic, kSid, 0, 0, 0, e1.data(), 1); }},
        {"2 acks",
         [&] { return rnet_proto_encode_input_acks(b, cap, kRnetMagic, kSid, 0, 0, 0, e1.data(), 1, acks, 2); }},
        {"9 acks",
         [&] { return rnet_proto_encode_input_acks(b, cap, kRnetMagic, kSid, 0, 0, 0, e1.data(), 1, acks, 9); }},
        {"null acks",
         [&] { return rnet_proto_encode_input_acks(b, cap, kRnetMagic, kSid, 0, 0, 0, e1.data(), 1, nullptr, 3); }},
        {"acks past the buffer",
         [&] { return rnet_proto_encode_input_acks(b, 46, kRnetMagic, kSid, 0, 0, 0, e1.data(), 1, acks, 3); }},
        {"empty chunk",
         [&] { return rnet_proto_encode_state_chunk(b, cap, kRnetMagic, kSid, 0, 1, 0, data.data(), 0); }},
        {"1121-byte chunk",
         [&] { return rnet_proto_encode_state_chunk(b, cap, kRnetMagic, kSid, 0, 1, 0, data.data(), 1121); }},
        {"null chunk", [&] { return rnet_proto_encode_state_chunk(b, cap, kRnetMagic, kSid, 0, 1, 0, nullptr, 4); }},
        {"chunk past the buffer",
         [&] { return rnet_proto_encode_state_chunk(b, 33, kRnetMagic, kSid, 0, 1, 0, data.data(), 4); }},
        {"null seal rows",
         [&] { return rnet_proto_encode_rb_seal_rows(b, cap, kRnetMagic, kSid, 0, 1, 2, 3, 0, nullptr, 1); }},
        {"seal rows past the buffer",
         [&] {
             const auto rows = seal_rows(2);
             return rnet_proto_encode_rb_seal_rows(b, 51, kRnetMagic, kSid, 0, 1, 2, 3, 0, rows.data(), 2);
         }},
        {"modset past the buffer", [&] { return rnet_proto_encode_modset(b, 21, kRnetMagic, kSid, 0, "abcd"); }},
        {"null buffer", [&] { return rnet_proto_encode_bye(nullptr, 100, kRnetMagic, kSid, 0); }},
    };
    for (const Refusal& r : refusals) EXPECT_EQ(r.call(), -1) << r.name;
    // Tagging needs a frame and room for two more bytes.
    EXPECT_EQ(rnet_proto_tag_rb_epoch(b, 13, cap, 1), -1);
    EXPECT_EQ(rnet_proto_tag_rb_epoch(b, 20, 21, 1), -1);
    EXPECT_EQ(rnet_proto_tag_rb_epoch(nullptr, 20, 22, 1), -1);
}

// Each fixed-size encoder's smallest buffer, and one byte less.
TEST(RnetProto, EncodersKeepToTheirBuffers) {
    struct Fit {
        const char* name;
        size_t smallest;
        std::function<int(uint8_t*, size_t)> encode;
    };
    const std::vector<Fit> fits = {
        {"HELLO", 20, [](uint8_t* b, size_t c) { return rnet_proto_encode_hello(b, c, kRnetMagic, kSid, 0, 2, 1); }},
        {"READY", 18, [](uint8_t* b, size_t c) { return rnet_proto_encode_ready(b, c, kRnetMagic, kSid, 0); }},
        {"START", 20, [](uint8_t* b, size_t c) { return rnet_proto_encode_start(b, c, kRnetMagic, kSid, 0); }},
        {"DELAY_SYNC", 24,
         [](uint8_t* b, size_t c) { return rnet_proto_encode_delay_sync(b, c, kRnetMagic, kSid, 2, 9); }},
        {"INPUT_CONFIRM", 28,
         [](uint8_t* b, size_t c) { return rnet_proto_encode_input_confirm(b, c, kRnetMagic, kSid, 0, 0, 1, 2); }},
        {"BYE", 18, [](uint8_t* b, size_t c) { return rnet_proto_encode_bye(b, c, kRnetMagic, kSid, 0); }},
        {"STATE_BEGIN", 32,
         [](uint8_t* b, size_t c) { return rnet_proto_encode_state_begin(b, c, kRnetMagic, kSid, 0, 0, 0, 1, 2); }},
        {"STATE_ACK", 26,
         [](uint8_t* b, size_t c) { return rnet_proto_encode_state_ack(b, c, kRnetMagic, kSid, 0, 1, 2); }},
        {"STATE_PROBE", 28,
         [](uint8_t* b, size_t c) { return rnet_proto_encode_state_probe_ex(b, c, kRnetMagic, kSid, 0, 0, 0, 1, 2, 0); }},
        {"STATE_PROBE with a serial", 32,
         [](uint8_t* b, size_t c) { return rnet_proto_encode_state_probe_ex(b, c, kRnetMagic, kSid, 0, 0, 0, 1, 2, 9); }},
        {"STATE_PROBE_REPLY", 28,
         [](uint8_t* b, size_t c) {
             return rnet_proto_encode_state_probe_reply(b, c, kRnetMagic, kSid, 0, 0, 0, 0, 2);
         }},
        {"STATE_PROBE_DONE", 28,
         [](uint8_t* b, size_t c) {
             return rnet_proto_encode_state_probe_done(b, c, kRnetMagic, kSid, 0, 0, 0, 1, 2);
         }},
        {"SIO_MULTI_XFER", 24,
         [](uint8_t* b, size_t c) {
             return rnet_proto_encode_sio_multi_xfer(b, c, kRnetMagic, kSid, 0, 1, 2, 3, 4);
         }},
        {"RB_SYNC", 36,
         [](uint8_t* b, size_t c) { return rnet_proto_encode_rb_sync(b, c, kRnetMagic, kSid, 0, 1, 2, 3, 4); }},
        {"RB_BASELINE", 40,
         [](uint8_t* b, size_t c) {
             return rnet_proto_encode_rb_baseline(b, c, kRnetMagic, kSid, 0, 1, 2, 3, 4, 5);
         }},
        {"RB_POST", 32,
         [](uint8_t* b, size_t c) { return rnet_proto_encode_rb_post(b, c, kRnetMagic, kSid, 0, 1, 2, 3, 4); }},
        {"RB_FRAME_COMMIT", 24,
         [](uint8_t* b, size_t c) { return rnet_proto_encode_rb_frame_commit(b, c, kRnetMagic, kSid, 0, 1, 2); }},
        {"RB_RESOLVED", 20,
         [](uint8_t* b, size_t c) { return rnet_proto_encode_rb_resolved(b, c, kRnetMagic, kSid, 0, 1); }},
    };
    for (const Fit& f : fits) {
        SCOPED_TRACE(f.name);
        // A guard byte after the buffer must survive.
        Bytes buf(f.smallest + 1, 0xEE);
        EXPECT_EQ(f.encode(buf.data(), f.smallest - 1), -1);
        EXPECT_GT(f.encode(buf.data(), f.smallest), 0);
        EXPECT_EQ(buf[f.smallest], 0xEE);
    }
}

// The MODSET texts are cut to what the decoder takes, so a long mod set
// still arrives (cut) instead of being lost.
TEST(RnetProto, ModsetTextsAreCutToWhatArrives) {
    const std::string modset(1024, 'm');
    const std::string ack(96, 'a');
    const Bytes f1 = encoded(
        [&](uint8_t* b, size_t c) { return rnet_proto_encode_modset(b, c, kRnetMagic, kSid, 1, modset.c_str()); });
    const Bytes f2 = encoded([&](uint8_t* b, size_t c) {
        return rnet_proto_encode_modset_ack(b, c, kRnetMagic, kSid, 1, 0, ack.c_str());
    });
    rnet_msg m;
    ASSERT_EQ(decode(f1, m), 0);
    EXPECT_EQ(m.text_length, 1023);
    EXPECT_EQ(std::string(m.modset_text), modset.substr(0, 1023));
    ASSERT_EQ(decode(f2, m), 0);
    EXPECT_EQ(m.text_length, 95);
    EXPECT_EQ(std::string(m.ack_text), ack.substr(0, 95));
    const Bytes empty =
        encoded([](uint8_t* b, size_t c) { return rnet_proto_encode_modset(b, c, kRnetMagic, kSid, 1, nullptr); });
    ASSERT_EQ(decode(empty, m), 0);
    EXPECT_EQ(m.text_length, 0);
}

Bytes input_payload(uint8_t count, const std::vector<uint16_t>& lengths) {
    Bytes p(8, 0);
    p[1] = count;
    for (uint16_t len : lengths) {
        Bytes e(6 + len, 0);
        put16(e, 4, len);
        p.insert(p.end(), e.begin(), e.end());
    }
    return p;
}

Bytes with_trailer(Bytes p, uint8_t count, size_t values) {
    p.push_back(count);
    p.resize(p.size() + 4 * values, 0xFF);
    return p;
}

Bytes modset_payload(uint16_t declared, size_t actual) {
    Bytes p(4 + actual, 'x');
    p[0] = 1;
    p[1] = 0;
    put16(p, 2, declared);
    return p;
}

// Frames whose checksum is right but whose contents are not: every one is
// refused.
TEST(RnetProto, DecoderRefusesMalformedFrames) {
    struct Bad {
        const char* name;
        Bytes frame;
    };
    Bytes bad_magic = frame(RNET_MSG_HELLO, Bytes(4, 0));
    bad_magic[0] ^= 1;
    reseal(bad_magic);
    Bytes bad_sum = frame(RNET_MSG_HELLO, Bytes(4, 0));
    bad_sum[17] ^= 0x80;
    Bytes thirteen(13, 0);
    put32(thirteen, 0, kRnetMagic);
    reseal(thirteen);
    Bytes chunk_1121(16 + 1121, 0);
    put16(chunk_1121, 12, 1121);
    Bytes chunk_0(16 + 4, 0);
    Bytes chunk_short(16 + 9, 0);
    put16(chunk_short, 12, 10);
    Bytes rows_25(20 + 25 * 9, 0);
    put16(rows_25, 2, 25);
    Bytes rows_short(20 + 2 * 9, 0);
    put16(rows_short, 2, 3);

    const std::vector<Bad> cases = {
        {"magic", bad_magic},
        {"checksum", bad_sum},
        {"13 bytes with a right checksum", thirteen},
        {"kind 0", frame(0, Bytes(40, 0))},
        {"kind 15", frame(15, Bytes(40, 0))},
        {"kind 19", frame(19, Bytes(40, 0))},
        {"kind 28", frame(28, Bytes(40, 0))},
        {"kind 0x0104", frame(0x0104, Bytes(40, 0))},
        {"HELLO short", frame(RNET_MSG_HELLO, Bytes(3, 0))},
        {"INPUT_CONFIRM short", frame(RNET_MSG_INPUT_CONFIRM, Bytes(11, 0))},
        {"STATE_BEGIN short", frame(RNET_MSG_STATE_BEGIN, Bytes(15, 0))},
        {"SIO_MULTI_XFER short", frame(RNET_MSG_SIO_MULTI_XFER, Bytes(9, 0))},
        {"RB_SYNC short", frame(RNET_MSG_RB_SYNC, Bytes(19, 0))},
        {"RB_BASELINE short", frame(RNET_MSG_RB_BASELINE, Bytes(25, 0))},
        {"RB_POST short", frame(RNET_MSG_RB_POST, Bytes(17, 0))},
        {"RB_RESOLVED short", frame(RNET_MSG_RB_RESOLVED, Bytes(5, 0))},
        {"RB_RESOLVED one extra byte", frame(RNET_MSG_RB_RESOLVED, Bytes(7, 0))},
        {"RB_RESOLVED three extra bytes", frame(RNET_MSG_RB_RESOLVED, Bytes(9, 0))},
        {"RB_SYNC one extra byte", frame(RNET_MSG_RB_SYNC, Bytes(21, 0))},
        {"INPUT without entries", frame(RNET_MSG_INPUT, input_payload(0, {}))},
        {"INPUT with 22 entries", frame(RNET_MSG_INPUT, input_payload(22, std::vector<uint16_t>(22, 8)))},
        {"INPUT entry of 33 bytes", frame(RNET_MSG_INPUT, input_payload(1, {33}))},
        {"INPUT entry cut short", [] {
             Bytes p = input_payload(1, {8});
             p.resize(p.size() - 1);
             return frame(RNET_MSG_INPUT, p);
         }()},
        {"INPUT counts more entries than it holds", frame(RNET_MSG_INPUT, input_payload(2, {8}))},
        {"INPUT trailer count 2", frame(RNET_MSG_INPUT, with_trailer(input_payload(1, {8}), 2, 2))},
        {"INPUT trailer count 9", frame(RNET_MSG_INPUT, with_trailer(input_payload(1, {8}), 9, 9))},
        {"INPUT trailer one value too many", frame(RNET_MSG_INPUT, with_trailer(input_payload(1, {8}), 3, 4))},
        {"INPUT trailer one value short", frame(RNET_MSG_INPUT, with_trailer(input_payload(1, {8}), 3, 2))},
        {"STATE_CHUNK of 0 bytes", frame(RNET_MSG_STATE_CHUNK, chunk_0)},
        {"STATE_CHUNK of 1121 bytes", frame(RNET_MSG_STATE_CHUNK, chunk_1121)},
        {"STATE_CHUNK longer than the frame", frame(RNET_MSG_STATE_CHUNK, chunk_short)},
        {"RB_SEAL_ROWS of 25 rows", frame(RNET_MSG_RB_SEAL_ROWS, rows_25)},
        {"RB_SEAL_ROWS rows cut short", frame(RNET_MSG_RB_SEAL_ROWS, rows_short)},
        {"MODSET text of 1024", frame(RNET_MSG_MODSET, modset_payload(1024, 1024))},
        {"MODSET_ACK text of 96", frame(RNET_MSG_MODSET_ACK, modset_payload(96, 96))},
        {"MODSET text past the frame", frame(RNET_MSG_MODSET, modset_payload(10, 9))},
    };
    for (const Bad& c : cases) {
        rnet_msg m;
        EXPECT_EQ(decode(c.frame, m), -1) << c.name;
    }
}

// The edges of the same checks, from the accepting side.
TEST(RnetProto, DecoderAcceptsTheEdgesOfEachCheck) {
    struct Good {
        const char* name;
        Bytes frame;
    };
    Bytes chunk_1120(16 + 1120, 0);
    put16(chunk_1120, 12, 1120);
    Bytes rows_24(20 + 24 * 9, 0);
    put16(rows_24, 2, 24);
    const std::vector<Good> cases = {
        {"HELLO with extra bytes", frame(RNET_MSG_HELLO, Bytes(20, 0))},
        {"STATE_ACK with extra bytes", frame(RNET_MSG_STATE_ACK, Bytes(30, 0))},
        {"INPUT entry of 0 bytes", frame(RNET_MSG_INPUT, input_payload(1, {0}))},
        {"INPUT of 21 entries of 32", frame(RNET_MSG_INPUT, input_payload(21, std::vector<uint16_t>(21, 32)))},
        {"INPUT without trailer (three players)", frame(RNET_MSG_INPUT, input_payload(1, {8}))},
        {"INPUT trailer of 8", frame(RNET_MSG_INPUT, with_trailer(input_payload(1, {8}), 8, 8))},
        {"STATE_CHUNK of 1120 bytes", frame(RNET_MSG_STATE_CHUNK, chunk_1120)},
        {"RB_SEAL_ROWS of 24 rows", frame(RNET_MSG_RB_SEAL_ROWS, rows_24)},
        {"RB_SEAL_ROWS of none", frame(RNET_MSG_RB_SEAL_ROWS, Bytes(20, 0))},
        {"MODSET text of 1023", frame(RNET_MSG_MODSET, modset_payload(1023, 1023))},
        {"MODSET_ACK text of 95", frame(RNET_MSG_MODSET_ACK, modset_payload(95, 95))},
    };
    for (const Good& c : cases) {
        rnet_msg m;
        EXPECT_EQ(decode(c.frame, m), 0) << c.name;
    }
}

// Every cut and every single-bit change of a valid frame of each kind,
// checksummed again so that the checks behind the checksum see it: the
// decoder answers without reading past the frame (the sanitizer build
// checks the reads) and keeps every count within its table.
TEST(RnetProto, CutAndFlippedFramesStayInBounds) {
    auto decode_exact = [](const Bytes& f) {
        // A buffer of exactly the frame's length, so a read past it is caught.
        std::vector<uint8_t> exact(f.begin(), f.end());
        rnet_msg m;
        if (rnet_proto_decode(exact.data(), exact.size(), kRnetMagic, &m) != 0) return;
        EXPECT_LE(m.entry_count, kRnetMaxInputEntries);
        EXPECT_TRUE(m.ack_count == 0 || (m.ack_count >= 3 && m.ack_count <= kRnetMaxAcks));
        EXPECT_LE(m.chunk_length, kRnetMaxChunk);
        EXPECT_LE(m.row_count, kRnetMaxSealRows);
        EXPECT_LT(m.text_length, kRnetModsetText);
        for (int i = 0; i < m.entry_count; ++i) EXPECT_LE(m.entries[i].length, kRnetInputBytes);
    };
    for (const KindCase& c : kind_cases()) {
        SCOPED_TRACE(c.name);
        const Bytes f = encoded(c.encode);
        for (size_t n = 0; n < f.size(); ++n) {
            Bytes cut(f.begin(), f.begin() + long(n));
            decode_exact(cut);
            reseal(cut);
            decode_exact(cut);
        }
        for (size_t i = 0; i + 4 < f.size(); ++i) {
            for (int bit = 0; bit < 8; ++bit) {
                Bytes flipped = f;
                flipped[i] ^= uint8_t(1u << bit);
                rnet_msg m;
                // Unsealed, a flip is always caught by the checksum.
                EXPECT_EQ(rnet_proto_decode(flipped.data(), flipped.size(), kRnetMagic, &m), -1);
                reseal(flipped);
                decode_exact(flipped);
            }
        }
    }
}

}  // namespace rnet_proto_test
