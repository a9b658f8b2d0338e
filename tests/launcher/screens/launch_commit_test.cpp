// The mod commit job and the preparation ahead of PLAY against a fake
// provider. This file also builds alone under ThreadSanitizer.
#include "launcher/screens/launch_commit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

namespace launch_commit_test {
namespace {

// A provider whose callbacks count their calls and do what the test asks.
struct Fake {
    int prepare_calls = 0, token_calls = 0, commit_calls = 0;
    int prepare_result = 0;
    int commit_result = 1;
    uintptr_t token = 1;
    std::string error = "";
    int throw_in_prepare = 0;  // 1 standard exception, 2 anything else
    int throw_in_token = 0;
    int throw_in_commit = 0;
    // The progress commit: reports these, then waits for `release` when asked.
    float fractions[3] = {0.25f, 0.5f, 1.0f};
    bool hold = false;
    std::mutex mu;
    std::condition_variable cv;
    bool released = false, reported = false;
    int last_report = -1;

    void release() {
        std::lock_guard<std::mutex> l(mu);
        released = true;
        cv.notify_all();
    }
};

void raise(int kind, const char* what) {
    if (kind == 1) throw std::runtime_error(what);
    if (kind == 2) throw 42;
}

int32_t f_prepare(void* c, const char*) {
    auto* f = static_cast<Fake*>(c);
    ++f->prepare_calls;
    raise(f->throw_in_prepare, "prepare broke");
    return f->prepare_result;
}
uintptr_t f_token(void* c) {
    auto* f = static_cast<Fake*>(c);
    ++f->token_calls;
    raise(f->throw_in_token, "");
    return f->token;
}
int32_t f_commit(void* c, const char*) {
    auto* f = static_cast<Fake*>(c);
    ++f->commit_calls;
    raise(f->throw_in_commit, "");
    return f->commit_result;
}
const char* f_error(void* c) { return static_cast<Fake*>(c)->error.c_str(); }
int32_t f_commit_progress(void* c, const char*, DidezoLauncherCModProgress report, void* job) {
    auto* f = static_cast<Fake*>(c);
    ++f->commit_calls;
    int go = 1;
    for (float x : f->fractions) go = report(job, x, "working");
    {
        std::unique_lock<std::mutex> l(f->mu);
        f->reported = true;
        f->cv.notify_all();
        if (f->hold) f->cv.wait(l, [f] { return f->released; });
    }
    f->last_report = report(job, 0.9f, "after");
    return go && f->last_report ? f->commit_result : 0;
}

DidezoLauncherCModProvider provider(Fake* f, bool prepares, bool progress) {
    DidezoLauncherCModProvider p{};
    p.context = f;
    p.commit = f_commit;
    p.error = f_error;
    if (prepares) {
        p.prepare_on_change = 1;
        p.prepare_check = f_prepare;
        p.selection_token = f_token;
    }
    if (progress) p.commit_with_progress = f_commit_progress;
    return p;
}

void wait_done(LauncherModCommitJob& job) {
    for (int i = 0; i < 5000 && !job.done.load(std::memory_order_acquire); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(job.done.load(std::memory_order_acquire));
    if (job.worker.joinable()) job.worker.join();
}

TEST(LaunchCommitReport, StoresKnownFractionsOnly) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        float in, stored;
    } cases[] = {{1.5f, -1.0f}, {-0.2f, -1.0f}, {nan, -1.0f}, {0.0f, 0.0f}, {1.0f, 1.0f}, {0.25f, 0.25f}};
    for (const auto& c : cases) {
        LauncherModCommitJob job;
        EXPECT_EQ(LauncherModCommitJob::report(&job, c.in, "msg"), 1);
        float p = 7;
        char msg[1024];
        job.snapshot(&p, msg);
        EXPECT_EQ(p, c.stored) << c.in;
        EXPECT_STREQ(msg, "msg");
    }
    LauncherModCommitJob job;
    LauncherModCommitJob::report(&job, 0.5f, nullptr);
    EXPECT_STREQ(job.message, "");
    const std::string longer(2000, 'x');
    LauncherModCommitJob::report(&job, 0.5f, longer.c_str());
    EXPECT_EQ(std::strlen(job.message), 1023u);
}

TEST(LaunchCommitReport, AfterCancelLeavesProgressAlone) {
    LauncherModCommitJob job;
    LauncherModCommitJob::report(&job, 0.5f, "half");
    job.cancel = true;
    EXPECT_EQ(LauncherModCommitJob::report(&job, 0.75f, "more"), 0);
    EXPECT_EQ(job.progress, 0.5f);
    EXPECT_STREQ(job.message, "half");
}

TEST(LaunchCommitJob, WorkerOutcomes) {
    const struct {
        const char* name;
        int result, throws;
        std::string error;
        bool succeeded;
        const char* text;
    } cases[] = {
        {"success", 1, 0, "", true, ""},
        {"provider text", 0, 0, "disc is read-only", false, "disc is read-only"},
        {"empty provider text", 0, 0, "", false, "The mod operation failed."},
        {"standard exception without text", 1, 1, "", false, "The mod operation failed."},
        {"other exception", 1, 2, "", false, "The mod operation raised an exception."},
    };
    for (const auto& c : cases) {
        Fake f;
        f.commit_result = c.result;
        f.throw_in_commit = c.throws;
        f.error = c.error;
        LauncherModCommitJob job;
        ASSERT_TRUE(job.queue(f_commit, f_error, &f, "/g.cue", nullptr)) << c.name;
        EXPECT_TRUE(job.busy && job.start_pending);
        job.start();
        wait_done(job);
        EXPECT_EQ(job.succeeded, c.succeeded) << c.name;
        EXPECT_STREQ(job.error_text, c.text) << c.name;
        EXPECT_EQ(f.commit_calls, 1) << c.name;
    }
}

TEST(LaunchCommitJob, QueueRefusesWhileBusyAndWithoutCommit) {
    Fake f;
    LauncherModCommitJob job;
    EXPECT_FALSE(job.queue(nullptr, f_error, &f, "/g.cue", nullptr));
    ASSERT_TRUE(job.queue(f_commit, f_error, &f, nullptr, nullptr));
    EXPECT_EQ(job.game_path, "");
    EXPECT_FALSE(job.queue(f_commit, f_error, &f, "/other.cue", nullptr));
    job.start();
    wait_done(job);
}

TEST(LaunchCommitJob, ThreadThatCannotStartFailsTheCommit) {
    Fake f;
    LauncherModCommitJob job;
    ASSERT_TRUE(job.queue(f_commit, f_error, &f, "/g.cue", nullptr));
    LauncherModCommitJob::test_fail_thread_start(true);
    job.start();
    LauncherModCommitJob::test_fail_thread_start(false);
    EXPECT_TRUE(job.done.load());
    EXPECT_FALSE(job.succeeded);
    EXPECT_FALSE(job.start_pending);
    EXPECT_NE(std::string(job.error_text), "");
    EXPECT_EQ(f.commit_calls, 0);
}

TEST(LaunchCommitJob, ProgressAndCancelAcrossThreads) {
    Fake f;
    f.hold = true;
    LauncherModCommitJob job;
    ASSERT_TRUE(job.queue(f_commit, f_error, &f, "/g.cue", f_commit_progress));
    EXPECT_TRUE(job.can_cancel());
    job.start();
    {
        std::unique_lock<std::mutex> l(f.mu);
        f.cv.wait(l, [&] { return f.reported; });
    }
    float p = 0;
    char msg[1024];
    job.snapshot(&p, msg);
    EXPECT_EQ(p, 1.0f);
    EXPECT_STREQ(msg, "working");
    job.cancel = true;
    EXPECT_FALSE(job.can_cancel());
    f.release();
    wait_done(job);
    EXPECT_EQ(f.last_report, 0);  // the provider was told to stop
    EXPECT_FALSE(job.succeeded);
    job.snapshot(&p, msg);
    EXPECT_STREQ(msg, "working");  // nothing written after the cancel
}

TEST(LaunchCommitJob, DestroyingCancelsAProgressCommitBeforeWaiting) {
    Fake f;
    f.hold = true;
    auto job = std::make_unique<LauncherModCommitJob>();
    ASSERT_TRUE(job->queue(f_commit, f_error, &f, "/g.cue", f_commit_progress));
    job->start();
    {
        std::unique_lock<std::mutex> l(f.mu);
        f.cv.wait(l, [&] { return f.reported; });
    }
    std::atomic<bool>* cancel = &job->cancel;
    std::thread releaser([&f, cancel] {
        while (!cancel->load()) std::this_thread::yield();
        f.release();
    });
    job.reset();  // would wait forever unless it cancels first
    releaser.join();
    EXPECT_EQ(f.last_report, 0);
}

TEST(LaunchPreparation, PreparesOncePerProviderPathAndToken) {
    Fake f;
    f.prepare_result = 1;
    const DidezoLauncherCModProvider p = provider(&f, true, false);
    LauncherModPreparation prep;
    EXPECT_EQ(prep.prepare_if_changed(&p, false, "/a.cue"), kCommitDone);
    EXPECT_EQ(prep.prepare_if_changed(&p, false, "/a.cue"), kCommitNothing);
    EXPECT_EQ(f.prepare_calls, 1);
    EXPECT_EQ(f.token_calls, 2);  // asked on every idle call
    f.token = 2;                  // the selection changed
    EXPECT_EQ(prep.prepare_if_changed(&p, false, "/a.cue"), kCommitDone);
    EXPECT_EQ(prep.prepare_if_changed(&p, false, "/b.cue"), kCommitDone);
    EXPECT_EQ(f.prepare_calls, 3);
    // Nothing to do: running game, no path, no preparation offered.
    EXPECT_EQ(prep.prepare_if_changed(&p, true, "/c.cue"), kCommitNothing);
    EXPECT_EQ(prep.prepare_if_changed(&p, false, ""), kCommitNothing);
    DidezoLauncherCModProvider plain = provider(&f, false, false);
    EXPECT_EQ(prep.prepare_if_changed(&plain, false, "/c.cue"), kCommitNothing);
    EXPECT_EQ(f.prepare_calls, 3);
}

TEST(LaunchPreparation, NeedsCommitQueuesWithoutLaunchingAndOtherResultsFail) {
    Fake f;
    const DidezoLauncherCModProvider p = provider(&f, true, false);
    LauncherModPreparation prep;
    f.prepare_result = 0;
    EXPECT_EQ(prep.prepare_if_changed(&p, false, "/a.cue"), kCommitQueued);
    EXPECT_TRUE(prep.busy);
    EXPECT_FALSE(prep.launch_after);
    prep.start();
    wait_done(prep);
    prep.busy = false;
    f.prepare_result = 7;
    f.error = "selection broken";
    f.token = 9;
    EXPECT_EQ(prep.prepare_if_changed(&p, false, "/a.cue"), kCommitFailed);
    EXPECT_STREQ(prep.failure_text(), "selection broken");
}

TEST(LaunchPreparation, AfterAnExceptionOnlyANewPathRetries) {
    const struct {
        bool in_token;
        int kind;
        const char* text;
    } cases[] = {
        {false, 1, "prepare broke"},
        {false, 2, "The mod preparation callback raised an exception."},
        {true, 1, "The mod operation failed."},
        {true, 2, "The mod preparation callback raised an exception."},
    };
    for (const auto& c : cases) {
        Fake f;
        (c.in_token ? f.throw_in_token : f.throw_in_prepare) = c.kind;
        const DidezoLauncherCModProvider p = provider(&f, true, false);
        LauncherModPreparation prep;
        EXPECT_EQ(prep.prepare_if_changed(&p, false, "/a.cue"), kCommitFailed);
        EXPECT_STREQ(prep.prepare_error, c.text);
        EXPECT_TRUE(prep.failed);
        const int tokens = f.token_calls;
        EXPECT_EQ(prep.prepare_if_changed(&p, false, "/a.cue"), kCommitNothing);
        EXPECT_EQ(f.token_calls, tokens);  // not even asked again
        f.throw_in_token = f.throw_in_prepare = 0;
        f.prepare_result = 1;
        EXPECT_EQ(prep.prepare_if_changed(&p, false, "/b.cue"), kCommitDone);
        EXPECT_FALSE(prep.failed);
    }
}

TEST(LaunchPreparation, LaunchPaths) {
    {  // no provider: committed
        LauncherModPreparation prep;
        EXPECT_EQ(prep.launch(nullptr, false, "/a.cue"), kCommitDone);
    }
    {  // a running game commits on the spot even when preparation is offered
        Fake f;
        const DidezoLauncherCModProvider p = provider(&f, true, false);
        LauncherModPreparation prep;
        EXPECT_EQ(prep.launch(&p, true, "/a.cue"), kCommitDone);
        EXPECT_EQ(f.commit_calls, 1);
        EXPECT_EQ(f.prepare_calls, 0);
        f.commit_result = 0;
        f.error = "";
        EXPECT_EQ(prep.launch(&p, true, "/a.cue"), kCommitFailed);
        EXPECT_STREQ(prep.failure_text(), "The mod operation failed.");
    }
    {  // preparation path: the queued job launches when it succeeds
        Fake f;
        const DidezoLauncherCModProvider p = provider(&f, true, false);
        LauncherModPreparation prep;
        EXPECT_EQ(prep.launch(&p, false, "/a.cue"), kCommitQueued);
        EXPECT_TRUE(prep.launch_after);
        // Busy: no second job.
        EXPECT_EQ(prep.launch(&p, false, "/a.cue"), kCommitQueued);
        EXPECT_EQ(f.prepare_calls, 1);
        prep.start();
        wait_done(prep);
        EXPECT_EQ(f.commit_calls, 1);
    }
    {  // preparation offered without prepare/token: queued directly
        Fake f;
        DidezoLauncherCModProvider p = provider(&f, false, false);
        p.prepare_on_change = 1;
        LauncherModPreparation prep;
        EXPECT_EQ(prep.launch(&p, false, "/a.cue"), kCommitQueued);
        EXPECT_TRUE(prep.launch_after);
        prep.start();
        wait_done(prep);
    }
}

}  // namespace
}  // namespace launch_commit_test
