/*
 * Reads the head of a text queue of ranges, and separately drops it by rewriting the file. The two
 * steps share no state: removal finds the line again by skipping leading white space as the scan
 * did, so it must follow a successful read of the same path.
 */
#include "app/work_file.h"

#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <string>

#include "base/files.h"
#include "base/messages.h"

// B * 10^9 must stay below 2^64.
static constexpr uint64_t highest_range_end = 18446744073u;

bool read_work_item(const char *path, uint64_t *a, uint64_t *b)
{
  FILE *file = open_or_report(path, "r", error);
  unsigned long long start = 0, end = 0;
  // The suppressed separator is not counted, so "1000-2000" gives 2; a newline is no separator, so
  // a pair split over two lines gives 1.
  int fields = fscanf(file, "%llu%*[-,\t ]%llu", &start, &end);
  close_or_warn(file, path);

  if (fields == EOF)
    return false;
  if (fields < 2)
    error("Malformed first line in `%s'.", path);
  if (start >= end)
    error("Bad range %llu,%llu in `%s'.", start, end, path);
  if (end > highest_range_end)
    error("Range end %llu too high in `%s'.", end, path);
  *a = start;
  *b = end;
  return true;
}

static std::string read_whole_file(const char *path)
{
  FILE *file = open_or_report(path, "r", error);
  std::string content;
  char chunk[4096];
  size_t got;
  while ((got = fread(chunk, 1, sizeof chunk, file)) > 0)
    content.append(chunk, got);
  close_or_warn(file, path);
  return content;
}

void remove_work_item(const char *path)
{
  std::string content = read_whole_file(path);

  // The item was read after any leading white space, blank lines included,
  // so those go with the line that holds it.
  size_t start = 0;
  while (start < content.size() && isspace(static_cast<unsigned char>(content[start])))
    start++;
  size_t line_end = content.find('\n', start);
  // For "\n1-2\n3-4\n", start is 1, line_end 4 and rest 5, leaving "3-4\n"; an unterminated last
  // line leaves nothing.
  size_t rest = line_end == std::string::npos ? content.size() : line_end + 1;

  FILE *file = open_replacement(path, error);
  fwrite(content.data() + rest, 1, content.size() - rest, file);
  commit_replacement(file, path);
}
