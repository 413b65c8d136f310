// Every test starts as a fresh process would: each subsystem's own reset,
// before the test and after it, so that no test sees another's leftovers
// and no fixture resets variables by hand.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "base/messages.h"
#include "base/settings.h"
#include "driver/prefetch_choice.h"
#include "factors/factors.h"
#include "primes/prime_sieve.h"
#include "progress/service.h"
#include "terms/term_list.h"
#include "tests/support/files.h"

inline void reset_every_subsystem()
{
  set_default_settings();    // run control: settings, cache sizes
  clear_terms();             // terms
  reset_factors();           // factors
  reset_progress();          // periodic service, clocks, progress line
  reset_prime_generator();   // prime generator
  reset_prefetch_choice();   // the run driver's prefetch decision
  reset_messages();          // console
}

class FreshProcess : public ::testing::Test {
protected:
  void SetUp() override { reset_every_subsystem(); }
  void TearDown() override { reset_every_subsystem(); }
};

template <typename Param>
class FreshProcessWithParam : public ::testing::TestWithParam<Param> {
protected:
  void SetUp() override { reset_every_subsystem(); }
  void TearDown() override { reset_every_subsystem(); }
};

// A fresh process with a temporary directory of its own, `dir`: removed
// after the test, kept and named when the test failed.
template <typename fresh_t>
class InTempDir : public fresh_t {
protected:
  std::string dir;
  void SetUp() override
  {
    fresh_t::SetUp();
    dir = make_temp_dir();
  }
  void TearDown() override
  {
    if (!::testing::Test::HasFailure())
      remove_tree(dir);
    else
      printf("kept %s\n", dir.c_str());
    fresh_t::TearDown();
  }
};

using FreshProcessInDir = InTempDir<FreshProcess>;
template <typename Param>
using FreshProcessInDirWithParam = InTempDir<FreshProcessWithParam<Param>>;
