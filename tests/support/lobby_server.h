// The project's stand-in lobby server for the lobby client's tests: a
// WebSocket server on 127.0.0.1 (port 0; ws://, or wss:// with a certificate
// made in the test process) on its own thread. It checks the handshake with
// OpenSSL's SHA-1, insists on masked client frames, parses requests with
// nlohmann-json and keeps simple rooms. A scripted server answers the
// upgrade only (or with the reply it is given) and then sends exactly the
// bytes a test hands it; every server records what the client sent.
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

    // What the client sent: the upgrade request as it came, and each text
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

    static std::string text_frame(const std::string& payload);

private:
    void run();
    void handle(const std::string& text);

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
};

}  // namespace kxtest
