// The ICE backend on libnice: one GLib main context on its own thread serves
// every agent and runs its callbacks; one stream with one UDP component per
// agent. The description the peers exchange is the short libjuice-style text
// (ICE user fragment and password lines, then "a=candidate:" lines), not
// libnice's whole SDP, so a libjuice peer reads it.
#include "net/transport/links/rnet_ice_backend.h"

#if KX_HAVE_LIBNICE

#include <agent.h>
#include <netdb.h>
#include <sys/socket.h>

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

namespace {

struct Loop {
    GMainContext* context = nullptr;
    GMainLoop* loop = nullptr;
    std::thread thread;
    std::thread::id id;
};

Loop& shared_loop() {
    static Loop* l = [] {
        auto* loop = new Loop();
        loop->context = g_main_context_new();
        loop->loop = g_main_loop_new(loop->context, FALSE);
        std::mutex m;
        std::condition_variable cv;
        bool up = false;
        loop->thread = std::thread([loop, &m, &cv, &up] {
            g_main_context_push_thread_default(loop->context);
            {
                // Notified under the lock: the waiter's stack goes once it wakes.
                std::lock_guard<std::mutex> g(m);
                loop->id = std::this_thread::get_id();
                up = true;
                cv.notify_one();
            }
            g_main_loop_run(loop->loop);
        });
        loop->thread.detach();  // serves agents until the process ends
        std::unique_lock<std::mutex> g(m);
        cv.wait(g, [&] { return up; });
        return loop;
    }();
    return *l;
}

// Runs fn on the loop's thread and waits for it: no callback of an agent is
// running while fn runs.
template <typename Fn>
void on_loop(Fn fn) {
    Loop& l = shared_loop();
    if (std::this_thread::get_id() == l.id) {
        fn();
        return;
    }
    struct Call {
        Fn* fn;
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
    } call{&fn, {}, {}, false};
    g_main_context_invoke(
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
    gchar* line = nice_agent_generate_local_candidate_sdp(agent, c);
    if (line) n->cb.candidate(line, n->cb.user);
    g_free(line);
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
        n->agent = nice_agent_new_full(l.context, NICE_COMPATIBILITY_RFC5245, NICE_AGENT_OPTION_ICE_TRICKLE);
        if (!n->agent) {
            ok = false;
            return;
        }
        g_object_set(n->agent, "controlling-mode", c->controlling ? TRUE : FALSE, "upnp", FALSE, "ice-tcp", FALSE,
                     "ice-udp", TRUE, NULL);
        if (c->relay_only) g_object_set(n->agent, "force-relay", TRUE, NULL);
        if (c->stun_host && !c->relay_only) {
            const std::string ip = resolve_ipv4(c->stun_host);
            if (!ip.empty())
                g_object_set(n->agent, "stun-server", ip.c_str(), "stun-server-port", guint(c->stun_port), NULL);
        }
        if (c->bind_address) {
            NiceAddress a;
            nice_address_init(&a);
            if (!nice_address_set_from_string(&a, c->bind_address) || !nice_agent_add_local_address(n->agent, &a))
                ok = false;
        }
        n->stream = nice_agent_add_stream(n->agent, 1);
        if (!n->stream) {
            ok = false;
            return;
        }
        if (c->port_begin) nice_agent_set_port_range(n->agent, n->stream, 1, c->port_begin, c->port_end);
        if (c->turn_host) {
            const std::string ip = resolve_ipv4(c->turn_host);
            if (ip.empty() || !nice_agent_set_relay_info(n->agent, n->stream, 1, ip.c_str(), c->turn_port,
                                                         c->turn_user ? c->turn_user : "",
                                                         c->turn_pass ? c->turn_pass : "", NICE_RELAY_TYPE_TURN_UDP))
                ok = false;
        }
        n->handlers[0] = g_signal_connect(n->agent, "component-state-changed", G_CALLBACK(on_state), n);
        n->handlers[1] = g_signal_connect(n->agent, "new-candidate-full", G_CALLBACK(on_candidate), n);
        n->handlers[2] = g_signal_connect(n->agent, "candidate-gathering-done", G_CALLBACK(on_gathering_done), n);
        nice_agent_attach_recv(n->agent, n->stream, 1, l.context, on_recv, n);
    });
    if (!ok) {
        on_loop([&] {
            if (n->agent) g_object_unref(n->agent);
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
        nice_agent_attach_recv(n->agent, n->stream, 1, shared_loop().context, nullptr, nullptr);
        for (gulong id : n->handlers)
            if (id) g_signal_handler_disconnect(n->agent, id);
        // TURN allocations are released before the agent goes; it keeps its
        // own reference until then.
        nice_agent_close_async(
            n->agent, [](GObject* agent, GAsyncResult*, gpointer) { g_object_unref(agent); }, nullptr);
    });
    delete n;
}

int nice_gather(void* h) {
    auto* n = static_cast<Nice*>(h);
    int r = -1;
    on_loop([&] { r = nice_agent_gather_candidates(n->agent, n->stream) ? 0 : -1; });
    return r;
}

int nice_local_description(void* h, char* buf, std::size_t size) {
    auto* n = static_cast<Nice*>(h);
    gchar* ufrag = nullptr;
    gchar* pwd = nullptr;
    if (!nice_agent_get_local_credentials(n->agent, n->stream, &ufrag, &pwd)) return -1;
    std::string d = std::string("a=ice-ufrag:") + ufrag + "\r\na=ice-pwd:" + pwd + "\r\na=ice-options:ice2,trickle\r\n";
    g_free(ufrag);
    g_free(pwd);
    GSList* cands = nice_agent_get_local_candidates(n->agent, n->stream, 1);
    for (GSList* i = cands; i; i = i->next) {
        gchar* line = nice_agent_generate_local_candidate_sdp(n->agent, static_cast<NiceCandidate*>(i->data));
        if (line) d += std::string(line) + "\r\n";
        g_free(line);
    }
    g_slist_free_full(cands, reinterpret_cast<GDestroyNotify>(nice_candidate_free));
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
    return nice_agent_parse_remote_candidate_sdp(agent, stream, line.c_str());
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
        else if (NiceCandidate* c = parse_candidate(n->agent, n->stream, line.c_str())) cands = g_slist_append(cands, c);
        while (*end == '\r' || *end == '\n') ++end;
        p = end;
    }
    int r = -1;
    if (!ufrag.empty() && !pwd.empty() &&
        nice_agent_set_remote_credentials(n->agent, n->stream, ufrag.c_str(), pwd.c_str())) {
        r = 0;
        if (cands) nice_agent_set_remote_candidates(n->agent, n->stream, 1, cands);
    }
    g_slist_free_full(cands, reinterpret_cast<GDestroyNotify>(nice_candidate_free));
    return r;
}

int nice_remote_candidate(void* h, const char* line) {
    auto* n = static_cast<Nice*>(h);
    NiceCandidate* c = parse_candidate(n->agent, n->stream, line);
    if (!c) return -1;
    GSList one = {c, nullptr};
    const int added = nice_agent_set_remote_candidates(n->agent, n->stream, 1, &one);
    nice_candidate_free(c);
    return added > 0 ? 0 : -1;
}

int nice_remote_done(void* h) {
    auto* n = static_cast<Nice*>(h);
    return nice_agent_peer_candidate_gathering_done(n->agent, n->stream) ? 0 : -1;
}

int nice_send(void* h, const char* data, std::size_t length) {
    auto* n = static_cast<Nice*>(h);
    return nice_agent_send(n->agent, n->stream, 1, guint(length), data);
}

int nice_selected_candidates(void* h, char* local, std::size_t ls, char* remote, std::size_t rs) {
    auto* n = static_cast<Nice*>(h);
    NiceCandidate* l = nullptr;
    NiceCandidate* r = nullptr;
    if (!nice_agent_get_selected_pair(n->agent, n->stream, 1, &l, &r) || !l || !r) return -1;
    gchar* lt = nice_agent_generate_local_candidate_sdp(n->agent, l);
    gchar* rt = nice_agent_generate_local_candidate_sdp(n->agent, r);
    std::snprintf(local, ls, "%s", lt ? lt : "");
    std::snprintf(remote, rs, "%s", rt ? rt : "");
    g_free(lt);
    g_free(rt);
    return 0;
}

int nice_selected_addresses(void* h, char* local, std::size_t ls, char* remote, std::size_t rs) {
    auto* n = static_cast<Nice*>(h);
    NiceCandidate* l = nullptr;
    NiceCandidate* r = nullptr;
    if (!nice_agent_get_selected_pair(n->agent, n->stream, 1, &l, &r) || !l || !r) return -1;
    char la[NICE_ADDRESS_STRING_LEN], ra[NICE_ADDRESS_STRING_LEN];
    nice_address_to_string(&l->addr, la);
    nice_address_to_string(&r->addr, ra);
    std::snprintf(local, ls, "%s:%u", la, nice_address_get_port(&l->addr));
    std::snprintf(remote, rs, "%s:%u", ra, nice_address_get_port(&r->addr));
    return 0;
}

const rnet_ice_backend kNice = {
    "libnice",           nice_create,         nice_destroy,          nice_gather,
    nice_local_description, nice_remote_description, nice_remote_candidate, nice_remote_done,
    nice_send,           nice_selected_candidates, nice_selected_addresses,
};

}  // namespace

const rnet_ice_backend* rnet_ice_backend_libnice() { return &kNice; }

#else

// A build without libnice has no ICE backend of its own.
const rnet_ice_backend* rnet_ice_backend_libnice() { return nullptr; }

#endif
