// Mod snapshot sections: registration rules, the blob a capture writes, the
// checks a stored blob must pass, the layout cookie with guards, restores and
// loaded observers, all decided by which packages the committed plan holds.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "exec/abi/psx_mod_snapshot.h"
#include "mods/runtime/mod_runtime_state.h"
#include "mods/title_mod_settings.h"
#include "support/disc_images.h"

namespace mod_snapshot_sections_test {

using namespace KestrixV4;
using Bytes = std::vector<uint8_t>;

// Layout cookies computed with Python (FNV-1a over name, zero byte, id LE).
constexpr uint32_t kCookieAB = 0x9FD8795Du;
constexpr uint32_t kCookieA = 0x9949CC5Du;
constexpr uint32_t kCookieAOld = 0x7B799201u;

// One provider's behaviour; the functions handed over are templates on the
// slot, since the interface carries no context.
struct Fake {
    Bytes payload;
    int size_calls = 0;
    int grow_on_call = 0;  // the size answered from this call on is one more
    int ready = 1, valid = 1, readable = 1;
    Bytes restored;
    int validations = 0;
};
Fake s_fakes[4];

template <int N>
uint32_t fake_size() {
    Fake& f = s_fakes[N];
    ++f.size_calls;
    return uint32_t(f.payload.size()) + (f.grow_on_call && f.size_calls >= f.grow_on_call ? 1 : 0);
}
template <int N>
int fake_write(uint8_t* dst, uint32_t size) {
    if (size > s_fakes[N].payload.size()) return 0;
    std::memcpy(dst, s_fakes[N].payload.data(), size);
    return 1;
}
template <int N>
int fake_validate(const uint8_t*, uint32_t) {
    ++s_fakes[N].validations;
    return s_fakes[N].valid;
}
template <int N>
int fake_read(const uint8_t* payload, uint32_t size) {
    s_fakes[N].restored.assign(payload, payload + size);
    return s_fakes[N].readable;
}
template <int N>
int fake_ready() {
    return s_fakes[N].ready;
}
template <int N>
PsxModSnapshotProvider provider(uint32_t id) {
    return {id, fake_size<N>, fake_write<N>, fake_validate<N>, fake_read<N>, fake_ready<N>};
}

Bytes u32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }

// A blob from its parts, as a peer or an old save could hand it in.
struct Rec {
    uint32_t id;
    std::string name;
    Bytes payload;
};
Bytes blob_of(const std::vector<Rec>& records, uint32_t count, uint32_t magic = 0x504E534Du, uint32_t version = 1,
              uint32_t reserved = 0) {
    Bytes b;
    for (const Bytes& part : {u32(magic), u32(version), u32(count), u32(reserved)}) b.insert(b.end(), part.begin(), part.end());
    for (const Rec& r : records) {
        for (const Bytes& part : {u32(r.id), u32(uint32_t(r.name.size())), u32(uint32_t(r.payload.size()))})
            b.insert(b.end(), part.begin(), part.end());
        b.insert(b.end(), r.name.begin(), r.name.end());
        b.insert(b.end(), r.payload.begin(), r.payload.end());
    }
    return b;
}

Bytes capture() {
    uint8_t* blob = reinterpret_cast<uint8_t*>(1);
    uint32_t size = 99;
    if (!psx_mod_snapshot_capture(&blob, &size)) {
        EXPECT_EQ(blob, nullptr);
        EXPECT_EQ(size, 0u);
        return {0xFF};
    }
    Bytes out(blob, blob + size);
    std::free(blob);
    return out;
}

int validate(const Bytes& b) { return psx_mod_snapshot_validate(b.data(), uint32_t(b.size())); }

class SnapshotSections : public ::testing::Test {
protected:
    void SetUp() override {
        mod_snapshot_test_reset();
        mod_netplay_test_reset_profiles();
        for (Fake& f : s_fakes) f = Fake{};
        s_fakes[0].payload = {'A', 'A', 'A'};
        s_fakes[1].payload = {'b', 'b'};
        commit({"a.pkg", "b.pkg", "old.pkg"});
    }
    void TearDown() override {
        mod_snapshot_test_reset();
        mod_netplay_test_reset_profiles();
        RuntimeMods& m = runtime_mods();
        m.initialized = m.plan_committed = m.own_view_plan = false;
        m.committed_plan = ModResolution();
    }
    // An ok committed plan of these packages.
    static void commit(const std::vector<std::string>& ids) {
        RuntimeMods& m = runtime_mods();
        m.initialized = m.plan_committed = true;
        m.own_view_plan = false;
        m.committed_plan = ModResolution();
        m.committed_plan.ok = true;
        for (const std::string& id : ids) {
            auto p = std::make_shared<ModPackage>();
            p->id = id;
            m.committed_plan.packages.push_back(p);
        }
    }
    // b.pkg first: the table sorts by name.
    static void register_two() {
        const PsxModSnapshotProvider b = provider<1>(0xB2), a = provider<0>(0xA1);
        ASSERT_EQ(psx_mod_register_snapshot_provider("b.pkg", &b), 1);
        ASSERT_EQ(psx_mod_register_snapshot_provider("a.pkg", &a), 1);
    }
};

TEST_F(SnapshotSections, WithoutRegistrationsThereIsNoSection) {
    EXPECT_EQ(psx_mod_snapshot_layout_cookie(), 0u);
    EXPECT_EQ(psx_mod_snapshot_ready(), 1);
    EXPECT_EQ(capture(), Bytes{});
    EXPECT_EQ(psx_mod_snapshot_layout_cookie_matches(0), 1);
    EXPECT_EQ(psx_mod_snapshot_layout_cookie_matches(1), 0);
    EXPECT_EQ(psx_mod_snapshot_layout_cookie_matches(kCookieAB), 0);
    EXPECT_EQ(validate(blob_of({{0xA1, "a.pkg", {}}}, 1)), 0);
}

TEST_F(SnapshotSections, ProvidersAreWrittenInNameOrderAndReadBack) {
    register_two();
    const std::filesystem::path golden = std::filesystem::path(KX_FIXTURE_DIR) / "mods/mod_snapshot_two_providers.bin";
    const Bytes got = capture();
    const Bytes want = kxtest::read_bytes(golden);
    EXPECT_EQ(got, want);
    if (got != want) kxtest::write_bytes(golden.string() + ".got", got);
    EXPECT_EQ(psx_mod_snapshot_layout_cookie(), kCookieAB);
    EXPECT_EQ(psx_mod_snapshot_layout_cookie_matches(kCookieAB), 1);
    EXPECT_EQ(psx_mod_snapshot_layout_cookie_matches(kCookieA), 0);
    EXPECT_EQ(psx_mod_snapshot_layout_cookie_matches(0), 0);

    EXPECT_EQ(psx_mod_snapshot_read(got.data(), uint32_t(got.size())), 1);
    EXPECT_EQ(s_fakes[0].restored, (Bytes{'A', 'A', 'A'}));
    EXPECT_EQ(s_fakes[1].restored, (Bytes{'b', 'b'}));

    // A package out of the plan has no record and no part in the cookie.
    commit({"a.pkg"});
    EXPECT_EQ(psx_mod_snapshot_layout_cookie(), kCookieA);
    EXPECT_EQ(capture(), blob_of({{0xA1, "a.pkg", {'A', 'A', 'A'}}}, 1));
    EXPECT_EQ(validate(got), 0) << "a record of an inactive provider";
}

TEST_F(SnapshotSections, ACaptureFailsWhenAProviderIsNotSteady) {
    register_two();
    struct Case {
        const char* what;
        void (*arrange)();
    };
    const Case cases[] = {
        {"size grows before the write pass", [] { s_fakes[1].grow_on_call = 2; }},
        {"size grows after the write", [] { s_fakes[1].grow_on_call = 3; }},
        {"write fails", [] { s_fakes[0].payload.clear(), s_fakes[0].grow_on_call = 1; }},
        {"not ready", [] { s_fakes[0].ready = 0; }},
        {"its own record is refused", [] { s_fakes[1].valid = 0; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (Fake& f : s_fakes) f.size_calls = 0, f.grow_on_call = 0, f.ready = f.valid = 1;
        s_fakes[0].payload = {'A', 'A', 'A'};
        c.arrange();
        EXPECT_EQ(capture(), Bytes{0xFF});
    }
}

TEST_F(SnapshotSections, AMalformedBlobIsRefused) {
    register_two();
    const Rec a{0xA1, "a.pkg", {'A'}}, b{0xB2, "b.pkg", {'b'}};
    Bytes trailing = blob_of({a, b}, 2);
    trailing.push_back(0);
    Bytes truncated = blob_of({a, b}, 2);
    truncated.pop_back();
    struct Case {
        const char* what;
        Bytes blob;
    };
    const Case cases[] = {
        {"a trailing byte", trailing},
        {"a byte short", truncated},
        {"names out of order", blob_of({b, a}, 2)},
        {"a name twice", blob_of({a, a, b}, 3)},
        {"an unregistered name", blob_of({a, b, {0xC3, "c.pkg", {}}}, 3)},
        {"a wrong id", blob_of({a, {0xB3, "b.pkg", {}}}, 2)},
        {"a provider missing", blob_of({a}, 1)},
        {"count above the records", blob_of({a, b}, 3)},
        {"count below the records", blob_of({a, b}, 1)},
        {"count 0", blob_of({}, 0)},
        {"count 65", blob_of({a, b}, 65)},
        {"bad magic", blob_of({a, b}, 2, 0x504E534Eu)},
        {"version 2", blob_of({a, b}, 2, 0x504E534Du, 2)},
        {"reserved word", blob_of({a, b}, 2, 0x504E534Du, 1, 1)},
        {"a name of 0 bytes", blob_of({{0xA1, "", {}}, b}, 2)},
        {"a name of 97 bytes", blob_of({{0xA1, std::string(97, 'a'), {}}, b}, 2)},
        {"header only", blob_of({}, 2)},
        {"15 bytes", Bytes(15, 0)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(validate(c.blob), 0) << c.what;
        EXPECT_EQ(psx_mod_snapshot_read(c.blob.data(), uint32_t(c.blob.size())), 0) << c.what;
    }
    EXPECT_EQ(psx_mod_snapshot_validate(nullptr, 40), 0);
    // A record's payload length beyond the blob, and one overflowing 32 bits.
    for (uint32_t length : {2u, 0xFFFFFFFFu}) {
        Bytes b2 = blob_of({a, b}, 2);
        const Bytes l = u32(length);
        std::copy(l.begin(), l.end(), b2.begin() + 16 + 12 + 5 + 1 + 8);
        EXPECT_EQ(validate(b2), 0) << length;
    }
    EXPECT_EQ(validate(blob_of({a, b}, 2)), 1);
    s_fakes[0].valid = 0;
    EXPECT_EQ(validate(blob_of({a, b}, 2)), 0) << "the provider refuses its record";
}

TEST_F(SnapshotSections, AGuardInPlaceOfAnOldProviderStillLoadsItsStates) {
    const PsxModSnapshotProvider a = provider<0>(0xA1);
    ASSERT_EQ(psx_mod_register_snapshot_provider("a.pkg", &a), 1);
    ASSERT_EQ(psx_mod_register_snapshot_guard("old.pkg", fake_ready<2>, 0x77, fake_validate<2>), 1);
    const Bytes old_state = blob_of({{0xA1, "a.pkg", {'x'}}, {0x77, "old.pkg", {'o', 'l', 'd'}}}, 2);

    EXPECT_EQ(psx_mod_snapshot_layout_cookie(), kCookieA) << "guards write nothing";
    EXPECT_EQ(psx_mod_snapshot_layout_cookie_matches(kCookieAOld), 1);
    EXPECT_EQ(psx_mod_snapshot_layout_cookie_matches(kCookieA), 1);
    EXPECT_EQ(psx_mod_snapshot_layout_cookie_matches(kCookieAB), 0);
    EXPECT_EQ(validate(old_state), 1);
    EXPECT_EQ(s_fakes[2].validations, 1);
    EXPECT_EQ(psx_mod_snapshot_read(old_state.data(), uint32_t(old_state.size())), 1);
    EXPECT_EQ(s_fakes[0].restored, Bytes{'x'});
    EXPECT_EQ(s_fakes[2].restored, Bytes{}) << "a guard's record is not read";
    EXPECT_EQ(validate(blob_of({{0xA1, "a.pkg", {'x'}}, {0x78, "old.pkg", {}}}, 2)), 0) << "another id";

    // The guard's readiness still holds snapshots back.
    s_fakes[2].ready = 0;
    EXPECT_EQ(psx_mod_snapshot_ready(), 0);
    EXPECT_EQ(capture(), Bytes{0xFF});
}

TEST_F(SnapshotSections, ARestoreRefusedByAnyProviderFailsNamingIt) {
    register_two();
    const Bytes blob = capture();
    s_fakes[0].readable = 0;
    testing::internal::CaptureStderr();
    EXPECT_EQ(psx_mod_snapshot_read(blob.data(), uint32_t(blob.size())), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "kestrix: mod snapshot: a.pkg refused its saved section; its state was not restored\n");
    EXPECT_EQ(s_fakes[1].restored, (Bytes{'b', 'b'})) << "the later provider was still read";
}

TEST_F(SnapshotSections, RegistrationChecksNamesAndParts) {
    const PsxModSnapshotProvider a = provider<0>(1);
    struct Case {
        const char* name;
        int want;
    };
    const std::string longest(96, 'n'), too_long(97, 'n');
    const Case names[] = {{"Upper.pkg", 0}, {".lead", 0}, {"trail.", 0}, {"", 0},         {nullptr, 0},
                          {"sp ace", 0},    {"a/b", 0},   {"ok-1.x_y", 1}, {longest.c_str(), 1}, {too_long.c_str(), 0}};
    for (const Case& c : names) EXPECT_EQ(psx_mod_register_snapshot_provider(c.name, &a), c.want) << (c.name ? c.name : "(null)");
    EXPECT_EQ(psx_mod_register_snapshot_provider("ok-1.x_y", &a), 0) << "registered twice";
    EXPECT_EQ(psx_mod_register_snapshot_guard("ok-1.x_y", nullptr, 0, nullptr), 0) << "taken by a provider";

    PsxModSnapshotProvider broken = a;
    broken.id = 0;
    EXPECT_EQ(psx_mod_register_snapshot_provider("p.zero", &broken), 0);
    broken = a;
    broken.read = nullptr;
    EXPECT_EQ(psx_mod_register_snapshot_provider("p.noread", &broken), 0);
    EXPECT_EQ(psx_mod_register_snapshot_provider("p.null", nullptr), 0);
    broken = a;
    broken.ready = nullptr;
    EXPECT_EQ(psx_mod_register_snapshot_provider("p.noready", &broken), 1);

    EXPECT_EQ(psx_mod_register_snapshot_guard("g.idonly", nullptr, 5, nullptr), 0);
    EXPECT_EQ(psx_mod_register_snapshot_guard("g.validateonly", nullptr, 0, fake_validate<2>), 0);
    EXPECT_EQ(psx_mod_register_snapshot_guard("g.plain", fake_ready<2>, 0, nullptr), 1);
    static const char* const kGuards[9] = {"g.0", "g.1", "g.2", "g.3", "g.4", "g.5", "g.6", "g.7", "g.8"};
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(psx_mod_register_snapshot_guard(kGuards[i], nullptr, uint32_t(i + 1), fake_validate<2>), i < 8 ? 1 : 0)
            << kGuards[i];

    // 12 taken; the table holds 64.
    static std::string more[53];
    for (int i = 0; i < 53; ++i) {
        more[i] = "more." + std::to_string(i);
        EXPECT_EQ(psx_mod_register_snapshot_guard(more[i].c_str(), nullptr, 0, nullptr), i < 52 ? 1 : 0) << more[i];
    }
}

int s_observed[3];
void observe_first(const uint8_t*, uint32_t) { ++s_observed[0]; }
void observe_second(const uint8_t*, uint32_t) { ++s_observed[1]; }

TEST_F(SnapshotSections, ObserversOfActivePackagesHearOncePerCallback) {
    std::fill(std::begin(s_observed), std::end(s_observed), 0);
    ASSERT_EQ(psx_mod_register_snapshot_loaded_observer("a.pkg", observe_first), 1);
    ASSERT_EQ(psx_mod_register_snapshot_loaded_observer("b.pkg", observe_first), 1);
    ASSERT_EQ(psx_mod_register_snapshot_loaded_observer("old.pkg", observe_second), 1);
    ASSERT_EQ(psx_mod_register_snapshot_loaded_observer("gone.pkg", observe_second), 1);
    EXPECT_EQ(psx_mod_register_snapshot_loaded_observer("a.pkg", observe_second), 0) << "a name twice";
    EXPECT_EQ(psx_mod_register_snapshot_loaded_observer("x.pkg", nullptr), 0);
    EXPECT_EQ(psx_mod_register_snapshot_loaded_observer("X.pkg", observe_second), 0);

    const uint8_t state[4] = {};
    psx_mod_snapshot_notify_loaded(nullptr, 4);
    psx_mod_snapshot_notify_loaded(state, 0);
    EXPECT_EQ(s_observed[0] + s_observed[1], 0);
    psx_mod_snapshot_notify_loaded(state, 4);
    EXPECT_EQ(s_observed[0], 1);
    EXPECT_EQ(s_observed[1], 1);

    commit({"gone.pkg"});
    psx_mod_snapshot_notify_loaded(state, 4);
    EXPECT_EQ(s_observed[0], 1);
    EXPECT_EQ(s_observed[1], 2);
}

TEST_F(SnapshotSections, OnlyAnOkPlanAndTheTitleProfileMakePackagesActive) {
    register_two();
    RuntimeMods& m = runtime_mods();
    m.own_view_plan = true;
    EXPECT_EQ(psx_mod_snapshot_layout_cookie(), 0u) << "own-view plan";
    EXPECT_EQ(capture(), Bytes{});
    EXPECT_EQ(mod_runtime_snapshot_package_active("a.pkg"), 0);
    m.own_view_plan = false;
    m.committed_plan.ok = false;
    EXPECT_EQ(psx_mod_snapshot_layout_cookie(), 0u) << "plan not ok";
    m.committed_plan.ok = true;
    m.initialized = false;
    EXPECT_EQ(mod_runtime_snapshot_package_active("a.pkg"), 0) << "not initialised";
    m.initialized = true;
    EXPECT_EQ(mod_runtime_snapshot_package_active("a.pkg"), 1);
    EXPECT_EQ(mod_runtime_snapshot_package_active(nullptr), 0);

    // Title netplay: only the profile's own id counts, in the plan or not.
    static PSXModNetplayProfile profile{};
    profile.id = "b.pkg";
    profile.version = "1";
    ASSERT_EQ(psx_mod_register_netplay_profile(&profile), 1);
    EXPECT_EQ(psx_mod_snapshot_layout_cookie(), kCookieAB) << "profile without title netplay";
    psx_mod_netplay_set_active(1);
    m.committed_plan.packages.clear();
    EXPECT_EQ(mod_runtime_snapshot_package_active("a.pkg"), 0);
    EXPECT_EQ(mod_runtime_snapshot_package_active("b.pkg"), 1);
    EXPECT_EQ(capture(), blob_of({{0xB2, "b.pkg", {'b', 'b'}}}, 1));
}

}  // namespace mod_snapshot_sections_test
