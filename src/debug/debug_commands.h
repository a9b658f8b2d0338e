// Command handlers of the debug server, by family.
#pragma once

// Core.
void cmd_ping(int id, const char* line);
void cmd_quit(int id, const char* line);
// Commands whose family is not built in this program: "not available".
void cmd_not_available(int id, const char* line);

// Diagnostic rings.
void cmd_parity_dump(int id, const char* line);
void cmd_parity_ctl(int id, const char* line);
void cmd_devtrace_dump(int id, const char* line);
void cmd_devtrace_ctl(int id, const char* line);
void cmd_ce_profile(int id, const char* line);
void cmd_unknown_dispatch_log(int id, const char* line);
void cmd_bioscall_dump(int id, const char* line);

// Makes the poll that runs `quit` deliver the reply, stop the server and
// end the process with status 0.
void debug_server_request_quit_after_reply();
