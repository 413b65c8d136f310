#include "progress/checkpoint.h"

#include <cinttypes>
#include <cstdio>

#include "app/files.h"
#include "app/messages.h"
#include "app/settings.h"
#include "factors/factors.h"
#include "progress/clocks.h"
#include "progress/status.h"

void save_checkpoint(uint64_t p)
{
  // Replaced whole: a crash mid-write must not leave a cut checkpoint that
  // the next start could not read.
  FILE *file = open_replacement(checkpoint_file, warning);
  if (file == nullptr)
    return;
  double elapsed = elapsed_seconds();
  double fraction = progress_fraction(p);
  double cpu = cpu_seconds();
  fprintf(file, "pmin=%" PRIu64 ",factor_count=%u,cpu_secs=%.3f,frac_done=%f,elapsed_secs=%.3f\n", p,
          factor_count, cpu, fraction, elapsed);
  commit_replacement(file, checkpoint_file);
}

uint64_t load_checkpoint()
{
  FILE *file = fopen(checkpoint_file, "r");
  if (file == nullptr)
    return pmin;
  unsigned long long stored_pmin = 0;
  unsigned stored_count = 0;
  double cpu = 0.0, elapsed = 0.0;
  int fields = fscanf(file, "pmin=%llu,factor_count=%u,cpu_secs=%lf,frac_done=%*f,elapsed_secs=%lf",
                      &stored_pmin, &stored_count, &cpu, &elapsed);
  if (fields == 0 || fields == EOF)
    error("Cannot read checkpoint from `%s'.", checkpoint_file);
  close_or_warn(file, checkpoint_file);

  // Strictly inside the range, or it belongs to another one.
  if (stored_pmin <= pmin || stored_pmin >= pmax)
    return pmin;
  // Logged too: under a BOINC client the console goes nowhere.
  log_printf(1, "Resuming from checkpoint pmin=%llu in `%s'.", stored_pmin, checkpoint_file);
  factor_count = stored_count;
  set_cpu_seconds(cpu);
  set_elapsed_seconds(elapsed);
  return stored_pmin;
}

void remove_checkpoint()
{
  remove(checkpoint_file);
}
