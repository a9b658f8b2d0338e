#include "launcher/screens/launch_commit.h"

#include <cmath>
#include <cstring>
#include <exception>
#include <system_error>


namespace {
constexpr const char* kFailed = "The mod operation failed.";
constexpr const char* kRaised = "The mod operation raised an exception.";
constexpr const char* kPrepareRaised = "The mod preparation callback raised an exception.";

LaunchCommitState* g_state = nullptr;
std::atomic<bool> g_fail_thread{false};

const char* or_failed(const char* text) { return text && *text ? text : kFailed; }
}  // namespace

const char* launch_commit_provider_error(const char* (*error)(void*), void* ctx) {
    return or_failed(error ? error(ctx) : nullptr);
}

void launch_commit_copy(char* dst, size_t size, const char* text) {
    if (!dst || size == 0) return;
    const size_t n = text ? std::min(std::strlen(text), size - 1) : 0;
    if (n) std::memcpy(dst, text, n);
    dst[n] = '\0';
}

LaunchCommitState* launch_commit_state() { return g_state; }
void launch_commit_publish(LaunchCommitState* state) { g_state = state; }

LauncherModCommitJob::~LauncherModCommitJob() {
    if (commit_with_progress) cancel.store(true);
    if (worker.joinable()) worker.join();
}

void LauncherModCommitJob::test_fail_thread_start(bool fail) { g_fail_thread.store(fail); }

bool LauncherModCommitJob::queue(CommitFn commit_fn, ErrorFn error_fn, void* ctx, const char* path,
                                 ProgressCommitFn with_progress) {
    if (!commit_fn || busy) return false;
    try {
        game_path = path ? path : "";
    } catch (const std::exception& e) {
        launch_commit_copy(error_text, sizeof error_text, or_failed(e.what()));
        return false;
    }
    commit = commit_fn;
    error = error_fn;
    context = ctx;
    commit_with_progress = with_progress;
    cancel.store(false);
    {
        std::lock_guard<std::mutex> lock(progress_mutex);
        progress = -1.0f;
        std::memset(message, 0, sizeof message);
    }
    error_text[0] = '\0';
    succeeded = false;
    done.store(false);
    busy = true;
    start_pending = true;
    return true;
}

void LauncherModCommitJob::start() {
    if (!start_pending) return;
    start_pending = false;
    try {
        if (g_fail_thread.load()) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                                                          "Could not start the mod commit");
        worker = std::thread([this] { run(); });
    } catch (const std::exception& e) {
        launch_commit_copy(error_text, sizeof error_text, or_failed(e.what()));
        done.store(true, std::memory_order_release);
    }
}

void LauncherModCommitJob::run() {
    try {
        const int32_t r = commit_with_progress ? commit_with_progress(context, game_path.c_str(), &report, this)
                                               : commit(context, game_path.c_str());
        succeeded = r != 0;
        if (!succeeded) launch_commit_copy(error_text, sizeof error_text, launch_commit_provider_error(error, context));
    } catch (const std::exception& e) {
        succeeded = false;
        launch_commit_copy(error_text, sizeof error_text, or_failed(e.what()));
    } catch (...) {
        succeeded = false;
        launch_commit_copy(error_text, sizeof error_text, kRaised);
    }
    done.store(true, std::memory_order_release);
}

int32_t LauncherModCommitJob::report(void* opaque, float fraction, const char* text) {
    auto* job = static_cast<LauncherModCommitJob*>(opaque);
    if (!job || job->cancel.load()) return 0;
    std::lock_guard<std::mutex> lock(job->progress_mutex);
    // NaN fails both comparisons.
    job->progress = fraction >= 0.0f && fraction <= 1.0f ? fraction : -1.0f;
    launch_commit_copy(job->message, sizeof job->message, text);
    return job->cancel.load() ? 0 : 1;
}

void LauncherModCommitJob::snapshot(float* progress_out, char* message_out) {
    std::lock_guard<std::mutex> lock(progress_mutex);
    if (progress_out) *progress_out = progress;
    if (message_out) std::memcpy(message_out, message, sizeof message);
}

int LauncherModPreparation::request(const DidezoLauncherCModProvider* p, const char* path, bool after) {
    prepare_error[0] = '\0';
    int32_t r = 0;
    try {
        r = p->prepare_check(p->context, path);
    } catch (const std::exception& e) {
        launch_commit_copy(prepare_error, sizeof prepare_error, or_failed(e.what()));
        failed = true;
        return kCommitFailed;
    } catch (...) {
        launch_commit_copy(prepare_error, sizeof prepare_error, kPrepareRaised);
        failed = true;
        return kCommitFailed;
    }
    if (r == 0) {
        launch_after = after;
        return queue(p->commit, p->error, p->context, path, p->commit_with_progress) ? kCommitQueued : kCommitFailed;
    }
    if (r == 1) return kCommitDone;
    launch_commit_copy(prepare_error, sizeof prepare_error, launch_commit_provider_error(p->error, p->context));
    return kCommitFailed;
}

namespace {
// A throwing selection-token callback: the failure text and flags.
int token_failed(LauncherModPreparation* prep, const char* text) {
    launch_commit_copy(prep->prepare_error, sizeof prep->prepare_error, text);
    prep->failed = true;
    return kCommitFailed;
}
}  // namespace

int LauncherModPreparation::prepare_if_changed(const DidezoLauncherCModProvider* p, bool game_running,
                                               const char* path) {
    if (!p || game_running || busy || !p->prepare_on_change || !p->commit || !p->prepare_check ||
        !p->selection_token || !path || !*path)
        return kCommitNothing;
    if (failed && has_last && p == last_provider && last_game_path == path) return kCommitNothing;
    uintptr_t token = 0;
    try {
        token = p->selection_token(p->context);
    } catch (const std::exception& e) {
        last_provider = p;
        last_game_path = path;
        last_token = 0;
        has_last = true;
        return token_failed(this, or_failed(e.what()));
    } catch (...) {
        last_provider = p;
        last_game_path = path;
        last_token = 0;
        has_last = true;
        return token_failed(this, kPrepareRaised);
    }
    if (has_last && p == last_provider && last_game_path == path && token == last_token) return kCommitNothing;
    last_provider = p;
    last_game_path = path;
    last_token = token;
    has_last = true;
    failed = false;
    return request(p, path, false);
}

int LauncherModPreparation::launch(const DidezoLauncherCModProvider* p, bool game_running, const char* path) {
    if (busy) return kCommitQueued;
    failed = false;
    prepare_error[0] = '\0';
    if (!p || !p->commit) return kCommitDone;
    const char* game = path ? path : "";
    if (game_running || !p->prepare_on_change) {
        try {
            if (p->commit(p->context, game)) return kCommitDone;
            launch_commit_copy(prepare_error, sizeof prepare_error, launch_commit_provider_error(p->error, p->context));
        } catch (const std::exception& e) {
            launch_commit_copy(prepare_error, sizeof prepare_error, or_failed(e.what()));
        } catch (...) {
            launch_commit_copy(prepare_error, sizeof prepare_error, kRaised);
        }
        return kCommitFailed;
    }
    if (p->prepare_check && p->selection_token) {
        uintptr_t token = 0;
        try {
            token = p->selection_token(p->context);
        } catch (const std::exception& e) {
            return token_failed(this, or_failed(e.what()));
        } catch (...) {
            return token_failed(this, kPrepareRaised);
        }
        last_provider = p;
        last_game_path = game;
        last_token = token;
        has_last = true;
        failed = false;
        return request(p, game, true);
    }
    launch_after = true;
    return queue(p->commit, p->error, p->context, game, p->commit_with_progress) ? kCommitQueued : kCommitFailed;
}
