// The LAN room record in its file: reading older and odd files, writing, the
// legacy names and the LAN game name.
#include "net/lobby/lan_test_util.h"

namespace lan_room_file_test {

using lan_test_util::LanFixture;

class LanRoomFile : public LanFixture {};

struct FileCase {
    const char* name;
    const char* text;
    int max_seats;
    int host_seat;
    uint32_t generation;
    const char* names[3];
    const char* ids[2];
    const char* caps;
};

TEST_F(LanRoomFile, ReadsEachFileShape) {
    const FileCase cases[] = {
        {"line 10 of 9 keeps two seats", "R\nG\n1.2.3.4:7777\nA\nB\n0\n0\n\n3\n9\nA\nB\nidA\nidB\n{caps}\nextra\n", 2, 0,
         3, {"A", "B", ""}, {"idA", "idB"}, "{caps}"},
        {"host seat 5 of 2 seats reads 0", "R\nG\n1.2.3.4:7777\nA\nB\n0\n5\n\n1\n2\nA\nB\nidA\nidB\n", 2, 0, 1,
         {"A", "B", ""}, {"idA", "idB"}, ""},
        {"two-player file without line 10, host in seat 1", "R\nG\n1.2.3.4:7777\nHostName\nGuestName\n0\n1\n\n7\n", 2,
         1, 7, {"GuestName", "HostName", ""}, {"", ""}, ""},
        {"empty generation reads 1", "R\nG\n1.2.3.4:7777\nA\n\n0\n0\n\n\n3\nA\n\nC\nidA\n", 3, 0, 1, {"A", "", "C"},
         {"idA", ""}, ""},
        {"truncated ids stay empty", "R\nG\n1.2.3.4:7777\nA\nB\n0\n0\n\n1\n2\nA\nB\nidA\n", 2, 0, 1, {"A", "B", ""},
         {"idA", ""}, ""},
        {"host name returns to an empty host seat", "R\nG\n1.2.3.4:7777\nA\nB\n0\n0\n\n1\n2\n\nB\n\n\n", 2, 0, 1,
         {"A", "B", ""}, {"", ""}, ""},
    };
    for (const FileCase& c : cases) {
        SCOPED_TRACE(c.name);
        dir.write(kAeLanFileName, c.text);
        AeLanLobbyState s;
        ASSERT_TRUE(ae_np_read_lan_state(&s));
        EXPECT_EQ(s.max_seats, c.max_seats);
        EXPECT_EQ(s.host_seat, c.host_seat);
        EXPECT_EQ(s.generation, c.generation);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(s.names[i], c.names[i]) << i;
        for (int i = 0; i < 2; ++i) EXPECT_EQ(s.ids[i], c.ids[i]) << i;
        EXPECT_EQ(s.caps_json, c.caps);
    }
}

TEST_F(LanRoomFile, MissingFileOrEmptyAddressIsNoRoom) {
    AeLanLobbyState s;
    s.room_name = "kept";
    EXPECT_FALSE(ae_np_read_lan_state(&s));
    EXPECT_EQ(s.room_name, "kept");
    dir.write(kAeLanFileName, "R\nG\n\nA\n");
    EXPECT_FALSE(ae_np_read_lan_state(&s));
    EXPECT_FALSE(ae_np_read_lan_state(nullptr));
}

TEST_F(LanRoomFile, WritesLinesInOrderAndGenerationZeroAsOne) {
    AeLanLobbyState s;
    s.room_name = "Room";
    s.game = "G";
    s.address = "0.0.0.0:7777";
    s.password = "pw";
    s.generation = 0;
    s.max_seats = 3;
    s.host_seat = 1;
    s.names[1] = "Host";
    s.names[2] = "Guest";
    s.ids[1] = "h";
    s.ids[2] = "g";
    ASSERT_TRUE(ae_np_write_lan_state(s));
    EXPECT_EQ(kxtest::read_text(ae_np_lan_file()),
              "Room\nG\n0.0.0.0:7777\nHost\nGuest\n0\n1\npw\n1\n3\n\nHost\nGuest\n\nh\ng\n");
    s.caps_json = "{\"v\":1}";
    s.started = 1;
    ASSERT_TRUE(ae_np_write_lan_state(s));
    AeLanLobbyState back;
    ASSERT_TRUE(ae_np_read_lan_state(&back));
    EXPECT_EQ(back.caps_json, s.caps_json);
    EXPECT_EQ(back.started, 1);
    EXPECT_EQ(back.generation, 1u);
    EXPECT_EQ(back.guest_name, "Guest");
}

TEST_F(LanRoomFile, UnwritableFolderFailsAndLeavesNoFile) {
    ae_np_lan_set_start_identity((dir.path() / "missing").string().c_str(), lan_test_util::kGame);
    AeLanLobbyState s;
    s.address = "0.0.0.0:7777";
    EXPECT_FALSE(ae_np_write_lan_state(s));
}

TEST_F(LanRoomFile, RemoteGuestUsesTheMirrorAndFileReadChecksTheGame) {
    AeLanLobbyState file;
    file.address = "1.2.3.4:7777";
    file.game = "Other Game";
    ASSERT_TRUE(ae_np_write_lan_state(file));
    g_lan_guest_remote = 1;
    AeLanLobbyState mirror;
    mirror.address = "5.6.7.8:7777";
    mirror.names[0] = "H";
    ASSERT_TRUE(ae_np_write_lan_state(mirror));
    AeLanLobbyState s;
    ASSERT_TRUE(ae_np_read_lan_state(&s));
    EXPECT_EQ(s.address, "5.6.7.8:7777");
    EXPECT_EQ(s.host_name, "H");
    // Another game's room in the file is not this build's room.
    EXPECT_FALSE(ae_np_read_lan_file_state(&s));
    EXPECT_EQ(g_lan_guest_remote, 1);
    g_lan_guest_remote = 0;
    file.game = ae_np_lan_game_name();
    ASSERT_TRUE(ae_np_write_lan_state(file));
    EXPECT_TRUE(ae_np_read_lan_file_state(&s));
    EXPECT_TRUE(ae_np_lan_list_visible());
    file.started = 1;
    ASSERT_TRUE(ae_np_write_lan_state(file));
    EXPECT_FALSE(ae_np_lan_list_visible());
}

TEST_F(LanRoomFile, GameNameIsCleanedAndCut) {
    ae_np_lan_set_start_identity(dir.path().string().c_str(), "Tab\tGame");
    EXPECT_EQ(ae_np_lan_game_name(), "Tab Game");
    const std::string long_name(100, 'x');
    ae_np_lan_set_start_identity(dir.path().string().c_str(), long_name.c_str());
    EXPECT_EQ(ae_np_lan_game_name(), std::string(63, 'x'));
    ae_np_lan_set_start_identity(dir.path().string().c_str(), "");
    EXPECT_EQ(ae_np_lan_game_name(), "PSX");
}

TEST_F(LanRoomFile, ExitCleanupRemovesTheFileOnlyWhileHosting) {
    AeLanLobbyState s;
    s.address = "0.0.0.0:7777";
    ASSERT_TRUE(ae_np_write_lan_state(s));
    ae_np_lan_atexit_cleanup();
    EXPECT_TRUE(std::filesystem::exists(ae_np_lan_file()));
    g_lan_is_host = 1;
    ae_np_lan_atexit_cleanup();
    EXPECT_FALSE(std::filesystem::exists(ae_np_lan_file()));
    EXPECT_EQ(g_lan_is_host, 0);
}

}  // namespace lan_room_file_test
