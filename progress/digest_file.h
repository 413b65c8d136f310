// The digest file: one line that a BOINC project's validator reads beside
// the factors file and the ABC output, which keep their formats. Written
// once a range is complete:
//   "kelvarin digest range=P0-P1 input=T:HASH digest=HEX"
// P0 and P1 the range, T and HASH the input's real terms as the digest
// names them (terms/work_digest.h), HEX the digest of the work. That line
// is a digest of the first definition; a later definition V (2 and on)
// names itself, so that a validator tells digests of two program versions
// apart instead of finding them merely different:
//   "kelvarin digest version=V range=P0-P1 input=T:HASH digest=HEX"
#pragma once

#include <cstddef>
#include <cstdint>

struct digest_record {
  uint32_t version;   // of the digest's definition (work_digest_version)
  uint64_t p0, p1;
  uint32_t input_terms;
  uint64_t input_hash;
  uint64_t digest;
  bool operator==(const digest_record &) const = default;
};

// Replaces `digest_file` (when set) with the record of the range just
// completed; a failure is fatal, since the result would lack it.
void write_digest_file();

// Reads a record from the text of a digest file, of any version: false
// unless the text is exactly one such line.
bool parse_digest_record(const char *text, digest_record *record);

// The line of a record, as the digest file holds it.
void format_digest_record(const digest_record &record, char *line, size_t size);
