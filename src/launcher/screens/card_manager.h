// The memory-card manager: a modal launcher window showing the game's two
// cards as editable drafts. All card knowledge lives in the game's card
// service; the window sends numbered operations and redraws both drafts from
// the service's replies. Disk files change only when the user saves a card.
// UI thread only.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct LauncherModel;

extern "C" {
struct DidezoCardRequest {
    int32_t op;         // DidezoCardOp
    int32_t card;       // 0 or 1
    int32_t target;     // the other card of a copy
    int32_t confirmed;  // 1 for delete, revert and save
    uint64_t index;     // save index
    uint64_t generation;
    const char* path;  // UTF-8; empty when not needed
};

enum DidezoCardOp : int32_t {
    kCardOpOpen = 0,
    kCardOpRevert = 1,
    kCardOpCopy = 2,
    kCardOpDelete = 3,
    kCardOpImport = 4,
    kCardOpExport = 5,
    kCardOpSave = 6,
    kCardOpSaveAs = 7,
    kCardOpBackupPrimary = 8,
    kCardOpBackupSecondary = 9,
};

struct DidezoCardSave {
    const char* name;  // the PS1 file name
    const char* title;
    const char* region;
    const char* game_id;
    const char* raw_title;  // Shift-JIS as stored
    uint64_t size;
    uint32_t blocks;
    uint32_t icon_frames;  // at most 3
    uint32_t icons[3][16 * 16];  // alpha in the top byte
};

struct DidezoCardView {
    const char* path;
    const char* unavailable;  // why the card cannot be shown; empty when it can
    const char* message;
    int32_t loaded, valid, editable, writable, dirty, free_blocks;
    uint16_t used_blocks;  // bit b: block b + 1
    uint64_t generation;
    uint64_t save_count;
    const DidezoCardSave* saves;
};

struct DidezoCardService {
    int version;  // 1
    void* (*create)(void);
    void (*destroy)(void* handle);
    const DidezoCardView* (*view)(void* handle, int card);
    // 0 on failure with the error text in `reply`.
    int (*run)(void* handle, const DidezoCardRequest* request, char* reply, size_t cap);
    const char* (*backup_folder)(void* handle, int slot);
};
}

namespace cardview {
struct Save {
    std::string name, title, region, game_id, raw_title;
    uint64_t size = 0;
    uint32_t blocks = 0;
    uint32_t icon_frames = 0;
    std::vector<uint32_t> icons;  // icon_frames * 256
};
struct Card {
    std::vector<Save> saves;
    std::vector<std::string> messages, notes;
    bool used[15] = {};
};
struct View {
    std::string path;
    bool read_only = false;
    Card card;
    int free_blocks = 0;
    bool valid = false, editable = false;
    std::string unavailable;
    int selected = -1;
    uint64_t generation = 0;
    bool loaded = false, dirty = false, writable = false;
};
// The drag-and-drop payload "PS1_CARD_SAVE".
struct Drag {
    int32_t card;
    int32_t pad;
    uint64_t index;
    uint64_t generation;
};
static_assert(sizeof(Drag) == 24);
}  // namespace cardview

namespace cardpicker {
enum Kind { kOpenCard = 0, kSaveCardAs = 1, kImportMcs = 2, kExportMcs = 3 };
}

namespace card_manager_ui {
// What to do once unsaved changes are settled.
enum Next { kNone = 0, kOpenChosen = 1, kReread = 2, kClose = 3, kQuit = 4 };
using Continuation = std::function<void()>;

bool is_open();
// Clears the message line.
void reset_message();
void set_error(const char* text);
// The message line.
const char* error_text();
// Releases the service handle and forgets every view, prompt and pick.
void shutdown();
// Takes the table and a created handle and shows the window.
void open(const DidezoCardService* service, void* handle);
// Reads a card file into card 0 or 1's draft; 1 on success.
int load(int card, const char* path);

// The window, while open; the frame loop calls it after the dashboard.
void draw(LauncherModel* model);
// The launcher is asked to close: true when the close is held because a
// draft is dirty (the manager shows the unsaved-changes dialog).
bool hold_quit();
// True once when the manager closed for a held quit.
bool take_quit_after();
// After the frame was presented: serves a pending file pick.
void serve_pick();

// The operations behind the window's buttons; each reports through the
// message line.
const cardview::View& view(int card);
std::string fit(const std::string& text, float width);
void request_open(int card, Continuation then);
void request_replace(int card, Next next, const std::string& path, Continuation then);
void request_export(int card);
void request_delete(int card);
void copy_entry(int card, uint64_t index, int target, uint64_t generation);
// Only one pick may be pending.
void pick(cardpicker::Kind kind, const std::string& default_path, std::function<void(const std::string&)> then);
int save_now(int card, const std::string& path);
void continue_guard();
// The dialogs' state, for tests.
struct Prompts {
    bool save_shown = false;
    int save_card = 0;
    uint64_t save_generation = 0;
    std::string save_path;
    bool delete_shown = false;
    int delete_card = 0;
    int delete_index = -1;
    uint64_t delete_generation = 0;
    std::string delete_title, delete_name;
    Next guard = kNone;
    int guard_card = 0;
    bool details_shown = false;
    int details_card = 0;
    bool pick_pending = false;
};
const Prompts& prompts();
// Opens the save confirmation for the card (empty path: its own file).
void request_save(int card, const std::string& path);
// The guard dialog's buttons.
void guard_keep_editing();
void guard_discard();
void guard_save_and_continue();
// The delete and save dialogs' confirm buttons.
void confirm_delete();
void confirm_save();
// The frame when the window's close button was used.
void request_close();
}  // namespace card_manager_ui
