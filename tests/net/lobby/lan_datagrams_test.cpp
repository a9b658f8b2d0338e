// The LAN datagram texts byte for byte: BEACON, the UPDATE versions both
// ways, START, and the BIOS tail of a JOIN.
#include "net/lobby/lan_test_util.h"

namespace lan_datagrams_test {

using lan_test_util::LanFixture;

class LanDatagrams : public LanFixture {
protected:
    AeLanLobbyState three_seats() {
        AeLanLobbyState s;
        s.room_name = "Room";
        s.game = "G";
        s.address = "0.0.0.0:7777";
        s.max_seats = 3;
        s.generation = 4;
        s.names[0] = "Host";
        s.ids[0] = "h";
        s.names[2] = "Bob";
        s.ids[2] = "b";
        return s;
    }
};

TEST_F(LanDatagrams, BeaconCarriesRoomAndSettings) {
    AeLanLobbyState s = three_seats();
    s.password = "x";
    g_np_input_delay = 25;
    g_np_input_prediction = 1;
    g_np_rollback = 0;
    char buf[768];
    const int n = ae_np_lan_format_beacon(buf, s);
    EXPECT_EQ(std::string(buf, size_t(n)), "VEXA1 BEACON\nRoom\nG\n0.0.0.0:7777\n2\n3\n1\n4\n20\n2\n0\n");
    AeLanLobbyState empty;
    empty.max_seats = 1;
    empty.generation = 0;
    ae_np_lan_format_beacon(buf, empty);
    EXPECT_STREQ(buf, "VEXA1 BEACON\nLAN Lobby\nPSX\n\n0\n2\n0\n1\n20\n2\n0\n");
    EXPECT_EQ(ae_np_lan_format_beacon(nullptr, s), -1);
}

TEST_F(LanDatagrams, UpdateVersionsFormatEverySeat) {
    const AeLanLobbyState s = three_seats();
    g_lan_seat_bios[2] = lan_bios_offer(0, 0, 1, 0x1234);
    g_lan_seat_memcard[2] = {1, 1, 0};
    g_np_guest_memcard = 1;
    char buf[2304];
    ae_np_lan_format_update(3, s, buf, sizeof buf);
    EXPECT_STREQ(buf, "VEXA3 UPDATE\n3\n0\n0\n4\nh\nHost\n\n\nb\nBob\n");
    ae_np_lan_format_update(4, s, buf, sizeof buf);
    EXPECT_STREQ(buf, "VEXA4 UPDATE\n3\n0\n0\n4\nh\nHost\n0\n1\n1\n0\n\n\n0\n1\n1\n0\nb\nBob\n1\n0\n0\n1\n");
    ae_np_lan_format_update(5, s, buf, sizeof buf);
    EXPECT_STREQ(buf,
                 "VEXA5 UPDATE\n3\n0\n0\n4\n1\nh\nHost\n0\n1\n1\n0\n0\n0\n0\n\n\n0\n1\n1\n0\n0\n0\n0\n"
                 "b\nBob\n1\n0\n0\n1\n1\n1\n0\n");
}

TEST_F(LanDatagrams, UpdateParsesBackOntoACopy) {
    AeLanLobbyState s = three_seats();
    g_lan_seat_bios[2] = lan_bios_offer(0, 0, 1, 0x1234);
    g_lan_seat_memcard[2] = {1, 1, 0};
    char buf[2304];
    ae_np_lan_format_update(5, s, buf, sizeof buf);
    ae_np_lan_reset_seat_offers();
    AeLanLobbyState got;
    ASSERT_EQ(ae_np_lan_parse_vexa5_update(buf + 13, &got), 0);
    EXPECT_EQ(got.max_seats, 3);
    EXPECT_EQ(got.names[2], "Bob");
    EXPECT_EQ(got.guest_name, "Bob");
    EXPECT_EQ(g_lan_seat_bios[2].can_retail, 1);
    EXPECT_EQ(g_lan_seat_bios[2].crc, 0u);  // UPDATE never carries the CRC
    EXPECT_EQ(g_lan_seat_memcard[2].has_card, 1);

    // A last group without its newline is refused whole.
    AeLanLobbyState kept;
    kept.names[0] = "Old";
    std::string cut(buf + 13);
    cut.pop_back();
    EXPECT_EQ(ae_np_lan_parse_vexa5_update(cut.c_str(), &kept), -1);
    EXPECT_EQ(kept.names[0], "Old");
    EXPECT_EQ(g_lan_seat_memcard[2].has_card, 1);
}

struct Update3Case {
    const char* name;
    const char* body;
    int result;
    int max_seats;
    const char* last_name;  // of seat max_seats - 1
};

TEST_F(LanDatagrams, Vexa3HeaderDecidesHowManySeatsAreRead) {
    std::string eight = "9\n0\n0\n1\n";
    for (int i = 0; i < 8; ++i) eight += "id" + std::to_string(i) + "\nN" + std::to_string(i) + "\n";
    const Update3Case cases[] = {
        {"nine reads eight", eight.c_str(), 0, 8, "N7"},
        {"one still reads two", "1\n0\n0\n1\na\nA\nb\nB", 0, 2, "B"},
        {"id line without newline", "2\n0\n0\n1\na\nA\nb", -1, 0, ""},
        {"header cut", "2\n0\n0\n", -1, 0, ""},
    };
    for (const Update3Case& c : cases) {
        SCOPED_TRACE(c.name);
        AeLanLobbyState s;
        ASSERT_EQ(ae_np_lan_parse_vexa3_update(c.body, &s), c.result);
        if (c.result == 0) {
            EXPECT_EQ(s.max_seats, c.max_seats);
            EXPECT_EQ(s.names[c.max_seats - 1], c.last_name);
        }
    }
    AeLanLobbyState s;
    ASSERT_EQ(ae_np_lan_parse_vexa2_update("3\n7\n1\n0\nA\nB\nC", &s), 0);
    EXPECT_EQ(s.host_seat, 0);
    EXPECT_EQ(s.started, 1);
    EXPECT_EQ(s.generation, 1u);
    EXPECT_EQ(s.names[2], "C");
}

TEST_F(LanDatagrams, StartHasTwoForms) {
    char buf[8448];
    ae_np_lan_format_start(buf, sizeof buf, 3, 25, 1, 1, "scph1001", 1, 0x37157331, nullptr);
    EXPECT_STREQ(buf, "VEXA1 START\n3\n20\n2\n1\nscph1001\n1\n37157331\n");
    ae_np_lan_format_start(buf, sizeof buf, 0, 6, 10, 0, "openbios", 0, 0, "{\"v\":1}");
    EXPECT_STREQ(buf, "VEXA6 START\n1\n6\n10\n0\nopenbios\n0\n{\"v\":1}");
}

TEST_F(LanDatagrams, BiosTailWritesAndReads) {
    PsxLobbyBiosOffer offer{1, 1, 1, 0, 0x37157331};
    psx_lobby_set_bios_offer(&offer);
    g_lan_local_memcard = {1, 1, 1};
    char buf[640] = "HEAD\n";
    int len = 5;
    ae_np_append_lan_bios_join(buf, sizeof buf, &len);
    EXPECT_STREQ(buf, "HEAD\nscph1001\n1\n1\n1\n1\n37157331\n1.0\nTest Game\n");
    const char* tail = buf + 5;
    int prefers = -1, open = -1, retail = -1;
    ASSERT_EQ(ae_np_parse_lan_bios_tail(tail, &prefers, &open, &retail), 0);
    EXPECT_EQ(prefers, 0);
    EXPECT_EQ(open, 1);
    EXPECT_EQ(retail, 1);
    EXPECT_EQ(ae_np_parse_lan_bios_crc_tail(tail), 0x37157331u);
    AeLanSlotMemcard card;
    ae_np_parse_lan_memcard_tail(tail, &card);
    EXPECT_EQ(card.present, 1);
    EXPECT_EQ(card.shares, 1);

    // Pieces that do not fit whole are left out.
    char small[24] = "";
    int small_len = 0;
    ae_np_append_lan_bios_join(small, sizeof small, &small_len);
    EXPECT_STREQ(small, "scph1001\n1\n1\n1\n1\n");

    EXPECT_EQ(ae_np_parse_lan_bios_tail("other\n1\n1\n", nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(ae_np_parse_lan_bios_tail("openbios\n\n1\n", nullptr, nullptr, nullptr), -1);
    ae_np_parse_lan_memcard_tail("a\nb\nc\n1x\n1\n", &card);
    EXPECT_EQ(card.present, 0);
    ae_np_parse_lan_memcard_tail("a\nb\nc\n1\n0", &card);
    EXPECT_EQ(card.present, 1);
    EXPECT_EQ(card.shares, 0);
}

TEST_F(LanDatagrams, FieldTextHasNoLineBreaks) {
    EXPECT_EQ(ae_np_lan_field_text("a\r\nb"), "a  b");
    EXPECT_EQ(ae_np_lan_field_text(nullptr), "");
}

}  // namespace lan_datagrams_test
