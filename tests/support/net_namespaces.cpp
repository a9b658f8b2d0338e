#include "support/net_namespaces.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <initializer_list>
#include <vector>

namespace kxtest {

namespace {

// Runs ip with the arguments, output discarded; true on exit status 0.
bool run_ip(std::initializer_list<std::string> args) {
    std::vector<std::string> words{"ip"};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) return false;
    if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        if (null >= 0) {
            ::dup2(null, 1);
            ::dup2(null, 2);
        }
        ::execvp("ip", argv.data());
        ::_exit(127);
    }
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::atomic<int> s_serial{0};

}  // namespace

NetnsPair::NetnsPair() {
    if (::geteuid() != 0) {
        reason_ = "network namespaces need root";
        return;
    }
    const std::string tag = std::to_string(::getpid()) + "x" + std::to_string(s_serial++);
    host_name_ = "kxh" + tag;
    router_name_ = "kxr" + tag;
    const std::string veth_host = "kvh" + tag, veth_router = "kvr" + tag;
    if (veth_host.size() > 15) {
        reason_ = "interface name too long";
        return;
    }
    if (!run_ip({"netns", "add", host_name_}) || !run_ip({"netns", "add", router_name_})) {
        reason_ = "`ip netns add` failed (no iproute2 or no namespace support)";
        return;
    }
    const std::string host_cidr = std::string(kHostIp) + "/24", router_cidr = std::string(kRouterIp) + "/24";
    const bool made =
        run_ip({"link", "add", veth_host, "type", "veth", "peer", "name", veth_router}) &&
        run_ip({"link", "set", veth_host, "netns", host_name_}) &&
        run_ip({"link", "set", veth_router, "netns", router_name_}) &&
        run_ip({"-n", host_name_, "link", "set", "lo", "up"}) && run_ip({"-n", router_name_, "link", "set", "lo", "up"}) &&
        run_ip({"-n", host_name_, "addr", "add", host_cidr, "dev", veth_host}) &&
        run_ip({"-n", router_name_, "addr", "add", router_cidr, "dev", veth_router}) &&
        run_ip({"-n", host_name_, "link", "set", veth_host, "up"}) &&
        run_ip({"-n", router_name_, "link", "set", veth_router, "up"}) &&
        run_ip({"-n", host_name_, "route", "add", "default", "via", kRouterIp}) &&
        run_ip({"-n", router_name_, "route", "add", "default", "dev", veth_router});
    if (!made) {
        reason_ = "the veth pair between the namespaces could not be set up";
        return;
    }
    host_fd_ = ::open(("/var/run/netns/" + host_name_).c_str(), O_RDONLY | O_CLOEXEC);
    router_fd_ = ::open(("/var/run/netns/" + router_name_).c_str(), O_RDONLY | O_CLOEXEC);
    if (host_fd_ < 0 || router_fd_ < 0) {
        reason_ = "the namespace files cannot be opened";
        return;
    }
    ok_ = true;
}

NetnsPair::~NetnsPair() {
    if (host_fd_ >= 0) ::close(host_fd_);
    if (router_fd_ >= 0) ::close(router_fd_);
    // Deleting a namespace takes its end of the veth pair, and the pair with it.
    if (!host_name_.empty()) run_ip({"netns", "del", host_name_});
    if (!router_name_.empty()) run_ip({"netns", "del", router_name_});
}

ScopedNetns::ScopedNetns(int fd) {
    saved_ = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    ok_ = saved_ >= 0 && fd >= 0 && ::setns(fd, CLONE_NEWNET) == 0;
}

ScopedNetns::~ScopedNetns() {
    if (saved_ >= 0) {
        if (ok_) ::setns(saved_, CLONE_NEWNET);
        ::close(saved_);
    }
}

}  // namespace kxtest
