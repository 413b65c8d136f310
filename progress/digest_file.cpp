/*
 * Writes the one-line digest record and reads it back, with one formatter behind both directions.
 * The writer takes the range, the input's fingerprint and work_digest as they stand at the call.
 * The parser scans the fields, formats them again and compares the texts, so a change to the
 * format also changes which lines it accepts.
 */
#include "progress/digest_file.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "base/files.h"
#include "base/messages.h"
#include "base/settings.h"
#include "base/sieve_range.h"
#include "terms/work_digest.h"

// The fields after the version, the same in every version's line.
#define KELVARIN_DIGEST_FIELDS "range=%" PRIu64 "-%" PRIu64 " input=%u:%016" PRIx64 " digest=%016" PRIx64 "\n"

void format_digest_record(const digest_record &r, char *line, size_t size)
{
  if (r.version <= 1)
    snprintf(line, size, "kelvarin digest " KELVARIN_DIGEST_FIELDS, r.p0, r.p1, r.input_terms, r.input_hash,
             r.digest);
  else
    snprintf(line, size, "kelvarin digest version=%u " KELVARIN_DIGEST_FIELDS, r.version, r.p0, r.p1, r.input_terms,
             r.input_hash, r.digest);
}

void write_digest_file()
{
  if (digest_file == nullptr)
    return;
  input_fingerprint input = work_input_fingerprint();
  digest_record record = {work_digest_version, current_range.start, current_range.p1, input.terms, input.hash,
                          work_digest};
  // With every number at full width a line takes 141 characters.
  char line[200];
  format_digest_record(record, line, sizeof line);
  FILE *file = open_replacement(digest_file, error);
  fputs(line, file);
  if (!commit_replacement(file, digest_file))
    error("Cannot write the digest to `%s'.", digest_file);
}

bool parse_digest_record(const char *text, digest_record *record)
{
  digest_record r{};
  r.version = 1;
  const char *fields = text;
  int end = -1;
  if (sscanf(text, "kelvarin digest version=%u %n", &r.version, &end) == 1 && end > 0)
    fields += end;
  else if (strncmp(text, "kelvarin digest ", 16) == 0)
    fields += 16;
  else
    return false;
  // Cleared of the version scan's value: %n is stored only once everything before it matched, and
  // sscanf does not count it among the five.
  end = -1;
  if (sscanf(fields, "range=%" SCNu64 "-%" SCNu64 " input=%u:%16" SCNx64 " digest=%16" SCNx64 "%n", &r.p0, &r.p1,
             &r.input_terms, &r.input_hash, &r.digest, &end) != 5 || end < 0)
    return false;
  // Exactly the line the program writes: its own output, read back whole.
  // A version line of the first definition is no line the program writes.
  char again[200];
  // Refuses what sscanf lets through, such as leading zeros, capital hex digits or text after the
  // newline. A written-out version=1 fails too, since it formats without that field.
  format_digest_record(r, again, sizeof again);
  if (r.version < 1 || strcmp(text, again) != 0)
    return false;
  *record = r;
  return true;
}
