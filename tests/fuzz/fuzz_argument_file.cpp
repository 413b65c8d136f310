// The argument file: its first line split into words that stand for the
// command line.
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/run.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  fuzz_setup();
  const char *path = fuzz_input("kelvarin-command-line.txt", data, size);
  char program[] = "kelvarin";
  char *original[] = {program, nullptr};
  int argc = 1;
  char **argv = original;
  read_argument_file(&argc, &argv, path);
  if (argv == original)
    return 0;
  if (argc < 1 || argv[argc] != nullptr)
    fuzz_fail("the vector does not end in a null after its words");
  for (int i = 0; i < argc; i++)
    if (argv[i][0] == '\0' || strpbrk(argv[i], " \t\r\n") != nullptr)
      fuzz_fail("a word is empty or holds a separator");
  // The words lie in one buffer, after the white space that led the line.
  const std::string text(reinterpret_cast<const char *>(data), size);
  free(argv[0] - text.find_first_not_of(" \t\r\n"));
  free(argv);
  return 0;
}
