/*
 * Parses the tools' decimal numbers and ranges strictly, refusing trailing text and values of 2^62
 * or more.
 */
#include "project/numbers.h"

#include <cstdlib>
#include <cstring>
#include <string>

bool read_number(const char *text, uint64_t *value)
{
  const uint64_t limit = uint64_t{1} << 62;
  if (*text < '0' || *text > '9')
    return false;
  char *end;
  uint64_t v = strtoull(text, &end, 10);
  if (*end == 'e' || *end == 'E') {
    char *exponent_end;
    unsigned long exponent = strtoul(end + 1, &exponent_end, 10);
    if (exponent_end == end + 1 || *exponent_end != '\0')
      return false;
    // Checking before each step keeps v from overflowing: 25e9 starts at 25 and is multiplied by
    // ten nine times.
    for (; exponent > 0; exponent--) {
      if (v > limit / 10)
        return false;
      v *= 10;
    }
    end = exponent_end;
  }
  // A number too large for strtoull comes back as the largest value, which the limit also refuses.
  if (*end != '\0' || v >= limit)
    return false;
  *value = v;
  return true;
}

bool read_range(const char *text, uint64_t *from, uint64_t *to)
{
  const char *dash = strchr(text, '-');
  if (dash == nullptr)
    return false;
  std::string first(text, dash);
  return read_number(first.c_str(), from) && read_number(dash + 1, to) && *from <= *to;
}
