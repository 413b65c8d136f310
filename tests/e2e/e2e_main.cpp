/*
 * Defines the settings the tests share and fills them from the command line before any test runs.
 */
#include <cstring>
#include <string>

#include "tests/e2e/answer_cache.h"
#include "tests/e2e/e2e.h"

std::string kelvarin_binary;
std::string reference_binary;
std::string cache_dir;

int main(int argc, char **argv)
{
  ::testing::InitGoogleTest(&argc, argv);
  // GoogleTest has already removed its own flags; unknown arguments are ignored.
  for (int i = 1; i < argc; i++)
    if (strncmp(argv[i], "--kelvarin=", 11) == 0)
      kelvarin_binary = argv[i] + 11;
    else if (strncmp(argv[i], "--reference=", 12) == 0)
      reference_binary = argv[i] + 12;
    else if (strncmp(argv[i], "--cache=", 8) == 0)
      cache_dir = argv[i] + 8;
  return RUN_ALL_TESTS();
}
