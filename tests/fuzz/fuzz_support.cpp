#include "tests/fuzz/fuzz_support.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>

#include "base/messages.h"

namespace {

struct fatal_input {};

// Streams opened by the code under test, closed again after a fatal input
// so that no descriptor leaks from one input to the next. The linker
// routes the program's fopen and fclose here (-Wl,--wrap).
std::set<FILE *> *open_streams;

// Where the inputs are written; the current directory is left alone, for
// libFuzzer reads and writes its corpus by the names it was given.
std::string *private_dir;

}  // namespace

extern "C" FILE *__real_fopen(const char *name, const char *mode);
extern "C" int __real_fclose(FILE *file);

extern "C" FILE *__wrap_fopen(const char *name, const char *mode)
{
  FILE *file = __real_fopen(name, mode);
  if (file != nullptr && open_streams != nullptr)
    open_streams->insert(file);
  return file;
}

// The program's own files are built with 64-bit offsets.
extern "C" FILE *__wrap_fopen64(const char *name, const char *mode)
{
  return __wrap_fopen(name, mode);
}

extern "C" int __wrap_fclose(FILE *file)
{
  if (open_streams != nullptr)
    open_streams->erase(file);
  return __real_fclose(file);
}

void fuzz_setup()
{
  static bool done = false;
  if (done)
    return;
  done = true;
  if (freopen("/dev/null", "w", stdout) == nullptr)
    fuzz_fail("cannot silence standard output");
  fatal_error_hook = [] { throw fatal_input{}; };
  open_streams = new std::set<FILE *>;
  const char *tmp = getenv("TMPDIR");
  private_dir = new std::string(std::string(tmp && *tmp ? tmp : "/tmp") + "/kelvarin-fuzz-XXXXXX");
  if (mkdtemp(private_dir->data()) == nullptr)
    fuzz_fail("cannot make a private directory");
}

const char *fuzz_input(const char *name, const uint8_t *data, size_t size)
{
  static std::map<std::string, std::string> paths;
  auto [at, added] = paths.try_emplace(name, *private_dir + "/" + name);
  const char *path = at->second.c_str();
  FILE *file = __real_fopen(path, "wb");
  if (file == nullptr || fwrite(data, 1, size, file) != size || __real_fclose(file) != 0)
    fuzz_fail("cannot write the input file");
  return path;
}

bool survives_fatal(const std::function<void()> &body)
{
  try {
    body();
    return true;
  } catch (const fatal_input &) {
    for (FILE *file : *open_streams)
      __real_fclose(file);
    open_streams->clear();
    return false;
  }
}

void fuzz_fail(const char *what)
{
  fprintf(stderr, "harness check failed: %s\n", what);
  abort();
}
