#include "app/disc_validation.h"

#include <cstdio>

#include "app/disc_roster.h"
#include "app/launch_resolve.h"
#include "app/start_notice.h"
#include "app/startup_state.h"
#include "cdrom/disc_identity.h"
#include "cdrom/disc_requirements.h"

namespace {

// Set by a launch check that refused a disc because it is not the one this
// build needs; start-up reads it to tell a wrong disc from a missing one.
std::string s_wrong_disc_sentence;

std::string upper_text(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return s;
}

}  // namespace

namespace KestrixV4 {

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
