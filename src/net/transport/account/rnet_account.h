// The player's sign-in to the lobby server: a Discord sign-in done once, a
// stored per-player credential, and a fresh session token from it on each
// start by challenge and response. Network work runs on one short-lived
// detached worker at a time; the caller (the launcher's or lobby's thread)
// starts actions and reads the results through getters that never block on
// the network. Module state, one per process.
#pragma once

// Where the credential is kept; null or empty: "netplay_secret" in the
// working directory.
void rnet_account_set_secret_path(const char* path);
// Server host and port from the lobby's "ws://" or "wss://" URL (null leaves
// them); the first call also loads the stored credential.
void rnet_account_init(const char* lobby_url);
// Starts the one automatic session resume of this process when a credential
// is stored; call every frame.
void rnet_account_pump();
// 0 once the server said it offers no Discord sign-in, else 1.
int rnet_account_available();
// A Discord sign-in; stops a previous worker first (waiting up to 2 s).
// 0, or -1 with the error text set.
int rnet_account_login_begin();
// 0, or -1 while a worker runs or when none can start.
int rnet_account_sign_out();
// Renames the player, waiting up to 4 s for the answer. 0, or -1 for an
// empty handle, a running worker, or a rename that ended with an error text.
int rnet_account_set_handle(const char* handle);

enum {
    RNET_ACCOUNT_SIGNED_OUT = 0,
    RNET_ACCOUNT_WORKING = 1,
    RNET_ACCOUNT_SIGNED_IN = 2,
    RNET_ACCOUNT_FAILED = 3,
};
int rnet_account_state();
// Copies of the texts, valid on the calling thread until its next call of
// the same getter; never null.
const char* rnet_account_handle();
const char* rnet_account_username();
const char* rnet_account_error();
const char* rnet_account_session();

// Hands an http(s) URL to the system's URL opener ("xdg-open", "open" on
// macOS) found in PATH; 1 when it accepted it (or still runs after 2 s).
int rnet_open_url(const char* url);

// Test seams. Every wait of the worker (between polls, before a retry) goes
// through the hook when one is set; null restores sleeping.
using RnetAccountWaitFn = void (*)(int ms, void* user);
void rnet_account_set_wait_hook(RnetAccountWaitFn fn, void* user);
// Waits for a running worker (up to 10 s) and forgets everything, as if the
// process had just started. 0, or -1 when the worker did not finish.
int rnet_account_reset_for_test();
