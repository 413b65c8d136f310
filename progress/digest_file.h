// The digest file: one line that a BOINC project's validator reads beside
// the factors file and the ABC output, which keep their formats. Written
// once a range is complete:
//   "kelvarin digest range=P0-P1 input=T:HASH digest=HEX"
// P0 and P1 the range, T and HASH the input's real terms as the digest
// names them (terms/work_digest.h), HEX the digest of the work.
#pragma once

#include <cstdint>

struct digest_record {
  uint64_t p0, p1;
  uint32_t input_terms;
  uint64_t input_hash;
  uint64_t digest;
  bool operator==(const digest_record &) const = default;
};

// Replaces `digest_file` (when set) with the record of the range just
// completed; a failure is fatal, since the result would lack it.
void write_digest_file();

// Reads a record from the text of a digest file: false unless the text is
// exactly one such line.
bool parse_digest_record(const char *text, digest_record *record);
