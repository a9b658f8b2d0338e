// Where the path-taking commands may touch files: names under the debug
// output folder, never an absolute path, "..", or a link out of the folder;
// post_shader reads only from the shader folders. Any local process can
// reach the server, so every such command is checked the same way.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "debug/debug_server.h"
#include "debug/debug_server_bounds.h"
#include "debug_run_line.h"
#include "support/config_fixtures.h"

namespace {
using namespace kxdbg;
namespace fs = std::filesystem;

class DebugOutputPaths : public testing::Test {
protected:
    void SetUp() override { debug_server_set_folders(out().string(), {(dir.path() / "shaders").string()}); }
    void TearDown() override { debug_server_set_folders("", {}); }
    fs::path out() const { return dir.path() / "debug_output"; }
    // The error text of a reply, or "" when it succeeded.
    static std::string error_of(const std::string& line) {
        const nlohmann::json j = run_json(line);
        if (j.is_discarded()) return "<no reply>";
        return j.contains("error") ? j["error"].get<std::string>() : "";
    }
    kxtest::TempDir dir;
};

// Each command with the file field it takes and the fields it needs besides.
struct PathCommand {
    const char* cmd;
    const char* key;
    const char* extra;
};
const PathCommand kCommands[] = {
    {"event_ring_dump", "path", ""},
    {"gcp_ring", "path", ""},
    {"dirty_insn_dump_file", "path", ""},
    {"dirty_block_dump_file", "path", ""},
    {"overlay_dump", "dir", ""},
    {"overlay_fp_dump", "path", ""},
    {"screenshot_file", "path", ""},
    {"screenshot_hires", "path", ""},
    {"screenshot_wide_hires", "path", ""},
    {"wide_shot", "path", ""},
    {"wide_full", "path", ""},
    {"dump_buffer", "path", ""},
    {"host_osd_shot", "path", ""},
    {"present_shot", "path", ""},
    {"present_image_ring_get", "path", R"("frame":0,)"},
    {"render_pass_dump", "path", R"("count":1,)"},
    {"stereo_dump", "path", R"("count":1,)"},
    {"audio_wav", "path", ""},
    {"ws_census", "out", R"("start":0,"end":1,)"},
    {"overlay_image", "path", R"("panel":"save_states",)"},
};

TEST_F(DebugOutputPaths, EveryPathCommandRefusesNamesOutsideTheFolder) {
    fs::create_directories(out());
    fs::create_directory_symlink(dir.path(), out() / "up");
    const std::string outside = (dir.path() / "victim").string();
    const std::string where = "the debug output folder " + out().string();
    const struct {
        const char* what;
        std::string name;
        std::string reason;  // after "<key>: "
    } names[] = {
        {"absolute path", outside, "an absolute path is refused; give a name under " + where},
        {"'..' in the name", "../victim", "'..' is refused; give a name under " + where},
        {"'..' deeper in the name", "a/../../victim", "'..' is refused; give a name under " + where},
        {"a link out of the folder", "up/victim", "the name leads out of " + where},
    };
    for (const PathCommand& c : kCommands) {
        for (const auto& n : names) {
            const std::string line = std::string(R"({"cmd":")") + c.cmd + R"(","id":3,)" + c.extra + "\"" + c.key +
                                     R"(":")" + n.name + "\"}";
            EXPECT_EQ(error_of(line), std::string(c.key) + ": " + n.reason) << c.cmd << ", " << n.what;
            EXPECT_FALSE(fs::exists(outside)) << c.cmd << ", " << n.what;
        }
    }
}

// A plain name lands in the folder, which is made when first needed.
TEST_F(DebugOutputPaths, NamesAreWrittenUnderTheFolder) {
    ASSERT_FALSE(fs::exists(out()));
    const nlohmann::json j = run_json(R"({"cmd":"event_ring_dump","id":1,"path":"ring.json"})");
    ASSERT_EQ(j["ok"], true) << j.dump();
    EXPECT_EQ(j["file"], (out() / "ring.json").string());
    EXPECT_TRUE(fs::is_regular_file(out() / "ring.json"));
    // Without a name the command's default name goes there too.
    EXPECT_EQ(run_json(R"({"cmd":"event_ring_dump","id":2})")["file"], (out() / "event_ring.json").string());
    EXPECT_EQ(run_json(R"({"cmd":"overlay_dump","id":4,"dir":"pages"})")["ok"], true);
    EXPECT_TRUE(fs::is_directory(out() / "pages"));
}

std::string read_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Commands that write a file with no machine running, each in its own way.
const PathCommand kWriters[] = {
    {"event_ring_dump", "path", ""},
    {"dirty_insn_dump_file", "path", ""},
    {"overlay_fp_dump", "path", ""},
    {"gcp_ring", "path", ""},
    {"ws_census", "out", R"("start":0,"end":1,)"},
    {"dump_buffer", "path", ""},
};

std::string write_request(const PathCommand& c, const std::string& name) {
    return std::string(R"({"cmd":")") + c.cmd + R"(","id":7,)" + c.extra + "\"" + c.key + R"(":")" + name + "\"}";
}

// A link planted in the folder, at the name or at a name a writer might use
// for its temporary file, is never written through: a name that leads out to
// a file is refused, and any other link is replaced by the written file.
TEST_F(DebugOutputPaths, PlantedLinksAreNotFollowed) {
    fs::create_directories(out());
    const fs::path victim = dir.write("victim.txt", "keep me");
    const fs::path absent = dir.path() / "absent.txt";
    for (const PathCommand& c : kWriters) {
        SCOPED_TRACE(c.cmd);
        const std::string refused = std::string(c.key) + ": the name leads out of the debug output folder " +
                                    out().string();
        const struct {
            const char* what;
            std::string link;  // planted in the folder
            fs::path target;
            std::string error;
        } plants[] = {
            {"at the name", "out.txt", victim, refused},
            {"at the old temporary name", "out.txt.tmp", victim, ""},
            {"dangling, leading out", "out.txt", absent, ""},
            {"dangling, inside the folder", "out.txt", out() / "later.txt", ""},
        };
        for (const auto& plant : plants) {
            SCOPED_TRACE(plant.what);
            fs::remove(out() / "out.txt");
            fs::remove(out() / "out.txt.tmp");
            fs::create_symlink(plant.target, out() / plant.link);
            EXPECT_EQ(error_of(write_request(c, "out.txt")), plant.error);
            EXPECT_EQ(read_text(victim), "keep me");
            EXPECT_FALSE(fs::exists(absent));
            EXPECT_FALSE(fs::exists(out() / "later.txt"));
            if (plant.error.empty()) {
                EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(out() / "out.txt")));
            }
        }
    }
    // Nothing is left under a temporary name.
    for (const auto& e : fs::directory_iterator(out()))
        EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos) << e.path();
}

// A link swapped in at the name again and again while requests write there
// never leads a write out of the folder.
TEST_F(DebugOutputPaths, LinkSwappedInWhileWritingIsNotFollowed) {
    fs::create_directories(out());
    const fs::path victim = dir.write("victim.txt", "keep me");
    const fs::path name = out() / "race.txt";
    std::atomic<bool> stop{false};
    // The name is a plain file when the request looks and a link a moment
    // later, as often as this thread can make it so.
    std::thread swapper([&] {
        const fs::path link = out() / "race.link";
        const fs::path plain = out() / "race.plain";
        while (!stop.load()) {
            { std::ofstream(plain) << "plain"; }
            ::rename(plain.c_str(), name.c_str());
            ::unlink(link.c_str());
            if (::symlink(victim.c_str(), link.c_str()) == 0) ::rename(link.c_str(), name.c_str());
        }
    });
    for (int i = 0; i < 2000; ++i) run_json(write_request(kWriters[0], "race.txt"));
    stop = true;
    swapper.join();
    EXPECT_EQ(read_text(victim), "keep me");
}

// A debug_output folder that is itself a link is used only when it leads to
// a folder inside its parent; one leading elsewhere is refused.
TEST_F(DebugOutputPaths, OutputFolderLinkedOutsideIsRefused) {
    kxtest::TempDir elsewhere;
    fs::create_symlink(elsewhere.path(), out());
    const std::string line = R"({"cmd":"event_ring_dump","id":1,"path":"ring.json"})";
    EXPECT_EQ(error_of(line), "the debug output folder " + out().string() + " leads out of " +
                                  fs::canonical(dir.path()).string() + "; refused");
    EXPECT_FALSE(fs::exists(elsewhere.path() / "ring.json"));

    fs::remove(out());
    fs::create_directory(dir.path() / "real_output");
    fs::create_directory_symlink("real_output", out());
    EXPECT_EQ(error_of(line), "");
    EXPECT_TRUE(fs::is_regular_file(dir.path() / "real_output" / "ring.json"));
}

// A debug_output swapped again and again with a link leading elsewhere never
// has a write land there: the folder checked is the folder written into.
TEST_F(DebugOutputPaths, OutputFolderSwappedForALinkIsNotFollowed) {
    kxtest::TempDir elsewhere;
    fs::create_directories(out());
    const fs::path link = dir.path() / "swap";
    fs::create_directory_symlink(elsewhere.path(), link);
    std::atomic<bool> stop{false};
    std::thread swapper([&] {
        while (!stop.load()) ::renameat2(AT_FDCWD, out().c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE);
    });
    for (int i = 0; i < 2000; ++i) run_json(write_request(kWriters[0], "race.txt"));
    stop = true;
    swapper.join();
    EXPECT_TRUE(fs::is_empty(elsewhere.path()));
}

// post_shader reads a preset by its name in a shader folder, or by an
// absolute path inside one; an empty path only removes the preset.
TEST_F(DebugOutputPaths, PostShaderReadsOnlyFromTheShaderFolders) {
    const fs::path inside = dir.write("shaders/crt.pfx", "pfx 1\n");
    dir.write("secret.pfx", "pfx 1\n");
    const struct {
        std::string path;
        std::string error;
    } cases[] = {
        {(dir.path() / "secret.pfx").string(), "path: a preset is read only from the shader folders"},
        {"../secret.pfx", "path: '..' is refused; give a name under a shader folder"},
        {"none.pfx", "path: no shader folder holds none.pfx"},
        {inside.string(), "<not refused>"},
        {"crt.pfx", "<not refused>"},
        {"", "<not refused>"},
    };
    for (const auto& c : cases) {
        const std::string error = error_of(R"({"cmd":"post_shader","id":5,"path":")" + c.path + "\"}");
        // Without a renderer the accepted preset is then reported as not
        // loaded, which is another error text.
        if (c.error == "<not refused>") {
            EXPECT_EQ(error.find("path: "), std::string::npos) << c.path << ": " << error;
        } else {
            EXPECT_EQ(error, c.error) << c.path;
        }
    }
}

}  // namespace
