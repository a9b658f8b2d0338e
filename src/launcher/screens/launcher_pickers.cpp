// The picker service: one request, served by the desktop dialog or, when that
// is missing or fails, handed whole to the built-in browser.
#include "launcher/screens/launcher_pickers.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "launcher/launcher_model.h"
#include "launcher/launcher_platform.h"
#include "base/env_switches.h"
#include "base/text_copy.h"

namespace fs = std::filesystem;

namespace {

const PickerNative kPlatformNative = {launcher_native_file_picker_available, launcher_try_pick_file,
                                      launcher_try_pick_save_file, launcher_try_pick_folder_in};
const PickerNative* s_native = &kPlatformNative;
bool s_failed = false;
// The desktop dialog writes here; valid only during the completion.
char s_buffer[512];

bool regular_file(const char* p) {
    std::error_code ec;
    return p && *p && fs::is_regular_file(p, ec);
}
bool folder(const std::string& p) {
    std::error_code ec;
    return !p.empty() && fs::is_directory(p, ec);
}


}  // namespace

bool picker_failed() { return s_failed; }
void pickers_test_reset_failed() { s_failed = false; }
void pickers_test_set_native(const PickerNative* native) { s_native = native ? native : &kPlatformNative; }

void ui_pick(LauncherModel* m, PickRequest r) {
    if (!s_native->available || !s_native->available()) {
        open_builtin_picker(m, std::move(r));
        return;
    }
    std::vector<const char*> pats;
    for (const std::string& p : r.patterns) pats.push_back(p.c_str());
    const char* const* arr = pats.empty() ? nullptr : pats.data();
    const int count = int(pats.size());
    const char* title = r.title.empty() ? nullptr : r.title.c_str();
    const char* label = r.filter_label.empty() ? nullptr : r.filter_label.c_str();
    s_buffer[0] = '\0';
    int res = -1;
    if (r.kind == 2)
        res = s_native->pick_folder_in(title, r.start_path.empty() ? nullptr : r.start_path.c_str(), s_buffer,
                                       sizeof s_buffer);
    else if (r.kind == 1)
        res = s_native->pick_save(title, arr, count, label, s_buffer, sizeof s_buffer);
    else if (r.kind == 0)
        res = s_native->pick_file(title, arr, count, label, s_buffer, sizeof s_buffer);
    if (res == 0) {
        if (r.on_done) r.on_done(nullptr);
    } else if (res == 1) {
        if (r.on_done) r.on_done(s_buffer);
    } else {
        s_failed = true;
        open_builtin_picker(m, std::move(r));
    }
}

void ui_pick_file(LauncherModel* m, const char* title, std::vector<std::string> patterns, const char* filter_label,
                  std::function<void(const char*)> on_done) {
    PickRequest r;
    r.kind = 0;
    if (title) r.title = title;
    r.patterns = std::move(patterns);
    if (filter_label) r.filter_label = filter_label;
    r.on_done = std::move(on_done);
    ui_pick(m, std::move(r));
}

void ui_pick_folder(LauncherModel* m, const char* title, std::function<void(const char*)> on_done) {
    PickRequest r;
    r.kind = 2;
    if (title) r.title = title;
    r.on_done = std::move(on_done);
    ui_pick(m, std::move(r));
}

PickRequest rom_pick_request(const LauncherModel* m, const char* title, const char* const* patterns, int count,
                             const char* filter_label, bool embedded) {
    PickRequest r;
    r.kind = 0;
    r.embedded = embedded;
    r.title = title && *title ? title : "Select game file";
    for (int i = 0; patterns && i < count; ++i)
        if (patterns[i]) r.patterns.emplace_back(patterns[i]);
    if (filter_label) r.filter_label = filter_label;
    if (m && regular_file(m->image_path)) r.start_path = m->image_path;
    else if (const char* hint = base_env("DIDEZO_DISC_HINT"); regular_file(hint)) r.start_path = hint;
    return r;
}

void request_rom_picker(LauncherModel* m, const char* title, const char* const* patterns, int count,
                        const char* filter_label, bool embedded) {
    PickRequest r = rom_pick_request(m, title, patterns, count, filter_label, embedded);
    r.on_done = [m](const char* path) {
        if (path) launcher_model_set_rom(m, path);
    };
    ui_pick(m, std::move(r));
}

void open_builtin_picker(const LauncherModel* m, PickRequest r) {
    BuiltinPickerState& s = builtin_picker();
    s = BuiltinPickerState{};
    s.open = true;
    s.focus_request = true;
    s.embedded = r.embedded;
    s.mode = r.kind;
    s.patterns = std::move(r.patterns);
    s.filter_label = std::move(r.filter_label);
    s.completion = std::move(r.on_done);
    base_copy_text(s.title, !r.title.empty() ? r.title
                       : r.kind == 2    ? std::string("Select folder")
                       : r.kind == 1    ? std::string("Save file")
                                        : std::string("Select file"));
    std::error_code ec;
    std::string at;
    if (regular_file(r.start_path.c_str()) || folder(r.start_path)) {
        at = r.start_path;
    } else if (m && regular_file(m->image_path)) {
        at = m->image_path;
    } else if (const char* app = base_env("DIDEZO_APPIMAGE_PATH");
               app && *app && folder(fs::path(app).parent_path().string())) {
        at = fs::path(app).parent_path().string();
    } else if (const char* home = base_env("HOME"); home && *home) {
        at = home;
    } else {
        at = fs::current_path(ec).string();
    }
    if (regular_file(at.c_str())) {
        const fs::path full = fs::absolute(at, ec);
        if (r.kind != 2) base_copy_text(s.selection, full.string());
        at = full.parent_path().string();
    }
    if (!folder(at)) at = fs::current_path(ec).string();
    base_copy_text(s.directory, at);
}
