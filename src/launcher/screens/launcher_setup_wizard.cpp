// The first-run setup wizard: the build-tools page, the BIOS, disc and
// generate steps, the progress modal of a running setup job, and the CRT
// background the launcher paints behind everything. Every change goes
// through the launcher core's operations.
#include "launcher/screens/launcher_setup_wizard.h"

#include <imgui.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <cfloat>

#include "launcher/launcher_backend.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_model_media.h"
#include "launcher/launcher_model_setup.h"
#include "launcher/screens/launcher_confirmations.h"
#include "launcher/screens/launcher_game_panel.h"
#include "launcher/screens/launcher_pickers.h"
#include "launcher/screens/launcher_screens.h"
#include "launcher/screens/launcher_system_cards.h"
#include "launcher/screens/launcher_widgets.h"

const char kRedumperUrl[] = "https://github.com/superg/redumper";

namespace {

const char* const kDiscPatterns[] = {"*.cue", "*.bin", "*.img", "*.iso", "*.car", "*.chd"};

using rui::tr;
using rui::nonempty;
ImVec4 v4(const float* c, float a = 1.0f) { return ImVec4(c[0], c[1], c[2], c[3] * a); }

std::string fmt(const char* f, const char* a, const char* b = nullptr) {
    char buf[1024];
    std::snprintf(buf, sizeof buf, f, a, b);
    return buf;
}

const char* title_of(const LauncherModel* m) { return nonempty(m->title) ? m->title : "this game"; }
const char* media_of(const LauncherModel* m) { return nonempty(m->media_word) ? m->media_word : "ROM"; }
SetupKind kind_of(const LauncherModel* m) { return setup_console_kind(m->platform_name); }
// The build knows where its project or SDK lives: it can generate.
bool project_known(const LauncherModel* m) { return m->prepare_disc || m->prepare_disc_progress; }
bool generate_possible(const LauncherModel* m) {
    return !launcher_model_setup_media_confirm_only(m) && project_known(m);
}
bool image_usable(const LauncherModel* m) {
    return m->image_selected && m->image_path[0] && std::strcmp(m->size_text, "--") != 0;
}
bool disc_layout(const LauncherModel* m) { return m->profile && m->profile->disc_media == 1; }
bool prepare_step(const LauncherModel* m) { return launcher_model_bios_prepare_available(m); }

bool contains_ci(const char* hay, const char* needle) {
    const size_t n = std::strlen(needle);
    for (const char* p = hay; *p; ++p) {
        size_t i = 0;
        while (i < n && p[i] && std::toupper((unsigned char)p[i]) == (unsigned char)needle[i]) ++i;
        if (i == n) return true;
    }
    return false;
}

void muted_wrapped(const LauncherTheme* th, const char* text) {
    if (th) ImGui::PushStyleColor(ImGuiCol_Text, v4(th->text_muted));
    ImGui::TextWrapped("%s", text);
    if (th) ImGui::PopStyleColor();
}
void coloured_wrapped(const float* c, const char* text) {
    if (c) ImGui::PushStyleColor(ImGuiCol_Text, v4(c));
    ImGui::TextWrapped("%s", text);
    if (c) ImGui::PopStyleColor();
}
void coloured(const float* c, const char* text) {
    if (c) ImGui::PushStyleColor(ImGuiCol_Text, v4(c));
    ImGui::TextUnformatted(text);
    if (c) ImGui::PopStyleColor();
}
void gap(float h) { ImGui::Dummy(ImVec2(0, h)); }
using Colour = float (LauncherTheme::*)[4];
const float* col(const LauncherTheme* th, Colour c) { return th ? th->*c : nullptr; }

void disabled_tip(bool disabled, const char* text) {
    if (disabled && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) rui_item_tooltip(text);
}

void info_and_status(LauncherModel* m, const LauncherTheme* th) {
    if (m->job_status[0]) {
        gap(8);
        coloured_wrapped(col(th, &LauncherTheme::good), m->job_status);
    }
    if (m->job_error[0]) {
        gap(6);
        coloured_wrapped(col(th, &LauncherTheme::warn), m->job_error);
    }
    gap(14);
}

void quit_button(LauncherModel* m) {
    if (ImGui::Button(tr("Quit"), ImVec2(100, 34))) m->exit_request = 2;
}

// Returns true when a job started and the wizard gave way to the progress modal.
bool tools_page(LauncherModel* m, const LauncherTheme* th) {
    coloured(col(th, &LauncherTheme::accent), tr("Build tools"));
    muted_wrapped(th, fmt(tr("%s builds game sources on your machine. Linux and macOS use build tools installed on "
                             "your system."),
                          title_of(m))
                          .c_str());
    gap(12);
    ImGui::TextUnformatted(tr("1. Native build tools"));
    muted_wrapped(th, tr("Install CMake, Ninja, Python 3, and either Clang or GCC with your package manager. Make "
                         "sure they are on PATH, then select Check tools."));
    info_and_status(m, th);
    if (ImGui::Button(tr("Check tools##tc_next"), ImVec2(140, 34))) {
        launcher_model_start_ensure_toolchain(m);
        if (m->job_running) return true;
    }
    ImGui::SameLine();
    quit_button(m);
    return false;
}

struct BiosTexts {
    const char *label, *hint, *none, *picker;
    bool openbios;
};
BiosTexts bios_texts(const LauncherModel* m, SetupKind k) {
    const bool offered = launcher_model_bundled_bios_offered(m);
    if (k == SetupKind::Ps1 && offered)
        return {"1. PlayStation BIOS (optional)",
                "Optional — OpenBIOS is used unless you browse for a retail dump (exactly 512 KB).", "OpenBIOS",
                "Select PlayStation BIOS", true};
    if (k == SetupKind::Ps1)
        return {"1. PlayStation BIOS", "This build needs a PlayStation BIOS image (exactly 512 KB). Select your own dump.",
                "(none selected)", "Select PlayStation BIOS", false};
    if (k == SetupKind::Gba)
        return {"1. GBA BIOS (required)",
                "Browse for your gba_bios.bin dump (16 KB, SHA-1 300c20df… — dumped from a Game Boy Advance). Setup "
                "packages do not ship a redistributable GBA BIOS.",
                "(none selected)", "Select GBA BIOS (gba_bios.bin)", false};
    return {"1. BIOS", "Browse for a BIOS image required by this console.", "(none selected)", "Select BIOS file",
            false};
}

void bios_step(LauncherModel* m, const LauncherTheme* th, SetupKind k) {
    const BiosTexts t = bios_texts(m, k);
    ImGui::TextUnformatted(tr(t.label));
    muted_wrapped(th, tr(t.hint));
    if (m->bios_ok) coloured(col(th, &LauncherTheme::good), tr("OK"));
    else coloured(col(th, &LauncherTheme::warn), tr("Needed"));
    ImGui::SameLine();
    const char* name = m->settings.bios_path;
    char shown[512];
    elide_left(name[0] ? name : tr(t.none), 300, shown, sizeof shown);
    coloured(name[0] ? col(th, &LauncherTheme::text) : col(th, &LauncherTheme::text_muted), shown);
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(12, 6));
    ImGui::SameLine();
    if (ImGui::Button(tr("Browse BIOS##setup"), ImVec2(120, 32))) request_bios_picker(m, tr(t.picker), true);
    if (t.openbios) {
        ImGui::SameLine();
        const bool none = !name[0];
        ImGui::BeginDisabled(none);
        if (ImGui::Button(tr("Use OpenBIOS##setup"), ImVec2(128, 32))) launcher_model_request_bios_path(m, "");
        ImGui::EndDisabled();
        if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
            rui_item_tooltip(none ? tr("OpenBIOS is already selected.") : tr("Switch to bundled OpenBIOS (no rebuild)."));
    }
    ImGui::PopStyleVar();
    if (m->bios_status[0]) {
        const bool warn = m->bios_rejected || m->bios_crc_mismatch || m->bios_needs_prepare;
        if (warn) coloured_wrapped(col(th, &LauncherTheme::warn), m->bios_status);
        else muted_wrapped(th, m->bios_status);
    }
    gap(12);
}

void redumper_help(char* out, size_t size) {
    std::snprintf(out, size,
                  "NOTE: kestrix games require a .cue + .bin dump of the disc, a .chd compressed dump, or an official "
                  "re-release image (.car, e.g. from the Steam Special Edition). Note the number of tracks required "
                  "by this project; multitrack discs are often Redump-formatted dumps. You can generate your own "
                  "from the original disc with redumper (%s). You cannot convert a single-track .bin or .iso to "
                  "multitrack.",
                  kRedumperUrl);
}

void game_picker(LauncherModel* m, SetupKind k) {
    const std::string title =
        fmt(k == SetupKind::Ps1 ? tr("Select %s (.cue/.bin/.iso/.car/.chd)") : tr("Select %s"), media_of(m));
    if (m->setup_game_pattern_count >= 1)
        request_rom_picker(m, title.c_str(), m->setup_game_patterns, m->setup_game_pattern_count,
                           m->setup_game_pattern_label, true);
    else if (m->profile && m->profile->file_pattern_count >= 1)
        request_rom_picker(m, title.c_str(), m->profile->file_patterns, m->profile->file_pattern_count,
                           m->profile->file_description, true);
    else
        request_rom_picker(m, title.c_str(), nullptr, 0, nullptr, true);
}

void one_disc(LauncherModel* m, const LauncherTheme* th, SetupKind k, const char* number) {
    ImGui::TextUnformatted(fmt(tr("%s. %s image"), number, media_of(m)).c_str());
    if (k == SetupKind::Gba) ImGui::TextWrapped("%s", tr("Select your verified Game Boy Advance ROM (.gba)."));
    else if (k == SetupKind::Snes) ImGui::TextWrapped("%s", tr("Select your Super Nintendo ROM (.sfc / .smc)."));
    else if (k == SetupKind::Generic) ImGui::TextWrapped("%s", tr("Select your game ROM file."));
    else {
        char help[700];
        redumper_help(help, sizeof help);
        muted_wrapped(th, help);
        setup_url_link();
    }
    const bool ok = m->image_selected && std::strcmp(m->size_text, "--") != 0 &&
                    (!disc_layout(m) || (m->disc_verdict != 0 && m->disc_verdict != 3));
    if (ok) coloured(col(th, &LauncherTheme::good), tr("OK"));
    else coloured(col(th, &LauncherTheme::warn), tr("Needed"));
    ImGui::SameLine();
    char shown[512];
    elide_left(m->image_selected && m->image_path[0] ? m->image_path : tr("(none selected)"), 360, shown,
               sizeof shown);
    ImGui::TextUnformatted(shown);
    ImGui::SameLine();
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(12, 6));
    if (ImGui::Button(fmt(tr("Browse %s##setup"), media_of(m)).c_str(), ImVec2(128, 32))) game_picker(m, k);
    ImGui::PopStyleVar();
    if (disc_layout(m)) draw_verdict_block(m, th, ImGui::GetContentRegionAvail().x, true, false);
    if (k == SetupKind::Ps1 && m->image_selected) {
        const char* dot = std::strrchr(m->image_path, '.');
        if (dot && (strcasecmp(dot, ".bin") == 0 || strcasecmp(dot, ".img") == 0))
            coloured_wrapped(col(th, &LauncherTheme::warn),
                             fmt(tr("You picked a track image (%s). Prefer the matching .cue in the same folder so "
                                    "multitrack discs are handled correctly."),
                                 dot)
                                 .c_str());
    }
}

void disc_set(LauncherModel* m, const LauncherTheme* th, const char* number) {
    const int n = launcher_model_disc_count(m);
    const int located = launcher_model_discs_ready_count(m);
    char line[96];
    std::snprintf(line, sizeof line, tr("%s. Disc images (%d)"), number, n);
    ImGui::TextUnformatted(line);
    std::snprintf(line, sizeof line, tr("%d of %d located"), located, n);
    coloured(located >= n ? col(th, &LauncherTheme::good) : col(th, &LauncherTheme::warn), line);
    ImGui::SameLine();
    coloured(col(th, &LauncherTheme::text_muted), tr("- all discs are required."));
    ImGui::SameLine();
    coloured(col(th, &LauncherTheme::text_muted), "(?)");
    if (ImGui::IsItemHovered()) {
        char tip[900];
        std::snprintf(tip, sizeof tip,
                      "%s\n\n%s (%s).\n\n%s",
                      tr("kestrix games require a .cue + .bin dump of the disc, a .chd compressed dump, or an "
                         "official re-release image (.car, e.g. from the Steam Special Edition)."),
                      tr("A single-track .bin or .iso cannot be converted to multitrack. Redump-style dumps are the "
                         "usual source; you can make your own from the original disc with redumper"),
                      kRedumperUrl, tr("Always point Generate at the .cue when one exists."));
        ImGui::PushTextWrapPos(ImGui::GetFontSize() * 32);
        rui_item_tooltip(tip);
        ImGui::PopTextWrapPos();
    }
    const ImGuiStyle& st = ImGui::GetStyle();
    const float h = st.WindowPadding.y * 2 + ImGui::GetFrameHeightWithSpacing() * float(n);
    if (ImGui::BeginChild("##setup_discs", ImVec2(0, h), ImGuiChildFlags_Borders, ImGuiWindowFlags_NoScrollbar)) {
        for (int i = 0; i < n; ++i) {
            ImGui::PushID(i);
            const float row_x = ImGui::GetCursorPosX();
            const float row_w = ImGui::GetContentRegionAvail().x;
            ImGui::AlignTextToFramePadding();
            const std::string label = launcher_model_disc_label(m, i);
            ImGui::TextUnformatted(label.c_str());
            ImGui::SameLine(row_x + 72);
            if (launcher_model_disc_ready(m, i)) {
                char shown[512];
                const char* path = launcher_model_disc_path(m, i);
                elide_left(path, std::max(row_w - 100, 40.0f), shown, sizeof shown);
                ImGui::TextUnformatted(shown);
                if (ImGui::IsItemHovered()) rui_item_tooltip(path);
            } else if (const char* s = launcher_model_disc_suggested_name(m, i); nonempty(s)) {
                coloured(col(th, &LauncherTheme::text_muted), s);
                if (ImGui::IsItemHovered())
                    rui_item_tooltip(fmt("%s\n%s", tr("Look for a file named:"), s).c_str());
            } else {
                coloured(col(th, &LauncherTheme::text_muted), tr("(not selected)"));
            }
            ImGui::SameLine();
            const float left = row_x + row_w - ImGui::GetCursorPosX();
            if (left > 88) ImGui::SetCursorPosX(row_x + row_w - 88);
            if (ImGui::Button(tr("Browse"), ImVec2(88, 0))) {
                PickRequest r;
                r.title = fmt(tr("Select %s (.cue/.bin/.car/.chd)"), label.c_str());
                r.patterns.assign(std::begin(kDiscPatterns), std::end(kDiscPatterns));
                r.filter_label = tr("Disc image (.cue .bin .img .iso .car .chd)");
                r.embedded = true;
                r.on_done = [m, i](const char* path) {
                    if (path) launcher_model_set_disc_path(m, i, path);
                };
                ui_pick(m, std::move(r));
            }
            ImGui::PopID();
        }
    }
    ImGui::EndChild();
    const bool can_find = located >= 1 && located < n;
    ImGui::BeginDisabled(!can_find);
    if (ImGui::Button(tr("Find other discs"), ImVec2(150, 28))) {
        const int found = launcher_model_autofill_sibling_discs(m);
        if (found >= 1)
            std::snprintf(m->job_status, sizeof m->job_status, tr("Located %d more disc image(s)."), found);
        else
            copy_str(m->job_status, sizeof m->job_status,
                     tr("No sibling disc images found next to the one you picked -- browse for them."));
    }
    ImGui::EndDisabled();
    if (located == 0 && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
        rui_item_tooltip(tr("Pick one disc first, then this looks for the rest."));
}

// Returns true when a job started.
bool generate_step(LauncherModel* m, const LauncherTheme* th, SetupKind k, bool b) {
    gap(12);
    const char* num = b ? "3" : "2";
    const bool ps1 = k == SetupKind::Ps1;
    if (nonempty(m->setup_step_title))
        ImGui::TextUnformatted(fmt("%s. %s", num, m->setup_step_title).c_str());
    else
        ImGui::TextUnformatted(fmt("%s. %s", num, ps1 ? tr("Generate from disc") : tr("Convert raw dump (optional)")).c_str());
    muted_wrapped(th, nonempty(m->setup_step_note) ? m->setup_step_note
                      : ps1 ? tr("Uses the selected disc image (.cue + track .bin files, or a single-file .bin/.car) "
                                 "with the local SDK, then verifies digests against the game identity. Always point "
                                 "Generate at the .cue when one exists.")
                            : tr("If your disc image is a raw dump that this game cannot boot directly, convert it "
                                 "here. Output is written next to the game."));
    const char* label = nonempty(m->setup_generate_label)               ? m->setup_generate_label
                        : m->build_after_prepare && m->rebuild          ? tr("Generate & rebuild…")
                        : ps1                                           ? tr("Prepare disc…")
                                                                        : tr("Convert raw dump…");
    if (m->generate_offered) {
        const bool blocks = launcher_model_setup_bios_blocks_generate(m);
        const bool enabled = image_usable(m) && !blocks;
        ImGui::BeginDisabled(!enabled);
        if (ImGui::Button(label, ImVec2(240, 32))) launcher_model_start_prepare_disc(m, m->image_path);
        ImGui::EndDisabled();
        disabled_tip(!enabled, blocks ? tr("Select a PlayStation BIOS first")
                                      : fmt(tr("Select a verified %s first"), media_of(m)).c_str());
    } else if (ImGui::Button(label, ImVec2(240, 32))) {
        PickRequest r;
        r.embedded = true;
        if (ps1) {
            r.title = tr("Select disc (.cue/.bin/.car)");
            r.patterns = {"*.cue", "*.bin", "*.car"};
            r.filter_label = tr("PlayStation disc (.cue/.bin/.car)");
        } else {
            r.title = tr("Select raw disc dump to convert");
            r.patterns = {"*.cue", "*.iso", "*.bin", "*.img", "*.car", "*.chd", "*.*"};
            r.filter_label = tr("Disc dump");
        }
        r.on_done = [m](const char* path) {
            if (path) launcher_model_start_prepare_disc(m, path);
        };
        ui_pick(m, std::move(r));
    }
    return m->job_running;
}

// Returns true when the popup is to close (a job started or setup finished).
bool main_page(LauncherModel* m, const LauncherTheme* th) {
    const SetupKind k = kind_of(m);
    const bool b = m->bios_applies, c = launcher_model_setup_media_confirm_only(m);
    const bool r = launcher_model_setup_needs_bios_regen(m);
    const SetupHeading h = setup_heading(m);
    coloured(col(th, &LauncherTheme::accent), h.heading.c_str());
    muted_wrapped(th, h.description.c_str());
    gap(10);
    if (b) bios_step(m, th, k);
    const char* num = b ? "2" : "1";
    if (launcher_model_disc_count(m) < 2) one_disc(m, th, k, num);
    else disc_set(m, th, num);
    const bool generate = generate_possible(m);
    if (generate && generate_step(m, th, k, b)) return true;
    info_and_status(m, th);

    bool close = false;
    if (m->toolchain_step) {
        if (ImGui::Button(tr("Back"), ImVec2(100, 34))) {
            m->setup_page = 0;
            m->toolchain_keep_current = false;
            m->job_status[0] = m->job_error[0] = '\0';
        }
        ImGui::SameLine();
    }
    if (r && !generate) {
        const char* blocker = launcher_model_setup_bios_regen_blocker(m);
        ImGui::BeginDisabled(blocker != nullptr);
        if (ImGui::Button(prepare_step(m) ? launcher_model_bios_prepare_button(m) : tr("Generate & rebuild"),
                          ImVec2(220, 34)))
            launcher_model_setup_start_bios_regen(m);
        ImGui::EndDisabled();
        if (blocker) disabled_tip(true, tr(blocker));
        if (launcher_model_bundled_bios_offered(m)) {
            ImGui::SameLine();
            if (ImGui::Button(tr("Use OpenBIOS"), ImVec2(130, 34))) launcher_model_request_bios_path(m, "");
            if (ImGui::IsItemHovered()) rui_item_tooltip(tr("Play now with the bundled OpenBIOS (no rebuild)."));
        }
        ImGui::SameLine();
        if (m->job_running) close = true;
    } else if (m->setup_auto_finish) {
        if (launcher_model_can_finish_setup(m) && m->exit_request != 3) {
            launcher_model_finish_setup(m);
            close = true;
        }
    } else {
        const bool can = launcher_model_can_finish_setup(m);
        std::string label = tr("Continue to launcher");
        if (c) label = fmt(b ? tr("Confirm BIOS and %s") : tr("Confirm %s"), media_of(m));
        ImGui::BeginDisabled(!can);
        if (ImGui::Button(label.c_str(), ImVec2(220, 34))) {
            launcher_model_finish_setup(m);
            close = true;
        }
        ImGui::EndDisabled();
        if (!can && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
            const std::string why = setup_finish_blocker(m);
            if (!why.empty()) rui_item_tooltip(why.c_str());
        }
        ImGui::SameLine();
    }
    quit_button(m);
    if (launcher_model_setup_error_reveal(m)) ImGui::SetScrollHereY(1.0f);
    return close;
}

}  // namespace

SetupKind setup_console_kind(const char* s) {
    if (!nonempty(s)) return SetupKind::Generic;
    for (const char* n : {"PLAYSTATION", "PSX", "PS1"})
        if (contains_ci(s, n)) return SetupKind::Ps1;
    for (const char* n : {"GAME BOY ADVANCE", "GBA"})
        if (contains_ci(s, n)) return SetupKind::Gba;
    for (const char* n : {"SUPER NINTENDO", "SNES"})
        if (contains_ci(s, n)) return SetupKind::Snes;
    return SetupKind::Generic;
}

SetupHeading setup_heading(const LauncherModel* m) {
    const SetupKind k = kind_of(m);
    const bool c = launcher_model_setup_media_confirm_only(m), r = launcher_model_setup_needs_bios_regen(m);
    const bool b = m->bios_applies, offered = launcher_model_bundled_bios_offered(m);
    const char* t = title_of(m);
    const char* media = media_of(m);
    if (r) {
        if (prepare_step(m)) return {launcher_model_bios_prepare_title(m), launcher_model_bios_prepare_note(m)};
        return {tr("Rebuild required for this BIOS"),
                fmt(offered ? tr("%s was built against a different BIOS. Keep your selection below and choose "
                                 "Generate & rebuild to compile this one in (you need a disc image for that), or "
                                 "switch back to OpenBIOS to play now.")
                            : tr("%s was built against a different BIOS. Keep your selection below and choose "
                                 "Generate & rebuild to compile this one in (you need a disc image for that)."),
                    t)};
    }
    if (c) {
        SetupHeading h{fmt(b ? tr("Confirm BIOS and %s") : tr("Confirm %s"), media), {}};
        if (k == SetupKind::Ps1 && b)
            h.description = fmt(offered ? tr("This build is already generated. Select a PlayStation BIOS (or keep "
                                             "OpenBIOS) and a Redump-style .cue with sibling .bin tracks so %s can "
                                             "launch. Your previous disc/BIOS picks were cleared from settings.")
                                        : tr("This build is already generated. Select a PlayStation BIOS and a "
                                             "Redump-style .cue with sibling .bin tracks so %s can launch. Your "
                                             "previous disc/BIOS picks were cleared from settings."),
                                t);
        else if (!b)
            h.description = fmt(tr("This build is already ready. Confirm a playable %s below — the previous pick was "
                                   "cleared from settings."),
                                media);
        else
            h.description = fmt(tr("This build is already ready. Confirm a BIOS image and a playable %s below — "
                                   "previous picks were cleared from settings."),
                                media);
        return h;
    }
    SetupHeading h{tr("Setup required"), {}};
    if (!b)
        h.description = fmt(tr("%s needs a playable %s before you can launch. Pick your file below (you must legally "
                               "own this dump)."),
                            t, media);
    else if (k == SetupKind::Snes)
        h.description = fmt(tr("%s needs a playable Super Nintendo %s before you can launch. Pick your file below "
                               "(you must legally own this dump)."),
                            t, media);
    else if (k == SetupKind::Gba)
        h.description = fmt(tr("%s needs a Game Boy Advance BIOS dump and a playable %s before you can launch. Pick "
                               "both below (you must legally own these dumps)."),
                            t, media);
    else if (k == SetupKind::Ps1)
        h.description = fmt(tr("%s needs a %s to launch. You must legally own the dumps."), t, media);
    else
        h.description = fmt(tr("%s needs a BIOS image and a playable %s before you can launch. Pick both below (you "
                               "must legally own these dumps)."),
                            t, media);
    return h;
}

std::string setup_finish_blocker(const LauncherModel* m) {
    if (launcher_model_can_finish_setup(m)) return {};
    if (!m->image_selected || !m->image_path[0]) return fmt(tr("Select a %s first"), media_of(m));
    if (m->job_running) return tr("Wait for the current job to finish");
    const bool b = m->bios_applies;
    if (b && m->bios_needs_prepare) {
        if (launcher_model_bundled_bios_offered(m))
            return prepare_step(m) ? tr("Prepare this BIOS first, or switch to OpenBIOS")
                                   : tr("Generate & rebuild with this BIOS first, or switch to OpenBIOS");
        return prepare_step(m) ? tr("Prepare this BIOS first") : tr("Generate & rebuild with this BIOS first");
    }
    if (b && !m->bios_ok) return tr("BIOS check required");
    // The remaining conditions of the gate, in its order, so a shut gate
    // always has its reason.
    const int n = launcher_model_disc_count(m);
    if (n >= 2 && launcher_model_discs_ready_count(m) < n) return tr("Locate every disc of the set first");
    if (m->setup_required && !m->product_prepared && launcher_model_setup_product_preparable(m))
        return fmt(tr("%s must be generated and built first"), title_of(m));
    if (m->profile && m->profile->disc_media) {
        if (m->disc_verdict == 0) return fmt(tr("The %s has not been checked yet"), media_of(m));
        if (m->disc_verdict == 3) return tr("Disc image not accepted");
    }
    return tr("Disc mount / track layout not accepted");
}

bool setup_status_urgent(const char* s) {
    return s && (std::strncmp(s, "WARNING", 7) == 0 || std::strstr(s, "Do not close") || std::strstr(s, "DO NOT"));
}

std::string setup_status_fit(const std::string& text, float max_height,
                             const std::function<float(const std::string&)>& height) {
    if (height(text) <= max_height) return text;
    static const char kEllipsis[] = "…";
    auto boundary = [&](size_t n) {
        while (n > 0 && n < text.size() && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
        return n;
    };
    size_t lo = 0, hi = text.size();  // lo fits, hi does not
    while (hi - lo > 1) {
        const size_t mid = (lo + hi) / 2;
        if (height(text.substr(0, boundary(mid)) + kEllipsis) <= max_height) lo = mid;
        else hi = mid;
    }
    return text.substr(0, boundary(lo)) + kEllipsis;
}

void setup_url_link() {
    ImGui::TextLinkOpenURL(tr("Open redumper"), kRedumperUrl);
    if (ImGui::IsItemHovered()) rui_item_tooltip(kRedumperUrl);
}

void draw_crt_background(const ImVec2& pos, const ImVec2& size) {
    const LauncherTheme* th = g_th;
    if (!th) return;
    ImDrawList* dl = ImGui::GetBackgroundDrawList();
    const ImU32 bg = rui_colour(th->bg), raised = rui_colour(th->bg_raised);
    const float split = pos.y + size.y * 0.42f;
    const float right = pos.x + size.x, bottom = pos.y + size.y;
    dl->AddRectFilledMultiColor(pos, ImVec2(right, split), bg, bg, raised, raised);
    dl->AddRectFilledMultiColor(ImVec2(pos.x, split), ImVec2(right, bottom), raised, raised, bg, bg);
    const ImU32 glow = rui_colour(th->accent, 0.10f), clear = rui_colour(th->accent, 0.0f);
    dl->AddRectFilledMultiColor(pos, ImVec2(right, pos.y + std::min(90.0f, size.y)), glow, glow, clear, clear);
    if (!th->scanlines) return;
    ImDrawList* fg = ImGui::GetForegroundDrawList();
    const ImU32 line = rui_colour(th->scanline);
    for (float y = pos.y; y < bottom; y += 3) fg->AddRectFilled(ImVec2(pos.x, y), ImVec2(right, y + 1), line);
}

void draw_setup_progress_modal(LauncherModel* m, const LauncherTheme* th) {
    static const char kName[] = "Setup progress";
    if (!ImGui::IsPopupOpen(kName)) ImGui::OpenPopup(kName);
    ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSize(ImVec2(480, 0));
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                                   ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_AlwaysAutoResize;
    if (ImGui::BeginPopupModal(kName, nullptr, flags)) {
        const char* heading = m->job_title[0]                    ? m->job_title
                              : nonempty(m->setup_generate_label) ? m->setup_generate_label
                                                                  : tr("Setup");
        coloured(col(th, &LauncherTheme::accent), heading);
        muted_wrapped(th, fmt(tr("Please wait — %s is working. Do not close this window."), title_of(m)).c_str());
        gap(14);
        const char* line = m->job_status[0] ? m->job_status : tr("Working…");
        const float wrap = ImGui::GetContentRegionAvail().x;
        const float lh = ImGui::GetTextLineHeight();
        const float room = lh * 2 + 1;
        const std::string shown = setup_status_fit(line, room, [wrap](const std::string& s) {
            return ImGui::CalcTextSize(s.c_str(), nullptr, false, wrap).y;
        });
        const ImVec2 top = ImGui::GetCursorPos();
        coloured_wrapped(setup_status_urgent(line) ? col(th, &LauncherTheme::warn) : col(th, &LauncherTheme::accent),
                         shown.c_str());
        ImGui::SetCursorPos(ImVec2(top.x, top.y + room));
        ImGui::Dummy(ImVec2(0, 0));
        gap(8 - ImGui::GetStyle().ItemSpacing.y);
        ImGui::ProgressBar(m->job_progress >= 0 ? m->job_progress : m->job_spinner, ImVec2(-1, 14), "");
        if (m->job_error[0]) {
            gap(8);
            coloured_wrapped(col(th, &LauncherTheme::warn), m->job_error);
        }
        ImGui::EndPopup();
    }
}

bool setup_wizard_showing(const LauncherModel* m) {
    return m && m->setup_host_offered && m->setup_open && !m->job_running;
}

void draw_setup_wizard_modal(LauncherModel* m, const LauncherTheme* th) {
    if (!m || !((m->setup_host_offered || m->job_running) && (m->setup_open || m->job_running))) return;
    launcher_model_poll_prepare_disc(m);
    if (m->job_running) {
        draw_setup_progress_modal(m, th);
        return;
    }
    if (!m->setup_open) return;
    static const char kName[] = "First-run setup";
    const BuiltinPickerState& picker = builtin_picker();
    const bool browser = picker.open && picker.embedded;
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    if (!ImGui::IsPopupOpen(kName)) ImGui::OpenPopup(kName);
    ImGui::SetNextWindowPos(vp->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSize(ImVec2(browser ? 720.0f : 640.0f, 0));
    ImGui::SetNextWindowSizeConstraints(ImVec2(520, 0), ImVec2(FLT_MAX, vp->Size.y * 0.92f));
    if (!ImGui::BeginPopupModal(kName, nullptr, ImGuiWindowFlags_NoMove | ImGuiWindowFlags_AlwaysAutoResize)) return;
    if (browser) {
        draw_builtin_rom_picker_contents(m, th, false);
        ImGui::EndPopup();
        return;
    }
    ImGui::PushTextWrapPos(0.0f);
    const bool tools = m->toolchain_step && m->setup_page == 0;
    const bool close = tools ? tools_page(m, th) : main_page(m, th);
    ImGui::PopTextWrapPos();
    // Opened at the main window's level they would replace the wizard.
    if (!close) draw_bios_and_fmv_confirmations(m, th);
    if (close) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
    if (m->job_running) draw_setup_progress_modal(m, th);
}
