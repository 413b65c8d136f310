// Console and log-file messages, and the program's one way of failing.
//
// All console output goes to standard output. Complete lines scroll; one
// transient status line, ended by a carriage return, is overwritten by the
// next output. Logged messages are appended to `log_file` (once it is set)
// with a local time stamp, opening and closing the file for every line.
// Main thread only, but for `error` (and the allocators that call it),
// which any thread may call to end the process.
#pragma once

#define KELVARIN_PRINTF(f, a) __attribute__((format(printf, f, a)))

// Nonzero under a BOINC client: every warning and error also goes to
// standard error, which the client keeps as the slot's stderr.txt and
// uploads with the result, so that the reason of a failed task reaches the
// project. Set once by the run sequence right after BOINC's start.
extern int messages_to_stderr;

// Characters of the transient status line now on the console (0: none).
extern int status_line_length;

// Nonzero (the default): standard output is a terminal, where a transient
// line is overwritten in place. Zero (a pipe or a file, as under `| tee`):
// every line is complete, so that a log of the run reads line by line.
extern int console_is_terminal;

// As at the start of a process: no status line standing, on a terminal.
void reset_messages();

// newline nonzero: a complete line; zero: the transient status line, cut to
// 79 characters (a complete line too when the console is no terminal).
// Console only, never logged.
void print_line(int newline, const char *fmt, ...) KELVARIN_PRINTF(2, 3);

// A log-file line; also a console line when console is nonzero.
void log_printf(int console, const char *fmt, ...) KELVARIN_PRINTF(2, 3);

// "WARNING: " on console and in the log; the run goes on.
void warning(const char *fmt, ...) KELVARIN_PRINTF(1, 2);

// "ERROR: " on console and in the log, then exit status 1 at once: no
// checkpoint, no BOINC finish.
[[noreturn]] void error(const char *fmt, ...) KELVARIN_PRINTF(1, 2);

// Null in the program. A fuzzing harness, for which a fatal error is the
// normal answer to bad input, sets a routine that leaves the input (it must
// not return); `error` calls it after the message instead of exiting.
extern void (*fatal_error_hook)();

// The signature shared by `warning` and `error`, for callers that choose
// how a failure is reported.
using reporter_fn = void (*)(const char *fmt, ...);
