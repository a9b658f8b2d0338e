// The modified disc as the drive sees it: sector runs appended behind the
// base disc, appended CD audio tracks, and the committed plan's writes and
// overlays laid over every sector read. While the view is off every answer is
// the plain disc's.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "mods/mod_machine_hooks.h"
#include "mods/mod_runtime.h"
#include "mods/runtime/mod_runtime_state.h"

namespace KestrixV4 {
namespace {

constexpr uint32_t kRawSector = 2352;
constexpr uint32_t kUserSector = 2048;
constexpr uint32_t kBody = 2336;
constexpr uint32_t kLeadIn = 150;

bool view_on() { return runtime_mods().disc_patches_enabled; }

const RuntimeMods::AudioTrack* find_track(const RuntimeMods& mods, uint32_t lba) {
    for (const RuntimeMods::AudioTrack& t : mods.audio_tracks)
        if (lba >= t.first_lba && lba - t.first_lba < t.sector_count) return &t;
    return nullptr;
}

uint8_t bcd(uint32_t value) { return uint8_t((value / 10) << 4 | (value % 10)); }

// Copies the part of [from, from + size) that falls in [start, start + len)
// into buf, which holds the stream from start on.
void overlay_bytes(uint8_t* buf, uint64_t start, uint32_t len, uint64_t from, const uint8_t* bytes, std::size_t size) {
    const uint64_t lo = std::max(start, from), hi = std::min(start + len, from + size);
    if (lo < hi) std::memcpy(buf + (lo - start), bytes + (lo - from), std::size_t(hi - lo));
}

// One pass of the plan over a sector of the raw (2,352) or user (2,048)
// stream; false when a guard failed and the overlay is now disabled.
bool patch_pass(RuntimeMods& mods, uint32_t lba, bool user, uint8_t* buf, uint32_t len) {
    const ModResolution& plan = mods.committed_plan;
    const uint64_t size = user ? kUserSector : kRawSector;
    const uint64_t start = uint64_t(lba) * size;
    const ModPatchTarget target = user ? ModPatchTarget::disc_user : ModPatchTarget::disc_raw;
    if (user)
        for (const RuntimeMods::DerivedDiscPatch& p : mods.disc_patches)
            overlay_bytes(buf, start, len, p.byte_offset, p.bytes.data(), p.bytes.size());

    const RuntimeMods::SectorIndex& writes = user ? mods.user_write_index : mods.raw_write_index;
    const RuntimeMods::SectorIndex& overlays = user ? mods.user_overlay_index : mods.raw_overlay_index;
    auto inside = [&](const ModResolution::Write& w) {
        return w.target == target && w.address >= start && w.address + w.expected.size() <= start + len;
    };
    if (auto found = writes.find(lba); found != writes.end()) {
        for (uint64_t i : found->second) {
            const ModResolution::Write& w = plan.writes[i];
            if (!inside(w)) continue;
            const uint8_t* at = buf + (w.address - start);
            for (std::size_t k = 0; k < w.expected.size(); ++k) {
                if (at[k] == w.expected[k]) continue;
                std::fprintf(stderr,
                             "kestrix: disc mod plan %s rejected at LBA %u+%zu (expected-byte guard failed; disc "
                             "overlay disabled)\n",
                             plan.fingerprint.c_str(), lba, std::size_t(w.address - start) + k);
                mods.disc_plan_rejected = true;
                return false;
            }
        }
        for (uint64_t i : found->second) {
            const ModResolution::Write& w = plan.writes[i];
            if (!inside(w)) continue;
            if (w.fields.empty()) overlay_bytes(buf, start, len, w.address, w.replace.data(), w.replace.size());
            for (const ModResolution::Write::Field& f : w.fields)
                overlay_bytes(buf, start, len, w.address + f.offset, f.bytes.data(), f.bytes.size());
        }
    }
    if (auto found = overlays.find(lba); found != overlays.end()) {
        for (uint64_t i : found->second) {
            const ModResolution::Overlay& o = plan.overlays[i];
            overlay_bytes(buf, start, len, o.offset, o.payload.data(), o.payload.size());
        }
    }
    return true;
}

}  // namespace

const RuntimeMods::DiscExtent* find_disc_extent(const RuntimeMods& mods, uint32_t lba) {
    for (const RuntimeMods::DiscExtent& e : mods.disc_extents)
        if (lba >= e.first_lba && lba - e.first_lba < e.sector_count) return &e;
    return nullptr;
}

void patch_committed_disc_sector(uint32_t lba, bool raw, uint8_t* buf, uint32_t len) {
    RuntimeMods& mods = runtime_mods();
    if (!mods.initialized || len == 0 || !buf || mods.disc_plan_rejected) return;
    if (!patch_pass(mods, lba, !raw, buf, len) || !raw) return;
    // Mode 2 Form 1 carries user data at offset 24; Mode 1 readers run the
    // user pass on their own copy.
    if (len >= 24 + kUserSector && buf[15] == 2 && !(buf[18] & 0x20)) patch_pass(mods, lba, true, buf + 24, kUserSector);
}

std::filesystem::path mod_runtime_effective_disc_path() { return runtime_mods().derived_disc_path; }

}  // namespace KestrixV4

using namespace KestrixV4;

void mod_runtime_enable_disc_patches() { runtime_mods().disc_patches_enabled = true; }

uint32_t mod_runtime_disc_extent_start() {
    const RuntimeMods& mods = runtime_mods();
    return view_on() && !mods.disc_extents.empty() ? mods.extent_start : 0;
}

uint32_t mod_runtime_disc_sector_count(uint32_t image_sector_count) {
    const RuntimeMods& mods = runtime_mods();
    if (!view_on() || mods.disc_extents.empty() || mods.extent_start == 0) return image_sector_count;
    const RuntimeMods::DiscExtent& last = mods.disc_extents.back();
    return std::max(image_sector_count, last.first_lba + last.sector_count);
}

int mod_runtime_read_disc_extent(uint32_t lba, int raw, uint8_t* buffer, int length) {
    if (!view_on() || !buffer || length < int(raw ? kRawSector : kUserSector)) return 0;
    const RuntimeMods::DiscExtent* extent = find_disc_extent(runtime_mods(), lba);
    if (!extent) return 0;
    const uint8_t* body = extent->sectors + std::size_t(lba - extent->first_lba) * kBody;
    if (!raw) {
        std::memcpy(buffer, body + 8, kUserSector);
        return 1;
    }
    static const uint8_t kSync[12] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0};
    std::memcpy(buffer, kSync, sizeof kSync);
    const uint32_t at = lba + kLeadIn;
    buffer[12] = bcd(at / 4500);
    buffer[13] = bcd((at / 75) % 60);
    buffer[14] = bcd(at % 75);
    buffer[15] = 2;
    std::memcpy(buffer + 16, body, kBody);
    return 1;
}

void mod_runtime_patch_disc_sector(uint32_t lba, int raw, uint8_t* buffer, int length) {
    if (!view_on() || length <= 0) return;
    patch_committed_disc_sector(lba, raw != 0, buffer, uint32_t(length));
}

int mod_runtime_cdda_track_count() {
    const RuntimeMods& mods = runtime_mods();
    return view_on() && !mods.audio_tracks.empty() ? int(mods.audio_tracks.size()) + 1 : 0;
}

uint32_t mod_runtime_cdda_track_start(int track) {
    const RuntimeMods& mods = runtime_mods();
    if (!view_on() || mods.audio_tracks.empty()) return 0;
    if (track == 0) return mods.audio_tracks.back().first_lba + mods.audio_tracks.back().sector_count;
    if (track >= 2 && std::size_t(track - 2) < mods.audio_tracks.size()) return mods.audio_tracks[track - 2].first_lba;
    return 0;
}

int mod_runtime_read_cdda_sector(uint32_t lba, uint8_t* buffer, int length, uint32_t* out_disc_lba) {
    if (!view_on() || length < int(kRawSector)) return 0;
    const RuntimeMods::AudioTrack* track = find_track(runtime_mods(), lba);
    if (!track) return 0;
    if (!track->pcm) {
        if (out_disc_lba) *out_disc_lba = lba - track->first_lba + track->source_lba;
        return 2;
    }
    if (!buffer) return 0;
    std::memcpy(buffer, track->pcm + std::size_t(lba - track->first_lba) * kRawSector, kRawSector);
    return 1;
}
