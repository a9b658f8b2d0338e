#include "net/start_policy.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kScph1001 = 0x37157331u, kScph5501 = 0x8D8CB7E4u;
constexpr uint32_t kNone = 0xFFFFFFFFu;

NetplayBiosSettleItem item(int can_open, uint32_t crc, int prefer_open = 0, int host = 0) {
    return NetplayBiosSettleItem{1, can_open, crc ? 1 : 0, prefer_open, crc, host};
}

std::string refusal_of(uint64_t result, uint64_t detail, const std::vector<NetplayBiosSettleItem>& items) {
    char buf[256];
    netplay_bios_describe_refusal(result, detail, items.data(), int(items.size()), buf, sizeof buf);
    return buf;
}

}  // namespace

TEST(NetplayBiosSettle, SettlesTheSessionBios) {
    const std::string no_dump =
        "A player has no usable BIOS dump for this game (or an older build), and not everyone has OpenBIOS.";
    struct Case {
        const char* name;
        std::vector<NetplayBiosSettleItem> items;
        uint32_t kind, crc, first, second;
        std::string refusal;
    };
    const Case cases[] = {
        {"one without a dump, everyone has OpenBIOS", {item(1, kScph1001, 0, 1), item(1, 0)}, 0, 0, kNone, kNone, ""},
        {"one without a dump, one without OpenBIOS", {item(1, kScph1001, 0, 1), item(0, 0)}, 2, 0, 1, kNone, no_dump},
        {"different images",
         {item(0, kScph1001, 0, 1), item(1, kScph5501)},
         2,
         0,
         0,
         1,
         "Players use different BIOS images (SCPH-1001 and SCPH-5501), and not everyone has OpenBIOS. Use the same "
         "BIOS dump."},
        {"an unknown image is named by its CRC",
         {item(0, 0x12345678u), item(1, kScph1001)},
         2,
         0,
         0,
         1,
         "Players use different BIOS images (BIOS 12345678 and SCPH-1001), and not everyone has OpenBIOS. Use the "
         "same BIOS dump."},
        {"a guest prefers OpenBIOS, the host its retail image",
         {item(1, kScph1001, 0, 1), item(1, kScph1001, 1)},
         1,
         kScph1001,
         kNone,
         kNone,
         ""},
        {"everyone prefers OpenBIOS", {item(1, kScph1001, 1, 1), item(1, kScph1001, 1)}, 0, 0, kNone, kNone, ""},
        {"no one prefers OpenBIOS", {item(1, kScph1001, 0, 1), item(1, kScph1001)}, 1, kScph1001, kNone, kNone, ""},
        {"agreed retail, one without OpenBIOS", {item(0, kScph1001, 1), item(1, kScph1001, 1)}, 1, kScph1001, kNone,
         kNone, ""},
        // An empty seat breaks the agreement but holds no flags.
        {"an empty seat", {item(1, kScph1001, 1), NetplayBiosSettleItem{0, 0, 0, 0, 0, 0}}, 0, 0, kNone, kNone, ""},
        {"no items", {}, 0, 0, kNone, kNone, ""},
    };
    for (const Case& c : cases) {
        uint64_t detail = 0;
        const uint64_t r = netplay_bios_settle(c.items.empty() ? nullptr : c.items.data(), int(c.items.size()), &detail);
        EXPECT_EQ(uint32_t(r), c.kind) << c.name;
        EXPECT_EQ(uint32_t(r >> 32), c.crc) << c.name;
        EXPECT_EQ(uint32_t(detail), c.first) << c.name;
        EXPECT_EQ(uint32_t(detail >> 32), c.second) << c.name;
        EXPECT_EQ(refusal_of(r, detail, c.items), c.refusal) << c.name;
    }
    EXPECT_STREQ(netplay_bios_token(0), "openbios");
    EXPECT_STREQ(netplay_bios_token(1), "scph1001");
    EXPECT_STREQ(netplay_bios_token(2), "");
}

TEST(NetplayBiosSettle, CrcTexts) {
    struct Case {
        const char* text;
        uint32_t crc;
    };
    const Case cases[] = {
        {" 37157331\n", kScph1001}, {"\t8D8cb7e4 \r\n", kScph5501}, {"0x37157331", 0}, {"3715733", 0},
        {"371573310", 0},           {"3715733g", 0},                {"37157331 x", 0},  {"", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(netplay_bios_parse_crc(c.text), c.crc) << c.text;
    EXPECT_EQ(netplay_bios_parse_crc(nullptr), 0u);

    char buf[16] = "junk";
    EXPECT_EQ(netplay_bios_format_crc(0x0000abcdu, buf, sizeof buf), 8u);
    EXPECT_STREQ(buf, "0000abcd");
    EXPECT_EQ(netplay_bios_format_crc(0, buf, sizeof buf), 0u);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(netplay_bios_format_crc(kScph1001, buf, 5), 4u);
    EXPECT_STREQ(buf, "3715");
    netplay_bios_describe_crc(0xD786F0B9u, buf, sizeof buf);
    EXPECT_STREQ(buf, "SCPH-5552");
}

TEST(NetplayTexts, ExitReasons) {
    EXPECT_STREQ(netplay_exit_reason_text("netplay_boot_mismatch"),
                 "The match ended: the players' consoles started differently (different BIOS image or boot settings).");
    EXPECT_STREQ(netplay_exit_reason_text("netplay_peer_disconnect"),
                 "The match ended: the other player left or stopped responding.");
    EXPECT_STREQ(netplay_exit_reason_text("netplay_load_failed"),
                 "The match ended: a player could not load the shared save state.");
    EXPECT_STREQ(netplay_exit_reason_text("netplay_load_stall"),
                 "The match ended: loading the shared save state timed out.");
    EXPECT_STREQ(netplay_exit_reason_text("netplay_link_stall"),
                 "The match ended: could not connect to the other player in time.");
    EXPECT_STREQ(netplay_exit_reason_text("netplay_admit_stall"),
                 "The match ended: the players' games stopped running in step.");
    EXPECT_EQ(netplay_exit_reason_text("netplay_other"), nullptr);
    EXPECT_EQ(netplay_exit_reason_text(nullptr), nullptr);
}

TEST(NetplayTexts, StartFailures) {
    struct Case {
        const char* name;
        int status, available;
        const char* bind;
        const char* peer;
        int kind, err;
        const char* sys;
        std::string text, report;
    };
    const Case cases[] = {
        {"no netplay", -3, 0, "0.0.0.0:7777", "", 1, 48, "", "This build has no netplay: it was built without the netplay library.",
         "This build has no netplay: it was built without the netplay library."},
        {"port held", -3, 1, "0.0.0.0:7777", "", 1, 48, "Address already in use",
         "Netplay could not open UDP port 7777 on 0.0.0.0 (system error 48). Another program or the operating system "
         "holds that port. Choose another port and start again.",
         "Netplay could not open UDP port 7777 on (address) (system error 48). Another program or the operating "
         "system holds that port. Choose another port and start again."},
        {"port denied", -3, 1, ":80", "", 1, 10013, "",
         "Netplay could not open UDP port 80 on 0.0.0.0 (system error 10013). The operating system does not allow "
         "this port. Choose another port and start again.",
         "Netplay could not open UDP port 80 on (address) (system error 10013). The operating system does not allow "
         "this port. Choose another port and start again."},
        {"not this computer", -3, 1, "10.9.8.7:7000", "", 1, 99, "Cannot assign requested address",
         "Netplay could not listen on 10.9.8.7 (system error 99). That address is not one of this computer's "
         "addresses. Check the listen address and start again.",
         "Netplay could not listen on (address) (system error 99). That address is not one of this computer's "
         "addresses. Check the listen address and start again."},
        {"other bind error", -3, 1, "1.2.3.4:123456", "", 1, 5, "I/O error",
         "Netplay could not open UDP port 12345 on 1.2.3.4 (system error 5: I/O error).",
         "Netplay could not open UDP port  on (address) (system error 5: I/O error)."},
        {"unprintable system text", -3, 1, "1.2.3.4:9", "", 1, 5, "bad\x01text",
         "Netplay could not open UDP port 9 on 1.2.3.4 (system error 5).",
         "Netplay could not open UDP port 9 on (address) (system error 5)."},
        {"no socket", -3, 1, "1.2.3.4:9", "", 3, 24, "Too many open files",
         "Netplay could not open a network socket (system error 24: Too many open files).",
         "Netplay could not open a network socket (system error 24: Too many open files)."},
        {"bind text", -3, 1, "nowhere", "", 2, 0, "", "Netplay could not start: \"nowhere\" is not an address and a port to listen on.",
         "Netplay could not start: \"(address)\" is not an address and a port to listen on."},
        {"peer text", -3, 1, "0.0.0.0:7777", "10.0.0.2:0", 4, 0, "",
         "Netplay could not start: the other player's address \"10.0.0.2:0\" could not be used.",
         "Netplay could not start: the other player's address \"(address)\" could not be used."},
        {"other kind", -3, 1, "0.0.0.0:7777", "", 0, 0, "", "Netplay could not start its connection on 0.0.0.0:7777.",
         "Netplay could not start its connection on (address):7777."},
        {"online", -4, 1, "", "", -1, 0, "", "Netplay could not start the online connection.",
         "Netplay could not start the online connection."},
        {"other status", -7, 1, "", "", -1, 0, "", "Netplay could not start (code -7).", "Netplay could not start (code -7)."},
    };
    for (const Case& c : cases) {
        char buf[256], report[256];
        const int n = netplay_start_failure_text(c.status, c.available, c.bind, c.peer, c.kind, c.err, c.sys, buf, sizeof buf);
        EXPECT_EQ(buf, c.text) << c.name;
        EXPECT_EQ(n, int(c.text.size())) << c.name;
        netplay_start_failure_report_text(c.status, c.available, c.bind, c.peer, c.kind, c.err, c.sys, report,
                                          sizeof report);
        EXPECT_EQ(report, c.report) << c.name;
    }
    // A host too long for its field leaves both parts empty; a short buffer cuts.
    const std::string long_host = std::string(70, 'h') + ":7777";
    char buf[256];
    netplay_start_failure_text(-3, 1, long_host.c_str(), "", 1, 48, "", buf, sizeof buf);
    EXPECT_EQ(std::string(buf).rfind("Netplay could not open UDP port  on  (system error 48).", 0), 0u) << buf;
    char small[12];
    EXPECT_EQ(netplay_start_failure_text(-4, 1, "", "", 0, 0, "", small, sizeof small), 11);
    EXPECT_STREQ(small, "Netplay cou");

    struct Kind {
        int err, kind;
    };
    for (const Kind k : {Kind{13, 2}, Kind{10013, 2}, Kind{48, 1}, Kind{98, 1}, Kind{10048, 1}, Kind{49, 3},
                         Kind{99, 3}, Kind{10049, 3}, Kind{0, 0}, Kind{111, 0}})
        EXPECT_EQ(bind_error_kind(k.err), k.kind) << k.err;
}

TEST(NetplayTexts, SeatRefusal) {
    char buf[200] = "old";
    EXPECT_EQ(netplay_seat_refusal(0, 1, buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "");
    struct Case {
        int kind;
        const char* device;
    };
    for (const Case c : {Case{1, "PS1 Mouse"}, Case{2, "neGcon"}, Case{3, "GunCon"}, Case{9, "device that is not a pad"}}) {
        EXPECT_EQ(netplay_seat_refusal(c.kind, 2, buf, sizeof buf), 1);
        EXPECT_EQ(std::string(buf), std::string("Netplay needs a pad or the keyboard: port 2 is set to a ") + c.device +
                                        ". Change the controller for that port and start again.");
    }
    EXPECT_EQ(netplay_seat_refusal(3, 1, nullptr, 0), 1);
}

TEST(NetplayRules, BootModeAndMismatchHold) {
    const int32_t title[3] = {1, 0, 5};
    int32_t run[3] = {7, 0, 1};
    EXPECT_EQ(netplay_boot_mode_settle(title, run), 0);  // the same as booleans
    EXPECT_EQ(run[0], 1);
    EXPECT_EQ(run[2], 1);
    int32_t other[3] = {0, 0, 1};
    EXPECT_EQ(netplay_boot_mode_settle(title, other), 1);
    EXPECT_EQ(other[0], 1);

    struct Case {
        uint32_t since, now;
        int final;
    };
    const Case cases[] = {{0, 5000, 0}, {1000, 3999, 0}, {1000, 4000, 1}, {0xFFFFFF00u, 3000, 1}, {5000, 1000, 0}};
    for (const Case& c : cases) EXPECT_EQ(netplay_boot_mismatch_final(c.since, c.now, 3000), c.final) << c.since << " " << c.now;
}

TEST(NetplayRules, LanJoinIdentity) {
    const char* tail = "1\n1\n0\n0\n\n0\n 1.2.3\t\r\nGame\x01 \xC3\xA9\x7F\nrest";
    char buf[64];
    netplay_lan_join_version(tail, buf, sizeof buf);
    EXPECT_STREQ(buf, " 1.2.3?");
    netplay_lan_join_game(tail, buf, sizeof buf);
    EXPECT_STREQ(buf, "Game? \xC3\xA9?");
    netplay_lan_join_version("1\n2\n3", buf, sizeof buf);
    EXPECT_STREQ(buf, "");
    netplay_lan_join_game(tail, buf, 4);
    EXPECT_STREQ(buf, "Gam");
    const char* high = "\n\n\n\n\n\n\xC3\xA9v\n";
    netplay_lan_join_version(high, buf, sizeof buf);
    EXPECT_STREQ(buf, "??v");

    struct Case {
        const char *mine, *theirs;
        int version_ok, game_ok;
    };
    const Case cases[] = {
        {"1.2", " 1.2\r\n", 1, 1}, {"", "dev", 1, 0}, {"", " \t", 1, 0}, {"1.2", "1.3", 0, 0},
        {"Game", "game", 0, 0},    {"dev", "", 1, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(netplay_lan_version_ok(c.mine, c.theirs), c.version_ok) << c.mine << "|" << c.theirs;
        EXPECT_EQ(netplay_lan_game_ok(c.mine, c.theirs), c.game_ok) << c.mine << "|" << c.theirs;
    }
}

TEST(NetplayRules, TransportDecision) {
    struct Case {
        int mode, hub, host_relay, force_relay, in_room, peer, ice;
        int want;
    };
    const Case cases[] = {
        {2, 1, 0, 0, 0, 1, 1, -1}, {0, 1, 0, 0, 0, 0, 1, 2}, {1, 1, 0, 0, 0, 0, 0, -1}, {1, 0, 1, 0, 1, 0, 1, 0},
        {2, 0, 0, 1, 0, 0, 1, 0},  {0, 0, 0, 1, 0, 0, 1, -1}, {1, 0, 0, 0, 1, 1, 1, 0}, {1, 0, 0, 0, 1, 0, 1, -1},
        {1, 0, 0, 0, 0, 0, 1, 1},  {1, 0, 0, 0, 0, 1, 0, 0},  {0, 0, 0, 0, 0, 0, 1, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(psx_transport_decide(c.mode, c.hub, c.host_relay, c.force_relay, c.in_room, c.peer, c.ice), c.want)
            << c.mode << c.hub << c.host_relay << c.force_relay << c.in_room << c.peer << c.ice;
}

TEST(NetplayRules, IceHubSeatMap) {
    const int32_t table[9] = {0, 3, 5, -1, -1, -1, -1, -1, -1};
    struct Case {
        const char* name;
        int by_table, slot_count, host_spectates;
        std::vector<int32_t> seats;
        int result, code;
        std::vector<int32_t> map;
    };
    const Case cases[] = {
        {"seats 1 and 2", 0, 3, 0, {1, 2}, 0, 0, {1, 2}},
        {"seat 1 only", 0, 3, 0, {1}, -1, 4, {}},
        {"seat 0 without host spectating", 0, 3, 0, {0, 1}, -1, 2, {}},
        {"host spectates", 0, 3, 1, {0, 1}, 0, 0, {1, 2}},
        {"one seat twice", 0, 3, 0, {1, 1}, -1, 3, {}},
        {"beyond the slots", 0, 3, 0, {1, 3}, -1, 2, {}},
        {"by table", 1, 3, 0, {5, 3}, 0, 0, {2, 1}},
        {"by table, seat not in it", 1, 3, 0, {3, 4}, -1, 2, {}},
        {"by table, negative seat", 1, 3, 0, {-1, 3}, -1, 2, {}},
        {"by table, repeated seat", 1, 3, 0, {3, 3}, -1, 3, {}},
        {"too few slots", 0, 1, 0, {1}, -1, 1, {}},
        {"too many connections", 0, 3, 0, {1, 2, 3, 4, 5, 6, 7, 8, 9}, -1, 1, {}},
    };
    for (const Case& c : cases) {
        int32_t map[9] = {};
        int code = -9;
        EXPECT_EQ(psx_ice_hub_map_seats(table, c.by_table, c.slot_count, c.host_spectates, c.seats.data(),
                                        int(c.seats.size()), map, &code),
                  c.result)
            << c.name;
        EXPECT_EQ(code, c.code) << c.name << ": " << psx_ice_hub_map_error_text(code);
        for (size_t i = 0; i < c.map.size(); i++) EXPECT_EQ(map[i], c.map[i]) << c.name << " " << i;
    }
    // The table names slots 0..8 only, however many slots are asked for.
    const int32_t wide[9] = {-1, 1, 2, 3, 4, 5, 6, 7, 8};
    const int32_t seats[1] = {9};
    int32_t map[1];
    int code = 0;
    EXPECT_EQ(psx_ice_hub_map_seats(wide, 1, 32, 0, seats, 1, map, &code), -1);
    EXPECT_EQ(code, 2);
    EXPECT_EQ(psx_ice_hub_map_seats(nullptr, 1, 3, 0, seats, 1, map, &code), -1);
    EXPECT_EQ(code, 1);

    struct Text {
        int code;
        const char* text;
    };
    for (const Text t : {Text{0, "ok"}, Text{1, "bad arguments"}, Text{2, "a connected seat holds no session slot"},
                         Text{3, "two connections for one seat"}, Text{4, "a session slot has no connection"},
                         Text{5, "unknown"}, Text{-1, "unknown"}})
        EXPECT_STREQ(psx_ice_hub_map_error_text(t.code), t.text);
}
