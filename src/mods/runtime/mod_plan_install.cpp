// Committing the selected mods for the disc about to boot: the build's disc
// pins, the disc digest, media preparation, the resolve, and the
// installation of the plan. Installation proves every overlay against the
// stock disc and builds the derived disc before anything is replaced, so a
// refused plan leaves the previous one fully in force.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <system_error>

#include "base/launch_timing.h"
#include "cdrom/disc_path.h"
#include "cdrom/disc_requirements.h"
#include "cdrom/iso_reader.h"
#include "core/checksum.h"
#include "exec/abi/psx_mod_services.h"
#include "mods/mod_runtime.h"
#include "mods/runtime/mod_runtime_state.h"
#include "mods/title_mod_settings.h"
#include "base/env_switches.h"

namespace KestrixV4 {

namespace fs = std::filesystem;

namespace {

constexpr uint64_t kRawSector = 2352;
constexpr uint64_t kUserSector = 2048;
// Sync, header and subheader in front of a Mode 2 Form 1 sector's user data.
constexpr uint64_t kUserDataLead = 24;

bool fail(RuntimeMods& mods, std::string message) {
    mods.last_error = std::move(message);
    return false;
}

bool chd_range_sha256(RuntimeMods& mods, const ModResolution::Overlay& overlay, PsxSha256Ctx& ctx) {
    PS1::ISOReader reader;
    if (!reader.Open(mods.disc_path)) return fail(mods, "cannot open stock CHD range: " + mods.disc_path);
    const bool raw = overlay.target == ModPatchTarget::disc_raw;
    const uint64_t sector_size = raw ? kRawSector : kUserSector;
    uint8_t sector[kRawSector];
    uint64_t offset = overlay.offset;
    uint64_t remaining = overlay.payload.size();
    while (remaining > 0) {
        const uint64_t lba = offset / sector_size;
        if (lba >= reader.GetSectorCount()) return fail(mods, "overlay expected range exceeds stock CHD");
        const bool read = raw ? reader.ReadRawSector(uint32_t(lba), sector) : reader.ReadSector(uint32_t(lba), sector);
        if (!read) return fail(mods, "cannot decode stock CHD overlay range");
        const uint64_t within = offset - lba * sector_size;
        const uint64_t take = std::min(sector_size - within, remaining);
        psx_sha256_update(&ctx, sector + within, take);
        offset += take;
        remaining -= take;
    }
    return true;
}

bool image_range_sha256(RuntimeMods& mods, const ModResolution::Overlay& overlay, PsxSha256Ctx& ctx) {
    const fs::path image = raw_image_path(mods);
    if (image.empty()) return false;
    std::ifstream in(image, std::ios::binary);
    if (!in) return fail(mods, "cannot open stock image range: " + image.string());
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    if (size < 0) return fail(mods, "cannot size stock image: " + image.string());
    const bool user = overlay.target == ModPatchTarget::disc_user;
    bool raw_sectors = false;
    if (user && !PS1::ISOReader::FirstFileIsRaw(mods.disc_path, &raw_sectors))
        return fail(mods, "cannot determine stock image sector geometry: " + mods.disc_path);
    uint8_t chunk[kUserSector];
    uint64_t offset = overlay.offset;
    uint64_t remaining = overlay.payload.size();
    while (remaining > 0) {
        uint64_t position = offset;
        uint64_t step = remaining;
        if (user && raw_sectors) {
            position = (offset / kUserSector) * kRawSector + kUserDataLead + offset % kUserSector;
            step = std::min(step, kUserSector - offset % kUserSector);
        }
        const uint64_t take = std::min(step, kUserSector);
        if (position > uint64_t(size) || uint64_t(size) - position < take)
            return fail(mods, "overlay expected range exceeds stock image");
        in.seekg(std::streamoff(position));
        if (!in.read(reinterpret_cast<char*>(chunk), std::streamsize(take)))
            return fail(mods, "cannot read stock image overlay range");
        psx_sha256_update(&ctx, chunk, take);
        offset += take;
        remaining -= take;
    }
    return true;
}

// Hashes the stock bytes an overlay replaces, a sector at most at a time.
bool overlay_matches_stock(RuntimeMods& mods, const ModResolution::Overlay& overlay) {
    PsxSha256Ctx ctx;
    psx_sha256_init(&ctx);
    const bool read = path_has_extension_ci(mods.disc_path, ".chd") ? chd_range_sha256(mods, overlay, ctx)
                                                                     : image_range_sha256(mods, overlay, ctx);
    if (!read) return false;
    uint8_t digest[32];
    psx_sha256_final(&ctx, digest);
    if (psx_sha256_hex(digest) == overlay.expected_sha256) return true;
    return fail(mods, overlay.package + "/" + overlay.feature + ": stock overlay range checksum failed");
}

bool file_sha256_is(const fs::path& path, const std::string& expected) {
    std::string digest;
    return disc_content_sha256(path.string(), digest, nullptr) && !digest.empty() && digest == expected;
}

fs::path decoder_path(const RuntimeMods& mods) {
    const char* env = base_env("KESTRIX_XDELTA3");
    if (env && *env) return env;
    return mods.manager.root.parent_path() / "xdelta3";
}

// Builds the plan's derived disc, or finds it in the cache by the plan's
// fingerprint. The decoded file is checked before it is published.
bool build_derived_disc(RuntimeMods& mods, const ModResolution& plan, fs::path& out) {
    const ModResolution::DerivedDisc& disc = plan.derived_discs.front();
    if (!file_sha256_is(disc.patch, disc.patch_sha256))
        return fail(mods, disc.package + ": derived-disc patch checksum failed");
    const fs::path cache = mods.manager.root / "cache";
    const fs::path cached = cache / (plan.fingerprint + ".bin");
    if (valid_cached_disc(cached, disc)) {
        out = cached;
        return true;
    }
    std::error_code ec;
    fs::create_directories(cache, ec);
    if (ec) return fail(mods, "cannot create derived-disc cache: " + ec.message());
    const fs::path decoder = decoder_path(mods);
    if (!fs::is_regular_file(decoder, ec))
        return fail(mods, "this mod needs the trusted xdelta3 decoder, but it is missing: " + decoder.string());
    const fs::path source = raw_image_path(mods);
    if (source.empty()) return false;

    const fs::path temp = cache / (plan.fingerprint + ".tmp." + std::to_string(getpid()));
    fs::remove(temp, ec);
    std::printf("kestrix: building derived disc for %s...\n", disc.package.c_str());
    std::fflush(stdout);
    auto drop = [&](std::string message) {
        std::error_code ignored;
        fs::remove(temp, ignored);
        if (!message.empty()) mods.last_error = std::move(message);
        return false;
    };
    if (!run_xdelta_decode(mods, decoder, source, disc.patch, temp)) return drop("");
    if (!valid_cached_disc(temp, disc)) return drop(disc.package + ": derived disc has the wrong output size");
    if (!file_sha256_is(temp, disc.output_sha256)) return drop(disc.package + ": derived disc checksum failed");
    fs::rename(temp, cached, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove(cached, ignored);
        ec.clear();
        fs::rename(temp, cached, ec);
        if (ec) return drop("cannot publish derived-disc cache: " + ec.message());
    }
    std::printf("kestrix: cached derived disc %s\n", cached.string().c_str());
    out = cached;
    return true;
}

bool refuse(RuntimeMods& mods, std::string* error) {
    if (error) *error = mods.last_error;
    return false;
}

}  // namespace

bool install_plan(ModResolution plan, bool offline, bool verify, std::string* error) {
    RuntimeMods& mods = runtime_mods();
    mods.last_plan = plan;
    for (const ModResolution::ImplicitFeature& f : plan.implicit_features)
        std::printf("kestrix: mod feature %s/%s activated implicitly (required by %s/%s)\n", f.package.c_str(),
                    f.feature.c_str(), f.required_by_package.c_str(), f.required_by_feature.c_str());
    if (!plan.ok) {
        mods.last_error.clear();
        for (std::size_t i = 0; i < plan.errors.size(); ++i) mods.last_error += (i ? "\n" : "") + plan.errors[i];
        return refuse(mods, error);
    }
    for (const ModResolution::Plugin& plugin : plan.plugins) {
        if (plugin.id != "psx.hd-textures") continue;
        const ModPackage* package = mods.manager.selected_package(plugin.package);
        if (package && !texture_install_check(*package, plugin.feature, &mods.last_error, true))
            return refuse(mods, error);
    }
    if (verify && (!netplay_resources_verified(plan.resources, &mods.last_error) ||
                   !mod_runtime_verify_session_plan_fp(&mods.last_error)))
        return refuse(mods, error);
    {
        HostLaunchTimingScope timing(HostLaunchStage::overlay_verify, nullptr, nullptr);
        for (const ModResolution::Overlay& overlay : plan.overlays)
            if (!overlay.expected_sha256.empty() && !overlay_matches_stock(mods, overlay)) return refuse(mods, error);
        timing.ok = 1;
    }
    fs::path derived;
    if (!plan.derived_discs.empty()) {
        HostLaunchTimingScope timing(HostLaunchStage::derived_disc, nullptr, nullptr);
        if (!build_derived_disc(mods, plan, derived)) return refuse(mods, error);
        timing.ok = 1;
    } else {
        HostLaunchTimingScope timing(HostLaunchStage::derived_disc, nullptr, nullptr);
        timing.ok = 1;
    }
    if (!preparation_continues(1.0f, "Content ready", &mods.last_error)) return refuse(mods, error);
    if (offline) {
        HostLaunchTimingScope timing(HostLaunchStage::save_state, nullptr, nullptr);
        if (!mods.manager.save_state(&mods.last_error)) return refuse(mods, error);
        record_selection_file(mods, mods.selection_file_digests);
        timing.ok = 1;
    }

    clear_disc_request_provider();
    clear_function_entry_hooks();
    mods.disc_extents.clear();
    mods.disc_patches.clear();
    mods.extent_buffers.clear();
    mods.audio_tracks.clear();
    mods.extent_start = 0;
    mods.committed_plan = std::move(plan);
    mods.plan_committed = true;
    reset_live_option_overrides();
    psx_mod_clear_function_replacements();
    {
        HostLaunchTimingScope timing(HostLaunchStage::build_disc_index, nullptr, nullptr);
        build_mod_disc_index(mods);
        timing.ok = 1;
    }
    mods.derived_disc_path = derived.string();
    mods.exe_writes_applied = mods.exe_writes_refused = false;
    mods.last_error.clear();
    return true;
}

namespace {
std::string s_commit_error_for_tests;
}

void mod_runtime_set_commit_error_for_tests(const std::string& error) { s_commit_error_for_tests = error; }

bool mod_runtime_commit(const std::string& disc, std::string* error, bool offline) {
    if (!s_commit_error_for_tests.empty()) {
        if (error) *error = s_commit_error_for_tests;
        return false;
    }
    HostLaunchTimingScope timing(HostLaunchStage::commit, nullptr, nullptr);
    if (!required_disc_content_matches(disc, required_disc_sha256, error, required_disc_fps)) return false;
    RuntimeMods& mods = runtime_mods();
    mods.own_view_plan = false;
    if (!mods.initialized) {
        timing.ok = 1;
        return true;
    }
    if (!preparation_continues(-1.0f, "Checking selected content", &mods.last_error)) return refuse(mods, error);

    bool measure = true;
    bool verify = false;
    if (offline && !psx_mod_netplay_is_active() && mod_runtime_session_plan_fp().empty() &&
        offline_disc_independent()) {
        mods.disc_path = disc;
        mods.disc_digest.clear();
        measure = false;
    } else if (offline && !mods.disc_digest.empty() && fs::path(disc) == fs::path(mods.disc_path)) {
        // The digest measured for this path still holds.
    } else {
        std::string digest;
        if (!measured_disc_digest(disc, digest, nullptr)) digest.clear();
        mods.disc_path = disc;
        mods.disc_digest = digest;
        verify = !offline;
    }
    if (!prepare_mod_resources(disc, error, measure)) return false;

    ModResolution plan;
    {
        HostLaunchTimingScope resolving(HostLaunchStage::resolve, nullptr, nullptr);
        plan = mods.manager.resolve(mods.game_id, mods.exe_digest, mods.disc_digest, false);
        if (plan.ok) resolving.ok = 1;
    }
    const bool installed = install_plan(std::move(plan), offline, verify, error);
    if (installed) timing.ok = 1;
    return installed;
}

}  // namespace KestrixV4
