// Fuzz target for the LAN lobby's readers: each input goes to the host's and
// the remote guest's datagram handlers (as if from the seated guest and the
// room's host), to the UPDATE and BIOS-tail parsers, and as the room file.
// Seats, offers and the chat ring must stay within their tables.
#include <arpa/inet.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "net/lobby/lan_internal.h"
#include "net/lobby/lan_lobby.h"

namespace {

void check_state() {
    if (g_lnch_lan_chat.count < 0 || g_lnch_lan_chat.count > kAeLanChatRing || g_lnch_lan_chat.head < 0 ||
        g_lnch_lan_chat.head >= kAeLanChatRing || g_lan_local_seat >= kAeLanSeats)
        __builtin_trap();
    AeLanLobbyState s;
    if (ae_np_read_lan_state(&s) && (s.max_seats < 2 || s.max_seats > kAeLanSeats || s.host_seat < 0 ||
                                     s.host_seat >= s.max_seats))
        __builtin_trap();
}

sockaddr_in loopback(uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    return a;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = [] {
        ae_np_lan_set_start_identity(kxfuzz::folder().c_str(), "Fuzz Game");
        return true;
    }();
    (void)ready;
    const std::string text(reinterpret_cast<const char*>(data), size < 8447 ? size : 8447);
    std::string buf = text;

    // Host: a room with a guest seated from 127.0.0.1:40001.
    ae_np_lan_test_reset();
    AeLanLobbyState room;
    room.address = "0.0.0.0:7777";
    room.game = ae_np_lan_game_name();
    room.max_seats = 4;
    room.names[0] = "Host";
    room.ids[0] = ae_np_lan_local_player_id();
    room.names[1] = "Guest";
    room.ids[1] = "g1";
    ae_np_write_lan_state(room);
    g_lan_is_host = 1;
    g_lan_peer_addr[1] = loopback(40001);
    g_lan_peer_active[1] = 1;
    lan_handle_host_datagram(buf.c_str(), std::strlen(buf.c_str()), loopback(40001));
    check_state();

    // Remote guest of 127.0.0.1:7777.
    ae_np_lan_test_reset();
    g_lan_is_guest = 1;
    g_lan_guest_remote = 1;
    g_lan_room_endpoint = "127.0.0.1:7777";
    g_lan_mirror.address = g_lan_room_endpoint;
    buf = text;
    lan_handle_guest_datagram(buf.data(), std::strlen(buf.c_str()), loopback(7777));
    check_state();

    AeLanLobbyState s;
    ae_np_lan_parse_vexa5_update(text.c_str(), &s);
    ae_np_lan_parse_vexa3_update(text.c_str(), &s);
    ae_np_lan_parse_vexa2_update(text.c_str(), &s);
    AeLanSlotMemcard card;
    ae_np_parse_lan_memcard_tail(text.c_str(), &card);
    int a, b, c;
    ae_np_parse_lan_bios_tail(text.c_str(), &a, &b, &c);
    ae_np_parse_lan_bios_crc_tail(text.c_str());

    // The same bytes as the room file.
    ae_np_lan_test_reset();
    FILE* f = std::fopen(ae_np_lan_file().c_str(), "wb");
    if (f) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    check_state();
    ae_np_read_lan_file_state(&s);
    return 0;
}
