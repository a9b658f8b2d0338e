// The lock that lets only one program of a multi-disc set run from one
// memory-card folder at a time (they share the cards).
#pragma once

// 1 acquired (held until the process ends), 0 another program holds it,
// -1 the lock file could not be opened or locked.
int psx_program_set_lock_acquire(const char* folder);
