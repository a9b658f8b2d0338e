// The sign-in's readers of server answers, shared with their fuzz target.
#pragma once
#include <cstddef>

namespace rnet_account_impl {

// The string value of the first "key" in a JSON text, with \n, \r, \t and
// \<c> undone, cut to size - 1; 1 when it is non-empty. The structure
// around the key is not checked.
int json_str(const char* json, const char* key, char* out, size_t size);
// An HTTP/1.1 reply as read from the socket: its status, and its body (the
// text after the first blank line, cut to body_size - 1). -4 for a reply too
// short or without a status.
int parse_reply(const char* reply, size_t length, char* body, size_t body_size);
// A text for a request body: backslash before " and \, control characters
// dropped, cut (never inside an escape) to fit out_size with its NUL.
void escape_field(const char* text, char* out, size_t out_size);

}  // namespace rnet_account_impl
