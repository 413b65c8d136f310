// Running product code under test with its standard output captured: in
// this process, or in a child for code that may end the process (`error`).
#pragma once

#include <functional>
#include <string>

std::string capture_stdout(const std::function<void()> &body);

struct child_result {
  int exit_code;     // -1 when killed by a signal
  int signal;        // 0 when it exited
  std::string out;   // its standard output
};

// Runs body in a forked child; a body that returns exits with status 0.
child_result run_in_child(const std::function<void()> &body);
