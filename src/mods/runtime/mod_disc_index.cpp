// Sector indexes of the committed plan, so that a disc read finds the writes
// and overlays of its sector without walking the plan.
#include "mods/runtime/mod_runtime_state.h"

namespace KestrixV4 {

namespace {

constexpr uint64_t kRawSector = 2352;
constexpr uint64_t kUserSector = 2048;

void index_range(RuntimeMods::SectorIndex& index, uint64_t offset, uint64_t length, uint64_t sector_size,
                 uint64_t entry) {
    const uint64_t first = offset / sector_size;
    const uint64_t last = length == 0 ? first : (offset + length - 1) / sector_size;
    for (uint64_t s = first; s <= last && s <= UINT32_MAX; ++s) index[uint32_t(s)].push_back(entry);
}

}  // namespace

void build_mod_disc_index(RuntimeMods& mods) {
    mods.raw_write_index.clear();
    mods.user_write_index.clear();
    mods.raw_overlay_index.clear();
    mods.user_overlay_index.clear();
    const ModResolution& plan = mods.committed_plan;
    for (uint64_t i = 0; i < plan.writes.size(); ++i) {
        const ModResolution::Write& w = plan.writes[i];
        if (w.target == ModPatchTarget::disc_raw && w.address / kRawSector <= UINT32_MAX)
            mods.raw_write_index[uint32_t(w.address / kRawSector)].push_back(i);
        else if (w.target == ModPatchTarget::disc_user && w.address / kUserSector <= UINT32_MAX)
            mods.user_write_index[uint32_t(w.address / kUserSector)].push_back(i);
    }
    for (uint64_t i = 0; i < plan.overlays.size(); ++i) {
        const ModResolution::Overlay& o = plan.overlays[i];
        if (o.target == ModPatchTarget::disc_raw)
            index_range(mods.raw_overlay_index, o.offset, o.payload.size(), kRawSector, i);
        else if (o.target == ModPatchTarget::disc_user)
            index_range(mods.user_overlay_index, o.offset, o.payload.size(), kUserSector, i);
    }
}

}  // namespace KestrixV4
