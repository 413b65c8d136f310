#include <cstring>
#include <string>

#include "tests/e2e/e2e.h"

std::string kelvarin_binary;

int main(int argc, char **argv)
{
  ::testing::InitGoogleTest(&argc, argv);
  for (int i = 1; i < argc; i++)
    if (strncmp(argv[i], "--kelvarin=", 11) == 0)
      kelvarin_binary = argv[i] + 11;
  return RUN_ALL_TESTS();
}
