// End-to-end tests: the built program, run in a fresh directory per test on
// files the test writes, compared by what it prints and writes. The same
// tests run against both forms of the program (--kelvarin=PATH).
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/program.h"

extern std::string kelvarin_binary;
// The independent reference for whole sieve runs (tests/reference).
extern std::string reference_binary;

class RunDir : public ::testing::Test {
protected:
  std::string dir;

  void SetUp() override
  {
    ASSERT_FALSE(kelvarin_binary.empty()) << "run with --kelvarin=PATH";
    dir = make_temp_dir();
  }
  void TearDown() override
  {
    if (!HasFailure())
      remove_tree(dir);
    else
      printf("kept %s\n", dir.c_str());
  }

  std::string path(const std::string &name) const { return dir + "/" + name; }
  void write(const std::string &name, const std::string &content) const { write_file(path(name), content); }
  std::string read(const std::string &name) const { return read_file(path(name)); }
  bool exists(const std::string &name) const { return file_exists(path(name)); }

  program_result run(const std::vector<std::string> &args, const program_options &options = {}) const
  {
    return run_program(kelvarin_binary, dir, args, options);
  }
  running_program start(const std::vector<std::string> &args, const program_options &options = {}) const
  {
    return start_program(kelvarin_binary, dir, args, options);
  }
};

// The program under test has its AVX2 path (the default without AVX-512 or
// with --no-avx512): a 64-bit build (the tests are built as the program
// is) on a processor with AVX2 and FMA, as the compiler's own test of the
// processor sees it.
inline bool default_path_is_avx2()
{
#if defined(__x86_64__)
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
#else
  return false;
#endif
}

// The program under test runs its AVX-512 path by default: a 64-bit build
// on a processor with AVX-512 F, DQ and VL besides AVX2 and FMA, with the
// system saving the zmm registers (the compiler's test asks XGETBV too).
inline bool default_path_is_avx512()
{
#if defined(__x86_64__)
  return default_path_is_avx2() && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
         __builtin_cpu_supports("avx512vl");
#else
  return false;
#endif
}

// The banner line every run prints first.
inline const std::string banner =
    "kelvarin 1.3.8 -- A sieve for Generalised Cullen/Woodall numbers n*b^n+/-1.\n";
