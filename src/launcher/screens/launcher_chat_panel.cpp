#include "launcher/screens/launcher_chat_panel.h"

#include <imgui.h>

#include <algorithm>
#include <cstring>

#include "launcher/launcher_model.h"
#include "launcher/netplay_ui/emoji.h"
#include "launcher/netplay_ui/moderation.h"
#include "launcher/screens/launcher_netplay_services.h"
#include "launcher/screens/launcher_screen_text.h"
#include "launcher/screens/launcher_widgets.h"

using rui::tr;

namespace {

// Lines are converted into these every frame; longer ones are cut.
constexpr size_t kNameShown = 128, kTextShown = 640;

template <size_t N>
void terminate(char (&field)[N]) {
    field[N - 1] = '\0';
}

void chat_line(LauncherModel* m, const LauncherTheme* th, DidezoLauncherCNetplayChatMessage& msg) {
    terminate(msg.name);
    terminate(msg.message_id);
    terminate(msg.account_id);
    terminate(msg.text);
    char text[kTextShown];
    emoji_display(msg.text, text, sizeof text);
    if (msg.system) {
        rui_text_wrapped(th ? th->text_muted : nullptr, text);
        return;
    }
    // Ignoring covers blocked accounts too.
    if (!msg.self && didezo_moderation_is_ignored(msg.account_id)) return;
    char name[kNameShown];
    emoji_display(msg.name[0] ? msg.name : "?", name, sizeof name);
    rui_text(th ? (msg.self ? th->good : th->accent) : nullptr, name);
    if (!msg.self) np_player_menu(m, th, msg.account_id, msg.name, msg.message_id);
    ImGui::SameLine(0, 6);
    rui_text_wrapped(nullptr, text);
}

// Sends the typed line without its outer blanks; a line of blanks stays.
void send_line(LauncherModel* m, const ChatPanelIo& io, const char* send_failure, char* input) {
    const char* start = input;
    while (*start == ' ') ++start;
    size_t n = std::strlen(start);
    while (n && start[n - 1] == ' ') --n;
    if (n == 0) return;
    char trimmed[kChatInputSize];
    std::memcpy(trimmed, start, n);
    trimmed[n] = '\0';
    char plain[kEmojiRestoreSize];
    emoji_restore(trimmed, plain);
    if (io.send && io.send(io.user, plain) == 0) {
        input[0] = '\0';
        return;
    }
    copy_str(m->netplay_status, sizeof m->netplay_status, tr(send_failure));
}

}  // namespace

void draw_chat_panel(LauncherModel* m, const LauncherTheme* th, const ChatPanelIo& io, const char* id,
                     const char* title, const char* empty_text, const char* input_hint, const char* send_failure,
                     char* input, uint32_t* seen_serial, bool* refocus) {
    ImGui::PushID(id);
    rui_text(th ? th->heading : nullptr, tr(title));
    ImGui::Spacing();
    const int n = io.count ? io.count(io.user) : 0;
    const float log_h = std::max(ImGui::GetContentRegionAvail().y - (ImGui::GetFrameHeight() + 10), 80.0f);
    ImGui::BeginChild("##chat_log", ImVec2(0, log_h), ImGuiChildFlags_Borders);
    ImGui::PushTextWrapPos(0);
    uint32_t last = *seen_serial;
    if (n < 1) rui_text_wrapped(th ? th->text_muted : nullptr, tr(empty_text));
    for (int i = 0; i < n && io.get; ++i) {
        DidezoLauncherCNetplayChatMessage msg{};
        if (!io.get(io.user, i, &msg)) continue;
        last = msg.serial;
        ImGui::PushID(i);
        chat_line(m, th, msg);
        ImGui::PopID();
    }
    // Hidden lines move the log too: their serial is the newest.
    if (last != *seen_serial) {
        ImGui::SetScrollHereY(1.0f);
        *seen_serial = last;
    }
    ImGui::PopTextWrapPos();
    ImGui::EndChild();

    ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x - 72 - 8);
    if (*refocus) {
        ImGui::SetKeyboardFocusHere();
        *refocus = false;
    }
    bool submit = ImGui::InputTextWithHint(
        "##chat_edit", tr(input_hint), input, kChatInputSize,
        ImGuiInputTextFlags_EnterReturnsTrue | ImGuiInputTextFlags_CallbackEdit, emoji_input_callback);
    if (submit) *refocus = true;
    ImGui::SameLine(0, 8);
    if (ImGui::Button(tr("Send"), ImVec2(72, 0))) submit = true;
    if (submit) send_line(m, io, send_failure, input);
    ImGui::PopID();
}

int emoji_input_callback(ImGuiInputTextCallbackData* data) {
    if (!data || data->EventFlag != ImGuiInputTextFlags_CallbackEdit) return 0;
    char plain[kEmojiRestoreSize], shown[kEmojiRestoreSize];
    emoji_restore(data->Buf, plain);
    emoji_display(plain, shown, sizeof shown);
    if (std::strcmp(shown, data->Buf) == 0) return 0;
    const size_t length = std::strlen(shown);
    if (length >= size_t(std::max(data->BufSize, 0))) return 0;
    const int cursor = std::min(std::clamp(data->CursorPos, 0, data->BufTextLen), int(kEmojiRestoreSize) - 1);
    char before[kEmojiRestoreSize];
    std::memcpy(before, data->Buf, size_t(cursor));
    before[cursor] = '\0';
    char before_plain[kEmojiRestoreSize], before_shown[kEmojiRestoreSize];
    emoji_restore(before, before_plain);
    emoji_display(before_plain, before_shown, sizeof before_shown);
    const int at = int(std::strlen(before_shown));
    data->DeleteChars(0, data->BufTextLen);
    data->InsertChars(0, shown);
    data->CursorPos = data->SelectionStart = data->SelectionEnd = at;
    return 0;
}
