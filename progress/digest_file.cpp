#include "progress/digest_file.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "base/files.h"
#include "base/messages.h"
#include "base/settings.h"
#include "base/sieve_range.h"
#include "terms/work_digest.h"

static const char record_format[] =
    "kelvarin digest range=%" PRIu64 "-%" PRIu64 " input=%u:%016" PRIx64 " digest=%016" PRIx64 "\n";

void write_digest_file()
{
  if (digest_file == nullptr)
    return;
  input_fingerprint input = work_input_fingerprint();
  FILE *file = open_replacement(digest_file, error);
  fprintf(file, record_format, current_range.start, current_range.p1, input.terms, input.hash, work_digest);
  if (!commit_replacement(file, digest_file))
    error("Cannot write the digest to `%s'.", digest_file);
}

bool parse_digest_record(const char *text, digest_record *record)
{
  digest_record r{};
  int end = -1;
  if (sscanf(text, "kelvarin digest range=%" SCNu64 "-%" SCNu64 " input=%u:%16" SCNx64 " digest=%16" SCNx64 "%n",
             &r.p0, &r.p1, &r.input_terms, &r.input_hash, &r.digest, &end) != 5 || end < 0)
    return false;
  // Exactly the line the program writes: its own output, read back whole.
  char again[160];
  snprintf(again, sizeof again, record_format, r.p0, r.p1, r.input_terms, r.input_hash, r.digest);
  if (strcmp(text, again) != 0)
    return false;
  *record = r;
  return true;
}
