// How the bottom layer ends the run when it cannot go on (memory ran out).
// Showing and logging the message and the exit status belong to the
// program: it points this at its one fatal-error routine, `error`
// (base/messages.cpp); the allocators, tables and bitmaps of base/ end a
// run through it.
// The routine does not return.
#pragma once

using fatal_routine = void (*)(const char *fmt, ...);
extern const fatal_routine fatal_error;
