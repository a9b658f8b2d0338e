// The project's stand-in lobby server for the lobby client's tests: a
// WebSocket server on 127.0.0.1 (port 0; ws://, or wss:// with a certificate
// made in the test process) on its own thread. It checks the handshake with
// OpenSSL's SHA-1, insists on masked client frames, parses requests with
// nlohmann-json and keeps simple rooms. Several clients may connect (player
// ids p1, p2, ...); a second one joining the first one's room is seated
// there, and signals are forwarded between the clients of a room. It answers
// TURN requests as a test says, speaks automatch, and echoes the automatch
// latency probe on a UDP port of its own. A scripted server answers the
// upgrade only (or with the reply it is given) and then sends exactly the
// bytes a test hands it; every server records what the clients sent.
#pragma once
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kxtest {

class LobbyServer {
public:
    struct Options {
        bool tls = false;
        bool scripted = false;
        // Replaces the upgrade reply (scripted servers); empty: the proper one.
        std::string upgrade_reply;
        // Bytes sent with the upgrade reply, in the same write.
        std::string after_upgrade;
    };
    LobbyServer() : LobbyServer(Options{}) {}
    explicit LobbyServer(Options options);
    ~LobbyServer();
    LobbyServer(const LobbyServer&) = delete;
    LobbyServer& operator=(const LobbyServer&) = delete;

    int port() const { return port_; }
    std::string url() const;
    // The PEM certificate of every wss:// server in this process.
    static const std::string& certificate_pem();

    // What the clients sent: the upgrade request as it came, and each text
    // message unmasked.
    std::string request();
    std::vector<std::string> messages();
    // Waits (bounded) until `n` messages arrived; false on time-out.
    bool wait_messages(std::size_t n, int timeout_ms = 3000);
    bool wait_upgraded(int timeout_ms = 3000);
    // The client closed its connection, or it was dropped for an unmasked
    // frame.
    bool wait_closed(int timeout_ms = 3000);
    bool saw_unmasked();

    // Bytes for the client, written as they are; a text frame of `json`.
    void send_raw(const std::string& bytes);
    void send_text(const std::string& json);
    // Rooms listed to every "list" (lobby_list elements as JSON objects).
    void add_listed_room(const std::string& room_json);
    // Extra keys for the "launch" sent on "start" (",\"relay_endpoint\":...").
    void set_launch_extra(const std::string& keys);

    // The reply to "get_turn_credentials" (a JSON object); the default is a
    // failure with error "no_turn".
    void set_turn_reply(const std::string& json);
    // The UDP port that echoes automatch probes; echoing can be switched off.
    int probe_port() const { return probe_port_; }
    void set_probe_echo(bool echo);
    // Probes that arrived on the UDP port, as received.
    std::vector<std::string> probes();
    // The rulesets listed by "automatch_rulesets" (JSON array text).
    void set_rulesets(const std::string& array_json);

    static std::string text_frame(const std::string& payload);

private:
    struct Conn;
    void run();
    void handle(Conn& from, const std::string& text);
    void echo_probes();
    Conn* primary();

    Options opt_;
    int listen_ = -1;
    int port_ = 0;
    std::thread thread_;
    bool stop_ = false;
    std::mutex mu_;
    std::condition_variable cv_;
    std::string request_;
    std::vector<std::string> messages_;
    std::string outgoing_;
    bool upgraded_ = false;
    bool closed_ = false;
    bool unmasked_ = false;
    std::vector<std::string> rooms_;
    std::string launch_extra_;
    std::string name_;
    std::string room_id_;
    std::string host_bind_;
    std::string turn_reply_;
    std::string rulesets_ = "[]";
    int probe_sock_ = -1;
    int probe_port_ = 0;
    bool probe_echo_ = true;
    std::vector<std::string> probes_;
    std::vector<Conn*> conns_;
};

// A second lobby client for tests, written plainly: it connects to a stand-in
// server, upgrades, sends requests and reads the server's messages, each
// with a bounded wait. One thread.
class LobbyPeer {
public:
    explicit LobbyPeer(int port);
    ~LobbyPeer();
    LobbyPeer(const LobbyPeer&) = delete;
    LobbyPeer& operator=(const LobbyPeer&) = delete;

    bool ok() const { return sock_ >= 0; }
    bool send(const std::string& json);
    // The next message whose text contains `needle` (earlier ones are kept
    // in messages()); empty on time-out.
    std::string wait_for(const std::string& needle, int timeout_ms = 3000);
    const std::vector<std::string>& messages() const { return seen_; }

private:
    bool read_some(int timeout_ms);
    void parse_frames();
    int sock_ = -1;
    bool upgraded_ = false;
    std::string in_;
    std::vector<std::string> seen_;
    std::size_t taken_ = 0;
};

}  // namespace kxtest
