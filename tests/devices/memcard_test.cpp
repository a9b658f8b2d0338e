// Card images and card files: creation of fresh cards, loading with and
// without trailers, refusals of bad files, the atomic publish, import and
// export, replay substitution, rebinding and the launcher's summary.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "memcard_test_util.h"

using namespace memcard_test;
namespace fs = std::filesystem;

namespace {

class MemcardTest : public ::testing::Test {
protected:
    void SetUp() override {
        reset_cards();
        dir = scratch_dir();
    }
    void TearDown() override {
        reset_cards();
        fs::remove_all(dir);
    }
    size_t files_in_dir() const {
        size_t n = 0;
        for (auto& e : fs::directory_iterator(dir)) n += e.is_regular_file();
        return n;
    }
    fs::path dir;
};

std::vector<uint8_t> sector(uint8_t fill) { return std::vector<uint8_t>(128, fill); }

TEST_F(MemcardTest, MissingCardsAreCreatedFormatted) {
    memcard_init(dir.c_str());
    for (const char* name : {"card1.mcd", "card2.mcd"}) {
        const std::vector<uint8_t> f = read_bytes(dir / name);
        ASSERT_EQ(f.size(), MEMCARD_SIZE) << name;
        EXPECT_EQ(f[0], 'M');
        EXPECT_EQ(f[1], 'C');
        EXPECT_EQ(f[127], 0x0E);
        EXPECT_EQ(f[128], 0xA0);
        EXPECT_EQ(f[255], 0xA0);
        EXPECT_EQ(f[128 + 8], 0xFF);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(f[16 * 128 + i], 0xFF);
        EXPECT_EQ(f[16 * 128 + 127], 0x00);
        EXPECT_TRUE(std::equal(f.begin(), f.begin() + 128, f.begin() + 63 * 128));
        EXPECT_EQ(f[0x2000], 0xFF);
        EXPECT_EQ(f[MEMCARD_SIZE - 1], 0xFF);
    }
    EXPECT_EQ(memcard_is_present(0), 1);
    EXPECT_EQ(memcard_is_present(1), 1);
    EXPECT_EQ(files_in_dir(), 2u);
}

TEST_F(MemcardTest, LoadingCardFiles) {
    struct Case {
        const char* name;
        size_t trailer;  // bytes after the image
        size_t image;
        int present;
        int trailer_error;
    };
    const Case cases[] = {
        {"plain card", 0, MEMCARD_SIZE, 1, 0},
        {"largest trailer", MEMCARD_TRAILER_MAX, MEMCARD_SIZE, 1, 0},
        {"trailer one byte too long", MEMCARD_TRAILER_MAX + 1, MEMCARD_SIZE, 1, 1},
        {"short file", 0, 100, 0, 0},
        {"empty file", 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> file(c.image, 0x33);
        file.insert(file.end(), c.trailer, 0x77);
        write_bytes(dir / "card1.mcd", file);
        memcard_init(dir.c_str());
        EXPECT_EQ(memcard_is_present(0), c.present);
        if (!c.present) {
            EXPECT_EQ(read_bytes(dir / "card1.mcd"), file) << "a bad card file is never replaced";
            EXPECT_EQ(memcard_write_sector(0, 0, sector(1).data()), -1);
            continue;
        }
        ASSERT_EQ(memcard_write_sector(0, 3, sector(0x44).data()), 0);
        memcard_flush(0);
        const std::vector<uint8_t> after = read_bytes(dir / "card1.mcd");
        if (c.trailer_error) {
            EXPECT_EQ(memcard_last_flush_result(0), -2);
            EXPECT_EQ(memcard_is_dirty(0), 1);
            EXPECT_EQ(after, file) << "a card whose trailer failed to load is never overwritten";
        } else {
            EXPECT_EQ(memcard_last_flush_result(0), 0);
            ASSERT_EQ(after.size(), MEMCARD_SIZE + c.trailer);
            EXPECT_EQ(after[3 * 128], 0x44);
            if (c.trailer) {
                EXPECT_EQ(after.back(), 0x77) << "the trailer is written back unchanged";
            }
        }
    }
}

TEST_F(MemcardTest, UnreadableCardIsNotReplaced) {
    if (::geteuid() == 0) GTEST_SKIP() << "root reads files whatever their mode";
    const fs::path p = dir / "card1.mcd";
    write_bytes(p, std::vector<uint8_t>(MEMCARD_SIZE, 0x11));
    ::chmod(p.c_str(), 0200);
    memcard_init(dir.c_str());
    ::chmod(p.c_str(), 0600);
    EXPECT_EQ(memcard_is_present(0), 0);
    EXPECT_EQ(read_bytes(p), std::vector<uint8_t>(MEMCARD_SIZE, 0x11));
}

TEST_F(MemcardTest, SlotConfigAndOverlongPaths) {
    const std::string own = (dir / "mine.mcd").string();
    const MemcardSlotConfig cfg{own.c_str(), 1, nullptr, 0};
    memcard_init_slots(dir.c_str(), &cfg);
    EXPECT_EQ(memcard_is_present(0), 1);
    EXPECT_EQ(memcard_is_present(1), 0) << "disabled slot";
    EXPECT_TRUE(fs::exists(own));
    EXPECT_FALSE(fs::exists(dir / "card2.mcd"));

    const std::string longdir = dir.string() + "/" + std::string(500, 'd');
    memcard_init(longdir.c_str());
    EXPECT_EQ(memcard_is_present(0), 0) << "a path that does not fit is refused, not cut short";
    EXPECT_EQ(memcard_rebind_path(0, (std::string(600, 'x')).c_str()), -1);
}

TEST_F(MemcardTest, FailedPublishKeepsTheOldFileAndRemovesTheTemporary) {
    memcard_init(dir.c_str());
    const std::vector<uint8_t> before = read_bytes(dir / "card1.mcd");
    memcard_test_set_rename([](const char*, const char*) { return -1; });
    memcard_write_sector(0, 9, sector(0x55).data());
    memcard_flush(0);
    EXPECT_EQ(memcard_last_flush_result(0), -1);
    EXPECT_EQ(memcard_is_dirty(0), 1);
    EXPECT_EQ(read_bytes(dir / "card1.mcd"), before);
    EXPECT_EQ(files_in_dir(), 2u);
    memcard_test_set_rename(nullptr);
    memcard_flush(0);
    EXPECT_EQ(memcard_last_flush_result(0), 0);
    EXPECT_EQ(read_bytes(dir / "card1.mcd")[9 * 128], 0x55);
}

std::vector<std::string> g_notices;
void note_unsaved(int slot, const char* reason) { g_notices.push_back(std::to_string(slot + 1) + ": " + reason); }

size_t count_of(const std::string& text, const std::string& word) {
    size_t n = 0;
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++n;
    return n;
}

// A card that cannot be written is said once per cause, with the reason, and
// the player is told; not once per sector the game keeps writing.
TEST_F(MemcardTest, FailingWritesAreSaidOncePerCause) {
    memcard_init(dir.c_str());
    g_notices.clear();
    memcard_set_save_failure_notice(note_unsaved);
    const std::string card = (dir / "card1.mcd").string();
    auto write_sectors = [](int count) {
        for (int i = 0; i < count; ++i) {
            memcard_write_sector(0, uint32_t(i), sector(uint8_t(i)).data());
            memcard_flush(0);
        }
    };

    ::testing::internal::CaptureStderr();
    memcard_test_set_rename([](const char*, const char*) {
        errno = ENOSPC;
        return -1;
    });
    write_sectors(40);
    EXPECT_STREQ(memcard_unsaved_reason(0), std::strerror(ENOSPC));
    // The folder goes away: another cause, said once more.
    memcard_test_set_rename(nullptr);
    fs::remove_all(dir);
    write_sectors(40);
    EXPECT_STREQ(memcard_unsaved_reason(0), std::strerror(ENOENT));
    EXPECT_EQ(memcard_is_dirty(0), 1);
    EXPECT_EQ(memcard_last_flush_result(0), -1);
    // Back again: the card is written and that is said once.
    fs::create_directories(dir);
    write_sectors(3);
    const std::string log = ::testing::internal::GetCapturedStderr();
    memcard_set_save_failure_notice(nullptr);

    EXPECT_EQ(count_of(log, "\n"), 3u) << log;
    EXPECT_EQ(count_of(log, "kestrix: memory card 1: cannot replace " + card + ": " + std::strerror(ENOSPC) +
                                "; the card is not being saved"),
              1u)
        << log;
    EXPECT_EQ(count_of(log, "kestrix: memory card 1: cannot create a temporary file beside " + card + ": " +
                                std::strerror(ENOENT) + "; the card is not being saved"),
              1u)
        << log;
    EXPECT_EQ(count_of(log, "kestrix: memory card 1: " + card + " is written again"), 1u) << log;
    EXPECT_EQ(g_notices, (std::vector<std::string>{std::string("1: ") + std::strerror(ENOSPC),
                                                   std::string("1: ") + std::strerror(ENOENT)}));
    EXPECT_EQ(memcard_unsaved_reason(0), nullptr);
    EXPECT_EQ(memcard_last_flush_result(0), 0);
    EXPECT_EQ(read_bytes(dir / "card1.mcd")[2 * 128], 2);
}

int g_loader_calls;
int loader_ok(int, uint8_t* image, const uint8_t* trailer, uint32_t len) {
    ++g_loader_calls;
    if (trailer && len) image[0x2000] = trailer[0];
    return 0;
}
int loader_fails(int, uint8_t*, const uint8_t*, uint32_t) { return -1; }
int saver_abc(int, const uint8_t*, uint8_t* buf, uint32_t) {
    std::memcpy(buf, "abc", 3);
    return 3;
}
int saver_too_long(int, const uint8_t*, uint8_t*, uint32_t cap) { return int(cap) + 1; }

TEST_F(MemcardTest, ExtensionCodec) {
    std::vector<uint8_t> file = formatted();
    file.push_back(0x9A);
    write_bytes(dir / "card1.mcd", file);
    g_loader_calls = 0;
    memcard_set_extension_codec(loader_ok, nullptr);
    EXPECT_EQ(memcard_extension_codec_active(), 0) << "both callbacks or none";
    memcard_set_extension_codec(loader_ok, saver_abc);
    memcard_init(dir.c_str());
    EXPECT_EQ(g_loader_calls, 2) << "loaded card 1, created card 2";
    uint8_t b = 0;
    memcard_debug_read_buffer(0, 0x2000, 1, &b);
    EXPECT_EQ(b, 0x9A);
    EXPECT_EQ(memcard_replay_supported(), 0);
    memcard_write_sector(0, 1, sector(2).data());
    memcard_flush(0);
    std::vector<uint8_t> out = read_bytes(dir / "card1.mcd");
    ASSERT_EQ(out.size(), MEMCARD_SIZE + 3);
    EXPECT_EQ(out[MEMCARD_SIZE], 'a');

    memcard_set_extension_codec(loader_ok, saver_too_long);
    memcard_write_sector(0, 1, sector(3).data());
    memcard_flush(0);
    EXPECT_EQ(memcard_last_flush_result(0), -2);
    EXPECT_EQ(read_bytes(dir / "card1.mcd"), out);

    memcard_set_extension_codec(loader_fails, saver_abc);
    memcard_init(dir.c_str());
    memcard_write_sector(0, 1, sector(4).data());
    memcard_flush(0);
    EXPECT_EQ(memcard_last_flush_result(0), -2) << "a card the codec could not load is never written";
    EXPECT_EQ(read_bytes(dir / "card1.mcd"), out);
}

TEST_F(MemcardTest, ImportExport) {
    memcard_init(dir.c_str());
    std::vector<uint8_t> img(MEMCARD_SIZE, 0x5C);
    EXPECT_EQ(memcard_import_raw(1, img.data()), 0);
    EXPECT_EQ(read_bytes(dir / "card2.mcd"), img);
    std::vector<uint8_t> out(MEMCARD_SIZE);
    EXPECT_EQ(memcard_export_raw(1, out.data()), 0);
    EXPECT_EQ(out, img);
    EXPECT_EQ(memcard_import_raw(2, img.data()), -1);
    EXPECT_EQ(memcard_rebind_path(0, ""), 0);
    EXPECT_EQ(memcard_import_raw(0, img.data()), -1) << "import needs a bound file";
    EXPECT_EQ(memcard_export_raw(0, out.data()), -1);
}

TEST_F(MemcardTest, ReplaySubstitutionNeverTouchesTheUsersCards) {
    memcard_init(dir.c_str());
    memcard_write_sector(0, 2, sector(0x21).data());
    memcard_flush(0);
    const std::vector<uint8_t> card1 = read_bytes(dir / "card1.mcd");
    std::vector<uint8_t> images(2 * MEMCARD_SIZE, 0xEE);
    EXPECT_EQ(memcard_replay_begin(images.data(), 4), -1);
    EXPECT_EQ(memcard_replay_begin(nullptr, 1), -1);
    ASSERT_EQ(memcard_replay_begin(images.data(), 2), 0);
    EXPECT_EQ(memcard_is_present(0), 0);
    EXPECT_EQ(memcard_is_present(1), 1);
    memcard_write_sector(1, 0, sector(0x01).data());
    memcard_flush_all();
    EXPECT_EQ(memcard_rebind_dir(dir.c_str()), -1);
    EXPECT_EQ(memcard_rebind_path(0, "x"), -1);
    memcard_init(dir.c_str());  // ignored while substituted
    EXPECT_EQ(memcard_is_present(0), 0);
    memcard_replay_end();
    EXPECT_EQ(memcard_is_present(0), 1);
    std::vector<uint8_t> out(MEMCARD_SIZE);
    memcard_export_raw(0, out.data());
    EXPECT_EQ(out, card1);
    EXPECT_EQ(read_bytes(dir / "card1.mcd"), card1);
    EXPECT_EQ(read_bytes(dir / "card2.mcd"), formatted());
}

TEST_F(MemcardTest, RebindAndReload) {
    memcard_init(dir.c_str());
    memcard_write_sector(0, 4, sector(0x66).data());
    const fs::path other = dir / "other" / "deeper";
    ASSERT_EQ(memcard_rebind_dir(other.c_str()), 0);
    EXPECT_EQ(read_bytes(other / "card1.mcd")[4 * 128], 0x66);
    EXPECT_TRUE(fs::exists(other / "card2.mcd"));

    write_bytes(other / "card1.mcd", std::vector<uint8_t>(MEMCARD_SIZE, 0x12));
    fs::remove(other / "card2.mcd");
    EXPECT_EQ(memcard_reload_bound(), 0);
    uint8_t b = 0;
    EXPECT_EQ(memcard_debug_read_buffer(0, 5, 1, &b), 1u);
    EXPECT_EQ(b, 0x12);
    EXPECT_EQ(memcard_is_present(1), 0) << "a bound file that is gone takes the card with it";

    const fs::path single = dir / "sub" / "one.mcd";
    EXPECT_EQ(memcard_rebind_path(1, single.c_str()), 0);
    EXPECT_TRUE(fs::is_directory(dir / "sub"));
    char path[MEMCARD_PATH_MAX];
    int present = -1, dirty = -1;
    uint8_t two[2];
    EXPECT_EQ(memcard_debug_info(1, path, sizeof path, two, &present, &dirty), 0);
    EXPECT_EQ(std::string(path), single.string());
    EXPECT_EQ(memcard_debug_info(2, path, sizeof path, two, &present, &dirty), -1);
    EXPECT_EQ(memcard_debug_read_buffer(0, MEMCARD_SIZE - 2, 10, two), 2u);
}

TEST_F(MemcardTest, Summary) {
    MemcardSummary s;
    EXPECT_EQ(memcard_summary_path("x", nullptr), -1);
    EXPECT_EQ(memcard_summary_path((dir / "none.mcd").c_str(), &s), 0);
    EXPECT_EQ(s.exists, 0);
    EXPECT_EQ(s.total_blocks, 15);

    write_bytes(dir / "short.mcd", std::vector<uint8_t>(100, 0));
    memcard_summary_path((dir / "short.mcd").c_str(), &s);
    EXPECT_EQ(s.exists, 1);
    EXPECT_EQ(s.valid, 0);
    EXPECT_EQ(s.size, 100);

    std::vector<uint8_t> img = formatted();
    img[3 * 128] = 0x51;
    img[7 * 128] = 0x52;
    write_bytes(dir / "used.mcd", img);
    memcard_summary_path((dir / "used.mcd").c_str(), &s);
    EXPECT_EQ(s.valid, 1);
    EXPECT_EQ(s.used_blocks, 2);
    EXPECT_EQ(s.used[2], 1);
    EXPECT_EQ(s.used[6], 1);
    EXPECT_EQ(s.size, int64_t(MEMCARD_SIZE));
    EXPECT_GT(s.mtime, 0);
}

TEST_F(MemcardTest, FormatFile) {
    EXPECT_EQ(memcard_format_file(""), -1);
    EXPECT_EQ(memcard_format_file((dir / "missing" / "c.mcd").c_str()), -1);
    EXPECT_EQ(memcard_format_file((dir / "c.mcd").c_str()), 0);
    EXPECT_EQ(read_bytes(dir / "c.mcd"), formatted());
}

}  // namespace

namespace {

// A child process publishes whole cards, each filled with one byte value, and
// is killed at arbitrary moments; the card file must always be one complete
// card, never a mix or a short file.
TEST_F(MemcardTest, KilledWriterNeverLeavesAPartialCard) {
    memcard_init(dir.c_str());
    const fs::path card = dir / "card1.mcd";
    std::vector<uint8_t> start(MEMCARD_SIZE, 0xA5);
    ASSERT_EQ(memcard_import_raw(0, start.data()), 0);
    int changed = 0;
    uint8_t last = 0xA5;
    for (int round = 0; round < 12; ++round) {
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(ready[0]);
            memcard_init(dir.c_str());
            std::vector<uint8_t> img(MEMCARD_SIZE);
            for (uint32_t i = 0;; ++i) {
                std::fill(img.begin(), img.end(), uint8_t(i * 37 + round));
                memcard_import_raw(0, img.data());
                // After the first whole write, so a loaded machine still
                // kills a writer that got a card out.
                if (i == 0) {
                    const char one = 1;
                    if (::write(ready[1], &one, 1) != 1) ::_exit(1);
                }
            }
        }
        ::close(ready[1]);
        char got = 0;
        ASSERT_EQ(::read(ready[0], &got, 1), 1) << "round " << round;
        ::close(ready[0]);
        ::usleep(useconds_t(round * 3000));
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        const std::vector<uint8_t> f = read_bytes(card);
        ASSERT_EQ(f.size(), MEMCARD_SIZE) << "round " << round;
        EXPECT_EQ(std::count(f.begin(), f.end(), f[0]), std::ptrdiff_t(MEMCARD_SIZE)) << "round " << round;
        changed += f[0] != last;
        last = f[0];
    }
    EXPECT_GT(changed, 0) << "the writer never got a card out";
}

}  // namespace
