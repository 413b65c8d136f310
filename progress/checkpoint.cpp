#include "progress/checkpoint.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "base/files.h"
#include "base/messages.h"
#include "base/settings.h"
#include "base/sieve_range.h"
#include "factors/factors.h"
#include "factors/factors_file.h"
#include "factors/recorded_factors.h"
#include "progress/clocks.h"
#include "progress/status.h"
#include "terms/sieve_fingerprint.h"
#include "terms/work_digest.h"

// The checkpoint line ends in ",check=" and this hash of everything before
// it: a flipped bit or a hand edit anywhere in the fields shows.
static uint64_t checkpoint_checksum(const char *text, size_t length)
{
  uint64_t hash = UINT64_C(14695981039346656037);   // 64-bit FNV-1a
  for (size_t i = 0; i < length; i++)
    hash = (hash ^ static_cast<unsigned char>(text[i])) * UINT64_C(1099511628211);
  return hash;
}

static const char check_key[] = ",check=";

// Room for the longest line: six 20-digit numbers, three hashes, the keys.
static constexpr int checkpoint_line_room = 320;

void save_checkpoint(uint64_t p)
{
  // It counts the factors found so far: their lines go to disk first.
  if (!sync_factors_file())
    return;
  double elapsed = elapsed_seconds();
  double fraction = progress_fraction(p);
  double cpu = cpu_seconds();
  sieve_fingerprint sieve = fingerprint_survivors();
  char line[checkpoint_line_room];
  int length = snprintf(line, sizeof line,
                        "pmin=%" PRIu64 ",factor_count=%u,cpu_secs=%.3f,frac_done=%f,elapsed_secs=%.3f,"
                        "sieve=%u:%016" PRIx64 ",range_start=%" PRIu64 ",digest=%016" PRIx64,
                        p, factor_count, cpu, fraction, elapsed, sieve.terms, sieve.hash, current_range.start,
                        work_digest);
  uint64_t check = checkpoint_checksum(line, static_cast<size_t>(length));
  // Replaced whole: a crash mid-write must not leave a cut checkpoint that
  // the next start could not read.
  FILE *file = open_replacement(checkpoint_file, warning);
  if (file == nullptr)
    return;
  fprintf(file, "%s%s%016" PRIx64 "\n", line, check_key, check);
  commit_replacement(file, checkpoint_file);
}

// The sieve named by the checkpoint in use; none for a fresh start or a
// checkpoint of an earlier version, which named none.
static bool resumed_sieve_named;
static sieve_fingerprint resumed_sieve;
static uint64_t resumed_pmin;

// What a checkpoint line holds. Fields an earlier version did not write
// keep their defaults.
struct checkpoint_fields {
  unsigned long long pmin = 0;
  unsigned factor_count = 0;
  double cpu = 0.0, elapsed = 0.0;
  bool sieve_named = false;
  sieve_fingerprint sieve{};
  bool range_named = false;   // with a checksum, the P0 of its range
  unsigned long long range_start = 0;
  uint64_t digest = 0;        // the digest of the primes below pmin
};

[[noreturn]] static void unreadable()
{
  error("Cannot read checkpoint from `%s'.", checkpoint_file);
}

// A line without a checksum, as earlier versions wrote it: read as they
// read it.
static checkpoint_fields read_unchecked_line(const char *line)
{
  checkpoint_fields f;
  int fields = sscanf(line, "pmin=%llu,factor_count=%u,cpu_secs=%lf,frac_done=%*f,elapsed_secs=%lf", &f.pmin,
                      &f.factor_count, &f.cpu, &f.elapsed);
  if (fields == 0 || fields == EOF)
    unreadable();
  // The sieve's field, when there is one, must be whole.
  int end = -1, field_at = -1;
  if (fields == 4)
    sscanf(line, "pmin=%*u,factor_count=%*u,cpu_secs=%*f,frac_done=%*f,elapsed_secs=%*f%n", &end);
  if (end >= 0) {
    int named = sscanf(line + end, ",sieve=%n%u:%16" SCNx64, &field_at, &f.sieve.terms, &f.sieve.hash);
    if (field_at >= 0 && named != 2)
      unreadable();
    f.sieve_named = named == 2;
  }
  return f;
}

// A line with a checksum: refused when the checksum does not match, and
// every field must be there.
static checkpoint_fields read_checked_line(const char *line, const char *check_at)
{
  checkpoint_fields f;
  unsigned long long stored_check = 0;
  int end = -1;
  if (sscanf(check_at + strlen(check_key), "%16llx%n", &stored_check, &end) != 1 || end != 16 ||
      (check_at[strlen(check_key) + 16] != '\n' && check_at[strlen(check_key) + 16] != '\0') ||
      stored_check != checkpoint_checksum(line, static_cast<size_t>(check_at - line)))
    error("Checkpoint `%s' fails its checksum: remove it, and the range is sieved from its start.", checkpoint_file);
  end = -1;
  sscanf(line,
         "pmin=%llu,factor_count=%u,cpu_secs=%lf,frac_done=%*f,elapsed_secs=%lf,sieve=%u:%16" SCNx64
         ",range_start=%llu,digest=%16" SCNx64 "%n",
         &f.pmin, &f.factor_count, &f.cpu, &f.elapsed, &f.sieve.terms, &f.sieve.hash, &f.range_start, &f.digest, &end);
  if (line + end != check_at)
    unreadable();
  f.sieve_named = f.range_named = true;
  return f;
}

uint64_t load_checkpoint()
{
  resumed_sieve_named = false;
  FILE *file = fopen(checkpoint_file, "r");
  if (file == nullptr)
    return current_range.p0;
  char line[checkpoint_line_room];
  if (fgets(line, sizeof line, file) == nullptr)
    unreadable();
  close_or_warn(file, checkpoint_file);
  const char *check_at = strstr(line, check_key);
  checkpoint_fields f = check_at != nullptr ? read_checked_line(line, check_at) : read_unchecked_line(line);

  // Only the run of the same range resumes: one that starts lower would
  // leave the primes below the other's start untested.
  if (f.range_named && f.range_start != current_range.start) {
    log_printf(1, "Checkpoint `%s' belongs to the range from p=%llu: sieving this one from its start, p=%" PRIu64 ".",
               checkpoint_file, f.range_start, current_range.start);
    return current_range.p0;
  }
  // Strictly inside the range, or it belongs to another one.
  if (f.pmin <= current_range.p0 || f.pmin >= current_range.p1)
    return current_range.p0;
  if (!f.range_named)
    log_printf(1, "Checkpoint `%s' has no checksum and names no range (an earlier version's): taken as it is.",
               checkpoint_file);
  // Logged too: under a BOINC client the console goes nowhere.
  log_printf(1, "Resuming from checkpoint pmin=%llu in `%s'.", f.pmin, checkpoint_file);
  restore_factor_count(f.factor_count);
  set_cpu_seconds(f.cpu);
  set_elapsed_seconds(f.elapsed);
  // An earlier version's checkpoint carries no digest: the range's digest
  // then covers only the primes from here.
  work_digest = f.digest;
  resumed_sieve_named = f.sieve_named;
  resumed_sieve = f.sieve;
  resumed_pmin = f.pmin;
  return f.pmin;
}

void check_resumed_sieve()
{
  if (!resumed_sieve_named)
    return;
  sieve_fingerprint here = fingerprint_survivors();
  if (here == resumed_sieve)
    return;
  // More terms left than the checkpoint saw, and fewer factors recorded
  // below it than it counts: the factors file lost lines, not the input.
  const uint32_t recorded = factors_recorded_before_resume();
  if (here.terms > resumed_sieve.terms && recorded < factor_count)
    error("Factors file `%s' holds %u factor%s below p=%" PRIu64 ", checkpoint `%s' counts %u: the file lost lines. "
          "Restore it, or remove the checkpoint to sieve the range again.",
          factors_file, recorded, recorded == 1 ? "" : "s", resumed_pmin, checkpoint_file, factor_count);
  error("Checkpoint `%s' belongs to another sieve: %u term%s left at p=%" PRIu64 ", %u here. Remove it to sieve "
        "this input from the start of the range.",
        checkpoint_file, resumed_sieve.terms, resumed_sieve.terms == 1 ? "" : "s", resumed_pmin, here.terms);
}

void remove_checkpoint()
{
  remove(checkpoint_file);
}
