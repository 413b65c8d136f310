// The fixture of the factor tests: a fresh process in a temporary
// directory, both signs, its factors written to factors.txt there.
#pragma once

#include <string>

#include "base/settings.h"
#include "tests/support/fresh_process.h"

class FactorsInDir : public FreshProcessInDir {
protected:
  std::string factors;   // the factors file's path
  void SetUp() override
  {
    FreshProcessInDir::SetUp();
    cullen = woodall = 1;
    factors = dir + "/factors.txt";
    factors_file = factors.c_str();
  }
};
