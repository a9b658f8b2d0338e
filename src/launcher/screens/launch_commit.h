// The mod commit before a launch: the plain commit on the UI thread, the
// background commit job with progress and cancel, and the idle preparation
// that commits a changed selection ahead of PLAY. UI thread only, except the
// job's worker and `report`.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "launcher/launcher_c_api.h"

struct LauncherModel;

// Result codes of request, prepare_if_changed and launch.
enum LaunchCommitResult { kCommitNothing = 0, kCommitDone = 1, kCommitQueued = 2, kCommitFailed = 3 };

struct LauncherModCommitJob {
    using CommitFn = int32_t (*)(void* ctx, const char* path);
    using ErrorFn = const char* (*)(void* ctx);
    using ProgressCommitFn = int32_t (*)(void* ctx, const char* path, DidezoLauncherCModProgress report, void* job);

    std::thread worker;
    std::atomic<bool> done{false};
    std::atomic<bool> cancel{false};
    std::mutex progress_mutex;
    float progress = -1.0f;
    char message[1024] = {};
    bool busy = false;
    bool start_pending = false;
    bool succeeded = false;
    CommitFn commit = nullptr;
    ProgressCommitFn commit_with_progress = nullptr;
    ErrorFn error = nullptr;
    void* context = nullptr;
    std::string game_path;
    char error_text[1024] = {};

    LauncherModCommitJob() = default;
    LauncherModCommitJob(const LauncherModCommitJob&) = delete;
    LauncherModCommitJob& operator=(const LauncherModCommitJob&) = delete;
    // A cancellable commit is asked to stop before it is waited for.
    ~LauncherModCommitJob();

    bool queue(CommitFn commit, ErrorFn error, void* context, const char* game_path, ProgressCommitFn with_progress);
    void start();
    // The progress callback handed to commit_with_progress; worker thread.
    static int32_t report(void* job, float fraction, const char* message);
    // Copies progress and message together; message holds 1024 bytes.
    void snapshot(float* progress_out, char* message_out);
    bool can_cancel() const { return commit_with_progress && !cancel.load(); }

    // Tests: makes starting the worker thread fail.
    static void test_fail_thread_start(bool fail);

private:
    void run();
};

struct LauncherModPreparation : LauncherModCommitJob {
    const DidezoLauncherCModProvider* last_provider = nullptr;
    std::string last_game_path;
    uintptr_t last_token = 0;
    bool has_last = false;
    bool launch_after = false;
    bool failed = false;
    char prepare_error[1024] = {};

    int request(const DidezoLauncherCModProvider* provider, const char* game_path, bool launch_after);
    int prepare_if_changed(const DidezoLauncherCModProvider* provider, bool game_running, const char* game_path);
    int launch(const DidezoLauncherCModProvider* provider, bool game_running, const char* game_path);
    // The text of a result 3: prepare_error, else the job's error_text.
    const char* failure_text() const { return prepare_error[0] ? prepare_error : error_text; }
};

struct LaunchCommitState : LauncherModPreparation {
    bool close_after = false;
};

// The state of the running frame loop; null outside it.
LaunchCommitState* launch_commit_state();
void launch_commit_publish(LaunchCommitState* state);

// The plain commit on the calling thread; true when the game may start.
// Failures go to the model's mod status line.
bool mod_commit_launch(LauncherModel* model);

// The provider's error text, or the fixed failure text when it has none.
const char* launch_commit_provider_error(const char* (*error)(void* ctx), void* ctx);
// Copies text into a fixed buffer of `size` bytes, cut and NUL-terminated.
void launch_commit_copy(char* dst, size_t size, const char* text);
