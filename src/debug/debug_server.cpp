// Debug server transport: the listener, the I/O thread that reads one line
// per connection, the hand-over to the emulation thread and the reply buffer.
#include "debug/debug_server.h"
#include "debug/debug_server_bounds.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/crash_trace.h"
#include "debug/debug_commands.h"
#include "debug/debug_env_arming.h"
#include "debug/frame_history.h"
#include "debug/phase_sampler.h"
#include "exec/abi/dispatch_trace.h"
#include "core/exec_services.h"
#include "base/env_switches.h"

namespace {

constexpr size_t kReqSize = 8192;
constexpr uint64_t kReplyInitial = 65536;
constexpr uint64_t kReplyMax = 67108864;
constexpr char kBusyLine[] = "{\"ok\":false,\"err\":\"emu busy or frozen\"}\n";

constexpr char kOverLine[] = "{\"ok\":false,\"err\":\"request line longer than 8191 bytes; refused\"}\n";
constexpr char kSilentLine[] = "{\"ok\":false,\"err\":\"no request line before the read deadline\"}\n";
constexpr char kCrowdedLine[] =
    "{\"ok\":false,\"err\":\"too many connections; closed one that sent no whole line\"}\n";
// Connections served at once. A new one is always taken: at the cap the
// connection that has waited longest without a whole line makes room, so
// silent clients cannot keep everyone else in the listen backlog.
constexpr size_t kMaxClients = 64;
// Connections taken per turn of the loop, so a flood of them still lets the
// loop serve the clients it has.
constexpr int kAcceptsPerTurn = 32;
// A reply that cannot be sent whole in this time is dropped (the client
// stopped reading).
constexpr uint64_t kSendDeadlineMs = 15000;
// After a refusal the rest of an oversized line is read and dropped for this
// long, so that closing does not reset the connection before the client has
// read the refusal.
constexpr uint64_t kDrainMs = 1000;

enum HandState { kIdle = 0, kPending = 1, kReady = 2, kTaken = 3 };

struct HandOver {
    std::mutex mu;
    std::condition_variable cv;
};

int s_listen_fd = -1;
int s_port = 4370;
int s_last_error = 0;
std::atomic<int> s_run{0};
std::thread* s_io_thread = nullptr;
HandOver* s_hand = nullptr;
// Raised with the hand-over state so that an idle poll is one flag test.
std::atomic<int> s_pending{0};
int s_state = kIdle;
char s_io_req[kReqSize];
uint8_t s_in_command = 0;
char* s_reply = nullptr;
uint64_t s_reply_cap = 0;
uint64_t s_reply_used = 0;
std::atomic<uint64_t> s_tcp_send_stall_ms{0};
std::atomic<uint64_t> s_tcp_clients_dropped{0};
int requested = 0;
std::atomic<int> s_busy_waits{30};
std::atomic<int> s_read_deadline_ms{10000};
bool s_quit_after_reply = false;
// Written by the emulation thread when a reply is ready, so the I/O thread
// wakes at once instead of at its next poll timeout.
int s_wake[2] = {-1, -1};

uint64_t mono_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u;
}

void wake_io_thread() {
    if (s_wake[1] < 0) return;
    const char b = 1;
    // A full pipe already holds a wake-up.
    (void)!write(s_wake[1], &b, 1);
}

// Blocking send with a 2 s timeout per send and 15 s per reply in total; used
// only when the server stops with replies still unsent.
void send_all_blocking(int fd, const char* data, size_t length) {
    const uint64_t start = mono_ms();
    const int flags = fcntl(fd, F_GETFL, 0);
    if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    timeval tv{2, 0};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    size_t sent = 0;
    while (sent < length) {
        if (mono_ms() - start > kSendDeadlineMs) break;
        size_t chunk = length - sent;
        if (chunk > 1048576) chunk = 1048576;
        const ssize_t n = send(fd, data + sent, chunk, MSG_NOSIGNAL);
        if (n < 1) break;
        sent += size_t(n);
    }
    if (flags >= 0) fcntl(fd, F_SETFL, flags);
    s_tcp_send_stall_ms.fetch_add(mono_ms() - start, std::memory_order_relaxed);
    // A reply that could not be sent whole leaves the client without it.
    if (sent < length) s_tcp_clients_dropped.fetch_add(1, std::memory_order_relaxed);
}

// One client connection. The I/O thread serves all of them from one poll
// loop, each with its own deadline, so a client that sends nothing or reads
// slowly holds up only itself.
struct Client {
    enum Phase { kReading, kQueued, kWaiting, kSending, kDraining, kDone };
    int fd = -1;
    Phase phase = kReading;
    std::string in;
    std::string out;
    size_t sent = 0;
    uint64_t deadline = 0;  // of the phase: reading, answer, sending, draining
    uint64_t accepted = 0;
    uint64_t send_start = 0;
    bool drain_after = false;  // the refusal of an oversized line
};

// Only a request whose command is ping; the word elsewhere (a note, a file
// name) is not one.
bool is_ping(const char* line) {
    char cmd[8];
    return json_get_str(line, "cmd", cmd, sizeof cmd) && strcmp(cmd, "ping") == 0;
}

// Answered on the I/O thread, so that a busy emulation thread still answers;
// the reply carries the request's id like every other.
std::string pong_line(const char* request) {
    char line[96];
    snprintf(line, sizeof line, "{\"id\":%d,\"ok\":true,\"pong\":true,\"io_thread\":true}\n",
             int(json_get_int(request, "id", 0)));
    return line;
}

void start_sending(Client& c, std::string text) {
    c.out = std::move(text);
    c.sent = 0;
    c.send_start = mono_ms();
    c.deadline = c.send_start + kSendDeadlineMs;
    c.phase = c.out.empty() ? Client::kDone : Client::kSending;
}

// Takes what the client sent; moves it on once a whole line is there.
void read_from(Client& c, std::deque<Client*>& queue) {
    char buf[kReqSize];
    const size_t room = kReqSize - c.in.size();
    const ssize_t n = recv(c.fd, buf, room, 0);
    if (n < 0) {
        if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) c.phase = Client::kDone;
        return;
    }
    if (n == 0) {
        // Closed before a whole line: nothing to answer.
        c.phase = Client::kDone;
        return;
    }
    c.in.append(buf, size_t(n));
    const size_t nl = c.in.find('\n');
    if (nl == std::string::npos) {
        // No line end within 8191 bytes: the line is refused whole rather
        // than cut and run as something the client did not send.
        if (c.in.size() >= kReqSize) {
            start_sending(c, kOverLine);
            c.drain_after = true;
            c.in.clear();
            c.in.shrink_to_fit();
        }
        return;
    }
    c.in.resize(nl);
    if (!c.in.empty() && c.in.back() == '\r') c.in.pop_back();
    if (c.in.empty()) {
        c.phase = Client::kDone;
    } else if (is_ping(c.in.c_str())) {
        start_sending(c, pong_line(c.in.c_str()));
    } else {
        c.phase = Client::kQueued;
        c.deadline = mono_ms() + uint64_t(s_busy_waits.load()) * 1000u;
        queue.push_back(&c);
    }
}

void send_to(Client& c) {
    while (c.sent < c.out.size()) {
        const ssize_t n = send(c.fd, c.out.data() + c.sent, c.out.size() - c.sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                s_tcp_clients_dropped.fetch_add(1, std::memory_order_relaxed);
                c.phase = Client::kDone;
            }
            return;
        }
        c.sent += size_t(n);
    }
    s_tcp_send_stall_ms.fetch_add(mono_ms() - c.send_start, std::memory_order_relaxed);
    if (c.drain_after) {
        shutdown(c.fd, SHUT_WR);
        c.phase = Client::kDraining;
        c.deadline = mono_ms() + kDrainMs;
        return;
    }
    c.phase = Client::kDone;
}

// The hand-over to the emulation thread: one request at a time, in the order
// the lines arrived. Called with the I/O thread's clients.
void hand_over(std::deque<Client*>& queue, Client*& running, uint64_t now) {
    std::unique_lock<std::mutex> lock(s_hand->mu);
    if (running) {
        if (s_state == kReady) {
            std::string reply(s_reply ? s_reply : "", size_t(s_reply_used));
            s_state = kIdle;
            s_hand->cv.notify_all();
            start_sending(*running, std::move(reply));
            running = nullptr;
        } else if (s_state == kPending && now >= running->deadline) {
            // Not taken yet: withdraw it, so the busy answer is true and a
            // retry never runs the request twice. A request the emulation
            // thread has taken is answered when it ends.
            s_state = kIdle;
            s_pending.store(0, std::memory_order_release);
            start_sending(*running, kBusyLine);
            running = nullptr;
        }
    }
    // Requests still queued past their wait get the same answer.
    while (!queue.empty() && now >= queue.front()->deadline && (running || s_state != kIdle)) {
        start_sending(*queue.front(), kBusyLine);
        queue.pop_front();
    }
    if (!running && s_state == kIdle && !queue.empty()) {
        running = queue.front();
        queue.pop_front();
        running->phase = Client::kWaiting;
        memcpy(s_io_req, running->in.c_str(), running->in.size() + 1);
        s_state = kPending;
        s_pending.store(1, std::memory_order_release);
    }
}

// The client to close so that a new one can be taken: the one reading for
// the longest, preferring one that has sent nothing. Null when every client
// is past reading (those end by their own deadlines).
Client* make_room_victim(const std::vector<std::unique_ptr<Client>>& clients) {
    Client* best = nullptr;
    for (const auto& c : clients) {
        if (c->phase != Client::kReading) continue;
        if (!best || (c->in.empty() && !best->in.empty()) ||
            (c->in.empty() == best->in.empty() && c->accepted < best->accepted))
            best = c.get();
    }
    return best;
}

void accept_clients(std::vector<std::unique_ptr<Client>>& clients, uint64_t now) {
    for (int i = 0; i < kAcceptsPerTurn; ++i) {
        Client* victim = nullptr;
        if (clients.size() >= kMaxClients) {
            victim = make_room_victim(clients);
            if (!victim) return;
        }
        const int fd = accept4(s_listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) usleep(5000);
            return;
        }
        if (victim) {
            (void)!send(victim->fd, kCrowdedLine, sizeof kCrowdedLine - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
            s_tcp_clients_dropped.fetch_add(1, std::memory_order_relaxed);
            close(victim->fd);
            *victim = Client{};
            victim->fd = fd;
            victim->accepted = now;
            victim->deadline = now + uint64_t(s_read_deadline_ms.load());
            continue;
        }
        auto c = std::make_unique<Client>();
        c->fd = fd;
        c->accepted = now;
        c->deadline = now + uint64_t(s_read_deadline_ms.load());
        clients.push_back(std::move(c));
    }
}

void io_thread_main() {
    pthread_setname_np(pthread_self(), "psx-dbg-io");
    std::vector<std::unique_ptr<Client>> clients;
    std::deque<Client*> queue;
    Client* running = nullptr;
    std::vector<pollfd> fds;
    while (s_run.load()) {
        uint64_t now = mono_ms();
        int timeout = 200;
        fds.clear();
        fds.push_back({s_wake[0], POLLIN, 0});
        const bool room = clients.size() < kMaxClients || make_room_victim(clients);
        fds.push_back({s_listen_fd, short(room ? POLLIN : 0), 0});
        for (const auto& c : clients) {
            short events = 0;
            if (c->phase == Client::kReading || c->phase == Client::kDraining) events = POLLIN;
            if (c->phase == Client::kSending) events = POLLOUT;
            // A client waiting for its answer is not watched: a hang-up
            // would wake the loop on every turn until the answer is ready.
            const bool watched = c->phase != Client::kQueued && c->phase != Client::kWaiting;
            fds.push_back({watched ? c->fd : -1, events, 0});
            if (c->phase != Client::kWaiting && c->deadline > now && c->deadline - now < uint64_t(timeout))
                timeout = int(c->deadline - now);
        }
        if (running && running->deadline > now && running->deadline - now < uint64_t(timeout))
            timeout = int(running->deadline - now);
        const int r = poll(fds.data(), nfds_t(fds.size()), timeout);
        if (r < 0 && errno != EINTR && errno != EAGAIN) usleep(5000);
        now = mono_ms();
        if (r > 0 && (fds[0].revents & POLLIN)) {
            char drain[64];
            while (read(s_wake[0], drain, sizeof drain) > 0) {
            }
        }
        for (size_t i = 2; r > 0 && i < fds.size(); ++i) {
            Client& c = *clients[i - 2];
            const short ev = fds[i].revents;
            if (!ev) continue;
            if (c.phase == Client::kReading) {
                read_from(c, queue);
            } else if (c.phase == Client::kSending) {
                if (ev & (POLLERR | POLLHUP) && !(ev & POLLOUT)) {
                    s_tcp_clients_dropped.fetch_add(1, std::memory_order_relaxed);
                    c.phase = Client::kDone;
                } else {
                    send_to(c);
                }
            } else if (c.phase == Client::kDraining) {
                char sink[4096];
                const ssize_t n = recv(c.fd, sink, sizeof sink, 0);
                if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) c.phase = Client::kDone;
            }
        }
        if (r > 0 && (fds[1].revents & POLLIN)) accept_clients(clients, now);
        for (auto& c : clients) {
            if (now < c->deadline) continue;
            if (c->phase == Client::kReading) {
                start_sending(*c, kSilentLine);
            } else if (c->phase == Client::kSending) {
                s_tcp_send_stall_ms.fetch_add(now - c->send_start, std::memory_order_relaxed);
                s_tcp_clients_dropped.fetch_add(1, std::memory_order_relaxed);
                c->phase = Client::kDone;
            } else if (c->phase == Client::kDraining) {
                c->phase = Client::kDone;
            }
        }
        hand_over(queue, running, now);
        for (auto& c : clients)
            if (c->phase == Client::kSending && c->sent == 0) send_to(*c);
        for (size_t i = 0; i < clients.size();) {
            if (clients[i]->phase != Client::kDone) {
                ++i;
                continue;
            }
            close(clients[i]->fd);
            clients[i] = std::move(clients.back());
            clients.pop_back();
        }
    }
    // Stopping: replies already made are still delivered (the quit
    // acknowledgement among them); a request still waiting gets the busy
    // answer, as it would have after its wait.
    {
        std::lock_guard<std::mutex> lock(s_hand->mu);
        if (running && s_state == kReady) {
            start_sending(*running, std::string(s_reply ? s_reply : "", size_t(s_reply_used)));
            s_state = kIdle;
            running = nullptr;
        }
    }
    for (auto& c : clients) {
        if (c->phase == Client::kSending)
            send_all_blocking(c->fd, c->out.data() + c->sent, c->out.size() - c->sent);
        else if (c->phase == Client::kQueued || c->phase == Client::kWaiting)
            send_all_blocking(c->fd, kBusyLine, sizeof kBusyLine - 1);
        close(c->fd);
    }
}

bool env_is(const char* name, const char* value) {
    const char* v = base_env(name);
    return v && strcmp(v, value) == 0;
}

// Finds "key" (quoted) and returns the text after it with blanks and colons
// skipped; null when absent.
const char* find_value(const char* line, const char* key) {
    if (!line || !key) return nullptr;
    const size_t klen = strlen(key);
    for (const char* p = strchr(line, '"'); p; p = strchr(p + 1, '"')) {
        if (strncmp(p + 1, key, klen) == 0 && p[1 + klen] == '"') {
            const char* v = p + klen + 2;
            while (*v == ' ' || *v == '\t' || *v == ':') ++v;
            return v;
        }
    }
    return nullptr;
}

bool reply_append(const char* text, size_t len) {
    if (!s_in_command) return false;
    const uint64_t need = s_reply_used + uint64_t(len) + 2;
    if (need > s_reply_cap) {
        uint64_t cap = s_reply_cap ? s_reply_cap : kReplyInitial;
        while (cap < need) cap *= 2;
        if (cap > kReplyMax) return false;
        char* grown = static_cast<char*>(realloc(s_reply, size_t(cap)));
        if (!grown) return false;
        s_reply = grown;
        s_reply_cap = cap;
    }
    memcpy(s_reply + s_reply_used, text, len);
    s_reply[s_reply_used + len] = '\n';
    s_reply[s_reply_used + len + 1] = 0;
    s_reply_used += uint64_t(len) + 1;
    return true;
}

int request_id(const char* line) { return int(json_get_int(line, "id", 0)); }

void command_name(const char* line, char* name, size_t size) {
    if (json_get_str(line, "cmd", name, size)) return;
    size_t n = strnlen(line, size - 1);
    memcpy(name, line, n);
    name[n] = 0;
    while (n > 0 && (name[n - 1] == ' ' || name[n - 1] == '\r')) name[--n] = 0;
}

}  // namespace

extern "C" {

void debug_server_request(int flag) { requested = flag != 0 ? 1 : 0; }

int debug_server_requested(void) {
    if (env_is("PSX_DEBUG_SERVER", "1")) return 1;
    if (env_is("PSX_DEBUG_SERVER", "0")) return 0;
    return requested;
}

void debug_server_apply_request(uint16_t port) {
    int listening = 0;
    debug_server_get_status(&listening, nullptr, nullptr);
    if (env_is("PSX_DEBUG_SERVER", "0")) {
        if (listening) debug_server_shutdown();
        return;
    }
    if (env_is("PSX_DEBUG_SERVER", "1") || requested == 1) {
        if (!listening) debug_server_init(port);
        return;
    }
    if (listening) debug_server_shutdown();
}

void debug_server_get_status(int* listening, int* port, int* last_error) {
    if (listening) *listening = s_listen_fd >= 0 ? 1 : 0;
    if (port) *port = s_port;
    if (last_error) *last_error = s_last_error;
}

void debug_server_init(int port) {
    if (s_listen_fd >= 0) return;
    if (port > 0) s_port = port;
    frame_history_init();
    debug_env_arm_at_start();

    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) {
        s_last_error = errno;
        fprintf(stderr, "kestrix: debug server socket() FAILED\n");
        debug_server_shutdown();
        return;
    }
    const int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(uint16_t(s_port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A deep backlog: a burst of connections waits to be taken rather than
    // having its handshakes dropped and retried seconds later.
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0 || listen(fd, SOMAXCONN) < 0) {
        s_last_error = errno;
        fprintf(stderr, "kestrix: debug server bind(%d) FAILED\n", s_port);
        close(fd);
        debug_server_shutdown();
        return;
    }
    const int flags = fcntl(fd, F_GETFL, 0);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
        s_last_error = errno;
        close(fd);
        debug_server_shutdown();
        return;
    }
    s_listen_fd = fd;
    printf("kestrix: debug server LISTENING on 127.0.0.1:%d\n", s_port);
    fflush(stdout);
    phase_sampler_start();

    s_hand = new (std::nothrow) HandOver();
    // A command run before the server started (debug_server_run_line) may
    // have grown the reply buffer already: keep it.
    if (!s_reply) {
        s_reply = static_cast<char*>(malloc(kReplyInitial));
        s_reply_cap = s_reply ? kReplyInitial : 0;
    }
    s_reply_used = 0;
    const bool piped = pipe2(s_wake, O_NONBLOCK | O_CLOEXEC) == 0;
    if (s_hand && s_reply && piped) {
        s_run.store(1);
        try {
            s_io_thread = new std::thread(io_thread_main);
        } catch (...) {
            s_io_thread = nullptr;
            s_run.store(0);
        }
    }
    if (!s_io_thread) {
        debug_server_shutdown();
        return;
    }
    debug_env_arm_when_listening();
    debug_bios_init();
}

void debug_server_shutdown(void) {
    s_run.store(0);
    if (s_io_thread) {
        if (s_hand) {
            std::lock_guard<std::mutex> lock(s_hand->mu);
            s_hand->cv.notify_all();
        }
        wake_io_thread();
        s_io_thread->join();
        delete s_io_thread;
        s_io_thread = nullptr;
    }
    for (int& fd : s_wake) {
        if (fd >= 0) close(fd);
        fd = -1;
    }
    if (s_listen_fd >= 0) close(s_listen_fd);
    s_listen_fd = -1;
    delete s_hand;
    s_hand = nullptr;
    free(s_reply);
    s_reply = nullptr;
    s_reply_cap = 0;
    s_reply_used = 0;
    s_state = kIdle;
    s_pending.store(0);
    // The trace rings and what the environment armed stay for a restart.
    debug_bios_shutdown();
}

const char* debug_server_run_line(const char* line) {
    s_reply_used = 0;
    if (s_reply) s_reply[0] = 0;
    s_in_command = 1;
    if (line[0] != 0) {
        char name[64];
        command_name(line, name, sizeof name);
        const int id = request_id(line);
        if (DebugCommandFn fn = debug_server_find_command(name)) {
            ls_suppress_begin();
            fn(id, line);
            ls_suppress_end();
        } else {
            send_error(id, "unknown command");
        }
    }
    s_in_command = 0;
    return s_reply ? s_reply : "";
}

void debug_server_poll(void) {
    if (!s_hand || s_in_command) return;
    if (!s_pending.load(std::memory_order_acquire)) return;
    char line[kReqSize];
    {
        std::lock_guard<std::mutex> lock(s_hand->mu);
        if (s_state != kPending) return;
        memcpy(line, s_io_req, kReqSize);
        s_state = kTaken;
        s_pending.store(0, std::memory_order_relaxed);
    }
    debug_server_run_line(line);
    const bool quit = s_quit_after_reply;
    if (!s_hand) return;  // the command stopped the server
    std::unique_lock<std::mutex> lock(s_hand->mu);
    if (s_state == kTaken) {
        s_state = kReady;
        s_hand->cv.notify_all();
        wake_io_thread();
    }
    if (quit) {
        // Deliver the acknowledgement before the server stops; the send is
        // bounded, so this wait is too.
        s_hand->cv.wait_for(lock, std::chrono::seconds(20), [] { return s_state != kReady; });
        lock.unlock();
        psx_crash_trace_set_exit_origin("tcp_quit");
        debug_server_shutdown();
        exit(0);
    }
}

void debug_server_send_line(const char* text) {
    if (!text) return;
    reply_append(text, strlen(text));
}

void debug_server_send_fmt(const char* format, ...) {
    if (!s_in_command || !format) return;
    static char scratch[65536];
    va_list ap;
    va_start(ap, format);
    const int n = vsnprintf(scratch, sizeof scratch, format, ap);
    va_end(ap);
    if (n < 0) return;
    if (size_t(n) < sizeof scratch) {
        reply_append(scratch, size_t(n));
        return;
    }
    char* big = static_cast<char*>(malloc(size_t(n) + 1));
    if (!big) return;
    va_start(ap, format);
    const int m = vsnprintf(big, size_t(n) + 1, format, ap);
    va_end(ap);
    if (m == n) reply_append(big, size_t(n));
    free(big);
}

void send_ok(int id) { debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id); }

void send_error(int id, const char* error) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"%s\"}", id, error);
}

void append_word_array(char* buffer, size_t size, size_t* position, const uint32_t* words,
                       size_t count) {
    if (!buffer || !position || size < 2) return;
    size_t pos = *position;
    // Keep room for the closing bracket and the NUL whatever happens.
    if (pos + 2 > size) return;
    buffer[pos++] = '[';
    for (size_t i = 0; i < count && words; ++i) {
        if (size < 16 || pos >= size - 16) break;
        int n = snprintf(buffer + pos, size - pos, "%s\"0x%08X\"", i ? "," : "", words[i]);
        if (n < 0) break;
        pos += size_t(n);
    }
    buffer[pos++] = ']';
    buffer[pos] = 0;
    *position = pos;
}

char* json_get_str(const char* line, const char* key, char* out, size_t size) {
    const char* v = find_value(line, key);
    if (!v || !out || size == 0) return nullptr;
    size_t n = 0;
    if (*v == '"') {
        ++v;
        while (v[n] && v[n] != '"' && n < size - 1) ++n;
        memcpy(out, v, n);
        out[n] = 0;
        return out;
    }
    while (v[n] && v[n] != ' ' && v[n] != '\t' && v[n] != ',' && v[n] != '}' && n < size - 1) ++n;
    memcpy(out, v, n);
    out[n] = 0;
    bool digits = n > 0;
    for (size_t i = 0; i < n && digits; ++i) digits = out[i] >= '0' && out[i] <= '9';
    if (digits) {
        char hex[32];
        snprintf(hex, sizeof hex, "0x%llX", (unsigned long long)strtoull(out, nullptr, 10));
        snprintf(out, size, "%s", hex);
    }
    return out;
}

long json_get_int(const char* line, const char* key, long def) {
    const char* v = find_value(line, key);
    if (!v) return def;
    if (*v == '"') ++v;
    if (*v != '-' && !(*v >= '0' && *v <= '9')) return def;
    return strtol(v, nullptr, 0);
}

uint32_t hex_to_u32(const char* text) {
    if (!text) return 0;
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text += 2;
    uint32_t v = 0;
    for (;; ++text) {
        const char c = *text;
        uint32_t d;
        if (c >= '0' && c <= '9') d = uint32_t(c - '0');
        else if (c >= 'a' && c <= 'f') d = uint32_t(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F') d = uint32_t(c - 'A' + 10);
        else break;
        v = (v << 4) | d;
    }
    return v;
}

int json_get_hex(const char* line, const char* key, uint32_t* out) {
    char text[32];
    if (!json_get_str(line, key, text, sizeof text)) return 0;
    if (out) *out = hex_to_u32(text);
    return 1;
}

uint32_t json_get_hex_or(const char* line, const char* key, uint32_t def) {
    uint32_t v = def;
    json_get_hex(line, key, &v);
    return v;
}

int json_get_num(const char* line, const char* key, uint64_t* out) {
    char text[32];
    if (!json_get_str(line, key, text, sizeof text)) return 0;
    if (out) *out = strtoull(text, nullptr, 0);
    return 1;
}

uint64_t debug_server_get_tcp_stall_ms(void) { return s_tcp_send_stall_ms.load(std::memory_order_relaxed); }
uint64_t debug_server_get_tcp_clients_dropped(void) { return s_tcp_clients_dropped.load(std::memory_order_relaxed); }

}  // extern "C"

void debug_server_set_busy_waits(int waits) { s_busy_waits.store(waits > 0 ? waits : 1); }

void debug_server_set_read_deadline_ms(int ms) { s_read_deadline_ms.store(ms > 0 ? ms : 1); }

void debug_server_request_quit_after_reply() { s_quit_after_reply = true; }
