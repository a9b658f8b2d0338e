// The in-memory ICE backend: synchronous, single-threaded, driven by tests.
#include "net/transport/links/rnet_ice_fake.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "net/transport/links/rnet_ice.h"
#include "net/transport/links/rnet_ice_backend.h"

struct rnet_ice_fake {
    rnet_ice_backend_config config{};
    std::string stun, turn;
    rnet_ice_fake* peer = nullptr;
    std::vector<std::string> gathered;
    int gathers = 0;
    int remote_descriptions = 0;
    int remote_candidates = 0;
    int remote_done = 0;
    int state = 0;
    int serial = 0;
};

namespace {

std::mutex s_lock;
std::vector<std::string> s_script;
int s_failure = 0;
std::vector<rnet_ice_fake*> s_live;
int s_serial = 0;

void* fake_create(const rnet_ice_backend_config* c) {
    std::lock_guard<std::mutex> g(s_lock);
    if (s_failure == 1) return nullptr;
    auto* f = new rnet_ice_fake();
    f->config = *c;
    f->serial = ++s_serial;
    f->stun = c->stun_host ? c->stun_host : "";
    f->turn = c->turn_host ? c->turn_host : "";
    f->config.stun_host = nullptr;
    f->config.turn_host = nullptr;
    s_live.push_back(f);
    return f;
}

void fake_destroy(void* h) {
    auto* f = static_cast<rnet_ice_fake*>(h);
    std::lock_guard<std::mutex> g(s_lock);
    for (auto* o : s_live)
        if (o->peer == f) o->peer = nullptr;
    for (auto it = s_live.begin(); it != s_live.end(); ++it)
        if (*it == f) {
            s_live.erase(it);
            break;
        }
    delete f;
}

int fake_gather(void* h) {
    auto* f = static_cast<rnet_ice_fake*>(h);
    std::vector<std::string> script;
    {
        std::lock_guard<std::mutex> g(s_lock);
        if (s_failure == 2) return -1;
        script = s_script;
    }
    ++f->gathers;
    f->gathered = script;
    f->state = RNET_ICE_GATHERING;
    const auto& cb = f->config.callbacks;
    cb.state_changed(RNET_ICE_GATHERING, cb.user);
    for (const auto& line : script) cb.candidate(("a=candidate:" + line).c_str(), cb.user);
    cb.gathering_done(cb.user);
    return 0;
}

int fake_local_description(void* h, char* buf, std::size_t size) {
    auto* f = static_cast<rnet_ice_fake*>(h);
    std::string d = "a=ice-ufrag:fake\r\na=ice-pwd:fakefakefakefakefakefake\r\n";
    for (const auto& line : f->gathered) d += "a=candidate:" + line + "\r\n";
    std::snprintf(buf, size, "%s", d.c_str());
    return 0;
}

int fake_remote_description(void* h, const char* text) {
    auto* f = static_cast<rnet_ice_fake*>(h);
    if (!std::strstr(text, "a=ice-ufrag:")) return -1;
    ++f->remote_descriptions;
    return 0;
}

int fake_remote_candidate(void* h, const char*) {
    ++static_cast<rnet_ice_fake*>(h)->remote_candidates;
    return 0;
}

int fake_remote_done(void* h) {
    ++static_cast<rnet_ice_fake*>(h)->remote_done;
    return 0;
}

int fake_send(void* h, const char* data, std::size_t length) {
    auto* f = static_cast<rnet_ice_fake*>(h);
    if (!f->peer) return -1;
    const auto& cb = f->peer->config.callbacks;
    cb.recv(data, length, cb.user);
    return 0;
}

int fake_selected_candidates(void* h, char* local, std::size_t ls, char* remote, std::size_t rs) {
    auto* f = static_cast<rnet_ice_fake*>(h);
    if (!f->peer || f->gathered.empty()) return -1;
    std::snprintf(local, ls, "a=candidate:%s", f->gathered.front().c_str());
    std::snprintf(remote, rs, "a=candidate:%s",
                  f->peer->gathered.empty() ? "" : f->peer->gathered.front().c_str());
    return 0;
}

int fake_selected_addresses(void* h, char* local, std::size_t ls, char* remote, std::size_t rs) {
    auto* f = static_cast<rnet_ice_fake*>(h);
    if (!f->peer) return -1;
    std::snprintf(local, ls, "127.0.0.1:%u", unsigned(f->config.port_begin));
    std::snprintf(remote, rs, "127.0.0.1:%u", unsigned(f->peer->config.port_begin));
    return 0;
}

const rnet_ice_backend kFake = {
    "fake",         fake_create,      fake_destroy,          fake_gather,
    fake_local_description, fake_remote_description, fake_remote_candidate, fake_remote_done,
    fake_send,      fake_selected_candidates, fake_selected_addresses,
};

}  // namespace

const rnet_ice_backend* rnet_ice_fake_backend() { return &kFake; }

rnet_ice_fake* rnet_ice_fake_of(const rnet_ice_agent* agent) {
    return static_cast<rnet_ice_fake*>(rnet_ice_agent_backend_handle(agent));
}

void rnet_ice_fake_script_candidates(const char* const* lines, int count) {
    std::lock_guard<std::mutex> g(s_lock);
    s_script.clear();
    for (int i = 0; lines && i < count; ++i) s_script.emplace_back(lines[i]);
}

void rnet_ice_fake_set_failure(int mode) {
    std::lock_guard<std::mutex> g(s_lock);
    s_failure = mode;
}

void rnet_ice_fake_set_state(rnet_ice_fake* fake, int state) {
    if (!fake) return;
    fake->state = state;
    fake->config.callbacks.state_changed(state, fake->config.callbacks.user);
}

void rnet_ice_fake_join(rnet_ice_fake* a, rnet_ice_fake* b) {
    if (!a || !b) return;
    a->peer = b;
    b->peer = a;
}

void rnet_ice_fake_deliver(rnet_ice_fake* fake, const void* data, std::size_t length) {
    if (fake) fake->config.callbacks.recv(static_cast<const char*>(data), length, fake->config.callbacks.user);
}

int rnet_ice_fake_has_stun(const rnet_ice_fake* f) { return f && !f->stun.empty() ? 1 : 0; }
int rnet_ice_fake_has_turn(const rnet_ice_fake* f) { return f && !f->turn.empty() ? 1 : 0; }
int rnet_ice_fake_gathers(const rnet_ice_fake* f) { return f ? f->gathers : 0; }
int rnet_ice_fake_remote_descriptions(const rnet_ice_fake* f) { return f ? f->remote_descriptions : 0; }
int rnet_ice_fake_remote_candidates(const rnet_ice_fake* f) { return f ? f->remote_candidates : 0; }
int rnet_ice_fake_remote_done(const rnet_ice_fake* f) { return f ? f->remote_done : 0; }
int rnet_ice_fake_live_count() {
    std::lock_guard<std::mutex> g(s_lock);
    return int(s_live.size());
}

rnet_ice_fake* rnet_ice_fake_newest() {
    std::lock_guard<std::mutex> g(s_lock);
    return s_live.empty() ? nullptr : s_live.back();
}

int rnet_ice_fake_serial(const rnet_ice_fake* fake) { return fake ? fake->serial : 0; }
