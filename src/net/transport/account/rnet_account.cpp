// Account sign-in: Discord sign-in, the stored credential, session resume by
// challenge and response, renaming and sign-out, each run by one detached
// worker thread against the lobby server's /auth/ paths over HTTP/1.1 (TLS
// for a "wss://" lobby). The worker writes the texts under s_lock, never
// holding it across the network; the calling thread reads copies.
#include "net/transport/account/rnet_account.h"

#include <fcntl.h>
#include <netdb.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "base/file_util.h"
#include "base/log.h"
#include "net/transport/account/rnet_account_internal.h"
#include "core/checksum.h"
#include "net/transport/account/rnet_sha256.h"
#include "base/env_switches.h"
#include "base/text_copy.h"

extern char** environ;

namespace rnet_account_impl {

namespace {

constexpr int kDefaultPort = 8765;
constexpr const char* kDefaultSecretFile = "netplay_secret";
constexpr int kRequestMax = 2048;
constexpr size_t kReplyReadMax = 4095;
constexpr int kSocketTimeoutSec = 5;
// The first bytes of the secret file that are read: id, space, secret, CR LF.
constexpr size_t kSecretFileReadMax = 167;
constexpr int kPollLimit = 150;
constexpr int kPollWaitSteps = 8;
constexpr int kPollWaitMs = 250;
constexpr int kSessionBackoffMs[2] = {250, 750};
constexpr int kSessionAttempts = 3;
constexpr int kCancelWaitSteps = 40;
constexpr int kCancelWaitMs = 50;
constexpr int kRenameWaitSteps = 400;
constexpr int kRenameWaitMs = 10;
constexpr int kOpenerWaitMs = 2000;

constexpr const char* kM1 = "Still finishing the last sign-in attempt. Try again in a moment.";
constexpr const char* kM2 = "This lobby server does not offer Discord sign-in.";
constexpr const char* kM3 = "Could not reach the lobby server to start the sign-in.";
constexpr const char* kM4 = "Could not launch a browser. Check your default browser setup, then press Retry.";
constexpr const char* kM5 = "That sign-in expired before it finished. Press Retry to start a new one.";
constexpr const char* kM6 = "Lost contact with the lobby server during sign-in. Press Retry.";
constexpr const char* kM7 = "Discord sign-in did not complete. Press Retry.";
constexpr const char* kM8 = "Discord did not answer in time. Press Retry.";
constexpr const char* kM9 = "Could not reach the sign-in server. Your sign-in is saved; this will retry next time.";
constexpr const char* kM10 = "Sign in before changing your name.";
constexpr const char* kM11 = "That name can't be used. Please pick another one.";
constexpr const char* kM12 = "Could not reach the lobby server.";

enum Action { kActionSignIn = 1, kActionResume = 2, kActionRename = 3, kActionSignOut = 4 };

struct Texts {
    char host[192];
    int port;
    bool tls;
    char player_id[64];
    char secret[96];
    char session[1024];
    char handle[64];
    char username[64];
    char error[128];
    char requested_handle[64];
    char code[128];
    char secret_path[512];
};

// Texts shared between the calling thread and the worker.
std::mutex s_lock;
Texts s_texts = {"", kDefaultPort, false, "", "", "", "", "", "", "", "", ""};

std::atomic<int> s_state{RNET_ACCOUNT_SIGNED_OUT};
std::atomic<bool> s_initialised{false};
std::atomic<bool> s_worker_running{false};
std::atomic<bool> s_cancel{false};
std::atomic<bool> s_resume_attempted{false};
std::atomic<bool> s_unavailable{false};
std::atomic<int> s_action{0};

std::atomic<RnetAccountWaitFn> s_wait_fn{nullptr};
std::atomic<void*> s_wait_user{nullptr};

void set_error(const char* text) {
    std::lock_guard<std::mutex> guard(s_lock);
    base_copy_text(s_texts.error, text);
}

void fail(const char* text) {
    set_error(text);
    s_state.store(RNET_ACCOUNT_FAILED);
}

void wait_ms(int ms) {
    RnetAccountWaitFn fn = s_wait_fn.load();
    if (fn)
        fn(ms, s_wait_user.load());
    else
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

std::string secret_path_locked() {
    return s_texts.secret_path[0] ? std::string(s_texts.secret_path) : std::string(kDefaultSecretFile);
}

// The credential of a secret file's first line; false when there is none.
bool read_secret_file(const std::string& path, char (&player_id)[64], char (&secret)[96]) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    char line[kSecretFileReadMax + 1];
    const size_t n = std::fread(line, 1, kSecretFileReadMax, f);
    std::fclose(f);
    line[n] = 0;
    line[std::strcspn(line, "\r\n")] = 0;
    char* space = std::strchr(line, ' ');
    if (!space) return false;
    *space = 0;
    base_copy_text(player_id, line);
    base_copy_text(secret, space + 1);
    return player_id[0] && secret[0];
}

// Writes the credential, private from its creation on, and keeps it.
void secret_store(const char* player_id, const char* secret) {
    std::string path;
    {
        std::lock_guard<std::mutex> guard(s_lock);
        base_copy_text(s_texts.player_id, player_id);
        base_copy_text(s_texts.secret, secret);
        path = secret_path_locked();
    }
    const std::string line = std::string(player_id) + " " + secret + "\n";
    std::string error;
    if (!base_write_file_atomic(path, line, &error, true, 0600))
        base_logf("rnet_account: cannot store the sign-in: %s; it lasts until the program ends\n", error.c_str());
}

void forget_credential() {
    std::string path;
    {
        std::lock_guard<std::mutex> guard(s_lock);
        s_texts.session[0] = 0;
        s_texts.player_id[0] = 0;
        s_texts.secret[0] = 0;
        path = secret_path_locked();
    }
    ::unlink(path.c_str());
    s_state.store(RNET_ACCOUNT_SIGNED_OUT);
}

// Where the worker sends its requests, copied once per action.
struct Server {
    char host[192];
    int port;
    bool tls;
};

// One connection, plain or TLS.
struct Connection {
    int fd = -1;
    SSL_CTX* ctx = nullptr;
    SSL* ssl = nullptr;

    ~Connection() {
        if (ssl) SSL_free(ssl);
        if (ctx) SSL_CTX_free(ctx);
        if (fd >= 0) ::close(fd);
    }
    bool send_all(const char* data, size_t n) {
        while (n > 0) {
            ssize_t w;
            if (ssl) {
                const int r = SSL_write(ssl, data, int(n));
                w = r > 0 ? r : -1;
            } else {
                w = ::send(fd, data, n, MSG_NOSIGNAL);
                if (w < 0 && errno == EINTR) continue;
            }
            if (w <= 0) return false;
            data += w;
            n -= size_t(w);
        }
        return true;
    }
    ssize_t receive(char* buffer, size_t n) {
        if (ssl) {
            const int r = SSL_read(ssl, buffer, int(n));
            return r > 0 ? r : -1;
        }
        for (;;) {
            const ssize_t r = ::recv(fd, buffer, n, 0);
            if (r < 0 && errno == EINTR) continue;
            return r;
        }
    }
};

// TLS over a connected socket, the server's certificate checked against
// the system's store and the lobby's host name (or address).
bool start_tls(Connection& c, const Server& server) {
    c.ctx = SSL_CTX_new(TLS_client_method());
    if (!c.ctx) return false;
    SSL_CTX_set_verify(c.ctx, SSL_VERIFY_PEER, nullptr);
    if (SSL_CTX_set_default_verify_paths(c.ctx) != 1) return false;
    SSL_CTX_set_min_proto_version(c.ctx, TLS1_2_VERSION);
    c.ssl = SSL_new(c.ctx);
    if (!c.ssl || SSL_set_fd(c.ssl, c.fd) != 1) return false;
    in6_addr any{};
    const bool is_address = inet_pton(AF_INET, server.host, &any) == 1 || inet_pton(AF_INET6, server.host, &any) == 1;
    if (is_address) {
        if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(c.ssl), server.host) != 1) return false;
    } else {
        if (SSL_set_tlsext_host_name(c.ssl, server.host) != 1 || SSL_set1_host(c.ssl, server.host) != 1) return false;
    }
    if (SSL_connect(c.ssl) != 1) {
        ERR_clear_error();
        return false;
    }
    return true;
}

int http_post(const Server& server, const char* path, const char* body, char* reply, size_t reply_size) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    char port[16];
    std::snprintf(port, sizeof port, "%d", server.port);
    addrinfo* found = nullptr;
    if (getaddrinfo(server.host, port, &hints, &found) != 0 || !found) return -1;
    Connection c;
    for (addrinfo* a = found; a; a = a->ai_next) {
        const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) continue;
        if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0) {
            c.fd = fd;
            break;
        }
        ::close(fd);
    }
    freeaddrinfo(found);
    if (c.fd < 0) return -2;
    timeval tv{kSocketTimeoutSec, 0};
    setsockopt(c.fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(c.fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    if (server.tls && !start_tls(c, server)) return -2;

    // An address with colons (IPv6) goes in brackets in the Host line.
    const bool bracket = std::strchr(server.host, ':') != nullptr;
    char request[kRequestMax];
    const int n = std::snprintf(request, sizeof request,
                                "POST %s HTTP/1.1\r\nHost: %s%s%s:%d\r\nContent-Type: application/json\r\n"
                                "Content-Length: %d\r\nConnection: close\r\n\r\n%s",
                                path, bracket ? "[" : "", server.host, bracket ? "]" : "", server.port,
                                int(std::strlen(body)), body);
    if (n < 0 || n >= int(sizeof request) || !c.send_all(request, size_t(n))) return -3;

    char raw[kReplyReadMax + 1];
    size_t got = 0;
    while (got < kReplyReadMax) {
        const ssize_t r = c.receive(raw + got, kReplyReadMax - got);
        if (r <= 0) break;
        got += size_t(r);
    }
    raw[got] = 0;
    return parse_reply(raw, got, reply, reply_size);
}

// The proof for a nonce: HMAC-SHA256 keyed by the secret's hex digest.
void make_proof(const char* secret, const char* nonce, char proof[65]) {
    uint8_t digest[32];
    psx_sha256_compute(secret, std::strlen(secret), digest);
    char key[65];
    static constexpr char kHex[] = "0123456789abcdef";
    for (int i = 0; i < 32; i++) {
        key[2 * i] = kHex[digest[i] >> 4];
        key[2 * i + 1] = kHex[digest[i] & 15];
    }
    key[64] = 0;
    hmac_sha256_hex(key, nonce, proof);
}

bool rejects_credential(int status) { return status == 401 || status == 403 || status == 404; }

struct Credential {
    char player_id[128];  // escaped for a request body
    char secret[96];
};

bool take_credential(Credential& out) {
    std::lock_guard<std::mutex> guard(s_lock);
    if (!s_texts.player_id[0] || !s_texts.secret[0]) return false;
    escape_field(s_texts.player_id, out.player_id, sizeof out.player_id);
    base_copy_text(out.secret, s_texts.secret);
    return true;
}

// POST /auth/challenge. Its status; on 200 with a nonce, the escaped nonce
// and the proof over the nonce as received.
int challenge(const Server& server, const Credential& cred, char (&nonce)[160], char (&proof)[65], bool* got) {
    char body[256];
    std::snprintf(body, sizeof body, "{\"player_id\":\"%s\"}", cred.player_id);
    char reply[2048];
    const int status = http_post(server, "/auth/challenge", body, reply, sizeof reply);
    char raw_nonce[128];
    *got = status == 200 && json_str(reply, "nonce", raw_nonce, sizeof raw_nonce);
    if (*got) {
        make_proof(cred.secret, raw_nonce, proof);
        escape_field(raw_nonce, nonce, sizeof nonce);
    }
    return status;
}

void store_names(const char* reply, bool with_session) {
    char session[1024] = "", handle[64] = "", username[64] = "";
    if (with_session) json_str(reply, "session", session, sizeof session);
    json_str(reply, "handle", handle, sizeof handle);
    json_str(reply, "discord_username", username, sizeof username);
    std::lock_guard<std::mutex> guard(s_lock);
    if (with_session) base_copy_text(s_texts.session, session);
    base_copy_text(s_texts.handle, handle);
    base_copy_text(s_texts.username, username);
}

void sign_in(const Server& server) {
    char reply[2048];
    int status = http_post(server, "/auth/discord/start", "{}", reply, sizeof reply);
    char url[1024], code[128];
    if (status == 200 && json_str(reply, "url", url, sizeof url) && json_str(reply, "code", code, sizeof code)) {
        s_unavailable.store(false);
        {
            std::lock_guard<std::mutex> guard(s_lock);
            base_copy_text(s_texts.code, code);
        }
    } else if (status == 503) {
        s_unavailable.store(true);
        return fail(kM2);
    } else {
        return fail(kM3);
    }
    if (!rnet_open_url(url)) return fail(kM4);

    char escaped_code[160];
    escape_field(code, escaped_code, sizeof escaped_code);
    char body[256];
    std::snprintf(body, sizeof body, "{\"code\":\"%s\"}", escaped_code);
    for (int poll = 0; poll < kPollLimit; poll++) {
        if (s_cancel.load()) return;
        status = http_post(server, "/auth/discord/poll", body, reply, sizeof reply);
        if (status == 202) {
            for (int step = 0; step < kPollWaitSteps; step++) {
                if (s_cancel.load()) return;
                wait_ms(kPollWaitMs);
            }
            continue;
        }
        if (status == 200) {
            store_names(reply, true);
            char secret[96], player_id[64];
            if (json_str(reply, "netplay_secret", secret, sizeof secret) &&
                json_str(reply, "player_id", player_id, sizeof player_id))
                secret_store(player_id, secret);
            s_state.store(RNET_ACCOUNT_SIGNED_IN);
            return;
        }
        base_logf("rnet_account: poll ended with HTTP %d %s\n", status, status < 0 ? "" : reply);
        if (status == 403 && std::strstr(reply, "expired"))
            fail(kM5);
        else if (status < 0)
            fail(kM6);
        else
            fail(kM7);
        return;
    }
    fail(kM8);
}

void resume_session(const Server& server) {
    for (int attempt = 0; attempt < kSessionAttempts; attempt++) {
        if (attempt > 0) {
            if (s_cancel.load()) return;
            wait_ms(kSessionBackoffMs[attempt - 1]);
            if (s_cancel.load()) return;
        }
        Credential cred;
        if (!take_credential(cred)) return forget_credential();
        char nonce[160], proof[65];
        bool got = false;
        int status = challenge(server, cred, nonce, proof, &got);
        if (got) {
            char body[512];
            std::snprintf(body, sizeof body, "{\"player_id\":\"%s\",\"nonce\":\"%s\",\"proof\":\"%s\"}",
                          cred.player_id, nonce, proof);
            char reply[2048], session[1024];
            status = http_post(server, "/auth/session", body, reply, sizeof reply);
            if (status == 200 && json_str(reply, "session", session, sizeof session)) {
                store_names(reply, true);
                s_state.store(RNET_ACCOUNT_SIGNED_IN);
                return;
            }
        }
        if (rejects_credential(status)) return forget_credential();
    }
    {
        std::lock_guard<std::mutex> guard(s_lock);
        s_texts.session[0] = 0;
    }
    fail(kM9);
}

void rename_player(const Server& server) {
    Credential cred;
    if (!take_credential(cred)) return set_error(kM10);
    char handle[160];
    {
        std::lock_guard<std::mutex> guard(s_lock);
        escape_field(s_texts.requested_handle, handle, sizeof handle);
    }
    char nonce[160], proof[65];
    bool got = false;
    challenge(server, cred, nonce, proof, &got);
    if (!got) return set_error(kM12);
    char body[768];
    std::snprintf(body, sizeof body, "{\"player_id\":\"%s\",\"nonce\":\"%s\",\"proof\":\"%s\",\"handle\":\"%s\"}",
                  cred.player_id, nonce, proof, handle);
    char reply[1024], stored[64];
    if (http_post(server, "/auth/handle", body, reply, sizeof reply) != 200) return set_error(kM11);
    std::lock_guard<std::mutex> guard(s_lock);
    // An accepting reply that leaves the name out took the one asked for.
    base_copy_text(s_texts.handle, json_str(reply, "handle", stored, sizeof stored) ? stored : s_texts.requested_handle);
}

void sign_out(const Server& server) {
    Credential cred;
    if (take_credential(cred)) {
        char nonce[160], proof[65];
        bool got = false;
        challenge(server, cred, nonce, proof, &got);
        if (got) {
            char body[512], reply[512];
            std::snprintf(body, sizeof body, "{\"player_id\":\"%s\",\"nonce\":\"%s\",\"proof\":\"%s\"}",
                          cred.player_id, nonce, proof);
            http_post(server, "/auth/secret/revoke", body, reply, sizeof reply);
        }
    }
    std::string path;
    {
        std::lock_guard<std::mutex> guard(s_lock);
        s_texts.player_id[0] = 0;
        s_texts.secret[0] = 0;
        s_texts.session[0] = 0;
        s_texts.handle[0] = 0;
        s_texts.username[0] = 0;
        path = secret_path_locked();
    }
    ::unlink(path.c_str());
    s_state.store(RNET_ACCOUNT_SIGNED_OUT);
}

void auth_worker(int action) {
    Server server;
    {
        std::lock_guard<std::mutex> guard(s_lock);
        base_copy_text(server.host, s_texts.host);
        server.port = s_texts.port;
        server.tls = s_texts.tls;
    }
    switch (action) {
    case kActionSignIn: sign_in(server); break;
    case kActionResume: resume_session(server); break;
    case kActionRename: rename_player(server); break;
    case kActionSignOut: sign_out(server); break;
    default: break;
    }
    s_worker_running.store(false);
}

bool start_worker(int action) {
    bool idle = false;
    if (!s_worker_running.compare_exchange_strong(idle, true)) return false;
    s_action.store(action);
    try {
        std::thread(auth_worker, action).detach();
    } catch (...) {
        s_worker_running.store(false);
        return false;
    }
    return true;
}

bool wait_for_worker(int steps, int step_ms) {
    for (int i = 0; i < steps && s_worker_running.load(); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(step_ms));
    return !s_worker_running.load();
}

// Server host, port and TLS from the lobby URL.
void set_server(const char* url) {
    bool tls = false;
    if (std::strncmp(url, "ws://", 5) == 0) {
        url += 5;
    } else if (std::strncmp(url, "wss://", 6) == 0) {
        url += 6;
        tls = true;
    }
    char host[192];
    const size_t host_len = std::strcspn(url, "/");
    std::snprintf(host, sizeof host, "%.*s", int(host_len < sizeof host ? host_len : sizeof host - 1), url);
    int port = kDefaultPort;
    char* colon = std::strrchr(host, ':');
    if (colon && !std::strchr(colon, ']')) {
        char* end = nullptr;
        const long value = std::strtol(colon + 1, &end, 10);
        if (end != colon + 1 && *end == 0 && value > 0 && value < 65536) port = int(value);
        *colon = 0;
    }
    // A bracketed IPv6 address is resolved without its brackets.
    char* name = host;
    const size_t len = std::strlen(host);
    if (len >= 2 && host[0] == '[' && host[len - 1] == ']') {
        host[len - 1] = 0;
        name = host + 1;
    }
    std::lock_guard<std::mutex> guard(s_lock);
    base_copy_text(s_texts.host, name);
    s_texts.port = port;
    s_texts.tls = tls;
}

void load_credential() {
    std::string configured;
    {
        std::lock_guard<std::mutex> guard(s_lock);
        configured = s_texts.secret_path;
    }
    char player_id[64] = "", secret[96] = "";
    bool found = false;
    if (!configured.empty()) {
        FILE* f = std::fopen(configured.c_str(), "rb");
        if (f) {
            std::fclose(f);
            found = read_secret_file(configured, player_id, secret);
        } else if (read_secret_file(kDefaultSecretFile, player_id, secret)) {
            // An older installation kept it in the working directory.
            secret_store(player_id, secret);
            return;
        }
    } else {
        found = read_secret_file(kDefaultSecretFile, player_id, secret);
    }
    if (!found) return;
    std::lock_guard<std::mutex> guard(s_lock);
    base_copy_text(s_texts.player_id, player_id);
    base_copy_text(s_texts.secret, secret);
}

// Searches PATH for an executable of that name.
bool find_in_path(const char* name, std::string& out) {
    const char* path = base_env("PATH");
    std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        if (end > start) {
            std::string candidate = dirs.substr(start, end - start) + "/" + name;
            struct stat st {};
            if (candidate.size() <= 4095 && ::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
                ::access(candidate.c_str(), X_OK) == 0) {
                out = candidate;
                return true;
            }
        }
        start = end + 1;
    }
    return false;
}

// Starts the opener detached (a grandchild waits for it and reports its exit
// status on a pipe). The status, or -2 when nothing came within the wait.
int launch_detached(const std::string& program, const char* url) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
    char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(url), nullptr};
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return -1;
    }
    if (child == 0) {
        // Only calls that are safe after fork in a threaded program from here.
        if (::fork() != 0) ::_exit(0);
        ::close(fds[0]);
        int status = -1;
        const pid_t opener = ::fork();
        if (opener == 0) {
            ::execve(argv[0], argv, environ);
            ::_exit(127);
        }
        if (opener > 0) {
            int ws = 0;
            while (::waitpid(opener, &ws, 0) < 0 && errno == EINTR) {
            }
            status = WIFEXITED(ws) ? WEXITSTATUS(ws) : -1;
        }
        ssize_t ignored = ::write(fds[1], &status, sizeof status);
        (void)ignored;
        ::_exit(0);
    }
    ::close(fds[1]);
    while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
    pollfd p{fds[0], POLLIN, 0};
    int ready;
    do {
        ready = ::poll(&p, 1, kOpenerWaitMs);
    } while (ready < 0 && errno == EINTR);
    int status = -2;
    if (ready > 0) {
        int value = 0;
        status = ::read(fds[0], &value, sizeof value) == ssize_t(sizeof value) ? value : -1;
    } else if (ready < 0) {
        status = -1;
    }
    ::close(fds[0]);
    return status;
}

}  // namespace

int json_str(const char* json, const char* key, char* out, size_t size) {
    if (!out || size == 0) return 0;
    out[0] = 0;
    if (!json || !key) return 0;
    char quoted[80];
    const int qn = std::snprintf(quoted, sizeof quoted, "\"%s\"", key);
    if (qn < 0 || qn >= int(sizeof quoted)) return 0;
    const char* p = std::strstr(json, quoted);
    if (!p) return 0;
    p = std::strchr(p + qn, ':');
    if (!p) return 0;
    p++;
    while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') p++;
    if (*p != '"') return 0;
    p++;
    size_t n = 0;
    while (*p && *p != '"' && n + 1 < size) {
        char c = *p++;
        if (c == '\\' && *p) {
            const char e = *p++;
            c = e == 'n' ? '\n' : e == 'r' ? '\r' : e == 't' ? '\t' : e;
        }
        out[n++] = c;
    }
    out[n] = 0;
    return n > 0;
}

int parse_reply(const char* reply, size_t length, char* body, size_t body_size) {
    if (body && body_size) body[0] = 0;
    if (!reply || length < 12) return -4;
    int status = 0;
    for (int i = 9; i < 12; i++) {
        if (reply[i] < '0' || reply[i] > '9') return -4;
        status = status * 10 + (reply[i] - '0');
    }
    const char* end = reply + length;
    static constexpr char kBlank[] = "\r\n\r\n";
    for (const char* p = reply; p + 4 <= end; p++) {
        if (std::memcmp(p, kBlank, 4) != 0) continue;
        p += 4;
        const size_t n = size_t(end - p);
        if (body && body_size) {
            const size_t take = n < body_size - 1 ? n : body_size - 1;
            std::memcpy(body, p, take);
            body[take] = 0;
        }
        break;
    }
    return status;
}

void escape_field(const char* text, char* out, size_t out_size) {
    if (!out || out_size == 0) return;
    size_t n = 0;
    for (const char* p = text ? text : ""; *p; p++) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c < 0x20) continue;
        const bool escaped = c == '"' || c == '\\';
        if (n + (escaped ? 2 : 1) >= out_size) break;
        if (escaped) out[n++] = '\\';
        out[n++] = char(c);
    }
    out[n] = 0;
}

}  // namespace rnet_account_impl

using namespace rnet_account_impl;

void rnet_account_set_secret_path(const char* path) {
    std::lock_guard<std::mutex> guard(s_lock);
    base_copy_text(s_texts.secret_path, path);
}

void rnet_account_init(const char* lobby_url) {
    if (lobby_url) set_server(lobby_url);
    bool first = false;
    if (!s_initialised.compare_exchange_strong(first, true)) return;
    s_state.store(RNET_ACCOUNT_SIGNED_OUT);
    load_credential();
}

void rnet_account_pump() {
    if (!s_initialised.load() || s_worker_running.load() || s_resume_attempted.load()) return;
    {
        std::lock_guard<std::mutex> guard(s_lock);
        if (!s_texts.player_id[0] || !s_texts.secret[0]) return;
    }
    s_resume_attempted.store(true);
    const int before = s_state.exchange(RNET_ACCOUNT_WORKING);
    if (!start_worker(kActionResume)) s_state.store(before);
}

int rnet_account_available() { return s_unavailable.load() ? 0 : 1; }

int rnet_account_login_begin() {
    set_error("");
    s_state.store(RNET_ACCOUNT_WORKING);
    if (s_worker_running.load()) {
        s_cancel.store(true);
        if (!wait_for_worker(kCancelWaitSteps, kCancelWaitMs)) {
            fail(kM1);
            return -1;
        }
    }
    s_cancel.store(false);
    if (!start_worker(kActionSignIn)) {
        fail(kM1);
        return -1;
    }
    return 0;
}

int rnet_account_sign_out() { return start_worker(kActionSignOut) ? 0 : -1; }

int rnet_account_set_handle(const char* handle) {
    if (!handle || !handle[0] || s_worker_running.load()) return -1;
    {
        std::lock_guard<std::mutex> guard(s_lock);
        base_copy_text(s_texts.requested_handle, handle);
        s_texts.error[0] = 0;
    }
    if (!start_worker(kActionRename)) return -1;
    wait_for_worker(kRenameWaitSteps, kRenameWaitMs);
    std::lock_guard<std::mutex> guard(s_lock);
    return s_texts.error[0] ? -1 : 0;
}

int rnet_account_state() { return s_state.load(); }

namespace {

template <size_t N>
const char* copy_out(char (&copy)[N], const char (&field)[N]) {
    std::lock_guard<std::mutex> guard(s_lock);
    std::memcpy(copy, field, N);
    return copy;
}

}  // namespace

const char* rnet_account_handle() {
    thread_local char copy[sizeof s_texts.handle];
    return copy_out(copy, s_texts.handle);
}

const char* rnet_account_username() {
    thread_local char copy[sizeof s_texts.username];
    return copy_out(copy, s_texts.username);
}

const char* rnet_account_error() {
    thread_local char copy[sizeof s_texts.error];
    return copy_out(copy, s_texts.error);
}

const char* rnet_account_session() {
    thread_local char copy[sizeof s_texts.session];
    return copy_out(copy, s_texts.session);
}

int rnet_open_url(const char* url) {
    if (!url || (std::strncmp(url, "http://", 7) != 0 && std::strncmp(url, "https://", 8) != 0)) {
        base_logf("rnet_account: refusing to open a non-http(s) URL\n");
        return 0;
    }
#if defined(__APPLE__)
    static constexpr const char* kOpener = "open";
#else
    static constexpr const char* kOpener = "xdg-open";
#endif
    std::string program;
    const int status = find_in_path(kOpener, program) ? launch_detached(program, url) : -1;
    // -2: still running after the wait, which a browser hand-off may be.
    if (status == 0 || status == -2) return 1;
    base_logf("rnet_account: could not launch a browser; visit:\n  %s\n", url);
    return 0;
}

void rnet_account_set_wait_hook(RnetAccountWaitFn fn, void* user) {
    s_wait_user.store(user);
    s_wait_fn.store(fn);
}

int rnet_account_reset_for_test() {
    s_cancel.store(true);
    if (!wait_for_worker(1000, 10)) return -1;
    s_cancel.store(false);
    s_state.store(RNET_ACCOUNT_SIGNED_OUT);
    s_initialised.store(false);
    s_resume_attempted.store(false);
    s_unavailable.store(false);
    s_action.store(0);
    std::lock_guard<std::mutex> guard(s_lock);
    s_texts = Texts{"", kDefaultPort, false, "", "", "", "", "", "", "", "", ""};
    return 0;
}
