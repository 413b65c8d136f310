#include <cstdlib>

#include "base/files.h"
#include "terms/abc_reader.h"

// One buffer for every caller, grown to the longest line seen: a long
// comment or header is read whole, so its tail never poses as a line.
static char *line_buffer;
static size_t line_capacity;

const char *read_line(FILE *file)
{
  while (getline(&line_buffer, &line_capacity, file) >= 0) {
    line_number++;
    const char *text = line_buffer;
    while (is_white(*text))
      text++;
    if (*text != '\0' && *text != '#')
      return text;
  }
  return nullptr;
}
