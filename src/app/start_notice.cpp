#include "app/start_notice.h"

#include <SDL3/SDL.h>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "app/startup_state.h"
#include "cdrom/disc_identity.h"
#include "cdrom/disc_roster_select.h"
#include "config/user_settings.h"
#include "core/crash_trace.h"
#include "host/host_osd.h"
#include "host/process_services.h"
#include "state/replay_session.h"

namespace {

// SDL shows an X11 message box from a forked child and waits for it. While a
// box is up, the write end of a pipe on which such a child posts its pid;
// -1 otherwise.
std::atomic<int> s_box_pid_fd{-1};
pid_t s_box_parent = 0;

// In a child forked while a box is up: the signals end it as they would any
// program (it inherited handlers that only mark an exit), it dies with the
// program, and it tells the program its pid.
void box_child_after_fork() {
    const int fd = s_box_pid_fd.load();
    if (fd < 0) return;
    ::signal(SIGINT, SIG_DFL);
    ::signal(SIGTERM, SIG_DFL);
    ::signal(SIGUSR1, SIG_DFL);
#ifdef __linux__
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != s_box_parent) ::_exit(0);
#endif
    const pid_t self = ::getpid();
    if (::write(fd, &self, sizeof self) != static_cast<ssize_t>(sizeof self)) ::_exit(0);
}

// Shows a box while a watcher ends it when the run must end (a soft-exit
// signal or the exit timer): the box's child is killed, SDL returns, and the
// run ends here on the main thread with that cause's status. Where no child
// shows the box, the watcher ends the run itself.
void watched_box(SDL_MessageBoxFlags flags, const char* title, const char* message) {
    static const bool hooked = ::pthread_atfork(nullptr, nullptr, box_child_after_fork) == 0;
    int fds[2] = {-1, -1};
    if (!hooked || ::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        SDL_ShowSimpleMessageBox(flags, title, message, nullptr);
        return;
    }
    s_box_parent = ::getpid();
    s_box_pid_fd.store(fds[1]);
    std::atomic<bool> closed{false};
    bool ending = false;
    std::thread watcher([&closed, &ending, read_fd = fds[0]] {
        constexpr int kPollMs = 10;
        // A child that has not posted its pid by then is not coming.
        constexpr int kChildWaitPolls = 50;
        bool killed = false;
        int polls_ending = 0;
        std::vector<pid_t> children;
        while (!closed.load()) {
            pid_t pid = 0;
            while (::read(read_fd, &pid, sizeof pid) == static_cast<ssize_t>(sizeof pid)) {
                children.push_back(pid);
                if (killed) ::kill(pid, SIGKILL);
            }
            if (!ending) ending = psx_run_end_due();
            if (ending && !killed && !children.empty()) {
                killed = true;
                for (const pid_t child : children) ::kill(child, SIGKILL);
            }
            // A box shown by a helper program (zenity) SDL spawned, not forked.
            if (ending) psx_end_dialog_helpers();
            if (ending && children.empty() && ++polls_ending > kChildWaitPolls) psx_run_end_poll();
            std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
        }
    });
    SDL_ShowSimpleMessageBox(flags, title, message, nullptr);
    closed.store(true);
    watcher.join();
    s_box_pid_fd.store(-1);
    ::close(fds[0]);
    ::close(fds[1]);
    if (ending) psx_run_end_poll();
}

void sdl_warning_box(const char* title, const char* message) {
    // Without a display this fails; a missing box only means no box.
    watched_box(SDL_MESSAGEBOX_WARNING, title, message);
}

StartupMessageBoxFn g_message_box = sdl_warning_box;

}  // namespace

void startup_set_message_box_hook(StartupMessageBoxFn fn) { g_message_box = fn ? fn : sdl_warning_box; }

void startup_show_warning_box(const char* title, const char* message) { g_message_box(title, message); }

namespace {
std::string s_run_bios;
}

void startup_note_run_bios(const std::string& path) { s_run_bios = path; }

void startup_fatal_notice(const char* reason) {
    if (!reason) return;
    std::string text = std::string("The emulated console met something it cannot run.\n\n") + reason;
    if (!s_run_bios.empty() && std::string_view(reason).rfind("interpreting BIOS module", 0) == 0)
        text += "\n\nThe BIOS file " + s_run_bios +
                " does not run as a PlayStation BIOS. Choose another one in the launcher (Settings > BIOS) or with "
                "--bios.";
    std::fprintf(stderr, "%s: %s\n", "The game stopped", text.c_str());
    if (!g_headless && !g_hidden_window) startup_show_warning_box("The game stopped", text.c_str());
}

void startup_show_info_box(const char* title, const char* message) {
    if (g_message_box != sdl_warning_box) {
        g_message_box(title, message);
        return;
    }
    watched_box(SDL_MESSAGEBOX_INFORMATION, title, message);
}

void launcher_warning(const char* title, const std::string& message) {
    ++g_start_notice.serial;
    g_start_notice.title = title ? title : "";
    g_start_notice.message = message;
    std::fprintf(stderr, "%s: %s\n", g_start_notice.title.c_str(), message.c_str());
    if (!g_headless && !g_hidden_window) startup_show_warning_box(g_start_notice.title.c_str(), message.c_str());
}

const char* mounted_disc_path() { return cdrom_disc_roster_path(cdrom_disc_selected()); }
int mounted_disc_index() { return cdrom_disc_selected(); }

void on_disc_tray_change(void* context, int index, const char* path) {
    auto* ctx = static_cast<DiscChangeContext*>(context);
    const std::string disc = path ? path : "";

    replay_session_shutdown();
    if (replay_session_state() == 0) replay_overlay_unpin_if_idle();

    const KestrixV4::DiscIdentity id = KestrixV4::identify_disc(disc, "", 0, false, false, nullptr);
    replay_identity_follow_disc(disc, id.serial);

    if (ctx) {
        if (ctx->selected_index) *ctx->selected_index = index;
        if (ctx->mounted_disc) *ctx->mounted_disc = disc;
        if (ctx->disc_choice) *ctx->disc_choice = disc;
        if (!ctx->settings_path.empty()) {
            KestrixV4::UserSettings s = KestrixV4::load_user_settings(ctx->settings_path);
            // A broken file stays as the player left it.
            if (!s.parse_failed) {
                s.has_disc_selected = true;
                s.disc_selected = index;
                s.has_disc_path = true;
                s.disc_path = disc;
                KestrixV4::save_user_settings(ctx->settings_path, s);
            }
        }
    }

    char text[64];
    std::snprintf(text, sizeof text, "Disc %d inserted", index);
    host_osd_push(text, 2500);
}
