#include "app/regional.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "cdrom/file_digest.h"
#include "core/checksum.h"
#include "support/disc_images.h"

namespace fs = std::filesystem;
namespace regional = KestrixV4::regional;

namespace {

std::string file_sha(const fs::path& p) {
    const std::vector<uint8_t> bytes = kxtest::read_bytes(p);
    uint8_t d[32];
    psx_sha256_compute(bytes.data(), bytes.size(), d);
    return psx_sha256_hex(d);
}

bool present(const fs::path& p) {
    std::error_code ec;
    return fs::exists(p, ec);
}

// The atomic writer's temporary name of the selection file.
bool temp_file_left(const fs::path& folder) {
    for (const auto& e : fs::directory_iterator(folder))
        if (e.path().filename().string().rfind(".europe-selection.toml.tmp", 0) == 0) return true;
    return false;
}

// A package with two editions: "us/game" runs SLUS-01234, "eu/game" runs
// SLES-00001. This test program plays the part of "us/game".
class RegionalTest : public testing::Test {
protected:
    void SetUp() override {
        reset();
        for (const char* prog : {"pkg/us/game", "pkg/eu/game"}) write(prog, "program");
        us_disc = disc("discs/us.bin", "SLUS_012.34");
        eu_disc = disc("discs/eu.bin", "SLES_000.01");
    }
    void TearDown() override { reset(); }
    static void reset() {
        regional::profiles.clear();
        regional::selected_disc.clear();
        regional::root.clear();
        regional::self.clear();
        regional::disc_selection_locked = false;
    }

    fs::path write(const std::string& rel, const std::string& text) const {
        const fs::path p = dir / rel;
        fs::create_directories(p.parent_path());
        kxtest::write_text(p, text);
        return p;
    }
    fs::path disc(const std::string& rel, const std::string& boot) const {
        const kxtest::IsoImage image = kxtest::IsoBuilder("KX REGION")
                                           .add_text("SYSTEM.CNF", "BOOT = cdrom:\\" + boot + ";1\r\n")
                                           .add_file(boot, kxtest::psx_exe(1000, 5))
                                           .pad_to(40)
                                           .build();
        const fs::path p = dir / rel;
        fs::create_directories(p.parent_path());
        kxtest::write_raw_image(p, image.user);
        return p;
    }
    std::string profile(const std::string& id, const fs::path& data, const std::string& backend,
                        std::string sha = "") const {
        if (sha.empty()) sha = file_sha(data);
        return "[[profile]]\nid = \"" + id + "\"\nsha256 = \"" + sha + "\"\nsize = " +
               std::to_string(fs::file_size(data)) + "\nbackend = \"" + backend + "\"\n";
    }
    std::string catalog() const {
        return "disc_selection_locked = true\n" + profile("SLUS-01234", us_disc, "us/game") +
               profile("SLES-00001", eu_disc, "eu/game");
    }
    // Runs the start hand-off as the program `prog`; returns status and output.
    int run(std::vector<std::string> args, std::string* out = nullptr, std::string* err = nullptr,
            const std::string& prog = "pkg/us/game") const {
        args.insert(args.begin(), (dir / prog).string());
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const int rc = regional::startup(int(argv.size()), argv.data());
        const std::string o = testing::internal::GetCapturedStdout();
        const std::string e = testing::internal::GetCapturedStderr();
        if (out) *out = o;
        if (err) *err = e;
        return rc;
    }

    kxtest::TempDir dir;
    fs::path us_disc, eu_disc;
};

}  // namespace

TEST_F(RegionalTest, CatalogSearchDepth) {
    write("pkg/a/b/c/game", "program");
    write("pkg/regional-launch.toml", profile("SLUS-01234", us_disc, "a/b/c/game"));
    EXPECT_EQ(run({}, nullptr, nullptr, "pkg/a/b/c/game"), -1);  // found; no disc chosen
    EXPECT_EQ(regional::profiles.size(), 1u);
    EXPECT_EQ(regional::root, fs::weakly_canonical(dir / "pkg"));

    write("pkg/a/b/c/d/game", "program");
    regional::load((dir / "pkg/a/b/c/d/game").c_str());
    EXPECT_TRUE(regional::profiles.empty());
    EXPECT_TRUE(regional::root.empty());
}

TEST_F(RegionalTest, BrokenCatalogsEndTheRun) {
    write("pkg/other/game", "program");
    fs::create_symlink(dir / "pkg/us", dir / "pkg/us-link");
    const std::string sha = file_sha(us_disc);
    struct Case {
        const char* what;
        std::string text;
        const char* error;
    };
    const Case cases[] = {
        {"size 0",
         "[[profile]]\nid = \"SLUS-01234\"\nsha256 = \"" + sha + "\"\nsize = 0\nbackend = \"us/game\"\n",
         "Invalid regional identity"},
        {"short digest", profile("SLUS-01234", us_disc, "us/game", sha.substr(1)), "Invalid regional identity"},
        {"empty id", profile("", us_disc, "us/game"), "Invalid regional identity"},
        {"escaping backend", profile("SLUS-01234", us_disc, "../other/game"), "Profile backend escapes package"},
        {"absolute backend", profile("SLUS-01234", us_disc, (dir / "pkg/us/game").string()),
         "Profile backend must be relative"},
        {"same file twice", profile("SLUS-01234", us_disc, "us/game") + profile("SLES-00001", eu_disc, "us-link/game"),
         "Duplicate regional profile"},
        {"same id twice", profile("SLUS-01234", us_disc, "us/game") + profile("SLUS-01234", eu_disc, "eu/game"),
         "Duplicate regional profile"},
        {"program not listed", profile("SLES-00001", eu_disc, "eu/game"), "Executable not declared in regional catalog"},
        {"no profiles", "profile = []\n", "Executable not declared in regional catalog"},
    };
    for (const Case& c : cases) {
        write("pkg/regional-launch.toml", c.text);
        std::string err;
        EXPECT_EQ(run({"--disc", us_disc.string()}, nullptr, &err), 1) << c.what;
        EXPECT_EQ(err, std::string("regional launcher: ") + c.error + "\n") << c.what;
    }
    // A TOML error carries the reader's own text; text the parser must not
    // see and an oversized file never reach it.
    const struct {
        std::string text;
        const char* error;
    } unreadable[] = {
        {"profile = [\n", "TOML syntax error in "},
        {"title = \"\xED\xA0\x80\"\n", "regional-launch.toml: not valid UTF-8"},  // a UTF-16 surrogate
        {"profile = " + std::string(65, '[') + std::string(65, ']') + "\n", "regional-launch.toml: nested too deeply"},
        {std::string((1u << 20) + 1, '#'), "is too large"},
    };
    for (const auto& c : unreadable) {
        write("pkg/regional-launch.toml", c.text);
        std::string err;
        EXPECT_EQ(run({}, nullptr, &err), 1) << c.text.substr(0, 20);
        EXPECT_EQ(err.rfind("regional launcher: ", 0), 0u) << err;
        EXPECT_NE(err.find(c.error), std::string::npos) << err;
    }
}

TEST_F(RegionalTest, SelectOnlyAndProbes) {
    write("pkg/regional-launch.toml", catalog());
    const fs::path selection = dir / "pkg/europe-selection.toml";
    std::string out, err;
    EXPECT_EQ(run({"--regional-probe", "--disc", eu_disc.string()}, &out), 0);
    EXPECT_EQ(out, "regional profile=SLES-00001 backend=game\n");
    EXPECT_FALSE(present(selection));
    EXPECT_TRUE(regional::disc_selection_locked);

    EXPECT_EQ(run({"--regional-select-only", "--disc", us_disc.string(), "--game", "x.toml"}, &out), 0);
    EXPECT_EQ(out, "regional profile=SLUS-01234 backend=game\n");
    ASSERT_TRUE(present(selection));
    EXPECT_FALSE(temp_file_left(dir / "pkg"));

    EXPECT_EQ(run({"--regional-exec-probe", "--disc", us_disc.string()}, &out), 0);
    EXPECT_EQ(out, "regional entered=SLUS-01234\n");

    // No disc given: the remembered selection is used.
    EXPECT_EQ(run({}, &out), -1);
    EXPECT_EQ(regional::selected_disc, us_disc.lexically_normal().string());

    // A probe without any disc ends the run.
    fs::remove(selection);
    EXPECT_EQ(run({"--regional-probe"}), 1);
    EXPECT_EQ(run({}), -1);

    write("pkg/europe-selection.toml", "disc = [\n");
    EXPECT_EQ(run({}, nullptr, &err), -1);
    EXPECT_EQ(err, "Ignoring unreadable European selection record\n");
}

TEST_F(RegionalTest, EditionMatching) {
    // Upper-case hexadecimal never matches.
    std::string sha = file_sha(us_disc);
    for (char& c : sha) c = char(std::toupper(static_cast<unsigned char>(c)));
    write("pkg/regional-launch.toml", profile("SLUS-01234", us_disc, "us/game", sha));
    std::string err;
    EXPECT_EQ(run({"--disc", us_disc.string()}, nullptr, &err), 1);
    EXPECT_EQ(err, "Unsupported European disc or missing backend\n");

    // An unknown disc from the remembered selection just continues here.
    write("pkg/europe-selection.toml", "disc = \"" + eu_disc.string() + "\"\nprofile = \"x\"\n");
    EXPECT_EQ(run({}, nullptr, &err), -1);

    // The own edition continues with the disc; another edition ends the run.
    write("pkg/regional-launch.toml", catalog());
    fs::remove(dir / "pkg/europe-selection.toml");
    EXPECT_EQ(run({"--disc", us_disc.string()}), -1);
    EXPECT_EQ(regional::selected_disc, us_disc.lexically_normal().string());
    EXPECT_TRUE(present(dir / "pkg/europe-selection.toml"));
    fs::remove(dir / "pkg/europe-selection.toml");
    EXPECT_EQ(run({"--disc", eu_disc.string()}), 1);
    EXPECT_FALSE(present(dir / "pkg/europe-selection.toml"));

    // A missing backend program makes the edition unknown.
    fs::remove(dir / "pkg/eu/game");
    EXPECT_EQ(run({"--disc", eu_disc.string()}, nullptr, &err), 1);
    EXPECT_EQ(err, "Unsupported European disc or missing backend\n");
}

TEST_F(RegionalTest, LauncherPick) {
    EXPECT_EQ(regional::picked(us_disc), 0);  // no package: nothing to decide
    write("pkg/regional-launch.toml", catalog());
    regional::load((dir / "pkg/us/game").c_str());
    const fs::path selection = dir / "pkg/europe-selection.toml";
    EXPECT_EQ(regional::picked(eu_disc), 1);
    EXPECT_FALSE(present(selection));
    EXPECT_EQ(regional::picked(dir / "discs/none.bin"), -1);
    EXPECT_EQ(regional::picked(us_disc), 0);
    std::ifstream in(selection);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("SLUS-01234"), std::string::npos) << text;
    EXPECT_NE(text.find(us_disc.string()), std::string::npos) << text;

    // A selection that cannot be written is reported and gives -1.
    fs::remove(selection);
    fs::create_directory(selection);
    fs::create_directory(selection / "keep");
    testing::internal::CaptureStderr();
    EXPECT_EQ(regional::picked(us_disc), -1);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.rfind("regional selection: ", 0), 0u) << err;
    EXPECT_FALSE(temp_file_left(dir / "pkg"));
}
