// The game panel: everything it shows comes from the model and the console
// profile; it keeps only the toast, the gallery cache, the save-icon choice
// and the password edit buffer.
#include "launcher/screens/launcher_game_panel.h"

#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "launcher/cover/launcher_cover.h"
#include "launcher/launcher_backend.h"
#include "launcher/launcher_c_api.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_model_console_options.h"
#include "launcher/launcher_model_media.h"
#include "launcher/launcher_model_setup.h"
#include "launcher/screens/launcher_artwork.h"
#include "launcher/screens/launcher_assets.h"
#include "launcher/screens/launcher_main_window.h"
#include "launcher/screens/launcher_panels.h"
#include "launcher/screens/launcher_pickers.h"
#include "launcher/screens/launcher_screens.h"
#include "launcher/screens/launcher_widgets.h"

const float kRefusalRed[4] = {0.945f, 0.322f, 0.322f, 1.0f};

namespace {

using rui::tr;
using rui::nonempty;
ImVec4 v4(const float* c, float a = 1.0f) { return ImVec4(c[0], c[1], c[2], c[3] * a); }
using rui::muted;
ImVec4 disabled_colour() { return ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled); }

void text_in(const ImVec4& c, const char* s) {
    ImGui::PushStyleColor(ImGuiCol_Text, c);
    ImGui::TextUnformatted(s);
    ImGui::PopStyleColor();
}
void wrapped_in(const ImVec4& c, const char* s) {
    ImGui::PushStyleColor(ImGuiCol_Text, c);
    ImGui::TextWrapped("%s", s);
    ImGui::PopStyleColor();
}

bool disc_profile(const LauncherModel* m) { return m->profile && m->profile->disc_media; }
bool tabbed(const LauncherModel* m) { return m->profile && m->profile->tabbed_players; }
// Profiles that check only the image against its record, not the serial.
bool image_only_check(const LauncherModel* m) { return m->profile && m->profile->verdict_flag; }
const char* media_word(const LauncherModel* m) { return nonempty(m->media_word) ? m->media_word : "ROM"; }
bool multi_disc(const LauncherModel* m) { return launcher_model_disc_count(m) >= 2; }
bool password_offered(const LauncherModel* m) {
    return nonempty(m->password_paths[0]) || nonempty(m->password_paths[2]);
}
bool bios_note_shown(const LauncherModel* m) {
    return nonempty(m->bundled_bios_name) && launcher_model_bios_missing(m);
}
bool builtin_row_shown() { return picker_failed() || !launcher_native_file_picker_available(); }

bool serial_problem(const LauncherModel* m) {
    char note[256];
    bool reveal = false;
    launcher_model_disc_note(m, note, sizeof note, &reveal);
    return reveal && note[0];
}

// The patterns of the image pickers: the game's own, else the profile's.
void image_patterns(const LauncherModel* m, const char* const** pats, int* count, const char** label) {
    *pats = nullptr, *count = 0, *label = nullptr;
    if (m->setup_game_pattern_count > 0) {
        *pats = m->setup_game_patterns, *count = m->setup_game_pattern_count, *label = m->setup_game_pattern_label;
    } else if (m->profile && m->profile->file_pattern_count > 0) {
        *pats = m->profile->file_patterns, *count = m->profile->file_pattern_count;
        *label = m->profile->file_description;
    }
}

// --- Gallery -----------------------------------------------------------------

GameGallery s_gallery;
GameGalleryIo s_io;

std::vector<std::string> default_scan(const std::string& root, const std::string& serial) {
    std::vector<std::string> out;
    for (const auto& p : launcher_artwork::scan(root, serial)) out.push_back(p.string());
    return out;
}

// --- Toast and other panel state ---------------------------------------------

char s_toast[200] = "";
double s_toast_until = 0;
int s_cover_tool = -1;  // not asked yet
int s_icon_card = 0;
uint8_t s_icon_pixels[16 * 16 * 4];
bool s_pw_editing = false;
char s_pw_buffer[128] = "";

const LauncherTexture* cover_texture() {
    if (!s_gallery.textures.empty()) return &s_gallery.textures[size_t(s_gallery.index)];
    const LauncherTexture& b = launcher_textures().boxart;
    return b.name && b.width > 0 && b.height > 0 ? &b : nullptr;
}

void draw_gallery_modal() {
    if (s_gallery.modal_open && !ImGui::IsPopupOpen(tr("Cover gallery"))) ImGui::OpenPopup(tr("Cover gallery"));
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowSize(ImVec2(vp->Size.x * 0.8f, vp->Size.y * 0.85f), ImGuiCond_Appearing);
    ImGui::SetNextWindowPos(vp->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
    if (!ImGui::BeginPopupModal(tr("Cover gallery"), nullptr, ImGuiWindowFlags_NoSavedSettings)) {
        s_gallery.modal_open = false;
        return;
    }
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    const float rows = 2 * ImGui::GetFrameHeightWithSpacing();
    if (const LauncherTexture* t = cover_texture()) {
        const float s = std::min(avail.x / float(t->width), std::max(avail.y - rows, 1.0f) / float(t->height));
        const ImVec2 size(float(t->width) * s, float(t->height) * s);
        ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, (avail.x - size.x) * 0.5f));
        ImGui::ImageButton("##large_cover", ImTextureRef(ImTextureID(t->name)), size);
    }
    if (ImGui::Button(tr("Close"))) {
        s_gallery.modal_open = false;
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

// The disc cover with its arrows and counter, or the placeholder.
void draw_disc_cover(LauncherModel* m, const LauncherTheme* th, float height, float width) {
    game_gallery_refresh(m);
    const LauncherTexture* t = cover_texture();
    if (!t) {
        hero_boxart_centered(nullptr, height, width);
        wrapped_in(disabled_colour(), tr("No readable cover images in this folder."));
        return;
    }
    const int count = int(s_gallery.textures.size());
    const float arrow = count >= 2 ? ImGui::GetFrameHeight() + 4 : 0;
    const float box_w = std::max(width - 2 * arrow, 1.0f);
    const float s = std::min(box_w / float(t->width), height / float(t->height));
    const ImVec2 size(float(t->width) * s, float(t->height) * s);
    const ImVec2 top = ImGui::GetCursorScreenPos();
    ImGui::SetCursorScreenPos(ImVec2(top.x + (width - size.x) * 0.5f, top.y));
    if (ImGui::InvisibleButton("##enlarge_cover", size)) s_gallery.modal_open = true;
    const ImVec2 p0 = ImGui::GetItemRectMin(), p1 = ImGui::GetItemRectMax();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->AddImageRounded(ImTextureRef(ImTextureID(t->name)), p0, p1, ImVec2(0, 0), ImVec2(1, 1), IM_COL32_WHITE, 4);
    if (th) dl->AddRect(p0, p1, rui_colour(th->border), 4);
    if (ImGui::IsItemHovered()) rui_item_tooltip(tr("Click to enlarge"));
    const ImVec2 after = ImGui::GetCursorScreenPos();
    if (count >= 2) {
        const float y = top.y + height * 0.5f - ImGui::GetFrameHeight() * 0.5f;
        ImGui::SetCursorScreenPos(ImVec2(top.x, y));
        if (ImGui::ArrowButton("##cover_previous", ImGuiDir_Left)) game_gallery_step(-1);
        ImGui::SetCursorScreenPos(ImVec2(top.x + width - ImGui::GetFrameHeight(), y));
        if (ImGui::ArrowButton("##cover_next", ImGuiDir_Right)) game_gallery_step(1);
        ImGui::SetCursorScreenPos(after);
        char counter[32];
        std::snprintf(counter, sizeof counter, "%u / %u", unsigned(s_gallery.index + 1), unsigned(count));
        const float tw = ImGui::CalcTextSize(counter).x;
        ImGui::SetCursorScreenPos(ImVec2(top.x + (width - tw) * 0.5f, after.y));
        text_in(disabled_colour(), counter);
    } else {
        ImGui::SetCursorScreenPos(after);
        ImGui::Dummy(ImVec2(0, 0));
    }
}

// Stacked beside the cover; side by side on the first row when there is no
// cover, where a second row would cover the disc check's marks.
void draw_corner_buttons(LauncherModel* m, const LauncherTheme* th, bool beside_cover) {
    if (s_cover_tool < 0) s_cover_tool = launcher_cover_tool_available() ? 1 : 0;
    const ImVec2 back = ImGui::GetCursorScreenPos();
    const float right = ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x;
    const float top = ImGui::GetWindowPos().y + ImGui::GetWindowContentRegionMin().y;
    const ImVec2 second = beside_cover ? ImVec2(right - 30, top + 36) : ImVec2(right - 30, top);
    ImGui::SetCursorScreenPos(beside_cover ? ImVec2(right - 30, top) : ImVec2(right - 66, top));
    const bool can_fetch = launcher_cover_job_poll(nullptr) != 1 && s_cover_tool == 1;
    if (corner_button("##cover_fetch", 30, can_fetch, 0, th)) {
        char serials[4][16];
        const int n = cover_serials(m, serials);
        if (n == 0) game_toast(launcher_cover_state_text(6));
        const char* texts[4] = {serials[0], serials[1], serials[2], serials[3]};
        if (n > 0 && launcher_cover_job_start(texts, n, user_file(m, "launcher-cover.jpg").c_str(), nullptr, nullptr))
            game_toast(launcher_cover_state_text(1));
    }
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
        char tip[512];
        if (s_cover_tool == 1)
            std::snprintf(tip, sizeof tip, "%s%s\n%s\n%s", tr("Downloads this game's cover from "),
                          launcher_cover_endpoint(), tr("and saves it in the game folder (launcher-cover.jpg)."),
                          tr("A second click fetches it again."));
        else
            std::snprintf(tip, sizeof tip, "%s", launcher_cover_state_text(7));
        rui_item_tooltip(tip);
    }
    ImGui::SetCursorScreenPos(second);
    if (corner_button("##desk_icon", 30, true, 1, th)) {
        s_icon_card = 0;
        char serials[4][16];
        const int n = cover_serials(m, serials);
        const char* texts[4] = {serials[0], serials[1], serials[2], serials[3]};
        for (int card = 0; n > 0 && card < 2 && s_icon_card == 0; ++card)
            if (launcher_icon_from_memcard(m->settings.memcard_path[card], texts, n, s_icon_pixels, nullptr))
                s_icon_card = card + 1;
        ImGui::OpenPopup("##desk_icon_menu");
    }
    if (ImGui::IsItemHovered())
        rui_item_tooltip(tr("Makes a desktop icon file for this game, from its cover\nor from the icon of its save on "
                            "a memory card."));
    if (ImGui::BeginPopup("##desk_icon_menu")) {
        const std::string cover = user_file(m, "launcher-cover.jpg");
        const bool have_cover = launcher_cover_check_file(cover.c_str(), nullptr, nullptr) != 0;
        if (ImGui::MenuItem(tr("Icon from the cover"), nullptr, false, have_cover)) {
            int w = 0, h = 0;
            if (uint8_t* px = launcher_image_load_rgba(cover.c_str(), &w, &h)) {
                icon_write(m, px, w, h, false);
                launcher_image_free(px);
            } else {
                game_toast(launcher_cover_state_text(5));
            }
        }
        if (s_icon_card) {
            char label[96];
            std::snprintf(label, sizeof label, "%s (%s %d)", tr("Icon from the game's save"), tr("Card"), s_icon_card);
            if (ImGui::MenuItem(label)) icon_write(m, s_icon_pixels, 16, 16, true);
        }
        ImGui::Separator();
        wrapped_in(muted(th), have_cover ? tr("The file is launcher-icon.ico in the game folder.\nUse it in your "
                                              "shortcut: Properties, Change Icon.")
                                         : tr("Fetch the cover first, or save in the game\nto have its save icon "
                                              "here."));
        ImGui::EndPopup();
    }
    ImGui::SetCursorScreenPos(back);
}

void draw_toast(const LauncherTheme* th, float bottom, float width) {
    if (!game_toast_text()[0] || !th) return;
    const ImVec2 ts = ImGui::CalcTextSize(s_toast, nullptr, false, width - 12);
    const float x = ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMin().x;
    const ImVec2 p0(x, bottom - ts.y - 10), p1(x + width, bottom);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->AddRectFilled(p0, p1, rui_colour(th->panel, 0.92f), 4);
    dl->AddRect(p0, p1, rui_colour(th->border), 4);
    dl->AddText(ImGui::GetFont(), ImGui::GetFontSize(), ImVec2(p0.x + 6, p0.y + 5), rui_colour(th->text), s_toast,
                nullptr, width - 12);
}

void draw_rom_headline(LauncherModel* m, const LauncherTheme* th) {
    char head[64] = "";
    launcher_model_rom_headline(m, head, sizeof head);
    const bool ok = launcher_model_rom_verified(m);
    const float lh = ImGui::GetTextLineHeight();
    const float w = lh + 6 + ImGui::CalcTextSize(head).x;
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, (ImGui::GetContentRegionAvail().x - w) * 0.5f));
    state_mark(ok, th, nullptr);
    ImGui::SameLine(0, 6);
    text_in(th ? v4(ok ? th->good : th->warn) : ImGui::GetStyleColorVec4(ImGuiCol_Text), head);
    if (nonempty(m->rom_mismatch_note)) {
        wrapped_in(muted(th), m->rom_mismatch_note);
        if (ImGui::SmallButton(tr("Copy details"))) {
            char report[2048] = "";
            launcher_model_rom_report(m, report, sizeof report);
            ImGui::SetClipboardText(report);
        }
        if (ImGui::IsItemHovered()) rui_item_tooltip(tr("Copy this file's checksums and the required ROM"));
    }
}

void draw_picking(LauncherModel* m, const LauncherTheme* th) {
    if (m->disc_selection_locked) {
        wrapped_in(disabled_colour(),
                   tr("This disc was chosen before the game started. To change it, quit and start again."));
        return;
    }
    const char* media = media_word(m);
    const int number = multi_disc(m) ? launcher_model_disc_number(m, launcher_model_disc_selected(m)) : 0;
    char label[48], title[64];
    if (number > 0) {
        std::snprintf(label, sizeof label, "%s %s %d", tr("Browse For"), media, number);
        std::snprintf(title, sizeof title, tr("Select %s %d"), media, number);
    } else {
        std::snprintf(label, sizeof label, "%s %s", tr("Browse For"), media);
        std::snprintf(title, sizeof title, tr("Select %s"), media);
    }
    const char* const* pats;
    int count;
    const char* plabel;
    image_patterns(m, &pats, &count, &plabel);
    if (ImGui::Button(label, ImVec2(-1, 34))) request_rom_picker(m, title, pats, count, plabel, false);
    if (!builtin_row_shown()) return;
    wrapped_in(muted(th), picker_failed() ? tr("The desktop file picker could not run.")
                                          : tr("No desktop file picker (zenity/kdialog) found."));
    char builtin[96];
    std::snprintf(builtin, sizeof builtin, "%s %s%s", tr("Browse For"), media, tr(" (built-in)"));
    if (ImGui::Button(builtin, ImVec2(-1, 28))) {
        char t[64];
        std::snprintf(t, sizeof t, tr("Select %s"), media);
        PickRequest r = rom_pick_request(m, t, pats, count, plabel, false);
        r.on_done = [m](const char* path) {
            if (path) launcher_model_set_rom(m, path);
        };
        open_builtin_picker(m, std::move(r));
    }
}

void draw_notes(LauncherModel* m, const LauncherTheme* th) {
    if (bios_note_shown(m)) {
        ImGui::Dummy(ImVec2(0, 10));
        char line[192];
        std::snprintf(line, sizeof line, "%s %s", m->bundled_bios_name, tr("required"));
        wrapped_in(th ? v4(th->warn) : ImGui::GetStyleColorVec4(ImGuiCol_Text), line);
        if (m->bios_status[0]) wrapped_in(muted(th), m->bios_status);
        wrapped_in(muted(th), tr("Select it in Settings > System."));
    }
    if (m->image_message[0]) wrapped_in(th ? v4(th->warn) : ImGui::GetStyleColorVec4(ImGuiCol_Text), m->image_message);
}

void draw_msu1(LauncherModel* m, const LauncherTheme* th) {
    if (!m->msu1_offered || !m->msu1_patch_pending) return;
    if (th) {
        ImGui::PushStyleColor(ImGuiCol_ChildBg, v4(th->card_selected));
        ImGui::PushStyleColor(ImGuiCol_Border, v4(th->warn));
    }
    if (ImGui::BeginChild("msu1_patch_block", ImVec2(0, 0), ImGuiChildFlags_Border | ImGuiChildFlags_AutoResizeY)) {
        const ImVec4 warn = th ? v4(th->warn) : ImGui::GetStyleColorVec4(ImGuiCol_Text);
        text_in(warn, tr("MSU-1 patch available"));
        ImGui::TextWrapped("%s", nonempty(m->msu1_data[0]) ? m->msu1_data[0]
                                                           : tr("An MSU-1 patch exists for this game. Patch a copy "
                                                                "beside your ROM (the original is never modified)?"));
        ImGui::Dummy(ImVec2(0, 8));
        if (ImGui::Button(tr("Patch ROM"), ImVec2(-1, 32))) launcher_model_apply_msu1_patch(m);
        ImGui::Dummy(ImVec2(0, th ? th->space_xs : 4));
        if (ImGui::Button(tr("Skip (Play Unpatched)"), ImVec2(-1, 32))) launcher_model_skip_msu1_patch(m);
    }
    ImGui::EndChild();
    if (th) ImGui::PopStyleColor(2);
}

}  // namespace

// --- Gallery -----------------------------------------------------------------

const GameGallery& game_gallery() { return s_gallery; }

void game_gallery_test_set_io(GameGalleryIo io) { s_io = std::move(io); }

void game_gallery_clear() {
    for (LauncherTexture& t : s_gallery.textures) {
        if (s_io.release) s_io.release(&t);
        else launcher_texture_free(&t);
    }
    s_gallery = GameGallery{};
}

void game_panel_run_end() {
    game_gallery_clear();
    s_cover_tool = -1;  // asked again by the next run
    s_toast[0] = '\0';
    s_toast_until = 0;
}

void game_gallery_refresh(const LauncherModel* m) {
    const std::string serial = m->disc_serial;
    if (serial == s_gallery.key) return;
    game_gallery_clear();
    s_gallery.key = serial;
    std::string root;
    if (nonempty(m->artwork_dir)) root = m->artwork_dir;
    else root = launcher_artwork::root(asset("")).string();
    s_gallery.paths = s_io.scan ? s_io.scan(root, serial) : default_scan(root, serial);
    uint64_t used = 0;
    for (const std::string& p : s_gallery.paths) {
        LauncherTexture t = s_io.load ? s_io.load(p) : launcher_texture_load(p.c_str());
        if (!t.name || t.width < 1 || t.height < 1) continue;
        const uint64_t px = uint64_t(t.width) * uint64_t(t.height);
        if (used + px > kGalleryPixelBudget) {
            if (s_io.release) s_io.release(&t);
            else launcher_texture_free(&t);
            continue;
        }
        used += px;
        s_gallery.textures.push_back(t);
    }
}

void game_gallery_step(int delta) {
    const int n = int(s_gallery.textures.size());
    if (n > 0) s_gallery.index = ((s_gallery.index + delta) % n + n) % n;
}

void game_toast(const char* text) {
    std::snprintf(s_toast, sizeof s_toast, "%s", text ? text : "");
    s_toast_until = ImGui::GetCurrentContext() ? ImGui::GetTime() + 8.0 : 8.0;
}

const char* game_toast_text() {
    const double now = ImGui::GetCurrentContext() ? ImGui::GetTime() : 0.0;
    return s_toast[0] && now < s_toast_until ? s_toast : "";
}

// --- Small pieces ------------------------------------------------------------

std::string user_file(const LauncherModel* m, const char* name) {
    return std::string(m ? m->user_dir : "") + (name ? name : "");
}

int cover_serials(LauncherModel* m, char out[4][16]) {
    int n = 0;
    if (m->disc_serial[0]) std::snprintf(out[n++], 16, "%s", m->disc_serial);
    if (launcher_model_disc_count(m) >= 2 && launcher_model_disc_selected(m) > 0 && m->disc_verify) {
        DidezoLauncherCDiscVerify v{};
        const char* first = launcher_model_disc_path(m, 0);
        if (first && *first && m->disc_verify(first, &v)) {
            v.serial[sizeof v.serial - 1] = '\0';
            if (v.serial[0]) std::snprintf(out[n++], 16, "%s", v.serial);
        }
    }
    return n;
}

void state_mark(bool ok, const LauncherTheme* th, const float* colour) {
    const float h = ImGui::GetTextLineHeight();
    const ImVec2 p = ImGui::GetCursorScreenPos();
    ImGui::Dummy(ImVec2(h, h));
    if (!th) return;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const float mid = p.y + h * 0.5f;
    if (ok) {
        const ImVec2 pts[3] = {ImVec2(p.x + 0.16f * h, mid), ImVec2(p.x + 0.4f * h, mid + 0.26f * h),
                               ImVec2(p.x + 0.84f * h, mid - 0.26f * h)};
        dl->AddPolyline(pts, 3, rui_colour(th->good), 0, 2);
    } else {
        const ImU32 c = rui_colour(colour ? colour : th->warn);
        dl->AddLine(ImVec2(p.x + 0.22f * h, mid - 0.24f * h), ImVec2(p.x + 0.78f * h, mid + 0.24f * h), c, 2);
        dl->AddLine(ImVec2(p.x + 0.22f * h, mid + 0.24f * h), ImVec2(p.x + 0.78f * h, mid - 0.24f * h), c, 2);
    }
}

void kv_row(const char* label, const char* value, const LauncherTheme* th, bool with_mark, bool ok,
            const float* colour) {
    ImGui::TableNextRow();
    ImGui::TableSetColumnIndex(0);
    text_in(muted(th), label);
    ImGui::TableSetColumnIndex(1);
    ImGui::TextWrapped("%s", value);
    if (with_mark) {
        ImGui::TableSetColumnIndex(2);
        state_mark(ok, th, colour);
    }
}

void hero_boxart_centered(const LauncherTexture* t, float height, float width) {
    const ImVec2 top = ImGui::GetCursorScreenPos();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const LauncherTheme* th = g_th;
    if (t && t->name && t->width > 0 && t->height > 0) {
        float s = height / float(t->height);
        if (float(t->width) * s > width) s = width / float(t->width);
        const ImVec2 size(float(t->width) * s, float(t->height) * s);
        const ImVec2 p0(top.x + (width - size.x) * 0.5f, top.y);
        ImGui::SetCursorScreenPos(p0);
        ImGui::Dummy(size);
        dl->AddImageRounded(ImTextureRef(ImTextureID(t->name)), p0, ImVec2(p0.x + size.x, p0.y + size.y),
                            ImVec2(0, 0), ImVec2(1, 1), IM_COL32_WHITE, 4);
        if (th) dl->AddRect(p0, ImVec2(p0.x + size.x, p0.y + size.y), rui_colour(th->border), 4);
        return;
    }
    const float bw = std::min(width, 0.72f * height);
    const ImVec2 p0(top.x + (width - bw) * 0.5f, top.y), p1(p0.x + bw, p0.y + height);
    ImGui::SetCursorScreenPos(p0);
    ImGui::Dummy(ImVec2(bw, height));
    if (!th) return;
    dl->AddRectFilled(p0, p1, rui_colour(th->card_selected), 6);
    dl->AddRect(p0, p1, rui_colour(th->border), 6);
    // A stylised case: body, three tabs on its top edge and a label area.
    const float cw = 0.52f * bw, ch = 1.04f * cw;
    const ImVec2 c0((p0.x + p1.x - cw) * 0.5f, (p0.y + p1.y - ch) * 0.5f), c1(c0.x + cw, c0.y + ch);
    dl->AddRectFilled(c0, c1, rui_colour(th->accent_pressed), 0.1f * cw);
    for (const float at : {0.2f, 0.44f, 0.68f})
        dl->AddRectFilled(ImVec2(c0.x + at * cw, c0.y - 0.05f * ch), ImVec2(c0.x + (at + 0.12f) * cw, c0.y + 0.1f * ch),
                          rui_colour(th->accent));
    dl->AddRectFilled(ImVec2(c0.x + 0.16f * cw, c0.y + 0.3f * ch), ImVec2(c1.x - 0.16f * cw, c1.y - 0.16f * ch),
                      rui_colour(th->panel));
}

bool corner_button(const char* id, float size, bool enabled, int icon, const LauncherTheme* th) {
    ImGui::BeginDisabled(!enabled);
    const bool pressed = ImGui::InvisibleButton(id, ImVec2(size, size));
    ImGui::EndDisabled();
    if (!th) return pressed && enabled;
    const bool hovered = ImGui::IsItemHovered();
    const ImVec2 p0 = ImGui::GetItemRectMin(), p1 = ImGui::GetItemRectMax();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->AddRectFilled(p0, p1, rui_colour(hovered ? th->card_hover : th->card), th->radius_s);
    dl->AddRect(p0, p1, rui_colour(th->border), th->radius_s);
    const ImU32 g = hovered   ? rui_colour(th->accent)
                    : enabled ? rui_colour(th->text)
                              : rui_colour(th->text_muted, 0.45f);
    const float u = size / 30;
    const ImVec2 c((p0.x + p1.x) * 0.5f, (p0.y + p1.y) * 0.5f);
    if (icon == 0) {
        dl->AddLine(ImVec2(c.x, c.y - 8 * u), ImVec2(c.x, c.y + 3 * u), g, 2 * u);
        dl->AddLine(ImVec2(c.x - 5 * u, c.y - 2 * u), ImVec2(c.x, c.y + 3.5f * u), g, 2 * u);
        dl->AddLine(ImVec2(c.x + 5 * u, c.y - 2 * u), ImVec2(c.x, c.y + 3.5f * u), g, 2 * u);
        const ImVec2 tray[4] = {ImVec2(c.x - 8 * u, c.y + 4 * u), ImVec2(c.x - 8 * u, c.y + 8 * u),
                                ImVec2(c.x + 8 * u, c.y + 8 * u), ImVec2(c.x + 8 * u, c.y + 4 * u)};
        dl->AddPolyline(tray, 4, g, 0, 2 * u);
    } else {
        dl->AddRect(ImVec2(c.x - 8 * u, c.y - 8 * u), ImVec2(c.x + 8 * u, c.y + 8 * u), g, 3 * u, 0, 2 * u);
        dl->AddRectFilled(ImVec2(c.x - 4 * u, c.y - 4 * u), ImVec2(c.x + 4 * u, c.y + 4 * u), g, u);
    }
    return pressed && enabled;
}

// --- Verdict block and disc selector ----------------------------------------

void draw_disc_selector(LauncherModel* m, const LauncherTheme* th, bool boxed, float width) {
    if (m->disc_selection_locked || !multi_disc(m)) return;
    const int sel = launcher_model_disc_selected(m);
    const int n = launcher_model_disc_count(m);
    auto combo = [&] {
        const char* preview = sel >= 0 && sel < n ? launcher_model_disc_label(m, sel) : "";
        if (ImGui::BeginCombo("##disc_selection", preview ? preview : "")) {
            for (int i = 0; i < n; ++i) {
                ImGui::PushID(i);
                if (ImGui::Selectable(launcher_model_disc_label(m, i), i == sel)) launcher_model_select_disc(m, i);
                if (i == sel) ImGui::SetItemDefaultFocus();
                ImGui::PopID();
            }
            ImGui::EndCombo();
        }
    };
    if (!boxed) {
        text_in(muted(th), tr("Disc Selection"));
        ImGui::Dummy(ImVec2(0, 4));
        ImGui::SetNextItemWidth(width);
        combo();
        ImGui::Dummy(ImVec2(0, 10));
        return;
    }
    ImGui::Dummy(ImVec2(0, 10));
    const ImVec2 p0 = ImGui::GetCursorScreenPos();
    const float h = ImGui::GetFrameHeight() + 16;
    if (th) {
        ImDrawList* dl = ImGui::GetWindowDrawList();
        const float r = ImGui::GetStyle().ChildRounding;
        dl->AddRectFilled(p0, ImVec2(p0.x + width, p0.y + h), rui_colour(th->card_selected), r);
        dl->AddRect(p0, ImVec2(p0.x + width, p0.y + h), rui_colour(th->border), r);
    }
    const float fy = p0.y + 8;
    ImGui::SetCursorScreenPos(ImVec2(p0.x + 12, fy + (ImGui::GetFrameHeight() - ImGui::GetTextLineHeight()) * 0.5f));
    text_in(muted(th), tr("Disc to boot"));
    const float lx = ImGui::GetItemRectMax().x + ImGui::GetStyle().ItemSpacing.x;
    ImGui::SetCursorScreenPos(ImVec2(lx, fy));
    ImGui::SetNextItemWidth(std::max(p0.x + width - 12 - lx, 40.0f));
    combo();
    ImGui::SetCursorScreenPos(ImVec2(p0.x, p0.y + h));
    ImGui::Dummy(ImVec2(width, 0));
}

VerdictHeadline verdict_headline(const LauncherModel* m, const LauncherTheme* th) {
    if (!m->image_selected) return {tr("No disc selected"), 3, th ? th->text_muted : nullptr};
    switch (m->disc_verdict) {
    case 1: return {tr("Disc verified"), 0, th ? th->good : nullptr};
    case 2: return {tr("Disc verified (warnings)"), 1, th ? th->warn : nullptr};
    case 3: return {tr("Disc verification failed"), 2, kRefusalRed};
    default: return {tr("Disc not recognized"), 3, th ? th->warn : nullptr};
    }
}

int verdict_checklist(const LauncherModel* m, ChecklistRow out[5], char tracks[16]) {
    const bool checked = m->image_selected;
    const char* dash = "\xE2\x80\x94";
    const char* region = checked && m->disc_region[0] ? m->disc_region : dash;
    int n = 0;
    if (image_only_check(m)) {
        out[n++] = {tr("Region"), region, checked, m->disc_region[0] != 0, nullptr};
        out[n++] = {tr("Disc image"), !checked ? dash : m->disc_recognised ? tr("Matches") : tr("Mismatch"), checked,
                    m->disc_recognised, nullptr};
    } else {
        out[n++] = {tr("Serial"), checked && m->disc_serial[0] ? m->disc_serial : dash, checked,
                    launcher_model_disc_serial_ok(m), launcher_model_disc_serial_refused(m) ? kRefusalRed : nullptr};
        out[n++] = {tr("Region"), region, checked, m->disc_region[0] != 0, nullptr};
        out[n++] = {tr("ISO header"), !checked ? dash : m->disc_recognised ? tr("OK") : tr("Mismatch"), checked,
                    m->disc_recognised, nullptr};
        if (launcher_model_disc_refused_by_setup(m))
            out[n++] = {tr("Disc image"), tr("Not the image this kit was made from"), true, false, kRefusalRed};
    }
    if (checked && m->netplay_offered && (m->disc_tracks > 0 || m->disc_detail[0])) {
        std::snprintf(tracks, 16, "%d", m->disc_tracks);
        out[n++] = {tr("Tracks"), m->disc_tracks > 0 ? tracks : dash, true, m->disc_netplay_ok != 0, nullptr};
    }
    return n;
}

void draw_verdict_block(LauncherModel* m, const LauncherTheme* th, float width, bool with_selector, bool reveal) {
    const VerdictHeadline head = verdict_headline(m, th);
    const float lh = ImGui::GetTextLineHeight();
    const LauncherTexture& tex = launcher_textures().verdict[head.icon];
    const bool have_tex = tex.name && tex.width > 0 && tex.height > 0;
    const float ih = lh * 1.35f;
    const float iw = have_tex ? ih * float(tex.width) / float(tex.height) : lh;
    const float tw = ImGui::CalcTextSize(head.text).x;
    const ImVec2 start = ImGui::GetCursorScreenPos();
    const float x0 = start.x + std::max(0.0f, (width - (iw + 6 + tw)) * 0.5f);
    ImGui::SetCursorScreenPos(ImVec2(x0, start.y));
    if (have_tex) {
        ImGui::Image(ImTextureRef(ImTextureID(tex.name)), ImVec2(iw, ih));
    } else {
        ImGui::SetCursorScreenPos(ImVec2(x0, start.y + (ih - lh) * 0.5f));
        if (m->image_selected) state_mark(m->disc_verdict == 1, th, m->disc_verdict == 3 ? kRefusalRed : nullptr);
        else ImGui::Dummy(ImVec2(lh, lh));
    }
    ImGui::SetCursorScreenPos(ImVec2(x0 + iw + 6, start.y + (ih - lh) * 0.5f));
    text_in(head.colour ? v4(head.colour) : ImGui::GetStyleColorVec4(ImGuiCol_Text), head.text);
    ImGui::SetCursorScreenPos(ImVec2(start.x, start.y + ih));
    ImGui::Dummy(ImVec2(0, 8));
    if (with_selector) draw_disc_selector(m, th, false, width);

    const float key_w = std::max(ImGui::CalcTextSize(tr("ISO header")).x + 18, 96.0f);
    if (ImGui::BeginTable("verdict_checklist", 3, ImGuiTableFlags_None, ImVec2(width, 0))) {
        ImGui::TableSetupColumn("k", ImGuiTableColumnFlags_WidthFixed, key_w);
        ImGui::TableSetupColumn("v", ImGuiTableColumnFlags_WidthStretch);
        ImGui::TableSetupColumn("m", ImGuiTableColumnFlags_WidthFixed, 28);
        ChecklistRow rows[5];
        char tracks[16];
        const int n = verdict_checklist(m, rows, tracks);
        for (int i = 0; i < n; ++i) kv_row(rows[i].label, rows[i].value, th, rows[i].mark, rows[i].ok, rows[i].colour);
        ImGui::EndTable();
    }
    char note[256];
    bool serial_note = false;
    launcher_model_disc_note(m, note, sizeof note, &serial_note);
    if (!note[0]) return;
    ImGui::Dummy(ImVec2(0, 4));
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width);
    ImGui::PushStyleColor(ImGuiCol_Text, serial_note ? v4(kRefusalRed) : th ? v4(th->warn) : ImVec4(1, 1, 0, 1));
    ImGui::TextUnformatted(note);
    ImGui::PopStyleColor();
    ImGui::PopTextWrapPos();
    if (reveal && launcher_model_disc_note_reveal(m)) {
        g_reveal_request = true;
        g_reveal_top = ImGui::GetItemRectMin().y;
        g_reveal_bottom = ImGui::GetItemRectMax().y;
    }
}

// --- Save row ------------------------------------------------------------------

void draw_save_row(LauncherModel* m, const LauncherTheme* th) {
    const float sp_s = th ? th->space_s : 8, sp_l = th ? th->space_l : 16;
    if (password_offered(m)) {
        const char* label = nonempty(m->password_paths[3])   ? m->password_paths[3]
                            : nonempty(m->password_paths[1]) ? m->password_paths[1]
                                                             : tr("Password");
        text_in(muted(th), label);
        ImGui::SameLine(0, sp_l);
        if (s_pw_editing) {
            ImGui::SetNextItemWidth(std::max(80.0f, ImGui::GetContentRegionAvail().x - 168 - 2 * sp_s));
            ImGui::InputText("##pwedit", s_pw_buffer, sizeof s_pw_buffer);
            ImGui::SameLine(0, sp_s);
            if (ImGui::Button(tr("Save"), ImVec2(84, 30))) {
                launcher_model_password_commit(m, s_pw_buffer);
                s_pw_editing = false;
            }
            ImGui::SameLine(0, sp_s);
            if (ImGui::Button(tr("Cancel"), ImVec2(84, 30))) s_pw_editing = false;
        } else {
            if (m->password_text[0]) ImGui::TextUnformatted(m->password_text);
            else text_in(muted(th), tr("(Not set)"));
            ImGui::SameLine(ImGui::GetContentRegionMax().x - 84);
            if (ImGui::Button(tr("Edit"), ImVec2(84, 30))) {
                std::snprintf(s_pw_buffer, sizeof s_pw_buffer, "%s", m->password_text);
                s_pw_editing = true;
            }
        }
    }
    if (!m->native_save_offered) return;
    if (password_offered(m)) ImGui::Dummy(ImVec2(0, 4));
    const char* path = launcher_model_native_save_path(m);
    const char* name = path ? path : "";
    for (const char* p = name; *p; ++p)
        if (*p == '/' || *p == '\\') name = p + 1;
    text_in(muted(th), tr("Save"));
    ImGui::SameLine(76);
    const bool exists = path && *path && launcher_native_save_size(path) >= 0;
    const float room = ImGui::GetContentRegionMax().x - 2 * 84 - 2 * sp_s - ImGui::GetCursorPosX();
    if (!exists) {
        text_in(muted(th), tr("no save yet"));
    } else {
        char shown[512];
        std::snprintf(shown, sizeof shown, "%s", name);
        int keep = int(std::strlen(name));
        while (ImGui::CalcTextSize(shown).x > room && keep > 0) {
            --keep;
            std::snprintf(shown, sizeof shown, "%.*s\xE2\x80\xA6", keep, name);
        }
        if (ImGui::CalcTextSize(shown).x > room) std::snprintf(shown, sizeof shown, "\xE2\x80\xA6");
        ImGui::TextUnformatted(shown);
    }
    ImGui::SameLine(ImGui::GetContentRegionMax().x - 2 * 84 - sp_s);
    ImGui::BeginDisabled(!path || !*path);
    if (ImGui::Button(tr("Import"), ImVec2(84, 30)))
        ui_pick_file(m, tr("Import SRAM save"), {"*.srm", "*.sav"}, tr("Battery save (.srm .sav)"),
                     [m](const char* chosen) {
                         if (chosen) launcher_model_import_sram(m, chosen);
                     });
    ImGui::EndDisabled();
    ImGui::SameLine(0, sp_s);
    ImGui::BeginDisabled(!exists);
    if (ImGui::Button(tr("Clear"), ImVec2(84, 30))) launcher_model_clear_sram(m);
    ImGui::EndDisabled();
}

// --- Panels --------------------------------------------------------------------

float game_cover_height(const LauncherModel* m, float dash_h, float pad_y, float status_h, float rom_note_h,
                        bool builtin) {
    const bool disc = disc_profile(m);
    float reserve = disc ? (serial_problem(m) ? 420.0f : 372.0f) : 198.0f;
    if (multi_disc(m)) reserve += disc && tabbed(m) ? 92 : 62;
    if (m->native_save_offered) reserve += 96;
    if (password_offered(m)) reserve += 96;
    if (bios_note_shown(m)) reserve += 110;
    if (m->msu1_offered) reserve += 198;
    if (builtin) reserve += 84;
    reserve += status_h;
    if (!disc) reserve += rom_note_h;
    return std::min(dash_h - 2 * pad_y - reserve, 368.0f);
}

void panel_game_draw(LauncherModel* m, const LauncherTheme* th) {
    const bool fills = g_game_panel_fills_column;
    ImGui::BeginChild("game", ImVec2(0, 0),
                      ImGuiChildFlags_Border | (fills ? 0 : ImGuiChildFlags_AutoResizeY));
    const float width = ImGui::GetContentRegionAvail().x;
    const bool disc = disc_profile(m);
    const bool disc_tabbed = disc && tabbed(m);
    const ImGuiStyle& st = ImGui::GetStyle();
    const float status_h =
        m->image_message[0] ? ImGui::CalcTextSize(m->image_message, nullptr, false, width).y + st.ItemSpacing.y : 0;
    const float note_h = !disc && nonempty(m->rom_mismatch_note)
                             ? ImGui::CalcTextSize(m->rom_mismatch_note, nullptr, false, width).y + 40
                             : 0;
    const float cover_h =
        game_cover_height(m, g_main_window_height, st.WindowPadding.y, status_h, note_h, builtin_row_shown());
    if (disc_tabbed) draw_corner_buttons(m, th, cover_h >= 96);
    if (cover_h >= 96) {
        if (disc) draw_disc_cover(m, th, cover_h, width);
        else hero_boxart_centered(&launcher_textures().boxart, cover_h, width);
        ImGui::Dummy(ImVec2(0, 10));
    }
    if (disc_tabbed) {
        if (launcher_cover_job_take_finished()) {
            const int result = launcher_cover_job_poll(nullptr);
            if (result == 2) cover_show(m);
            game_toast(launcher_cover_state_text(result));
        }
        draw_toast(th, ImGui::GetCursorScreenPos().y, width);
    }
    // Submitted every frame while open, even when the cover no longer fits.
    if (disc) draw_gallery_modal();
    if (disc) draw_verdict_block(m, th, width, !tabbed(m), true);
    else draw_rom_headline(m, th);

    ImGui::Dummy(ImVec2(0, 10));
    if (ImGui::BeginTable("meta", 2)) {
        ImGui::TableSetupColumn("k", ImGuiTableColumnFlags_WidthFixed, 76);
        ImGui::TableSetupColumn("v", ImGuiTableColumnFlags_WidthStretch);
        if (!disc && nonempty(m->region)) kv_row(tr("Region"), m->region, th, false, false, nullptr);
        kv_row(tr("File"), m->image_name, th, false, false, nullptr);
        ImGui::EndTable();
    }
    ImGui::Dummy(ImVec2(0, 12));
    draw_picking(m, th);
    if (disc_tabbed) draw_disc_selector(m, th, true, width);
    draw_notes(m, th);
    draw_msu1(m, th);
    if (m->native_save_offered || password_offered(m)) {
        ImGui::Dummy(ImVec2(0, 8));
        const ImVec2 p = ImGui::GetCursorScreenPos();
        if (th) ImGui::GetWindowDrawList()->AddLine(p, ImVec2(p.x + width, p.y), rui_colour(th->border));
        ImGui::Dummy(ImVec2(0, 6));
        draw_save_row(m, th);
    }
    ImGui::EndChild();
}

int avail_identity(const LauncherModel* m) { return m->identity_offered ? 1 : 0; }

void panel_identity_draw(LauncherModel* m, const LauncherTheme* th) {
    if (ImGui::BeginChild("identity", ImVec2(0, 0), ImGuiChildFlags_Border | ImGuiChildFlags_AutoResizeY)) {
        eyebrow_tracked(tr("ONLINE"));
        text_in(muted(th), tr("Player name"));
        ImGui::SetNextItemWidth(-1);
        ImGui::InputTextWithHint("##identity_name", tr("console default"), m->settings.identity_name,
                                 sizeof m->settings.identity_name);
        if (ImGui::IsItemHovered())
            rui_item_tooltip(tr("The name other players see online (the console nickname). Leave empty for the "
                                "default."));
        if (nonempty(m->identity_note)) {
            ImGui::Dummy(ImVec2(0, 4));
            wrapped_in(muted(th), m->identity_note);
        }
    }
    ImGui::EndChild();
}
