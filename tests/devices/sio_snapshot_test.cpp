// Serial-port snapshot bodies and sections: sizes per reference model, round
// trips in the middle of a transfer, the old 545-byte form, and refusals of
// bodies whose values would index outside the port's buffers.
#include <cstring>

#include "base/file_util.h"
#include "devices/sio_snapshot.h"
#include "memcard_test_util.h"
#include "sio_test_util.h"

using namespace sio_test;

namespace {

using Bytes = std::vector<uint8_t>;

class SioSnapshotTest : public SioTest {
protected:
    void with_models(const char* card, const char* ack, const char* mode) {
        clear_model_env();
        if (card) setenv("PSX_INPUT_ROUTE_CARD_MODEL", card, 1);
        if (ack) setenv("PSX_INPUT_ROUTE_PAD_ACK_MODEL", ack, 1);
        if (mode) setenv("PSX_INPUT_ROUTE_MODE_MODEL", mode, 1);
        fresh_port();
    }
    Bytes section() {
        Bytes b(sio_snapshot_bytes());
        EXPECT_EQ(sio_snapshot_write(b.data()), 1);
        return b;
    }
    Bytes body() {
        Bytes b(sio_replay_snapshot_bytes());
        EXPECT_EQ(sio_replay_snapshot_write(b.data()), 1);
        return b;
    }
};

TEST_F(SioSnapshotTest, SizesPerModel) {
    struct Case {
        const char *card, *ack, *mode;
        uint32_t body, section;
    };
    const Case cases[] = {
        {nullptr, nullptr, nullptr, 561, 569},
        {nullptr, "octoshock-2.2.2-digital", nullptr, 587, 595},
        {nullptr, "nymashock-1.29.0-dualshock", nullptr, 589, 595},
        {"nymashock-2.8", nullptr, nullptr, 585, 591},
        {"nymashock-2.8", nullptr, "octoshock-2.4.2", 589, 595},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.card ? c.card : "-") + " " + (c.ack ? c.ack : "-") + " " + (c.mode ? c.mode : "-"));
        with_models(c.card, c.ack, c.mode);
        EXPECT_EQ(sio_replay_snapshot_bytes(), c.body);
        EXPECT_EQ(sio_snapshot_bytes(), c.section);
        const Bytes s = section();
        EXPECT_EQ(sio_snapshot_validate(s.data(), s.size()), 1);
        EXPECT_EQ(sio_snapshot_read(s.data(), s.size()), 1);
        EXPECT_EQ(section(), s) << "a section read back writes the same bytes";
    }
    with_models(nullptr, nullptr, nullptr);
    uint32_t ends[5], survey[5];
    sio_snapshot_section_ends(ends);
    EXPECT_EQ(std::vector<uint32_t>(ends, ends + 5), (std::vector<uint32_t>{10, 38, 475, 533, 569}));
    sio_source_survey_sizes(survey);
    EXPECT_EQ(std::vector<uint32_t>(survey, survey + 5), (std::vector<uint32_t>{28, 437, 58, 8, 296}));
}

TEST_F(SioSnapshotTest, InFlightByteFiresAtTheSameCycle) {
    sio_set_pad_connected(0, 1);
    ctrl(kSelectPort0);
    sio_write(kData, 0x01);
    sio_advance(500);
    const Bytes s = section();
    sio_advance(SIO_BYTE_CYCLES - 500);
    const uint32_t deadline_then = sio_cycles_to_irq(0x80);
    const uint16_t stat_then = sio_peek_stat();

    fresh_port();
    ASSERT_EQ(sio_snapshot_read(s.data(), s.size()), 1);
    EXPECT_EQ(g_sio.xfer.in_flight, 1);
    EXPECT_EQ(g_sio.xfer.in_flight_byte, 0x01);
    EXPECT_EQ(g_sio.xfer.byte_cycles, SIO_BYTE_CYCLES - 500);
    sio_advance(SIO_BYTE_CYCLES - 500);
    EXPECT_EQ(sio_cycles_to_irq(0x80), deadline_then);
    EXPECT_EQ(sio_peek_stat(), stat_then);
}

TEST_F(SioSnapshotTest, OldFormsAreAccepted) {
    const Bytes cur = section();
    // The 545-byte section ends before the rumble block.
    Bytes old(cur.begin(), cur.begin() + 545);
    g_pad.ports[0].rumble_map[0] = 0x33;
    g_pad.ports[1].small_motor = 9;
    ASSERT_EQ(sio_snapshot_read(old.data(), old.size()), 1);
    const uint8_t want[6] = {0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF};
    for (int p = 0; p < 2; ++p) {
        EXPECT_EQ(std::memcmp(g_pad.ports[p].rumble_map, want, 6), 0);
        EXPECT_EQ(g_pad.ports[p].small_motor, 0);
    }
    for (size_t size : {size_t(561), size_t(565)}) EXPECT_EQ(sio_snapshot_read(cur.data(), size), 1) << size;
    for (size_t size : {size_t(560), size_t(568), size_t(570)}) EXPECT_EQ(sio_snapshot_shape_ok(size), 0) << size;
    with_models("nymashock-2.8", nullptr, nullptr);
    const Bytes model = section();
    EXPECT_EQ(sio_snapshot_read(model.data(), 545), 0) << "old forms only without reference models";
}

TEST_F(SioSnapshotTest, PowerOnForgetsTheInterruptCount) {
    fresh_port();
    const Bytes first = section();
    g_sio_counters.irqs += 7;  // an earlier run's interrupts
    fresh_port();
    EXPECT_EQ(section(), first) << "a machine switched on again saves what a new one does";
}

TEST_F(SioSnapshotTest, RequestedToggleSurvives) {
    g_pad.ports[1].requested = -2;
    const Bytes b = body();
    fresh_port();
    ASSERT_EQ(sio_replay_snapshot_read(b.data(), b.size()), 1);
    EXPECT_EQ(g_pad.ports[1].requested, -2);
}

TEST_F(SioSnapshotTest, BadValuesAreRefusedAndLeaveTheStateAlone) {
    struct Case {
        const char* name;
        size_t offset;
        std::vector<uint8_t> bytes;
        int card_state;  // working card state to save with, -1 none
    };
    const std::vector<Case> cases = {
        {"pad type above 3", 10, {4}, -1},
        {"connected mask above 3", 12, {4}, -1},
        {"pad protocol state above 2", 13, {3, 0, 0, 0}, -1},
        {"transaction port outside 0..1", 17, {2, 0, 0, 0}, -1},
        {"requested type below -2", 34, {0xFD, 0xFF}, -1},
        {"requested type above 3", 36, {4, 0}, -1},
        {"card slot outside 0..1", 42, {2, 0, 0, 0}, -1},
        {"card data index above 128", 179, {129, 0, 0, 0}, -1},
        {"negative card data index", 179, {0xFF, 0xFF, 0xFF, 0xFF}, -1},
        {"card data index 128 while reading data", 179, {128, 0, 0, 0}, 10},
        {"card data index 128 while writing data", 179, {128, 0, 0, 0}, 14},
        {"slot record index above 128", 185 + 137, {200, 0, 0, 0}, -1},
        {"addressed device above 2", 471, {3, 0, 0, 0}, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fresh_port();
        if (c.card_state >= 0) g_sio.card.state = c.card_state;
        Bytes s = section();
        std::memcpy(s.data() + c.offset, c.bytes.data(), c.bytes.size());
        g_sio.baud = 0x1234;
        EXPECT_EQ(sio_snapshot_validate(s.data(), s.size()), 0);
        EXPECT_EQ(sio_snapshot_read(s.data(), s.size()), 0);
        EXPECT_EQ(sio_replay_snapshot_read(s.data(), sio_replay_snapshot_bytes()), 0);
        EXPECT_EQ(g_sio.baud, 0x1234) << "a refused section changes nothing";
    }
    // Index 128 is where a read stands after its last data byte.
    fresh_port();
    g_sio.card.state = 11;
    g_sio.card.index = 128;
    const Bytes ok = section();
    EXPECT_EQ(sio_snapshot_read(ok.data(), ok.size()), 1);
}

TEST_F(SioSnapshotTest, ModelFieldsAndTailAreChecked) {
    with_models(nullptr, "octoshock-2.2.2-digital", nullptr);
    Bytes s = section();
    const size_t pulse = 561, first_flag = 581;
    Bytes bad = s;
    bad[pulse] = 33;
    EXPECT_EQ(sio_snapshot_read(bad.data(), bad.size()), 0) << "ACK pulse countdown 33";
    bad = s;
    bad[pulse] = 32;
    EXPECT_EQ(sio_snapshot_read(bad.data(), bad.size()), 1);
    bad = s;
    bad[pulse + 4] = 2;
    EXPECT_EQ(sio_snapshot_read(bad.data(), bad.size()), 0) << "pulse mode 2";
    bad = s;
    bad[first_flag] = 2;
    EXPECT_EQ(sio_snapshot_read(bad.data(), bad.size()), 0) << "model flag 2";

    with_models(nullptr, nullptr, nullptr);
    s = section();
    const size_t tail = 561;
    struct Tail {
        size_t at;
        uint8_t v;
        int ok;
    };
    for (const Tail& t : {Tail{tail + 2, 16, 0}, Tail{tail + 3, 15, 1}, Tail{tail + 4, 2, 0}, Tail{tail + 6, 0, 0},
                          Tail{tail + 7, 3, 0}, Tail{tail + 7, 2, 1}}) {
        bad = s;
        bad[t.at] = t.v;
        EXPECT_EQ(sio_snapshot_read(bad.data(), bad.size()), t.ok) << "tail byte " << t.at - tail << " = " << int(t.v);
    }
    bad = s;
    bad[tail] = 0xFE;  // JogCon previous rotation -2
    bad[tail + 4] = 1;
    bad[tail + 7] = 2;
    ASSERT_EQ(sio_snapshot_read(bad.data(), bad.size()), 1);
    EXPECT_EQ(g_pad.ports[0].jog_prev_rotation, -2);
    EXPECT_EQ(g_pad.ports[0].locked, 1);
    EXPECT_EQ(g_pad.ports[1].analog_on_type, 2);
}

TEST_F(SioSnapshotTest, CardCommandResumesAfterRestore) {
    const std::filesystem::path dir = memcard_test::scratch_dir();
    memcard_init(dir.c_str());
    ctrl(kSelectPort0);
    for (uint8_t b : Bytes{0x81, 'R', 0, 0, 0, 0})  // stop after the sector address
        exchange(b);
    const Bytes s = section();
    std::vector<Exchanged> a;
    for (int i = 0; i < 6; ++i) a.push_back(exchange(0));
    ctrl(0);
    fresh_port();
    ASSERT_EQ(sio_snapshot_read(s.data(), s.size()), 1);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(exchange(0).rx, a[size_t(i)].rx) << i;
    ctrl(0);
    memcard_test::reset_cards();
    std::filesystem::remove_all(dir);
}

// Every stored field holds bytes of its own, within what a read accepts;
// the section is checked byte for byte against a golden (the layout older
// states were written in), read back and written again unchanged.
void fill_every_field(bool models) {
    auto fill = [](void* p, size_t n, unsigned seed) {
        for (size_t i = 0; i < n; ++i) static_cast<uint8_t*>(p)[i] = uint8_t(i * 37 + seed);
    };
    fill(&g_sio, sizeof g_sio, 3);
    fill(&g_pad.ports, sizeof g_pad.ports, 7);
    fill(&g_pad.proto, sizeof g_pad.proto, 13);
    g_sio.card_model = g_sio.ack_model = g_sio.mode_model = models ? 1 : 0;
    g_sio_timing_active = -12345;
    g_sio_counters.irqs = 0x89ABCDEFu;
    SioCore& s = g_sio;
    SioTransfer& x = s.xfer;
    s.txn_port = 1;
    s.card_slot = 1;
    s.device = 2;
    x.in_flight = x.queued_irq_en = x.ack_irq_en = 1;
    x.queued = x.in_flight_irq_en = x.ack_pending = x.legacy_pending = 0;
    x.ack_delay_used = 0xC5;
    x.ack_pulse = 31;
    x.pulse_mode = 1;
    CardSlotProtocol* cards[3] = {&s.card, &s.slots[0], &s.slots[1]};
    for (int i = 0; i < 3; ++i) cards[i]->index = 17 + 40 * i;
    for (int p = 0; p < 2; ++p) {
        PadPort& d = g_pad.ports[p];
        d.type = uint8_t(p + 2);
        d.requested = int8_t(p ? 3 : -2);
        d.jog_force_high = uint8_t(9 + p);
        d.analog_on_type = uint8_t(p + 1);
        d.locked = d.config_capable = d.mode_button_seen = uint8_t(p);
        d.mode_button = uint8_t(1 - p);
        s.first_byte_pending[p] = s.first_select_zero[p] = uint8_t(p);
        s.not_pad_selection[p] = uint8_t(1 - p);
    }
    g_pad.connected = 3;
    g_pad.proto.state = 2;
    g_pad.proto.len = 7;
}

TEST_F(SioSnapshotTest, EveryFieldMatchesTheGolden) {
    for (bool models : {false, true}) {
        SCOPED_TRACE(models ? "with reference models" : "without reference models");
        fill_every_field(models);
        const Bytes got = section();
        ASSERT_EQ(got.size(), models ? 601u : 569u);

        const std::string golden = std::string(KX_FIXTURE_DIR) + "/devices/sio_snapshot_" +
                                   (models ? "models" : "plain") + ".bin";
        const std::string got_text(got.begin(), got.end());
        if (std::getenv("KX_UPDATE_GOLDENS")) {
            ASSERT_TRUE(base_write_file_atomic(golden, got_text));
        }
        std::string want, err;
        const bool have = base_read_file(golden, want, &err, 1 << 16);
        if (!have || want != got_text) {
            size_t first = 0;
            while (have && first < want.size() && first < got_text.size() && want[first] == got_text[first]) first++;
            base_write_file_atomic(golden + ".got", got_text);
            ADD_FAILURE() << (have ? "differs from the golden at offset " + std::to_string(first) : "no golden: " + err)
                          << "; wrote " << golden << ".got";
            continue;
        }

        const Bytes want_bytes(want.begin(), want.end());
        fresh_port();
        g_sio.card_model = g_sio.ack_model = g_sio.mode_model = models ? 1 : 0;
        ASSERT_EQ(sio_snapshot_read(want_bytes.data(), want_bytes.size()), 1);
        EXPECT_EQ(g_pad.ports[0].requested, -2);
        EXPECT_EQ(g_sio_counters.irqs, 0x89ABCDEFu);
        EXPECT_EQ(section(), want_bytes) << "read back, the golden writes the same bytes";
    }
}

}  // namespace
