// Operations on mod features shared by every mod screen, the feature file
// prompts and folder addresses.
#include "launcher/screens/launcher_mod_features.h"

#include <SDL3/SDL.h>
#include <imgui.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>

#include "base/file_util.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_model_setup.h"
#include "launcher/screens/launcher_pickers.h"
#include "launcher/screens/launcher_screen_text.h"

namespace {

const char* const kBuiltInPackages[] = {"psx.enhancement.crt-filter",          "psx.enhancement.image-filtering",
                                        "psx.enhancement.internal-resolution", "psx.enhancement.pgxp",
                                        "psx.enhancement.enhanced-audio",      "psx.feature.rewind",
                                        "psx.runtime.settings"};

const char* kFailed = "The mod operation failed.";

int (*g_open_url)(const char*) = nullptr;

const char* provider_error(const DidezoLauncherCModProvider* mp) {
    const char* why = mp && mp->error ? mp->error(mp->context) : nullptr;
    return why && *why ? why : launcher_i18n_text(kFailed);
}

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool resources_available(const DidezoLauncherCModProvider* mp) {
    return mp && mp->feature_resource_count && mp->feature_resource_get && mp->feature_resource_set_path;
}

void refresh_bios(LauncherModel* m) {
    if (m->bios_applies && (m->bios_verify || m->bios_verify_ctx)) launcher_model_refresh_bios_status(m);
}

}  // namespace

bool mod_package_builtin(const char* package_id) {
    return package_id && std::any_of(std::begin(kBuiltInPackages), std::end(kBuiltInPackages),
                                     [&](const char* id) { return std::strcmp(id, package_id) == 0; });
}

int mod_note_error(LauncherModel* m) {
    if (!m) return 0;
    return std::snprintf(m->mod_notice, sizeof m->mod_notice, "%s", provider_error(m->mod_provider));
}

void change_mod_feature(LauncherModel* m, const DidezoLauncherCModFeature& f, bool enabled) {
    if (!m) return;
    const DidezoLauncherCModProvider* mp = m->mod_provider;
    if (!mp) {
        std::snprintf(m->mod_notice, sizeof m->mod_notice, "%s", launcher_i18n_text(kFailed));
    } else if (!mp->feature_enable || !launcher_model_can_open_mods(m) || !launcher_mod_feature_listed(mp, &f) ||
               !mp->feature_enable(mp->context, f.package_id, f.id, enabled ? 1 : 0)) {
        mod_note_error(m);
    } else if (enabled) {
        prompt_missing_mod_resources(m, f.package_id, f.id, 0);
    }
    refresh_bios(m);
}

bool mod_text_matches(const char* search, const DidezoLauncherCModPackage& p) {
    if (!search || !*search) return true;
    const std::string hay = lower(std::string(p.name) + " " + p.id + " " + p.author + " " + p.description);
    return hay.find(lower(search)) != std::string::npos;
}

bool mod_feature_less(const ModFeatureListItem& x, const ModFeatureListItem& y) {
    const DidezoLauncherCModFeature& a = x.feature;
    const DidezoLauncherCModFeature& b = y.feature;
    if (int c = std::strcmp(a.group, b.group)) return c < 0;
    if (int c = std::strcmp(a.name, b.name)) return c < 0;
    if (int c = std::strcmp(a.package_id, b.package_id)) return c < 0;
    return std::strcmp(a.id, b.id) < 0;
}

std::vector<ModAuthorRun> mod_author_runs(const char* author, const DidezoLauncherCModAuthorLink* links, int count) {
    std::vector<ModAuthorRun> runs;
    if (!author || !*author) return runs;
    const std::string text = author;
    count = std::clamp(count, 0, 8);
    size_t pos = 0;
    while (pos < text.size()) {
        size_t best = std::string::npos;
        int which = -1;
        for (int i = 0; i < count; ++i) {
            if (!links[i].name[0] || !links[i].url[0]) continue;
            const size_t at = text.find(links[i].name, pos);
            if (at < best) best = at, which = i;  // strict: on a tie the earlier link stays
        }
        if (which < 0) {
            runs.push_back({text.substr(pos), nullptr});
            break;
        }
        if (best > pos) runs.push_back({text.substr(pos, best - pos), nullptr});
        runs.push_back({links[which].name, links[which].url});
        pos = best + std::strlen(links[which].name);
    }
    return runs;
}

void draw_linkified_mod_author(const char* author, const DidezoLauncherCModAuthorLink* links, int count,
                               const LauncherTheme* th) {
    if (!author || !*author) return;
    const ImVec4 muted(th->text_muted[0], th->text_muted[1], th->text_muted[2], th->text_muted[3]);
    ImGui::TextColored(muted, "%s", launcher_i18n_text("by: "));
    int n = 0;
    for (const ModAuthorRun& r : mod_author_runs(author, links, count)) {
        ImGui::SameLine(0, 0);
        ImGui::PushID(n++);
        if (r.url)
            ImGui::TextLinkOpenURL(r.text.c_str(), r.url);
        else
            ImGui::TextColored(muted, "%s", r.text.c_str());
        ImGui::PopID();
    }
}

// ---- Feature files ----

bool mod_resource_is_directory(const DidezoLauncherCModResource& r) {
    return std::strcmp(r.format, "directory") == 0 || std::strcmp(r.format, "folder") == 0;
}

std::vector<std::string> mod_resource_patterns(const char* patterns) {
    std::vector<std::string> out;
    const std::string s = patterns ? patterns : "";
    size_t start = 0;
    while (start <= s.size()) {
        size_t comma = s.find(',', start);
        if (comma == std::string::npos) comma = s.size();
        if (comma > start) out.push_back(s.substr(start, comma - start));
        start = comma + 1;
    }
    return out;
}

void pick_mod_feature_resource(LauncherModel* m, const char* package_id, const char* feature_id,
                               const DidezoLauncherCModResource& r, std::function<void(const char*, bool)> then) {
    if (!m || !m->mod_provider || !m->mod_provider->feature_resource_set_path) return;
    const DidezoLauncherCModProvider* mp = m->mod_provider;
    // Copies: the record of the opening frame is gone when the picker reports.
    const bool import = r.reserved && mp->import_resource;
    auto done = [m, mp, pkg = std::string(package_id), feat = std::string(feature_id), res = std::string(r.id),
                 label = std::string(r.label), import, then = std::move(then)](const char* path) {
        if (!path) {
            if (then) then(nullptr, false);
        } else if (import) {
            launcher_model_import_mod_resource(m, pkg.c_str(), feat.c_str(), res.c_str(), path);
            if (then) then(path, false);
        } else if (mp->feature_resource_set_path(mp->context, pkg.c_str(), feat.c_str(), res.c_str(), path)) {
            std::snprintf(m->mod_notice, sizeof m->mod_notice, launcher_i18n_text("%s verified. Changes apply on PLAY."),
                          label.c_str());
            if (then) then(path, true);
        } else {
            std::snprintf(m->mod_notice, sizeof m->mod_notice, "%s", provider_error(mp));
            if (then) then(path, false);
        }
    };
    if (mod_resource_is_directory(r))
        ui_pick_folder(m, r.label, std::move(done));
    else
        ui_pick_file(m, r.label, mod_resource_patterns(r.file_patterns), r.file_description[0] ? r.file_description : nullptr,
                     std::move(done));
}

void prompt_missing_mod_resources(LauncherModel* m, const char* package_id, const char* feature_id, int start) {
    if (!m || !resources_available(m->mod_provider)) return;
    const DidezoLauncherCModProvider* mp = m->mod_provider;
    const int n = mp->feature_resource_count(mp->context, package_id, feature_id);
    for (int i = std::max(start, 0); i < n; ++i) {
        DidezoLauncherCModResource r{};
        if (!mp->feature_resource_get(mp->context, package_id, feature_id, i, &r) || !r.required || r.path[0]) continue;
        auto next = [m, pkg = std::string(package_id), feat = std::string(feature_id), i,
                     label = std::string(r.label)](const char* path, bool ok) {
            if (ok)
                prompt_missing_mod_resources(m, pkg.c_str(), feat.c_str(), i + 1);
            else if (!path)
                std::snprintf(m->mod_notice, sizeof m->mod_notice,
                              launcher_i18n_text("%s not selected. Select it under Files before PLAY."), label.c_str());
        };
        pick_mod_feature_resource(m, package_id, feature_id, r, std::move(next));
        return;
    }
}

std::string launcher_directory_path_url(const std::string& path) {
    const std::string s = launcher_artwork::utf8_bytes(std::filesystem::path(path).lexically_normal());
    std::string url = s.rfind("//", 0) == 0 ? "file:" : s.rfind("/", 0) == 0 ? "file://" : "file:///";
    static const char kHex[] = "0123456789ABCDEF";
    for (size_t i = 0; i < s.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        const bool plain = (c < 0x80 && std::isalnum(c)) || c == '-' || c == '.' || c == '/' || c == '_' || c == '~';
        const bool drive_colon = i == 1 && c == ':' && s.size() > 2 && s[2] == '/';
        if (plain || drive_colon) {
            url += static_cast<char>(c);
        } else {
            url += '%';
            url += kHex[c >> 4];
            url += kHex[c & 15];
        }
    }
    return url;
}

bool launcher_directory_url(const char* folder, std::string* url, std::string* error) {
    url->clear();
    error->clear();
    if (!folder || !*folder) {
        *error = launcher_i18n_text("No folder selected.");
        return false;
    }
    std::filesystem::path abs;
    std::error_code ec;
    try {
        abs = std::filesystem::absolute(std::filesystem::path(folder), ec);
    } catch (const std::exception& e) {
        *error = std::string(launcher_i18n_text("Invalid folder path: ")) + e.what();
        return false;
    }
    if (ec) {
        *error = ec.message();
        return false;
    }
    const std::filesystem::file_status st = std::filesystem::status(abs, ec);
    if (ec && st.type() != std::filesystem::file_type::not_found) {
        *error = ec.message();
        return false;
    }
    if (std::filesystem::is_directory(st)) {
        *url = launcher_directory_path_url(abs.string());
        return true;
    }
    *error = launcher_i18n_text("The selected folder does not exist.");
    return false;
}

void mods_test_set_open_url(int (*open_url)(const char*)) { g_open_url = open_url; }

void draw_mod_resource_rows(LauncherModel* m, const LauncherTheme* th, const DidezoLauncherCModFeature& f) {
    const DidezoLauncherCModProvider* mp = m->mod_provider;
    if (!resources_available(mp)) return;
    const int n = mp->feature_resource_count(mp->context, f.package_id, f.id);
    if (n < 1) return;
    auto col = [](const float* c) { return ImVec4(c[0], c[1], c[2], c[3]); };
    ImGui::Spacing();
    ImGui::Separator();
    ImGui::Spacing();
    ImGui::TextColored(col(th->accent), "%s", launcher_i18n_text("Files"));
    for (int i = 0; i < n; ++i) {
        DidezoLauncherCModResource r{};
        if (!mp->feature_resource_get(mp->context, f.package_id, f.id, i, &r)) continue;
        ImGui::PushID(r.id);
        const bool texture_pack = std::strcmp(r.file_description, "HD texture pack") == 0;
        const bool dir = mod_resource_is_directory(r);
        if (r.required)
            ImGui::TextUnformatted(r.label);
        else
            ImGui::Text("%s %s", r.label, launcher_i18n_text("(optional)"));
        if (r.description[0]) ImGui::TextWrapped("%s", r.description);
        ImVec4 colour;
        if (r.ready)
            colour = texture_pack ? ImVec4(0.25f, 0.8f, 0.35f, 1.0f) : col(th->heading);
        else if (std::strcmp(r.status, "Not installed") == 0 || std::strcmp(r.status, "No texture pack installed") == 0)
            colour = col(th->text_muted);
        else
            colour = r.required || r.path[0] ? col(th->warn) : col(th->text_muted);
        ImGui::PushStyleColor(ImGuiCol_Text, colour);
        ImGui::TextWrapped("%s", r.status[0] ? r.status : launcher_i18n_text("Not selected"));
        ImGui::PopStyleColor();
        if (r.path[0]) {
            const char* slash = std::max(std::strrchr(r.path, '/'), std::strrchr(r.path, '\\'));
            ImGui::TextColored(col(th->text_muted), "%s", slash ? slash + 1 : r.path);
            if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", r.path);
        }
        const char* label = texture_pack ? "Select Texture Pack Folder"
                            : r.path[0]  ? (dir ? "Change folder" : "Change file")
                                         : (dir ? "Select folder" : "Select file");
        if (ImGui::Button(launcher_i18n_text(label))) pick_mod_feature_resource(m, f.package_id, f.id, r, nullptr);
        if (!r.required && r.path[0]) {
            ImGui::SameLine();
            if (ImGui::Button(launcher_i18n_text("Clear selection"))) {
                if (mp->feature_resource_set_path(mp->context, f.package_id, f.id, r.id, ""))
                    std::snprintf(m->mod_notice, sizeof m->mod_notice,
                                  launcher_i18n_text("%s selection cleared. Changes apply on PLAY."), r.label);
                else
                    mod_note_error(m);
            }
        }
        if (dir && r.path[0]) {
            ImGui::SameLine();
            if (ImGui::Button(launcher_i18n_text("Open folder"))) {
                std::string url, error;
                if (launcher_directory_url(r.path, &url, &error)) {
                    const bool opened = g_open_url ? g_open_url(url.c_str()) != 0 : SDL_OpenURL(url.c_str());
                    if (opened) {
                        std::snprintf(m->mod_notice, sizeof m->mod_notice, launcher_i18n_text("%s opened."), r.label);
                    } else {
                        const char* sdl = SDL_GetError();
                        error = sdl && *sdl ? sdl : launcher_i18n_text("The system folder opener failed.");
                    }
                }
                if (!error.empty())
                    std::snprintf(m->mod_notice, sizeof m->mod_notice, launcher_i18n_text("Could not open folder: %s"),
                                  error.c_str());
            }
        }
        ImGui::Spacing();
        ImGui::PopID();
    }
}
