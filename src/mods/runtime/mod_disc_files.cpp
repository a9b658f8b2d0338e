// Files of the disc as the committed plan presents them, read by name, and
// the plugin services that add to the disc while plugins are activated:
// sector runs and CD audio behind the disc, and replaced files whose
// directory records are patched to point at their new copies.
#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <string_view>
#include <system_error>

#include "cdrom/cdrom_services.h"
#include "cdrom/iso_reader.h"
#include "mods/mod_machine_hooks.h"
#include "exec/abi/psx_mod_disc.h"
#include "exec/abi/psx_mod_options.h"
#include "mods/runtime/mod_runtime_state.h"

namespace KestrixV4 {
namespace {

namespace fs = std::filesystem;

constexpr uint32_t kRawSector = 2352;
constexpr uint32_t kUserSector = 2048;
constexpr uint32_t kBody = 2336;
constexpr uint32_t kMaxDiscSectors = 449850;  // 100 minutes less the lead-in
constexpr uint32_t kMaxTracks = 98;
constexpr uint32_t kMaxFileBytes = 737280000u;
constexpr uint32_t kProgressEvery = 1024;

struct ReadSessionState {
    int depth = 0;
    std::string path;
    std::unique_ptr<PS1::ISOReader> reader;
};

ReadSessionState& session_state() {
    thread_local ReadSessionState state;
    return state;
}

std::string s_test_fingerprint;

uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

void put_le32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

void put_be32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (24 - 8 * i));
}

// CD-ROM EDC: CRC-32 with the reflected polynomial 0xD8018001, initial 0.
uint32_t cd_edc(const uint8_t* data, std::size_t size) {
    static const auto table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t v = i;
            for (int k = 0; k < 8; ++k) v = (v >> 1) ^ ((v & 1) ? 0xD8018001u : 0u);
            t[i] = v;
        }
        return t;
    }();
    uint32_t edc = 0;
    for (std::size_t i = 0; i < size; ++i) edc = (edc >> 8) ^ table[(edc ^ data[i]) & 0xFF];
    return edc;
}

std::string upper(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = char(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

struct FoundFile {
    uint32_t lba = 0;
    uint32_t size = 0;
    bool is_dir = false;
    uint64_t record_offset = 0;  // in the user stream
};

// Where reads by name look: the drive roster's selected disc (the derived
// disc when that is the committed disc), else the committed plan's disc.
// `roster` says whether the roster answered.
std::string mounted_disc_path(bool* roster) {
    const RuntimeMods& mods = runtime_mods();
    const char* selected = nullptr;
    *roster = roster_mounted_disc(&selected);
    if (*roster) {
        if (!selected || !*selected) return {};
        std::error_code ec;
        if (!mods.derived_disc_path.empty() && !mods.disc_path.empty() &&
            fs::equivalent(fs::path(selected), fs::path(mods.disc_path), ec))
            return mods.derived_disc_path;
        return selected;
    }
    return !mods.derived_disc_path.empty() ? mods.derived_disc_path : mods.disc_path;
}

// The image plugins add to: the derived disc when there is one.
std::string boot_disc_path() {
    const RuntimeMods& mods = runtime_mods();
    return !mods.derived_disc_path.empty() ? mods.derived_disc_path : mods.disc_path;
}

// A user sector as reads by name see it: extents and every pass of the plan
// applied, whether or not the drive's view is on.
bool read_effective_user_sector(PS1::ISOReader& reader, uint32_t lba, uint8_t* out) {
    RuntimeMods& mods = runtime_mods();
    if (const RuntimeMods::DiscExtent* extent = find_disc_extent(mods, lba)) {
        std::memcpy(out, extent->sectors + std::size_t(lba - extent->first_lba) * kBody + 8, kUserSector);
        patch_committed_disc_sector(lba, false, out, kUserSector);
    } else {
        uint8_t raw[kRawSector];
        if (reader.ReadRawSector(lba, raw)) {
            const bool mode1 = raw[15] == 1;
            const bool form1 = raw[15] == 2 && !(raw[18] & 0x20);
            if (!mode1 && !form1) return false;
            patch_committed_disc_sector(lba, true, raw, kRawSector);
            std::memcpy(out, raw + (mode1 ? 16 : 24), kUserSector);
            if (mode1) patch_committed_disc_sector(lba, false, out, kUserSector);
        } else {
            if (!reader.ReadSector(lba, out)) return false;
            patch_committed_disc_sector(lba, false, out, kUserSector);
        }
    }
    return !mods.disc_plan_rejected;
}

// ISO 9660 lookup through the effective view. Components split on "/" and
// "\", empty ones ignored, compared in upper case without the ";" version.
bool find_effective_file(PS1::ISOReader& reader, std::string_view path, FoundFile& found) {
    uint8_t sector[kUserSector];
    if (!read_effective_user_sector(reader, 16, sector)) return false;
    if (sector[0] != 1 || std::memcmp(sector + 1, "CD001", 5) != 0) return false;
    FoundFile current{le32(sector + 158), le32(sector + 166), true, 16ull * kUserSector + 156};

    std::size_t at = 0;
    while (at <= path.size()) {
        const std::size_t end = std::min(path.find_first_of("/\\", at), path.size());
        const std::string name = upper(path.substr(at, end - at));
        at = end + 1;
        if (name.empty()) continue;
        if (!current.is_dir) return false;
        // A crafted directory length must not make one lookup walk the disc.
        const uint32_t bytes = std::min(current.size, PS1::kMaxDirectoryBytes);
        const uint32_t sectors = (bytes + kUserSector - 1) / kUserSector;
        bool matched = false;
        for (uint32_t s = 0; s < sectors && !matched; ++s) {
            if (!read_effective_user_sector(reader, current.lba + s, sector)) return false;
            FoundFile next;
            for (uint32_t off = 0; off < kUserSector;) {
                const uint8_t length = sector[off];
                if (length == 0) break;
                const uint8_t name_length = off + 32 < kUserSector ? sector[off + 32] : 0;
                if (length < 34 || off + length > kUserSector || length < 33u + name_length) return false;
                std::string_view record_name(reinterpret_cast<const char*>(sector + off + 33), name_length);
                const bool special = name_length == 1 && (record_name[0] == 0 || record_name[0] == 1);
                if (!special && upper(record_name.substr(0, record_name.find(';'))) == name) {
                    next = {le32(sector + off + 2), le32(sector + off + 10), (sector[off + 25] & 2) != 0,
                            (uint64_t(current.lba) + s) * kUserSector + off};
                    matched = true;
                }
                off += length;
            }
            if (matched) current = next;
        }
        if (!matched) return false;
    }
    found = current;
    return true;
}

// The reader reads by name use on this thread: inside a session one cached
// reader per image, else the caller's own.
PS1::ISOReader* disc_read_reader(const std::string& path, PS1::ISOReader& own) {
    ReadSessionState& state = session_state();
    if (state.depth == 0) return own.Open(path) ? &own : nullptr;
    if (state.reader && state.path == path) return state.reader.get();
    state.reader.reset();
    state.path.clear();
    auto reader = std::make_unique<PS1::ISOReader>();
    if (!reader->Open(path)) return nullptr;
    state.reader = std::move(reader);
    state.path = path;
    return state.reader.get();
}

enum class NameFailure { none, no_disc, cannot_open, not_found, bad_size };

struct NamedFile {
    PS1::ISOReader own;
    PS1::ISOReader* reader = nullptr;
    FoundFile file;
    NameFailure failure = NameFailure::none;
};

// Finds a file of 1 to 737,280,000 bytes on the mounted disc. A mod runtime
// that was never given a disc (no mods folder, or a bare executable run)
// reads the drive's own image, which it then sees unmodified.
void locate(const std::string& name, NamedFile& named) {
    bool roster = false;
    const std::string path = mounted_disc_path(&roster);
    if (path.empty()) {
        // The drive's media handle is its reader.
        named.reader = roster ? nullptr : static_cast<PS1::ISOReader*>(cdrom_route_media_handle());
        if (!named.reader) {
            named.failure = NameFailure::no_disc;
            return;
        }
    } else {
        named.reader = disc_read_reader(path, named.own);
        if (!named.reader) {
            named.failure = NameFailure::cannot_open;
            return;
        }
    }
    if (!find_effective_file(*named.reader, name, named.file) || named.file.is_dir) {
        named.failure = NameFailure::not_found;
        return;
    }
    if (named.file.size == 0 || named.file.size > kMaxFileBytes) named.failure = NameFailure::bad_size;
}

// Reads the file's sectors into out (whole sectors, or `limit` bytes),
// feeding the watchdog; 0 on success, else the sector that failed + 1.
uint64_t read_named(NamedFile& named, uint8_t* out, uint64_t limit) {
    const uint32_t sectors = (named.file.size + kUserSector - 1) / kUserSector;
    uint8_t sector[kUserSector];
    for (uint32_t i = 0; i < sectors; ++i) {
        if (i % kProgressEvery == 0) note_disc_read_progress();
        const uint32_t lba = named.file.lba + i;
        if (!read_effective_user_sector(*named.reader, lba, sector)) return uint64_t(lba) + 1;
        const uint64_t at = uint64_t(i) * kUserSector;
        std::memcpy(out + at, sector, std::size_t(std::min<uint64_t>(kUserSector, limit - at)));
    }
    note_disc_read_progress();
    return 0;
}

// The last sector of the disc as plugins extend it.
uint32_t disc_end(const RuntimeMods& mods) {
    if (mods.disc_extents.empty()) return mods.extent_start;
    const RuntimeMods::DiscExtent& last = mods.disc_extents.back();
    return last.first_lba + last.sector_count;
}

bool resource_slice(const char* resource, uint64_t offset, uint64_t bytes, const uint8_t** out) {
    const void* data = nullptr;
    size_t size = 0;
    if (!psx_mod_current_resource_bytes(resource, &data, &size)) return false;
    if (offset > size || size - offset < bytes) return false;
    *out = static_cast<const uint8_t*>(data) + offset;
    return true;
}

bool append_audio_track(RuntimeMods& mods, uint32_t sectors, uint32_t source_lba, const uint8_t* pcm) {
    if (mods.audio_tracks.size() >= kMaxTracks) return false;
    const uint32_t first =
        mods.audio_tracks.empty() ? 150 : mods.audio_tracks.back().first_lba + mods.audio_tracks.back().sector_count;
    if (uint64_t(first) + sectors >= kMaxDiscSectors) return false;
    mods.audio_tracks.push_back({first, sectors, source_lba, pcm});
    return true;
}

}  // namespace

void mod_runtime_disc_read_session_begin() { ++session_state().depth; }

void mod_runtime_disc_read_session_end() {
    ReadSessionState& state = session_state();
    if (--state.depth > 0) return;
    state.depth = 0;
    state.reader.reset();
    state.path.clear();
}

std::string mod_runtime_fingerprint() {
    if (!s_test_fingerprint.empty()) return s_test_fingerprint;
    const RuntimeMods& mods = runtime_mods();
    return mods.plan_committed ? mods.committed_plan.fingerprint : std::string();
}

void mod_runtime_set_test_fingerprint(const std::string& fingerprint) { s_test_fingerprint = fingerprint; }

bool mod_runtime_read_disc_file_sectors(const std::string& name, uint32_t max_bytes, std::vector<uint8_t>& out,
                                        uint32_t& lba, uint32_t& size, std::string* error) {
    out.clear();
    lba = 0;
    size = 0;
    auto fail = [&](const std::string& why) {
        out.clear();
        if (error) *error = name + ": " + why;
        return false;
    };
    try {
        NamedFile named;
        locate(name, named);
        switch (named.failure) {
        case NameFailure::none: break;
        case NameFailure::no_disc: return fail("no disc mounted");
        case NameFailure::cannot_open: return fail("cannot open disc");
        case NameFailure::not_found: return fail("not found on the disc");
        case NameFailure::bad_size: return fail("unsupported size " + std::to_string(named.file.size));
        }
        if (max_bytes != 0 && named.file.size > max_bytes)
            return fail("unsupported size " + std::to_string(named.file.size));
        const uint64_t whole = (uint64_t(named.file.size) + kUserSector - 1) / kUserSector * kUserSector;
        out.resize(std::size_t(whole));
        if (const uint64_t bad = read_named(named, out.data(), whole))
            return fail("unreadable sector " + std::to_string(bad - 1));
        lba = named.file.lba;
        size = named.file.size;
        return true;
    } catch (const std::exception& e) {
        return fail(e.what());
    }
}

}  // namespace KestrixV4

using namespace KestrixV4;

extern "C" {

int psx_mod_read_disc_file(const char* path, void* buf, uint32_t buf_length, uint32_t* size) {
    if (size) *size = 0;
    if (!path || !*path || !size || (!buf && buf_length != 0)) return 0;
    NamedFile named;
    locate(path, named);
    if (named.failure != NameFailure::none) return 0;
    if (buf) {
        if (buf_length < named.file.size) return 0;
        if (read_named(named, static_cast<uint8_t*>(buf), named.file.size) != 0) return 0;
    }
    *size = named.file.size;
    return 1;
}

int psx_mod_disc_file_extent(const char* path, uint32_t* lba, uint32_t* size) {
    if (lba) *lba = 0;
    if (size) *size = 0;
    if (!path || !*path) return 0;
    NamedFile named;
    locate(path, named);
    if (named.failure != NameFailure::none) return 0;
    if (lba) *lba = named.file.lba;
    if (size) *size = named.file.size;
    return 1;
}

int psx_mod_append_disc_extent(const char* resource, uint64_t offset, uint32_t sector_count, uint32_t* first_sector) {
    if (first_sector) *first_sector = 0;
    RuntimeMods& mods = runtime_mods();
    if (!first_sector || sector_count == 0 || !mods.activating_plugins) return 0;
    const uint8_t* bodies = nullptr;
    if (!resource_slice(resource, offset, uint64_t(sector_count) * kBody, &bodies)) return 0;
    if (mods.disc_extents.empty()) {
        PS1::ISOReader image;
        if (!image.Open(boot_disc_path()) || image.TrackCount() > kMaxTracks || image.GetSectorCount() == 0) return 0;
        mods.extent_start = image.GetSectorCount();
    }
    const uint32_t start = disc_end(mods);
    if (uint64_t(start) + sector_count > kMaxDiscSectors) return 0;
    for (uint32_t i = 0; i < sector_count; ++i) {
        const uint8_t* body = bodies + std::size_t(i) * kBody;
        if (std::memcmp(body, body + 4, 4) != 0) return 0;
    }
    mods.disc_extents.push_back({start, sector_count, bodies});
    *first_sector = start;
    return 1;
}

int psx_mod_append_cdda_tracks(const PsxModCddaTrack* tracks, uint32_t count, uint32_t* first_sectors,
                               int32_t* sector_counts) {
    RuntimeMods& mods = runtime_mods();
    if (count == 0 || count > kMaxTracks || !first_sectors || !sector_counts || !tracks || !mods.activating_plugins ||
        mods.audio_tracks.size() + count > kMaxTracks)
        return 0;
    std::fill_n(first_sectors, count, 0u);
    std::fill_n(sector_counts, count, 0);
    const std::size_t before = mods.audio_tracks.size();
    std::unique_ptr<PS1::ISOReader> image;
    auto append = [&](const PsxModCddaTrack& t) {
        if (t.disc_track == 0) {
            const uint8_t* pcm = nullptr;
            return t.sectors > 0 && resource_slice(t.resource, t.offset, uint64_t(t.sectors) * kRawSector, &pcm) &&
                   append_audio_track(mods, t.sectors, 0, pcm);
        }
        if (t.offset != 0 || t.sectors != 0 || t.resource) return false;
        if (!image) {
            image = std::make_unique<PS1::ISOReader>();
            if (!image->Open(boot_disc_path())) return false;
        }
        const int32_t number = int32_t(std::min<uint32_t>(t.disc_track, INT32_MAX));
        if (std::size_t(number) > image->TrackCount() || !image->TrackIsAudio(number)) return false;
        const uint32_t start = image->TrackStartLBA(number);
        const uint32_t end = std::size_t(number) < image->TrackCount() ? image->TrackPregapLBA(number + 1)
                                                                       : image->GetSectorCount();
        return end > start && append_audio_track(mods, end - start, start, nullptr);
    };
    for (uint32_t i = 0; i < count; ++i) {
        if (!append(tracks[i])) {
            mods.audio_tracks.resize(before);
            std::fill_n(first_sectors, count, 0u);
            std::fill_n(sector_counts, count, 0);
            return 0;
        }
        first_sectors[i] = mods.audio_tracks.back().first_lba;
        sector_counts[i] = int32_t(mods.audio_tracks.back().sector_count);
    }
    return 1;
}

int psx_mod_replace_disc_file(const char* path, const void* data, uint32_t size, uint32_t* first_sector) {
    if (first_sector) *first_sector = 0;
    RuntimeMods& mods = runtime_mods();
    if (!mods.activating_plugins || !mods.current_plugin || !path || !*path || !data || !first_sector || size == 0 ||
        size > kMaxFileBytes)
        return 0;
    PS1::ISOReader image;
    FoundFile file;
    if (!image.Open(boot_disc_path()) || !find_effective_file(image, path, file) || file.is_dir) return 0;

    const uint32_t base = mods.extent_start != 0 ? mods.extent_start : image.GetSectorCount();
    if (base == 0) return 0;
    const uint32_t start = mods.disc_extents.empty() ? base : disc_end(mods);
    const uint32_t sectors = std::max<uint32_t>(1, (size + kUserSector - 1) / kUserSector);
    if (uint64_t(start) + sectors > kMaxDiscSectors) return 0;

    // Only an earlier replacement of this very file may already cover the
    // record's extent and length fields.
    const uint64_t fields = file.record_offset + 2;
    std::size_t replaced = mods.disc_patches.size();
    for (std::size_t i = 0; i < mods.disc_patches.size(); ++i) {
        const RuntimeMods::DerivedDiscPatch& p = mods.disc_patches[i];
        if (p.byte_offset >= fields + 16 || p.byte_offset + p.bytes.size() <= fields) continue;
        if (p.byte_offset != fields || p.bytes.size() != 16) return 0;
        replaced = i;
    }

    std::vector<uint8_t> bodies(std::size_t(sectors) * kBody, 0);
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    for (uint32_t s = 0; s < sectors; ++s) {
        uint8_t* body = bodies.data() + std::size_t(s) * kBody;
        static const uint8_t kSubheader[8] = {0, 0, 8, 0, 0, 0, 8, 0};
        std::memcpy(body, kSubheader, sizeof kSubheader);
        const uint64_t at = uint64_t(s) * kUserSector;
        std::memcpy(body + 8, bytes + at, std::size_t(std::min<uint64_t>(kUserSector, size - at)));
        put_le32(body + 2056, cd_edc(body, 2056));
    }
    RuntimeMods::DerivedDiscPatch patch;
    patch.byte_offset = fields;
    patch.bytes.resize(16);
    put_le32(patch.bytes.data(), start);
    put_be32(patch.bytes.data() + 4, start);
    put_le32(patch.bytes.data() + 8, size);
    put_be32(patch.bytes.data() + 12, size);

    // Room first, so a failed allocation leaves all three as they were.
    mods.extent_buffers.reserve(mods.extent_buffers.size() + 1);
    mods.disc_extents.reserve(mods.disc_extents.size() + 1);
    mods.disc_patches.reserve(mods.disc_patches.size() + 1);
    mods.extent_start = base;
    mods.extent_buffers.push_back(std::move(bodies));
    mods.disc_extents.push_back({start, sectors, mods.extent_buffers.back().data()});
    if (replaced < mods.disc_patches.size()) mods.disc_patches[replaced] = std::move(patch);
    else mods.disc_patches.push_back(std::move(patch));
    *first_sector = start;
    return 1;
}

}  // extern "C"
