// The chat widget of the lobby room and of the room browser's server chat: a
// scrolling log that hides ignored and blocked accounts, the player menu on
// other players' names, and an input line whose emoji turn into sprite
// glyphs while editing and back into text when sent. The panel keeps nothing
// between frames; the caller owns the input line, the seen serial and the
// refocus flag. UI thread only, inside a frame.
#pragma once
#include <cstdint>

#include "launcher/ingame_menu/launcher_theme.h"
#include "launcher/launcher_c_api.h"

struct LauncherModel;
struct ImGuiInputTextCallbackData;

// The four operations a panel calls, each with `user` first.
struct ChatPanelIo {
    void* user;
    int32_t (*send)(void* user, const char* text);  // 0 accepted
    int32_t (*count)(void* user);
    int32_t (*get)(void* user, int32_t index, DidezoLauncherCNetplayChatMessage* out);  // non-zero filled
};

constexpr int kChatInputSize = 256;

// `input` holds kChatInputSize bytes. A failed send puts `send_failure` into
// the model's netplay status and keeps the typed line.
void draw_chat_panel(LauncherModel* model, const LauncherTheme* theme, const ChatPanelIo& io, const char* id,
                     const char* title, const char* empty_text, const char* input_hint, const char* send_failure,
                     char* input, uint32_t* seen_serial, bool* refocus);

// The input line's edit callback: re-converts the whole line so pasted emoji
// become glyphs, keeping the cursor after what was before it.
int emoji_input_callback(ImGuiInputTextCallbackData* data);
