// The ICE backend under every ICE agent: the handful of operations and four
// callbacks the agent needs, with libnice (one GLib main-context thread for
// every agent) or an in-memory fake behind them. Callbacks may arrive on the
// backend's own thread, or synchronously inside an operation (the fake); the
// agent never holds its lock across an operation.
#pragma once
#include <cstddef>
#include <cstdint>

struct rnet_ice_backend_callbacks {
    void (*state_changed)(int state, void* user);
    void (*candidate)(const char* line, void* user);
    void (*gathering_done)(void* user);
    void (*recv)(const char* data, std::size_t length, void* user);
    void* user;
};

struct rnet_ice_backend_config {
    const char* stun_host;  // null: none
    uint16_t stun_port;
    const char* turn_host;  // null: none
    uint16_t turn_port;
    const char* turn_user;
    const char* turn_pass;
    const char* bind_address;  // null: any
    uint16_t port_begin;       // 0 and 0: any
    uint16_t port_end;
    int controlling;
    int relay_only;  // relayed candidates only, no STUN
    rnet_ice_backend_callbacks callbacks;
};

struct rnet_ice_backend {
    const char* name;
    void* (*create)(const rnet_ice_backend_config* config);  // null: refused
    void (*destroy)(void* handle);
    int (*gather_candidates)(void* handle);  // negative: failed
    int (*get_local_description)(void* handle, char* buffer, std::size_t size);  // 0: written
    int (*set_remote_description)(void* handle, const char* text);               // 0: applied
    int (*add_remote_candidate)(void* handle, const char* line);
    int (*set_remote_gathering_done)(void* handle);
    int (*send)(void* handle, const char* data, std::size_t length);  // negative: failed
    // Local and remote candidate lines of the selected pair; 0 when selected.
    int (*get_selected_candidates)(void* handle, char* local, std::size_t local_size, char* remote,
                                   std::size_t remote_size);
    int (*get_selected_addresses)(void* handle, char* local, std::size_t local_size, char* remote,
                                  std::size_t remote_size);
};

// The backend new agents use: the one installed, else libnice when built
// with it, else none (agents cannot be created).
const rnet_ice_backend* rnet_ice_backend_current();
// libnice's backend, loaded by the first call; null in a build without
// libnice or where it cannot be loaded (one log line says what is missing).
const rnet_ice_backend* rnet_ice_backend_libnice();
// Whether every libnice function the backend calls loads from the library
// file, with the same log line when not; the backend itself loads libnice's
// own file, so this is for trying others.
int rnet_ice_libnice_loads(const char* library);
// Null goes back to the built-in choice.
void rnet_ice_backend_install(const rnet_ice_backend* backend);
// The backend's handle under an agent (null when it has none).
void* rnet_ice_agent_backend_handle(const struct rnet_ice_agent* agent);
