#include "progress/reports.h"

#include <cinttypes>
#include <cmath>
#include <ctime>

#include "base/messages.h"
#include "base/program.h"
#include "base/settings.h"
#include "base/sieve_range.h"
#include "factors/factors.h"
#include "factors/factors_file.h"
#include "progress/checkpoint.h"
#include "progress/clocks.h"
#include "terms/abc_writer.h"

uint32_t range_start_terms;

double expected_factors(uint32_t n_terms, uint64_t from, uint64_t to)
{
  long double ratio = logl(static_cast<long double>(from)) / logl(static_cast<long double>(to));
  return static_cast<double>(n_terms * (1 - ratio));
}


void report_start()
{
  if (verbose > 0)
    print_line(1, "Expecting to find factors for about %.2f terms.",
               expected_factors(range_start_terms, current_range.start, current_range.p1));
  log_printf(1, "%s started: %u <= n <= %u, %" PRIu64 " <= p <= %" PRIu64, program_title, term_nmin, term_nmax,
             current_range.p0, current_range.p1);
  run_start_time = static_cast<uint32_t>(time(nullptr));
}

void report_stop(const char *reason, uint64_t p)
{
  log_printf(1, "%s stopped: at p=%" PRIu64 " because %s.", program_title, p, reason);
  // The end of a range that cannot be written is no end: the checkpoint
  // and the old output stay, so that a run with room finishes the range
  // (and BOINC takes the exit status for a compute error, not a success).
  // The output and the checkpoint leave out the terms of the factors found:
  // their lines go to disk first.
  const bool factors_synced = sync_factors_file();
  if (!(factors_synced && write_abc_file(1, p, output_file)) && p >= current_range.p1)
    error("Could not write ABC file `%s'; run again to finish the range.", output_file);
  log_printf(verbose, "Found factors for %u term%s in %.3f sec. (expected about %.2f)", factor_count,
             factor_count == 1 ? "" : "s", elapsed_seconds(),
             expected_factors(range_start_terms, current_range.start, p));
  if (p < current_range.p1)
    save_checkpoint(p);
  else
    remove_checkpoint();
  set_elapsed_seconds(0);
  set_cpu_seconds(0);
}
