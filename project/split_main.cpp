// kelvarin-split: a range of an input cut into work units of about equal
// cost, each printed as a line for `create_work --stdin`; or, with
// --measure, the cost per term and prime of this host's default path.
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/messages.h"
#include "base/settings.h"
#include "base/sieve_range.h"
#include "project/measure_cost.h"
#include "project/numbers.h"
#include "project/split_range.h"
#include "terms/abc_reader.h"
#include "terms/term_list.h"

// What a work unit's command line adds to its range: the survivors go to
// the result's file that the result template names survivors.txt.
static const char work_unit_options[] = "-o survivors.txt";

static int usage()
{
  fputs("usage: kelvarin-split -i INPUT [-p P0] -P P1 -n PARTS [--cost NS] [--flops F]\n"
        "                      [--name PREFIX] [--input-name NAME]\n"
        "       kelvarin-split -i INPUT [-p P0] --measure\n"
        "  Cuts P0 <= p <= P1 (P0: the input's header position) into PARTS work units\n"
        "  of about equal cost, and prints each as a line for\n"
        "    create_work --appname kelvarin --wu_template templates/kelvarin_wu.xml \\\n"
        "      --result_template templates/kelvarin_result.xml --stdin\n"
        "  rsc_fpops_est = primes (li estimate) * live terms * NS nanoseconds per term and\n"
        "  prime * F floating-point operations per second (default 1e9, BOINC's own for\n"
        "  a host it has not measured). Without --cost, NS is measured here first.\n"
        "  --measure prints NS for this host's default code path (a short benchmark).\n",
        stderr);
  return 2;
}

int main(int argc, char **argv)
{
  set_default_settings();
  const char *input = nullptr;
  const char *prefix = "kelvarin";
  const char *input_name = nullptr;
  // Zero stands for "not given" in all three; the checks after the loop rely on it.
  uint64_t start = 0, end = 0, parts = 0;
  // A negative cost means that --cost was not given, as the option itself accepts only values
  // above 0.
  double cost_ns = -1, flops = 1e9;
  bool measure = false;
  for (int i = 1; i < argc; i++) {
    const char *arg = argv[i];
    bool has_value = i + 1 < argc;
    if (strcmp(arg, "-i") == 0 && has_value) {
      input = argv[++i];
    } else if (strcmp(arg, "-p") == 0 && has_value) {
      if (!read_number(argv[++i], &start) || start == 0)
        error("-p %s: not a sieve position.", argv[i]);
    } else if (strcmp(arg, "-P") == 0 && has_value) {
      if (!read_number(argv[++i], &end))
        error("-P %s: not a number below 2^62.", argv[i]);
    } else if (strcmp(arg, "-n") == 0 && has_value) {
      if (!read_number(argv[++i], &parts) || parts == 0 || parts > 1000000)
        error("-n %s: not a number of parts from 1 to 10^6.", argv[i]);
    } else if (strcmp(arg, "--cost") == 0 && has_value) {
      // Text that is not a number gives 0, and the negated comparison refuses that as well as NaN.
      cost_ns = strtod(argv[++i], nullptr);
      if (!(cost_ns > 0))
        error("--cost %s: not a positive number of nanoseconds.", argv[i]);
    } else if (strcmp(arg, "--flops") == 0 && has_value) {
      flops = strtod(argv[++i], nullptr);
      if (!(flops > 0))
        error("--flops %s: not a positive number.", argv[i]);
    } else if (strcmp(arg, "--name") == 0 && has_value) {
      prefix = argv[++i];
    } else if (strcmp(arg, "--input-name") == 0 && has_value) {
      input_name = argv[++i];
    } else if (strcmp(arg, "--measure") == 0) {
      measure = true;
    } else {
      return usage();
    }
  }
  // --measure needs only the input; the end and the number of parts matter only when work units
  // are printed.
  if (input == nullptr || (!measure && (end == 0 || parts == 0)))
    return usage();

  cullen = woodall = 1;
  pmin = start;
  current_range.p0 = start;
  // Standard output carries the work units alone: the reader's message goes
  // to standard error.
  fflush(stdout);
  // The real standard output is kept in a spare descriptor while descriptor 1 points to standard
  // error. The flush before this sends earlier text to its proper place.
  int saved_stdout = dup(STDOUT_FILENO);
  dup2(STDERR_FILENO, STDOUT_FILENO);
  read_abc_file(input);
  // The reader's text may still be in the stdio buffer. Without this flush it would come out after
  // the switch back, among the work unit lines.
  fflush(stdout);
  dup2(saved_stdout, STDOUT_FILENO);
  close(saved_stdout);
  if (current_range.p0 == 0)
    error("`%s' records no sieve position: give -p P0.", input);
  // Takes up the position from the input's header when -p was not given.
  start = current_range.p0;
  prepare_terms();
  // Widened before the addition so that the sum of the two signs' counts cannot wrap at 32 bits.
  uint64_t terms = uint64_t{term_count[0]} + term_count[1];

  // --measure runs the benchmark even when --cost was given, and returns before the end of the
  // range is looked at.
  if (cost_ns < 0 || measure) {
    path_cost cost = measure_path_cost(start, 0.5);
    cost_ns = cost.seconds_per_term_prime * 1e9;
    // With --measure this line is the program's result; otherwise it goes to standard error, since
    // standard output is read as work units.
    fprintf(measure ? stdout : stderr,
            "%.4g ns per term and prime on the %s path (%" PRIu64 " terms, %" PRIu64 " primes from %" PRIu64 ")\n",
            cost_ns, cost.path, cost.terms, cost.primes, cost.first_prime);
    if (measure)
      return 0;
  }
  if (end <= start)
    error("-P %" PRIu64 " must lie above the start %" PRIu64 ".", end, start);

  std::string name = input_name != nullptr ? input_name : input;
  // The cast loses nothing, as -n was limited to 10^6.
  std::vector<uint64_t> ends = equal_cost_ends(start, end, static_cast<uint32_t>(parts));
  // Each neighbouring pair of ends is one unit: 100, 200, 300 gives 100-200 and 200-300. The
  // shared end is harmless when merging, where overlaps are allowed. Writing i + 1 < size also
  // avoids wrapping below zero on an empty list.
  for (size_t i = 0; i + 1 < ends.size(); i++) {
    double primes = primes_between(ends[i], ends[i + 1]);
    // The cost goes back from nanoseconds to seconds. By the formula in the usage text, 10^6
    // primes, 1000 terms and 2 ns make 2 seconds, so 2e9 operations at the default rate and a
    // bound of 2e11.
    double fpops = fpops_estimate(primes, terms, cost_ns * 1e-9, flops);
    // The bound BOINC aborts a task at: far above any host's spread.
    printf("--wu_name %s_%" PRIu64 "_%" PRIu64 " --command_line \"-p %" PRIu64 " -P %" PRIu64 " %s\""
           " --rsc_fpops_est %.6g --rsc_fpops_bound %.6g %s\n",
           prefix, ends[i], ends[i + 1], ends[i], ends[i + 1], work_unit_options, fpops, fpops * 100,
           name.c_str());
  }
  return 0;
}
