#include "cdrom/disc_requirements.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "cdrom/disc_path.h"
#include "cdrom/file_digest.h"
#include "cdrom/iso_reader.h"
#include "core/checksum.h"

namespace {

constexpr uint32_t kChdDigestKind = 1;

bool listed(const std::vector<std::string>& list, const std::string& value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

bool sector16_is_primary_descriptor(PS1::ISOReader& reader) {
    uint8_t pvd[2048];
    return reader.ReadSector(16, pvd) && pvd[0] == 1 && std::memcmp(pvd + 1, "CD001", 5) == 0 && pvd[6] == 1;
}

bool chd_digest(const std::string& mount, std::string& digest_out, std::string* error_out) {
    PsxFileDigestKey key;
    uint8_t digest[32];
    const bool keyed = psx_file_digest_key(mount, kChdDigestKind, &key);
    if (keyed && psx_file_digest_cache_get(key, digest)) {
        digest_out = psx_sha256_hex(digest);
        return true;
    }
    PS1::ISOReader reader;
    if (!reader.Open(mount)) {
        if (error_out) *error_out = "cannot decode image fingerprint: " + mount;
        return false;
    }
    PsxSha256Ctx ctx;
    psx_sha256_init(&ctx);
    uint8_t raw[2352];
    const uint32_t count = reader.GetSectorCount();
    for (uint32_t lba = 0; lba < count; ++lba) {
        std::size_t size = 0;
        if (!reader.ReadStoredSector(lba, raw, &size)) {
            if (error_out) *error_out = "cannot finish decoding image fingerprint: " + mount;
            return false;
        }
        psx_sha256_update(&ctx, raw, size);
    }
    psx_sha256_final(&ctx, digest);
    if (keyed) psx_file_digest_cache_put(key, digest);
    digest_out = psx_sha256_hex(digest);
    return true;
}

}  // namespace

namespace KestrixV4 {

bool disc_content_sha256(const std::string& path, std::string& digest_out, std::string* error_out) {
    digest_out.clear();
    if (path.empty()) return true;
    const DiscPathResolution res = resolve_disc_path(path);
    const std::string mount = res.mount_path.string();
    if (path_has_extension_ci(res.mount_path, ".chd")) return chd_digest(mount, digest_out, error_out);

    const std::string data = res.data_path.string();
    uint8_t digest[32];
    const int rc = psx_sha256_file(data, digest);
    if (rc != 0) {
        if (error_out)
            *error_out = (rc == 1 ? "cannot fingerprint image: " : "cannot finish fingerprinting image: ") + data;
        return false;
    }
    digest_out = psx_sha256_hex(digest);
    return true;
}

bool required_disc_content_matches(const std::string& path, const std::vector<std::string>& accepted_sha256,
                                   std::string* message_out, const std::vector<std::string>& accepted_fps) {
    if (accepted_sha256.empty() && accepted_fps.empty()) return true;
    auto fail = [&](const std::string& message) {
        if (message_out) *message_out = message;
        return false;
    };
    if (!accepted_fps.empty()) {
        const std::string mount = path.empty() ? std::string() : resolve_disc_path(path).mount_path.string();
        PS1::ISOReader reader;
        if (mount.empty() || !reader.Open(mount) || !sector16_is_primary_descriptor(reader))
            return fail("Cannot verify the required original disc layout. Select the original supported disc image.");
        if (!listed(accepted_fps, disc_toc_fingerprint(reader)))
            return fail("Unsupported disc layout. Use the original disc and track layout; apply changes through Mods.");
    }
    if (!accepted_sha256.empty()) {
        std::string digest, error;
        if (!path.empty() && disc_content_sha256(path, digest, &error)) {
            if (listed(accepted_sha256, digest)) return true;
            return fail("Unsupported disc image. Use the verified original disc; apply changes through Mods. "
                        "Disc SHA-256: " +
                        digest);
        }
        return fail("Cannot verify the required original disc. " +
                    (error.empty() ? std::string("Select the original supported disc image.") : error));
    }
    return true;
}

}  // namespace KestrixV4
