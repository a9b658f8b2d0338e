// What the lobby asks of the account sign-in and the chat services: the
// session token sent with hello, the chat report message and the chat word
// filter. Main thread.
#pragma once
#include <cstddef>

// The signed-in account's session token; "" when not signed in.
const char* rnet_account_session();
// A "chat_report" message from `count` message ids, a reason, a note and six
// context texts (game, game version, platform, server, lobby, scope) into
// `buf`; its length, or 0 when it does not fit or no id is usable.
int rnet_chat_report_build(char* buf, std::size_t size, const char* const* mids, int count, const char* reason,
                           const char* note, const char* const context[6]);
// Masks the words of the chat word list in `text` in place.
void rnet_chat_filter_apply(char* text, std::size_t size);
