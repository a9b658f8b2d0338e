#include "net/lobby/match_caps.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "net/transport/rnet_host_ice.h"

namespace {

const std::string kFp(64, 'a');

PsxLobbyModPkg pkg(const char* id, const char* ver = "1.0", const char* name = "Name", const char* feats = "hd,+wide") {
    PsxLobbyModPkg p{};
    std::snprintf(p.id, sizeof p.id, "%s", id);
    std::snprintf(p.version, sizeof p.version, "%s", ver);
    std::snprintf(p.name, sizeof p.name, "%s", name);
    std::snprintf(p.features, sizeof p.features, "%s", feats);
    p.size = 4294967295u;
    return p;
}

PsxLobbyMatchCaps full_caps() {
    PsxLobbyMatchCaps c = psx_lobby_default_match_caps();
    c.valid = 1;
    c.aspect_num = 16, c.aspect_den = 9;
    c.turbo_loads = c.bios_hle = c.fast_boot = c.auto_skip_fmv = 1;
    c.input_delay = 3, c.input_prediction = 8;
    c.force_input_relay = c.force_turn = c.rollback = c.multitap_analog = 1;
    c.guest_memcard = 0, c.guest_memcard_active = 1;
    std::snprintf(c.language, sizeof c.language, "pt-BR");
    std::snprintf(c.session_bios, sizeof c.session_bios, "scph1001");
    c.session_bios_crc = 0x37157331u;
    std::snprintf(c.mod_plan_fp, sizeof c.mod_plan_fp, "%s", kFp.c_str());
    c.mod_count = 2;
    c.mods[0] = pkg("org.widescreen", "2.1", "Wide \"screen\"");
    c.mods[1] = pkg("hd:pack_1", "");
    c.mods[1].builtin = 1;
    c.mods[1].size = 0;
    return c;
}

std::string encode(const PsxLobbyMatchCaps& c) {
    static char buf[16384];
    if (!psx_lobby_encode_match_caps(buf, sizeof buf, &c)) return "";
    return buf;
}

// Decodes a caps object given as JSON text inside a document.
PsxLobbyMatchCaps decode_object(const std::string& object, int* ok = nullptr) {
    PsxLobbyMatchCaps c{};
    c.aspect_num = -1;  // a marker: failures leave the record untouched
    const std::string doc = "{\"v\":1,\"match_caps\":" + object + "}";
    const int r = psx_lobby_decode_match_caps(doc.c_str(), &c);
    if (ok) *ok = r;
    return c;
}

class MatchCapsTest : public testing::Test {
protected:
    void TearDown() override {
        rnet_host_ice_test_set_available(0);
        psx_lobby_set_relay_via_ice_pref(1);
        psx_lobby_set_local_match_caps(nullptr);
    }
};

}  // namespace

TEST_F(MatchCapsTest, RoundTrip) {
    const PsxLobbyMatchCaps c = full_caps();
    const std::string doc = encode(c);
    ASSERT_FALSE(doc.empty());
    ASSERT_TRUE(nlohmann::json::accept(doc)) << doc;
    EXPECT_EQ(doc.rfind("{\"v\":1,\"match_caps\":{\"v\":1,\"aspect_num\":16,", 0), 0u) << doc;
    PsxLobbyMatchCaps back{};
    ASSERT_EQ(psx_lobby_decode_match_caps(doc.c_str(), &back), 1);
    EXPECT_EQ(std::memcmp(&back, &c, sizeof c), 0);

    // The local default, and what an empty room holds.
    psx_lobby_set_local_match_caps(&c);
    EXPECT_EQ(psx_lobby_match_caps()->aspect_num, 16);
    psx_lobby_set_local_match_caps(nullptr);
    const PsxLobbyMatchCaps& d = *psx_lobby_match_caps();
    EXPECT_EQ(d.valid, 0);
    EXPECT_EQ(d.aspect_num, 4);
    EXPECT_EQ(d.aspect_den, 3);
    EXPECT_EQ(d.bios_hle, 0);
    EXPECT_EQ(d.input_delay, 6);
    EXPECT_EQ(d.input_prediction, 10);
    EXPECT_EQ(d.guest_memcard, 1);
}

TEST_F(MatchCapsTest, ReadDefaultsAndClamps) {
    struct Case {
        const char* name;
        std::string object;
        std::function<void(const PsxLobbyMatchCaps&)> check;
    };
    const Case cases[] = {
        {"empty object", "{}",
         [](const PsxLobbyMatchCaps& c) {
             EXPECT_EQ(c.valid, 1);
             EXPECT_EQ(c.aspect_num, 4);
             EXPECT_EQ(c.aspect_den, 3);
             EXPECT_EQ(c.bios_hle, 1);
             EXPECT_EQ(c.input_delay, 6);
             EXPECT_EQ(c.input_prediction, 10);
             EXPECT_EQ(c.guest_memcard, 1);
             EXPECT_EQ(c.guest_memcard_active, 0);
             EXPECT_EQ(c.relay_host, 0);
             EXPECT_EQ(c.mod_count, 0);
         }},
        {"low delay and prediction", R"({"input_delay":-3,"input_prediction":1})",
         [](const PsxLobbyMatchCaps& c) {
             EXPECT_EQ(c.input_delay, 0);
             EXPECT_EQ(c.input_prediction, 2);
         }},
        {"high delay and prediction", R"({"input_delay":45,"input_prediction":99})",
         [](const PsxLobbyMatchCaps& c) {
             EXPECT_EQ(c.input_delay, 20);
             EXPECT_EQ(c.input_prediction, 16);
         }},
        {"relay", R"({"relay":"host","relay_via":"ice"})",
         [](const PsxLobbyMatchCaps& c) {
             EXPECT_EQ(c.relay_host, 1);
             EXPECT_EQ(c.relay_via_ice, 1);
         }},
        {"hostile relay", R"({"relay":"hostile","relay_via":"iced"})",
         [](const PsxLobbyMatchCaps& c) {
             EXPECT_EQ(c.relay_host, 0);
             EXPECT_EQ(c.relay_via_ice, 0);
         }},
        {"other session BIOS", R"({"session_bios":"scph5501","session_bios_crc":"8d8cb7e4"})",
         [](const PsxLobbyMatchCaps& c) {
             EXPECT_STREQ(c.session_bios, "");
             EXPECT_EQ(c.session_bios_crc, 0u);
         }},
        {"OpenBIOS carries no CRC", R"({"session_bios":"openbios","session_bios_crc":"37157331"})",
         [](const PsxLobbyMatchCaps& c) {
             EXPECT_STREQ(c.session_bios, "openbios");
             EXPECT_EQ(c.session_bios_crc, 0u);
         }},
        {"fingerprint that is not hex", R"({"mod_plan_fp":"abcx"})",
         [](const PsxLobbyMatchCaps& c) { EXPECT_STREQ(c.mod_plan_fp, ""); }},
        {"long texts are cut", R"({"language":"0123456789abcdefXYZ"})",
         [](const PsxLobbyMatchCaps& c) { EXPECT_STREQ(c.language, "0123456789abcde"); }},
    };
    for (const Case& c : cases) {
        int ok = 0;
        const PsxLobbyMatchCaps caps = decode_object(c.object, &ok);
        EXPECT_EQ(ok, 1) << c.name;
        SCOPED_TRACE(c.name);
        c.check(caps);
    }
}

TEST_F(MatchCapsTest, UndecodableCapsLeaveTheRecordUntouched) {
    const std::string mods = R"("mods":[{"id":"a","ver":"1"}])";
    struct Case {
        const char* name;
        std::string text;
    };
    const Case cases[] = {
        {"no caps", R"({"v":1})"},
        {"not an object", R"({"match_caps":[1]})"},
        {"unclosed", R"({"match_caps":{"v":1)"},
        {"malformed mods", R"({"match_caps":{"mods":[{"id":"a b"}]}})"},
        {"mods with a 63-digit fingerprint", R"({"match_caps":{"mod_plan_fp":")" + std::string(63, 'a') + "\"," + mods + "}}"},
        {"mods without a fingerprint", R"({"match_caps":{)" + mods + "}}"},
    };
    for (const Case& c : cases) {
        PsxLobbyMatchCaps caps{};
        caps.aspect_num = -1;
        EXPECT_EQ(psx_lobby_decode_match_caps(c.text.c_str(), &caps), 0) << c.name;
        EXPECT_EQ(caps.aspect_num, -1) << c.name;
        EXPECT_EQ(caps.valid, 0) << c.name;
    }
    // With the full fingerprint the same mods decode.
    int ok = 0;
    decode_object("{\"mod_plan_fp\":\"" + kFp + "\"," + mods + "}", &ok);
    EXPECT_EQ(ok, 1);

    // Read on its own, a malformed array leaves an invalid record with no mods.
    PsxLobbyMatchCaps c{};
    parse_match_caps_object(R"({"input_delay":3,"mods":[{"id":"ok"},{"id":"a b"}]})", &c);
    EXPECT_EQ(c.valid, 0);
    EXPECT_EQ(c.mod_count, 0);
    EXPECT_STREQ(c.mods[0].id, "");
    EXPECT_EQ(psx_lobby_decode_match_caps(nullptr, &c), 0);
}

TEST_F(MatchCapsTest, WrittenForms) {
    PsxLobbyMatchCaps c = psx_lobby_default_match_caps();
    c.valid = 1;
    char buf[4096];
    ASSERT_GT(append_match_caps_json(buf, sizeof buf, &c), 0u);
    EXPECT_STREQ(buf,
                 ",\"match_caps\":{\"v\":1,\"aspect_num\":4,\"aspect_den\":3,\"turbo_loads\":false,\"bios_hle\":false,"
                 "\"fast_boot\":false,\"auto_skip_fmv\":false,\"input_delay\":6,\"input_prediction\":10,"
                 "\"force_input_relay\":false,\"force_turn\":false,\"rollback\":false,\"multitap_analog\":false,"
                 "\"guest_memcard\":true,\"guest_memcard_active\":false,\"language\":\"en\",\"session_bios\":\"\","
                 "\"session_bios_crc\":\"\"}");

    struct Case {
        const char* name;
        std::function<void(PsxLobbyMatchCaps&)> arrange;
        int ice_available;
        std::string present, absent;
    };
    const Case cases[] = {
        {"language kept", [](PsxLobbyMatchCaps& x) { std::snprintf(x.language, sizeof x.language, "pt-BR"); }, 0,
         "\"language\":\"pt-BR\"", ""},
        {"language without usable characters",
         [](PsxLobbyMatchCaps& x) { std::snprintf(x.language, sizeof x.language, "\xC3\xA9!"); }, 0,
         "\"language\":\"en\"", ""},
        {"relay without ICE", [](PsxLobbyMatchCaps& x) { x.relay_host = 1; }, 0, "\"input_prediction\":10,\"relay\":\"host\",\"force_input_relay\"",
         "relay_via"},
        {"relay with ICE", [](PsxLobbyMatchCaps& x) { x.relay_host = 1; }, 1,
         "\"relay\":\"host\",\"relay_via\":\"ice\",\"force_input_relay\"", ""},
        {"the stored ICE flag is not consulted", [](PsxLobbyMatchCaps& x) { x.relay_via_ice = 1; }, 1, "",
         "\"relay\""},
        {"retail session BIOS with its CRC",
         [](PsxLobbyMatchCaps& x) {
             std::snprintf(x.session_bios, sizeof x.session_bios, "scph1001");
             x.session_bios_crc = 0x0157331u;
         },
         0, "\"session_bios\":\"scph1001\",\"session_bios_crc\":\"00157331\"", ""},
        {"other session BIOS",
         [](PsxLobbyMatchCaps& x) {
             std::snprintf(x.session_bios, sizeof x.session_bios, "scph5501");
             x.session_bios_crc = 1;
         },
         0, "\"session_bios\":\"\",\"session_bios_crc\":\"\"", ""},
        {"fingerprint without mods",
         [](PsxLobbyMatchCaps& x) { std::snprintf(x.mod_plan_fp, sizeof x.mod_plan_fp, "%s", kFp.c_str()); }, 0,
         ",\"mod_plan_fp\":\"" + kFp + "\",\"mods\":[]}", ""},
        {"mods with a short fingerprint",
         [](PsxLobbyMatchCaps& x) {
             std::snprintf(x.mod_plan_fp, sizeof x.mod_plan_fp, "%s", std::string(63, 'b').c_str());
             x.mod_count = 1;
             x.mods[0] = pkg("m");
         },
         0, "\"mod_plan_fp\":\"" + std::string(63, 'b') + "\",\"mods\":[{\"id\":\"m\"", ""},
    };
    for (const Case& k : cases) {
        PsxLobbyMatchCaps x = c;
        k.arrange(x);
        rnet_host_ice_test_set_available(k.ice_available);
        ASSERT_GT(append_match_caps_json(buf, sizeof buf, &x), 0u) << k.name;
        const std::string text = buf;
        if (!k.present.empty()) {
            EXPECT_NE(text.find(k.present), std::string::npos) << k.name << "\n" << text;
        }
        if (!k.absent.empty()) {
            EXPECT_EQ(text.find(k.absent), std::string::npos) << k.name << "\n" << text;
        }
        EXPECT_TRUE(nlohmann::json::accept("{\"v\":1" + text + "}")) << k.name;
    }
    // Encoded but not decoded: mods need the whole fingerprint.
    PsxLobbyMatchCaps m = c;
    cases[8].arrange(m);
    const std::string doc = encode(m);
    ASSERT_FALSE(doc.empty());
    PsxLobbyMatchCaps out{};
    EXPECT_EQ(psx_lobby_decode_match_caps(doc.c_str(), &out), 0);

    // The preference switches the ICE relay off.
    rnet_host_ice_test_set_available(1);
    psx_lobby_set_relay_via_ice_pref(0);
    m = c;
    m.relay_host = 1;
    append_match_caps_json(buf, sizeof buf, &m);
    EXPECT_EQ(std::string(buf).find("relay_via"), std::string::npos);
}

TEST_F(MatchCapsTest, FailedEncodesLeaveTheBufferEmpty) {
    const PsxLobbyMatchCaps good = full_caps();
    struct Case {
        const char* name;
        std::function<void(PsxLobbyMatchCaps&)> spoil;
        size_t size;
    };
    const Case cases[] = {
        {"invalid", [](PsxLobbyMatchCaps& c) { c.valid = 0; }, 16384},
        {"small buffer", [](PsxLobbyMatchCaps&) {}, 15},
        {"does not fit", [](PsxLobbyMatchCaps&) {}, 400},
        {"unterminated language", [](PsxLobbyMatchCaps& c) { std::memset(c.language, 'e', sizeof c.language); }, 16384},
        {"unterminated fingerprint", [](PsxLobbyMatchCaps& c) { std::memset(c.mod_plan_fp, 'a', sizeof c.mod_plan_fp); },
         16384},
        {"id with a space", [](PsxLobbyMatchCaps& c) { std::snprintf(c.mods[1].id, sizeof c.mods[1].id, "a b"); }, 16384},
        {"too many mods", [](PsxLobbyMatchCaps& c) { c.mod_count = 13; }, 16384},
        {"negative mod count", [](PsxLobbyMatchCaps& c) { c.mod_count = -1; }, 16384},
    };
    for (const Case& k : cases) {
        PsxLobbyMatchCaps c = good;
        k.spoil(c);
        std::vector<char> buf(k.size, 'x');
        EXPECT_EQ(psx_lobby_encode_match_caps(buf.data(), buf.size(), &c), 0) << k.name;
        EXPECT_EQ(buf[0], '\0') << k.name;
        std::vector<char> member(k.size, 'x');
        EXPECT_EQ(append_match_caps_json(member.data(), member.size(), &c), 0u) << k.name;
        EXPECT_EQ(member[0], '\0') << k.name;
    }
    EXPECT_EQ(psx_lobby_encode_match_caps(nullptr, 100, &good), 0);
}

TEST_F(MatchCapsTest, PackageArrays) {
    struct Case {
        const char* name;
        std::string text;
        int count;
    };
    std::string twelve, thirteen;
    for (int i = 0; i < 13; i++) {
        const std::string e = std::string(i ? "," : "") + "{\"id\":\"m" + std::to_string(i) + "\"}";
        if (i < 12) twelve += e;
        thirteen += e;
    }
    const Case cases[] = {
        {"absent", R"({"other":[]})", 0},
        {"empty", R"({"pkgs": [ ] })", 0},
        {"two", R"({"pkgs":[{"id":"a.b","ver":"1","name":"N \"q\"","feats":"x=1,~y","builtin":true,"size":4294967295} , {"id":"c"}]})", 2},
        {"twelve", "{\"pkgs\":[" + twelve + "]}", 12},
        {"thirteen", "{\"pkgs\":[" + thirteen + "]}", -1},
        {"trailing comma", R"({"pkgs":[{"id":"a"},]})", -1},
        {"escape \\u0041 in a name", R"({"pkgs":[{"id":"a","name":"\u0041"}]})", -1},
        {"size too large", R"({"pkgs":[{"id":"a","size":4294967296}]})", -1},
        {"size not a number", R"({"pkgs":[{"id":"a","size":"1"}]})", -1},
        {"size followed by junk", R"({"pkgs":[{"id":"a","size":12x}]})", -1},
        {"empty id", R"({"pkgs":[{"ver":"1"}]})", -1},
        {"bad version", R"({"pkgs":[{"id":"a","ver":"1 2"}]})", -1},
        {"bad features", R"({"pkgs":[{"id":"a","feats":"a;b"}]})", -1},
        {"not an object", R"({"pkgs":[1]})", -1},
        {"not an array", R"({"pkgs":{"id":"a"}})", -1},
        {"unclosed", R"({"pkgs":[{"id":"a"})", -1},
        {"missing comma", R"({"pkgs":[{"id":"a"}{"id":"b"}]})", -1},
        {"long element", "{\"pkgs\":[{\"id\":\"a\",\"name\":\"" + std::string(730, 'n') + "\"}]}", -1},
        {"long array", "{\"pkgs\":[" + twelve + std::string(8900, ' ') + "]}", -1},
    };
    for (const Case& c : cases) {
        PsxLobbyModPkg out[kPsxLobbyMaxMods];
        EXPECT_EQ(parse_mod_pkg_array(c.text.c_str(), "pkgs", out), c.count) << c.name;
    }
    PsxLobbyModPkg out[kPsxLobbyMaxMods];
    ASSERT_EQ(parse_mod_pkg_array(cases[2].text.c_str(), "pkgs", out), 2);
    EXPECT_STREQ(out[0].name, "N \"q\"");
    EXPECT_STREQ(out[0].features, "x=1,~y");
    EXPECT_EQ(out[0].builtin, 1);
    EXPECT_EQ(out[0].size, 4294967295u);
    EXPECT_STREQ(out[1].id, "c");
    EXPECT_EQ(out[1].size, 0u);

    // Written arrays read back; one bad id fails the whole array.
    std::vector<PsxLobbyModPkg> pkgs = {pkg("a.b", "1", "Caf\xC3\xA9 \"x\"\t"), pkg("c")};
    static char buf[kModPkgArraySize];
    ASSERT_EQ(append_mod_pkg_array(buf, sizeof buf, pkgs.data(), 2), 1);
    const std::string doc = std::string("{\"pkgs\":") + buf + "}";
    ASSERT_EQ(parse_mod_pkg_array(doc.c_str(), "pkgs", out), 2) << doc;
    EXPECT_STREQ(out[0].name, "Caf\xC3\xA9 \"x\"\t");
    ASSERT_EQ(append_mod_pkg_array(buf, sizeof buf, pkgs.data(), 0), 1);
    EXPECT_STREQ(buf, "[]");
    pkgs[1] = pkg("c d");
    buf[0] = 'x';
    EXPECT_EQ(append_mod_pkg_array(buf, sizeof buf, pkgs.data(), 2), 0);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(append_mod_pkg_array(buf, sizeof buf, nullptr, 1), 0);
    EXPECT_EQ(append_mod_pkg_array(buf, 40, pkgs.data(), 1), 0);
}
