// The chat filter, which masks blocked words of a received chat line with
// asterisks, and the builder of the lobby's "chat_report" message. The
// filter works in fixed module storage built on first use and must be called
// from one thread at a time (the lobby client's); the report builder keeps
// no state.
#pragma once
#include <cstddef>

// Masks blocked words in place (UTF-8, NUL-terminated within capacity). The
// number of masked spans; 0 leaves the text unchanged: filter off, no words,
// an empty, invalid or unterminated text, or one over 1024 code points.
int rnet_chat_filter_apply(char* text, size_t capacity);
// Copies source into destination (cut to size - 1 bytes, at a character
// boundary) and filters the copy; an absent source gives an empty text and 0.
int rnet_chat_filter_copy(const char* source, char* destination, size_t size);
// 1 when filtering is on and the table holds a word.
int rnet_chat_filter_enabled();
int rnet_chat_filter_word_count();
// Test seam: rebuilds the table from a list in the shipped format (and reads
// RNET_CHAT_FILTER again); null goes back to the shipped list.
void rnet_chat_filter_load_list_for_test(const char* list);

// Where a report was made; absent texts are empty.
struct rnet_chat_report_context {
    const char* game;
    const char* game_version;
    const char* platform;
    const char* server;
    const char* lobby;
    const char* scope;  // "lobby" in a room, "server" outside
};

// The "chat_report" message for up to 16 message ids. Its length, or 0 when
// the buffer is absent or under 64 bytes, no id is usable, or it does not fit.
int rnet_chat_report_build(char* buffer, size_t size, const char* const* message_ids, int id_count,
                           const char* reason, const char* note, const rnet_chat_report_context* context);
