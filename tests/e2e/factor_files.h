// Helpers for the tests that interrupt runs and then look at what they left:
// factor lines, whether any is there twice or cut, and waiting for a file to
// reach a state before the test acts (never for a time to pass).
#pragma once

#include <signal.h>
#include <time.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/e2e.h"
#include "tests/support/files.h"

inline std::vector<std::string> lines_of(const std::string &text)
{
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

inline size_t count_lines(const std::string &path)
{
  std::string text = read_file(path);
  return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

inline void sleep_seconds(double seconds)
{
  struct timespec t{static_cast<time_t>(seconds), static_cast<long>((seconds - static_cast<time_t>(seconds)) * 1e9)};
  while (nanosleep(&t, &t) != 0) {
  }
}

// Polls until the condition holds; false after `seconds` (a bound against
// a hung program, far above what any run needs).
inline bool wait_until(const std::function<bool()> &condition, double seconds = 120)
{
  for (double waited = 0; waited < seconds; waited += 0.02) {
    if (condition())
      return true;
    sleep_seconds(0.02);
  }
  return condition();
}

// Lines that occur more than once.
inline std::vector<std::string> repeated_lines(const std::string &text)
{
  std::vector<std::string> lines = lines_of(text), repeated;
  std::sort(lines.begin(), lines.end());
  for (size_t i = 1; i < lines.size(); i++)
    if (lines[i] == lines[i - 1] && (repeated.empty() || repeated.back() != lines[i]))
      repeated.push_back(lines[i]);
  return repeated;
}

// The p of a plain factor line "p | n*b^n+c".
inline uint64_t factor_prime(const std::string &line)
{
  return strtoull(line.c_str(), nullptr, 10);
}

inline std::set<std::string> line_set(const std::string &text)
{
  std::vector<std::string> lines = lines_of(text);
  return {lines.begin(), lines.end()};
}

// Both signs of about half the exponents in [low, high) of base 3: many
// factors at small primes, then fewer and fewer.
inline std::string both_signs_workload(uint32_t low, uint32_t high, uint32_t seed = 42)
{
  std::string abc = "ABC $a*3^$a$b\n";
  std::mt19937 rng(seed);
  for (uint32_t n = low; n < high; n++)
    if (rng() % 2 == 0)
      abc += std::to_string(n) + " -1\n" + std::to_string(n) + " +1\n";
  return abc;
}

// Starts a run in `dir` and kills it with `sig` once the factors file holds
// at least `lines` lines. The range cannot end before that.
inline program_result run_until_lines(const std::string &dir, const std::vector<std::string> &args, size_t lines,
                                      int sig = SIGKILL)
{
  running_program program = start_program(kelvarin_binary, dir, args, {});
  bool reached = wait_until([&] { return count_lines(dir + "/factors.txt") >= lines; });
  kill(program.pid, sig);
  program_result r = finish_program(program);
  EXPECT_TRUE(reached) << r.out;
  EXPECT_EQ(r.signal, sig) << r.out;
  return r;
}
