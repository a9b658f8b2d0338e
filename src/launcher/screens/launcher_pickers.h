// Asking the user for a file or a folder: the desktop dialog first, the
// launcher's own browser when there is none or it fails. Callers never learn
// which of the two served them. UI thread only.
#pragma once
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "launcher/ingame_menu/launcher_theme.h"

struct LauncherModel;

struct PickRequest {
    int kind = 0;  // 0 open a file, 1 save a file, 2 choose a folder
    std::string title;
    std::vector<std::string> patterns;  // empty: any file
    std::string filter_label;
    std::string start_path;
    bool embedded = false;  // the setup wizard draws the browser itself
    std::function<void(const char* path)> on_done;  // null path: cancelled

    PickRequest() = default;
    PickRequest(PickRequest&&) = default;
    PickRequest& operator=(PickRequest&&) = default;
    PickRequest(const PickRequest&) = delete;
    PickRequest& operator=(const PickRequest&) = delete;
};

void ui_pick(LauncherModel* model, PickRequest request);
void ui_pick_file(LauncherModel* model, const char* title, std::vector<std::string> patterns,
                  const char* filter_label, std::function<void(const char*)> on_done);
void ui_pick_folder(LauncherModel* model, const char* title, std::function<void(const char*)> on_done);
PickRequest rom_pick_request(const LauncherModel* model, const char* title, const char* const* patterns, int count,
                             const char* filter_label, bool embedded);
void request_rom_picker(LauncherModel* model, const char* title, const char* const* patterns, int count,
                        const char* filter_label, bool embedded);
void open_builtin_picker(const LauncherModel* model, PickRequest request);

// A desktop dialog failed once in this process; the game panel then keeps
// offering the built-in browser.
bool picker_failed();

// The one built-in browser.
struct BuiltinPickerState {
    bool open = false;
    bool embedded = false;
    bool focus_request = false;
    int mode = 0;  // 0 open, 1 save as, 2 folder
    char title[96] = "Select file";
    char directory[1024] = "";
    char selection[1024] = "";
    char error[256] = "";
    bool overwrite_armed = false;
    std::vector<std::string> patterns;
    std::string filter_label;
    std::function<void(const char*)> completion;
};
BuiltinPickerState& builtin_picker();

void draw_builtin_rom_picker_contents(LauncherModel* model, const LauncherTheme* theme, bool in_popup);
void builtin_picker_finish(const char* path);
bool builtin_picker_matches(const char* path);
// The main window's modal around the browser, while a request that is not
// the wizard's is open.
void draw_builtin_picker_modal(LauncherModel* model, const LauncherTheme* theme);

// Tests: the desktop dialogs ui_pick calls; null restores the platform's.
struct PickerNative {
    int (*available)();
    int (*pick_file)(const char* title, const char* const* patterns, int count, const char* label, char* buf,
                     size_t size);
    int (*pick_save)(const char* title, const char* const* patterns, int count, const char* label, char* buf,
                     size_t size);
    int (*pick_folder_in)(const char* title, const char* start, char* buf, size_t size);
};
void pickers_test_set_native(const PickerNative* native);
// Tests: forgets a failed desktop dialog.
void pickers_test_reset_failed();
