#include "support/xvfb_display.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include <SDL3/SDL_stdinc.h>

namespace kxtest {

namespace {

pid_t s_xvfb = -1;
std::string s_display;
bool s_tried = false;

void stop_xvfb() {
    if (s_xvfb > 0) {
        kill(s_xvfb, SIGTERM);
        waitpid(s_xvfb, nullptr, 0);
        s_xvfb = -1;
    }
}

bool start_xvfb(std::string* display) {
    int fds[2];
    if (pipe(fds) != 0) return false;
    s_xvfb = fork();
    if (s_xvfb < 0) return false;
    if (s_xvfb == 0) {
        close(fds[0]);
        int null = open("/dev/null", O_RDWR);
        dup2(null, 1);
        dup2(null, 2);
        const std::string fd = std::to_string(fds[1]);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-maxclients", "2048", "-screen", "0",
               "1280x1024x24",
               static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    std::string number;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (number.empty()) return false;
    *display = ":" + number;
    return true;
}

}  // namespace

// A test that ends the processes it started may take the server with them;
// a child that finds no display then skips. The server is started again.
static bool xvfb_alive() {
    if (s_xvfb <= 0) return false;
    if (waitpid(s_xvfb, nullptr, WNOHANG) == s_xvfb) return false;
    return kill(s_xvfb, 0) == 0;
}

std::string xvfb_display() {
    if (!s_tried) {
        s_tried = true;
        std::atexit(stop_xvfb);
        if (!start_xvfb(&s_display)) s_display.clear();
    } else if (!s_display.empty() && !xvfb_alive()) {
        s_xvfb = -1;
        if (!start_xvfb(&s_display)) s_display.clear();
    }
    return s_display;
}

std::string shared_xvfb_display() {
    const char* shared = std::getenv("KX_TEST_SHARED_DISPLAY");
    if (shared && *shared) return shared;
    return xvfb_display();
}

void sdl_use_x11_display(const std::string& display) {
    setenv("DISPLAY", display.c_str(), 1);
    setenv("SDL_VIDEODRIVER", "x11", 1);
    SDL_Environment* env = SDL_GetEnvironment();
    SDL_SetEnvironmentVariable(env, "DISPLAY", display.c_str(), true);
    SDL_SetEnvironmentVariable(env, "SDL_VIDEODRIVER", "x11", true);
}

}  // namespace kxtest
