// Memory-card protocol exchanges through the serial-port registers: sector
// reads and writes with their checksums, identification, the FLAG byte,
// out-of-range sectors, a missing card and the reference card model.
#include <cstdlib>
#include <functional>
#include <string>

#include "memcard_test_util.h"
#include "sio_test_util.h"

using namespace sio_test;
using namespace memcard_test;

namespace {

using Bytes = std::vector<uint8_t>;

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes sector_of(const Bytes& image, int sector) {
    if (sector >= 1024) return Bytes(128, 0xFF);
    return Bytes(image.begin() + sector * 128, image.begin() + sector * 128 + 128);
}

uint8_t checksum(uint8_t msb, uint8_t lsb, const Bytes& data) {
    uint8_t x = uint8_t(msb ^ lsb);
    for (uint8_t b : data) x ^= b;
    return x;
}

Bytes read_tx(int sector) {
    return cat({{0x81, 'R', 0, 0, uint8_t(sector >> 8), uint8_t(sector), 0, 0, 0, 0}, Bytes(130, 0)});
}

Bytes read_rx(uint8_t flag, int sector, const Bytes& data, bool card_model = false) {
    const uint8_t msb = uint8_t(sector >> 8), lsb = uint8_t(sector);
    const uint8_t end = sector >= 0x400 ? 0xFF : 'G';
    return cat({{0xFF, flag, 0x5A, 0x5D, 0x00, card_model ? msb : uint8_t(0), 0x5C, 0x5D, msb, lsb},
                data,
                {checksum(msb, lsb, data), end}});
}

Bytes write_tx(int sector, const Bytes& data, int checksum_delta = 0) {
    const uint8_t msb = uint8_t(sector >> 8), lsb = uint8_t(sector);
    return cat({{0x81, 'W', 0, 0, msb, lsb}, data, {uint8_t(checksum(msb, lsb, data) + checksum_delta), 0, 0, 0}});
}

Bytes write_rx(uint8_t flag, int sector, uint8_t status, const Bytes* card_model_data = nullptr) {
    const uint8_t msb = uint8_t(sector >> 8), lsb = uint8_t(sector);
    Bytes echo(127, 0);
    if (card_model_data) echo.assign(card_model_data->begin(), card_model_data->end() - 1);
    const uint8_t last = card_model_data ? card_model_data->back() : 0;
    return cat({{0xFF, flag, 0x5A, 0x5D, 0x00, msb, lsb}, echo, {last, 0x5C, 0x5D, status}});
}

std::string acks_all_but_last(size_t n) { return std::string(n - 1, '1') + "0"; }

Bytes pattern(uint8_t seed) {
    Bytes d(128);
    for (size_t i = 0; i < d.size(); ++i) d[i] = uint8_t(seed + i * 7);
    return d;
}

struct Selection {
    int port;
    Bytes tx;
    Bytes rx;
    std::string acks;
};

struct CardCase {
    const char* name;
    const char* card_model;  // PSX_INPUT_ROUTE_CARD_MODEL or null
    std::function<void()> setup;
    std::vector<Selection> selections;
    std::function<void()> check;
};

class McProtocolTest : public SioTest {
protected:
    void SetUp() override {
        SioTest::SetUp();
        dir = scratch_dir();
    }
    void TearDown() override {
        reset_cards();
        std::filesystem::remove_all(dir);
        SioTest::TearDown();
    }
    void run(const CardCase& c) {
        SCOPED_TRACE(c.name);
        clear_model_env();
        if (c.card_model) setenv("PSX_INPUT_ROUTE_CARD_MODEL", c.card_model, 1);
        fresh_port();
        reset_cards();
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        memcard_init(dir.c_str());
        if (c.setup) c.setup();
        for (size_t s = 0; s < c.selections.size(); ++s) {
            const Selection& sel = c.selections[s];
            ASSERT_EQ(sel.tx.size(), sel.rx.size()) << "selection " << s;
            ASSERT_EQ(sel.tx.size(), sel.acks.size()) << "selection " << s;
            const std::vector<Exchanged> got = transact(sel.port, sel.tx);
            for (size_t i = 0; i < got.size(); ++i) {
                EXPECT_EQ(got[i].rx, sel.rx[i]) << "selection " << s << " byte " << i;
                EXPECT_EQ(got[i].ack, sel.acks[i] == '1') << "selection " << s << " ack of byte " << i;
            }
        }
        if (c.check) c.check();
    }
    std::filesystem::path dir;
};

std::filesystem::path g_dir;

Bytes card_image(int slot) {
    Bytes v(MEMCARD_SIZE);
    EXPECT_EQ(memcard_export_raw(slot, v.data()), 0);
    return v;
}

TEST_F(McProtocolTest, ByteExchanges) {
    g_dir = dir;
    const Bytes fmt = formatted();
    const Bytes data = pattern(3);
    const size_t rlen = read_tx(0).size(), wlen = write_tx(0, data).size();
    const std::vector<CardCase> cases = {
        {"read of sector 0 answers frame 0 of a fresh card", nullptr, nullptr,
         {{0, read_tx(0), read_rx(0x08, 0, sector_of(fmt, 0)), acks_all_but_last(rlen)}},
         nullptr},
        {"read of the last sector answers the image's last 128 bytes", nullptr,
         [&] {
             Bytes img = fmt;
             for (int i = 0; i < 128; ++i) img[MEMCARD_SIZE - 128 + i] = uint8_t(i);
             write_bytes(g_dir / "card1.mcd", img);
             memcard_init(g_dir.c_str());
         },
         {{0, read_tx(0x3FF), [] {
               Bytes d(128);
               for (int i = 0; i < 128; ++i) d[i] = uint8_t(i);
               return read_rx(0x08, 0x3FF, d);
           }(),
           acks_all_but_last(rlen)}},
         nullptr},
        {"read beyond the card answers 0xFF data, checksum 0x04 and 0xFF", nullptr, nullptr,
         {{0, read_tx(0x400), read_rx(0x08, 0x400, Bytes(128, 0xFF)), acks_all_but_last(rlen)}},
         [] { EXPECT_EQ(read_rx(0, 0x400, Bytes(128, 0xFF))[138], 0x04); }},
        {"good write stores the sector, publishes the file and clears FLAG", nullptr, nullptr,
         {{0, write_tx(5, data), write_rx(0x08, 5, 'G'), acks_all_but_last(wlen)},
          {0, read_tx(5), read_rx(0x00, 5, data), acks_all_but_last(rlen)}},
         [&] {
             const Bytes file = read_bytes(g_dir / "card1.mcd");
             ASSERT_EQ(file.size(), MEMCARD_SIZE);
             EXPECT_EQ(sector_of(file, 5), data);
             EXPECT_EQ(memcard_is_dirty(0), 0);
         }},
        {"write with a wrong checksum answers N, leaves the card and still clears FLAG", nullptr, nullptr,
         {{0, write_tx(5, data, 1), write_rx(0x08, 5, 'N'), acks_all_but_last(wlen)},
          {0, {0x81, 'S', 0, 0, 0, 0, 0, 0, 0, 0}, {0xFF, 0x00, 0x5A, 0x5D, 0x04, 0x00, 0x00, 0x80, 0xFF, 0xFF},
           "1111111000"}},
         [&] {
             EXPECT_EQ(card_image(0), fmt);
             EXPECT_EQ(read_bytes(g_dir / "card1.mcd"), fmt);
         }},
        {"write beyond the card answers 0xFF whatever the checksum", nullptr, nullptr,
         {{0, write_tx(0x400, data), write_rx(0x08, 0x400, 0xFF), acks_all_but_last(wlen)},
          {0, write_tx(0x400, data, 1), write_rx(0x00, 0x400, 0xFF), acks_all_but_last(wlen)}},
         [&] { EXPECT_EQ(card_image(0), fmt); }},
        {"identification answers FLAG 5A 5D 04 00 00 80", nullptr, nullptr,
         {{0, {0x81, 'S', 0, 0, 0, 0, 0, 0}, {0xFF, 0x08, 0x5A, 0x5D, 0x04, 0x00, 0x00, 0x80}, "11111110"}},
         nullptr},
        {"an unknown command ends without acknowledge", nullptr, nullptr,
         {{0, {0x81, 'X', 0}, {0xFF, 0xFF, 0xFF}, "100"}},
         [] { EXPECT_EQ(g_sio.card.state, 0); }},
        {"no card: the address byte reads 0xFF without acknowledge", nullptr,
         [] {
             memcard_rebind_path(1, "");
             g_sio_counters.mc_acks = 0;
         },
         {{1, {0x81, 'R', 0}, {0xFF, 0xFF, 0xFF}, "000"}},
         [] { EXPECT_EQ(g_sio_counters.mc_acks, 0u); }},
        {"card 2 answers on port 1 and keeps its own FLAG", nullptr, nullptr,
         {{1, write_tx(7, data), write_rx(0x08, 7, 'G'), acks_all_but_last(wlen)},
          {0, read_tx(7), read_rx(0x08, 7, sector_of(fmt, 7)), acks_all_but_last(rlen)},
          {1, read_tx(7), read_rx(0x00, 7, data), acks_all_but_last(rlen)}},
         nullptr},
        {"a write whose file cannot be published answers N and stays pending", nullptr,
         [] { memcard_test_set_rename([](const char*, const char*) { return -1; }); },
         {{0, write_tx(5, data), write_rx(0x08, 5, 'N'), acks_all_but_last(wlen)}},
         [&] {
             EXPECT_EQ(memcard_is_dirty(0), 1);
             EXPECT_EQ(memcard_last_flush_result(0), -1);
             EXPECT_EQ(sector_of(card_image(0), 5), data);
             EXPECT_EQ(read_bytes(g_dir / "card1.mcd"), fmt);
             size_t files = 0;
             for (auto& e : std::filesystem::directory_iterator(g_dir)) files += e.is_regular_file();
             EXPECT_EQ(files, 2u) << "temporary file left behind";
             memcard_test_set_rename(nullptr);
             memcard_flush_all();
             EXPECT_EQ(sector_of(read_bytes(g_dir / "card1.mcd"), 5), data);
         }},
        {"card model: read echoes MSB and ends in the wait state", "nymashock-2.8", nullptr,
         {{0, read_tx(2), read_rx(0x08, 2, sector_of(fmt, 2), true), acks_all_but_last(rlen)}},
         [] { EXPECT_EQ(g_sio.card.state, 0) << "deselect returns the card to state 0"; }},
        {"card model: read beyond the card stops after the MSB", "nymashock-2.8", nullptr,
         {{0, {0x81, 'R', 0, 0, 4, 0, 0, 0, 0, 0, 0}, {0xFF, 0x08, 0x5A, 0x5D, 0x00, 0x04, 0x5C, 0x5D, 0xFF, 0xFF, 0xFF},
           "11111111100"}},
         nullptr},
        {"card model: write echoes the previous byte and stores at the end", "nymashock-2.8", nullptr,
         {{0, write_tx(9, data), write_rx(0x08, 9, 'G', &data), acks_all_but_last(wlen)},
          {0, write_tx(9, pattern(1), 1), write_rx(0x00, 9, 'N', [] {
               static Bytes d = pattern(1);
               return &d;
           }()),
           acks_all_but_last(wlen)}},
         [&] {
             EXPECT_EQ(sector_of(read_bytes(g_dir / "card1.mcd"), 9), data);
             EXPECT_EQ(sector_of(card_image(0), 9), data);
         }},
        {"card model: identification is refused", "nymashock-2.8", nullptr,
         {{0, {0x81, 'S', 0}, {0xFF, 0x08, 0xFF}, "100"}},
         nullptr},
    };
    for (const CardCase& c : cases) run(c);
}

TEST_F(McProtocolTest, FlagSurvivesDeselectAndPadTraffic) {
    memcard_init(dir.c_str());
    const Bytes data = pattern(9);
    transact(0, write_tx(1, data));
    EXPECT_EQ(g_sio.slots[0].flag, 0x00);
    EXPECT_EQ(g_sio.slots[1].flag, 0x08);
    transact(0, {0x01, 0x42, 0x00});
    const std::vector<Exchanged> id = transact(0, {0x81, 'S', 0});
    EXPECT_EQ(id[1].rx, 0x00);
}

}  // namespace
