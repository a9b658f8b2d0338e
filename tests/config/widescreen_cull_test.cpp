// [widescreen.cull] site tables, [[widescreen.signed_x_bound]],
// [widescreen.cull.aspect_cone] and [[widescreen.cull.sxy]].
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/game_toml_cases.h"

namespace {

using KestrixV4::GameConfig;
using kxtest::TomlFails;
namespace fs = std::filesystem;
using V = std::vector<uint32_t>;

uint32_t r_type(uint32_t rs, uint32_t rt, uint32_t rd, uint32_t fn) { return rs << 21 | rt << 16 | rd << 11 | fn; }
uint32_t i_type(uint32_t op, uint32_t rs, uint32_t rt, uint32_t imm) { return op << 26 | rs << 21 | rt << 16 | imm; }
std::string hx(uint32_t v) { return fmt::format("\"0x{:08X}\"", v); }

std::string cull(const std::string& body) { return kxtest::kMinimalGame + "[widescreen.cull]\n" + body; }
std::string site(const char* table, uint32_t address, uint32_t expected, const std::string& extra = "") {
    return fmt::format("[[widescreen.cull.{}]]\naddress = {}\nexpected = {}\n{}", table, hx(address), hx(expected),
                       extra);
}

const uint32_t kSlt = r_type(2, 3, 4, 0x2A), kSltu = r_type(2, 3, 4, 0x2B);
const uint32_t kBne = i_type(5, 2, 0, 8), kBltz = i_type(1, 2, 0, 8);

TEST(WidescreenCullTest, SiteTables) {
    std::string many_packed, too_many_packed;
    for (uint32_t i = 0; i < 257; ++i) (i < 256 ? many_packed : too_many_packed) += site("packed_x", 0x80010000 + 4 * i, kSltu);
    too_many_packed = many_packed + too_many_packed;

    const std::vector<kxtest::TomlCase> cases = {
        {"plain lists keep order and duplicates, settings read",
         cull("bias_sites = [\"0x80010008\", \"0x80010004\", \"0x80010008\"]\nbgez_sites = [\"1\"]\n"
              "clip_edge_x_load_sites = [\"2\"]\nnclip_exact_sites = [\"3\"]\nclip_edge_width = 1024\n"
              "guard_pixels = 256\nactivation_guard_pixels = 0\nscreen_w_imms = []\nscreen_h_imms = [\"0xF0\"]\n"
              "auto_screen_x = true\nauto_backdrop = true\n"),
         [](const GameConfig& c, const fs::path&) {
             EXPECT_EQ(c.cull_bias_sites, (V{0x80010008, 0x80010004, 0x80010008}));
             EXPECT_EQ(c.cull_bgez_sites, (V{1}));
             EXPECT_EQ(c.cull_clip_edge_x_load_sites, (V{2}));
             EXPECT_EQ(c.cull_nclip_exact_sites, (V{3}));
             EXPECT_EQ(c.clip_edge_width, 1024);
             EXPECT_EQ(c.cull_guard_pixels, 256);
             EXPECT_TRUE(c.cull_w_imms.empty());
             EXPECT_EQ(c.cull_h_imms, (V{0xF0}));
             EXPECT_TRUE(c.auto_screen_x && c.auto_backdrop);
         }},
        {"clip edge width zero", cull("clip_edge_width = 0\n"), nullptr, TomlFails::Exactly,
         "{cfg}: [widescreen.cull] clip_edge_width must be 1..1024"},
        {"guard pixels negative", cull("guard_pixels = -1\n"), nullptr, TomlFails::Exactly,
         "{cfg}: [widescreen.cull] guard_pixels must be in [0, 256]"},
        {"activation guard 257", cull("activation_guard_pixels = 257\n"), nullptr, TomlFails::Exactly,
         "{cfg}: [widescreen.cull] activation_guard_pixels must be in [0, 256]"},

        {"signed bounds",
         kxtest::kMinimalGame + "[[widescreen.signed_x_bound]]\naddress = \"0x80010000\"\nexpected = " +
             hx(i_type(0x0F, 7, 0, 0)) + "\n[[widescreen.signed_x_bound]]\naddress = \"0x80010004\"\nexpected = " +
             hx(i_type(0x0D, 0, 2, 320)) + "\n",
         [](const GameConfig& c, const fs::path&) {
             ASSERT_EQ(c.signed_x_bound_sites.size(), 2u);
             EXPECT_EQ(c.signed_x_bound_sites[1].expected, i_type(0x0D, 0, 2, 320));
         }},
        {"signed bound ADDIU to $zero",
         kxtest::kMinimalGame + "[[widescreen.signed_x_bound]]\naddress = \"1\"\nexpected = " + hx(i_type(9, 0, 0, 320)) + "\n",
         nullptr, TomlFails::Exactly, "{cfg}: [[widescreen.signed_x_bound]] ADDIU/ORI expected must not write $zero"},
        {"signed bound ORI zero",
         kxtest::kMinimalGame + "[[widescreen.signed_x_bound]]\naddress = \"1\"\nexpected = " + hx(i_type(0xD, 0, 2, 0)) + "\n",
         nullptr, TomlFails::Exactly,
         "{cfg}: [[widescreen.signed_x_bound]] ADDIU/ORI expected must have a non-zero signed screen edge"},
        {"signed bound rs", kxtest::kMinimalGame + "[[widescreen.signed_x_bound]]\naddress = \"1\"\nexpected = " +
                                hx(i_type(9, 1, 2, 5)) + "\n",
         nullptr, TomlFails::Exactly, "{cfg}: [[widescreen.signed_x_bound]] ADDIU/ORI expected must use rs=$zero"},
        {"signed bound opcode", kxtest::kMinimalGame + "[[widescreen.signed_x_bound]]\naddress = \"1\"\nexpected = " +
                                    hx(kSlt) + "\n",
         nullptr, TomlFails::Exactly, "{cfg}: [[widescreen.signed_x_bound]] expected must be LUI or ADDIU/ORI"},
        {"signed bound duplicate across segments",
         kxtest::kMinimalGame + "[[widescreen.signed_x_bound]]\naddress = \"0x80010000\"\nexpected = \"0x3C000000\"\n" +
             "[[widescreen.signed_x_bound]]\naddress = \"0xA0010000\"\nexpected = \"0x3C000000\"\n",
         nullptr, TomlFails::Exactly, "{cfg}: duplicate [[widescreen.signed_x_bound]] address 0xA0010000"},

        {"masked reject BNE and BLTZ",
         cull(site("masked_reject", 0x80010000, kBne, "reject_mask = \"0x10\"\n") +
              site("masked_reject", 0x80010004, kBltz, "reject_mask = \"1\"\n")),
         [](const GameConfig& c, const fs::path&) {
             ASSERT_EQ(c.masked_reject_sites.size(), 2u);
             EXPECT_EQ(c.masked_reject_sites[0].reject_mask, 0x10u);
         }},
        {"masked reject BEQ", cull(site("masked_reject", 0x80010000, i_type(4, 2, 0, 8), "reject_mask = \"1\"\n")),
         nullptr, TomlFails::Exactly, "masked_reject needs aligned BNE reg,zero or BLTZ reg and nonzero reject_mask"},
        {"masked reject BNE nonzero rt", cull(site("masked_reject", 0x80010000, i_type(5, 2, 3, 8), "reject_mask = \"1\"\n")),
         nullptr, TomlFails::Exactly, "masked_reject needs aligned BNE reg,zero or BLTZ reg and nonzero reject_mask"},
        {"masked reject BLTZ $zero", cull(site("masked_reject", 0x80010000, i_type(1, 0, 0, 8), "reject_mask = \"1\"\n")),
         nullptr, TomlFails::Exactly, "masked_reject needs aligned BNE reg,zero or BLTZ reg and nonzero reject_mask"},
        {"masked reject zero mask", cull(site("masked_reject", 0x80010000, kBne, "reject_mask = \"0\"\n")), nullptr,
         TomlFails::Exactly, "masked_reject needs aligned BNE reg,zero or BLTZ reg and nonzero reject_mask"},
        {"masked reject duplicate word", cull(site("masked_reject", 0x80010000, kBne, "reject_mask = \"1\"\n") +
                                              site("masked_reject", 0x00010000, kBltz, "reject_mask = \"1\"\n")),
         nullptr, TomlFails::Exactly, "duplicate masked_reject address"},

        {"packed x with SLT", cull(site("packed_x", 0x80010000, kSlt)), nullptr, TomlFails::Exactly,
         "packed_x needs aligned SLTU rd,rs,rt with nonzero registers"},
        {"packed x unaligned", cull(site("packed_x", 0x80010002, kSltu)), nullptr, TomlFails::Exactly,
         "packed_x needs aligned SLTU rd,rs,rt with nonzero registers"},
        {"256 packed x load", cull(many_packed),
         [](const GameConfig& c, const fs::path&) { EXPECT_EQ(c.packed_x_sites.size(), 256u); }},
        {"257 packed x fail", cull(too_many_packed), nullptr, TomlFails::Exactly, "packed_x supports at most 256 sites"},

        {"keep SLTI and SLTU",
         cull(site("keep", 0x80010000, i_type(0x0A, 2, 3, 5), "result = 1\n") + site("keep", 0x80010004, kSltu, "result = 0\n")),
         [](const GameConfig& c, const fs::path&) {
             ASSERT_EQ(c.cull_keep_sites.size(), 2u);
             EXPECT_EQ(c.cull_keep_sites[0].result, 1);
         }},
        {"keep BNE", cull(site("keep", 0x80010000, kBne, "result = 1\n")), nullptr, TomlFails::Exactly,
         "{cfg}: [[widescreen.cull.keep]] expected must be SLT/SLTU/SLTI/SLTIU"},
        {"keep result 2", cull(site("keep", 0x80010000, kSlt, "result = 2\n")), nullptr, TomlFails::Exactly,
         "{cfg}: [[widescreen.cull.keep]] result must be 0 or 1"},
        {"keep KSEG0 and KSEG1 collide",
         cull(site("keep", 0x80010000, kSlt, "result = 1\n") + site("keep", 0xA0010000, kSlt, "result = 1\n")), nullptr,
         TomlFails::Exactly, "{cfg}: duplicate [[widescreen.cull.keep]] address 0xA0010000"},
        {"keep without result", cull(site("keep", 0x80010000, kSlt)), nullptr, TomlFails::MissingKey},

        {"scale", cull(site("scale", 0x80010000, kSlt, "operand = \"rt\"\nhalf_extent = 1024\n")),
         [](const GameConfig& c, const fs::path&) {
             ASSERT_EQ(c.cull_scale_sites.size(), 1u);
             EXPECT_EQ(c.cull_scale_sites[0].operand, 1);
             EXPECT_EQ(c.cull_scale_sites[0].half_extent, 1024);
         }},
        {"scale operand wins over expected", cull(site("scale", 0x80010000, kBne, "operand = \"RS\"\nhalf_extent = 1\n")),
         nullptr, TomlFails::Exactly, "{cfg}: [[widescreen.cull.scale]] operand must be rs or rt"},
        {"scale half extent 0", cull(site("scale", 0x80010000, kSlt, "operand = \"rs\"\nhalf_extent = 0\n")), nullptr,
         TomlFails::Exactly, "{cfg}: [[widescreen.cull.scale]] half_extent must be 1..1024"},
        {"scale half extent 1025", cull(site("scale", 0x80010000, kSlt, "operand = \"rs\"\nhalf_extent = 1025\n")),
         nullptr, TomlFails::Exactly, "{cfg}: [[widescreen.cull.scale]] half_extent must be 1..1024"},
        {"scale SLTI", cull(site("scale", 0x80010000, i_type(0xA, 1, 2, 3), "operand = \"rs\"\nhalf_extent = 1\n")),
         nullptr, TomlFails::Exactly, "{cfg}: [[widescreen.cull.scale]] expected must be SLT/SLTU"},

        {"angle imm 1", cull(site("angle", 0x80010000, i_type(9, 0, 4, 1))),
         [](const GameConfig& c, const fs::path&) { EXPECT_EQ(c.cull_angle_sites.size(), 1u); }},
        {"angle imm 1024", cull(site("angle", 0x80010000, i_type(9, 0, 4, 1024))), nullptr, TomlFails::Exactly,
         "{cfg}: [[widescreen.cull.angle]] expected must be ADDI/ADDIU rt,zero,imm with imm in [1, 1023]"},
        {"angle unaligned before duplicate",
         cull(site("angle", 0x80010000, i_type(8, 0, 4, 5)) + site("angle", 0x80010002, i_type(8, 0, 4, 5))), nullptr,
         TomlFails::Exactly, "{cfg}: cull-angle address 0x80010002 is not instruction-aligned"},
        {"angle duplicate", cull(site("angle", 0x80010000, i_type(8, 0, 4, 5)) + site("angle", 0x00010000, i_type(8, 0, 4, 5))),
         nullptr, TomlFails::Exactly, "{cfg}: duplicate cull-angle address 0x00010000"},
    };
    kxtest::run_toml_cases(cases);
}

// An aspect cone table with `keys`, and one SLTI site unless `sites` is given.
std::string cone(const std::string& keys, const std::string& sites = "") {
    const uint32_t slti300 = i_type(0x0A, 2, 3, 300);
    return kxtest::kMinimalGame + "[widescreen.cull.aspect_cone]\n" + keys +
           (sites.empty() ? "[[widescreen.cull.aspect_cone.sites]]\naddress = \"0x80010000\"\nexpected = " + hx(slti300) + "\n"
                          : sites);
}
const std::string kConeBase =
    "forward_addr = \"0x800F0002\"\nobject_type_offset = 12\nobject_reg = 4\nx_reg = 5\nz_reg = 6\ny_reg = 7\n"
    "queue_count_addrs = [\"0x800E0000\", \"0x800E0002\", \"0x800E0004\"]\n";
std::string cone_with(const std::string& caps, const std::string& masks, const std::string& extra = "") {
    return kConeBase + "queue_capacities = " + caps + "\nqueue_type_masks = " + masks + "\n" + extra;
}
const std::string kGoodQueues = cone_with("[8, 8, 8]", "[\"0x3\", \"0xC\", \"0x30\"]");
std::string cone_site(uint32_t address, uint32_t expected, const std::string& extra = "") {
    return fmt::format("[[widescreen.cull.aspect_cone.sites]]\naddress = {}\nexpected = {}\n{}", hx(address),
                       hx(expected), extra);
}

TEST(WidescreenCullTest, AspectCone) {
    const std::string msg = "{cfg}: [widescreen.cull.aspect_cone] ";
    const std::string site_msg = "{cfg}: [[widescreen.cull.aspect_cone.sites]] ";
    const std::vector<kxtest::TomlCase> cases = {
        {"SLTI site takes its immediate and the table registers",
         cone(kGoodQueues + "hysteresis_pixels = \"x\"\nqueue_reserve = 7\n"),
         [](const GameConfig& c, const fs::path&) {
             const auto& a = c.aspect_cone;
             EXPECT_EQ(a.forward_addr, 0x800F0002u);
             EXPECT_EQ(a.forward_offsets[0] + a.forward_offsets[1] * 10 + a.forward_offsets[2] * 100, 420u);
             EXPECT_EQ(a.hysteresis_pixels, 0);  // wrong kind counts as absent
             EXPECT_EQ(a.queue_reserve, 7);
             EXPECT_EQ(a.queue_capacities[2], 8u);
             EXPECT_EQ(a.queue_type_masks[2], 0x30u);
             ASSERT_EQ(a.sites.size(), 1u);
             EXPECT_EQ(a.sites[0].cosine_threshold, 300);
             EXPECT_EQ(a.sites[0].x_reg, 5);
             EXPECT_EQ(a.sites[0].y_reg, 7);
             EXPECT_TRUE(a.sites[0].queue_guard);
         }},
        {"offsets stored as written", cone(kGoodQueues + "forward_offsets = [4, 0, 2]\n"),
         [](const GameConfig& c, const fs::path&) {
             EXPECT_EQ((V{c.aspect_cone.forward_offsets[0], c.aspect_cone.forward_offsets[1],
                          c.aspect_cone.forward_offsets[2]}),
                       (V{4, 0, 2}));
         }},
        {"offsets repeat", cone(kGoodQueues + "forward_offsets = [0, 2, 2]\n"), nullptr, TomlFails::Exactly,
         msg + "forward_offsets must be a permutation of [0, 2, 4] for X, Z, Y (Y is world vertical)"},
        {"offsets 6", cone(kGoodQueues + "forward_offsets = [0, 2, 6]\n"), nullptr, TomlFails::Exactly,
         msg + "forward_offsets must be a permutation of [0, 2, 4] for X, Z, Y (Y is world vertical)"},
        {"offsets two values", cone(kGoodQueues + "forward_offsets = [0, 2]\n"), nullptr, TomlFails::Exactly,
         msg + "forward_offsets must contain exactly three values"},
        {"odd forward address", cone("forward_addr = \"0x800F0001\"\n" + kGoodQueues.substr(kGoodQueues.find('\n') + 1)),
         nullptr, TomlFails::Exactly, msg + "forward_addr must be halfword-aligned"},
        {"capacity 0", cone(cone_with("[8, 0, 8]", "[\"1\", \"2\", \"4\"]")), nullptr, TomlFails::Exactly,
         msg + "queue_capacities values must be in [1, 32767]"},
        {"capacity 32768", cone(cone_with("[8, 32768, 8]", "[\"1\", \"2\", \"4\"]")), nullptr, TomlFails::Exactly,
         msg + "queue_capacities values must be in [1, 32767]"},
        {"capacity negative", cone(cone_with("[8, -1, 8]", "[\"1\", \"2\", \"4\"]")), nullptr, TomlFails::Exactly,
         msg + "queue_capacities values must be non-negative"},
        {"reserve reported at queue 1 before masks",
         cone(cone_with("[8, 4, 8]", "[\"1\", \"1\", \"4\"]", "queue_reserve = 4\n")), nullptr, TomlFails::Exactly,
         msg + "queue_reserve must be smaller than every queue capacity"},
        {"mask 2 overlaps mask 1", cone(cone_with("[8, 8, 8]", "[\"0x3\", \"0xC\", \"0x4\"]")), nullptr,
         TomlFails::Exactly, msg + "queue_type_masks must not overlap"},
        {"two masks", cone(cone_with("[8, 8, 8]", "[\"0x3\", \"0xC\"]")), nullptr, TomlFails::Exactly,
         msg + "queue_type_masks must contain exactly three values"},
        {"no sites", kxtest::kMinimalGame + "[widescreen.cull.aspect_cone]\n" + kGoodQueues, nullptr,
         TomlFails::Exactly, msg + "requires at least one [[...sites]] entry"},
        {"empty sites", kxtest::kMinimalGame + "[widescreen.cull.aspect_cone]\n" + kGoodQueues + "sites = []\n",
         nullptr, TomlFails::Exactly, msg + "requires at least one [[...sites]] entry"},
        {"SLTI immediate 0x400 needs a threshold", cone(kGoodQueues, cone_site(0x80010000, i_type(0xA, 2, 3, 0x400))),
         nullptr, TomlFails::Exactly,
         site_msg + "cosine_threshold must be in [1, 1023] (and is required for SLT)"},
        {"SLT without threshold", cone(kGoodQueues, cone_site(0x80010000, kSlt)), nullptr, TomlFails::Exactly,
         site_msg + "cosine_threshold must be in [1, 1023] (and is required for SLT)"},
        {"SLT with threshold and own registers",
         cone(kGoodQueues, cone_site(0x80010000, kSlt, "cosine_threshold = 900\nz_reg = 31\nqueue_guard = false\n")),
         [](const GameConfig& c, const fs::path&) {
             ASSERT_EQ(c.aspect_cone.sites.size(), 1u);
             EXPECT_EQ(c.aspect_cone.sites[0].cosine_threshold, 900);
             EXPECT_EQ(c.aspect_cone.sites[0].z_reg, 31);
             EXPECT_EQ(c.aspect_cone.sites[0].x_reg, 5);
             EXPECT_FALSE(c.aspect_cone.sites[0].queue_guard);
         }},
        {"SLTIU site", cone(kGoodQueues, cone_site(0x80010000, i_type(0xB, 2, 3, 5))), nullptr, TomlFails::Exactly,
         site_msg + "expected must be signed SLTI or SLT"},
        {"site x_reg 32", cone(kGoodQueues, cone_site(0x80010000, i_type(0xA, 2, 3, 5), "x_reg = 32\n")), nullptr,
         TomlFails::Exactly, site_msg + "x_reg must be in [0, 31]"},
        {"site duplicate", cone(kGoodQueues, cone_site(0x80010000, i_type(0xA, 2, 3, 5)) + cone_site(0xA0010000, i_type(0xA, 2, 3, 5))),
         nullptr, TomlFails::Exactly, "{cfg}: duplicate aspect-cone address 0xA0010000"},
        {"site unaligned", cone(kGoodQueues, cone_site(0x80010001, i_type(0xA, 2, 3, 5))), nullptr,
         TomlFails::Exactly, "{cfg}: aspect-cone address 0x80010001 is not instruction-aligned"},
        {"table register 32",
         cone("forward_addr = \"0\"\nobject_type_offset = 0\nobject_reg = 0\nx_reg = 32\nz_reg = 0\ny_reg = 0\n"),
         nullptr, TomlFails::Exactly, msg + "register indices must be in [0, 31]"},
        {"type offset 65536",
         cone("forward_addr = \"0\"\nobject_type_offset = 65536\nobject_reg = 0\nx_reg = 0\nz_reg = 0\ny_reg = 0\n"),
         nullptr, TomlFails::Exactly, msg + "object_type_offset must be in [0, 65535]"},
        {"forward address missing", cone("object_type_offset = 0\n"), nullptr, TomlFails::MissingKey},
    };
    kxtest::run_toml_cases(cases);
}

// A tri fold at 0x80020000: v0..v2 = 8, 9, 10, fold 2, mask 3.
struct Sxy {
    std::string kind = "tri";
    std::string regs = "[8, 9, 10]";
    V addrs = {0x80020000, 0x80020004, 0x80020008};
    V words = {r_type(8, 3, 2, 0x24), r_type(9, 2, 2, 0x24), r_type(2, 10, 2, 0x24)};
    uint32_t consumer = 0x8002000C;
    uint32_t consumer_word = i_type(5, 2, 0, 4);  // bne $2, $zero
    std::string text() const {
        std::string a, w;
        for (size_t i = 0; i < addrs.size(); ++i) a += (i ? ", " : "") + hx(addrs[i]);
        for (size_t i = 0; i < words.size(); ++i) w += (i ? ", " : "") + hx(words[i]);
        return fmt::format(
            "[[widescreen.cull.sxy]]\nkind = \"{}\"\nvertex_regs = {}\nfold_addresses = [{}]\nfold_expected = [{}]\n"
            "consumer_address = {}\nconsumer_expected = {}\n",
            kind, regs, a, w, hx(consumer), hx(consumer_word));
    }
};

template <class F>
std::string sxy(F edit) {
    Sxy s;
    edit(s);
    return cull(s.text());
}

TEST(WidescreenCullTest, SxySites) {
    const std::string p = "{cfg}: [[widescreen.cull.sxy]] ";
    std::string sixty_four, sixty_five;
    for (uint32_t i = 0; i < 65; ++i) {
        Sxy s;
        for (auto& a : s.addrs) a += 0x100 * i;
        s.consumer += 0x100 * i;
        (i < 64 ? sixty_four : sixty_five) += s.text();
    }
    sixty_five = sixty_four + sixty_five;
    const std::vector<kxtest::TomlCase> cases = {
        {"tri loads", sxy([](Sxy&) {}),
         [](const GameConfig& c, const fs::path&) {
             ASSERT_EQ(c.cull_sxy_sites.size(), 1u);
             const auto& s = c.cull_sxy_sites[0];
             EXPECT_EQ(s.vertex_count, 3);
             EXPECT_EQ(s.vertex_regs, (V{8, 9, 10}));
             EXPECT_EQ(s.fold_addresses[2], 0x80020008u);
             EXPECT_EQ(s.consumer_address, 0x8002000Cu);
         }},
        {"consumer 16 bytes after the last AND", sxy([](Sxy& s) { s.consumer = 0x80020018; }), nullptr},
        {"consumer 20 bytes after", sxy([](Sxy& s) { s.consumer = 0x8002001C; }), nullptr, TomlFails::Exactly,
         p + "consumer_address must be within 4 instructions of the last AND"},
        {"fold over 16 instructions", sxy([](Sxy& s) { s.addrs[2] = 0x80020040, s.consumer = 0x80020044; }), nullptr,
         TomlFails::Exactly, p + "the AND fold spans more than 16 instructions"},
        {"quad with three registers", sxy([](Sxy& s) { s.kind = "quad"; }), nullptr, TomlFails::Exactly,
         p + "quad needs exactly 4 vertex_regs, fold_addresses and fold_expected"},
        {"bad kind", sxy([](Sxy& s) { s.kind = "Tri"; }), nullptr, TomlFails::Exactly,
         p + "kind must be \"tri\" or \"quad\""},
        {"register 0 fails while read", sxy([](Sxy& s) { s.regs = "[0, 9]"; }), nullptr, TomlFails::Exactly,
         p + "vertex_regs: 0 is not a GPR 1..31"},
        {"register 32", sxy([](Sxy& s) { s.regs = "[8, 32, 10]"; }), nullptr, TomlFails::Exactly,
         p + "vertex_regs: 32 is not a GPR 1..31"},
        {"registers repeat", sxy([](Sxy& s) { s.regs = "[8, 9, 8]"; }), nullptr, TomlFails::Exactly,
         p + "vertex_regs must be distinct"},
        {"mask as rs loads", sxy([](Sxy& s) { s.words[0] = r_type(3, 8, 2, 0x24); }), nullptr},
        {"mask is a vertex register", sxy([](Sxy& s) { s.words[0] = r_type(8, 9, 2, 0x24); }), nullptr,
         TomlFails::Exactly,
         p + fmt::format("first AND 0x{:08X} must combine vertex register 8 with a separate mask register",
                         r_type(8, 9, 2, 0x24))},
        {"first AND writes $zero", sxy([](Sxy& s) { s.words[0] = r_type(8, 3, 0, 0x24); }), nullptr,
         TomlFails::Exactly, p + "the AND fold must not write $zero"},
        {"first AND misses the vertex", sxy([](Sxy& s) { s.words[0] = r_type(4, 3, 2, 0x24); }), nullptr,
         TomlFails::Exactly,
         p + fmt::format("fold_expected 0x{:08X} does not read vertex register 8", r_type(4, 3, 2, 0x24))},
        {"vertex is the fold register", sxy([](Sxy& s) { s.regs = "[2, 9, 10]"; s.words[0] = r_type(2, 3, 2, 0x24); }),
         nullptr, TomlFails::Exactly, p + "vertex register 2 is the fold register"},
        {"later AND writes elsewhere", sxy([](Sxy& s) { s.words[1] = r_type(9, 2, 5, 0x24); }), nullptr,
         TomlFails::Exactly,
         p + fmt::format("fold_expected 0x{:08X} must be `and r, ...` with the same destination as the first AND",
                         r_type(9, 2, 5, 0x24))},
        {"later AND with another register", sxy([](Sxy& s) { s.words[2] = r_type(10, 3, 2, 0x24); }), nullptr,
         TomlFails::Exactly,
         p + fmt::format("fold_expected 0x{:08X} must combine vertex register 10 with the fold register 2",
                         r_type(10, 3, 2, 0x24))},
        {"consumer BEQ $zero,F", sxy([](Sxy& s) { s.consumer_word = i_type(4, 0, 2, 4); }), nullptr},
        {"consumer BNE F,Vi", sxy([](Sxy& s) { s.consumer_word = i_type(5, 2, 9, 4); }), nullptr, TomlFails::Exactly,
         p + fmt::format("consumer_expected 0x{:08X} must be beq/bne of the fold register 2 against $zero",
                         i_type(5, 2, 9, 4))},
        {"consumer BLEZ", sxy([](Sxy& s) { s.consumer_word = i_type(6, 2, 0, 4); }), nullptr, TomlFails::Exactly,
         p + fmt::format("consumer_expected 0x{:08X} must be beq/bne of the fold register 2 against $zero",
                         i_type(6, 2, 0, 4))},
        {"out of order", sxy([](Sxy& s) { std::swap(s.addrs[1], s.addrs[2]); }), nullptr, TomlFails::Exactly,
         p + "0x80020004 must follow 0x80020008"},
        {"consumer in KSEG1", sxy([](Sxy& s) { s.consumer = 0xA002000C; }), nullptr, TomlFails::Exactly,
         p + "0xA002000C must be word-aligned and in the segment of the first AND"},
        {"consumer shared across segments",
         cull(Sxy().text() + [] {
             Sxy s;
             for (auto& a : s.addrs) a = (a - 0x10) & 0x1FFFFFFF;
             s.consumer = 0x0002000C;
             return s.text();
         }()),
         nullptr, TomlFails::Exactly, p + "address 0x0002000C is already used by another sxy site"},
        {"64 sites load", cull(sixty_four),
         [](const GameConfig& c, const fs::path&) { EXPECT_EQ(c.cull_sxy_sites.size(), 64u); }},
        {"65 sites fail", cull(sixty_five), nullptr, TomlFails::Exactly, p + "supports at most 64 sites"},
    };
    kxtest::run_toml_cases(cases);
}

}  // namespace
