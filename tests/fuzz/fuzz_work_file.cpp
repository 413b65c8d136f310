// The work file: the first range is read, and the queue is rewritten
// without the line that held it, every later byte kept.
#include <cctype>
#include <string>

#include "app/work_file.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/support/files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  fuzz_setup();
  const char *path = fuzz_input("work.txt", data, size);
  const std::string queue(reinterpret_cast<const char *>(data), size);
  survives_fatal([&] {
    uint64_t a = 0, b = 0;
    if (!read_work_item(path, &a, &b))
      return;
    if (a >= b)
      fuzz_fail("an empty range was taken");
    remove_work_item(path);
    size_t start = 0;
    while (start < queue.size() && isspace(static_cast<unsigned char>(queue[start])))
      start++;
    size_t end = queue.find('\n', start);
    if (read_file(path) != (end == std::string::npos ? "" : queue.substr(end + 1)))
      fuzz_fail("the rest of the queue was not kept");
  });
  return 0;
}
