#include "app/disc_validation.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "app/disc_roster.h"
#include "app/file_digest.h"
#include "app/launch_resolve.h"
#include "app/start_notice.h"
#include "app/startup_state.h"
#include "cdrom/cue_sheet.h"
#include "cdrom/disc_identity.h"
#include "cdrom/disc_requirements.h"
#include "cdrom/iso_reader.h"
#include "core/checksum.h"

namespace {

// Set by a launch check that refused a disc because it is not the one this
// build needs; start-up reads it to tell a wrong disc from a missing one.
std::string s_wrong_disc_sentence;

constexpr uint32_t kChdDigestKind = 1;

bool listed(const std::vector<std::string>& list, const std::string& value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

std::string upper_text(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return s;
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

std::string disc_toc_fingerprint(const PS1::ISOReader& reader) {
    const std::size_t count = reader.TrackCount();
    const uint64_t n = count == 0 ? 1 : count;
    std::string text = "kestrix-toc-v1\ntracks=" + std::to_string(n) +
                       "\nleadout=" + std::to_string(reader.GetSectorCount()) + "\n";
    for (uint64_t t = 1; t <= n && t <= INT32_MAX; ++t) {
        const int32_t number = static_cast<int32_t>(t);
        text += "t=" + std::to_string(t) + ",a=" + (reader.TrackIsAudio(number) ? "1" : "0") +
                ",start=" + std::to_string(reader.TrackStartLBA(number)) +
                ",pregap=" + std::to_string(reader.TrackPregapLBA(number)) + "\n";
    }
    uint8_t digest[32];
    psx_sha256_compute(text.data(), text.size(), digest);
    return psx_sha256_hex(digest);
}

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

bool required_original_disc_matches(const std::string& path, std::string* message_out) {
    return required_disc_content_matches(path, required_disc_sha256, message_out, required_disc_fps);
}

}  // namespace KestrixV4

using namespace KestrixV4;

std::string disc_check_failure_text() { return s_wrong_disc_sentence; }

DiscImageVerdict validate_disc_image(const std::string& path, const std::string& expected_serial) {
    const std::string e = disc_roster_expected_serial(g_disc_roster, g_disc_roster_serials, g_disc_program_subset,
                                                      path, expected_serial);
    const DiscIdentity id = identify_disc(path, e, 0, false, false, nullptr);
    const std::string judged = serial_for_list_judgement(path, id);
    int list_verdict = 0;
    if (e.empty() && id.opened && id.iso_found && disc_roster_index(g_disc_roster, path) < 0)
        list_verdict = disc_roster_judge_serial(g_disc_roster_serials, g_disc_roster.size(), judged);

    DiscImageVerdict v;
    v.readable = id.opened;
    v.has_iso_header = id.iso_found;
    v.serial_ok = !e.empty() ? id.serial_confirmed : list_verdict != 2;
    v.message = id.message;
    if (id.opened && id.iso_found && !v.serial_ok) {
        const std::string upper_e = upper_text(e);
        if (v.message.empty() && !e.empty())
            v.message = "The disc header is readable, but it does not contain the expected game ID " + upper_e +
                        " in the early disc metadata.";
        const std::string list = !e.empty() ? disc_roster_serial_list({upper_e})
                                            : disc_roster_serial_list(g_disc_roster_serials);
        v.wrong_disc_sentence = disc_roster_wrong_disc_sentence(id.serial, list);
    }
    return v;
}

bool validate_disc_for_launch(const std::string& path, const std::string& expected_serial) {
    s_wrong_disc_sentence.clear();
    std::string message;
    if (!required_disc_content_matches(path, required_disc_sha256, &message, required_disc_fps)) {
        // The user named a disc, just not the one this build needs: the start
        // is refused as a wrong disc with this explanation.
        s_wrong_disc_sentence = message;
        std::fprintf(stderr, "kestrix: %s\n", message.c_str());
        return false;
    }
    const DiscImageVerdict v = validate_disc_image(path, expected_serial);
    if (!v.readable) {
        launcher_warning("Disc Image Not Found", v.message + "\n\nSelected path:\n" + path);
        return false;
    }
    if (!v.wrong_disc_sentence.empty()) {
        s_wrong_disc_sentence = v.wrong_disc_sentence;
        ++g_start_notice.serial;
        g_start_notice.title = "Disc verification failed";
        g_start_notice.message = v.wrong_disc_sentence;
        std::fprintf(stderr, "Disc verification failed: %s\n", v.wrong_disc_sentence.c_str());
        if (g_use_launcher && !g_headless)
            startup_show_warning_box("Disc verification failed", v.wrong_disc_sentence.c_str());
        return false;
    }
    if (!v.has_iso_header)
        launcher_warning("Disc Image Warning",
                         v.message +
                             "\n\nThis may be the wrong game or a corrupt image. The runtime will try to run it anyway.");
    return true;
}
