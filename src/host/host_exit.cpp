#include "host/host_exit.h"

#include <cerrno>

namespace {

void no_shutdown() {}

void no_relaunch() { errno = ENOSYS; }

constexpr HostExitPort kDefaultHostExit = {no_shutdown, no_relaunch};

constinit const HostExitPort* g_host_exit = &kDefaultHostExit;

}  // namespace

const HostExitPort* host_exit_port() { return g_host_exit; }

void host_exit_port_set(const HostExitPort* port) { g_host_exit = port ? port : &kDefaultHostExit; }
