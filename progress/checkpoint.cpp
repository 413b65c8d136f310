#include "progress/checkpoint.h"

#include <cinttypes>
#include <cstdio>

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

void save_checkpoint(uint64_t p)
{
  // It counts the factors found so far: their lines go to disk first.
  if (!sync_factors_file())
    return;
  // Replaced whole: a crash mid-write must not leave a cut checkpoint that
  // the next start could not read.
  FILE *file = open_replacement(checkpoint_file, warning);
  if (file == nullptr)
    return;
  double elapsed = elapsed_seconds();
  double fraction = progress_fraction(p);
  double cpu = cpu_seconds();
  sieve_fingerprint sieve = fingerprint_survivors();
  fprintf(file, "pmin=%" PRIu64 ",factor_count=%u,cpu_secs=%.3f,frac_done=%f,elapsed_secs=%.3f,sieve=%u:%016" PRIx64 "\n",
          p, factor_count, cpu, fraction, elapsed, sieve.terms, sieve.hash);
  commit_replacement(file, checkpoint_file);
}

// The sieve named by the checkpoint in use; none for a fresh start or a
// checkpoint of an earlier version, which named none.
static bool resumed_sieve_named;
static sieve_fingerprint resumed_sieve;
static uint64_t resumed_pmin;

uint64_t load_checkpoint()
{
  resumed_sieve_named = false;
  FILE *file = fopen(checkpoint_file, "r");
  if (file == nullptr)
    return current_range.p0;
  unsigned long long stored_pmin = 0;
  unsigned stored_count = 0;
  double cpu = 0.0, elapsed = 0.0;
  int fields = fscanf(file, "pmin=%llu,factor_count=%u,cpu_secs=%lf,frac_done=%*f,elapsed_secs=%lf",
                      &stored_pmin, &stored_count, &cpu, &elapsed);
  if (fields == 0 || fields == EOF)
    error("Cannot read checkpoint from `%s'.", checkpoint_file);
  // The sieve's field, when there is one, must be whole.
  sieve_fingerprint sieve{};
  int field_at = -1;
  int named = fields == 4 ? fscanf(file, ",sieve=%n%u:%16" SCNx64, &field_at, &sieve.terms, &sieve.hash) : 0;
  if (field_at >= 0 && named != 2)
    error("Cannot read checkpoint from `%s'.", checkpoint_file);
  close_or_warn(file, checkpoint_file);

  // Strictly inside the range, or it belongs to another one.
  if (stored_pmin <= current_range.p0 || stored_pmin >= current_range.p1)
    return current_range.p0;
  // Logged too: under a BOINC client the console goes nowhere.
  log_printf(1, "Resuming from checkpoint pmin=%llu in `%s'.", stored_pmin, checkpoint_file);
  restore_factor_count(stored_count);
  set_cpu_seconds(cpu);
  set_elapsed_seconds(elapsed);
  resumed_sieve_named = named == 2;
  resumed_sieve = sieve;
  resumed_pmin = stored_pmin;
  return stored_pmin;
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
