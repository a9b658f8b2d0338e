// Resident pack requests: what is refused before anything happens, digests
// against the original disc in lenient and strict mode, the pack key, derive
// callbacks and what a failed preparation leaves.
#include <cctype>
#include <cstring>
#include <functional>

#include "cdrom/mod_disc_files.h"
#include "mods/mod_machine_hooks.h"
#include "resident_fixture.h"

namespace fs = std::filesystem;
using namespace restest;

namespace {

class ResidentPrepare : public ResidentTest {};

TEST_F(ResidentPrepare, InvalidRequestsChangeNothingButTheCounter) {
    mount(stock_disc());
    Request seed("InvalidTitle", "fmt", {"A.BIN"});
    ASSERT_NE(seed.prepare(), nullptr);  // a record whose pack must survive
    const std::string before = status().dump();

    struct Case {
        const char* name;
        std::function<void(Request&)> change;
    } const cases[] = {
        {"format with a slash", [](Request& r) { r.format = "a/b"; }},
        {"format with a space", [](Request& r) { r.format = "a b"; }},
        {"empty format", [](Request& r) { r.format = ""; }},
        {"title with a full stop", [](Request& r) { r.title = "Invalid.Title"; }},
        {"title with a colon", [](Request& r) { r.title = "C:"; }},
        {"title with a backslash", [](Request& r) { r.title = "a\\b"; }},
        {"title with a slash", [](Request& r) { r.title = "a/b"; }},
        {"empty title", [](Request& r) { r.title = ""; }},
        {"record too small", [](Request& r) { r.spec.struct_size = sizeof(PSXResidentSpec) - 1; }},
        {"mode 2", [](Request& r) { r.spec.mode = 2; }},
        {"empty file name", [](Request& r) { r.names[0] = ""; }},
        {"digest of 63 digits", [](Request& r) { r.set_sha(0, std::string(63, 'a')); }},
        {"digest of 65 digits", [](Request& r) { r.set_sha(0, std::string(65, 'a')); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Request req("InvalidTitle", "fmt", {"A.BIN"});
        c.change(req);
        const uint64_t invalid = counter("resident.invalid_spec");
        EXPECT_EQ(req.prepare(), nullptr);
        EXPECT_EQ(counter("resident.invalid_spec"), invalid + 1);
        EXPECT_EQ(status().dump(), before);
    }
    const uint64_t invalid = counter("resident.invalid_spec");
    EXPECT_EQ(psx_resident_prepare(nullptr), nullptr);
    Request none("InvalidTitle", "fmt", {});
    EXPECT_EQ(none.prepare(), nullptr);
    Request no_files("InvalidTitle", "fmt", {"A.BIN"});
    no_files.get();
    no_files.spec.files = nullptr;
    EXPECT_EQ(psx_resident_prepare(&no_files.spec), nullptr);
    EXPECT_EQ(counter("resident.invalid_spec"), invalid + 3);
    EXPECT_EQ(status().dump(), before);
}

std::string upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

TEST_F(ResidentPrepare, DigestsDecideStockAndStrictModeRefusesDifferences) {
    mount(stock_disc());
    const std::vector<uint8_t> a = disc_sectors("A.BIN");
    const std::string right = sha_hex(a.data(), a.size());
    const std::string wrong = sha_hex(a.data(), a.size() - 1);
    struct Case {
        const char* name;
        std::optional<std::string> sha;
        uint32_t expected_size;
        uint32_t stock;  // lenient result
        bool strict_fails;
    } const cases[] = {
        {"same digest", right, 0, 1, false},
        {"same digest and size", right, 5000, 1, false},
        {"no digest", std::nullopt, 0, 0, false},
        {"other digest", wrong, 0, 0, true},
        {"digest in upper case", upper(right), 0, 0, true},
        {"other size", right, 4999, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (uint32_t mode : {0u, 1u}) {
            SCOPED_TRACE(mode ? "strict" : "lenient");
            Request req("DigestTitle", "fmt", {"A.BIN", "B.BIN"});
            if (c.sha) req.set_sha(0, *c.sha);
            req.set_expected_size(0, c.expected_size);
            req.spec.mode = mode;
            const PSXResidentPack* pack = req.prepare();
            const nlohmann::json rec = record("DigestTitle", "fmt");
            if (mode == 1 && c.strict_fails) {
                EXPECT_EQ(pack, nullptr);
                EXPECT_EQ(rec["state"], "failed");
                EXPECT_EQ(rec["error"], "A.BIN: differs from the original disc");
                continue;
            }
            ASSERT_NE(pack, nullptr);
            EXPECT_EQ(psx_resident_file_stock(pack, 0), c.stock);
            EXPECT_EQ(psx_resident_file_stock(pack, 1), 0u) << "a file without a digest is never stock";
            EXPECT_EQ(psx_resident_modified_files(pack), c.stock ? 1u : 2u);
            EXPECT_EQ(rec["modified"], c.stock ? 1 : 2);
        }
    }
}

TEST_F(ResidentPrepare, EveryPartOfTheRequestChangesThePackKey) {
    mount(stock_disc());
    std::vector<std::function<void(Request&)>> changes = {
        [](Request&) {},
        [](Request& r) { r.spec.max_file_bytes = 737280000u; },  // the same limit as 0, spelt out
        [](Request& r) { r.spec.max_file_bytes = 6000u; },
        [](Request& r) { r.names = {"DUP.BIN"}; },
        [](Request& r) { r.set_sha(0, std::string(64, '0')); },
    };
    for (std::size_t i = 0; i < changes.size(); ++i) {
        Request req("KeyTitle", "fmt", {"A.BIN"});
        req.spec.keep_packs = 10;
        changes[i](req);
        ASSERT_NE(req.prepare(), nullptr);
        EXPECT_EQ(record("KeyTitle", "fmt")["state"], "prepared") << i;
        EXPECT_EQ(pack_files().size(), i + 1) << i;
    }
    KestrixV4::mod_runtime_set_test_fingerprint("plan-b");
    Request req("KeyTitle", "fmt", {"A.BIN"});
    ASSERT_NE(req.prepare(), nullptr);
    EXPECT_EQ(record("KeyTitle", "fmt")["state"], "prepared") << "another mod plan";
}

using DeriveStep = std::function<int(PSXResidentSink*, uint32_t)>;

int run_step(PSXResidentSink* sink, uint32_t file, const uint8_t*, uint32_t, uint32_t, void* user) {
    return (*static_cast<DeriveStep*>(user))(sink, file);
}

TEST_F(ResidentPrepare, DeriveFailuresFailThePreparation) {
    mount(stock_disc());
    // The key does not cover the callback: uncached, every case derives.
    KestrixV4::mod_runtime_set_test_fingerprint("");
    static const uint8_t bytes[3] = {1, 2, 3};
    struct Case {
        const char* name;
        std::function<int(PSXResidentSink*, uint32_t, std::vector<int>&)> step;
        const char* error;  // nullptr: success
    } const cases[] = {
        {"emits for itself", [](PSXResidentSink* s, uint32_t f, std::vector<int>& e) {
             e.push_back(psx_resident_emit(s, f, 1, nullptr, bytes, 3));
             return 1;
         }, nullptr},
        {"emits for another file", [](PSXResidentSink* s, uint32_t f, std::vector<int>& e) {
             if (f == 0) e.push_back(psx_resident_emit(s, 1, 1, nullptr, bytes, 3));
             return 1;
         }, "A.BIN: derived blob names another file"},
        {"returns 0", [](PSXResidentSink*, uint32_t f, std::vector<int>&) { return f == 1 ? 0 : 1; },
         "B.BIN: derive failed"},
        {"emit refused, then returns 0", [](PSXResidentSink* s, uint32_t, std::vector<int>& e) {
             e.push_back(psx_resident_emit(s, 5, 1, nullptr, bytes, 3));
             return 0;
         }, "A.BIN: derive failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<int> emitted;
        DeriveStep step = [&](PSXResidentSink* s, uint32_t f) { return c.step(s, f, emitted); };
        Request req("DeriveTitle", "fmt", {"A.BIN", "B.BIN"});
        req.spec.derive = run_step;
        req.spec.user = &step;
        const uint64_t failed = counter("resident.prepare_failed");
        const PSXResidentPack* pack = req.prepare();
        const nlohmann::json rec = record("DeriveTitle", "fmt");
        if (!c.error) {
            ASSERT_NE(pack, nullptr);
            EXPECT_EQ(psx_resident_derived_count(pack), 2u);
            EXPECT_EQ(rec["blobs"], 3) << "both files derived the same bytes";
            continue;
        }
        EXPECT_EQ(pack, nullptr);
        EXPECT_EQ(rec["state"], "failed");
        EXPECT_EQ(rec["error"], c.error);
        EXPECT_EQ(rec["files"], 0);
        EXPECT_EQ(counter("resident.prepare_failed"), failed + 1);
        if (std::string(c.name) == "emits for another file") {
            EXPECT_EQ(emitted, std::vector<int>{1}) << "the emit itself succeeded";
        }
    }
}

TEST_F(ResidentPrepare, ReadFailuresKeepTheReadersMessage) {
    mount(stock_disc());
    struct Case {
        const char* name;
        const char* file;
        uint32_t max_file_bytes;
        const char* error;
    } const cases[] = {
        {"missing file", "NONE.BIN", 0, "NONE.BIN: not found on the disc"},
        {"file above the request's limit", "A.BIN", 4999, "A.BIN: unsupported size 5000"},
        {"line feed in the name", "A\nB", 0, "A\nB: not found on the disc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Request req("ReadTitle", "fmt", {"B.BIN", c.file});
        req.spec.max_file_bytes = c.max_file_bytes;
        EXPECT_EQ(req.prepare(), nullptr);
        const nlohmann::json rec = record("ReadTitle", "fmt");
        EXPECT_EQ(rec["state"], "failed");
        EXPECT_EQ(rec["error"], c.error);
    }
    std::vector<char> buf(1 << 16);
    ASSERT_EQ(psx_resident_status_json(buf.data(), static_cast<uint32_t>(buf.size())), 1);
    EXPECT_NE(std::string(buf.data()).find("\"error\":\"A\\u000aB: not found on the disc\""), std::string::npos);
}

TEST_F(ResidentPrepare, ASecondPrepareReleasesTheFirstPack) {
    mount(stock_disc());
    Request keep("ReleaseTitle", "other", {"A.BIN"});
    const PSXResidentPack* other = keep.prepare();
    ASSERT_NE(other, nullptr);
    Request req("ReleaseTitle", "fmt", {"A.BIN", "B.BIN"});
    ASSERT_NE(req.prepare(), nullptr);
    EXPECT_EQ(record("ReleaseTitle", "fmt")["files"], 2);

    Request failing("ReleaseTitle", "fmt", {"A.BIN"});
    failing.set_sha(0, std::string(64, '0'));
    failing.spec.mode = 1;
    EXPECT_EQ(failing.prepare(), nullptr);
    const nlohmann::json rec = record("ReleaseTitle", "fmt");
    EXPECT_EQ(rec["files"], 0) << "the record no longer holds the first pack";
    EXPECT_EQ(rec["bytes"], 0);
    EXPECT_EQ(record("ReleaseTitle", "other")["files"], 1) << "another format's pack stays";
    EXPECT_EQ(psx_resident_file_count(other), 1u);
}

}  // namespace
