// The whole-plan checks: one derived disc at most, one plugin per id, and no
// two writes or overlays that disagree about a byte of the same target.
#include <algorithm>
#include <cstdio>
#include <map>

#include "mods/packages/mod_plan.h"

namespace KestrixV4 {

namespace {

// A run of bytes written at an address.
struct Span {
    uint64_t address;
    const std::vector<uint8_t>* bytes;
    uint64_t end() const { return address + bytes->size(); }
};

std::vector<Span> written_spans(const ModResolution::Write& write) {
    std::vector<Span> spans;
    if (write.fields.empty()) {
        spans.push_back({write.address, &write.replace});
    } else {
        for (const ModResolution::Write::Field& field : write.fields)
            spans.push_back({write.address + field.offset, &field.bytes});
    }
    return spans;
}

// The first address, in ascending order, where both spans hold a byte and
// the bytes differ.
bool first_difference(const Span& a, const Span& b, uint64_t& address) {
    const uint64_t from = std::max(a.address, b.address);
    const uint64_t to = std::min(a.end(), b.end());
    for (uint64_t at = from; at < to; ++at) {
        if ((*a.bytes)[at - a.address] != (*b.bytes)[at - b.address]) {
            address = at;
            return true;
        }
    }
    return false;
}

// Accepted writes of one target, found by the range of their guards.
class WriteIndex {
public:
    void add(uint64_t address, uint64_t length, size_t index) {
        by_start_[address].push_back(index);
        longest_ = std::max(longest_, length);
    }
    // Indices of every entry whose guard may meet [address, end), in the
    // order they were accepted; the caller checks the actual overlap.
    std::vector<size_t> near(uint64_t address, uint64_t end) const {
        std::vector<size_t> found;
        if (by_start_.empty() || end <= address) return found;
        const uint64_t low = address >= longest_ ? address - longest_ + 1 : 0;
        for (auto it = by_start_.lower_bound(low); it != by_start_.end() && it->first < end; ++it)
            found.insert(found.end(), it->second.begin(), it->second.end());
        std::sort(found.begin(), found.end());
        return found;
    }

private:
    std::map<uint64_t, std::vector<size_t>> by_start_;
    uint64_t longest_ = 0;
};

struct Refusal {
    ModResolution& plan;
    void operator()(const std::string& package, const std::string& feature, const std::string& what,
                    const std::string& key, const std::string& other_package, const std::string& other_feature) {
        std::string message = package + "/" + feature + what + key + " with " + other_package + "/" + other_feature;
        plan.errors.push_back(message);
        plan.diagnostics.push_back({std::move(message), key, package, feature, other_package, other_feature});
    }
};

void check_derived_discs(ModResolution& plan) {
    if (plan.derived_discs.size() <= 1) return;
    std::string message = "more than one derived-disc provider is active: ";
    for (size_t i = 0; i < plan.derived_discs.size(); ++i) {
        if (i) message += ", ";
        message += plan.derived_discs[i].package;
    }
    plan.errors.push_back(std::move(message));
}

void check_plugins(ModResolution& plan, Refusal& refuse) {
    std::vector<ModResolution::Plugin> accepted;
    std::map<std::string, size_t> by_id;
    for (ModResolution::Plugin& plugin : plan.plugins) {
        auto it = by_id.find(plugin.id);
        if (it == by_id.end()) {
            by_id.emplace(plugin.id, accepted.size());
            accepted.push_back(std::move(plugin));
            continue;
        }
        const ModResolution::Plugin& first = accepted[it->second];
        if (first.package == plugin.package && first.feature == plugin.feature) continue;
        refuse(plugin.package, plugin.feature, " collides at ", "plugin:" + plugin.id, first.package, first.feature);
    }
    plan.plugins = std::move(accepted);
}

// What an accepted write K makes of a new write W.
enum class Outcome { none, duplicate, refused };

Outcome compare_writes(const ModResolution::Write& w, const ModResolution::Write& k, Refusal& refuse) {
    if (w.address == k.address && w.expected == k.expected && w.replace == k.replace && w.fields == k.fields)
        return Outcome::duplicate;
    uint64_t at = 0;
    if (first_difference({w.address, &w.expected}, {k.address, &k.expected}, at)) {
        refuse(w.package, w.feature, " has an incompatible guard at ", plan_byte_key(w.target, at), k.package,
               k.feature);
        return Outcome::refused;
    }
    const std::vector<Span> mine = written_spans(w);
    for (const Span& theirs : written_spans(k)) {
        for (const Span& own : mine) {
            if (first_difference(own, theirs, at)) {
                refuse(w.package, w.feature, " collides at ", plan_byte_key(w.target, at), k.package, k.feature);
                return Outcome::refused;
            }
        }
    }
    return Outcome::none;
}

void check_writes(ModResolution& plan, Refusal& refuse, std::map<ModPatchTarget, WriteIndex>& index) {
    std::vector<ModResolution::Write> accepted;
    for (ModResolution::Write& write : plan.writes) {
        if (!write_valid(write)) {
            plan.errors.push_back(write.package + "/" + write.feature + ": resolver emitted invalid write");
            continue;
        }
        const uint64_t end = write.address + write.expected.size();
        Outcome outcome = Outcome::none;
        for (size_t i : index[write.target].near(write.address, end)) {
            outcome = compare_writes(write, accepted[i], refuse);
            if (outcome != Outcome::none) break;
        }
        if (outcome != Outcome::none) continue;
        index[write.target].add(write.address, write.expected.size(), accepted.size());
        accepted.push_back(std::move(write));
    }
    plan.writes = std::move(accepted);
}

void check_overlays(ModResolution& plan, Refusal& refuse, std::map<ModPatchTarget, WriteIndex>& index) {
    std::vector<ModResolution::Overlay> accepted;
    for (ModResolution::Overlay& overlay : plan.overlays) {
        const Span mine{overlay.offset, &overlay.payload};
        bool decided = false;
        uint64_t at = 0;
        for (size_t i : index[overlay.target].near(mine.address, mine.end())) {
            const ModResolution::Write& k = plan.writes[i];
            for (const Span& theirs : written_spans(k)) {
                if (first_difference(theirs, mine, at)) {
                    refuse(overlay.package, overlay.feature, " collides at ", plan_byte_key(overlay.target, at),
                           k.package, k.feature);
                    decided = true;
                    break;
                }
            }
            if (decided) break;
        }
        for (size_t i = 0; !decided && i < accepted.size(); ++i) {
            const ModResolution::Overlay& q = accepted[i];
            const Span theirs{q.offset, &q.payload};
            if (q.target != overlay.target || std::max(mine.address, theirs.address) >= std::min(mine.end(), theirs.end()))
                continue;
            if (q.offset == overlay.offset && q.payload == overlay.payload &&
                q.expected_sha256 == overlay.expected_sha256) {
                decided = true;
            } else if (first_difference(mine, theirs, at)) {
                refuse(overlay.package, overlay.feature, " collides at ", plan_byte_key(overlay.target, at),
                       q.package, q.feature);
                decided = true;
            }
        }
        if (!decided) accepted.push_back(std::move(overlay));
    }
    plan.overlays = std::move(accepted);
}

}  // namespace

const char* mod_patch_target_name(ModPatchTarget target) {
    switch (target) {
        case ModPatchTarget::disc_raw: return "disc_raw";
        case ModPatchTarget::disc_user: return "disc_user";
        default: return "main_exe";
    }
}

std::string plan_byte_key(ModPatchTarget target, uint64_t address) {
    char text[64];
    std::snprintf(text, sizeof text, ":0x%llx-0x%llx", static_cast<unsigned long long>(address),
                  static_cast<unsigned long long>(address + 1));
    return mod_patch_target_name(target) + std::string(text);
}

bool write_valid(const ModResolution::Write& write) {
    if (write.expected.empty()) return false;
    if (write.address + write.expected.size() < write.address) return false;
    if (write.fields.empty()) return write.replace.size() == write.expected.size();
    if (!write.replace.empty()) return false;
    uint64_t next = 0;
    for (const ModResolution::Write::Field& field : write.fields) {
        if (field.bytes.empty() || field.offset < next || field.offset > write.expected.size() ||
            field.bytes.size() > write.expected.size() - field.offset)
            return false;
        next = field.offset + field.bytes.size();
    }
    return true;
}

void check_plan_conflicts(ModResolution& plan) {
    Refusal refuse{plan};
    check_derived_discs(plan);
    check_plugins(plan, refuse);
    std::map<ModPatchTarget, WriteIndex> index;
    check_writes(plan, refuse, index);
    check_overlays(plan, refuse, index);
}

}  // namespace KestrixV4
