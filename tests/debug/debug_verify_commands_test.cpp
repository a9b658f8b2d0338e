// The verifier commands: "lockstep" and "lockstep_func" set their verifier's
// window and record-only switch and answer with its report; the shadow diff
// switch and dumps; the fingerprint file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <string>

#include <filesystem>

#include "debug_machine.h"
#include "exec/lockstep.h"
#include "exec/overlay_dispatch.h"
#include "exec/overlay_loader.h"
#include "exec/overlay_shadow.h"

namespace {
using namespace kxdbg;

class DebugLockstepTest : public DebugMachineTest {
protected:
    void TearDown() override {
        ls_reset();
        DebugMachineTest::TearDown();
    }
};

TEST_F(DebugLockstepTest, BothCommandsSetTheirWindowAndAnswerTheReport) {
    ls_reset();
    const std::string reply = request(R"({"cmd":"lockstep","id":4,"lo":3,"hi":9})" "\n");
    EXPECT_EQ(reply.substr(0, reply.find_last_not_of("\r\n") + 1),
              R"({"id":4,"ok":true,"lockstep":{"found":0,"kind":"none","frame":0,"block":"0x00000000",)"
              R"("pc":"0x00000000","addr":"0x00000000","interp_expected":"0x00000000",)"
              R"("compiled_actual":"0x00000000","reg":0,"blocks_checked":0,"window":[3,9],"div_idx":0,"trace":[]}})");
    struct Case {
        const char* line;
        const char* member;
        nlohmann::json window;
    };
    const Case cases[] = {
        {R"({"cmd":"lockstep","id":5,"record_only":1})", "lockstep", {3, 9}},
        {R"({"cmd":"lockstep_func","id":6,"lo":0,"hi":2})", "lockstep_func", {0, 2}},
        {R"({"cmd":"lockstep_func","id":7,"hi":5})", "lockstep_func", {0, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const nlohmann::json r = ask(c.line);
        EXPECT_EQ(r["ok"], true);
        EXPECT_EQ(r[c.member]["window"], c.window) << r.dump();
        EXPECT_EQ(r[c.member]["found"], 0);
    }
    EXPECT_TRUE(ask(R"({"cmd":"lockstep_func","id":8})")["lockstep_func"].contains("skipped_conflict"));
}

TEST_F(DebugLockstepTest, ShadowDiffSwitchDumpsAndTheFingerprintFile) {
    overlay_loader_reset_for_tests();
    overlay_fp_reset();
    EXPECT_EQ(ask(R"({"cmd":"overlay_diff_on","id":1})")["diff_mode"], 1);
    nlohmann::json shadow = ask(R"({"cmd":"overlay_shadow_dump","id":2})");
    EXPECT_EQ(shadow["shadow"]["diff_mode"], 1);
    EXPECT_EQ(shadow["shadow"]["records"].size(), 0u);
    EXPECT_EQ(ask(R"({"cmd":"overlay_diff_off","id":3})")["diff_mode"], 0);
    EXPECT_EQ(ask(R"({"cmd":"overlay_shadow_dump","id":4})")["shadow"]["diff_mode"], 0);
    EXPECT_EQ(ask(R"({"cmd":"overlay_shadow_detail","id":5})")["detail"]["captured"], 0);

    const std::filesystem::path out = std::filesystem::temp_directory_path() / ("kx-fp-" + std::to_string(getpid()));
    debug_server_set_folders(out.string(), {});
    const std::string path = (out / "fp.json").string();
    nlohmann::json fp = ask(R"({"cmd":"overlay_fp_dump","id":6,"path":"fp.json"})");
    EXPECT_EQ(fp["entries"], 0);
    EXPECT_EQ(fp["file"], path);
    EXPECT_TRUE(std::filesystem::exists(path));
    std::filesystem::remove(path);
    fp = ask(R"({"cmd":"overlay_fp_dump","id":7,"path":"fp.json/none"})");
    EXPECT_EQ(fp["entries"], -1);
    EXPECT_EQ(fp["ok"], true);
    std::filesystem::remove_all(out);
    overlay_loader_reset_for_tests();
}

}  // namespace
