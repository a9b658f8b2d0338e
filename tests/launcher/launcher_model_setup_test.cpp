// The launcher's setup half: BIOS choice and "Generate", the remembered-path
// files, background jobs with stub callbacks on the job thread, and the
// launch gates. Every test runs in its own temporary working folder, which
// also stands for the program's folder.
#include "launcher/launcher_model_setup.h"

#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "launcher/launcher_model_media.h"
#include "support/config_fixtures.h"

namespace fs = std::filesystem;

namespace launcher_model_setup_test {
namespace {

std::string real(const fs::path& p) {
    char buf[PATH_MAX];
    return realpath(p.c_str(), buf) ? std::string(buf) : p.string();
}

// What the game's BIOS check answers.
struct BiosCheck {
    static inline int32_t result = 1;
    static inline DidezoLauncherCBiosVerify answer{};
    static inline int calls = 0;
    static int32_t verify(const char*, DidezoLauncherCBiosVerify* out) {
        ++calls;
        *out = answer;
        return result;
    }
};

struct Persisted {
    static inline int setup_calls = 0, set_calls = 0;
    static inline std::string disc, bios;
    static int32_t setup(void*, const char* d, const char* b) {
        ++setup_calls;
        disc = d;
        bios = b;
        return 1;
    }
    static int32_t discs(void*, const char* const* d, int32_t n, const char* b) {
        ++set_calls;
        disc = n > 0 ? d[0] : "";
        bios = b;
        return 1;
    }
};

// Job stubs: each waits for the test's release when `hold` is set, reports
// progress from the job thread and returns what `succeed`/`out`/`err` say.
struct Job {
    static inline std::atomic<bool> hold{false};
    static inline std::atomic<int> phase{0};
    static inline bool succeed = true;
    static inline std::string out;
    static inline std::string err;
    static inline std::atomic<int> calls{0};
    static void wait() {
        while (hold.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    static int32_t finish(char* o, size_t os, char* e, size_t es) {
        ++calls;
        wait();
        copy_str(o, os, out.c_str());
        copy_str(e, es, err.c_str());
        return succeed ? 1 : 0;
    }
    static int32_t step(const char*, char* o, size_t os, char* e, size_t es, DidezoLauncherCProgress p, void* u) {
        if (phase.load() == 1) {
            p(u, "", 0.5f);  // progress only
            phase = 2;
            while (phase.load() == 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            p(u, "Linking", -1.0f);  // text only
            phase = 4;
        }
        return finish(o, os, e, es);
    }
    static int32_t plain(const char*, char* o, size_t os, char* e, size_t es) { return finish(o, os, e, es); }
    static int32_t bios(const char*, char* e, size_t es, void (*)(void*, float, const char*), void*) {
        char o[8];
        return finish(o, sizeof o, e, es);
    }
    static int32_t toolchain(void*, void*, char* e, size_t es, void (*)(float, const char*, void*), void*) {
        char o[8];
        return finish(o, sizeof o, e, es);
    }
    static int32_t import(void*, const char*, const char*, const char*, const char*, const char*,
                          DidezoLauncherCModProgress, void*, char* e, size_t es) {
        char o[8];
        return finish(o, sizeof o, e, es);
    }
    static void reset() {
        hold = false;
        phase = 0;
        succeed = true;
        err.clear();
        calls = 0;
    }
};

int32_t tools_present() { return 1; }
int32_t tools_absent() { return 0; }

class LauncherSetup : public ::testing::Test {
protected:
    void SetUp() override {
        cwd_ = fs::current_path();
        fs::create_directories(tmp_.path() / "exe");
        fs::current_path(tmp_.path());
        lm_test_set_executable_dir((tmp_.path() / "exe").string());
        BiosCheck::result = 1;
        BiosCheck::answer = {};
        BiosCheck::calls = 0;
        Persisted::setup_calls = Persisted::set_calls = 0;
        Job::reset();
        Job::out = (tmp_.path() / "out" / "out.bin").string();  // its folder gets remembered paths
        m = std::make_unique<LauncherModel>();
        m->profile = &kSystemProfilePsx;
        m->persist_setup = Persisted::setup;
    }
    void TearDown() override {
        Job::hold = false;
        drain();
        lm_test_fail_job_thread(false);
        lm_test_set_executable_dir("");
        fs::current_path(cwd_);
    }
    // Collects the running job, as the frame loop would.
    void drain() {
        for (int i = 0; m && m->job_running && i < 5000; ++i) {
            launcher_model_poll_prepare_disc(m.get());
            if (m->job_running) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    // A selected, accepted disc image of a known size.
    std::string select_image(const char* name = "game.bin") {
        const std::string p = tmp_.write(name, "disc").string();
        copy_str(m->image_path, sizeof m->image_path, p.c_str());
        m->image_selected = true;
        copy_str(m->size_text, sizeof m->size_text, "4 bytes");
        m->disc_verdict = 1;
        return p;
    }
    void bios_setup() {
        m->bios_applies = true;
        m->bios_verify = BiosCheck::verify;
        m->setup_host_offered = true;
    }

    kxtest::TempDir tmp_;
    fs::path cwd_;
    std::unique_ptr<LauncherModel> m;
};

TEST_F(LauncherSetup, BiosRequestByVerdict) {
    struct Case {
        const char* name;
        int32_t result;
        int ok, needs;
        const char* text;
        bool wizard;
        bool changes_path, rejected, confirm, uncommitted;
        const char* status;
    };
    const Case cases[] = {
        {"verify failed", 0, 0, 0, "", false, false, false, true, false, "BIOS verification failed."},
        {"unusable", 1, 0, 0, "", false, false, true, false, false, "That file is not a usable BIOS."},
        {"unusable, own text", 1, 0, 0, "Wrong size.", false, false, true, false, false, "Wrong size."},
        {"usable", 1, 1, 0, "", false, true, false, false, false, nullptr},
        {"needs build, wizard closed", 1, 0, 1, "", false, false, false, true, false,
         "This retail BIOS is not compiled into the current build. Generate & rebuild to add it (or Use OpenBIOS)."},
        {"needs build, wizard open", 1, 0, 1, "", true, true, false, false, true,
         "This retail BIOS is not compiled into the current build. Generate & rebuild to add it (or Use OpenBIOS)."},
    };
    const std::string old_bios = tmp_.write("old.bin", "o").string();
    const std::string new_bios = tmp_.write("new.bin", "n").string();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m = std::make_unique<LauncherModel>();
        m->profile = &kSystemProfilePsx;
        bios_setup();
        copy_str(m->settings.bios_path, sizeof m->settings.bios_path, old_bios.c_str());
        m->setup_open = c.wizard;
        BiosCheck::result = c.result;
        BiosCheck::answer = {};
        BiosCheck::answer.ok = c.ok;
        BiosCheck::answer.needs_prepare = c.needs;
        copy_str(BiosCheck::answer.status, sizeof BiosCheck::answer.status, c.text);
        fs::remove("bios.cfg");
        launcher_model_request_bios_path(m.get(), new_bios.c_str());
        EXPECT_EQ(std::string(m->settings.bios_path), c.changes_path ? real(new_bios) : old_bios);
        EXPECT_EQ(m->bios_rejected, c.rejected);
        EXPECT_EQ(m->bios_confirm_open, c.confirm);
        EXPECT_EQ(m->bios_uncommitted, c.uncommitted);
        if (c.status) {
            EXPECT_STREQ(m->bios_status, c.status);
        }
        if (c.confirm) {
            EXPECT_EQ(std::string(m->bios_pending_path), real(new_bios));
        }
        if (c.uncommitted) {
            EXPECT_EQ(std::string(m->bios_previous_path), old_bios);
        }
        // Only a committed choice is remembered.
        const bool committed = c.changes_path && !c.uncommitted;
        EXPECT_EQ(fs::exists("bios.cfg"), committed);
        if (committed) {
            EXPECT_EQ(kxtest::read_text("bios.cfg"), real(new_bios) + "\n");
        }
    }
}

TEST_F(LauncherSetup, BiosRequestOfSamePathOrEmptyIsIgnored) {
    bios_setup();
    const std::string bios = tmp_.write("b.bin", "b").string();
    launcher_model_request_bios_path(m.get(), "");
    launcher_model_request_bios_path(m.get(), nullptr);
    EXPECT_EQ(BiosCheck::calls, 0);
    launcher_model_set_bios_path(m.get(), bios.c_str());
    const int calls = BiosCheck::calls, persisted = Persisted::setup_calls;
    launcher_model_request_bios_path(m.get(), bios.c_str());
    EXPECT_EQ(BiosCheck::calls, calls);
    EXPECT_EQ(Persisted::setup_calls, persisted);

    // "Use OpenBIOS" from the PLAY question asks for the empty path.
    m->bios_play_prompt_open = true;
    BiosCheck::answer.ok = 1;
    launcher_model_bios_play_use_openbios(m.get());
    EXPECT_FALSE(m->bios_play_prompt_open);
    EXPECT_STREQ(m->settings.bios_path, "");
    EXPECT_FALSE(fs::exists("bios.cfg"));
}

TEST_F(LauncherSetup, UncommittedBiosIsPutBackWhenTheJobFails) {
    bios_setup();
    select_image();
    m->prepare_disc = Job::plain;
    const std::string old_bios = tmp_.write("old.bin", "o").string();
    const std::string retail = tmp_.write("retail.bin", "r").string();
    launcher_model_set_bios_path(m.get(), old_bios.c_str());
    m->setup_open = true;
    BiosCheck::answer.needs_prepare = 1;
    launcher_model_request_bios_path(m.get(), retail.c_str());
    ASSERT_TRUE(m->bios_uncommitted);
    ASSERT_EQ(std::string(m->settings.bios_path), real(retail));
    EXPECT_EQ(kxtest::read_text("bios.cfg"), real(old_bios) + "\n");  // not written while uncommitted

    Job::succeed = false;
    launcher_model_setup_start_bios_regen(m.get());
    EXPECT_TRUE(m->job_from_setup);
    EXPECT_FALSE(m->setup_open);
    ASSERT_TRUE(m->job_running);
    EXPECT_STREQ(m->job_status, "Preparing disc image…");
    drain();
    EXPECT_EQ(std::string(m->settings.bios_path), real(old_bios));
    EXPECT_FALSE(m->bios_uncommitted);
    EXPECT_STREQ(m->job_error, "Disc prepare failed.");
    EXPECT_TRUE(m->setup_open);
    EXPECT_EQ(m->setup_page, 1);
}

TEST_F(LauncherSetup, ConfirmedBiosIsCommittedWhenTheBuildSucceeds) {
    bios_setup();
    select_image();
    m->rebuild = Job::step;
    m->prepare_disc = Job::plain;
    m->build_after_prepare = true;
    m->restart_after_build = true;
    const std::string retail = tmp_.write("retail.bin", "r").string();
    BiosCheck::answer.needs_prepare = 1;
    launcher_model_request_bios_path(m.get(), retail.c_str());
    ASSERT_TRUE(m->bios_confirm_open);
    Job::out = tmp_.write("built/out.bin", "x").string();
    launcher_model_bios_confirm_accept(m.get());
    EXPECT_TRUE(m->bios_uncommitted);
    // Disc preparation goes straight on to the rebuild, then asks to restart.
    drain();
    EXPECT_EQ(Job::calls.load(), 2);
    EXPECT_FALSE(m->bios_uncommitted);
    EXPECT_EQ(std::string(m->settings.bios_path), real(retail));
    EXPECT_STREQ(m->job_status, "Build complete — restarting…");
    EXPECT_EQ(m->exit_request, 3);
    EXPECT_TRUE(m->product_prepared);
    EXPECT_EQ(std::string(m->prepared_image_path), Job::out);
    // The prepared image's folder gets the remembered paths too.
    EXPECT_EQ(kxtest::read_text(tmp_.path() / "built" / "bios.cfg"), real(retail) + "\n");
}

TEST_F(LauncherSetup, RegenBlockersInOrder) {
    struct Case {
        const char* name;
        void (*arrange)(LauncherModel*);
        const char* blocker;
    };
    const Case cases[] = {
        {"job running", [](LauncherModel* x) { x->job_running = true; }, "Wait for the current job to finish"},
        {"bios prepare offered", [](LauncherModel* x) { x->bios_prepare = Job::bios; }, nullptr},
        {"no preparation", [](LauncherModel* x) { x->prepare_disc = nullptr; },
         "Generate is unavailable (project/SDK not found)"},
        {"no image", [](LauncherModel* x) { x->image_selected = false; }, "Select a disc image first"},
        {"unreadable image", [](LauncherModel* x) { copy_str(x->size_text, 48, "--"); }, "Select a disc image first"},
        {"refused disc", [](LauncherModel* x) { x->disc_verdict = 3; }, "Disc image not accepted"},
        {"unchecked disc", [](LauncherModel* x) { x->disc_verdict = 0; }, "Disc image not accepted"},
        {"ready", [](LauncherModel*) {}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m = std::make_unique<LauncherModel>();
        m->profile = &kSystemProfilePsx;
        bios_setup();
        select_image();
        m->prepare_disc = Job::plain;
        copy_str(m->settings.bios_path, 512, "/bios.bin");
        m->bios_needs_prepare = true;
        c.arrange(m.get());
        const char* b = launcher_model_setup_bios_regen_blocker(m.get());
        if (c.blocker)
            EXPECT_STREQ(b, c.blocker);
        else
            EXPECT_EQ(b, nullptr);
        EXPECT_EQ(launcher_model_can_start_bios_regen(m.get()), c.blocker == nullptr);
    }
    // A set with a missing disc.
    static const DidezoLauncherCDisc discs[2] = {{1, nullptr, nullptr}, {2, nullptr, nullptr}};
    m = std::make_unique<LauncherModel>();
    m->profile = &kSystemProfilePsx;
    bios_setup();
    const std::string image = select_image();
    m->prepare_disc = Job::plain;
    copy_str(m->settings.bios_path, 512, "/bios.bin");
    m->bios_needs_prepare = true;
    m->discs = discs;
    m->disc_count = 2;
    copy_str(m->disc_paths[0], 512, image.c_str());
    EXPECT_STREQ(launcher_model_setup_bios_regen_blocker(m.get()), "Locate every disc of the set first");
    // Nothing to regenerate: no blocker and no start.
    m->bios_needs_prepare = false;
    EXPECT_EQ(launcher_model_setup_bios_regen_blocker(m.get()), nullptr);
    EXPECT_FALSE(launcher_model_can_start_bios_regen(m.get()));
}

TEST_F(LauncherSetup, BiosBlocksPlay) {
    struct Case {
        const char* name;
        void (*arrange)(LauncherModel*);
        bool blocks;
    };
    const Case cases[] = {
        {"bios not usable", [](LauncherModel*) {}, true},
        {"usable", [](LauncherModel* x) { x->bios_ok = true; }, false},
        {"needs build", [](LauncherModel* x) { x->bios_ok = x->bios_needs_prepare = true; }, true},
        {"job running", [](LauncherModel* x) { x->job_running = true; }, false},
        {"no image", [](LauncherModel* x) { x->image_selected = false; }, false},
        {"unknown size", [](LauncherModel* x) { copy_str(x->size_text, 48, "--"); }, false},
        {"disc refused", [](LauncherModel* x) { x->disc_verdict = 3; }, false},
        {"no bios path", [](LauncherModel* x) { x->settings.bios_path[0] = '\0'; }, false},
        {"bios not applying", [](LauncherModel* x) { x->bios_applies = false; }, false},
        {"bundled, not usable", [](LauncherModel* x) { x->bundled_bios_name = "SCPH1001"; }, false},
        {"bundled, needs build",
         [](LauncherModel* x) {
             x->bundled_bios_name = "SCPH1001";
             x->bios_needs_prepare = true;
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m = std::make_unique<LauncherModel>();
        m->profile = &kSystemProfilePsx;
        m->bios_applies = true;
        select_image();
        copy_str(m->settings.bios_path, 512, "/bios.bin");
        c.arrange(m.get());
        EXPECT_EQ(launcher_model_bios_blocks_play(m.get()), c.blocks);
    }
}

TEST_F(LauncherSetup, GenerateBranches) {
    bios_setup();
    const std::string old_bios = tmp_.write("old.bin", "o").string();
    auto arm = [&] {
        m->job_running = false;
        m->setup_open = m->bios_confirm_open = true;
        copy_str(m->settings.bios_path, 512, "/retail.bin");
        copy_str(m->bios_previous_path, 512, old_bios.c_str());
        m->bios_uncommitted = true;
    };
    // A BIOS prepare job when the game offers one.
    m->bios_prepare = Job::bios;
    Job::hold = true;
    arm();
    lm_bios_kick_generate(m.get());
    EXPECT_TRUE(m->job_running);
    EXPECT_FALSE(m->setup_open || m->bios_confirm_open);
    EXPECT_STREQ(m->job_title, "Prepare this BIOS");
    EXPECT_STREQ(m->job_status, "Compiling your BIOS for this build…");
    Job::hold = false;
    drain();
    m->bios_prepare = nullptr;
    // Build tools missing: back to the wizard's first page.
    arm();
    m->toolchain_step = true;
    m->toolchain_present = tools_absent;
    m->job_from_setup = true;
    lm_bios_kick_generate(m.get());
    EXPECT_TRUE(m->setup_open);
    EXPECT_EQ(m->setup_page, 0);
    EXPECT_FALSE(m->job_from_setup);
    EXPECT_FALSE(m->job_running);
    // Tools present and an image: disc preparation.
    m->toolchain_present = tools_present;
    select_image();
    m->prepare_disc = Job::plain;
    Job::hold = true;
    arm();
    lm_bios_kick_generate(m.get());
    EXPECT_TRUE(m->job_running);
    EXPECT_STREQ(m->job_status, "Preparing disc image…");
    Job::hold = false;
    drain();
    // Nothing to generate with: page 1 and the switch undone.
    m->prepare_disc = nullptr;
    arm();
    lm_bios_kick_generate(m.get());
    EXPECT_FALSE(m->job_running);
    EXPECT_TRUE(m->setup_open);
    EXPECT_EQ(m->setup_page, 1);
    EXPECT_FALSE(m->bios_uncommitted);
    EXPECT_EQ(std::string(m->settings.bios_path), old_bios);
}

TEST_F(LauncherSetup, SetupErrorIsRevealedOnTwoFrames) {
    EXPECT_FALSE(launcher_model_setup_error_reveal(m.get()));
    copy_str(m->job_error, sizeof m->job_error, "Rebuild failed.");
    EXPECT_TRUE(launcher_model_setup_error_reveal(m.get()));
    EXPECT_TRUE(launcher_model_setup_error_reveal(m.get()));
    EXPECT_FALSE(launcher_model_setup_error_reveal(m.get()));
    copy_str(m->job_error, sizeof m->job_error, "BIOS prepare failed.");
    EXPECT_TRUE(launcher_model_setup_error_reveal(m.get()));
    EXPECT_TRUE(launcher_model_setup_error_reveal(m.get()));
    EXPECT_FALSE(launcher_model_setup_error_reveal(m.get()));
    EXPECT_FALSE(launcher_model_setup_error_reveal(nullptr));
}

TEST_F(LauncherSetup, FinishSetupOnlyWhenItCan) {
    m->bios_applies = true;
    m->setup_open = true;
    copy_str(m->job_error, sizeof m->job_error, "old");
    const std::string image = select_image();
    launcher_model_finish_setup(m.get());  // BIOS not usable yet
    EXPECT_TRUE(m->setup_open);
    EXPECT_FALSE(fs::exists("rom.cfg"));
    m->bios_ok = true;
    launcher_model_finish_setup(m.get());
    EXPECT_FALSE(m->setup_open);
    EXPECT_STREQ(m->job_error, "");
    EXPECT_EQ(kxtest::read_text("rom.cfg"), image + "\n");
}

TEST_F(LauncherSetup, RememberedPathFiles) {
    static const DidezoLauncherCDisc discs[2] = {{1, nullptr, "/nowhere/d1.bin"}, {2, nullptr, "/nowhere/d2.bin"}};
    const std::string image = select_image();
    m->bios_applies = true;
    copy_str(m->settings.bios_path, 512, "/b.bin");
    m->discs = discs;
    m->disc_count = 2;
    // No file of the set exists: disc.cfg holds the image.
    lm_persist_setup_sidecars(m.get());
    EXPECT_EQ(kxtest::read_text("disc.cfg"), image + "\n");
    EXPECT_EQ(Persisted::set_calls, 0);
    m->persist_disc_set = Persisted::discs;
    copy_str(m->disc_paths[1], 512, image.c_str());
    lm_persist_setup_sidecars(m.get());
    const std::string lines = "/nowhere/d1.bin\n" + image + "\n";
    for (const fs::path& dir : {fs::path("."), tmp_.path() / "exe"}) {
        SCOPED_TRACE(dir.string());
        EXPECT_EQ(kxtest::read_text(dir / "rom.cfg"), image + "\n");
        EXPECT_EQ(kxtest::read_text(dir / "disc.cfg"), lines);
        EXPECT_EQ(kxtest::read_text(dir / "bios.cfg"), "/b.bin\n");
    }
    EXPECT_EQ(Persisted::set_calls, 1);
    EXPECT_EQ(Persisted::disc, "/nowhere/d1.bin");
    // An empty value removes the file; a BIOS that does not apply is none.
    m->discs = nullptr;
    m->disc_count = 0;
    m->image_path[0] = '\0';
    m->bios_applies = false;
    lm_persist_setup_sidecars(m.get());
    for (const char* f : {"rom.cfg", "disc.cfg", "bios.cfg"}) EXPECT_FALSE(fs::exists(f)) << f;
    EXPECT_EQ(Persisted::setup_calls, 2);  // the first write had no set callback
    EXPECT_EQ(Persisted::disc, "");
    // Callback-only persistence leaves the files alone.
    lm_write_sidecar_in_dir("", "rom.cfg", "/keep.bin");
    copy_str(m->image_path, 512, image.c_str());
    m->persist_by_callback_only = true;
    lm_persist_setup_sidecars(m.get());
    EXPECT_EQ(kxtest::read_text("rom.cfg"), "/keep.bin\n");
    EXPECT_FALSE(fs::exists("disc.cfg"));
    EXPECT_EQ(Persisted::setup_calls, 3);
    EXPECT_EQ(Persisted::disc, image);
}

TEST_F(LauncherSetup, SidecarPathsAndCandidates) {
    lm_write_sidecar_in_dir((tmp_.path() / "exe/").c_str(), "x.cfg", "/v");
    EXPECT_EQ(kxtest::read_text(tmp_.path() / "exe" / "x.cfg"), "/v\n");
    lm_write_sidecar_in_dir(std::string(1100, 'd').c_str(), "x.cfg", "/v");  // too long: nothing, no crash
    lm_write_sidecar_in_dir("", nullptr, "/v");
    char out[32];
    EXPECT_TRUE(lm_cache_candidate_path("/dir", "rom.cfg", out, sizeof out));
    EXPECT_STREQ(out, "/dir/rom.cfg");
    EXPECT_TRUE(lm_cache_candidate_path("/dir", "sub/rom.cfg", out, sizeof out));
    EXPECT_STREQ(out, "sub/rom.cfg");
    EXPECT_FALSE(lm_cache_candidate_path("/a-rather-long-folder-name", "rom.cfg", out, sizeof out));
    EXPECT_FALSE(lm_cache_candidate_path("/dir", "", out, sizeof out));

    // The image cache lookup finds what was written in the program's folder.
    const std::string image = select_image();
    lm_write_sidecar_in_dir((tmp_.path() / "exe").c_str(), "rom.cfg", image.c_str());
    char found[1024];
    ASSERT_TRUE(lm_try_cached_rom_name("rom.cfg", found));
    EXPECT_EQ(std::string(found), image);
}

TEST_F(LauncherSetup, JobTitlesAndFirstStatus) {
    struct Case {
        const char* name;
        void (*start)(LauncherModel*);
        const char* title;
        const char* status;
    };
    const Case cases[] = {
        {"prepare disc", [](LauncherModel* x) { launcher_model_start_prepare_disc(x, x->image_path); }, "",
         "Preparing disc image…"},
        {"rebuild", launcher_model_start_rebuild, "", "Building game…"},
        {"pgo", launcher_model_pgo_confirm_accept, "Optimize FMV Playback",
         "Optimizing FMV (instrument → train → rebuild)…"},
        {"fmv timing", launcher_model_fmv_timing_confirm_accept, "Apply FMV Timing Opt",
         "Regenerating sources and rebuilding…"},
        {"bios", launcher_model_begin_bios_prepare, "Prepare this BIOS", "Compiling your BIOS for this build…"},
        {"toolchain", launcher_model_start_ensure_toolchain, "Installing build tools…",
         "Downloading portable cmake/clang…"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m = std::make_unique<LauncherModel>();
        m->profile = &kSystemProfilePsx;
        select_image();
        m->prepare_disc = Job::plain;
        m->rebuild = m->pgo_optimize = m->fmv_timing_optimize = Job::step;
        m->bios_prepare = Job::bios;
        m->toolchain_step = m->toolchain_auto_download = true;
        m->toolchain_ensure = Job::toolchain;
        copy_str(m->settings.bios_path, 512, "/b.bin");
        copy_str(m->job_title, sizeof m->job_title, "kept");
        Job::hold = true;
        c.start(m.get());
        ASSERT_TRUE(m->job_running);
        EXPECT_STREQ(m->job_title, c.title);
        EXPECT_STREQ(m->job_status, c.status);
        // A second starter while the job runs does nothing.
        launcher_model_start_rebuild(m.get());
        launcher_model_begin_bios_prepare(m.get());
        Job::hold = false;
        drain();
        EXPECT_EQ(Job::calls.load(), 1);
        Job::calls = 0;
    }
}

TEST_F(LauncherSetup, JobProgressReports) {
    select_image();
    m->rebuild = Job::step;
    Job::phase = 1;
    launcher_model_start_rebuild(m.get());
    for (int i = 0; i < 5000 && Job::phase.load() != 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    launcher_model_poll_prepare_disc(m.get());
    EXPECT_FLOAT_EQ(m->job_progress, 0.5f);
    EXPECT_STREQ(m->job_status, "Building game…");  // an empty text keeps the line
    Job::phase = 3;
    for (int i = 0; i < 5000 && Job::phase.load() != 4; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    Job::hold = true;  // not reached by the stub any more; only finish() waits
    Job::hold = false;
    drain();
    EXPECT_STREQ(m->job_status, "Build complete.");
    EXPECT_FALSE(m->job_running);
    EXPECT_GT(m->job_spinner, 0.0f);
}

TEST_F(LauncherSetup, JobFailures) {
    struct Case {
        const char* name;
        void (*start)(LauncherModel*);
        bool succeed;
        const char* own;
        const char* error;
    };
    const Case cases[] = {
        {"prepare, empty output", [](LauncherModel* x) { launcher_model_start_prepare_disc(x, x->image_path); },
         true, "", "Disc prepare failed."},
        {"rebuild, empty output", launcher_model_start_rebuild, true, "", "Rebuild failed."},
        {"pgo, empty output", launcher_model_pgo_confirm_accept, true, "", "FMV optimize failed."},
        {"timing, empty output", launcher_model_fmv_timing_confirm_accept, true, "", "FMV timing apply failed."},
        {"bios", launcher_model_begin_bios_prepare, false, "", "BIOS prepare failed."},
        {"toolchain", launcher_model_start_ensure_toolchain, false, "", "Toolchain install failed."},
        {"own text wins", launcher_model_start_rebuild, false, "cc1: out of memory", "cc1: out of memory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m = std::make_unique<LauncherModel>();
        m->profile = &kSystemProfilePsx;
        select_image();
        m->prepare_disc = Job::plain;
        m->rebuild = m->pgo_optimize = m->fmv_timing_optimize = Job::step;
        m->bios_prepare = Job::bios;
        m->toolchain_step = m->toolchain_auto_download = true;
        m->toolchain_ensure = Job::toolchain;
        m->setup_required = true;
        copy_str(m->settings.bios_path, 512, "/b.bin");
        Job::succeed = c.succeed;
        Job::out = "";
        Job::err = c.own;
        c.start(m.get());
        drain();
        EXPECT_FALSE(m->job_running);
        EXPECT_STREQ(m->job_error, c.error);
        EXPECT_STREQ(m->job_status, "");
        EXPECT_FALSE(m->product_prepared);
    }
}

TEST_F(LauncherSetup, StartersRefuseWithoutInput) {
    m->rebuild = m->pgo_optimize = Job::step;
    launcher_model_start_rebuild(m.get());
    EXPECT_STREQ(m->job_error, "Select a ROM before rebuilding.");
    launcher_model_request_pgo_optimize(m.get());
    EXPECT_TRUE(m->pgo_confirm_open);
    launcher_model_pgo_confirm_accept(m.get());
    EXPECT_FALSE(m->pgo_confirm_open);
    EXPECT_STREQ(m->job_error, "Select a disc image before optimizing FMV.");
    EXPECT_FALSE(m->job_running);
    // The thread cannot be created.
    select_image();
    lm_test_fail_job_thread(true);
    launcher_model_start_rebuild(m.get());
    EXPECT_FALSE(m->job_running);
    EXPECT_STREQ(m->job_error, "Failed to start prepare thread.");
    EXPECT_STREQ(m->job_status, "");
}

TEST_F(LauncherSetup, ModImport) {
    DidezoLauncherCModProvider provider{};
    provider.import_resource = Job::import;
    m->mod_provider = &provider;
    launcher_model_import_mod_resource(m.get(), "pkg", "feat", "res", "/src");
    EXPECT_STREQ(m->mod_notice, "Select your game image before importing content.");
    select_image();
    const std::string long_id(96, 'p');
    launcher_model_import_mod_resource(m.get(), long_id.c_str(), "feat", "res", "/src");
    EXPECT_STREQ(m->mod_notice, "The selected resource path is too long or invalid.");
    EXPECT_FALSE(m->job_running);
    launcher_model_import_mod_resource(m.get(), "pkg", "feat", "res", "/src");
    EXPECT_TRUE(m->job_running);
    EXPECT_STREQ(m->job_title, "Importing game content");
    EXPECT_STREQ(m->job_status, "Checking your files and preparing content...");
    EXPECT_EQ(Job::calls.load(), 0);  // prepared, not started
    launcher_model_start_pending_mod_import(m.get());
    drain();
    EXPECT_EQ(Job::calls.load(), 1);
    EXPECT_STREQ(m->mod_notice, "Content imported. Changes apply on PLAY.");
}

TEST_F(LauncherSetup, ToolchainStartBranches) {
    m->toolchain_step = true;
    m->toolchain_present = tools_present;
    launcher_model_start_ensure_toolchain(m.get());
    EXPECT_STREQ(m->job_status, "Using existing portable toolchain.");
    EXPECT_TRUE(m->toolchain_ready);
    EXPECT_EQ(m->setup_page, 1);

    m = std::make_unique<LauncherModel>();
    m->toolchain_step = true;
    m->toolchain_present = tools_absent;
    m->toolchain_ensure = Job::toolchain;
    launcher_model_start_ensure_toolchain(m.get());
    EXPECT_STREQ(m->job_error, "Select a cmake-clang-v1 toolchain zip, or enable automatic download.");
    EXPECT_FALSE(m->job_running);
    // Keeping the present tools skips the update.
    m->toolchain_ready = m->toolchain_update_available = true;
    launcher_model_skip_toolchain_update(m.get());
    EXPECT_TRUE(m->toolchain_keep_current);
    EXPECT_TRUE(launcher_model_can_advance_toolchain(m.get()));
    launcher_model_start_ensure_toolchain(m.get());
    EXPECT_STREQ(m->job_status, "Using existing portable toolchain.");
}

TEST_F(LauncherSetup, LaunchGates) {
    static const DidezoLauncherCDisc set[2] = {{1, nullptr, nullptr}, {2, nullptr, "/nowhere/d2.bin"}};
    static const DidezoLauncherCKnownRom known[1] = {{"Game", nullptr, nullptr, nullptr, 1, nullptr}};
    struct Case {
        const char* name;
        const LauncherSystemProfile* profile;
        void (*arrange)(LauncherModel*);
        bool launch, finish, mods, netplay;
    };
    const Case cases[] = {
        {"accepted disc", &kSystemProfilePsx, [](LauncherModel*) {}, true, true, true, true},
        {"unchecked disc", &kSystemProfilePsx, [](LauncherModel* x) { x->disc_verdict = 0; }, false, false, false,
         false},
        {"accepted with warning", &kSystemProfilePsx, [](LauncherModel* x) { x->disc_verdict = 2; }, true, true,
         false, false},
        {"job running", &kSystemProfilePsx, [](LauncherModel* x) { x->job_running = true; }, false, false, false,
         true},
        {"bios unusable", &kSystemProfilePsx, [](LauncherModel* x) { x->bios_ok = false; }, false, false, true,
         true},
        {"unknown size", &kSystemProfilePsx, [](LauncherModel* x) { copy_str(x->size_text, 48, "--"); }, false,
         true, true, true},
        {"set with a missing disc", &kSystemProfilePsx,
         [](LauncherModel* x) {
             x->discs = set;
             x->disc_count = 2;
             copy_str(x->disc_paths[0], 512, x->image_path);
         },
         true, false, true, true},
        {"setup not prepared", &kSystemProfilePsx,
         [](LauncherModel* x) {
             x->setup_required = true;
             x->rebuild = [](const char*, char*, size_t, char*, size_t, void (*)(void*, const char*, float),
                             void*) -> int32_t { return 1; };
         },
         true, false, true, true},
        // Nothing here can prepare the product: waiting for it would hold
        // the wizard for good.
        {"setup required, nothing to prepare it", &kSystemProfilePsx,
         [](LauncherModel* x) { x->setup_required = true; }, true, true, true, true},
        {"disc not fit for netplay", &kSystemProfilePsx, [](LauncherModel* x) { x->disc_netplay_ok = 0; }, true,
         false, true, false},
        {"patch on without file", &kSystemProfilePsx,
         [](LauncherModel* x) {
             x->rom_patch_offered = true;
             x->settings.rom_patch_enabled = 1;
         }, false, true, true,
         true},
        {"regional switch armed", &kSystemProfilePsx, [](LauncherModel* x) { x->regional_switch_armed = true; },
         true, true, false, true},
        {"cart, unverified, nothing required", &kSystemProfileSnes,
         [](LauncherModel* x) { x->rom_verdict = kRomNotVerified; }, true, true, true, true},
        {"cart, known image required", &kSystemProfileSnes,
         [](LauncherModel* x) {
             x->known_roms = known;
             x->known_rom_count = 1;
             x->rom_verdict = kRomNotVerified;
         },
         false, true, true, true},
        {"cart, checksum verified", &kSystemProfileSnes,
         [](LauncherModel* x) {
             x->has_rom_crc32 = 1;
             x->rom_verdict = kRomVerified;
         },
         true, true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m = std::make_unique<LauncherModel>();
        m->profile = c.profile;
        select_image();
        m->bios_applies = m->bios_ok = true;
        m->netplay_offered = true;
        m->disc_netplay_ok = 1;
        copy_str(m->disc_fingerprint, sizeof m->disc_fingerprint, "abcd");
        c.arrange(m.get());
        EXPECT_EQ(launcher_model_can_launch(m.get()), c.launch);
        EXPECT_EQ(launcher_model_can_finish_setup(m.get()), c.finish);
        EXPECT_EQ(launcher_model_can_open_mods(m.get()), c.mods);
        EXPECT_EQ(launcher_model_netplay_disc_ok(m.get()), c.netplay);
    }
    EXPECT_FALSE(launcher_model_can_launch(nullptr));
    EXPECT_FALSE(launcher_model_netplay_disc_ok(nullptr));
}

TEST_F(LauncherSetup, LaunchLatch) {
    EXPECT_FALSE(launcher_model_launch_announced(m.get()));
    launcher_model_launch_request(m.get());
    launcher_model_launch_request(m.get());
    EXPECT_EQ(m->launch_state, 1);
    EXPECT_TRUE(launcher_model_launch_announced(m.get()));
    EXPECT_FALSE(launcher_model_launch_due(m.get()));
    EXPECT_TRUE(launcher_model_launch_due(m.get()));
    EXPECT_FALSE(launcher_model_launch_due(m.get()));
    launcher_model_launch_finish(m.get(), false);
    EXPECT_EQ(m->launch_state, 0);
    // An exit request holds the latch.
    launcher_model_launch_request(m.get());
    m->exit_request = 2;
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(launcher_model_launch_due(m.get()));
    EXPECT_EQ(m->launch_state, 2);
}

TEST(LauncherRelayText, ByCode) {
    EXPECT_EQ(launcher_model_relay_error_text(nullptr, false), nullptr);
    EXPECT_EQ(launcher_model_relay_error_text("", true), nullptr);
    EXPECT_EQ(launcher_model_relay_error_text("bogus", false), nullptr);
    EXPECT_STREQ(launcher_model_relay_error_text("host_relay_spectators", false),
                 "A match carried by the host can't include spectators. Remove them and press Play again.");
    EXPECT_NE(launcher_model_relay_error_text("ice_not_connected", false), nullptr);
    EXPECT_NE(launcher_model_relay_error_text("host_relay_unproven", false), nullptr);
    const char* ice = launcher_model_relay_error_text("relay_unavailable", true);
    const char* direct = launcher_model_relay_error_text("relay_unavailable", false);
    ASSERT_TRUE(ice && direct);
    EXPECT_NE(std::strstr(ice, "no connection to you yet"), nullptr);
    EXPECT_NE(std::strstr(direct, "port forwarding/UPnP"), nullptr);
}

}  // namespace
}  // namespace launcher_model_setup_test
