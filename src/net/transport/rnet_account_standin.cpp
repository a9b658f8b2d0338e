// Least account sign-in and chat services: no account can sign in yet, so
// there is no session token; no report can be built (the lobby then refuses
// the report rather than claim it was sent); no word list, so chat passes
// unfiltered.
#include "net/transport/rnet_account.h"

const char* rnet_account_session() { return ""; }

int rnet_chat_report_build(char* buf, std::size_t size, const char* const*, int, const char*, const char*,
                           const char* const[6]) {
    if (buf && size) buf[0] = 0;
    return 0;
}

void rnet_chat_filter_apply(char*, std::size_t) {}
