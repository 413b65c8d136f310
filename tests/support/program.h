// Running the built program in a directory of its own and collecting what
// it prints, how it ended, and (for signal tests) talking to it while it runs.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

struct program_result {
  int exit_code = -1;   // -1 when killed by a signal or timed out
  int signal = 0;       // the signal that ended it, 0 when it exited
  bool timed_out = false;
  std::string out;      // standard output
};

struct running_program {
  pid_t pid = -1;
  int out_fd = -1;
  std::string out;      // output read so far
};

struct program_options {
  std::vector<int> ignored_signals;   // SIG_IGN in the child before exec
  int timeout_seconds = 120;
  bool merge_stderr = false;           // standard error into the captured output
  unsigned long address_space_bytes = 0;   // RLIMIT_AS of the child; 0: as the test's own
  // Standard output a pseudo-terminal (raw: the bytes as written) instead
  // of a pipe.
  bool terminal = false;
  // Nonzero: the child may run on only this many CPUs, the first of the
  // caller's own (at most as many as the caller has).
  unsigned cpus = 0;
};

// The CPUs this process may run on.
unsigned allowed_cpus();

running_program start_program(const std::string &binary, const std::string &dir,
                              const std::vector<std::string> &args,
                              const program_options &options = {});

// Reads output until it contains `text`; false on end of output or timeout.
bool wait_for_output(running_program &program, const std::string &text, int timeout_seconds);

// Reads the rest of the output and reaps the process (killing it after the
// timeout).
program_result finish_program(running_program &program, int timeout_seconds = 120);

program_result run_program(const std::string &binary, const std::string &dir,
                           const std::vector<std::string> &args,
                           const program_options &options = {});
