// The ICE backend on libnice: one GLib main context on its own thread serves
// every agent and runs its callbacks; one stream with one UDP component per
// agent. The description the peers exchange is the short libjuice-style text
// (ICE user fragment and password lines, then "a=candidate:" lines), not
// libnice's whole SDP, so a libjuice peer reads it.
//
// libnice and the GLib it brings (some forty libraries) are loaded when the
// backend is first asked for, not linked: every process, most of which never
// start an agent, would otherwise pay for loading them at start-up. Its
// headers still give the types; every call goes through one table.
#include "net/transport/links/rnet_ice_backend.h"

#if KX_HAVE_LIBNICE

#include <agent.h>
#include <dlfcn.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "base/log.h"

#ifndef KX_LIBNICE_SONAME
#define KX_LIBNICE_SONAME "libnice.so.10"
#endif

namespace {

// Every libnice and GLib function the backend calls; libnice's handle finds
// GLib's through its own dependencies.
#define KX_NICE_FUNCTIONS(X)                     \
    X(nice_agent_new_full)                       \
    X(nice_agent_add_local_address)              \
    X(nice_agent_add_stream)                     \
    X(nice_agent_set_port_range)                 \
    X(nice_agent_set_relay_info)                 \
    X(nice_agent_attach_recv)                    \
    X(nice_agent_close_async)                    \
    X(nice_agent_gather_candidates)              \
    X(nice_agent_get_local_credentials)          \
    X(nice_agent_get_local_candidates)           \
    X(nice_agent_generate_local_candidate_sdp)   \
    X(nice_agent_parse_remote_candidate_sdp)     \
    X(nice_agent_set_remote_credentials)         \
    X(nice_agent_set_remote_candidates)          \
    X(nice_agent_peer_candidate_gathering_done)  \
    X(nice_agent_send)                           \
    X(nice_agent_get_selected_pair)              \
    X(nice_candidate_free)                       \
    X(nice_address_init)                         \
    X(nice_address_set_from_string)              \
    X(nice_address_to_string)                    \
    X(nice_address_get_port)                     \
    X(g_main_context_new)                        \
    X(g_main_context_push_thread_default)        \
    X(g_main_context_invoke)                     \
    X(g_main_loop_new)                           \
    X(g_main_loop_run)                           \
    X(g_main_loop_quit)                          \
    X(g_object_set)                              \
    X(g_object_unref)                            \
    X(g_signal_connect_data)                     \
    X(g_signal_handler_disconnect)               \
    X(g_slist_append)                            \
    X(g_slist_free_full)                         \
    X(g_free)

struct NiceApi {
#define KX_NICE_MEMBER(f) decltype(&::f) f = nullptr;
    KX_NICE_FUNCTIONS(KX_NICE_MEMBER)
#undef KX_NICE_MEMBER
};

// Set once by the first load that succeeds; the backend is handed out only then.
const NiceApi* api = nullptr;

// The library's functions, or null after one log line naming what is missing.
const NiceApi* load_nice(const char* file) {
    void* lib = dlopen(file, RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        const char* why = dlerror();
        base_logf("rnet_ice: libnice not loaded, no ICE backend: %s\n", why ? why : file);
        return nullptr;
    }
    auto* a = new NiceApi();
    const char* missing = nullptr;
#define KX_NICE_LOAD(f)                                                         \
    if (!missing && !(a->f = reinterpret_cast<decltype(a->f)>(dlsym(lib, #f)))) \
        missing = #f;
    KX_NICE_FUNCTIONS(KX_NICE_LOAD)
#undef KX_NICE_LOAD
    if (missing) {
        base_logf("rnet_ice: libnice not loaded, no ICE backend: %s has no %s\n", file, missing);
        delete a;
        dlclose(lib);
        return nullptr;
    }
    return a;  // the library stays loaded for the process's agents
}

struct Loop {
    GMainContext* context = nullptr;
    GMainLoop* loop = nullptr;
    std::thread thread;
    std::thread::id id;
    pid_t owner = 0;
    std::mutex m;
    std::condition_variable cv;
    std::atomic<bool> ended{false};
};

Loop* s_loop = nullptr;

// The loop stops before the process's teardown: an agent's close (a TURN
// release) may still be in flight, and its callbacks must not run while exit
// frees what GLib and the C++ runtime hold (a test process once ended with a
// corrupted heap after its agents closed). A forked child has no loop
// thread; it leaves the loop alone.
void stop_loop_at_exit() {
    Loop* l = s_loop;
    if (!l || ::getpid() != l->owner) return;
    api->g_main_loop_quit(l->loop);
    std::unique_lock<std::mutex> g(l->m);
    l->cv.wait_for(g, std::chrono::seconds(2), [l] { return l->ended.load(); });
}

Loop& shared_loop() {
    static Loop* l = [] {
        auto* loop = new Loop();
        loop->context = api->g_main_context_new();
        loop->loop = api->g_main_loop_new(loop->context, FALSE);
        std::mutex m;
        std::condition_variable cv;
        bool up = false;
        loop->thread = std::thread([loop, &m, &cv, &up] {
            api->g_main_context_push_thread_default(loop->context);
            {
                // Notified under the lock: the waiter's stack goes once it wakes.
                std::lock_guard<std::mutex> g(m);
                loop->id = std::this_thread::get_id();
                up = true;
                cv.notify_one();
            }
            api->g_main_loop_run(loop->loop);
            std::lock_guard<std::mutex> g(loop->m);
            loop->ended = true;
            loop->cv.notify_all();
        });
        loop->thread.detach();  // serves agents until the process ends
        std::unique_lock<std::mutex> g(m);
        cv.wait(g, [&] { return up; });
        loop->owner = ::getpid();
        s_loop = loop;
        std::atexit(stop_loop_at_exit);
        return loop;
    }();
    return *l;
}

// Runs fn on the loop's thread and waits for it: no callback of an agent is
// running while fn runs.
template <typename Fn>
void on_loop(Fn fn) {
    Loop& l = shared_loop();
    // Once the loop has stopped (the process is ending), nothing else runs
    // an agent's calls: make them here rather than wait for a loop that is gone.
    if (std::this_thread::get_id() == l.id || l.ended.load()) {
        fn();
        return;
    }
    struct Call {
        Fn* fn;
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
    } call{&fn, {}, {}, false};
    api->g_main_context_invoke(
        l.context,
        [](gpointer p) -> gboolean {
            auto* c = static_cast<Call*>(p);
            (*c->fn)();
            std::lock_guard<std::mutex> g(c->m);
            c->done = true;
            c->cv.notify_one();
            return G_SOURCE_REMOVE;
        },
        &call);
    std::unique_lock<std::mutex> g(call.m);
    call.cv.wait(g, [&] { return call.done; });
}

struct Nice {
    NiceAgent* agent = nullptr;
    guint stream = 0;
    rnet_ice_backend_callbacks cb{};
    gulong handlers[3] = {};
};

// IPv4 first: the text of the host's address, or empty.
std::string resolve_ipv4(const char* host) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* res = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &res) != 0 || !res) return "";
    char text[64] = {};
    getnameinfo(res->ai_addr, res->ai_addrlen, text, sizeof text, nullptr, 0, NI_NUMERICHOST);
    freeaddrinfo(res);
    return text;
}

void on_state(NiceAgent*, guint, guint, guint state, gpointer user) {
    auto* n = static_cast<Nice*>(user);
    // DISCONNECTED..FAILED are 0..5 as the agent numbers them; READY is completed.
    n->cb.state_changed(state <= NICE_COMPONENT_STATE_FAILED ? int(state) : 0, n->cb.user);
}

void on_candidate(NiceAgent* agent, NiceCandidate* c, gpointer user) {
    auto* n = static_cast<Nice*>(user);
    gchar* line = api->nice_agent_generate_local_candidate_sdp(agent, c);
    if (line) n->cb.candidate(line, n->cb.user);
    api->g_free(line);
}

void on_gathering_done(NiceAgent*, guint, gpointer user) {
    auto* n = static_cast<Nice*>(user);
    n->cb.gathering_done(n->cb.user);
}

void on_recv(NiceAgent*, guint, guint, guint len, gchar* buf, gpointer user) {
    auto* n = static_cast<Nice*>(user);
    n->cb.recv(buf, len, n->cb.user);
}

void* nice_create(const rnet_ice_backend_config* c) {
    Loop& l = shared_loop();
    auto* n = new Nice();
    n->cb = c->callbacks;
    bool ok = true;
    on_loop([&] {
        n->agent = api->nice_agent_new_full(l.context, NICE_COMPATIBILITY_RFC5245, NICE_AGENT_OPTION_ICE_TRICKLE);
        if (!n->agent) {
            ok = false;
            return;
        }
        api->g_object_set(n->agent, "controlling-mode", c->controlling ? TRUE : FALSE, "upnp", FALSE, "ice-tcp",
                          FALSE, "ice-udp", TRUE, NULL);
        if (c->relay_only) api->g_object_set(n->agent, "force-relay", TRUE, NULL);
        if (c->stun_host && !c->relay_only) {
            const std::string ip = resolve_ipv4(c->stun_host);
            if (!ip.empty())
                api->g_object_set(n->agent, "stun-server", ip.c_str(), "stun-server-port", guint(c->stun_port),
                                  NULL);
        }
        if (c->bind_address) {
            NiceAddress a;
            api->nice_address_init(&a);
            if (!api->nice_address_set_from_string(&a, c->bind_address) ||
                !api->nice_agent_add_local_address(n->agent, &a))
                ok = false;
        }
        n->stream = api->nice_agent_add_stream(n->agent, 1);
        if (!n->stream) {
            ok = false;
            return;
        }
        if (c->port_begin) api->nice_agent_set_port_range(n->agent, n->stream, 1, c->port_begin, c->port_end);
        if (c->turn_host) {
            const std::string ip = resolve_ipv4(c->turn_host);
            if (ip.empty() || !api->nice_agent_set_relay_info(n->agent, n->stream, 1, ip.c_str(), c->turn_port,
                                                              c->turn_user ? c->turn_user : "",
                                                              c->turn_pass ? c->turn_pass : "",
                                                              NICE_RELAY_TYPE_TURN_UDP))
                ok = false;
        }
        // g_signal_connect is a macro over g_signal_connect_data.
        const auto connect = [&](const char* signal, GCallback fn) {
            return api->g_signal_connect_data(n->agent, signal, fn, n, nullptr, GConnectFlags(0));
        };
        n->handlers[0] = connect("component-state-changed", G_CALLBACK(on_state));
        n->handlers[1] = connect("new-candidate-full", G_CALLBACK(on_candidate));
        n->handlers[2] = connect("candidate-gathering-done", G_CALLBACK(on_gathering_done));
        api->nice_agent_attach_recv(n->agent, n->stream, 1, l.context, on_recv, n);
    });
    if (!ok) {
        on_loop([&] {
            if (n->agent) api->g_object_unref(n->agent);
        });
        delete n;
        return nullptr;
    }
    return n;
}

void nice_destroy(void* h) {
    auto* n = static_cast<Nice*>(h);
    if (!n) return;
    on_loop([&] {
        api->nice_agent_attach_recv(n->agent, n->stream, 1, shared_loop().context, nullptr, nullptr);
        for (gulong id : n->handlers)
            if (id) api->g_signal_handler_disconnect(n->agent, id);
        // TURN allocations are released before the agent goes; it keeps its
        // own reference until then.
        api->nice_agent_close_async(
            n->agent, [](GObject* agent, GAsyncResult*, gpointer) { api->g_object_unref(agent); }, nullptr);
    });
    delete n;
}

int nice_gather(void* h) {
    auto* n = static_cast<Nice*>(h);
    int r = -1;
    on_loop([&] { r = api->nice_agent_gather_candidates(n->agent, n->stream) ? 0 : -1; });
    return r;
}

int nice_local_description(void* h, char* buf, std::size_t size) {
    auto* n = static_cast<Nice*>(h);
    gchar* ufrag = nullptr;
    gchar* pwd = nullptr;
    if (!api->nice_agent_get_local_credentials(n->agent, n->stream, &ufrag, &pwd)) return -1;
    std::string d = std::string("a=ice-ufrag:") + ufrag + "\r\na=ice-pwd:" + pwd + "\r\na=ice-options:ice2,trickle\r\n";
    api->g_free(ufrag);
    api->g_free(pwd);
    GSList* cands = api->nice_agent_get_local_candidates(n->agent, n->stream, 1);
    for (GSList* i = cands; i; i = i->next) {
        gchar* line = api->nice_agent_generate_local_candidate_sdp(n->agent, static_cast<NiceCandidate*>(i->data));
        if (line) d += std::string(line) + "\r\n";
        api->g_free(line);
    }
    api->g_slist_free_full(cands, reinterpret_cast<GDestroyNotify>(api->nice_candidate_free));
    if (d.size() + 1 > size) return -1;
    std::memcpy(buf, d.c_str(), d.size() + 1);
    return 0;
}

// "a=candidate:..." with or without its "a=".
NiceCandidate* parse_candidate(NiceAgent* agent, guint stream, const char* text) {
    while (*text == ' ' || *text == '\t') ++text;
    std::string line = std::strncmp(text, "a=", 2) == 0 ? text : std::string("a=") + text;
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n' || line.back() == ' ')) line.pop_back();
    if (line.compare(0, 12, "a=candidate:") != 0) return nullptr;
    return api->nice_agent_parse_remote_candidate_sdp(agent, stream, line.c_str());
}

int nice_remote_description(void* h, const char* text) {
    auto* n = static_cast<Nice*>(h);
    std::string ufrag, pwd;
    GSList* cands = nullptr;
    const char* p = text;
    while (*p) {
        const char* end = p;
        while (*end && *end != '\r' && *end != '\n') ++end;
        std::string line(p, std::size_t(end - p));
        if (line.compare(0, 12, "a=ice-ufrag:") == 0) ufrag = line.substr(12);
        else if (line.compare(0, 10, "a=ice-pwd:") == 0) pwd = line.substr(10);
        else if (NiceCandidate* c = parse_candidate(n->agent, n->stream, line.c_str()))
            cands = api->g_slist_append(cands, c);
        while (*end == '\r' || *end == '\n') ++end;
        p = end;
    }
    int r = -1;
    if (!ufrag.empty() && !pwd.empty() &&
        api->nice_agent_set_remote_credentials(n->agent, n->stream, ufrag.c_str(), pwd.c_str())) {
        r = 0;
        if (cands) api->nice_agent_set_remote_candidates(n->agent, n->stream, 1, cands);
    }
    api->g_slist_free_full(cands, reinterpret_cast<GDestroyNotify>(api->nice_candidate_free));
    return r;
}

int nice_remote_candidate(void* h, const char* line) {
    auto* n = static_cast<Nice*>(h);
    NiceCandidate* c = parse_candidate(n->agent, n->stream, line);
    if (!c) return -1;
    GSList one = {c, nullptr};
    const int added = api->nice_agent_set_remote_candidates(n->agent, n->stream, 1, &one);
    api->nice_candidate_free(c);
    return added > 0 ? 0 : -1;
}

int nice_remote_done(void* h) {
    auto* n = static_cast<Nice*>(h);
    return api->nice_agent_peer_candidate_gathering_done(n->agent, n->stream) ? 0 : -1;
}

int nice_send(void* h, const char* data, std::size_t length) {
    auto* n = static_cast<Nice*>(h);
    return api->nice_agent_send(n->agent, n->stream, 1, guint(length), data);
}

int nice_selected_candidates(void* h, char* local, std::size_t ls, char* remote, std::size_t rs) {
    auto* n = static_cast<Nice*>(h);
    NiceCandidate* l = nullptr;
    NiceCandidate* r = nullptr;
    if (!api->nice_agent_get_selected_pair(n->agent, n->stream, 1, &l, &r) || !l || !r) return -1;
    gchar* lt = api->nice_agent_generate_local_candidate_sdp(n->agent, l);
    gchar* rt = api->nice_agent_generate_local_candidate_sdp(n->agent, r);
    std::snprintf(local, ls, "%s", lt ? lt : "");
    std::snprintf(remote, rs, "%s", rt ? rt : "");
    api->g_free(lt);
    api->g_free(rt);
    return 0;
}

int nice_selected_addresses(void* h, char* local, std::size_t ls, char* remote, std::size_t rs) {
    auto* n = static_cast<Nice*>(h);
    NiceCandidate* l = nullptr;
    NiceCandidate* r = nullptr;
    if (!api->nice_agent_get_selected_pair(n->agent, n->stream, 1, &l, &r) || !l || !r) return -1;
    char la[NICE_ADDRESS_STRING_LEN], ra[NICE_ADDRESS_STRING_LEN];
    api->nice_address_to_string(&l->addr, la);
    api->nice_address_to_string(&r->addr, ra);
    std::snprintf(local, ls, "%s:%u", la, api->nice_address_get_port(&l->addr));
    std::snprintf(remote, rs, "%s:%u", ra, api->nice_address_get_port(&r->addr));
    return 0;
}

const rnet_ice_backend kNice = {
    "libnice",           nice_create,         nice_destroy,          nice_gather,
    nice_local_description, nice_remote_description, nice_remote_candidate, nice_remote_done,
    nice_send,           nice_selected_candidates, nice_selected_addresses,
};

}  // namespace

const rnet_ice_backend* rnet_ice_backend_libnice() {
    // Loaded, or refused, once: a process without libnice logs it one time.
    static const bool loaded = [] {
        api = load_nice(KX_LIBNICE_SONAME);
        return api != nullptr;
    }();
    return loaded ? &kNice : nullptr;
}

int rnet_ice_libnice_loads(const char* library) {
    const NiceApi* a = load_nice(library);
    const int loaded = a ? 1 : 0;
    delete a;
    return loaded;
}

#else

// A build without libnice has no ICE backend of its own.
const rnet_ice_backend* rnet_ice_backend_libnice() { return nullptr; }

int rnet_ice_libnice_loads(const char*) { return 0; }

#endif
