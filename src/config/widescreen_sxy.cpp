// [[widescreen.cull.sxy]]: AND folds of per-vertex off-screen words and the
// branch that tests the fold. Only the exact shape the widescreen policy
// widens is accepted.
#include <fmt/format.h>

#include <algorithm>

#include "config/widescreen_read.h"

namespace KestrixV4::ws_read {
namespace {

[[noreturn]] void sxy_fail(const std::string& path, const std::string& message) {
    fail(fmt::format("{}: [[widescreen.cull.sxy]] {}", path, message));
}

bool is_and(uint32_t w) { return opcode(w) == 0 && shamt(w) == 0 && funct(w) == 0x24; }

std::vector<uint32_t> hex_array(const toml::value& entry, const char* key) {
    return read_hex32_list(entry, key, std::string("widescreen.cull.sxy.") + key);
}

}  // namespace

WidescreenSxyCullSite parse_sxy_cull_site(const toml::value& entry, const std::string& path,
                                          std::set<uint32_t>& used_addresses) {
    WidescreenSxyCullSite site;
    const std::string kind = entry.at("kind").as_string().str;
    if (kind != "tri" && kind != "quad") sxy_fail(path, "kind must be \"tri\" or \"quad\"");
    const size_t n = kind == "tri" ? 3 : 4;
    site.vertex_count = int32_t(n);

    for (const auto& v : entry.at("vertex_regs").as_array()) {
        const int64_t reg = v.as_integer();
        if (reg < 1 || reg > 31) sxy_fail(path, fmt::format("vertex_regs: {} is not a GPR 1..31", reg));
        site.vertex_regs.push_back(uint32_t(reg));
    }
    site.fold_addresses = hex_array(entry, "fold_addresses");
    site.fold_expected = hex_array(entry, "fold_expected");
    site.consumer_address = read_hex32_key(entry, "consumer_address", "widescreen.cull.sxy.consumer_address");
    site.consumer_expected = read_hex32_key(entry, "consumer_expected", "widescreen.cull.sxy.consumer_expected");

    if (site.vertex_regs.size() != n || site.fold_addresses.size() != n || site.fold_expected.size() != n)
        sxy_fail(path, fmt::format("{} needs exactly {} vertex_regs, fold_addresses and fold_expected", kind, n));
    const auto& vregs = site.vertex_regs;
    for (size_t i = 0; i < n; ++i)
        for (size_t j = 0; j < i; ++j)
            if (vregs[i] == vregs[j]) sxy_fail(path, "vertex_regs must be distinct");

    std::vector<uint32_t> addresses = site.fold_addresses;
    addresses.push_back(site.consumer_address);
    const uint32_t segment = addresses[0] >> 29;
    for (size_t i = 0; i < addresses.size(); ++i) {
        const uint32_t a = addresses[i];
        if ((a & 3u) != 0 || (a >> 29) != segment)
            sxy_fail(path, fmt::format("0x{:08X} must be word-aligned and in the segment of the first AND", a));
        if (i > 0 && a <= addresses[i - 1])
            sxy_fail(path, fmt::format("0x{:08X} must follow 0x{:08X}", a, addresses[i - 1]));
        if (!used_addresses.insert(phys_word(a)).second)
            sxy_fail(path, fmt::format("address 0x{:08X} is already used by another sxy site", a));
    }
    const uint32_t first_and = site.fold_addresses.front(), last_and = site.fold_addresses.back();
    if (last_and - first_and > 60) sxy_fail(path, "the AND fold spans more than 16 instructions");
    if (site.consumer_address - last_and >= 17)
        sxy_fail(path, "consumer_address must be within 4 instructions of the last AND");

    const auto not_and = [&](uint32_t w) {
        sxy_fail(path,
                 fmt::format("fold_expected 0x{:08X} must be `and r, ...` with the same destination as the first AND", w));
    };
    const uint32_t w0 = site.fold_expected[0];
    const uint32_t f = rd(w0);
    if (f == 0) sxy_fail(path, "the AND fold must not write $zero");
    if (!is_and(w0)) not_and(w0);
    if (vregs[0] == f) sxy_fail(path, fmt::format("vertex register {} is the fold register", vregs[0]));
    if (rs(w0) != vregs[0] && rt(w0) != vregs[0])
        sxy_fail(path, fmt::format("fold_expected 0x{:08X} does not read vertex register {}", w0, vregs[0]));
    const uint32_t mask = rs(w0) == vregs[0] ? rt(w0) : rs(w0);
    if (mask == 0 || mask == f || std::find(vregs.begin(), vregs.end(), mask) != vregs.end())
        sxy_fail(path, fmt::format("first AND 0x{:08X} must combine vertex register {} with a separate mask register",
                                   w0, vregs[0]));

    for (size_t i = 1; i < n; ++i) {
        const uint32_t w = site.fold_expected[i];
        const uint32_t v = vregs[i];
        if (!is_and(w) || rd(w) != f) not_and(w);
        if (v == f) sxy_fail(path, fmt::format("vertex register {} is the fold register", v));
        if (rs(w) != v && rt(w) != v)
            sxy_fail(path, fmt::format("fold_expected 0x{:08X} does not read vertex register {}", w, v));
        const uint32_t other = rs(w) == v ? rt(w) : rs(w);
        if (other != f)
            sxy_fail(path, fmt::format("fold_expected 0x{:08X} must combine vertex register {} with the fold register {}",
                                       w, v, f));
    }

    const uint32_t c = site.consumer_expected;
    const bool branch = opcode(c) == 0x04 || opcode(c) == 0x05;
    const bool against_zero = (rt(c) == 0 && rs(c) == f) || (rs(c) == 0 && rt(c) == f);
    if (!branch || !against_zero)
        sxy_fail(path,
                 fmt::format("consumer_expected 0x{:08X} must be beq/bne of the fold register {} against $zero", c, f));
    return site;
}

}  // namespace KestrixV4::ws_read
